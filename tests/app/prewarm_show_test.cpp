// The bundled projects played as the player plays them (as scripts/play.sh does, and alone, and in
// the other order), through to the show's end at a quick pace: every program and pipeline its
// frames use is built by the prewarm, none while the show plays.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/window.h"
#include "engine/shaders/build_counts.h"
#include "support/child_process.h"
#include "support/gpu/program_run.h"
#include "support/test_paths.h"
#include "support/vulkan_validation.h"

namespace {
namespace fs = std::filesystem;

// The log's lines that contain `text`.
std::vector<std::string> logLinesWith(const fs::path& log, const std::string& text) {
  std::vector<std::string> lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.find(text) != std::string::npos) lines.push_back(line);
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// A show is any set of the bundled projects in any order: whichever project loads first, the
// prewarm builds what every frame of that show needs.
struct ShowSet {
  const char* name;
  std::vector<std::string> projects;
};
void PrintTo(const ShowSet& show, std::ostream* out) { *out << show.name; }

class PrewarmShow : public testing::TestWithParam<ShowSet> {};

// Each show runs in a process of its own, as the player starts afresh for it.
TEST_P(PrewarmShow, TheShowBuildsNothingAfterThePrewarm) {
  testpaths::TempDir assets;
  fs::copy(fs::path(DREVLIN_SOURCE_DIR) / "assets", assets.path, fs::copy_options::recursive);
  const fs::path log = assets.path / "app_log.txt";
  const int status = inChildProcess(
      [&] {
        // The run must end on its own frame count, before the end of the show.
        showEnded = false;
        // Frames 4 s apart from 4.5 s to 92.5 s: the titles' opening range, the sample alone, and
        // the titles' closing range (the show ends at 96 s). Frame-number time, as without a sound
        // server. The show's full scene at the player's 1920 x 1080 takes minutes a frame on
        // lavapipe: its frames here are a sixth of that size.
        std::vector<std::string> args = {"-assets", assets.str()};
        for (const std::string& project : GetParam().projects) args.insert(args.end(), {"-project", project});
        args.insert(args.end(), {"-record", "-win"});
        referenceSizeOverride[0] = 320, referenceSizeOverride[1] = 180;
        const ProgramRun run = runProgram(args, log, 23, 0.5f, false, 4.0f);
        referenceSizeOverride[0] = referenceSizeOverride[1] = 0;
        EXPECT_FALSE(showEnded);
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(run.frames, 23);
        validation_expect_none_taken();

        const BuildCounts counts = buildCounts();
        EXPECT_TRUE(buildPrewarmDone());
        // The prewarm itself built the show's programs and pipelines: the counts see them.
        EXPECT_GT(counts.programsCompiled, 0u);
        EXPECT_GT(counts.pipelinesCreated, 0u);
        const std::string late = joined(logLinesWith(log, "after the prewarm"));
        EXPECT_EQ(counts.programsLate, 0u) << late;
        EXPECT_EQ(counts.pipelinesLate, 0u) << late;
        // The player says so at its close.
        EXPECT_EQ(logLinesWith(log, "After the prewarm: 0 programs compiled, 0 pipelines created").size(), 1u) << late;
      },
      300);
  EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(Shows, PrewarmShow,
                         testing::Values(ShowSet{"TitlesThenSample", {"titles", "sample"}},
                                         ShowSet{"SampleThenTitles", {"sample", "titles"}},
                                         ShowSet{"SampleAlone", {"sample"}}, ShowSet{"TitlesAlone", {"titles"}}),
                         [](const testing::TestParamInfo<ShowSet>& info) { return std::string(info.param.name); });

}  // namespace
