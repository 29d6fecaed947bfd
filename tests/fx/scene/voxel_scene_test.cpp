// A voxel-lit scene end to end on lavapipe with the validation layer: a scene player with a floor
// and a wall (mesh renderers, both voxelised), a point light beside the wall, a ray tracer (the
// partition) and a voxelizer with its manual volume, run for a few frames through the frame
// driver. The floor near the lit wall gets more voxel light than the floor far from it, voxel
// lighting, fog and the composite stay finite, and the composite is written as a PNG.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/api/grd_commands.h"
#include "engine/core/half.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/deferred/targets.h"
#include "engine/renderer/indirect_builders.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/raytrace/partition.h"
#include "engine/scene/lookup_textures.h"
#include "engine/scene/material.h"
#include "engine/scene/resource_records.h"
#include "engine/scene/transform.h"
#include "fx/scene/fx_scene.h"
#include "fx/scene/lightcomponent.h"
#include "fx/scene/meshrendererfx.h"
#include "fx/scene/raytracerfx.h"
#include "fx/scene/sceneplayer/sceneplayerfx.h"
#include "fx/scene/voxelizationfx.h"
#include "partition_scene.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/renderer_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 64;
constexpr int kHeight = 32;

class VoxelSceneTest : public RendererTest {
 protected:
  VoxelSceneTest() : RendererTest({.width = kWidth, .height = kHeight, .project = "voxel scene"}) {}
  void prepare() override {
    lookupTexturesCreate();
    materialInstallCvarLookup();
    createBuiltinMaterials();
    fx_scene_install();
  }

  template <class T>
  T* add(EngineComponent* c) {
    currentComponents->push_back(c);
    return static_cast<T*>(c);
  }

  // A box mesh under `name` drawn by a voxelising mesh renderer at `at`, scaled by `size`, linked
  // to the player's "fx" input.
  meshrendererfx* box(sceneplayerfx* player, const std::string& name, const partscene::Vec3& at,
                      const partscene::Vec3& size) {
    addObject(name, partscene::createBox(1));
    auto* node = add<meshrendererfx>(new meshrendererfx(name + " renderer"));
    node->AddChildInputPin();
    node->AddEntityOutputPin();
    node->objectName.text = name;
    node->VariableChanged(&node->objectName);
    for (int a = 0; a < 3; ++a) {
      node->position.value[a] = at[a];
      node->scale.value[a] = size[a];
    }
    node->voxelize.value[0] = 1.0f;
    player->fxInput->links.push_back(node->entityPin->id);
    return node;
  }
};

TEST_F(VoxelSceneTest, LitWallLightsTheFloorNearItThroughTheVoxels) {
  Scene* scene = new Scene();
  Camera* camera = entCreateCamera(70.0f);
  camera->aspect = float(kWidth) / float(kHeight);
  camera->position = Vector(0, 1.0f, -5.0f);
  entSetupTransformation(camera);
  entRigidInverse(camera->world, &camera->view);
  scene->cameras.push_back(camera);
  scene->activeCamera = camera;
  auto* player = add<sceneplayerfx>(sceneplayerCreateOwningScene("Sceneplayer", scene));

  box(player, "floor", {0.0f, -0.05f, 0.0f}, {6.0f, 0.1f, 6.0f});
  box(player, "wall", {-1.6f, 1.0f, 0.0f}, {0.2f, 2.0f, 4.0f});
  auto* light = add<lightcomponent>(lightcomponent::Create("Light"));
  ASSERT_NE(light, nullptr);
  light->type.value[0] = 0.0f;  // point, no shadows
  light->position.value[0] = -1.2f;
  light->position.value[1] = 1.0f;
  light->position.value[2] = -0.5f;
  light->intensity.value[0] = 1.0f;
  light->VariablesLoaded();
  for (OutputPin* pin : light->outputs) player->fxInput->links.push_back(pin->id);
  player->VariablesLoaded();

  auto* raytracer = add<raytracerfx>(raytracerfx::Create("Raytracer"));
  ASSERT_NE(raytracer, nullptr);
  raytracer->enabled.value[0] = 1.0f;
  auto* voxelizer = add<voxelizationfx>(voxelizationfx::Create("Voxelizer"));
  ASSERT_NE(voxelizer, nullptr);
  voxelizer->automaticBoundingBox.value[0] = 0.0f;
  voxelizer->position.value[1] = 1.5f;
  const float volume[3] = {8.0f, 4.0f, 8.0f};
  for (int a = 0; a < 3; ++a) voxelizer->scale.value[a] = volume[a];
  ASSERT_GT(player->volumetricFogStrength.value[0], 0.0f);

  for (int i = 0; i < 4; ++i) deferredRenderBegin(Timestep{float(i) * 0.016f, 0.016f, 0});
  gpu_finish();

  ASSERT_NE(currentRaytracePartition, nullptr);
  EXPECT_EQ(currentRaytracePartition->surfaceCount, 2u);  // floor and wall submitted

  // The voxel light is made at the size its trace runs at (the picture's over the divisor).
  TextureDesc* vxLighting = renderer->fbVoxelLighting[renderer->pingPong]->slots[FB_SLOT_COLOR0].texture;
  const int w = int(vxLighting->width), h = int(vxLighting->height);
  const std::vector<float> lighting = readHalf4(vxLighting);
  const std::vector<float> fog = readHalf4(renderer->fbVolumetricFog[renderer->pingPong]->slots[FB_SLOT_COLOR0].texture);
  ASSERT_EQ(lighting.size(), size_t(w) * h * 4);
  int nonFinite = 0;
  for (float v : lighting) nonFinite += !std::isfinite(v);
  for (float v : fog) nonFinite += !std::isfinite(v);
  EXPECT_EQ(nonFinite, 0);

  // Floor rows (the lower quarter of the picture): the floor by the wall (left of the middle)
  // against the far right.
  double nearWall = 0, farFromWall = 0;
  for (int y = h * 3 / 4; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float* p = &lighting[(size_t(y) * w + x) * 4];
      const double sum = double(p[0]) + p[1] + p[2];
      if (x >= w * 2 / 8 && x < w * 3 / 8) nearWall += sum;
      if (x >= w * 6 / 8 && x < w * 7 / 8) farFromWall += sum;  // as many pixels
    }
  EXPECT_GT(nearWall, farFromWall * 1.2 + 1e-3) << nearWall << " vs " << farFromWall;

  TextureDesc* composite = renderer->finalComposite[renderer->pingPong];
  const std::vector<float> c = readHalf4(composite);
  int bad = 0;
  for (float v : c) bad += !std::isfinite(v);
  EXPECT_EQ(bad, 0);
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
  for (size_t i = 0; i < pixels.size() && i < c.size(); ++i)
    pixels[i] = (i % 4 == 3) ? 255 : uint8_t(std::lround(std::clamp(c[i], 0.0f, 1.0f) * 255.0f));
  EXPECT_TRUE(writePng("voxel_scene.png", pixels, kWidth, kHeight));
}

}  // namespace
