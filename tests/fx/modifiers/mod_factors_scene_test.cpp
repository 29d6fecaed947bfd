// Value factors in the picture the scene player presents: two unlit, emissive cubes side by side,
// the left one with a normal factor (direction up) on its mesh renderer's "fm" input, as a loaded
// project links it. The factor scales the emissive term, so the left cube's top glows and its
// front (facing away from up) goes dark, while the right cube glows on both faces. The picture is
// written as a PNG beside the test's output.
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
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/light_list.h"
#include "engine/scene/camera_controller.h"
#include "engine/scene/lookup_textures.h"
#include "engine/scene/material.h"
#include "fx/modifiers/modifierfactornormalfx.h"
#include "fx/scene/meshrendererfx.h"
#include "fx/scene/sceneplayer/sceneplayerfx.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/renderer_fixture.h"
#include "support/gpu/scene_nodes_fixture.h"

// Needs GpuBuffer complete.
#include "../scene/meshrenderer_meshes.h"

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;

class ModFactorsSceneTest : public SceneNodesTest {
 protected:
  ModFactorsSceneTest() : SceneNodesTest(kWidth, kHeight) {}

  // An unlit cube of edge 1 at x that only glows (diffuse black, emissive white).
  meshrendererfx* glowingCube(const std::string& name, float x) {
    auto* node = static_cast<meshrendererfx*>(meshrendererfx::Create(name));
    node->AddChildInputPin();
    node->AddEntityOutputPin();
    currentComponents->push_back(node);
    node->objectName.text = "cube";
    node->VariableChanged(&node->objectName);
    node->position.value[0] = x;
    node->position.value[1] = 0.5f;
    node->VariableChanged(&node->position);
    for (int k = 0; k < 3; ++k) {
      node->slots[0][MATERIAL_SLOT_DIFFUSE].value[k] = 0.0f;
      node->slots[0][MATERIAL_SLOT_EMISSIVE].value[k] = 1.0f;
    }
    node->slots[0][MATERIAL_SLOT_EMISSIVE_FACTOR].value[0] = 1.0f;
    return node;
  }
};

TEST_F(ModFactorsSceneTest, NormalFactorDarkensTheFacesTurnedAwayFromItsDirection) {
  addObject("cube", testmesh::cube(1.0f));
  meshrendererfx* shaped = glowingCube("Shaped", -0.9f);
  meshrendererfx* plain = glowingCube("Plain", 0.9f);

  auto* factor = static_cast<modifierfactornormalfx*>(modifierfactornormalfx::Create("Up"));
  currentComponents->push_back(factor);
  shaped->fmPin->links.push_back(factor->output->id);
  shaped->InputConnected(shaped->fmPin->id);
  // As after a project load: every node is told its variables are final.
  for (EngineComponent* c : *currentComponents) c->VariablesLoaded();

  auto* player = static_cast<sceneplayerfx*>(sceneplayerfx::CreateWithDefaultScene("Sceneplayer"));
  currentComponents->push_back(player);
  player->fov.value[0] = 60;
  player->nearPlane.value[0] = 0.1f;
  player->farPlane.value[0] = 100;
  player->controller->detached.value[0] = 0;  // the frame camera follows the scene's camera
  Camera* camera = player->initialCamera;
  camera->aspect = float(kWidth) / float(kHeight);
  camera->position = Vector(0, 2.5f, -3.5f);
  camera->rotation = Vector(30, 0, 0);
  for (meshrendererfx* c : {shaped, plain}) player->fxInput->links.push_back(c->entityPin->id);
  player->InputConnected(player->fxInput->id);

  for (int i = 0; i < 4; ++i) frame();
  gpu_finish();
  ASSERT_NE(player->outputImage, nullptr);
  ASSERT_NE(player->outputImage->colour, nullptr);
  const Camera* view = player->scene->activeCamera;
  ASSERT_NE(view, nullptr);
  const std::vector<float> rgb = readRgb(player->outputImage->colour);
  ASSERT_EQ(rgb.size(), size_t(kWidth) * kHeight * 3);
  writeRgbPng("mod_factors_scene.png", rgb, kWidth, kHeight);

  // The mean luminance of the 3 x 3 pixels around a world point.
  auto glow = [&](Vector p) {
    int x = 0, y = 0;
    EXPECT_TRUE(toPixel(view, p, &x, &y));
    float sum = 0;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const size_t i =
            (size_t(std::clamp(y + dy, 0, kHeight - 1)) * kWidth + size_t(std::clamp(x + dx, 0, kWidth - 1))) * 3;
        sum += 0.2126f * rgb[i] + 0.7152f * rgb[i + 1] + 0.0722f * rgb[i + 2];
      }
    return sum / 9;
  };
  const float shapedTop = glow({-0.9f, 1.0f, 0.0f});
  const float shapedFront = glow({-0.9f, 0.5f, -0.5f});
  const float plainTop = glow({0.9f, 1.0f, 0.0f});
  const float plainFront = glow({0.9f, 0.5f, -0.5f});
  SCOPED_TRACE(testing::Message() << "shaped top " << shapedTop << " front " << shapedFront << ", plain top "
                                  << plainTop << " front " << plainFront);
  EXPECT_GT(plainTop, 0.3f);
  EXPECT_GT(plainFront, 0.3f);
  EXPECT_NEAR(shapedTop, plainTop, 0.15f * plainTop) << "the top faces the factor's direction: factor 1";
  EXPECT_LT(shapedFront, 0.2f * plainFront) << "the front is at right angles to it: factor 0";
}

}  // namespace
