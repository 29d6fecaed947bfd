// The ray tracer in a scene player's frames (frame driver, mesh renderers submitting their
// surfaces), on lavapipe with the validation layer: what a deleted ray tracer leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/api/grd_framebuffer.h"
#include "engine/core/half.h"
#include "engine/core/timer.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/deferred/targets.h"
#include "engine/renderer/indirect_builders.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material_slot.h"
#include "engine/renderer/raytrace/partition.h"
#include "engine/renderer/view_space.h"
#include "engine/scene/camera_controller.h"
#include "engine/scene/lookup_textures.h"
#include "engine/scene/material.h"
#include "engine/scene/resource_records.h"
#include "engine/scene/transform.h"
#include "fx/scene/camerafx.h"
#include "fx/scene/fx_scene.h"
#include "fx/scene/lightcomponent.h"
#include "fx/scene/meshrendererfx.h"
#include "fx/scene/raytracerfx.h"
#include "fx/scene/sceneplayer/sceneplayerfx.h"
#include "partition_scene.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/renderer_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 64;
constexpr int kHeight = 36;

// What the pixel (x, y) of a kWidth by kHeight picture shows through `camera`, by a ray cast on
// the CPU: 0 not the floor, 1 the mirror floor (within 6 of the origin) showing the cube 1.2
// wide standing on it at the origin, 2 the floor showing no cube, 3 the cube in front of it.
int mirrorSeen(const Camera& camera, int x, int y) {
  Vector o, d;
  viewWorldRay(camera, float(kWidth) / float(kHeight), (x + 0.5f) / kWidth, (y + 0.5f) / kHeight, &o, &d);
  if (d.y >= 0.0f) return 0;
  const float t = -o.y / d.y;
  const float px = o.x + d.x * t, pz = o.z + d.z * t;
  if (std::fabs(px) > 6.0f || std::fabs(pz) > 6.0f) return 0;
  auto hitsCube = [](float ox, float oy, float oz, float dx, float dy, float dz, float tMax) {
    float t0 = 1e-3f, t1 = tMax;
    const float os[3] = {ox, oy, oz}, ds[3] = {dx, dy, dz}, lo[3] = {-0.6f, 0.0f, -0.6f}, hi[3] = {0.6f, 1.2f, 0.6f};
    for (int a = 0; a < 3; ++a) {
      if (std::fabs(ds[a]) < 1e-9f) {
        if (os[a] < lo[a] || os[a] > hi[a]) return false;
        continue;
      }
      float ta = (lo[a] - os[a]) / ds[a], tb = (hi[a] - os[a]) / ds[a];
      if (ta > tb) std::swap(ta, tb);
      t0 = std::max(t0, ta);
      t1 = std::min(t1, tb);
    }
    return t0 <= t1;
  };
  if (hitsCube(o.x, o.y, o.z, d.x, d.y, d.z, t)) return 3;
  return hitsCube(px, 0.0f, pz, d.x, -d.y, d.z, 1e30f) ? 1 : 2;
}

class RtSceneFramesTest : public RendererTest {
 protected:
  RtSceneFramesTest() : RendererTest({.width = kWidth, .height = kHeight, .project = "rt frames"}) {}
  void prepare() override {
    static bool made = false;  // the built-in materials and lookup textures live for the process
    if (!made) {
      made = true;
      lookupTexturesCreate();
      materialInstallCvarLookup();
      createBuiltinMaterials();
      fx_scene_install();
    }
  }

  template <class T>
  T* add(EngineComponent* c) {
    currentComponents->push_back(c);
    return static_cast<T*>(c);
  }

  // The frame's composite (rgba floats), also written as the PNG `name` for a person to look at.
  std::vector<float> compositeWrittenAs(const std::string& name) {
    std::vector<float> picture = readHalf4(renderer->finalComposite[renderer->pingPong]);
    std::vector<uint8_t> png(size_t(kWidth) * kHeight * 4, 255);
    if (picture.size() == png.size()) {
      for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i)
        for (int c = 0; c < 3; ++c)
          png[4 * i + c] = uint8_t(std::lround(std::clamp(picture[4 * i + c], 0.0f, 1.0f) * 255.0f));
      EXPECT_TRUE(writePng(name, png, kWidth, kHeight));
    }
    return picture;
  }

  // A white mirror floor (metallic, smooth, reflective, 12 x 12 at y 0) and a red 1.2 cube
  // standing on it at the origin; returns the cube.
  meshrendererfx* mirrorFloorAndRedCube(sceneplayerfx* scenePlayer) {
    meshrendererfx* floor = box(scenePlayer, "floor", {0.0f, -0.05f, 0.0f}, {12.0f, 0.1f, 12.0f});
    floor->reflect.value[0] = 0.0f;
    setSlot(floor, MATERIAL_SLOT_DIFFUSE, {1.0f, 1.0f, 1.0f});
    setSlot(floor, MATERIAL_SLOT_METALNESS, {1.0f});
    setSlot(floor, MATERIAL_SLOT_ROUGHNESS, {0.0f});
    setSlot(floor, MATERIAL_SLOT_REFLECTIVE, {1.0f});
    meshrendererfx* cube = box(scenePlayer, "cube", {0.0f, 0.6f, 0.0f}, {1.2f, 1.2f, 1.2f});
    setSlot(cube, MATERIAL_SLOT_DIFFUSE, {0.9f, 0.04f, 0.04f});
    return cube;
  }

  // A scene player with a camera looking at the origin from -z.
  sceneplayerfx* player() {
    Scene* scene = new Scene();
    Camera* camera = entCreateCamera(60.0f);
    camera->aspect = float(kWidth) / float(kHeight);
    camera->position = Vector(0, 2.0f, -5.0f);
    camera->rotation = Vector(20.0f, 0.0f, 0.0f);
    scene->cameras.push_back(camera);
    scene->activeCamera = camera;
    auto* node = add<sceneplayerfx>(sceneplayerCreateOwningScene("Sceneplayer", scene));
    node->VariablesLoaded();
    return node;
  }

  // A box mesh under `name` drawn by a reflected mesh renderer at `at`, scaled by `size`.
  meshrendererfx* box(sceneplayerfx* player, const std::string& name, const partscene::Vec3& at,
                      const partscene::Vec3& size) {
    addObject(name, partscene::createBox(1, true));
    auto* node = add<meshrendererfx>(new meshrendererfx(name + " renderer"));
    node->AddChildInputPin();
    node->AddEntityOutputPin();
    node->objectName.text = name;
    node->VariableChanged(&node->objectName);
    for (int a = 0; a < 3; ++a) {
      node->position.value[a] = at[a];
      node->scale.value[a] = size[a];
    }
    node->reflect.value[0] = 1.0f;
    player->fxInput->links.push_back(node->entityPin->id);
    return node;
  }

  // A scene player drawing through a camera node at `position`, turned by `rotation` (degrees),
  // as a project file links them.
  sceneplayerfx* playerWithCameraNode(const Vector& position, const Vector& rotation) {
    auto* node = add<sceneplayerfx>(sceneplayerCreateOwningScene("Sceneplayer", new Scene()));
    auto* camera = add<camerafx>(camerafx::Create("Camera"));
    const float p[3] = {position.x, position.y, position.z}, r[3] = {rotation.x, rotation.y, rotation.z};
    for (int a = 0; a < 3; ++a) {
      camera->position.value[a] = p[a];
      camera->rotation.value[a] = r[a];
    }
    camera->fov.value[0] = 60.0f;
    camera->VariablesLoaded();
    node->cmrInput->links.push_back(camera->outputs[0]->id);
    node->VariablesLoaded();
    node->cameraIdx.value[0] = float(node->scene->cameras.size() - 1);
    node->controller->detached.value[0] = 0.0f;  // the linked camera renders, as the sample's graph says
    return node;
  }

  static void setSlot(meshrendererfx* node, MaterialSlotCvar slot, std::initializer_list<float> values) {
    int i = 0;
    for (float v : values) node->slots[0][slot].value[i++] = v;
  }

  void frames(int count) {
    for (int i = 0; i < count; ++i) deferredRenderBegin(Timestep{float(frame++) * 0.016f, 0.016f, 0});
    gpu_finish();
  }

  int frame = 0;
};

// Once the ray tracer is deleted, the frames have no partition: the mesh renderers submit nothing
// into the (process-wide) record the ray tracer used, whose surface count stays 0 instead of
// growing by the scene's surfaces every frame.
TEST_F(RtSceneFramesTest, ADeletedRaytracerLeavesNoSubmissionsBehind) {
  sceneplayerfx* scenePlayer = player();
  meshrendererfx* floor = box(scenePlayer, "floor", {0.0f, -0.05f, 0.0f}, {6.0f, 0.1f, 6.0f});
  box(scenePlayer, "cube", {0.0f, 0.5f, 0.0f}, {1.0f, 1.0f, 1.0f});
  auto* raytracer = add<raytracerfx>(raytracerfx::Create("Raytracer"));
  ASSERT_NE(raytracer, nullptr);
  RaytracePartition* partition = raytracer->partition;
  ASSERT_NE(partition, nullptr);

  frames(2);
  EXPECT_EQ(currentRaytracePartition, partition);
  EXPECT_EQ(partition->surfaceCount, 2u);
  EXPECT_EQ(floor->GetObjectIds(), std::vector<int>{0});

  currentComponents->erase(std::find(currentComponents->begin(), currentComponents->end(), raytracer));
  delete raytracer;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    frames(1);
    EXPECT_EQ(currentRaytracePartition, nullptr);
    EXPECT_EQ(partition->surfaceCount, 0u);
    EXPECT_TRUE(floor->GetObjectIds().empty());
  }

  // A new ray tracer takes the record up again from 0.
  add<raytracerfx>(raytracerfx::Create("Raytracer 2"));
  frames(2);
  EXPECT_EQ(currentRaytracePartition, partition);
  EXPECT_EQ(partition->surfaceCount, 2u);
}

// Through the scene player's own passes (camera node, G-buffer pass, light pass, composite), at
// full and at half trace resolution: the mirror floor shows the glowing red cube in the scene's
// composite where a ray cast through the engine's camera predicts it, and nowhere else on the
// floor. The pictures go to rt_scene_full.png and rt_scene_half.png.
TEST_F(RtSceneFramesTest, TheMirrorFloorShowsTheCubeWhereTheCameraRaysPredict) {
  sceneplayerfx* scenePlayer = playerWithCameraNode(Vector(0.0f, 2.5f, -6.0f), Vector(20.0f, 0.0f, 0.0f));
  meshrendererfx* cube = mirrorFloorAndRedCube(scenePlayer);
  setSlot(cube, MATERIAL_SLOT_EMISSIVE, {0.6f, 0.0f, 0.0f});
  auto* raytracer = add<raytracerfx>(raytracerfx::Create("Raytracer"));
  ASSERT_NE(raytracer, nullptr);

  for (const bool half : {false, true}) {
    SCOPED_TRACE(half ? "half resolution" : "full resolution");
    raytracer->halfResolution.value[0] = half ? 1.0f : 0.0f;
    raytracer->resolutionRatio.value[0] = 1.0f;  // the switch alone chooses the size
    frames(4);
    const Camera& camera = renderer->camera;
    const std::vector<float> picture = readHalf4(renderer->finalComposite[renderer->pingPong]);
    ASSERT_EQ(picture.size(), size_t(kWidth) * kHeight * 4);
    std::vector<uint8_t> png(size_t(kWidth) * kHeight * 4, 255);
    for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i)
      for (int c = 0; c < 3; ++c)
        png[4 * i + c] = uint8_t(std::lround(std::clamp(picture[4 * i + c], 0.0f, 1.0f) * 255.0f));
    EXPECT_TRUE(writePng(half ? "rt_scene_half.png" : "rt_scene_full.png", png, kWidth, kHeight));

    auto seen = [&](int x, int y) {
      const int s = mirrorSeen(camera, x, y);
      return s == 3 ? 0 : s;
    };
    int predicted = 0, redThere = 0, others = 0, redElsewhere = 0;
    for (int y = 1; y + 1 < kHeight; ++y)
      for (int x = 1; x + 1 < kWidth; ++x) {
        const int s = seen(x, y);
        if (!s || seen(x - 1, y) != s || seen(x + 1, y) != s || seen(x, y - 1) != s || seen(x, y + 1) != s) continue;
        const float* p = &picture[4 * (size_t(y) * kWidth + x)];
        const bool red = p[0] > 0.08f && p[0] > 2.5f * p[1] && p[0] > 2.5f * p[2];
        if (s == 1) {
          ++predicted;
          redThere += red;
        } else {
          ++others;
          redElsewhere += red;
        }
      }
    EXPECT_GE(predicted, 20);
    EXPECT_GE(redThere, predicted * 9 / 10) << redThere << " of " << predicted << " predicted pixels are red";
    EXPECT_LE(redElsewhere, std::max(1, others / 50)) << redElsewhere << " of " << others << " other floor pixels";
  }
}

// A cube lit only by the scene's ambient colour (no light, no fill, no glow) shows in the mirror
// floor as it shows in the scene: its reflection is red with the ambient on, as bright as the
// ambient makes its faces in the picture, and black with the ambient off.
TEST_F(RtSceneFramesTest, TheMirrorShowsAFaceLitOnlyByTheAmbientLight) {
  sceneplayerfx* scenePlayer = playerWithCameraNode(Vector(0.0f, 2.5f, -6.0f), Vector(20.0f, 0.0f, 0.0f));
  for (int c = 0; c < 3; ++c) scenePlayer->fill.value[c] = 0.0f;
  mirrorFloorAndRedCube(scenePlayer);
  ASSERT_NE(add<raytracerfx>(raytracerfx::Create("Raytracer")), nullptr);

  for (const float ambient : {0.0f, 0.5f}) {
    SCOPED_TRACE("ambient " + std::to_string(ambient));
    for (int c = 0; c < 3; ++c) scenePlayer->ambient.value[c] = ambient;
    frames(4);
    const Camera& camera = renderer->camera;
    const std::vector<float> picture = compositeWrittenAs(ambient > 0.0f ? "rt_ambient_on.png" : "rt_ambient_off.png");
    ASSERT_EQ(picture.size(), size_t(kWidth) * kHeight * 4);

    // The mean red of the mirror pixels showing the cube, and of the cube itself in the picture
    // (pixels whose ray meets the cube before the floor, four neighbours alike).
    float mirrorRed = 0.0f, mirrorGreen = 0.0f, cubeRed = 0.0f;
    int mirrorPixels = 0, cubePixels = 0;
    for (int y = 1; y + 1 < kHeight; ++y)
      for (int x = 1; x + 1 < kWidth; ++x) {
        const float* p = &picture[4 * (size_t(y) * kWidth + x)];
        const int s = mirrorSeen(camera, x, y);
        const bool alike = mirrorSeen(camera, x - 1, y) == s && mirrorSeen(camera, x + 1, y) == s &&
                           mirrorSeen(camera, x, y - 1) == s && mirrorSeen(camera, x, y + 1) == s;
        if (!alike) continue;
        if (s == 1) {
          mirrorRed += p[0];
          mirrorGreen += p[1];
          ++mirrorPixels;
        }
        if (s == 3) {
          cubeRed += p[0];
          ++cubePixels;
        }
      }
    ASSERT_GE(mirrorPixels, 20);
    ASSERT_GE(cubePixels, 20);
    mirrorRed /= float(mirrorPixels);
    mirrorGreen /= float(mirrorPixels);
    cubeRed /= float(cubePixels);
    if (ambient == 0.0f) {
      EXPECT_LT(mirrorRed, 0.02f) << "no light at all, yet the reflected cube is lit";
      continue;
    }
    EXPECT_GT(cubeRed, 0.1f) << "the ambient light does not reach the cube in the scene";
    EXPECT_GT(mirrorRed, 0.5f * cubeRed) << "the reflected faces get no ambient light: " << mirrorRed
                                         << " red in the mirror against " << cubeRed << " on the cube";
    EXPECT_GT(mirrorRed, 2.5f * mirrorGreen);
  }
}

// A light that casts no shadow lights the cube's front face in the scene through the panel
// standing between them, and so it does in the mirror floor: the reflection's hits ask no
// shadow ray of it (nor of any light, for a material that receives no shadows), and the
// reflected face is lit as the face itself is. With the light's shadow rays traced, the panel
// left the reflection black.
TEST_F(RtSceneFramesTest, TheMirrorShowsAFaceLitByALightThatCastsNoShadow) {
  sceneplayerfx* scenePlayer = playerWithCameraNode(Vector(0.0f, 2.5f, -6.0f), Vector(20.0f, 0.0f, 0.0f));
  for (int c = 0; c < 3; ++c) scenePlayer->fill.value[c] = scenePlayer->ambient.value[c] = 0.0f;
  mirrorFloorAndRedCube(scenePlayer);
  // Between the light and the cube's front face, beside the camera's view of both.
  box(scenePlayer, "panel", {1.25f, 1.0f, -1.25f}, {0.1f, 2.0f, 2.5f});
  auto* light = add<lightcomponent>(lightcomponent::Create("Light"));
  ASSERT_NE(light, nullptr);
  light->type.value[0] = 0.0f;  // point, no shadows
  const float at[3] = {2.5f, 0.6f, -2.5f};
  for (int a = 0; a < 3; ++a) light->position.value[a] = at[a];
  light->intensity.value[0] = 20.0f;
  light->VariablesLoaded();
  for (OutputPin* pin : light->outputs) scenePlayer->fxInput->links.push_back(pin->id);
  scenePlayer->VariablesLoaded();
  ASSERT_NE(add<raytracerfx>(raytracerfx::Create("Raytracer")), nullptr);

  frames(4);
  const Camera& camera = renderer->camera;
  const std::vector<float> picture = compositeWrittenAs("rt_light_without_shadow.png");
  ASSERT_EQ(picture.size(), size_t(kWidth) * kHeight * 4);

  // The mean red of the mirror pixels showing the cube and of the cube itself (four neighbours
  // alike).
  float mirrorRed = 0.0f, cubeRed = 0.0f;
  int mirrorPixels = 0, cubePixels = 0;
  for (int y = 1; y + 1 < kHeight; ++y)
    for (int x = 1; x + 1 < kWidth; ++x) {
      const int s = mirrorSeen(camera, x, y);
      if (s != 1 && s != 3) continue;
      if (mirrorSeen(camera, x - 1, y) != s || mirrorSeen(camera, x + 1, y) != s || mirrorSeen(camera, x, y - 1) != s ||
          mirrorSeen(camera, x, y + 1) != s)
        continue;
      const float red = picture[4 * (size_t(y) * kWidth + x)];
      if (s == 1) {
        mirrorRed += red;
        ++mirrorPixels;
      } else {
        cubeRed += red;
        ++cubePixels;
      }
    }
  ASSERT_GE(mirrorPixels, 20);
  ASSERT_GE(cubePixels, 20);
  mirrorRed /= float(mirrorPixels);
  cubeRed /= float(cubePixels);
  EXPECT_GT(cubeRed, 0.1f) << "the light does not reach the cube in the scene";
  EXPECT_GT(mirrorRed, 0.5f * cubeRed) << "the reflected face is in a shadow the light does not cast: " << mirrorRed
                                       << " red in the mirror against " << cubeRed << " on the cube";
}

// "trace interleave" n (2, and 4 the default) traces one band of two rows in every n a frame
// once the previous frame's result is there, and the resolve fills the other bands from it. A
// frame without that history traces every pixel and matches the full trace exactly; with the
// camera still, the interleaved frames take the phases in turn and stay on the full trace; with
// the camera moving, each frame stays close to the full trace of its own view. At full and at
// half trace size.
TEST_F(RtSceneFramesTest, InterleavedTracingSettlesOnTheFullTrace) {
  sceneplayerfx* scenePlayer = playerWithCameraNode(Vector(0.0f, 2.5f, -6.0f), Vector(20.0f, 0.0f, 0.0f));
  auto* camera = dynamic_cast<camerafx*>((*currentComponents)[currentComponents->size() - 1]);
  ASSERT_NE(camera, nullptr);
  meshrendererfx* cube = mirrorFloorAndRedCube(scenePlayer);
  setSlot(cube, MATERIAL_SLOT_EMISSIVE, {0.6f, 0.0f, 0.0f});
  auto* raytracer = add<raytracerfx>(raytracerfx::Create("Raytracer"));
  ASSERT_NE(raytracer, nullptr);
  EXPECT_EQ(raytracer->TraceInterleave(), 4) << "the default";

  auto raytrace = [&] {
    return readHalf4(renderer->fbRaytrace[renderer->pingPong & 1]->slots[FB_SLOT_COLOR0].texture);
  };
  // The largest difference of two pictures and the share of their pixels further apart than 0.02.
  struct Apart {
    float largest = 0.0f;
    float share = 0.0f;
  };
  auto apart = [](const std::vector<float>& a, const std::vector<float>& b) {
    Apart d;
    int far = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i += 4) {
      float pixel = 0.0f;
      for (int c = 0; c < 3; ++c) pixel = std::max(pixel, std::fabs(a[i + c] - b[i + c]));
      d.largest = std::max(d.largest, pixel);
      far += pixel > 0.02f;
    }
    d.share = a.empty() ? 1.0f : float(far) / float(a.size() / 4);
    return d;
  };
  int interleave = 4;
  auto fullTrace = [&] {
    raytracer->traceInterleave.value[0] = 1.0f;
    frames(1);
    raytracer->traceInterleave.value[0] = float(interleave);
    return raytrace();
  };

  for (const int n : {2, 4}) {
    interleave = n;
    raytracer->traceInterleave.value[0] = float(n);
    for (const float ratio : {1.0f, 0.5f}) {
      SCOPED_TRACE(testing::Message() << "trace interleave " << n << ", resolution ratio " << ratio);
      raytracer->resolutionRatio.value[0] = ratio;
      // The first frame at this size has no history: it traces every pixel.
      frames(1);
      const std::vector<float> first = raytrace();
      const std::vector<float> full = fullTrace();
      ASSERT_EQ(first.size(), full.size());
      EXPECT_LT(apart(first, full).largest, 1e-3f) << "a frame without history traces every pixel";
      int redPixels = 0;
      for (size_t i = 0; i < full.size(); i += 4)
        redPixels += full[i] > 0.08f && full[i] > 2.5f * full[i + 1] && full[i] > 2.5f * full[i + 2];
      EXPECT_GE(redPixels, 10) << "the cube shows in the mirror";

      // Still camera: the phases take their turns, and the picture stays on the full trace.
      std::vector<int> phases(size_t(n), 0);
      for (int f = 0; f < 2 * n; ++f) {
        SCOPED_TRACE(testing::Message() << "still frame " << f);
        frames(1);
        const std::vector<float> target = raytrace();
        const uint32_t w = renderer->fbRaytrace[renderer->pingPong & 1]->slots[FB_SLOT_COLOR0].texture->width;
        // The interleaved frame traces straight into the Raytrace target: alpha 1 where a ray was
        // traced, 0.5 where one was asked for and filled by the resolve, 0 where none was asked.
        std::vector<int> traced(size_t(n), 0), left(size_t(n), 0);
        for (size_t i = 0; i < target.size(); i += 4) {
          const size_t band = ((i / 4) / w / 2) % size_t(n);
          traced[band] += target[i + 3] > 0.75f;
          left[band] += target[i + 3] > 0.25f && target[i + 3] < 0.75f;
        }
        int tracedBands = 0, phase = 0;
        for (int b = 0; b < n; ++b)
          if (traced[size_t(b)] > 0) {
            ++tracedBands;
            phase = b;
          }
        ASSERT_EQ(tracedBands, 1) << "one band in " << n << " traced";
        EXPECT_EQ(left[size_t(phase)], 0);
        for (int b = 0; b < n; ++b) {
          if (b != phase) {
            EXPECT_GT(left[size_t(b)], 0) << "band " << b << " filled";
          }
        }
        phases[size_t(phase)]++;
        const Apart d = apart(target, full);
        EXPECT_LT(d.share, 0.03f) << "largest difference " << d.largest;
      }
      for (int b = 0; b < n; ++b) EXPECT_EQ(phases[size_t(b)], 2) << "phase " << b;

      // Moving camera: each interleaved frame against the full trace of the same view.
      for (int f = 0; f < 4; ++f) {
        SCOPED_TRACE(testing::Message() << "moving frame " << f);
        camera->position.value[0] += 0.05f;
        camera->rotation.value[1] += 0.5f;
        camera->VariableChanged(&camera->position);
        camera->VariableChanged(&camera->rotation);
        frames(1);
        const std::vector<float> interleaved = raytrace();
        const Apart d = apart(interleaved, fullTrace());
        EXPECT_LT(d.share, 0.08f) << "largest difference " << d.largest;
      }
    }
  }
}

// At "update rate" 2 a half-size trace of a still view runs on every second frame: the frame
// between shows the last trace (the renderer's current Raytrace target is the image that trace
// wrote, as it left it), and the next trace takes it as its history. While the show is paused every frame traces
// into its own target, so that an edit settles as fast as at the full rate.
TEST_F(RtSceneFramesTest, AHalfSizeTraceRunsOnEverySecondFrameUnlessPaused) {
  sceneplayerfx* scenePlayer = playerWithCameraNode(Vector(0.0f, 2.5f, -6.0f), Vector(20.0f, 0.0f, 0.0f));
  mirrorFloorAndRedCube(scenePlayer);
  auto* raytracer = add<raytracerfx>(raytracerfx::Create("Raytracer"));
  ASSERT_NE(raytracer, nullptr);
  raytracer->resolutionRatio.value[0] = 0.5f;
  EXPECT_EQ(raytracer->UpdateRate(), 2) << "the default";
  auto target = [&] { return renderer->fbRaytrace[renderer->pingPong & 1]->slots[FB_SLOT_COLOR0].texture; };
  const int pausedBefore = System::Timer::timeSource.paused;
  for (const bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused" : "playing");
    System::Timer::timeSource.paused = paused ? 1 : 0;
    frames(3);  // the history is there
    std::vector<const TextureDesc*> shown;
    std::vector<std::vector<float>> pictures;
    for (int f = 0; f < 6; ++f) {
      frames(1);
      shown.push_back(target());
      pictures.push_back(readHalf4(target()));
    }
    // Whether each frame after the first showed the frame before's trace: playing, every second one.
    std::vector<bool> kept;
    for (size_t f = 1; f < shown.size(); ++f) {
      kept.push_back(shown[f] == shown[f - 1]);
      if (kept.back()) {
        EXPECT_EQ(pictures[f], pictures[f - 1]) << "frame " << f << " shows the last trace as it was";
      }
    }
    // Playing, a frame whose partition was made anew (the show's time moved on) traces as well.
    int keptFrames = 0;
    for (size_t f = 0; f < kept.size(); ++f) {
      keptFrames += kept[f] ? 1 : 0;
      if (paused) {
        EXPECT_FALSE(kept[f]) << "frame " << f + 1;
      } else if (f > 0) {
        EXPECT_FALSE(kept[f] && kept[f - 1]) << "frame " << f + 1;
      }
    }
    if (!paused) {
      EXPECT_GE(keptFrames, 2);
    }
    const std::vector<float>& last = pictures.back();
    int traced = 0;
    for (size_t i = 3; i < last.size(); i += 4) traced += last[i] > 0.25f;
    EXPECT_GT(traced, 10) << "the floor asks for traces";
  }
  System::Timer::timeSource.paused = pausedBefore;
}

}  // namespace
