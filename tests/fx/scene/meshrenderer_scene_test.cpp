// A cube on a floor lit by one shadow-casting spot light, rendered through the scene player on
// lavapipe with the validation layer: the composited picture (written as a PNG beside the test's
// output) has the floor in the cube's shadow darker than the lit floor beside it and the cube's
// lit top in the light's hue; picking the cube's centre pixel names its mesh renderer, a pick
// outside the image names nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/api/grd_context.h"
#include "engine/api/image_types.h"
#include "engine/core/half.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/composite.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/deferred/params.h"
#include "engine/renderer/indirect_builders.h"
#include "engine/renderer/light_list.h"
#include "engine/scene/camera_controller.h"
#include "engine/scene/lookup_textures.h"
#include "engine/scene/material.h"
#include "engine/scene/resource_records.h"
#include "fx/scene/lightcomponent.h"
#include "fx/scene/meshrendererfx.h"
#include "fx/scene/sceneplayer/sceneplayerfx.h"
#include "meshrenderer_meshes.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/renderer_fixture.h"
#include "support/gpu/scene_nodes_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 160;
constexpr int kHeight = 120;

struct Rgb {
  float r = 0, g = 0, b = 0;
  float luminance() const { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }
};

class MeshRendererSceneTest : public SceneNodesTest {
 protected:
  MeshRendererSceneTest() : SceneNodesTest(kWidth, kHeight) {}

  meshrendererfx* meshRenderer(const std::string& name, const std::string& object) {
    auto* node = static_cast<meshrendererfx*>(meshrendererfx::Create(name));
    node->AddChildInputPin();
    node->AddEntityOutputPin();
    currentComponents->push_back(node);
    node->objectName.text = object;
    node->VariableChanged(&node->objectName);
    return node;
  }
  static void set(EngineComponent* c, Cvar& v, std::initializer_list<float> values) {
    int i = 0;
    for (float x : values) v.value[i++] = x;
    c->VariableChanged(&v);
  }

  // The composited image as floats, and as 8-bit for a person to look at.
  struct Picture {
    std::vector<Rgb> pixels;
    std::vector<uint8_t> rgba8;
    Rgb at(int x, int y) const { return pixels[size_t(y) * kWidth + size_t(x)]; }
    // The mean of the 3 x 3 pixels around (x, y).
    Rgb around(int x, int y) const {
      Rgb sum;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const Rgb p = at(std::clamp(x + dx, 0, kWidth - 1), std::clamp(y + dy, 0, kHeight - 1));
          sum.r += p.r / 9, sum.g += p.g / 9, sum.b += p.b / 9;
        }
      return sum;
    }
  };
  Picture picture(TextureDesc* texture) {
    Picture p;
    const std::vector<uint8_t> bytes = gpu_read_texture(texture->id);
    const size_t n = size_t(kWidth) * kHeight;
    p.pixels.resize(n);
    p.rgba8.resize(n * 4);
    const size_t texel = bytes.size() / n;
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
      p.pixels[i] = Rgb{c[0], c[1], c[2]};
      for (int k = 0; k < 3; ++k) p.rgba8[i * 4 + size_t(k)] = uint8_t(std::clamp(c[k], 0.0f, 1.0f) * 255.0f + 0.5f);
      p.rgba8[i * 4 + 3] = 255;
    }
    return p;
  }
};

TEST_F(MeshRendererSceneTest, ShadowedCubeOnAFloorAndPicking) {
  // The floor y = 0 and a cube of edge 1.2 standing on it.
  addObject("floor", testmesh::fromQuads({{testmesh::Quad{{{-6, 0, -3}, {6, 0, -3}, {6, 0, 8}, {-6, 0, 8}}, {0, 1, 0}}}}));
  addObject("cube", testmesh::cube(1.2f));
  meshrendererfx* floor = meshRenderer("Floor", "floor");
  floor->slots[0][MATERIAL_SLOT_DOUBLESIDED].value[0] = 1;
  meshrendererfx* cube = meshRenderer("Cube", "cube");
  set(cube, cube->position, {0, 0.6f, 1});
  for (meshrendererfx* node : {floor, cube})
    for (int k = 0; k < 3; ++k) node->slots[0][MATERIAL_SLOT_DIFFUSE].value[k] = 0.8f;

  // An orange spot light up on the left, aimed at the floor just right of the cube.
  auto* light = static_cast<lightcomponent*>(lightcomponent::Create("Spot"));
  currentComponents->push_back(light);
  set(light, light->type, {1});
  set(light, light->shadowmapResolution, {0});
  set(light, light->shadowcasting, {1});
  set(light, light->position, {-2.5f, 5, 1});
  set(light, light->rotation, {59, 90, 0});
  set(light, light->fov, {90});
  set(light, light->range, {30});
  set(light, light->color, {1.0f, 0.45f, 0.15f});

  // The player's own camera, looking down at the cube from the front.
  auto* player = static_cast<sceneplayerfx*>(sceneplayerfx::CreateWithDefaultScene("Sceneplayer"));
  currentComponents->push_back(player);
  player->fov.value[0] = 60;
  player->nearPlane.value[0] = 0.1f;
  player->farPlane.value[0] = 100;
  player->controller->detached.value[0] = 0;  // the frame camera follows the scene's camera
  Camera* camera = player->initialCamera;
  camera->aspect = float(kWidth) / float(kHeight);
  camera->position = Vector(0, 4, -4);
  camera->rotation = Vector(40, 0, 0);
  for (EngineComponent* c : std::initializer_list<EngineComponent*>{floor, cube})
    player->fxInput->links.push_back(c->entityPin->id);
  player->fxInput->links.push_back(light->outputs[0]->id);
  player->InputConnected(player->fxInput->id);
  ASSERT_EQ(player->scene->lights.size(), 1u);

  for (int i = 0; i < 3; ++i) frame();
  gpu_finish();
  ASSERT_NE(player->outputImage, nullptr);
  ASSERT_NE(player->outputImage->colour, nullptr);
  const Camera* view = player->scene->activeCamera;
  ASSERT_NE(view, nullptr);
  const Picture image = picture(player->outputImage->colour);
  writePng("meshrenderer_scene.png", image.rgba8, kWidth, kHeight);

  int x = 0, y = 0;
  ASSERT_TRUE(toPixel(view, Vector(1.1f, 0, 1), &x, &y));
  const Rgb shadowed = image.around(x, y);
  ASSERT_TRUE(toPixel(view, Vector(1.1f, 0, 2.8f), &x, &y));
  const Rgb lit = image.around(x, y);
  ASSERT_TRUE(toPixel(view, Vector(0, 1.2f, 1), &x, &y));
  const Rgb top = image.around(x, y);
  SCOPED_TRACE(testing::Message() << "shadowed " << shadowed.r << " " << shadowed.g << " " << shadowed.b << ", lit "
                                  << lit.r << " " << lit.g << " " << lit.b << ", top " << top.r << " " << top.g
                                  << " " << top.b);
  EXPECT_GT(lit.luminance(), 0.05f);
  EXPECT_LT(shadowed.luminance(), 0.6f * lit.luminance());
  // What the light adds to the lit top (over the unlit floor's ambient) has the light's hue.
  const Rgb added{top.r - shadowed.r, top.g - shadowed.g, top.b - shadowed.b};
  ASSERT_GT(added.r, 0.02f);
  EXPECT_NEAR(added.g / added.r, 0.45f, 0.1f);
  EXPECT_NEAR(added.b / added.r, 0.15f, 0.1f);

  // Picking: the cube's centre pixel, read after the device is idle and one more frame.
  ASSERT_TRUE(toPixel(view, Vector(0, 0.6f, 1), &x, &y));
  struct Case {
    const char* what;
    int x, y;
    EngineComponent* expected;
  } cases[] = {{"the cube's centre", x, y, cube}, {"left of the image", -4, y, nullptr}, {"below the image", x, kHeight + 2, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    player->pickX = c.x;
    player->pickY = c.y;
    frame();
    gpu_finish();
    frame();
    gpu_finish();
    EXPECT_EQ(player->pickedComponent, c.expected);
  }
}

}  // namespace
