// The custom, UV, Gerstner waves and colorize vertex modifiers seen through the scene player on
// lavapipe with the validation layer: a 16 x 16 plane (4 x 4 units, y = 0, white vertex colours,
// a checker albedo texture) drawn by a mesh renderer, lit by a point light and looked at through
// a camera node, each modifier linked to the renderer's "vm" input as a loaded project links it,
// against the plain render of the same scene. Every picture goes to a PNG beside the test's
// output ("vm_values_<case>.png").
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/api/grd_context.h"
#include "engine/api/grd_texture.h"
#include "engine/api/image.h"
#include "engine/api/texture_upload.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/composite.h"
#include "engine/renderer/light_list.h"
#include "engine/scene/atlas.h"
#include "engine/scene/camera_controller.h"
#include "engine/scene/lookup_textures.h"
#include "engine/scene/material.h"
#include "engine/scene/mesh_gen.h"
#include "engine/scene/resource_records.h"
#include "fx/modifiers/vertexmodifiercolorizefx.h"
#include "fx/modifiers/vertexmodifiercustomfx.h"
#include "fx/modifiers/vertexmodifiergerstnerwavesfx.h"
#include "fx/modifiers/vertexmodifieruvfx.h"
#include "fx/scene/camerafx.h"
#include "fx/scene/lightcomponent.h"
#include "fx/scene/meshrendererfx.h"
#include "fx/scene/sceneplayer/sceneplayerfx.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/renderer_fixture.h"

namespace {

constexpr int kWidth = 96;
constexpr int kHeight = 72;

// Red, green and blue of each pixel, rows from the top.
struct Picture {
  std::vector<float> rgb;
  const float* at(int x, int y) const { return &rgb[(size_t(y) * kWidth + size_t(x)) * 3]; }
  // The mean of channel c over the 3 x 3 pixels around (x, y).
  float around(int x, int y, int c) const {
    float sum = 0;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        sum += at(std::clamp(x + dx, 0, kWidth - 1), std::clamp(y + dy, 0, kHeight - 1))[c];
    return sum / 9.0f;
  }
};

// How a picture differs from a reference: the largest channel difference, and the pixels
// differing by more than 0.05 in some channel, counted only inside flat regions of the reference
// (the 3 x 3 neighbourhood within 0.05 of the centre), so the silhouette's edge pixels, which the
// jittered anti-aliasing moves from frame to frame, never count.
struct Difference {
  float largest = 0;
  int pixels = 0;
};
Difference compare(const Picture& reference, const Picture& b) {
  Difference d;
  for (int y = 1; y < kHeight - 1; ++y)
    for (int x = 1; x < kWidth - 1; ++x) {
      bool flat = true;
      for (int dy = -1; dy <= 1 && flat; ++dy)
        for (int dx = -1; dx <= 1 && flat; ++dx)
          for (int c = 0; c < 3; ++c)
            if (std::fabs(reference.at(x + dx, y + dy)[c] - reference.at(x, y)[c]) > 0.05f) flat = false;
      if (!flat) continue;
      float most = 0;
      for (int c = 0; c < 3; ++c) most = std::max(most, std::fabs(reference.at(x, y)[c] - b.at(x, y)[c]));
      d.largest = std::max(d.largest, most);
      d.pixels += most > 0.05f;
    }
  return d;
}

class VertexValuesSceneTest : public RendererTest {
 protected:
  VertexValuesSceneTest() : RendererTest({.width = kWidth, .height = kHeight, .startFrame = false}) {}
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
    // The project and its resource list went with freeProject; the records are the test's.
    for (Resource* record : ownRecords) delete record;
    compositeHooksInstall(savedTimeline);
    RendererTest::TearDown();
  }

  template <class T>
  T* add(EngineComponent* c) {
    currentComponents->push_back(c);
    return static_cast<T*>(c);
  }

  // A 4 x 4 texture of 2 x 2 checker squares, black in the corner at uv (0, 0), white beside it.
  void publishChecker(const std::string& name) {
    TextureDesc* t = txtCreate(name.c_str(), TEXTURE_2D, 4, 4, IMAGE_TYPE_RGBA32F);
    textures.push_back(t);
    CpuImage* image = imgCreate(4, 4, IMAGE_TYPE_RGBA32F);
    auto* texels = reinterpret_cast<float*>(image->pixels);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        const float v = ((x / 2) + (y / 2)) % 2 ? 1.0f : 0.0f;
        float* p = texels + (y * 4 + x) * 4;
        p[0] = p[1] = p[2] = v;
        p[3] = 1;
      }
    ASSERT_TRUE(txtUpdate(t, image));
    imgFree(image);
    auto* record = new TextureResource(name);
    record->texture = t;
    ASSERT_TRUE(resInsert(currentResources, record));
    ownRecords.push_back(record);
  }

  // The scene: the plane, its renderer, a light above it and a player drawing through a camera
  // node that looks down at it from the front.
  void buildScene(bool checker) {
    addObject("plane", meshGenPlane(4.0f, 16, false, 1));
    plane = add<meshrendererfx>(meshrendererfx::Create("Plane"));
    plane->AddChildInputPin();
    plane->AddEntityOutputPin();
    plane->objectName.text = "plane";
    plane->VariableChanged(&plane->objectName);
    plane->slots[0][MATERIAL_SLOT_DOUBLESIDED].value[0] = 1;
    for (int k = 0; k < 3; ++k) plane->slots[0][MATERIAL_SLOT_DIFFUSE].value[k] = 0.8f;
    if (checker) {
      publishChecker("checker");
      plane->slots[0][MATERIAL_SLOT_ALBEDO_TEXTURE].text = "checker";
    }

    auto* light = add<lightcomponent>(lightcomponent::Create("Light"));
    light->type.value[0] = 0;  // a point light, no shadows
    const float at[3] = {0.0f, 3.0f, -1.0f};
    for (int k = 0; k < 3; ++k) light->position.value[k] = at[k];
    light->range.value[0] = 30;
    light->intensity.value[0] = 8;  // the plane's middle at about 0.5
    for (Cvar* c : {&light->type, &light->position, &light->range, &light->intensity}) light->VariableChanged(c);

    player = add<sceneplayerfx>(sceneplayerCreateOwningScene("Sceneplayer", new Scene()));
    auto* camera = add<camerafx>(camerafx::Create("Camera"));
    const float p[3] = {0.0f, 4.0f, -3.5f}, r[3] = {50.0f, 0.0f, 0.0f};
    for (int k = 0; k < 3; ++k) {
      camera->position.value[k] = p[k];
      camera->rotation.value[k] = r[k];
    }
    camera->fov.value[0] = 60.0f;
    camera->VariablesLoaded();
    player->cmrInput->links.push_back(camera->outputs[0]->id);
    player->fxInput->links.push_back(plane->entityPin->id);
    player->fxInput->links.push_back(light->outputs[0]->id);
    player->VariablesLoaded();
    player->cameraIdx.value[0] = float(player->scene->cameras.size() - 1);
    player->controller->detached.value[0] = 0.0f;
    player->InputConnected(player->fxInput->id);
  }

  // Links `modifiers` to the plane's "vm" input (none: unlinked) as a loaded project does, and
  // renders until the renderer has rebuilt its programs.
  Picture renderWith(const std::vector<ModifierNode*>& modifiers, const std::string& label) {
    plane->vmPin->links.clear();
    for (ModifierNode* m : modifiers) {
      plane->vmPin->links.push_back(m->output->id);
      m->VariablesLoaded();
    }
    plane->VariablesLoaded();
    frames(4);
    return present(label);
  }

  void frames(int count) {
    for (int i = 0; i < count; ++i) {
      deferredRenderBegin(Timestep{float(frame) * 0.016f, 0.016f, 0});
      ++frame;
      gfxAdvanceFrame();
    }
    gpu_finish();
  }

  Picture present(const std::string& label) {
    Picture p;
    EXPECT_NE(player->outputImage, nullptr);
    if (!player->outputImage || !player->outputImage->colour) return p;
    p.rgb = readRgb(player->outputImage->colour);
    EXPECT_EQ(p.rgb.size(), size_t(kWidth) * kHeight * 3);
    writeRgbPng("vm_values_" + label + ".png", p.rgb, kWidth, kHeight);
    return p;
  }

  // The pixel of a world point in the camera the player drew with (rows from the top).
  bool toPixel(Vector world, int* x, int* y) const {
    const Camera* camera = player->scene->activeCamera;
    if (!camera) return false;
    const Vector v = MatrixTransformPoint(camera->view, world);
    const float* m = camera->projection.m;
    const float cx = m[0] * v.x + m[1] * v.y + m[2] * v.z + m[3];
    const float cy = m[4] * v.x + m[5] * v.y + m[6] * v.z + m[7];
    const float cw = m[12] * v.x + m[13] * v.y + m[14] * v.z + m[15];
    if (cw <= 0) return false;
    *x = int((cx / cw * 0.5f + 0.5f) * kWidth);
    *y = int((1.0f - (cy / cw * 0.5f + 0.5f)) * kHeight);
    return *x >= 1 && *x < kWidth - 1 && *y >= 1 && *y < kHeight - 1;
  }

  meshrendererfx* plane = nullptr;
  sceneplayerfx* player = nullptr;
  CompositeHooks savedTimeline;
  std::vector<Resource*> ownRecords;  // resources the test published
  int frame = 0;
};

}  // namespace

// Colorize "Override" with red: the plane's albedo turns red where the plain plane is grey;
// colorize blended at half keeps half of the grey; with "Use Gradient" the colour comes from the
// gradient atlas at the running factor (1 without factors: the gradient's blue end).
TEST_F(VertexValuesSceneTest, ColorizeTurnsTheAlbedoRed) {
  buildScene(false);
  const Picture plain = renderWith({}, "plain");
  auto* tint = add<vertexmodifiercolorizefx>(vertexmodifiercolorizefx::Create("Tint"));
  const float red[4] = {1, 0, 0, 1};
  for (int k = 0; k < 4; ++k) tint->color.value[k] = red[k];
  const Picture tinted = renderWith({tint}, "colorize");
  tint->colorBlend.value[0] = 0.5f;
  const Picture half = renderWith({tint}, "colorize_half");
  static Gradient redToBlue;
  redToBlue.keys = {GradientKey{1, 0, 0, 1, 0}, GradientKey{0, 0, 1, 1, 1}};
  gradientAtlasUpdate({&redToBlue});
  auto* ramp = new GradientResource("ramp");
  ramp->gradient = &redToBlue;
  ASSERT_TRUE(resInsert(currentResources, ramp));
  ownRecords.push_back(ramp);
  tint->colorBlend.value[0] = 1.0f;
  tint->useGradient.value[0] = 1.0f;
  tint->colorGradient.text = "ramp";
  const Picture graded = renderWith({tint}, "colorize_gradient");

  for (const Vector& p : {Vector(0, 0, 0), Vector(-1.2f, 0, 1.2f), Vector(1.2f, 0, -1.0f)}) {
    int x = 0, y = 0;
    ASSERT_TRUE(toPixel(p, &x, &y));
    SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
    const float r0 = plain.around(x, y, 0), g0 = plain.around(x, y, 1);
    ASSERT_GT(r0, 0.05f) << "the plain plane is lit";
    EXPECT_NEAR(g0 / r0, 1.0f, 0.05f) << "and grey";
    EXPECT_NEAR(tinted.around(x, y, 0) / r0, 1.0f, 0.05f) << "red keeps its light";
    EXPECT_LT(tinted.around(x, y, 1), 0.02f * r0);
    EXPECT_LT(tinted.around(x, y, 2), 0.02f * r0);
    EXPECT_NEAR(half.around(x, y, 1) / g0, 0.5f, 0.08f) << "half the blend, half the green";
    EXPECT_NEAR(graded.around(x, y, 2) / r0, 1.0f, 0.05f) << "the gradient's blue end";
    EXPECT_LT(graded.around(x, y, 0), 0.05f * r0);
  }
}

// Gerstner waves with strength 0 leave the picture as it was; with strength 1 (waves of 1.5
// units, steep) they change it, and every pixel stays finite.
TEST_F(VertexValuesSceneTest, GerstnerWavesMoveThePlaneOnlyWithStrength) {
  buildScene(false);
  const Picture plain = renderWith({}, "plain_gerstner");
  auto* waves = add<vertexmodifiergerstnerwavesfx>(vertexmodifiergerstnerwavesfx::Create("Waves"));
  waves->waveLength.value[0] = 1.5f;
  waves->waveSteepness.value[0] = 1.0f;
  waves->waveOctaves.value[0] = 2.0f;
  waves->randomization.value[0] = 0.3f;
  for (int k = 0; k < 3; ++k) waves->strength.value[k] = 0.0f;
  const Picture still = renderWith({waves}, "gerstner_still");
  for (int k = 0; k < 3; ++k) waves->strength.value[k] = 1.0f;
  const Picture moving = renderWith({waves}, "gerstner");

  const Difference none = compare(plain, still);
  EXPECT_LT(none.largest, 0.02f);
  EXPECT_EQ(none.pixels, 0);
  const Difference some = compare(plain, moving);
  EXPECT_GT(some.pixels, kWidth * kHeight / 50) << "the waves shade and move the plane";
  EXPECT_GT(some.largest, 0.1f);
  for (float v : moving.rgb) ASSERT_TRUE(std::isfinite(v));
}

// A UV shift of half the texture moves the checker by one square: where the plain plane shows
// white the shifted one shows black and the other way round; the custom and UV PNGs beside it.
TEST_F(VertexValuesSceneTest, UvShiftMovesTheChecker) {
  buildScene(true);
  const Picture plain = renderWith({}, "checker");
  auto* uv = add<vertexmodifieruvfx>(vertexmodifieruvfx::Create("UV"));
  uv->shift.value[0] = 0.5f;
  const Picture shifted = renderWith({uv}, "uv");

  // Square centres: uv (0.25, 0.25) and (0.75, 0.25) lie at x -1 and 1, z -1 on the plane.
  int xa = 0, ya = 0, xb = 0, yb = 0;
  ASSERT_TRUE(toPixel(Vector(-1, 0, -1), &xa, &ya));
  ASSERT_TRUE(toPixel(Vector(1, 0, -1), &xb, &yb));
  const float a = plain.around(xa, ya, 1), b = plain.around(xb, yb, 1);
  ASSERT_GT(std::fabs(a - b), 0.1f) << "the plain checker differs between the squares";
  EXPECT_NEAR(shifted.around(xa, ya, 1), b, 0.1f * std::max(a, b));
  EXPECT_NEAR(shifted.around(xb, yb, 1), a, 0.1f * std::max(a, b));
}

// The custom node's program, typed and left alone, reaches the picture: it is published 50
// processed frames after the edit, the renderer is told and rebuilds; "Param 0" then lifts the
// plane's right half by its y every frame without another rebuild.
TEST_F(VertexValuesSceneTest, CustomProgramReachesThePicture) {
  buildScene(false);
  auto* custom = add<vertexmodifiercustomfx>(vertexmodifiercustomfx::Create("Custom"));
  const Picture plain = renderWith({custom}, "plain_custom");
  custom->param0.value[1] = 1.0f;
  custom->program.text = "\n\tvtx_input.pos.y += {Name}_params.param0.y * max(vtx_input.pos.x, 0.0);\n";
  custom->VariableChanged(&custom->program);
  frames(vertexmodifiercustomfx::kSettleFrames - 1);
  EXPECT_EQ(custom->record->code, "\n\n") << "not yet published";
  frames(1 + meshrendererfx::kSettleFrames + 3);
  EXPECT_EQ(custom->record->code, custom->program.text);
  const Picture lifted = present("custom");
  EXPECT_GT(compare(plain, lifted).pixels, kWidth * kHeight / 20);
  int x = 0, y = 0;
  ASSERT_TRUE(toPixel(Vector(-1.2f, 0, 0.5f), &x, &y));
  EXPECT_NEAR(lifted.around(x, y, 1), plain.around(x, y, 1), 0.02f) << "the left half stays";

  custom->param0.value[1] = 0.0f;
  frames(4);
  const Difference back = compare(plain, present("custom_flat"));
  EXPECT_EQ(back.pixels, 0) << "the parameter alone brings the plane back";
}
