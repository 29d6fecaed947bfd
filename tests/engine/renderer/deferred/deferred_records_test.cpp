// The parameter blocks, the light records and the material records, byte by byte at the offsets
// the shaders read them from (shaders/materials/commons*.glsl).
// Sections: helpers; DeferredParams and BasicDeferredParamsBuffer; the camera and the programs;
// the light list; the material table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/api/grd_framebuffer.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/deferred/params.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/renderer_programs.h"
#include "engine/scene/entity.h"
#include "engine/scene/geometry.h"
#include "engine/scene/material.h"
#include "engine/scene/transform.h"
#include "support/gpu/current_renderer.h"
#include "support/gpu/gpu_fixture.h"
#include "support/log_capture.h"

namespace {
// Reads a T from any byte offset of a block through memcpy, so a field can be checked at the
// offset a shader reads it from. No alignment is required and no pointer cast is needed.
template <typename T>
T read(const void* block, size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(block) + offset, sizeof value);
  return value;
}

// Checks consecutive 4-byte floats from offset against want, in order. The failure message names
// the exact byte, so a layout slip shows where a shader would read the wrong value.
void expectFloats(const void* block, size_t offset, std::initializer_list<float> want, const char* what) {
  size_t i = 0;
  for (float w : want) {
    EXPECT_FLOAT_EQ(read<float>(block, offset + 4 * i), w) << what << " float " << i << " at byte " << offset + 4 * i;
    ++i;
  }
}

// Compares 16 floats from offset with m.m in storage order. The block must therefore hold the
// matrix in the same element order as Matrix itself, with no transpose.
void expectMatrix(const void* block, size_t offset, const Matrix& m, const char* what) {
  for (int i = 0; i < 16; ++i)
    EXPECT_FLOAT_EQ(read<float>(block, offset + 4 * (size_t)i), m.m[i]) << what << " element " << i;
}

// Element i is base + i, so every element of every matrix in a block differs; numbered(100) runs
// 100..115. A swapped, shifted or transposed matrix cannot match by chance.
Matrix numbered(float base) {
  Matrix m;
  for (int i = 0; i < 16; ++i) m.m[i] = base + (float)i;
  return m;
}

// Euler rotation (10, degrees, 5) with the translation in elements 3, 7 and 11, the last column of
// the row-major storage. The tests read positions back from those three elements.
Matrix rigid(float degrees, float x, float y, float z) {
  Matrix m;
  MatrixFromEulerDegrees(&m, 10.0f, degrees, 5.0f);
  m.m[3] = x;
  m.m[7] = y;
  m.m[11] = z;
  return m;
}

// ---- DeferredParams and BasicDeferredParamsBuffer ------------------------------------------------

TEST(DeferredBlocks, DeferredParamsLayout) {
  // Five 64-byte matrices fill bytes 0..319, then the camera position and three vec4 rows follow,
  // 384 bytes in all.
  DeferredRenderer renderer;
  renderer.camera.fov = 60.0f;
  renderer.camera.nearPlane = 0.5f;
  renderer.camera.farPlane = 250.0f;
  renderer.camera.projection = numbered(1.0f);
  renderer.camera.world = rigid(30.0f, 1.0f, 2.0f, 3.0f);
  renderer.camera.view = rigid(-30.0f, 4.0f, 5.0f, 6.0f);
  renderer.previousCamera.world = numbered(100.0f);
  renderer.previousCamera.view = numbered(200.0f);
  // Value-initialised, so any byte deferredFillParams does not write reads as zero rather than
  // stack garbage.
  DeferredParamsGPU p{};
  deferredFillParams(&renderer, 64, 36, &p);

  expectMatrix(&p, 0, renderer.camera.projection, "projection");
  expectMatrix(&p, 64, renderer.camera.world, "world");
  expectMatrix(&p, 128, renderer.previousCamera.world, "previous world");
  Matrix inverseView;
  inverse_orthogonal_transform(renderer.camera.view, &inverseView);
  // The block holds the inverse of camera.view, computed by the same inverse_orthogonal_transform,
  // not camera.view itself.
  expectMatrix(&p, 192, inverseView, "inverse view");
  expectMatrix(&p, 256, renderer.previousCamera.view, "previous view");
  // The position is the world translation (1, 2, 3) that rigid put in elements 3, 7 and 11.
  expectFloats(&p, 320, {1.0f, 2.0f, 3.0f}, "camera position");
  // With fov 60, t = tan 30° ≈ 0.577 and a = 64/36 ≈ 1.778, so the row is about (2.053, 1.155,
  // 1.026, 0.577): (2ta, 2t, ta, t).
  const float t = std::tan(30.0f * 3.14159265f / 180.0f), a = 64.0f / 36.0f;
  expectFloats(&p, 336, {2 * t * a, 2 * t, t * a, t}, "projection terms");
  // The near/far row is (n, f, 2nf, f − n): 2 · 0.5 · 250 = 250 and 250 − 0.5 = 249.5.
  expectFloats(&p, 352, {0.5f, 250.0f, 250.0f, 249.5f}, "near/far terms");
  // Width and height of the target passed in, then their reciprocals.
  expectFloats(&p, 368, {64.0f, 36.0f, 1.0f / 64.0f, 1.0f / 36.0f}, "target size");

  // A 1 x 1 target: size (1, 1, 1, 1) and the target's own aspect in the plane terms, whatever
  // the renderer's output size.
  renderer.outputWidth = 1920;
  renderer.outputHeight = 1080;
  deferredFillParams(&renderer, 1, 1, &p);
  expectFloats(&p, 368, {1, 1, 1, 1}, "1 x 1 target size");
  // With a 1 × 1 target, a = 1 even though the output size is 1920 × 1080, so the row is just (2t,
  // 2t, t, t).
  expectFloats(&p, 336, {2 * t, 2 * t, t, t}, "1 x 1 projection terms");
}

TEST(DeferredBlocks, BasicDeferredParamsWithAndWithoutCamera) {
  BasicDeferredParamsGPU b;
  // Every byte starts as 0xff, so a field the call leaves unwritten cannot pass as a zero.
  std::memset(&b, 0xff, sizeof b);
  // Without a camera the world is identity and the near/far row is (0, 1, 0, 1). That is n = 0 and
  // f = 1 in the (n, f, 2nf, f − n) pattern; the position is all zero.
  deferredCameraConstants(&b, nullptr);
  expectFloats(&b, 0, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -1, 0, 0, 0, 1}, "quad view");
  expectFloats(&b, 64, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, "world without camera");
  // The quad view and projection are fixed. The same projection is expected again once a camera is
  // passed.
  expectFloats(&b, 128, {2, 0, 0, 0, 0, -2, 0, 0, 0, 0, -0.005f, 0.5f, 0, 0, 0, 1}, "quad projection");
  expectFloats(&b, 192, {0, 1, 0, 1}, "near/far without camera");
  expectFloats(&b, 208, {0, 0, 0, 0}, "position without camera");

  Camera camera;
  camera.nearPlane = 2.0f;
  camera.farPlane = 10.0f;
  camera.world = rigid(45.0f, 7.0f, -8.0f, 9.0f);
  // The call returns its first argument.
  EXPECT_EQ(deferredCameraConstants(&b, &camera), &b);
  expectMatrix(&b, 64, camera.world, "camera world");
  // With n = 2 and f = 10 the row is (2, 10, 2 · 2 · 10 = 40, 10 − 2 = 8).
  expectFloats(&b, 192, {2, 10, 40, 8}, "near/far terms");
  // With a camera the position carries w = 1; without one w stays 0.
  expectFloats(&b, 208, {7, -8, 9, 1}, "position");
  expectFloats(&b, 128, {2, 0, 0, 0, 0, -2, 0, 0, 0, 0, -0.005f, 0.5f, 0, 0, 0, 1}, "quad projection");
}

TEST(DeferredBlocks, InverseOrthogonalTransform) {
  // Scale x by 2, translate by (4, 0, 0): the inverse scales x by 1/2 and translates by -2.
  Matrix m;
  MatrixIdentity(&m);
  m.m[0] = 2.0f;
  m.m[3] = 4.0f;
  Matrix inv;
  // The call returns the output pointer it was given.
  EXPECT_EQ(inverse_orthogonal_transform(m, &inv), &inv);
  expectFloats(&inv, 0, {0.5f, 0, 0, -2, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, "inverse");

  // A rotation with per-axis scale and a translation: inverse times the matrix is identity.
  Matrix r = rigid(37.0f, 3.0f, -4.0f, 5.0f);
  // Column 0 is scaled by 3 and column 2 by 0.25, so the basis is no longer orthonormal. The
  // identity check shows the inverse undoes per-axis scale, not only rotation.
  for (int row = 0; row < 3; ++row) {
    r.m[4 * row + 0] *= 3.0f;
    r.m[4 * row + 2] *= 0.25f;
  }
  inverse_orthogonal_transform(r, &inv);
  Matrix product;
  MatrixMultiply(r, &product, inv);  // inv * r
  // Indices with i % 5 == 0 (0, 5, 10, 15) are the diagonal of the 4 × 4 stored in 16 floats.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(product.m[i], (i % 5 == 0) ? 1.0f : 0.0f, 1e-5f) << "element " << i;
}

// ---- the camera and the programs ------------------------------------------------------------------

class DeferredCameraTest : public GpuTest {};

TEST_F(DeferredCameraTest, SetCameraWritesTheImagePlaneCornersOfTheOutputAspect) {
  deferredCreateSharedRecords();
  ShaderProgram* light = rendererProgram(RendererProgram::DeferredLight);
  // The program and quad pointers from the first call are kept, so the second call can be shown to
  // replace neither.
  Geometry* quad = rendererShared.projectionPlaneQuad;
  deferredCreateSharedRecords();  // a second call builds nothing
  EXPECT_EQ(rendererProgram(RendererProgram::DeferredLight), light);
  EXPECT_EQ(rendererShared.projectionPlaneQuad, quad);
  ASSERT_NE(quad, nullptr);
  ASSERT_NE(rendererProgram(RendererProgram::Gtao), nullptr);
  EXPECT_NE(rendererProgram(RendererProgram::Composite), rendererProgram(RendererProgram::CompositeSimple));
  // The bindings before any upload are whole zero tables.
  EXPECT_EQ(lightPropertiesBinding.size, 11776u);
  EXPECT_EQ(materialPropertiesBinding.size, 49152u);
  EXPECT_TRUE(lightList.empty());

  DeferredRenderer renderer;
  renderer.outputWidth = 64;
  renderer.outputHeight = 32;
  // deferredSetCamera writes into the current renderer. restore() is called before the checks so
  // the renderer is no longer current while it is inspected.
  ScopedCurrentRenderer current(&renderer);
  Camera camera;
  camera.fov = 90.0f;  // t = 1
  camera.nearPlane = 3.0f;
  camera.world = rigid(20.0f, 1.0f, 2.0f, 3.0f);
  deferredSetCamera(&camera);
  current.restore();
  EXPECT_FLOAT_EQ(renderer.camera.nearPlane, 3.0f);
  expectMatrix(&renderer.camera.world, 0, camera.world, "copied world");
  GpuBuffer* plane = GeometryFindAttribute(quad, "VTXDeferredProjectionPlane");
  ASSERT_NE(plane, nullptr);
  // With t = 1 and aspect 64/32 = 2, the corners are x = ±ta = ±2 and y = ±t = ±1 at z = −1. They
  // run bottom-left, bottom-right, top-right, top-left.
  const float want[12] = {-2, -1, -1, 2, -1, -1, 2, 1, -1, -2, 1, -1};
  // Both the host copy and the GPU buffer are compared, so the upload is checked as well as the
  // CPU data.
  EXPECT_EQ(std::memcmp(plane->hostCopy, want, sizeof want), 0);
  const std::vector<uint8_t> gpu = gpu_read_buffer(plane, 0, sizeof want);
  EXPECT_EQ(std::memcmp(gpu.data(), want, sizeof want), 0);
}

TEST(ShadowProjections, FaceZeroOrCascades) {
  Scene scene;
  Light spot, directional, cascaded, unshadowed;
  spot.lightType = LightType_Spot;
  spot.castsShadow = true;
  spot.shadowFaceCount = 1;
  spot.projection = numbered(3.0f);
  directional.lightType = LightType_Directional;
  directional.castsShadow = true;
  directional.shadowFaceCount = 1;
  directional.projection = numbered(5.0f);
  cascaded = Light();
  cascaded.lightType = LightType_Directional;
  cascaded.castsShadow = true;
  cascaded.shadowFaceCount = 3;
  cascaded.projection = numbered(9.0f);
  MatrixIdentity(&cascaded.view);
  MatrixIdentity(&cascaded.world);
  MatrixOrtho(&cascaded.projection, -10, 10, -10, 10, 0.1f, 100.0f);
  cascaded.nearPlane = 0.1f;
  cascaded.farPlane = 100.0f;
  unshadowed.lightType = LightType_Spot;
  unshadowed.projection = numbered(7.0f);
  scene.lights = {&spot, &directional, &cascaded, &unshadowed};
  Camera view;
  MatrixIdentity(&view.world);
  MatrixIdentity(&view.view);
  view.nearPlane = 1.0f;
  view.farPlane = 90.0f;
  view.aspect = 1.0f;
  // Lights with one face get their own projection copied into cascadeProjection[0]. The three-face
  // directional gets what entComputeShadowCascade computes for each cascade against the view
  // camera. The unshadowed spot is left zero.
  sceneUpdateShadowProjections(&scene, &view);
  expectMatrix(&spot.cascadeProjection[0], 0, spot.projection, "spot face 0");
  expectMatrix(&directional.cascadeProjection[0], 0, directional.projection, "one-face directional");
  for (int k = 0; k < 3; ++k) {
    Matrix want;
    float far = 0.0f;
    entComputeShadowCascade(&cascaded, &view, k, 3, &want, &far);
    expectMatrix(&cascaded.cascadeProjection[k], 0, want, "cascade");
    EXPECT_FLOAT_EQ(cascaded.cascadeFar[k], far);
  }
  // The split distances grow outward, so cascade 0 is the nearest.
  EXPECT_LT(cascaded.cascadeFar[0], cascaded.cascadeFar[2]);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(unshadowed.cascadeProjection[0].m[i], 0.0f);
}

// ---- the light list ------------------------------------------------------------------------------

class LightListTest : public GpuTest {};

// lit is false only for a shadowed point light. A light without shadows gets zero faces whatever
// faces says. Each light is heap-allocated and deleted by the test that made it.
Light* makeLight(int type, bool shadow, uint32_t faces = 1) {
  auto* light = new Light;
  light->lightType = type;
  light->lit = !shadow || type != LightType_Point;
  light->castsShadow = shadow;
  light->shadowFaceCount = shadow ? faces : 0;
  return light;
}

TEST_F(LightListTest, FlagsPerTypeAndTheRecordFields) {
  struct Case {
    const char* what;
    int type;
    bool shadow, volumetric, area, projector;
    uint32_t flags;
  };
  // Reading the table: 0x01 is directional, 0x02 spot and 0x04 point, and 0x80 appears on every
  // spot and point. Volumetric adds 0x40 on spots only, shadow 0x08, area 0x20 and a projected
  // image 0x10.
  const Case cases[] = {
      {"directional", LightType_Directional, false, false, false, false, 0x01},
      {"spot", LightType_Spot, false, false, false, false, 0x82},
      {"volumetric spot", LightType_Spot, false, true, false, false, 0xC2},
      {"point", LightType_Point, false, false, false, false, 0x84},
      {"volumetric point (the flag is for spots)", LightType_Point, false, true, false, false, 0x84},
      {"shadowed spot", LightType_Spot, true, false, false, false, 0x8A},
      {"area directional", LightType_Directional, false, false, true, false, 0x21},
      {"projector spot", LightType_Spot, false, false, false, true, 0x92},
  };
  TextureDesc image;
  std::vector<Light*> lights;
  for (const Case& c : cases) {
    Light* l = makeLight(c.type, c.shadow);
    l->volumetric = c.volumetric;
    l->area = c.area;
    // A light becomes a projector only by being given an image; no separate flag is set.
    if (c.projector) l->projectedImage = &image;
    lights.push_back(l);
  }
  // One light with every field: a spot light at (1, 2, 3) turned about y.
  Light* full = lights[1];
  full->world = rigid(90.0f, 1.0f, 2.0f, 3.0f);
  // Doubling the third column makes its length 2, so the direction written at byte 16 must be
  // normalised by the code under test.
  for (int row = 0; row < 3; ++row) full->world.m[4 * row + 2] *= 2.0f;  // an unnormalised third axis
  full->view = numbered(-50.0f);
  full->cascadeProjection[0] = numbered(7.0f);
  full->fov = 60.0f;
  full->farPlane = 33.0f;
  full->colour = Vector4(0.5f, 0.25f, 0.125f, 0.0f);
  full->dimensions[0] = 4.0f;
  full->dimensions[1] = 5.0f;
  full->intensity = 6.0f;
  full->roughnessModifier = 0.75f;
  full->projectedImageIntensity = 0.4f;

  deferredCollectLights(lights);
  // The list has one entry per case, but the record array always holds 16.
  ASSERT_EQ(lightList.size(), std::size(cases));
  ASSERT_EQ(lightRecords.size(), 16u);
  // The flags word sits at byte 116.
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(read<uint32_t>(&lightRecords[i], 116), cases[i].flags) << cases[i].what;

  const GpuLightRecord& r = lightRecords[1];
  const Matrix& w = full->world;
  // len is the length of the third column (m[2], m[6], m[10]), which the scaling above made 2.
  const float len = std::sqrt(w.m[2] * w.m[2] + w.m[6] * w.m[6] + w.m[10] * w.m[10]);
  expectFloats(&r, 0, {0.5f, 0.25f, 0.125f, 0.0f}, "colour");
  expectFloats(&r, 16, {w.m[2] / len, w.m[6] / len, w.m[10] / len, 0}, "direction");
  expectFloats(&r, 32, {1, 2, 3, 0}, "position");
  // The two axes are columns 1 and 0 copied unnormalised: column 1 at byte 48, column 0 at byte
  // 64.
  expectFloats(&r, 48, {w.m[1], w.m[5], w.m[9], 0}, "second axis");
  expectFloats(&r, 64, {w.m[0], w.m[4], w.m[8], 0}, "first axis");
  expectFloats(&r, 80, {4, 5, 0, 0}, "dimensions");
  // Intensity, then range from farPlane, then the cosine of half the fov (cos 30° ≈ 0.866 for 60),
  // then the roughness modifier.
  expectFloats(&r, 96, {6, 33, std::cos(30.0f * 3.14159265f / 180.0f), 0.75f}, "intensity, range, cone, roughness");
  EXPECT_EQ(read<int32_t>(&r, 112), 0) << "area";
  // The projector intensity at 124 is copied even though this light has no image.
  EXPECT_FLOAT_EQ(read<float>(&r, 124), 0.4f);
  expectMatrix(&r, 160, full->view, "view");
  expectMatrix(&r, 224, full->cascadeProjection[0], "face 0 projection");
  Matrix viewProjection;
  // The view-projection at byte 480 must equal MatrixMultiply(view, out, projection) for face 0.
  MatrixMultiply(full->view, &viewProjection, full->cascadeProjection[0]);
  expectMatrix(&r, 480, viewProjection, "face 0 view-projection");
  // With a single face, the projections of faces 1..3 (bytes 288..479) stay zero.
  for (size_t o = 224 + 64; o < 480; o += 4) EXPECT_EQ(read<uint32_t>(&r, o), 0u) << "one face only, byte " << o;
  // A point light's cone is that of 90 degrees; the area light's flag is an int too.
  EXPECT_FLOAT_EQ(lightRecords[3].coneCos, std::cos(45.0f * 3.14159265f / 180.0f));
  EXPECT_EQ(read<int32_t>(&lightRecords[6], 112), 1);
  // Projector index 0 for lights without an image (the flag tells them apart), and the first
  // projector takes element 0.
  EXPECT_EQ(read<int32_t>(&lightRecords[0], 120), 0);
  EXPECT_EQ(read<int32_t>(&lightRecords[7], 120), 0);
  // The upload: 16 records in the frame's constant ring.
  EXPECT_EQ(lightPropertiesBinding.size, 11776u);
  for (Light* l : lights) delete l;
}

TEST_F(LightListTest, ShadowIndicesRunOverFacesAndCascadesAreCopied) {
  // Four cascades with split distances 10, 20, 30 and 40, and distinct projections.
  Light* directional = makeLight(LightType_Directional, true, 4);
  for (int k = 0; k < 4; ++k) {
    directional->cascadeFar[k] = 10.0f * (float)(k + 1);
    directional->cascadeProjection[k] = numbered(100.0f * (float)k);
  }
  Light* unshadowed = makeLight(LightType_Spot, false);
  Light* spot = makeLight(LightType_Spot, true, 1);
  Light* second = makeLight(LightType_Directional, true, 2);
  deferredCollectLights({directional, unshadowed, spot, second});
  ASSERT_EQ(lightList.size(), 4u);
  // Indices count faces across the list in order. The directional takes 0..3, the unshadowed spot
  // none, the spot 4, and the second directional 5 and 6. Unused entries are 0, so 0 alone does
  // not mean "no map".
  const int32_t want[4][4] = {{0, 1, 2, 3}, {0, 0, 0, 0}, {4, 0, 0, 0}, {5, 6, 0, 0}};
  for (int i = 0; i < 4; ++i)
    for (int f = 0; f < 4; ++f)
      EXPECT_EQ(read<int32_t>(&lightRecords[(size_t)i], 128 + 4 * (size_t)f), want[i][f]) << i << "/" << f;
  // The splits at byte 144 copy cascadeFar; a spot light's stay zero.
  expectFloats(&lightRecords[0], 144, {10, 20, 30, 40}, "cascade splits");
  expectFloats(&lightRecords[2], 144, {0, 0, 0, 0}, "no splits for a spot light");
  // Several faces: all four projections and view-projections are written.
  for (int f = 0; f < 4; ++f)
    expectMatrix(&lightRecords[0], 224 + 64 * (size_t)f, directional->cascadeProjection[f], "face");
  for (Light* l : {directional, unshadowed, spot, second}) delete l;
}

TEST_F(LightListTest, SixteenLightsAtMostAndOnlyThoseThatLightOrCast) {
  std::vector<Light*> lights;
  Light* dark = makeLight(LightType_Spot, false);
  dark->lit = false;  // a shadowed point light's parent: neither lights nor casts
  lights.push_back(dark);
  for (int i = 0; i < 20; ++i) {
    Light* l = makeLight(LightType_Point, false);
    l->intensity = (float)i;
    lights.push_back(l);
  }
  deferredCollectLights(lights);
  // The dark light is skipped, and the first 16 of the 20 point lights are kept in input order.
  // lights[17] to lights[20] are dropped.
  ASSERT_EQ(lightList.size(), 16u);
  EXPECT_EQ(lightList.front(), lights[1]);
  EXPECT_EQ(lightList.back(), lights[16]);
  EXPECT_EQ(lightRecords.size(), 16u);
  // Record 15 belongs to lights[16], which was made with i = 15.
  EXPECT_FLOAT_EQ(lightRecords[15].intensity, 15.0f);

  // No lights: an empty list, the 16 records still uploaded.
  deferredCollectLights({});
  EXPECT_TRUE(lightList.empty());
  EXPECT_EQ(lightRecords.size(), 16u);
  EXPECT_EQ(lightPropertiesBinding.size, 11776u);
  for (Light* l : lights) delete l;
}

TEST_F(LightListTest, ProjectorsGetElementsOfTheirOwnAndThoseBeyondTheArrayAreRefused) {
  LogCapture log;
  // Starts a fresh frame, so the once-per-frame warning below can fire.
  lightListBeginFrame();
  TextureDesc images[6];
  std::vector<Light*> lights;
  // Six unshadowed projector spot lights with no shadow faces between them, then a shadowed one.
  for (int i = 0; i < 6; ++i) {
    Light* l = makeLight(LightType_Spot, false);
    l->projectedImage = &images[i];
    lights.push_back(l);
  }
  deferredCollectLights(lights);
  for (int i = 0; i < 6; ++i) {
    // Lights at index kLightProjectorSlots or beyond get projectorIndex −1 and lose the projector
    // flag.
    const bool inside = i < kLightProjectorSlots;
    EXPECT_EQ(lightRecords[(size_t)i].projectorIndex, inside ? i : -1) << "light " << i;
    EXPECT_EQ((lightRecords[(size_t)i].flags & GPU_LIGHT_PROJECTOR) != 0, inside) << "light " << i;
  }
  EXPECT_EQ(log.count("more than 4 lights with a projected image"), 1);
  // The sampler entries never name an element twice, and refused lights have no projector.
  const std::vector<LightSamplerEntry> entries = lightSamplerEntries();
  ASSERT_EQ(entries.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(entries[(size_t)i].projector, i < kLightProjectorSlots ? &images[i] : nullptr);
    EXPECT_EQ(entries[(size_t)i].properties[30], i < kLightProjectorSlots ? i : -1);
  }
  // Once per frame.
  deferredCollectLights(lights);
  EXPECT_EQ(log.count("more than 4 lights with a projected image"), 1);
  lightListBeginFrame();
  // A new frame re-arms the warning, so the count reaches 2.
  deferredCollectLights(lights);
  EXPECT_EQ(log.count("more than 4 lights with a projected image"), 2);
  for (Light* l : lights) delete l;
}

TEST_F(LightListTest, ShadowFacesBeyondTheArrayAreLoggedOncePerFrame) {
  LogCapture log;
  lightListBeginFrame();
  // Spot lights of one face each: the tenth face still has an element, the eleventh has none.
  struct Case {
    int lights;
    int logged;
  };
  // Exactly kLightShadowmapSlots one-face lights fit without a message; two more overflow and log
  // once.
  const Case cases[] = {{kLightShadowmapSlots, 0}, {kLightShadowmapSlots + 2, 1}};
  for (const Case& c : cases) {
    std::vector<Light*> lights;
    for (int i = 0; i < c.lights; ++i) lights.push_back(makeLight(LightType_Spot, true));
    // Each case starts its own frame and measures only the messages it adds.
    lightListBeginFrame();
    const int64_t before = log.count("shadow-map faces");
    deferredCollectLights(lights);
    deferredCollectLights(lights);  // twice in a frame: still one message
    EXPECT_EQ(log.count("shadow-map faces") - before, c.logged) << c.lights << " lights";
    // The indices keep counting, so the faces past the array name no element of it.
    EXPECT_EQ(lightRecords[(size_t)c.lights - 1].shadowmapIndex[0], c.lights - 1);
    for (Light* l : lights) delete l;
  }
  // A directional light's four cascades count as four faces.
  std::vector<Light*> cascades;
  // Three lights of four cascades make twelve faces, which overflows the array and logs once.
  for (int i = 0; i < 3; ++i) cascades.push_back(makeLight(LightType_Directional, true, 4));
  lightListBeginFrame();
  const int64_t before = log.count("shadow-map faces");
  deferredCollectLights(cascades);
  EXPECT_EQ(log.count("shadow-map faces") - before, 1);
  for (Light* l : cascades) delete l;
}

// ---- the material table ----------------------------------------------------------------------------

class MaterialTableTest : public GpuTest {};

TEST_F(MaterialTableTest, DefaultEntryRecord) {
  // Starting a frame leaves only the default entry 0, so the first append gets index 1.
  materialTableBeginFrame();
  deferredUpdateMaterialTable();
  // The record array is always 512 entries, whatever materialCount is.
  ASSERT_EQ(materialRecords.size(), 512u);
  const GpuMaterialRecord& r = materialRecords[0];
  // These are the bits of shadowCast, shadowReceive, specularVX, diffuseVX and reproject in the
  // flag table below. Those fields are on by default.
  EXPECT_EQ(read<uint32_t>(&r, 84), (1u << 8) | (1u << 9) | (1u << 14) | (1u << 15) | (1u << 16));
  // The four texture slots at bytes 68..80 hold −1 when no texture is named.
  for (size_t o : {68, 72, 76, 80}) EXPECT_EQ(read<int32_t>(&r, o), -1) << "texture slot at " << o;
  // Seventeen floats: by default the triplanar scale, emissive factor and temporal factor are 1,
  // and everything else is 0.
  expectFloats(&r, 0, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 1, 1, 0, 0}, "values");
  EXPECT_EQ(materialPropertiesBinding.size, 49152u);
}

TEST_F(MaterialTableTest, EveryFieldAndFlagAtItsOffset) {
  materialTableBeginFrame();
  SurfaceMaterial e;
  const float d[3] = {0.1f, 0.2f, 0.3f}, em[3] = {0.4f, 0.5f, 0.6f}, s[3] = {2, 3, 4};
  std::memcpy(e.diffuse, d, sizeof d);
  std::memcpy(e.emissive, em, sizeof em);
  std::memcpy(e.triplanarScale, s, sizeof s);
  e.transparency = 0.5f;
  e.roughness = 0.6f;
  e.spare = 7.0f;
  e.normalFactor = 0.8f;
  e.emissiveFactor = 9.0f;
  e.temporalFactor = 0.25f;
  e.shadowmapBias = -0.005f;
  e.metalness = 0.9f;
  // Index 1 is the first free entry, because entry 0 is the default.
  const int index = materialTableAppend(e);
  ASSERT_EQ(index, 1);
  deferredUpdateMaterialTable();
  const GpuMaterialRecord& r = materialRecords[1];
  // Record order is diffuse, transparency, emissive, roughness, triplanar scale, spare, normal
  // factor, emissive factor, temporal factor, shadowmap bias, metalness. This differs from the
  // order the fields were set.
  expectFloats(&r, 0, {0.1f, 0.2f, 0.3f, 0.5f, 0.4f, 0.5f, 0.6f, 0.6f, 2, 3, 4, 7, 0.8f, 9, 0.25f, -0.005f, 0.9f},
               "values");

  // One flag byte at a time: its bit and nothing else beyond the defaults.
  struct FlagCase {
    const char* what;
    uint8_t SurfaceMaterial::*field;
    uint8_t value;
    uint32_t bit;
  };
  const FlagCase flags[] = {
      {"reflective", &SurfaceMaterial::reflective, 1, 1u << 0},
      {"reflect", &SurfaceMaterial::reflect, 1, 1u << 2},
      {"ssr", &SurfaceMaterial::ssr, 1, 1u << 3},
      {"voxelize", &SurfaceMaterial::voxelize, 1, 1u << 4},
      {"doublesided", &SurfaceMaterial::doublesided, 1, 1u << 6},
      {"flat", &SurfaceMaterial::flat, 1, 1u << 7},
      {"shadow cast", &SurfaceMaterial::shadowCast, 0, 1u << 8},
      {"shadow receive", &SurfaceMaterial::shadowReceive, 0, 1u << 9},
      {"terminate raytracing", &SurfaceMaterial::terminateRaytracing, 1, 1u << 11},
      {"spare 12", &SurfaceMaterial::spareFlag12, 1, 1u << 12},
      {"spare 13", &SurfaceMaterial::spareFlag13, 1, 1u << 13},
      {"specular VX", &SurfaceMaterial::specularVX, 0, 1u << 14},
      {"diffuse VX", &SurfaceMaterial::diffuseVX, 0, 1u << 15},
      {"reproject", &SurfaceMaterial::reproject, 0, 1u << 16},
      {"spare flag (no bit)", &SurfaceMaterial::spareFlag, 1, 0},
      {"visible (no bit)", &SurfaceMaterial::visible, 0, 0},
  };
  // XOR with the defaults covers both directions: setting a default-on byte to 0 clears its bit,
  // and setting a default-off byte to 1 sets it. Cases with bit 0 must change nothing.
  const uint32_t defaults = materialRecords[0].flags;
  for (const FlagCase& c : flags) {
    SurfaceMaterial m;
    m.*c.field = c.value;
    EXPECT_EQ(materialRecordFor(m).flags, defaults ^ c.bit) << c.what;
  }
  SurfaceMaterial transparent;
  transparent.transparency = 0.01f;
  // Any transparency above zero, 0.01 here, adds bit 5.
  EXPECT_EQ(materialRecordFor(transparent).flags, defaults | (1u << 5));
  SurfaceMaterial triplanar;
  triplanar.mappingMode = 1;
  // mappingMode 1 adds bit 10.
  EXPECT_EQ(materialRecordFor(triplanar).flags, defaults | (1u << 10));
}

TEST_F(MaterialTableTest, TexturesGetOneSlotPerTextureAndView) {
  materialTableBeginFrame();
  TextureDesc photo, normalMap, mask;
  photo.colorFlag = 1;  // an 8-bit image from a file: viewed in sRGB as albedo
  SurfaceMaterial a, b, c, none;
  a.albedoTexture = &photo;
  a.normalTexture = &normalMap;
  b.albedoTexture = &photo;  // the same albedo: the same slot
  b.emissiveTexture = &mask;
  c.normalTexture = &photo;  // the photo as a normal map: a linear view, a slot of its own
  c.metallicRoughnessTexture = &normalMap;
  ASSERT_EQ(materialTableAppend(a), 1);
  ASSERT_EQ(materialTableAppend(b), 2);
  ASSERT_EQ(materialTableAppend(c), 3);
  ASSERT_EQ(materialTableAppend(none), 4);
  deferredUpdateMaterialTable();

  // Keys are (texture, sRGB view), numbered in the order first met. photo as albedo is sRGB, then
  // normalMap, then mask, then photo again as a linear normal map.
  ASSERT_EQ(materialTextureSet.size(), 4u);
  EXPECT_EQ(materialTextureSet[0], (MaterialTextureKey{&photo, true}));
  EXPECT_EQ(materialTextureSet[1], (MaterialTextureKey{&normalMap, false}));
  EXPECT_EQ(materialTextureSet[2], (MaterialTextureKey{&mask, false}));
  EXPECT_EQ(materialTextureSet[3], (MaterialTextureKey{&photo, false}));
  // Returns the four slots of an entry in record order: albedo, emissive, normal,
  // metallic-roughness.
  auto slots = [](int i) {
    const GpuMaterialRecord& r = materialRecords[(size_t)i];
    return std::vector<int32_t>{r.albedoTexture, r.emissiveTexture, r.normalTexture, r.metallicRoughnessTexture};
  };
  EXPECT_EQ(slots(1), (std::vector<int32_t>{0, -1, 1, -1}));
  EXPECT_EQ(slots(2), (std::vector<int32_t>{0, 2, -1, -1}));
  // normalMap reused as c's metallic-roughness map shares slot 1, since both uses take the same
  // linear view.
  EXPECT_EQ(slots(3), (std::vector<int32_t>{-1, -1, 3, 1}));
  EXPECT_EQ(slots(4), (std::vector<int32_t>{-1, -1, -1, -1}));
  // BindMaterialTextures receives them in slot order with their views.
  const std::vector<MaterialTextureEntry> entries = materialTextureEntries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].texture, &photo);
  EXPECT_TRUE(entries[0].srgb);
  EXPECT_EQ(entries[3].texture, &photo);
  EXPECT_FALSE(entries[3].srgb);
}

// The texture layout that picks an entry's G-buffer program: the textures the entry names and,
// with at least one, triplanar mapping (mode 1 only, as the record's flag).
TEST_F(MaterialTableTest, TextureLayoutOfAnEntry) {
  TextureDesc texture;
  constexpr uint32_t A = MaterialLayoutAlbedo, E = MaterialLayoutEmissive, N = MaterialLayoutNormal,
                     M = MaterialLayoutMetallicRoughness, T = MaterialLayoutTriplanar;
  struct Case {
    const char* what;
    bool albedo, emissive, normal, metallicRoughness;
    int mapping;
    uint32_t layout;
  } cases[] = {
      {"none", false, false, false, false, 0, 0},
      {"albedo", true, false, false, false, 0, A},
      {"emissive", false, true, false, false, 0, E},
      {"normal", false, false, true, false, 0, N},
      {"metalness-roughness", false, false, false, true, 0, M},
      {"all four, triplanar", true, true, true, true, 1, A | E | N | M | T},
      {"normal, triplanar", false, false, true, false, 1, N | T},
      {"none, triplanar", false, false, false, false, 1, 0},
      {"albedo, an unknown mapping mode", true, false, false, false, 2, A},
  };
  // Each named texture adds its layout bit. T is added only with mode 1 and at least one texture.
  // Flag bit 10 follows mode 1 alone, so "none, triplanar" has layout 0 yet sets the flag.
  for (const Case& c : cases) {
    SurfaceMaterial e;
    e.albedoTexture = c.albedo ? &texture : nullptr;
    e.emissiveTexture = c.emissive ? &texture : nullptr;
    e.normalTexture = c.normal ? &texture : nullptr;
    e.metallicRoughnessTexture = c.metallicRoughness ? &texture : nullptr;
    e.mappingMode = c.mapping;
    EXPECT_EQ(materialTextureLayout(e), c.layout) << c.what;
    EXPECT_EQ((materialRecordFor(e).flags & (1u << 10)) != 0, c.mapping == 1) << c.what;
  }
}

TEST_F(MaterialTableTest, TexturesPastTheShaderArrayGetNoSlot) {
  LogCapture log;
  materialTableBeginFrame();
  // kMaterialTextureSlots + 2 materials, each with a normal texture of its own, so the slots run
  // out two materials early.
  std::vector<TextureDesc> textures((size_t)kMaterialTextureSlots + 2);
  for (TextureDesc& t : textures) {
    SurfaceMaterial e;
    e.normalTexture = &t;
    materialTableAppend(e);
  }
  deferredUpdateMaterialTable();
  // Material k + 1 gets slot k, so the material at index kMaterialTextureSlots takes the last
  // element. The two after it get −1.
  EXPECT_EQ(materialRecords[(size_t)kMaterialTextureSlots].normalTexture, kMaterialTextureSlots - 1);
  EXPECT_EQ(materialRecords[(size_t)kMaterialTextureSlots + 1].normalTexture, -1);
  // The entries stop at the array length, and the message is logged once.
  EXPECT_EQ(materialTextureEntries().size(), (size_t)kMaterialTextureSlots);
  EXPECT_EQ(log.count("material textures; the shaders take"), 1);
}

TEST_F(MaterialTableTest, AFullTableHandsOutTheDefaultEntryAndSaysSoOncePerFrame) {
  LogCapture log;
  materialTableBeginFrame();
  SurfaceMaterial e;
  e.roughness = 0.3f;
  // The appends fill entries 1..511.
  for (int i = 1; i < kMaterialTableSize; ++i) ASSERT_EQ(materialTableAppend(e), i);
  EXPECT_EQ(materialCount, 512);
  e.roughness = 0.9f;
  // When the table is full, 0 is returned and nothing is written, so later materials fall back to
  // the default entry. The second overflow adds no message.
  EXPECT_EQ(materialTableAppend(e), 0);
  EXPECT_EQ(materialTableAppend(e), 0);
  EXPECT_EQ(materialCount, 512);
  // Only entry 0 stays at the defaults; the overflowing 0.9 landed nowhere.
  EXPECT_FLOAT_EQ(materialTable[0].roughness, 0.0f) << "entry 0 is never written";
  EXPECT_FLOAT_EQ(materialTable[511].roughness, 0.3f);
  EXPECT_EQ(log.count("The material table is full"), 1);
  deferredUpdateMaterialTable();
  EXPECT_FLOAT_EQ(materialRecords[511].roughness, 0.3f);

  // A new frame resets the count to 1 and re-arms the full-table message.
  materialTableBeginFrame();
  EXPECT_EQ(materialCount, 1);
  EXPECT_EQ(materialTableAppend(e), 1);
  for (int i = 2; i < kMaterialTableSize; ++i) materialTableAppend(e);
  EXPECT_EQ(materialTableAppend(e), 0);
  EXPECT_EQ(log.count("The material table is full"), 2);
}

}  // namespace
