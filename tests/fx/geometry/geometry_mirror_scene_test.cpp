// A mirror node played the way the player plays a project: a project folder with its graph file
// (scene player, camera node at the height of the mirror plane looking along +z, a scene group
// holding a split-faces cube primitive "Box" whose mesh lies above the plane y = 0 and a mesh
// renderer "Mirrored" drawing the mirror's output (the mirror works in its source's object space), the mirror fed by the cube's "obj", the image output node), loaded
// and rendered frame by frame on lavapipe with validation on. The G-buffer's albedo must show the
// cube above the middle row and its mirror image below it; the presented picture is written as a
// PNG.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/window.h"
#include "engine/api/grd_buffer.h"
#include "engine/core/data.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/material_slot.h"
#include "engine/scene/entity.h"
#include "engine/scene/geometry.h"
#include "engine/scene/resource_records.h"
#include "fx/geometry/geometrymirrorfx.h"
#include "fx/scene/meshrendererfx.h"
#include "support/command_line.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/gpu_fixture.h"
#include "support/gpu/program_run.h"
#include "support/gpu/project_files.h"
#include "support/gpu/scene_lookup.h"
#include "support/test_paths.h"

namespace {
using namespace graphjson;
namespace fs = std::filesystem;

constexpr int kWidth = 96;
constexpr int kHeight = 96;

// Scene player 1, camera 2, mesh renderer 4, primitive 5, mirror 6, group 7, output 8.
std::string graphFile() {
  const std::vector<std::string> components = {
      node(
          1, "Sceneplayer", "Sceneplayer", {input("fx", {701}), input("cmr", {201})}, {101, 102, 103, 104, 105, 106},
          {scalar("camera_idx", 0, 1), scalar("far", 0, 100),
           R"({"name": "ambient", "type": 4, "value": {"a": 1, "b": 0.5, "g": 0.5, "r": 0.5}})"},
          R"("children": [{"branch_name": "controller", "variables": [{"name": "detached", "type": 9, "value": {"v": 0}}]}], )"),
      node(2, "Camera", "Camera", {}, {201, 202},
           {scalar("FOV", 0, 50), scalar("Near", 0, 0.1f), scalar("Far", 0, 100), vec3("Position", 0, 0, -6),
            vec3("Rotation", 0, 0, 0)}),
      node(4, "Meshrenderer", "Mirrored", {input("obj", {601})}, {401}, {}),
      node(5, "Primitive", "Box", {}, {501, 502},
           {scalar("type", 6, 2), scalar("subdivisions 1", 1, 1), scalar("radius 1", 0, 0.5f),
            vec3("translation", 0.5f, 1.2f, 0)}),
      node(6, "GeometryMirror", "Mirror", {input("obj", {501})}, {601}, {}),
      node(7, "SceneGroup", "Group", {input("child", {401, 502})}, {701}, {}),
      node(8, "OutputBuffer", "Output", {input("img", {101})}, {801}, {}),
  };
  return R"({"components": [)" + join(components) + "]}";
}

class MirrorScene : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    referenceWidth = kWidth;
    referenceHeight = kHeight;
    loadOneProjectOnce("mirrored", graphFile());
  }
  void TearDown() override {
    gpu_finish();
    GpuTest::TearDown();
  }

  // Pixels of the last frame's albedo that differ from its top-left (cleared) pixel.
  static std::vector<uint8_t> covered() {
    DeferredRenderer* r = currentProject->renderer;
    EXPECT_NE(r, nullptr);
    if (!r) return {};
    const std::vector<uint8_t> bytes = gpu_read_texture(r->color[r->pingPong]->id);
    EXPECT_EQ(bytes.size(), size_t(kWidth) * kHeight * 8);
    std::vector<uint8_t> mask(size_t(kWidth) * kHeight, 0);
    for (size_t i = 0; i < mask.size() && (i + 1) * 8 <= bytes.size(); ++i)
      mask[i] = std::memcmp(bytes.data() + i * 8, bytes.data(), 6) != 0;
    return mask;
  }
};

TEST_F(MirrorScene, TheCubeAndItsMirrorImageShowAboveAndBelowThePlane) {
  auto* mirror = findNode<geometrymirrorfx>("Mirror");
  auto* mirrored = findNode<meshrendererfx>("Mirrored");
  ASSERT_NE(mirror, nullptr);
  ASSERT_NE(mirrored, nullptr);
  ASSERT_NE(mirror->outputGeometry, nullptr) << "the mirror found no source through its link";
  ASSERT_EQ(mirror->record->object, mirror->outputObject);

  struct Case {
    const char* what;
    bool mirrorShown;
  } cases[] = {{"cube alone", false}, {"cube and mirror image", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mirrored->slots[0][MATERIAL_SLOT_VISIBLE].value[0] = c.mirrorShown ? 1.0f : 0.0f;
    renderFrames(3);
    const std::vector<uint8_t> mask = covered();
    ASSERT_EQ(mask.size(), size_t(kWidth) * kHeight);
    int above = 0, below = 0, mismatched = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const bool here = mask[size_t(y) * kWidth + size_t(x)];
        (y < kHeight / 2 ? above : below) += here ? 1 : 0;
        if (y < kHeight / 2 && here != bool(mask[size_t(kHeight - 1 - y) * kWidth + size_t(x)])) ++mismatched;
      }
    EXPECT_GT(above, 100);
    if (c.mirrorShown) {
      // The camera sits on the plane looking along it: the image below is the one above flipped.
      EXPECT_GT(below, 100);
      EXPECT_LT(mismatched, above / 8) << above << " above, " << below << " below";
      const TextureDesc* presented = presentColorImage();
      ASSERT_NE(presented, nullptr);
      writeRgbPng("mirrored_cube.png", readRgb(presented), kWidth, kHeight);
    } else {
      EXPECT_EQ(below, 0);
    }
  }
  // The counts the program wrote: a triangle and three vertices for each of the cube's.
  Object* source = mirror->ResolveSourceObject();
  ASSERT_TRUE(source && source->geometry);
  const std::vector<uint8_t> bytes = gpu_read_buffer(mirror->outputGeometry->information, 0, kGeometryInformationSize);
  ASSERT_EQ(bytes.size(), size_t(kGeometryInformationSize));
  std::vector<uint32_t> words(kGeometryInformationSize / 4);
  std::memcpy(words.data(), bytes.data(), bytes.size());
  uint32_t triangles = 0;
  for (size_t i = 0; i < source->geometry->surfaces.size(); ++i) {
    triangles += source->geometry->surfaces[i]->triangleCount;
    EXPECT_EQ(words[4 + i], source->geometry->surfaces[i]->triangleCount) << i;
  }
  EXPECT_GT(triangles, 0u);
  EXPECT_EQ(words[0], 3 * triangles);
  EXPECT_EQ(words[1], uint32_t(source->geometry->surfaces.size()));
  EXPECT_EQ(words[3], 1u);
}

}  // namespace
