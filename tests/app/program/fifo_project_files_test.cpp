// The player with a FIFO in place of one file of its project, one case a row: the file is
// refused with its path and the reason, nothing waits on the FIFO (neither the loaders nor what
// runs later: saves, backups, the music), the window closes as usual, and no other file of the
// asset folder changes.
#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "support/audio_sink_probe.h"
#include "support/child_process.h"
#include "support/gpu/gpu_fixture.h"
#include "support/gpu/program_run.h"
#include "support/scene_project.h"
#include "support/test_paths.h"
#include "support/vulkan_validation.h"

namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;

using sceneproject::folderState;

// A small project "a" that uses every kind of project file: its graph, variables, resources (a
// glTF scene with its binary buffer), timeline with music, and the global project's gradients.
void writeProject(const fs::path& assets) {
  const fs::path project = sceneproject::writeProjectA(assets);
  testpaths::write_file(project / "graph.json", R"({"components": []})");
  testpaths::write_file(
      project / "variables.json",
      json{{"branch_name", ""}, {"color", "#000000ff"}, {"open", true}, {"children", json::array()}}.dump(4));
  ASSERT_TRUE(sinkprobe::writeCountingMusic((project / "music.wav").string(), 2.0, SF_FORMAT_WAV));
  json timeline = json::parse(R"({"global": {"audio_track_name": "projects/a/music.wav", "frame_current": 0,
      "frame_end": 1000, "loop_end": 0, "loop_start": 0, "export_variables": true}, "components": [],
      "projects": [{"name": "a", "ranges": [{"frame_start": 0, "frame_end": 1000}]}]})");
  testpaths::write_file(project / "sequencer.json", timeline.dump(2));
}

// The player on the project in `assets` until its window closes after 5 frames, in a child
// process; the log goes to `log`. Answers what inChildProcess answers.
int playAndClose(const fs::path& assets, const fs::path& log) {
  return inChildProcess([&] {
    const ProgramRun run = runProgram({"-win", "-project", "a", "-assets", assets.string() + "/"}, log, 5, 0.0f);
    EXPECT_EQ(run.code, 0) << "the window was closed: every project file is saved, or reported as not saved";
    EXPECT_GE(run.frames, 5);
    EXPECT_EQ(validation_messages().errors(), 0) << validation_messages().dump();
  });
}

// What a normal run leaves: the project's files as the player saves them at close.
const std::map<std::string, std::string>& afterANormalRun() {
  static const std::map<std::string, std::string> state = [] {
    testpaths::TempDir assets;
    writeProject(assets.path);
    const fs::path log = assets.path.parent_path() / (assets.path.filename().string() + "_log.txt");
    EXPECT_EQ(playAndClose(assets.path, log), 0) << "the project without a FIFO";
    fs::remove(log);
    return folderState(assets.path);
  }();
  return state;
}

struct FifoCase {
  const char* file;    // under the asset folder
  const char* report;  // the start of the line that refuses it (the path and reason follow)
};

class PlayerWithFifo : public testing::TestWithParam<FifoCase> {};

TEST_P(PlayerWithFifo, RefusesItAndClosesNormally) {
  ASSERT_GT(sinkprobe::serverPid(), 0) << "run under scripts/with-pulse.sh";
  const FifoCase& c = GetParam();
  const std::map<std::string, std::string> expected = afterANormalRun();
  testpaths::TempDir assets;
  writeProject(assets.path);
  const fs::path fifo = assets.path / c.file;
  ASSERT_TRUE(fs::remove(fifo));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  const fs::path log = assets.path.parent_path() / (assets.path.filename().string() + "_log.txt");
  const int status = playAndClose(assets.path, log);
  EXPECT_NE(status, -1) << "the player with a FIFO as " << c.file << " did not end within 90 s";
  EXPECT_EQ(status, 0);
  const std::string text = testpaths::read_file(log);
  fs::remove(log);

  // Refused with its path and the reason.
  bool refused = false;
  for (size_t at = 0; !refused && (at = text.find(c.report, at)) != std::string::npos; ++at) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    refused = line.find(c.file) != std::string::npos && line.find("not a regular file") != std::string::npos;
  }
  EXPECT_TRUE(refused) << "no line \"" << c.report << "..." << c.file << "...not a regular file\"\n" << text;

  // Every other file is as a normal run leaves it. The FIFO is where it was, or, when the player
  // saves that file at close, moved aside ("<name>.broken-<time>") with the saved file in its place.
  std::map<std::string, std::string> after = folderState(assets.path);
  for (auto it = after.begin(); it != after.end();) {
    if (it->first.rfind(std::string(c.file) + ".broken-", 0) == 0 && it->second == "fifo") {
      EXPECT_EQ(after[c.file].rfind("file: ", 0), 0u) << "moved aside, and the saved file put in its place";
      after[c.file] = "fifo";
      it = after.erase(it);
    } else {
      ++it;
    }
  }
  std::map<std::string, std::string> wanted = expected;
  wanted[c.file] = "fifo";
  EXPECT_EQ(after, wanted);
}

INSTANTIATE_TEST_SUITE_P(EachProjectFile, PlayerWithFifo,
                         testing::Values(FifoCase{"projects/a/graph.json", "Graph file <"},
                                         FifoCase{"projects/a/variables.json", "LoadFile: Failed to read a file: "},
                                         FifoCase{"projects/a/resources.json", "Failed to read resources file"},
                                         FifoCase{"projects/a/sequencer.json", "Timeline file <"},
                                         FifoCase{"projects/global/resources.json", "Failed to read resources file"},
                                         FifoCase{"projects/a/music.wav", "Cannot play the music"},
                                         FifoCase{"projects/a/scene.gltf", "Failed to load"},
                                         FifoCase{"projects/a/scene.bin", "Failed to load"}),
                         [](const testing::TestParamInfo<FifoCase>& info) {
                           std::string name = info.param.file;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace
