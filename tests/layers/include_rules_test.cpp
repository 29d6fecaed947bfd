// The source tree's include lines against the layers' table, and the checker itself on a
// planted tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <map>

#include "layers/include_rules.h"
#include "support/test_paths.h"

namespace {

// Each violation becomes one line naming file, line, include text and the refused layer pair, so a
// failing check lists every offending include at once.
std::string describe(const std::vector<layers::Violation>& found) {
  std::string text;
  for (const auto& v : found)
    text += v.file + ":" + std::to_string(v.line) + " includes \"" + v.included + "\" (" + v.from + " may not use " +
            v.to + ")\n";
  return text;
}

TEST(IncludeRules, SourceTreeIncludesOnlyDownwards) {
  // Files with no layer are skipped and includes without a slash count as same-folder, so only
  // cross-folder includes of layered files can fail here.
  const auto found = layers::check_includes(DREVLIN_SOURCE_ROOT);
  EXPECT_TRUE(found.empty()) << describe(found);
}

TEST(IncludeRules, LayersOfPaths) {
  const struct {
    const char* path;
    const char* layer;
  } cases[] = {
      {"engine/core/log.h", "engine/core"},       {"engine/graph/resource.h", "engine/graph"},
      {"fx/scene/mesh_renderer.cpp", "fx/scene"}, {"system/vulkan/vk_fwd.h", "system/vulkan"},
      {"engine/corex/a.h", ""},                   {"GLFW/glfw3.h", ""},
      {"engine/pipeline/grd_draw.h", "engine/pipeline"}, {"fx/common/scene_services.h", "fx/common"},
      {"fx/image/outputbufferfx.h", "fx/image"},
  };
  // "engine/corex/a.h" gets no layer: "engine/core" is its prefix, but layer_of also needs a slash
  // right after the prefix, and "x" follows instead.
  for (const auto& c : cases) EXPECT_EQ(layers::layer_of(c.path), c.layer) << c.path;
}

TEST(IncludeRules, PlantedUpwardIncludesAreFound) {
  testpaths::TempDir root;
  const auto& r = root.path;
  testpaths::write_file(r / "engine/graph/component.h",
                        "#pragma once\n#include <vector>\n#include \"engine/core/log.h\"\n"
                        "  #  include \"engine/scene/entity.h\"  // upward\n");
  // "log.h" has no slash and is taken as same-folder, and the rooted one stays within engine/core:
  // neither is reported.
  testpaths::write_file(r / "engine/core/log.cpp", "#include \"log.h\"\n#include \"engine/core/log.h\"\n");
  // The graph include is allowed downwards; editor/editor.h belongs to the editor shell and is
  // refused; the commented line starts with a slash, so quoted_include ignores it.
  testpaths::write_file(r / "engine/scene/entity.cpp",
                        "#include \"engine/graph/component.h\"\n#include \"editor/editor.h\"\n"
                        "// #include \"app/program.h\" in a comment is not a line of code\n");
  // fx/image may use the engine's layers, the renderer included: no violation.
  testpaths::write_file(r / "fx/image/blur.cpp", "#include \"engine/renderer/deferred/deferred.h\"\n");
  // A node library reaches fx/common only; fx/common reaches no node library.
  testpaths::write_file(
      r / "fx/image/output.cpp",
      "#include \"fx/common/image_buffer_records.h\"\n#include \"fx/scene/sceneplayer/sceneplayerfx.h\"\n");
  // fx/common's row holds only the engine's layers, so naming a node library is refused.
  testpaths::write_file(r / "fx/common/services.cpp", "#include \"fx/image/postprocess_hooks.h\"\n");
  const auto found = layers::check_includes(r);
  // Found in sorted path order, as check_includes sorts the files before reading them: graph,
  // scene, fx/common, then fx/image.
  ASSERT_EQ(found.size(), 4u) << describe(found);
  EXPECT_EQ(found[0].file, "engine/graph/component.h");
  EXPECT_EQ(found[0].line, 4);
  EXPECT_EQ(found[0].to, "engine/scene");
  EXPECT_EQ(found[1].file, "engine/scene/entity.cpp");
  EXPECT_EQ(found[1].to, "editor shell");
  EXPECT_EQ(found[2].file, "fx/common/services.cpp");
  EXPECT_EQ(found[2].to, "fx/image");
  EXPECT_EQ(found[3].file, "fx/image/output.cpp");
  EXPECT_EQ(found[3].line, 2);
  EXPECT_EQ(found[3].from, "fx/image");
  EXPECT_EQ(found[3].to, "fx/scene");
}

TEST(IncludeRules, EditorLayersOfPaths) {
  const struct {
    const char* path;
    const char* layer;
  } cases[] = {
      {"editor/editor.h", "editor shell"},
      {"editor/editor_state.cpp", "editor shell"},
      {"editor/layout.h", "editor"},
      {"editor/node_editor.cpp", "editor"},
      {"editor/windows/renderer_window.h", "editor/windows"},
      {"editor/widgets/node_canvas.h", "editor/widgets"},
      {"editor/editor.hpp", "editor"},
  };
  // The shell is matched by exact path, so editor.hpp, not in that list, falls to the editor
  // folder's row like any model file.
  for (const auto& c : cases) EXPECT_EQ(layers::layer_of(c.path), c.layer) << c.path;
}

// The editor's layers: widgets include nothing of the editor, the model no window and not the
// shell, a window not the shell (its switches and fonts come as arguments), and the program
// only the shell.
TEST(IncludeRules, PlantedEditorIncludesAreFound) {
  testpaths::TempDir root;
  const auto& r = root.path;
  // Allowed: the shell names windows, a window the model and widgets, the model widgets.
  testpaths::write_file(r / "editor/editor.cpp",
                        "#include \"editor/editor.h\"\n#include \"editor/windows/renderer_window.h\"\n");
  testpaths::write_file(r / "editor/windows/ok_window.cpp",
                        "#include \"editor/layout.h\"\n#include \"editor/widgets/node_canvas.h\"\n");
  testpaths::write_file(r / "editor/layout.cpp", "#include \"editor/widgets/text_editor.h\"\n");
  testpaths::write_file(r / "app/present.cpp", "#include \"editor/editor.h\"\n");
  // Refused.
  testpaths::write_file(r / "editor/windows/event_log_window.cpp",
                        "#include \"editor/windows/event_log_window.h\"\n#include \"editor/editor.h\"\n");
  testpaths::write_file(r / "editor/widgets/curve_edit.cpp",
                        "#include \"editor/layout.h\"\n#include \"editor/windows/sequencer_window.h\"\n");
  // The model's row holds neither the shell nor the windows, so both of these lines are refused.
  testpaths::write_file(r / "editor/node_editor.cpp",
                        "#include \"editor/editor.h\"\n#include \"editor/windows/renderer_window.h\"\n");
  testpaths::write_file(r / "app/window.cpp", "#include \"editor/windows/renderer_window.h\"\n");
  const auto found = layers::check_includes(r);
  const struct {
    const char* file;
    int line;
    const char* from;
    const char* to;
  } expected[] = {
      {"app/window.cpp", 1, "app", "editor/windows"},
      {"editor/node_editor.cpp", 1, "editor", "editor shell"},
      {"editor/node_editor.cpp", 2, "editor", "editor/windows"},
      {"editor/widgets/curve_edit.cpp", 1, "editor/widgets", "editor"},
      {"editor/widgets/curve_edit.cpp", 2, "editor/widgets", "editor/windows"},
      {"editor/windows/event_log_window.cpp", 2, "editor/windows", "editor shell"},
  };
  // Expected rows follow the sorted path order: app before editor, node_editor.cpp before widgets,
  // widgets before windows.
  ASSERT_EQ(found.size(), std::size(expected)) << describe(found);
  for (size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].file, expected[i].file) << i;
    EXPECT_EQ(found[i].line, expected[i].line) << i;
    EXPECT_EQ(found[i].from, expected[i].from) << i;
    EXPECT_EQ(found[i].to, expected[i].to) << i;
  }
}

// A new folder under editor/ must be given its row too.
TEST(IncludeRules, EveryEditorFolderHasItsRow) {
  // Only direct subfolders are checked; an unlisted editor/x would resolve to its parent "editor"
  // here, so the comparison fails until it gets its own row.
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(DREVLIN_SOURCE_ROOT) / "editor")) {
    if (!entry.is_directory()) continue;
    const std::string folder = "editor/" + entry.path().filename().string();
    EXPECT_EQ(layers::layer_of(folder + "/any.h"), folder) << folder << " has no row in the layers' table";
  }
}

// A new folder under fx/ must be given its row, or its includes would go unchecked.
TEST(IncludeRules, EveryNodeLibraryHasItsRow) {
  // No row is named plain "fx", so an unlisted fx/x gets "" here rather than a parent layer.
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(DREVLIN_SOURCE_ROOT) / "fx")) {
    if (!entry.is_directory()) continue;
    const std::string folder = "fx/" + entry.path().filename().string();
    EXPECT_EQ(layers::layer_of(folder + "/any.h"), folder) << folder << " has no row in the layers' table";
  }
}

// A file name names one file: no basename of src is used in two folders.
TEST(IncludeRules, NoFileNameIsInTwoFolders) {
  const std::filesystem::path root(DREVLIN_SOURCE_ROOT);
  std::map<std::string, std::string> seen;
  std::string twice;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string ext = entry.path().extension().string();
    // Only .h and .cpp files count; .hpp, .inl and .cc files may share names.
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    const std::string relative = std::filesystem::relative(entry.path(), root).generic_string();
    // emplace keeps the first path seen for a name, and each later file with that name is reported
    // against it: three copies give two lines.
    const auto [it, fresh] = seen.emplace(entry.path().filename().string(), relative);
    if (!fresh) twice += it->second + " and " + relative + "\n";
  }
  EXPECT_TRUE(twice.empty()) << twice;
}

}  // namespace
