// A distance plane factor linked to a mesh renderer's "fm" input, seen through the scene player on
// lavapipe with the validation layer: an emissive floor, unlit, whose emission the factor scales.
// The plane stands across x (rotated 90 degrees about y) with "Range" 2 and is not placed in the
// hierarchy, so it sits at the renderer's origin: moving the renderer moves the ramp with it. The
// presented picture (written as a PNG beside the test's output) is dark on the plane's back side,
// half as bright one unit in front of it and fully bright from two units on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/core/half.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/composite.h"
#include "engine/renderer/light_list.h"
#include "engine/scene/camera_controller.h"
#include "engine/scene/lookup_textures.h"
#include "engine/scene/material.h"
#include "fx/modifiers/modifierfactordistanceplanefx.h"
#include "fx/scene/meshrendererfx.h"
#include "fx/scene/sceneplayer/sceneplayerfx.h"
#include "support/gpu/renderer_fixture.h"
#include "support/gpu/scene_nodes_fixture.h"
// The test meshes need GpuBuffer complete (grd_buffer.h above).
#include "../scene/meshrenderer_meshes.h"

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 96;

class ModifierSceneTest : public SceneNodesTest {
 protected:
  ModifierSceneTest() : SceneNodesTest(kWidth, kHeight) {}

  // Luminance of the presented picture at each pixel, and the picture as 8-bit RGBA.
  void readPicture(TextureDesc* texture, std::vector<float>& luminance, std::vector<uint8_t>& rgba8) {
    const std::vector<uint8_t> bytes = gpu_read_texture(texture->id);
    const size_t n = size_t(kWidth) * kHeight;
    const size_t texel = bytes.size() / n;
    luminance.assign(n, 0.0f);
    rgba8.assign(n * 4, 255);
    for (size_t i = 0; i < n; ++i) {
      float c[3];
      if (texel == 8) {
        uint16_t h[4];
        std::memcpy(h, bytes.data() + i * 8, 8);
        for (int k = 0; k < 3; ++k) c[k] = HalfToFloat(h[k]);
      } else if (texel == 16) {
        std::memcpy(c, bytes.data() + i * 16, 12);
      } else {
        for (int k = 0; k < 3; ++k) c[k] = bytes[i * texel + size_t(k)] / 255.0f;
      }
      luminance[i] = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
      for (int k = 0; k < 3; ++k) rgba8[i * 4 + size_t(k)] = uint8_t(std::clamp(c[k], 0.0f, 1.0f) * 255.0f + 0.5f);
    }
  }
};

TEST_F(ModifierSceneTest, DistancePlaneScalesTheEmissionOfTheRendererItFeeds) {
  // The floor y = 0, x from -4 to 4 in the renderer's space; the renderer stands at x = 1.
  addObject("floor",
            testmesh::fromQuads({{testmesh::Quad{{{-4, 0, -3}, {4, 0, -3}, {4, 0, 3}, {-4, 0, 3}}, {0, 1, 0}}}}));
  auto* floor = static_cast<meshrendererfx*>(meshrendererfx::Create("Floor"));
  floor->AddChildInputPin();
  floor->AddEntityOutputPin();
  currentComponents->push_back(floor);
  floor->objectName.text = "floor";
  floor->VariableChanged(&floor->objectName);
  floor->position.value[0] = 1.0f;
  floor->VariableChanged(&floor->position);
  floor->slots[0][MATERIAL_SLOT_DOUBLESIDED].value[0] = 1;
  for (int k = 0; k < 3; ++k) {
    floor->slots[0][MATERIAL_SLOT_DIFFUSE].value[k] = 0.0f;
    floor->slots[0][MATERIAL_SLOT_EMISSIVE].value[k] = 1.0f;
  }
  floor->slots[0][MATERIAL_SLOT_EMISSIVE_FACTOR].value[0] = 1.0f;

  auto* plane = static_cast<modifierfactordistanceplanefx*>(modifierfactordistanceplanefx::Create("Ramp"));
  currentComponents->push_back(plane);
  plane->rotation.value[1] = 90.0f;  // the plane's normal (local z) along world x
  plane->range.value[0] = 2.0f;
  floor->fmPin->links.push_back(plane->output->id);
  // As after loading a project: the renderer splices its linked records on its next frame.
  plane->VariablesLoaded();
  floor->VariablesLoaded();

  auto* player = static_cast<sceneplayerfx*>(sceneplayerfx::CreateWithDefaultScene("Sceneplayer"));
  currentComponents->push_back(player);
  player->fov.value[0] = 60;
  player->nearPlane.value[0] = 0.1f;
  player->farPlane.value[0] = 100;
  player->controller->detached.value[0] = 0;
  Camera* camera = player->initialCamera;
  camera->aspect = float(kWidth) / float(kHeight);
  camera->position = Vector(1.5f, 5, 0);
  camera->rotation = Vector(90, 0, 0);  // looking straight down
  player->fxInput->links.push_back(floor->entityPin->id);
  player->InputConnected(player->fxInput->id);

  for (int i = 0; i < 8; ++i) frame();
  gpu_finish();
  ASSERT_NE(player->outputImage, nullptr);
  ASSERT_NE(player->outputImage->colour, nullptr);
  const Camera* view = player->scene->activeCamera;
  ASSERT_NE(view, nullptr);
  std::vector<float> luminance;
  std::vector<uint8_t> rgba8;
  readPicture(player->outputImage->colour, luminance, rgba8);
  writePng("modifier_plane_scene.png", rgba8, kWidth, kHeight);

  // World x 0 lies behind the plane (renderer x -1), 2 one unit in front (0.5), 3.5 beyond the
  // range (1).
  auto at = [&](float worldX) {
    int x = 0, y = 0;
    EXPECT_TRUE(toPixel(view, Vector(worldX, 0, 0), &x, &y)) << worldX;
    float sum = 0;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        sum +=
            luminance[size_t(std::clamp(y + dy, 0, kHeight - 1)) * kWidth + size_t(std::clamp(x + dx, 0, kWidth - 1))];
    return sum / 9.0f;
  };
  const float behind = at(0.0f), half = at(2.0f), full = at(3.5f);
  SCOPED_TRACE(testing::Message() << "behind " << behind << ", half " << half << ", full " << full);
  EXPECT_GT(full, 0.2f);
  EXPECT_LT(behind, 0.05f * full);
  EXPECT_NEAR(half / full, 0.5f, 0.12f);
}

}  // namespace
