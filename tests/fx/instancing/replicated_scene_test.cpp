// A 3 x 3 replicator (6 units apart) whose factor-to-scale modifier doubles every replica feeds a
// mesh renderer (a cube of side 2), a primitive (side 1) and a ray-marcher (a unit box), played the way the player plays a project: a project folder with
// its graph file (scene player, camera node looking along +z at the grid, a scene group holding
// the three drawing nodes, the replicator and its modifier, the image output node), loaded and
// rendered frame by frame on lavapipe with validation on. Each drawing node alone must leave nine
// separate shapes in the G-buffer's albedo; the presented picture of the cubes is written as a PNG.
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
#include "engine/core/half.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/instancing.h"
#include "engine/renderer/material_slot.h"
#include "fx/geometry/primitivefx.h"
#include "fx/instancing/replicatorfx.h"
#include "fx/scene/meshrendererfx.h"
#include "fx/scene/raymarchproceduralfx.h"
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

constexpr int kWidth = 160;
constexpr int kHeight = 120;

// Scene player 1, camera 2, mesh renderer 4, ray-marcher 5, primitive 6, group 7, output 8,
// replicator 9, factor to scale 10.
std::string graphFile() {
  const float grey[3] = {0.4f, 0.4f, 0.4f};
  char ambient[160];
  std::snprintf(ambient, sizeof ambient,
                R"({"name": "ambient", "type": 4, "value": {"a": 1, "b": %g, "g": %g, "r": %g}})", grey[0], grey[1],
                grey[2]);
  const std::vector<std::string> components = {
      node(
          1, "Sceneplayer", "Sceneplayer", {input("fx", {701}), input("cmr", {201})}, {101, 102, 103, 104, 105, 106},
          {scalar("camera_idx", 0, 1), scalar("far", 0, 100), ambient},
          R"("children": [{"branch_name": "controller", "variables": [{"name": "detached", "type": 9, "value": {"v": 0}}]}], )"),
      node(2, "Camera", "Camera", {}, {201, 202},
           {scalar("FOV", 0, 50), scalar("Near", 0, 0.1f), scalar("Far", 0, 100), vec3("Position", 0, 0, -28),
            vec3("Rotation", 0, 0, 0)}),
      node(
          4, "Meshrenderer", "Cubes", {input("inst", {901})}, {401},
          {R"({"name": "object", "type": 10, "value": {"resource_name": "scene.gltf/mesh/1/Cube", "resource_type": 5}})"}),
      node(5, "RaymarchProcedural", "March", {input("inst", {901})}, {501}, {}),
      node(6, "Primitive", "Box", {input("inst", {901})}, {601, 602},
           {scalar("type", 6, 2), scalar("subdivisions 1", 1, 1), scalar("radius 1", 0, 0.5f)}),
      node(7, "SceneGroup", "Group", {input("child", {401, 501, 602})}, {701}, {}),
      node(8, "OutputBuffer", "Output", {input("img", {101})}, {801}, {}),
      node(9, "Replicator", "Grid", {input("im", {1001})}, {901},
           {scalar("type", 6, 0), vec3("instance position", 6, 6, 0), vec3("replicas", 3, 3, 1)}),
      node(10, "InstanceModifierFactorToScale", "Double", {}, {1001},
           {vec3("Scale", 2, 2, 2), scalar("Mixing Mode", 6, 0)}),
  };
  return R"({"components": [)" + join(components) + "]}";
}

class ReplicatedScene : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    referenceWidth = kWidth;
    referenceHeight = kHeight;
    loadOneProjectOnce("instanced", graphFile(), R"({"scene_uri_resources": [{"load_on_startup": true,
        "name": "cube scene", "path": "projects/instanced/scene.gltf"}]})",
                       {"scene.gltf", "scene.bin"});
  }
  void TearDown() override {
    gpu_finish();
    GpuTest::TearDown();
  }

  static void set(EngineComponent* c, Cvar& v, float value) {
    v.value[0] = value;
    c->VariableChanged(&v);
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
  // The mask grown by two pixels in every direction: the parts of one copy (the ray-marcher's
  // sphere over its ground, seen edge on) join, while copies stay many pixels apart.
  static std::vector<uint8_t> grown(const std::vector<uint8_t>& mask) {
    std::vector<uint8_t> out(mask.size(), 0);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        if (!mask[size_t(y) * kWidth + size_t(x)]) continue;
        for (int dy = -2; dy <= 2; ++dy)
          for (int dx = -2; dx <= 2; ++dx) {
            const int u = x + dx, v = y + dy;
            if (u >= 0 && u < kWidth && v >= 0 && v < kHeight) out[size_t(v) * kWidth + size_t(u)] = 1;
          }
      }
    return out;
  }
  // Sizes of the 4-connected regions of the mask.
  static std::vector<int> regions(std::vector<uint8_t> mask) {
    std::vector<int> sizes;
    std::vector<int> stack;
    for (int start = 0; start < kWidth * kHeight; ++start) {
      if (!mask[size_t(start)]) continue;
      int size = 0;
      stack.push_back(start);
      mask[size_t(start)] = 0;
      while (!stack.empty()) {
        const int p = stack.back();
        stack.pop_back();
        ++size;
        const int x = p % kWidth, y = p / kWidth;
        const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
        for (const auto& n : next) {
          if (n[0] < 0 || n[0] >= kWidth || n[1] < 0 || n[1] >= kHeight) continue;
          const size_t q = size_t(n[1]) * kWidth + size_t(n[0]);
          if (mask[q]) {
            mask[q] = 0;
            stack.push_back(int(q));
          }
        }
      }
      sizes.push_back(size);
    }
    return sizes;
  }
};

TEST_F(ReplicatedScene, EachConsumerDrawsNineSeparateCopies) {
  auto* cubes = findNode<meshrendererfx>("Cubes");
  auto* march = findNode<raymarchproceduralfx>("March");
  auto* box = findNode<primitivefx>("Box");
  auto* grid = findNode<replicatorfx>("Grid");
  ASSERT_NE(cubes, nullptr);
  ASSERT_NE(march, nullptr);
  ASSERT_NE(box, nullptr);
  ASSERT_NE(grid, nullptr);
  struct Case {
    const char* what;
    EngineComponent* shown;
  } cases[] = {{"mesh renderer", cubes}, {"primitive", box}, {"ray-marcher", march}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The mesh renderer is kept out of the G-buffer through its slot's visibility.
    cubes->slots[0][MATERIAL_SLOT_VISIBLE].value[0] = c.shown == cubes ? 1 : 0;
    set(march, march->hidden, c.shown == march ? 0 : 1);
    set(box, box->hidden, c.shown == box ? 0 : 1);
    renderFrames(4);  // the replicator's run lands one frame after its layout
    const std::vector<uint8_t> mask = covered();
    const std::vector<int> sizes = regions(grown(mask));
    EXPECT_EQ(sizes.size(), 9u);
    if (sizes.size() != 9u) {  // what was covered, for a person to look at
      std::vector<float> rgb;
      for (uint8_t m : mask) rgb.insert(rgb.end(), {float(m), float(m), float(m)});
      writeRgbPng(std::string("covered_") + c.what + ".png", rgb, kWidth, kHeight);
    }
    for (int size : sizes) EXPECT_GT(size, 20);
    if (c.shown == box) {
      const TextureDesc* presented = presentColorImage();
      ASSERT_NE(presented, nullptr);
      writeRgbPng("replicated_cubes.png", readRgb(presented), kWidth, kHeight);
    }
  }
  // The modifier doubled the replicas: every transform has scale 2, and nine were placed.
  EXPECT_EQ(grid->blocks.generationError, 0) << grid->blocks.generationMessage;
  EXPECT_EQ(grid->blocks.runFailed, 0) << grid->blocks.runMessage;
  uint32_t params[4];
  grid->buffers->ReadParams(params);
  EXPECT_EQ(params[3], 9u);
  const std::vector<uint8_t> bytes = gpu_read_buffer(grid->buffers->transforms, 0, 9 * kInstanceTransformBytes);
  ASSERT_EQ(bytes.size(), 9 * kInstanceTransformBytes);
  std::vector<float> t(9 * 12);
  std::memcpy(t.data(), bytes.data(), bytes.size());
  for (int i = 0; i < 9; ++i) {
    EXPECT_NEAR(t[size_t(i) * 12 + 0], 2.0f, 1e-5f) << i;
    EXPECT_NEAR(t[size_t(i) * 12 + 5], 2.0f, 1e-5f) << i;
    EXPECT_NEAR(t[size_t(i) * 12 + 10], 2.0f, 1e-5f) << i;
  }
}

}  // namespace
