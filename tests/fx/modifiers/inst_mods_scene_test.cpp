// Instance modifiers in the picture the scene player presents: a replicator lays three copies
// of a cube out along x and its "im" input colours them through an instance id factor and the
// factor to colour node (green times 0.5, 1 and 1.5 from left to right); the mesh renderer
// draws the replicator's set, linked on its "inst" input, unlit. The picture is written as a PNG
// beside the test's output.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/api/grd_context.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/composite.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/light_list.h"
#include "engine/scene/camera_controller.h"
#include "engine/scene/lookup_textures.h"
#include "engine/scene/material.h"
#include "fx/instancing/replicatorfx.h"
#include "fx/modifiers/instancemodifierfactortocolorfx.h"
#include "fx/modifiers/modifierfactorinstanceidfx.h"
#include "fx/scene/meshrendererfx.h"
#include "fx/scene/sceneplayer/sceneplayerfx.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/renderer_fixture.h"

// Needs GpuBuffer complete.
#include "../scene/meshrenderer_meshes.h"

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;

class InstModsSceneTest : public RendererTest {
 protected:
  InstModsSceneTest() : RendererTest({.width = kWidth, .height = kHeight, .startFrame = false}) {}
  void prepare() override {
    static bool made = false;
    if (!made) {
      made = true;
      lookupTexturesCreate();
      createBuiltinMaterials();
    }
    savedTimeline = compositeHooksInstall({[] { return currentProject; }});
  }
  void TearDown() override {
    freeProject();
    lightList.clear();
    cachedTexturesReleaseAll();
    compositeHooksInstall(savedTimeline);
    RendererTest::TearDown();
  }

  template <class T>
  T* add(EngineComponent* c) {
    currentComponents->push_back(c);
    return static_cast<T*>(c);
  }
  static void link(EngineComponent* to, InputPin* pin, int outputId) {
    pin->links.push_back(outputId);
    to->InputConnected(pin->id);
  }
  static void frame() {
    static float t = 0;
    t += 0.016f;
    deferredRenderBegin(Timestep{t, 0.016f, 0});
    gfxAdvanceFrame();
  }
  // The pixel of a world point in the player's frame camera (rows from the top).
  static bool toPixel(const Camera* camera, Vector p, int* x, int* y) {
    const Vector v = MatrixTransformPoint(camera->view, p);
    const Matrix& m = camera->projection;
    const float cx = m[0] * v.x + m[1] * v.y + m[2] * v.z + m[3];
    const float cy = m[4] * v.x + m[5] * v.y + m[6] * v.z + m[7];
    const float cw = m[12] * v.x + m[13] * v.y + m[14] * v.z + m[15];
    if (cw <= 0) return false;
    *x = int((cx / cw * 0.5f + 0.5f) * kWidth);
    *y = int((1.0f - (cy / cw * 0.5f + 0.5f)) * kHeight);
    return *x >= 0 && *x < kWidth && *y >= 0 && *y < kHeight;
  }

  CompositeHooks savedTimeline;
};

TEST_F(InstModsSceneTest, FactorToColorTintsEachReplica) {
  addObject("cube", testmesh::cube(1.0f));
  auto* cubes = add<meshrendererfx>(meshrendererfx::Create("Cubes"));
  cubes->AddChildInputPin();
  cubes->AddEntityOutputPin();
  cubes->objectName.text = "cube";
  cubes->VariableChanged(&cubes->objectName);
  cubes->position.value[1] = 0.5f;
  cubes->VariableChanged(&cubes->position);
  for (int k = 0; k < 3; ++k) cubes->slots[0][MATERIAL_SLOT_DIFFUSE].value[k] = 1.0f;
  cubes->slots[0][MATERIAL_SLOT_FLAT].value[0] = 1.0f;

  auto* replicator = add<replicatorfx>(replicatorfx::Create("Replicator"));
  replicator->replicas.value[0] = 3;
  replicator->instancePosition.value[0] = 2;  // copies at x = -2, 0 and 2
  replicator->VariableChanged(&replicator->replicas);
  auto* ids = add<modifierfactorinstanceidfx>(modifierfactorinstanceidfx::Create("Ids"));
  ids->multiplier.value[0] = 0.5f;
  ids->range.value[0] = 100.0f;
  ids->base.value[0] = 0.5f;
  auto* tint = add<instancemodifierfactortocolorfx>(instancemodifierfactortocolorfx::Create("Tint"));
  const float green[3] = {0.0f, 1.0f, 0.0f};
  std::copy(green, green + 3, tint->color.value);
  link(replicator, replicator->imPin, ids->output->id);
  link(replicator, replicator->imPin, tint->output->id);
  link(cubes, cubes->instPin, replicator->instPin->id);
  // As after a project load: every node is told its variables are final.
  for (EngineComponent* c : *currentComponents) c->VariablesLoaded();

  auto* player = add<sceneplayerfx>(sceneplayerfx::CreateWithDefaultScene("Sceneplayer"));
  player->fov.value[0] = 60;
  player->nearPlane.value[0] = 0.1f;
  player->farPlane.value[0] = 100;
  player->controller->detached.value[0] = 0;  // the frame camera follows the scene's camera
  Camera* camera = player->initialCamera;
  camera->aspect = float(kWidth) / float(kHeight);
  camera->position = Vector(0, 3.0f, -6.0f);
  camera->rotation = Vector(25, 0, 0);
  link(player, player->fxInput, cubes->entityPin->id);

  for (int i = 0; i < 6; ++i) frame();
  gpu_finish();
  ASSERT_NE(player->outputImage, nullptr);
  ASSERT_NE(player->outputImage->colour, nullptr);
  const Camera* view = player->scene->activeCamera;
  ASSERT_NE(view, nullptr);
  const std::vector<float> rgb = readRgb(player->outputImage->colour);
  ASSERT_EQ(rgb.size(), size_t(kWidth) * kHeight * 3);
  writeRgbPng("inst_mods_scene.png", rgb, kWidth, kHeight);

  // The mean colour of the 3 x 3 pixels around the centre of each copy's front face.
  std::vector<Vector> seen;
  for (float x : {-2.0f, 0.0f, 2.0f}) {
    int px = 0, py = 0;
    EXPECT_TRUE(toPixel(view, {x, 0.5f, -0.5f}, &px, &py));
    Vector sum = {0, 0, 0};
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const size_t i =
            (size_t(std::clamp(py + dy, 0, kHeight - 1)) * kWidth + size_t(std::clamp(px + dx, 0, kWidth - 1))) * 3;
        sum = sum + Vector(rgb[i], rgb[i + 1], rgb[i + 2]);
      }
    seen.push_back(sum * (1.0f / 9.0f));
  }
  SCOPED_TRACE(testing::Message() << "left " << seen[0].x << " " << seen[0].y << " " << seen[0].z << ", middle "
                                  << seen[1].x << " " << seen[1].y << " " << seen[1].z << ", right " << seen[2].x << " "
                                  << seen[2].y << " " << seen[2].z);
  for (const Vector& c : seen) {
    EXPECT_GT(c.y, 0.2f) << "every copy is drawn, green";
    EXPECT_LT(c.x, 0.05f * c.y);
    EXPECT_LT(c.z, 0.05f * c.y);
  }
  EXPECT_LT(seen[0].y, 0.8f * seen[1].y) << "the left copy has half the middle one's green";
  EXPECT_LE(seen[1].y, seen[2].y + 1e-3f);
}

}  // namespace
