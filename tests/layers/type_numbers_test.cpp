// Type numbers written outside their class's header, in the source tree and in a planted tree.
#include <gtest/gtest.h>

#include "layers/type_numbers.h"
#include "support/test_paths.h"

namespace {

// Formats each finding as "file:line: text" on its own line, so a failed check prints every
// offending line.
std::string describe(const std::vector<layers::TypeNumber>& found) {
  std::string text;
  for (const auto& f : found) text += f.file + ":" + std::to_string(f.line) + ": " + f.text + "\n";
  return text;
}

TEST(TypeNumbers, SourceTreeWritesTypeNumbersOnlyInTheirClassHeaders) {
  // The project's own tree must hold no finding at all.
  const auto found = layers::check_type_numbers(DREVLIN_SOURCE_ROOT);
  EXPECT_TRUE(found.empty()) << describe(found);
}

TEST(TypeNumbers, PlantedNumbersAreFound) {
  testpaths::TempDir root;
  const auto& r = root.path;
  // Allowed: a class's own index in its header, and every use of it by name.
  testpaths::write_file(r / "fx/scene/voxelizationfx.h",
                        "class voxelizationfx {\n public:\n  static constexpr int kTypeIndex = 5;\n};\n");
  // Three lines that must pass: after "EngineComponent(" comes the name kTypeIndex, not a digit;
  // the "= 5" on the second line is cut away with its trailing comment; the third line is wholly
  // comment.
  testpaths::write_file(r / "fx/scene/voxelizationfx.cpp",
                        "voxelizationfx::voxelizationfx(const std::string& n) : EngineComponent(kTypeIndex, n) {}\n"
                        "  k.typeIndex = kTypeIndex;  // = 5 in a comment is no code\n"
                        "// constexpr int kVoxelizerTypeIndex = 5;\n");
  // Each way of writing another class's number, one a line.
  testpaths::write_file(r / "fx/instancing/instancingvoxelizerfx.h",
                        "class instancingvoxelizerfx {\n"
                        "  static constexpr int kTypeIndex = 39;\n"
                        "  static constexpr int kVoxelizerTypeIndex = 5;\n"
                        "};\n");
  // Four findings, one per line: a type index compared with 7, the same with the 7 written first,
  // a literal list given to a graph walk, and a literal given to a lookup with spaces around it.
  testpaths::write_file(r / "fx/instancing/instancinglightfx.cpp",
                        "if (!capture || capture->typeIndex != 7) return source;\n"
                        "const bool same = 7 == capture->typeIndex;\n"
                        "graphCollectDownstreamOfTypes({11}, output->id, downstream);\n"
                        "auto found = find_engine_components_of_type( 5 );\n");
  // Three findings: a literal list of types, kTypeIndex given a number outside a header, and a
  // literal given to the component constructor.
  testpaths::write_file(r / "engine/renderer/passes.cpp",
                        "static const std::vector<int> kDrawingTypes = {44, 1, 17};\n"
                        "constexpr int kTypeIndex = 3;\n"
                        "Node::Node() : EngineComponent(12, \"n\") {}\n");
  const auto found = layers::check_type_numbers(r);
  // Files come sorted by path, then lines in order: the three from passes.cpp, the four from
  // instancinglightfx.cpp, the one from the voxelizer header; the voxelization files give none.
  ASSERT_EQ(found.size(), 8u) << describe(found);
  EXPECT_EQ(found[0].file, "engine/renderer/passes.cpp");
  EXPECT_EQ(found[0].line, 1);
  EXPECT_EQ(found[1].line, 2) << "kTypeIndex belongs in its class's header";
  EXPECT_EQ(found[2].line, 3);
  for (int i = 3; i < 7; ++i) {
    EXPECT_EQ(found[i].file, "fx/instancing/instancinglightfx.cpp");
    EXPECT_EQ(found[i].line, i - 2);
  }
  EXPECT_EQ(found[7].file, "fx/instancing/instancingvoxelizerfx.h");
  EXPECT_EQ(found[7].line, 3);
  EXPECT_EQ(found[7].text, "static constexpr int kVoxelizerTypeIndex = 5;");
}

}  // namespace
