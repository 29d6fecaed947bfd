// The editor state file "{0}/ui_state.json": reading it into the six values, writing it back
// through a temporary file, and the JSON helper.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/editor_state.h"
#include "support/log_capture.h"
#include "ui_shell_fixture.h"

namespace {

// The six values the state file covers, the four flags first and then the viewport's two integers;
// the defaulted == lets a whole load result be checked in one comparison.
struct Values {
  bool debug, logger, gpu, graph;
  int bbox, main;
  bool operator==(const Values&) const = default;
};

// Copies the six values out of uiState() in the order Values declares them, so each expectation
// below is a single aggregate.
Values current() {
  const EditorState& ui = uiState();
  return {ui.openglDebug,         ui.showEventLog,      ui.showGpuQueries,
          ui.showGraphProcessing, ui.viewport.bboxMode, ui.viewport.image};
}

class StateFileTest : public EditorShellTest {
 protected:
  // The file that load and save work on: it sits in the project "test", which the fixture makes
  // current under its fresh asset folder.
  std::filesystem::path file() const { return assets.path / "projects" / "test" / "ui_state.json"; }
};

TEST_F(StateFileTest, EachFileGivesTheseValues) {
  // Start values: debug off, event log and GPU queries shown, graph processing hidden; the
  // viewport's two values are whatever they were (2 and 0 here).
  const Values start{false, true, true, false, 2, 0};
  // A case with null text removes the file and writes none, so the load takes the missing-file
  // path; a non-null logged text must appear somewhere in the captured log.
  struct Case {
    const char* label;
    const char* text;  // null: no file
    Values expected;
    const char* logged;  // a text the log must hold, or null
  } cases[] = {
      {"missing", nullptr, start, "Failed to load file. Using Defaults"},
      {"empty object", "{}", start, nullptr},
      {"windows empty", R"({"windows": {}})", {false, false, false, false, 2, 0}, nullptr},
      {"all given",
       R"({"opengl": {"debug": true}, "rendering": {"bbox": 1, "main": 3},
           "windows": {"gpu_queries": false, "graph_processing": true, "logger": true}})",
       {true, true, false, true, 1, 3},
       nullptr},
      {"debug is a number", R"({"opengl": {"debug": 1}, "rendering": {"main": 4}, "windows": {}})", start,
       "Failed:[json.exception.type_error.302] type must be boolean, but is number"},
      {"main only", R"({"rendering": {"main": 5}})", {false, true, true, false, 2, 5}, nullptr},
      {"main out of range", R"({"rendering": {"main": 99, "bbox": 7}})", start, "Ignored \"main\": 99"},
      {"main huge", R"({"rendering": {"main": 2.5e10, "bbox": -1}})", start, "Ignored \"main\""},
      {"main too large for a number", R"({"rendering": {"main": 1e999}})", start, "Failed:"},
      {"fraction truncated", R"({"rendering": {"main": 6.9, "bbox": 0.5}})", {false, true, true, false, 0, 6}, nullptr},
      {"main a string",
       R"({"rendering": {"bbox": 1, "main": "x"}})",
       {false, true, true, false, 1, 0},
       "Failed:[json.exception.type_error.302] type must be number, but is string"},
      {"broken", R"({"windows": {"logger": fal)", start, "Failed:[json.exception.parse_error"},
  };
  // The expected values trace the loader's rules. A present "windows" object turns its absent keys
  // off, so the empty one gives all three false. A type error anywhere, such as a numeric debug,
  // keeps every start value, even the valid "main": 4. An out-of-range main such as 99 or 2.5e10
  // drops the bbox given with it too. Fractions truncate, 6.9 to 6 and 0.5 to 0. A string main
  // still leaves the earlier bbox 1 applied.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from the start values and an empty handler list, so the single registration
    // counted at the end belongs to this load.
    uiResetSwitches();
    saveHandlers.clear();
    std::filesystem::remove(file());
    if (c.text) testpaths::write_file(file(), c.text);
    LogCapture log;
    ui_load_cvar_status();
    EXPECT_TRUE(current() == c.expected);
    if (c.logged) {
      EXPECT_TRUE(log.has(c.logged)) << log.text();
    }
    // The loading message is written on every path, with assets.str() joined directly to the
    // project-relative path.
    EXPECT_TRUE(log.has("Loading ui_state.json file from " + assets.str() + "projects/test/ui_state.json"));
    EXPECT_EQ(saveHandlers.size(), 1u);  // registered on every path
  }
}

// Sets all six values away from the start ones, so each must come back from the file and not from
// a reset.
TEST_F(StateFileTest, SavedTextRoundTripsWithKeysInOrder) {
  uiState().openglDebug = true;
  uiState().showEventLog = false;
  uiState().showGpuQueries = true;
  uiState().showGraphProcessing = true;
  uiState().viewport.bboxMode = 1;
  uiState().viewport.image = 7;
  const Values saved = current();
  ui_save_state();
  const std::string text = testpaths::read_file(file());
  // The saved text uses four-space indentation and lists keys alphabetically inside each object,
  // as nlohmann::json's default sorted object does.
  EXPECT_EQ(text,
            "{\n"
            "    \"opengl\": {\n        \"debug\": true\n    },\n"
            "    \"rendering\": {\n        \"bbox\": 1,\n        \"main\": 7\n    },\n"
            "    \"windows\": {\n        \"gpu_queries\": true,\n        \"graph_processing\": true,\n"
            "        \"logger\": false\n    }\n"
            "}");
  uiResetSwitches();
  // bbox is set to 0 after the reset, so the saved 1 can only return through the load.
  uiState().viewport.bboxMode = 0;
  ui_load_cvar_status();
  EXPECT_TRUE(current() == saved);
  // No temporary file is left beside it.
  int files = 0;
  // Only regular files are counted; a count of one means the save left nothing beside
  // ui_state.json.
  for (const auto& entry : std::filesystem::directory_iterator(file().parent_path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 1);
}

// A file that is there but does not load is reported with its path and the reason, and kept:
// the save moves it aside before writing the state over it. A file that loads is replaced as is.
TEST_F(StateFileTest, AFileThatDoesNotLoadIsMovedAsideBeforeTheSave) {
  const struct {
    const char* label;
    const char* text;
    const char* reason;  // null: the file loads
  } cases[] = {
      {"parse error", R"({"windows": {"logger": fal)", "[json.exception.parse_error"},
      {"type error", R"({"opengl": {"debug": 1}})", "[json.exception.type_error.302]"},
      {"windows not an object", R"({"windows": 5})", "\"windows\" must be an object, but is number"},
      {"windows a list", R"({"windows": ["logger"]})", "\"windows\" must be an object, but is array"},
      {"rendering not an object", R"({"rendering": "x"})", "\"rendering\" must be an object, but is string"},
      {"opengl not an object", R"({"opengl": true})", "\"opengl\" must be an object, but is boolean"},
      {"not an object", "[1]", "the file is not a JSON object but array"},
      {"loads", R"({"windows": {"logger": false}})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Deleting the whole folder lets each case start with only its own file, so anything found
    // beside it afterwards came from this case's save.
    std::filesystem::remove_all(file().parent_path());
    testpaths::write_file(file(), c.text);
    uiResetSwitches();
    saveHandlers.clear();
    LogCapture log;
    ui_load_cvar_status();
    if (c.reason) {
      EXPECT_TRUE(log.has("The editor state file " + file().string() + " did not load: " + c.reason)) << log.text();
    } else {
      EXPECT_FALSE(log.has("did not load")) << log.text();
    }
    // Saving after a failed load first moves the broken file aside under a ".broken-" name and
    // then writes the state.
    ui_save_state();
    EXPECT_EQ(log.has("The editor state file that did not load was kept as " + file().string() + ".broken-"),
              c.reason != nullptr)
        << log.text();
    // Collects the contents of every file other than ui_state.json: one file holding the original
    // text unchanged for a failing case, and none for a file that loads.
    std::vector<std::string> aside;
    for (const auto& entry : std::filesystem::directory_iterator(file().parent_path()))
      if (entry.path().filename() != "ui_state.json") aside.push_back(testpaths::read_file(entry.path()));
    if (c.reason) {
      EXPECT_EQ(aside, std::vector<std::string>{c.text});
    } else {
      EXPECT_TRUE(aside.empty());
    }
    // Either way the file ends up holding what ui_state_text() returns for the current values.
    EXPECT_EQ(testpaths::read_file(file()), ui_state_text());
  }
}

// Renaming the new file over a directory fails, so the save counts one failure, reports the path
// and leaves the directory and its contents in place.
TEST_F(StateFileTest, AFailedSaveIsReported) {
  // A folder in the file's place: the new file cannot be renamed over it.
  std::filesystem::create_directories(file() / "kept");
  const int failures = dataSaveFailureCount();
  LogCapture log;
  ui_save_state();
  EXPECT_EQ(dataSaveFailureCount(), failures + 1);
  EXPECT_TRUE(log.has("The editor state was not saved to " + file().string())) << log.text();
  EXPECT_TRUE(std::filesystem::exists(file() / "kept"));
  int entries = 0;  // no temporary file left behind
  // Files and folders alike are counted, so one entry means only the blocking directory remains.
  for (const auto& entry : std::filesystem::directory_iterator(file().parent_path()))
    entries += 1 + 0 * entry.is_directory();
  EXPECT_EQ(entries, 1);
}

// ui_json_get_bool gives false for a missing key and for a value that is not an object, such as an
// array or a boolean. It throws nlohmann's type_error 302 when the key holds anything other than a
// boolean.
TEST(UiJsonGetBoolTest, MissingKeysAreFalseAndOtherTypesAreTypeErrors) {
  using json = nlohmann::json;
  const json object = json::parse(R"({"yes": true, "no": false, "number": 1, "text": "true"})");
  EXPECT_TRUE(ui_json_get_bool(object, "yes"));
  EXPECT_FALSE(ui_json_get_bool(object, "no"));
  EXPECT_FALSE(ui_json_get_bool(object, "absent"));
  EXPECT_FALSE(ui_json_get_bool(json::array({true}), "yes"));
  EXPECT_FALSE(ui_json_get_bool(json(true), "yes"));
  for (const char* key : {"number", "text"}) {
    try {
      ui_json_get_bool(object, key);
      ADD_FAILURE() << key;
    } catch (const json::type_error& e) {
      EXPECT_EQ(e.id, 302);
      EXPECT_NE(std::string(e.what()).find("type must be boolean, but is "), std::string::npos);
    }
  }
}

}  // namespace
