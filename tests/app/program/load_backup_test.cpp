// The editor and the player with "-load_backup" on a project whose newest backup holds one file
// that does not load (not JSON, or a FIFO), one case a row: the project's own file is loaded in
// its place with a warning naming both, the window closes as usual, and the project's files are
// as a run with a whole backup leaves them: nothing the project held is written over. A backup
// file that loads only in part is named as such, and the project's own is moved aside for it.
// The global project's gradient key colours are read, or reported and kept aside, as they are met.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/gpu/gpu_fixture.h"
#include "support/gpu/program_run.h"
#include "support/scene_project.h"
#include "support/test_paths.h"
#include "support/vulkan_validation.h"

namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* kBackup = "projects/a/backup_202401011200";

// A file's bytes; for the project's timeline without its cursor, which the editor moves with the
// clock while it runs.
std::string contents(const fs::path& root, const std::string& name) {
  const std::string bytes = testpaths::read_file(root / name);
  if (name != "projects/a/sequencer.json") return bytes;
  json timeline = json::parse(bytes, nullptr, false);
  if (timeline.is_object() && timeline.contains("global")) timeline["global"].erase("frame_current");
  return timeline.dump(4);
}

// What a file of the asset folder is: its kind and, for a regular file, its contents.
std::map<std::string, std::string> folderState(const fs::path& root) {
  return sceneproject::folderState(root, contents);
}

// A project "a" with every project file (a graph with one node, a glTF scene among its resources,
// a timeline, its variables and the editor's state), the global project's gradients, and a backup
// that holds the same files.
void writeProject(const fs::path& assets) {
  const fs::path project = sceneproject::writeProjectA(assets);
  testpaths::write_file(project / "graph.json",
                        R"({"components": [{"id": 1, "name": "Kept", "type": "ValueManual"}]})");
  testpaths::write_file(project / "sequencer.json", R"({"global": {"audio_track_name": "", "frame_current": 0,
      "frame_end": 1000, "loop_end": 0, "loop_start": 0}, "components": [],
      "projects": [{"name": "a", "ranges": [{"frame_start": 0, "frame_end": 1000}]}]})");
  testpaths::write_file(
      project / "variables.json",
      json{{"branch_name", ""}, {"color", "#000000ff"}, {"open", true}, {"children", json::array()}}.dump(4));
  testpaths::write_file(project / "ui_state.json", R"({"windows": {"logger": true}})");
  fs::create_directories(assets / kBackup);
  for (const char* file : {"graph.json", "resources.json", "sequencer.json", "variables.json", "ui_state.json"})
    fs::copy_file(project / file, assets / kBackup / file);
}

// The program on the project in `assets` with "-load_backup" until its window closes after 5
// frames, in a child process; `mode` adds its words ("-ui" for the editor, "-win" for the player).
int runAndClose(const fs::path& assets, const fs::path& log, const char* mode) {
  return inChildProcess([&] {
    const ProgramRun run =
        runProgram({mode, "-project", "a", "-load_backup", "-assets", assets.string() + "/"}, log, 5, 0.0f);
    EXPECT_EQ(run.code, 0) << "the window was closed: every project file is saved, or reported as not saved";
    EXPECT_GE(run.frames, 5);
    EXPECT_EQ(validation_messages().errors(), 0) << validation_messages().dump();
  });
}

// What a run with a whole backup leaves, in each mode.
std::map<std::string, std::string> afterAWholeBackup(const char* mode) {
  static std::map<std::string, std::map<std::string, std::string>> states;
  if (auto found = states.find(mode); found != states.end()) return found->second;
  testpaths::TempDir assets;
  writeProject(assets.path);
  const fs::path log = assets.path.parent_path() / (assets.path.filename().string() + "_log.txt");
  EXPECT_EQ(runAndClose(assets.path, log, mode), 0) << "the whole backup";
  fs::remove(log);
  return states[mode] = folderState(assets.path);
}

struct BackupCase {
  const char* mode;  // "-ui": the editor; "-win": the player
  const char* file;  // the backup's file that does not load
  bool fifo;         // a FIFO in its place; else text that is not JSON
  bool loaded;       // start-up reads this file from the backup (the others come from the project)
};

void PrintTo(const BackupCase& c, std::ostream* os) {
  *os << c.mode << " " << c.file << (c.fifo ? " (FIFO)" : " (not JSON)");
}

class BackupFileThatDoesNotLoad : public testing::TestWithParam<BackupCase> {};

TEST_P(BackupFileThatDoesNotLoad, IsPassedOverForTheProjectsOwn) {
  const BackupCase& c = GetParam();
  const std::map<std::string, std::string> expected = afterAWholeBackup(c.mode);
  testpaths::TempDir assets;
  writeProject(assets.path);
  const fs::path broken = assets.path / kBackup / c.file;
  ASSERT_TRUE(fs::remove(broken));
  if (c.fifo) {
    ASSERT_EQ(mkfifo(broken.c_str(), 0600), 0);
  } else {
    testpaths::write_file(broken, "{\"cut\": [");
  }

  const fs::path log = assets.path.parent_path() / (assets.path.filename().string() + "_log.txt");
  const int status = runAndClose(assets.path, log, c.mode);
  EXPECT_NE(status, -1) << "the run did not end within 90 s";
  EXPECT_EQ(status, 0);
  const std::string text = testpaths::read_file(log);
  fs::remove(log);

  if (c.loaded) {
    const std::string warning = "The backup's <" + (assets.path / kBackup / c.file).string() +
                                "> did not load: the project's own <" + (assets.path / "projects/a" / c.file).string() +
                                "> is loaded";
    EXPECT_NE(text.find(warning), std::string::npos) << "no line \"" << warning << "\"\n" << text;
  }
  // Every file is as the run with a whole backup left it, the backup's broken file as it was.
  std::map<std::string, std::string> wanted = expected;
  wanted[fs::path(kBackup) / c.file] = c.fifo ? "fifo" : "file: {\"cut\": [";
  EXPECT_EQ(folderState(assets.path), wanted);
}

// A backup whose resources file loads only in part (one entry is skipped): the log says so of the
// backup's file, which was read, and the project's own file, which was not read, is moved aside
// before the save at close replaces it, without a word that it failed to load.
TEST(BackupFileThatLoadsInPart, IsNamedAndTheProjectsOwnIsMovedAsideForIt) {
  testpaths::TempDir assets;
  writeProject(assets.path);
  const fs::path inBackup = assets.path / kBackup / "resources.json";
  const fs::path own = assets.path / "projects/a/resources.json";
  json partial = json::parse(testpaths::read_file(inBackup));
  partial["texture_resources"] = json::array({{{"name", 5}, {"path", "x.png"}}});
  testpaths::write_file(inBackup, partial.dump(4));
  const std::string ownText = testpaths::read_file(own);

  const fs::path log = assets.path.parent_path() / (assets.path.filename().string() + "_log.txt");
  EXPECT_EQ(runAndClose(assets.path, log, "-ui"), 0);
  const std::string text = testpaths::read_file(log);
  fs::remove(log);

  const std::string skipped = "Resources file <" + inBackup.string() + ">: skipping entry 0 of \"texture_resources\"";
  EXPECT_NE(text.find(skipped), std::string::npos) << "no line \"" << skipped << "\"\n" << text;
  const std::string inPart = "The backup's <" + inBackup.string() + "> loaded only in part: the project's own <" +
                             own.string() + "> is moved aside before it is saved over";
  EXPECT_NE(text.find(inPart), std::string::npos) << "no line \"" << inPart << "\"\n" << text;
  const std::string moved = "Moved <" + own.string() + "> aside to <" + own.string() + ".broken-";
  EXPECT_NE(text.find(moved), std::string::npos) << "no line \"" << moved << "\"\n" << text;
  EXPECT_EQ(text.find("<" + own.string() + ">, which failed to load"), std::string::npos) << text;
  EXPECT_EQ(text.find("<" + own.string() + "> failed to load"), std::string::npos) << text;

  // The project's own file is kept beside the saved one, as it was.
  int aside = 0;
  for (const auto& entry : fs::directory_iterator(own.parent_path())) {
    if (entry.path().filename().string().rfind("resources.json.broken-", 0) == 0) {
      ++aside;
      EXPECT_EQ(testpaths::read_file(entry.path()), ownText);
    }
  }
  EXPECT_EQ(aside, 1);
  EXPECT_TRUE(fs::is_regular_file(own));
}

// The global project's gradients as the program meets them: a key colour written with a leading
// "#" is read as its digits, and one in another form is reported with the file, the gradient and
// the key named; that file is kept aside as it was before the close saves over it.
TEST(GradientKeyColours, WithAHashAreReadAndInAnotherFormAreReportedAndKeptAside) {
  testpaths::TempDir assets;
  writeProject(assets.path);
  const fs::path global = assets.path / "projects/global/resources.json";
  const std::string written = R"({"gradient_resources": [{"name": "sky", "interpolation": 1, "entries": [)"
                              R"({"color": "#ff804020", "pos": 0.0}, {"color": "red", "pos": 1.0}]}]})";
  testpaths::write_file(global, written);

  const fs::path log = assets.path.parent_path() / (assets.path.filename().string() + "_log.txt");
  EXPECT_EQ(runAndClose(assets.path, log, "-ui"), 0);
  const std::string text = testpaths::read_file(log);
  fs::remove(log);

  const std::string reported = "Resources file <" + global.string() +
                               ">: entry 0 of \"gradient_resources\" (\"sky\"), key 1: \"color\" \"red\" is "
                               "not 8 hex digits";
  EXPECT_NE(text.find(reported), std::string::npos) << "no line \"" << reported << "\"\n" << text;
  EXPECT_EQ(text.find("key 0: \"color\""), std::string::npos) << text;

  int aside = 0;
  for (const auto& entry : fs::directory_iterator(global.parent_path())) {
    if (entry.path().filename().string().rfind("resources.json.broken-", 0) == 0) {
      ++aside;
      EXPECT_EQ(testpaths::read_file(entry.path()), written);
    }
  }
  EXPECT_EQ(aside, 1);
  const json saved = json::parse(testpaths::read_file(global), nullptr, false);
  ASSERT_TRUE(saved.is_object()) << testpaths::read_file(global);
  ASSERT_EQ(saved["gradient_resources"][0]["entries"].size(), 2u) << saved.dump();
  EXPECT_EQ(saved["gradient_resources"][0]["entries"][0]["color"], "ff804020") << saved.dump();
}

std::vector<BackupCase> cases() {
  std::vector<BackupCase> out;
  for (const char* file : {"graph.json", "resources.json", "sequencer.json", "variables.json", "ui_state.json"}) {
    const std::string name = file;
    const bool loaded = name == "graph.json" || name == "resources.json" || name == "sequencer.json";
    for (bool fifo : {false, true}) out.push_back({"-ui", file, fifo, loaded});
  }
  // The player saves the project's graph and resources at close too.
  out.push_back({"-win", "resources.json", false, true});
  out.push_back({"-win", "graph.json", true, true});
  return out;
}

INSTANTIATE_TEST_SUITE_P(EachProjectFile, BackupFileThatDoesNotLoad, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<BackupCase>& info) {
                           std::string name =
                               std::string(info.param.mode == std::string("-ui") ? "editor_" : "player_") +
                               info.param.file + (info.param.fifo ? "_fifo" : "_not_json");
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace
