// The editor's export prompt without a window: which paths it refuses, that it writes new files
// at once and asks before writing over one, and a material node's export end to end.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "editor/export_prompt.h"
#include "engine/core/data.h"
#include "engine/graph/cvar.h"
#include "engine/graph/cvar_file.h"
#include "engine/graph/graph_fixtures.h"
#include "engine/renderer/material_slot.h"
#include "fx/scene/materialnode.h"

namespace {
namespace fs = std::filesystem;
using State = ExportPrompt::State;

// Fixture over the graph test's assets folder: before each test it creates a "materials" subfolder
// holding old.mat.json with the text "old", so the overwrite cases have an existing file to meet
// and the path check has something to report as existing.
class ExportPromptTest : public fake::GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    // The folder must exist before the file is written into it; "missing/x.mat.json" stays the one
    // case whose folder is absent.
    fs::create_directories(assets.path / "materials");
    testpaths::write_file(assets.path / "materials" / "old.mat.json", "old");
  }
  // Reads back a file by its path relative to the assets folder, so tests compare the written
  // bytes exactly.
  std::string read(const std::string& rel) const { return testpaths::read_file(assets.path / rel); }
  // Files of the folder whose names hold `part` (temporary files left behind show here).
  int filesWith(const std::string& folder, const std::string& part) const {
    // Counts by substring of the file name, so ".tmp" anywhere in a name counts, not only as a
    // suffix.
    int n = 0;
    for (const auto& e : fs::directory_iterator(assets.path / folder))
      if (e.path().filename().string().find(part) != std::string::npos) ++n;
    return n;
  }
  // A fresh prompt for each test; the material-node test uses the editor's global
  // editorExportPrompt instead.
  ExportPrompt prompt;
};

// Every path goes through exportCheckPath alone; nothing is opened or written, and each case
// states the expected problem and whether the target already exists.
TEST_F(ExportPromptTest, PathsMustStayInsideTheAssetsFolder) {
  testpaths::TempDir outside;
  // "elsewhere" is a link inside the assets folder whose target lies outside it, so its text has
  // no ".." yet it must still be refused as escaping.
  fs::create_directory_symlink(outside.path, assets.path / "elsewhere");
  // A named pipe with a material file name: it exists on disk but is not a regular file, and the
  // case expects it reported as not existing.
  ASSERT_EQ(mkfifo((assets.path / "materials/fifo.mat.json").c_str(), 0600), 0);
  struct Case {
    const char* path;
    ExportPathProblem problem;
    bool exists;
  } cases[] = {
      {"", ExportPathProblem::Empty, false},
      {"/tmp/x.mat.json", ExportPathProblem::Absolute, false},
      {"\\x.mat.json", ExportPathProblem::Absolute, false},
      {"C:/x.mat.json", ExportPathProblem::Absolute, false},
      {"../x.mat.json", ExportPathProblem::Escapes, false},
      {"materials/../../x.mat.json", ExportPathProblem::Escapes, false},
      {"materials\\..\\..\\x.mat.json", ExportPathProblem::Escapes, false},
      {"..", ExportPathProblem::Escapes, false},
      {"elsewhere/x.mat.json", ExportPathProblem::Escapes, false},  // a link out of the folder
      {"materials/", ExportPathProblem::Folder, false},
      {"materials", ExportPathProblem::Folder, false},
      {"missing/x.mat.json", ExportPathProblem::NoFolder, false},
      {"x.mat.json", ExportPathProblem::None, false},
      {"materials/new.mat.json", ExportPathProblem::None, false},
      {"materials/./new..mat.json", ExportPathProblem::None, false},  // ".." inside a name is fine
      {"materials/old.mat.json", ExportPathProblem::None, true},
      {"materials/fifo.mat.json", ExportPathProblem::NotAFile, false},  // neither read nor replaced
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // SCOPED_TRACE above tags every failure with the path under test.
    const ExportPathCheck check = exportCheckPath(c.path);
    EXPECT_EQ(check.problem, c.problem) << check.message;
    // A refused path always carries a reason to show, and an accepted one carries none.
    EXPECT_EQ(check.problem == ExportPathProblem::None, check.message.empty());
    EXPECT_EQ(check.exists, c.exists);
    if (c.problem == ExportPathProblem::None) {
      // For accepted paths the full path is the one dataFullPath builds from the same relative
      // text.
      EXPECT_EQ(check.fullPath, dataFullPath(c.path));
    }
  }
  // Checking the linked path created nothing in the folder it points to.
  EXPECT_TRUE(fs::is_empty(outside.path));
}

// Walks the prompt through its states: a refused submit stays in Editing, a new name writes and
// closes, an existing name moves to ConfirmOverwrite until answered, and cancel closes with
// nothing written.
TEST_F(ExportPromptTest, NewNamesAreWrittenAndExistingFilesOnlyAfterYes) {
  // A refused path: still editing, the reason shown, nothing written.
  exportPromptOpen(prompt, "Export", "Material Files(*.mat.json)", "../escape.mat.json", "{}");
  EXPECT_EQ(prompt.state, State::Editing);
  EXPECT_EQ(exportPromptSubmit(prompt), ExportStep::Refused);
  EXPECT_EQ(prompt.state, State::Editing);
  // The refusal reason is kept in prompt.message for the window to show.
  EXPECT_NE(prompt.message.find("leaves the assets folder"), std::string::npos);
  // The parent of the assets folder is where "../escape.mat.json" would have landed.
  EXPECT_FALSE(fs::exists(assets.path.parent_path() / "escape.mat.json"));

  // A new name is written at once.
  prompt.path = "materials/new.mat.json";
  EXPECT_EQ(exportPromptSubmit(prompt), ExportStep::Written);
  EXPECT_EQ(prompt.state, State::Closed);
  EXPECT_EQ(read("materials/new.mat.json"), "{}");
  // prompt.written records the full path of the last file written.
  EXPECT_EQ(prompt.written, dataFullPath("materials/new.mat.json"));

  // An existing file: asked first; "keep" leaves it and goes back to the field.
  exportPromptOpen(prompt, "Export", "", "materials/old.mat.json", "new text");
  EXPECT_EQ(exportPromptSubmit(prompt), ExportStep::AskOverwrite);
  EXPECT_EQ(prompt.state, State::ConfirmOverwrite);
  // Asking alone does not touch the existing file.
  EXPECT_EQ(read("materials/old.mat.json"), "old");
  EXPECT_EQ(exportPromptSubmit(prompt), ExportStep::Ignored);  // no second question meanwhile
  EXPECT_EQ(exportPromptAnswerOverwrite(prompt, false), ExportStep::Kept);
  // Answering no returns to Editing, so the same path can be submitted again.
  EXPECT_EQ(prompt.state, State::Editing);
  EXPECT_EQ(read("materials/old.mat.json"), "old");

  // Asked again and answered yes: replaced whole, no temporary file left.
  EXPECT_EQ(exportPromptSubmit(prompt), ExportStep::AskOverwrite);
  // Only an explicit yes in ConfirmOverwrite writes over the file.
  EXPECT_EQ(exportPromptAnswerOverwrite(prompt, true), ExportStep::Written);
  EXPECT_EQ(read("materials/old.mat.json"), "new text");
  EXPECT_EQ(filesWith("materials", ".tmp"), 0);
  // After the write the prompt is closed, so a late answer does nothing.
  EXPECT_EQ(exportPromptAnswerOverwrite(prompt, true), ExportStep::Ignored);

  // Cancelled: nothing written.
  exportPromptOpen(prompt, "Export", "", "materials/cancelled.mat.json", "x");
  EXPECT_EQ(exportPromptCancel(prompt), ExportStep::Cancelled);
  EXPECT_EQ(prompt.state, State::Closed);
  // A closed prompt ignores submits; only exportPromptOpen starts it again.
  EXPECT_EQ(exportPromptSubmit(prompt), ExportStep::Ignored);
  EXPECT_FALSE(fs::exists(assets.path / "materials" / "cancelled.mat.json"));
}

// End to end: the node's export variable opens the editor's prompt with a suggested name, and the
// written text must parse as JSON and load back into a fresh node.
TEST_F(ExportPromptTest, AMaterialNodeExportsAValidMatJsonThatLoadsBack) {
  exportPromptInstall();
  auto* node = new materialnode("Copper");
  component_list_append(node);
  node->slot[MATERIAL_SLOT_DIFFUSE].value[0] = 0.75f;
  node->slot[MATERIAL_SLOT_ROUGHNESS].value[0] = 0.25f;
  node->overrideTextures.value[0] = 0.0f;
  // Signalling a change of exportToJson is how the node's export is triggered; the prompt it opens
  // is checked right below.
  node->VariableChanged(&node->exportToJson);

  ASSERT_EQ(editorExportPrompt.state, State::Editing);
  EXPECT_EQ(editorExportPrompt.path, "Copper.mat.json");
  EXPECT_EQ(editorExportPrompt.filter, "Material Files(*.mat.json)");
  // The suggested name is at the assets root; the test redirects it into materials.
  editorExportPrompt.path = "materials/copper.mat.json";
  // On failure the refusal message is printed with the assertion.
  ASSERT_EQ(exportPromptSubmit(editorExportPrompt), ExportStep::Written) << editorExportPrompt.message;

  const std::string text = read("materials/copper.mat.json");
  // Parsing with no callback and exceptions off yields a discarded value on bad JSON instead of
  // throwing, so the assertion reports the text.
  const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << text;
  EXPECT_EQ(parsed.value("branch_name", ""), "Copper");
  // The file holds exactly the node's variable tree as CvarTreeToString renders it, nothing added.
  EXPECT_EQ(text, CvarTreeToString(node->GetCvarTree()));

  // Loaded into a new node of that name, the values come back.
  component_list_remove(node);
  delete node;
  auto* other = new materialnode("Copper");
  component_list_append(other);
  // The fresh node's default must differ, or the load check below would pass without loading
  // anything.
  ASSERT_NE(other->slot[MATERIAL_SLOT_DIFFUSE].value[0], 0.75f);
  CvarTreeLoadFromString(text, 2, other->GetCvarTree());
  EXPECT_FLOAT_EQ(other->slot[MATERIAL_SLOT_DIFFUSE].value[0], 0.75f);
  EXPECT_FLOAT_EQ(other->slot[MATERIAL_SLOT_ROUGHNESS].value[0], 0.25f);
  EXPECT_FLOAT_EQ(other->overrideTextures.value[0], 0.0f);
  // Clears the export sink so no later test sees the material node reach this prompt.
  materialnodeSetExportSink(nullptr);
}

}  // namespace
