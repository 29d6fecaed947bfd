// Include loops between units: none in the renderer, and the finder itself on planted trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "layers/include_cycles.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;

std::string describe(const std::vector<layers::IncludeCycle>& cycles) {
  std::string text;
  for (const auto& c : cycles) {
    text += "loop of " + std::to_string(c.units.size()) + " units / " + std::to_string(c.files.size()) + " files:";
    for (const auto& u : c.units) text += " " + u;
    text += "\n";
  }
  return text;
}

// The frame driver includes its passes and the passes share the record below them: no unit of
// the renderer reaches back to one that includes it. (Other folders still hold small loops of
// their own; this check covers the renderer.)
TEST(IncludeCycles, RendererHasNoLoop) {
  const auto cycles = layers::include_cycles(DREVLIN_SOURCE_ROOT, "engine/renderer");
  EXPECT_TRUE(cycles.empty()) << describe(cycles);
}

TEST(IncludeCycles, PlantedLoopsAreFound) {
  testpaths::TempDir root;
  const auto& r = root.path;
  const std::string d = "engine/renderer/deferred/";
  // A driver that includes a pass whose source includes the driver back: a loop through a source.
  testpaths::write_file(r / (d + "deferred.h"), "#pragma once\n#include \"engine/renderer/deferred/targets.h\"\n");
  testpaths::write_file(r / (d + "deferred.cpp"), "#include \"engine/renderer/deferred/deferred.h\"\n");
  testpaths::write_file(r / (d + "targets.h"), "#pragma once\n#include \"engine/renderer/deferred/record.h\"\n");
  testpaths::write_file(r / (d + "targets.cpp"),
                        "#include \"targets.h\"\n#include \"engine/renderer/deferred/deferred.h\"\n");
  // Two headers through the same-folder form.
  testpaths::write_file(r / (d + "params.h"), "#pragma once\n#include \"volumes.h\"\n");
  testpaths::write_file(r / (d + "volumes.h"), "#pragma once\n  #  include \"params.h\"  // back\n");
  testpaths::write_file(r / (d + "volumes.cpp"), "#include \"volumes.h\"\n");
  // One way only, a commented include, a source without a header: no loop.
  testpaths::write_file(r / (d + "record.h"), "#pragma once\n// #include \"engine/renderer/deferred/deferred.h\"\n");
  testpaths::write_file(r / (d + "composite.h"), "#pragma once\n#include \"engine/renderer/deferred/record.h\"\n");
  testpaths::write_file(
      r / (d + "composite.cpp"),
      "#include \"engine/renderer/deferred/composite.h\"\n#include \"engine/renderer/deferred/deferred.h\"\n");
  testpaths::write_file(r / (d + "depth_prep.cpp"), "#include \"engine/renderer/deferred/deferred.h\"\n");
  // A loop that leaves the folder: seen from the whole tree only.
  testpaths::write_file(r / "engine/renderer/helpers.h", "#pragma once\n#include \"engine/scene/entity.h\"\n");
  testpaths::write_file(r / "engine/scene/entity.h", "#pragma once\n#include <vector>\n");
  testpaths::write_file(r / "engine/scene/entity.cpp", "#include \"engine/renderer/helpers.h\"\n");

  const auto renderer = layers::include_cycles(r, "engine/renderer");
  ASSERT_EQ(renderer.size(), 2u) << describe(renderer);
  EXPECT_EQ(renderer[0].units, (std::vector<std::string>{d + "deferred", d + "targets"}));
  EXPECT_EQ(renderer[0].files,
            (std::vector<std::string>{d + "deferred.cpp", d + "deferred.h", d + "targets.cpp", d + "targets.h"}));
  EXPECT_EQ(renderer[1].units, (std::vector<std::string>{d + "params", d + "volumes"}));
  EXPECT_EQ(renderer[1].files, (std::vector<std::string>{d + "params.h", d + "volumes.cpp", d + "volumes.h"}));

  const auto whole = layers::include_cycles(r, "");
  ASSERT_EQ(whole.size(), 3u) << describe(whole);
  EXPECT_EQ(whole[2].units, (std::vector<std::string>{"engine/renderer/helpers", "engine/scene/entity"}));
  EXPECT_TRUE(layers::include_cycles(r, "engine/scene").empty());
}

// The renderer as it is, with one pass made to include the frame driver's header again: the
// loop comes back and is found. The driver includes the targets and the parameter blocks, so
// either reaching back closes a loop.
TEST(IncludeCycles, PassIncludingTheDriverIsFound) {
  testpaths::TempDir root;
  const fs::path renderer = fs::path("engine") / "renderer";
  fs::create_directories(root.path / renderer);
  fs::copy(fs::path(DREVLIN_SOURCE_ROOT) / renderer, root.path / renderer, fs::copy_options::recursive);
  ASSERT_TRUE(layers::include_cycles(root.path, "engine/renderer").empty());
  const char* const passes[] = {"engine/renderer/deferred/targets", "engine/renderer/deferred/params"};
  for (const char* pass : passes) {
    const fs::path source = root.path / (std::string(pass) + ".cpp");
    const std::string original = testpaths::read_file(source);
    testpaths::write_file(source, original + "#include \"engine/renderer/deferred/deferred.h\"\n");
    const auto cycles = layers::include_cycles(root.path, "engine/renderer");
    ASSERT_EQ(cycles.size(), 1u) << pass << "\n" << describe(cycles);
    const auto& units = cycles[0].units;
    EXPECT_NE(std::find(units.begin(), units.end(), "engine/renderer/deferred/deferred"), units.end()) << pass;
    EXPECT_NE(std::find(units.begin(), units.end(), pass), units.end()) << pass;
    testpaths::write_file(source, original);
  }
}

}  // namespace
