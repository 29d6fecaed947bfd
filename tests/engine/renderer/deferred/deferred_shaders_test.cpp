// The shared shader includes against the C++ records: a compute shader that includes them echoes
// the camera blocks, one light and one material record member by member into a buffer that must
// equal the bytes the CPU uploaded; and sampler-array elements chosen per invocation through the
// documented switch pattern give the right textures.
// Sections: the fixture; view space; blocks and records echoed by a shader; sampler arrays,
// projectors and shadow maps; the G-buffer encoding and the fragment stage; hook templates.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>

#include <vulkan/vulkan.h>
#include "engine/api/grd_commands.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_context.h"
#include "engine/core/half.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/deferred/params.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material_slot.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/view_space.h"
#include "engine/scene/entity.h"
#include "engine/scene/transform.h"
#include "engine/shaders/shader.h"
#include "support/gpu/current_renderer.h"
#include "support/gpu/draw_fixture.h"

namespace {

namespace fs = std::filesystem;

// The engine's shared includes, copied into the test's asset folder.
class SharedIncludesTest : public DrawTest {
 protected:
  // Copies the four shared includes from the engine asset tree into the test asset folder. Setup
  // fails if any is missing, since the shaders below include them by their shaders/materials/
  // paths.
  void SetUp() override {
    DrawTest::SetUp();
    const fs::path source = testpaths::data_dir() / "../../assets/shaders/materials";
    for (const char* file :
         {"commons.glsl", "commons_deferred.glsl", "basic_deferred_params.glsl", "view_space.glsl"}) {
      ASSERT_TRUE(fs::exists(source / file)) << source / file;
      testpaths::write_file(assets.path / "shaders/materials" / file, testpaths::read_file(source / file));
    }
  }
};

// Element i is base + i, so each matrix element in a block is distinct.
Matrix numbered(float base) {
  Matrix m;
  for (int i = 0; i < 16; ++i) m.m[i] = base + (float)i;
  return m;
}

// The view space every pass rebuilds positions in, one description on each side: a camera set up
// as the camera node sets it up (position, rotation, lens) draws the point that view_space.h and
// view_space.glsl rebuild from a pixel's uv and depth exactly at that pixel and depth, in front of
// the camera (+z); the shader side gives the same points and the same uv back.
TEST_F(SharedIncludesTest, ViewSpaceRebuildsWhatTheCameraProjectionDraws) {
  // One invocation per case, three vec4 results each. The first is the point rebuilt from
  // DeferredParams-style params plus its linear depth. The second is the same point from plane
  // sizes given by viewPlaneParams(fov, aspect). The third is the uv projected back plus the x, y
  // rebuilt from the light pass's plane point.
  ShaderProgram* program = computeProgram("view space", R"(#version 460
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>
layout(local_size_x = 8) in;
layout(std140) uniform ViewCases { vec4 params; vec4 near_far; vec4 cases[8]; };
layout(std430) buffer ViewResult { vec4 results[24]; };
void main() {
  uint i = gl_LocalInvocationID.x;
  float linear = linearizeDepth(cases[i].z, near_far);
  vec3 p = viewPositionFromUV(cases[i].xy, linear, params);
  results[3u * i] = vec4(p, linear);
  results[3u * i + 1u] = vec4(viewPositionFromUV(cases[i].xy, linear, viewPlaneParams(params.x, params.y)), 0.0);
  vec3 plane = vec3(cases[i].x * params.x - params.z, params.w - cases[i].y * params.y, -1.0);
  results[3u * i + 2u] = vec4(uvFromViewPosition(p, params), viewPositionFromPlane(plane, linear).xy);
}
)");
  ASSERT_FALSE(program->error);

  Camera* camera = entCreateCamera(50.0f);
  camera->aspect = 16.0f / 9.0f;
  camera->nearPlane = 0.1f;
  camera->farPlane = 100.0f;
  camera->position = Vector(5.5f, 4.5f, -7.5f);
  camera->rotation = Vector(21.694f, -36.254f, 0.0f);
  entSetupTransformation(camera);
  // The view matrix is the rigid inverse of the world matrix built from position and rotation.
  entRigidInverse(camera->world, &camera->view);

  // This mirrors the std140 block: two vec4s and eight vec4 cases, so there is no padding. Only
  // xyz of each case is filled: u, v and depth.
  struct Block {
    float params[4];
    float nearFar[4];
    float cases[8][4];
  } block = {};
  viewPlaneParams(camera->fov, camera->aspect, block.params);
  const float n = camera->nearPlane, f = camera->farPlane;
  // The same (n, f, 2nf, f − n) row DeferredParams carries, which linearizeDepth reads.
  const float nearFar[4] = {n, f, 2.0f * n * f, f - n};
  std::memcpy(block.nearFar, nearFar, sizeof nearFar);
  // The cases cover uv corners (0, 0) and (1, 1), depth 0 at the near plane, and depths close to
  // 1.
  const float cases[8][3] = {{0.5f, 0.5f, 0.5f},   {0.0f, 0.0f, 0.9f}, {1.0f, 1.0f, 0.99f}, {0.25f, 0.8f, 0.2f},
                             {0.9f, 0.1f, 0.999f}, {0.1f, 0.6f, 0.0f}, {0.7f, 0.3f, 0.95f}, {0.5f, 0.0f, 0.75f}};
  for (int i = 0; i < 8; ++i) std::memcpy(block.cases[i], cases[i], sizeof cases[i]);

  GpuBuffer* result = gpubufferCreate("ViewResult", 24 * 16);
  buffers.push_back(result);
  {
    RenderContext context;
    ASSERT_TRUE(BeginRenderCompute(context, program));
    ResourceSet set;
    set["ViewCases"] = BufferBinding::constants(&block, sizeof block);
    set["ViewResult"] = BufferBinding::range(result, 0, 24 * 16);
    BindBuffers(context, set);
    ASSERT_TRUE(Dispatch(context, 1, 1, 1));
    BarrierUsedResources(context);
    EndRender(context);
  }
  const std::vector<uint8_t> bytes = gpu_read_buffer(result, 0, 24 * 16);
  const float* got = reinterpret_cast<const float*>(bytes.data());

  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const float u = cases[i][0], v = cases[i][1], depth = cases[i][2];
    // CPU reference: linear depth, then the view-space point, from the same params block the
    // shader reads.
    const float linear = viewLinearDepth(depth, n, f);
    const Vector p = viewPositionFromUV(u, v, linear, block.params);
    EXPECT_GT(p.z, 0.0f) << "in front of the camera";
    EXPECT_NEAR(p.z, linear, 1e-4f * linear);
    // The camera's own projection draws the point at the same pixel and depth (the viewport is
    // flipped: view y up is uv y down).
    const float view4[4] = {p.x, p.y, p.z, 1.0f};
    float clip[4];
    // Row-major multiply: clip[r] is row r of the projection dotted with (x, y, z, 1).
    for (int r = 0; r < 4; ++r)
      clip[r] = camera->projection[r * 4] * view4[0] + camera->projection[r * 4 + 1] * view4[1] +
                camera->projection[r * 4 + 2] * view4[2] + camera->projection[r * 4 + 3] * view4[3];
    // NDC to uv is u = 0.5 + 0.5 x/w and v = 0.5 − 0.5 y/w, the flipped viewport; z/w must return
    // the stored depth.
    EXPECT_NEAR(0.5f + 0.5f * clip[0] / clip[3], u, 1e-4f);
    EXPECT_NEAR(0.5f - 0.5f * clip[1] / clip[3], v, 1e-4f);
    EXPECT_NEAR(clip[2] / clip[3], depth, 1e-4f);
    float backU = 0, backV = 0;
    viewUVFromPosition(p, block.params, &backU, &backV);
    EXPECT_NEAR(backU, u, 1e-5f);
    EXPECT_NEAR(backV, v, 1e-5f);
    // The world ray through the pixel passes through the point the camera's world matrix puts
    // it at.
    Vector origin, direction;
    viewWorldRay(*camera, camera->aspect, u, v, &origin, &direction);
    const Matrix& w = camera->world;
    const float world[3] = {w[0] * p.x + w[1] * p.y + w[2] * p.z + w[3], w[4] * p.x + w[5] * p.y + w[6] * p.z + w[7],
                            w[8] * p.x + w[9] * p.y + w[10] * p.z + w[11]};
    const float o[3] = {origin.x, origin.y, origin.z}, d[3] = {direction.x, direction.y, direction.z};
    // Walking the world ray this far from its origin must land on the point. The tolerance scales
    // with the distance.
    const float distance = std::sqrt((world[0] - o[0]) * (world[0] - o[0]) + (world[1] - o[1]) * (world[1] - o[1]) +
                                     (world[2] - o[2]) * (world[2] - o[2]));
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(o[a] + d[a] * distance, world[a], 1e-3f * distance) << "axis " << a;

    // The shader side: the same point from DeferredParams-style and plane-size parameters, the
    // same uv back, and the light pass's plane point (whose z is stored as -1) gives the same x, y.
    const float* r = got + 12 * i;
    const float want[3] = {p.x, p.y, p.z};
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(r[a], want[a], 1e-4f * linear) << "axis " << a;
      EXPECT_NEAR(r[4 + a], want[a], 1e-4f * linear) << "axis " << a;
    }
    EXPECT_NEAR(r[3], linear, 1e-4f * linear);
    EXPECT_NEAR(r[8], u, 1e-4f);
    EXPECT_NEAR(r[9], v, 1e-4f);
    EXPECT_NEAR(r[10], p.x, 1e-4f * linear);
    EXPECT_NEAR(r[11], p.y, 1e-4f * linear);
  }
  delete camera;
}

// A rigid transform: rotation about y by `degrees`, then the translation.
Matrix rigid(float degrees, float x, float y, float z) {
  Matrix m;
  MatrixFromEulerDegrees(&m, 0.0f, degrees, 0.0f);
  m.m[3] = x;
  m.m[7] = y;
  m.m[11] = z;
  return m;
}

// One word per member, in declaration order, written by a single invocation through the global
// counter at. The word counts in the comments sum to kWords, and the buffer is later compared byte
// for byte with the CPU structs in the same order. Reserved members are echoed too, so CPU and
// shader layouts must agree on every word.
const char* kEchoShader = R"(#version 460
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>
#include <shaders/materials/basic_deferred_params.glsl>
layout(local_size_x = 1) in;
layout(std430) buffer EchoResult { uint words[]; };
layout(std140) uniform EchoParams { int material_entry; };

uint at = 0u;
void putF(float v) { words[at++] = floatBitsToUint(v); }
void putI(int v) { words[at++] = uint(v); }
void putU(uint v) { words[at++] = v; }
void putV4(vec4 v) { putF(v.x); putF(v.y); putF(v.z); putF(v.w); }
void putV3(vec3 v) { putF(v.x); putF(v.y); putF(v.z); }
// Row by row, as the engine stores matrices: row r, column c is m[c][r].
void putM(mat4 m) { for (int r = 0; r < 4; ++r) for (int c = 0; c < 4; ++c) putF(m[c][r]); }

void main() {
  // DeferredParams, 96 words.
  putM(deferred.projection); putM(deferred.world); putM(deferred.previous_world);
  putM(deferred.inverse_view); putM(deferred.previous_view);
  putV3(deferred.camera_position); putF(deferred.reserved);
  putV4(deferred.projection_params); putV4(deferred.near_far); putV4(deferred.target_size);
  // BasicDeferredParamsBuffer, 56 words.
  putM(basic.mModelview); putM(basic.world); putM(basic.mProjection);
  putV4(basic.near_far); putV4(basic.camera_position);
  // Light 1, 184 words.
  LightPropertiesGPU l = lights[1];
  putV4(l.color); putV4(l.direction); putV4(l.position); putV4(l.up); putV4(l.right);
  putF(l.dimensions.x); putF(l.dimensions.y); putF(l.reserved.x); putF(l.reserved.y);
  putF(l.intensity); putF(l.range); putF(l.cone_cos); putF(l.roughness_modifier);
  putI(l.area); putU(l.flags); putI(l.projector_index); putF(l.projector_intensity);
  for (int i = 0; i < 4; ++i) putI(l.shadowmap_index[i]);
  putV4(l.cascade_splits);
  putM(l.view);
  for (int f = 0; f < 4; ++f) putM(l.projection[f]);
  for (int f = 0; f < 4; ++f) putM(l.view_projection[f]);
  // Material entry, 22 words (the last two are not written by the CPU).
  MaterialPropertiesGPU m = materialGet(material_entry);
  putV3(m.diffuse); putF(m.transparency); putV3(m.emissive); putF(m.roughness);
  putV3(m.triplanar_scale); putF(m.spare);
  putF(m.normal_factor); putF(m.emissive_factor); putF(m.temporal_factor); putF(m.shadowmap_bias);
  putF(m.metalness); putI(m.albedo_texture); putI(m.emissive_texture); putI(m.normal_texture);
  putI(m.metalic_roughness_texture); putU(m.flags);
  // DeferredCompositeSetupBuffer, 28 words.
  putV4(shading.ambient); putV4(shading.fill); putV4(shading.fog_color);
  putF(shading.fog_range); putF(shading.fog_height); putF(shading.fog_height_density);
  putF(shading.vx_occlusion_strength); putF(shading.ssao_specular_from_diffuse);
  putF(shading.vx_illumination_strength); putF(shading.vx_illumination_base_strength);
  putF(shading.ssr_strength); putF(shading.ssao_intensity); putF(shading.volumetric_fog_strength);
  putF(shading.volumetric_fog_intensity); putF(shading.rt_strength); putF(shading.envmap_intensity);
  putF(shading.new_frame_blend_factor); putF(shading.neighborhood_clamp_gamma); putI(shading.blend_mode);
}
)";

TEST_F(SharedIncludesTest, BlocksAndRecordsReachTheShaderAsTheCpuLaysThemOut) {
  ShaderProgram* program = computeProgram("echo", kEchoShader);
  ASSERT_FALSE(program->error);
  // Creates the shared records and bindings that bindSceneMaterialsAndLights hands out below.
  deferredCreateSharedRecords();

  // The current renderer's cameras.
  DeferredRenderer renderer;
  renderer.camera.fov = 60.0f;
  renderer.camera.nearPlane = 0.5f;
  renderer.camera.farPlane = 250.0f;
  renderer.camera.projection = numbered(1.0f);
  renderer.camera.world = rigid(30.0f, 1.0f, 2.0f, 3.0f);
  renderer.camera.view = rigid(-30.0f, 4.0f, 5.0f, 6.0f);
  renderer.previousCamera.world = numbered(100.0f);
  renderer.previousCamera.view = numbered(200.0f);
  ScopedCurrentRenderer current(&renderer);

  // Two lights: light 1 is a shadowed spot light with a projector after a four-face directional.
  Light directional, spot;
  directional.lightType = LightType_Directional;
  directional.lit = directional.castsShadow = true;
  directional.shadowFaceCount = 4;
  spot.lightType = LightType_Spot;
  // The spot is volumetric and area as well, so those flag bits and the area int take non-default
  // values in the echoed record.
  spot.lit = spot.castsShadow = spot.volumetric = spot.area = true;
  spot.shadowFaceCount = 1;
  spot.fov = 50.0f;
  spot.farPlane = 40.0f;
  spot.world = rigid(45.0f, -1.0f, 7.0f, 2.5f);
  spot.view = numbered(-20.0f);
  // All four projections are set although only one face is used; the byte comparison covers
  // whatever the record keeps of them.
  for (int f = 0; f < 4; ++f) spot.cascadeProjection[f] = numbered(10.0f * (float)f + 0.5f);
  spot.colour = Vector4(0.25f, 0.5f, 0.75f, 0.0f);
  spot.dimensions[0] = 2.0f;
  spot.dimensions[1] = 3.0f;
  spot.intensity = 8.0f;
  spot.roughnessModifier = 0.3f;
  TextureDesc projector;
  spot.projectedImage = &projector;
  spot.projectedImageIntensity = 0.6f;
  deferredCollectLights({&directional, &spot});

  // Material entry 1 with every field set.
  materialTableBeginFrame();
  TextureDesc albedo, normal;
  // colorFlag 1 gives the albedo an sRGB view, and it is the first texture met, so slot 0.
  albedo.colorFlag = 1;
  SurfaceMaterial entry;
  const float diffuse[3] = {0.1f, 0.2f, 0.3f}, emissive[3] = {0.4f, 0.5f, 0.6f}, scale[3] = {1.5f, 2.5f, 3.5f};
  std::memcpy(entry.diffuse, diffuse, sizeof diffuse);
  std::memcpy(entry.emissive, emissive, sizeof emissive);
  std::memcpy(entry.triplanarScale, scale, sizeof scale);
  entry.transparency = 0.25f;
  entry.roughness = 0.7f;
  entry.spare = 9.0f;
  entry.metalness = 0.8f;
  entry.normalFactor = 0.9f;
  entry.shadowmapBias = 0.002f;
  entry.emissiveFactor = 4.0f;
  entry.temporalFactor = 0.5f;
  entry.albedoTexture = &albedo;
  entry.normalTexture = &normal;
  entry.mappingMode = 1;
  entry.reflective = entry.voxelize = 1;
  ASSERT_EQ(materialTableAppend(entry), 1);
  deferredUpdateMaterialTable();

  SceneShadingSettings shading;
  for (int i = 0; i < 4; ++i) {
    shading.ambient[i] = 0.1f * (float)i;
    shading.fill[i] = 1.0f + (float)i;
    shading.fogColor[i] = 2.0f + (float)i;
  }
  // fogRange and the 14 floats after it, through neighborhood_clamp_gamma in the shader's order,
  // get 10..24. This relies on those 15 members lying contiguously ahead of blendMode.
  float* tail = &shading.fogRange;
  for (int i = 0; i < 15; ++i) tail[i] = 10.0f + (float)i;
  shading.blendMode = 2;

  // 96 + 56 + 184 + 22 + 28 = 386 words.
  constexpr uint32_t kWords = 96 + 56 + 184 + 22 + 28;
  GpuBuffer* result = gpubufferCreate("EchoResult", kWords * 4);
  buffers.push_back(result);
  // The std140 block EchoParams is 16 bytes; bind exactly what the CPU object holds.
  const int32_t echoParams[4] = {1, 0, 0, 0};
  BasicDeferredParamsGPU basic;
  // Filled on the CPU from the current renderer's camera and bound as constants, so the echo shows
  // the bytes the CPU built.
  deferredCameraConstants(&basic, &renderer.camera);
  {
    RenderContext context;
    ASSERT_TRUE(BeginRenderCompute(context, program));
    ResourceSet set = bindSceneMaterialsAndLights();
    set["EchoResult"] = BufferBinding::range(result, 0, kWords * 4);
    set["EchoParams"] = BufferBinding::constants(echoParams, sizeof echoParams);
    set["BasicDeferredParamsBuffer"] = BufferBinding::constants(&basic, sizeof basic);
    set["DeferredCompositeSetupBuffer"] = BufferBinding::constants(&shading, sizeof shading);
    // The shader's DeferredParams are built for a 64 × 36 target.
    deferredDispatchWithParams(context, 64, 36, 1, 1, TextureSet{}, set, true);
    EndRender(context);
  }
  const std::vector<uint8_t> got = gpu_read_buffer(result, 0, kWords * 4);
  // The renderer stays current until the read, then is released before the CPU side recomputes.
  current.restore();

  DeferredParamsGPU params{};
  // Recomputed with the same renderer and the same 64 × 36 size, so the bytes are comparable.
  deferredFillParams(&renderer, 64, 36, &params);
  size_t at = 0;
  // Compares word by word and then advances at, so the blocks must be checked in the order the
  // shader wrote them.
  auto expectBytes = [&](const void* cpu, size_t size, const char* what) {
    ASSERT_LE(at + size, got.size());
    const uint8_t* c = static_cast<const uint8_t*>(cpu);
    for (size_t i = 0; i < size; i += 4)
      EXPECT_EQ(0, std::memcmp(c + i, got.data() + at + i, 4)) << what << " at byte " << i;
    at += size;
  };
  expectBytes(&params, sizeof params, "DeferredParams");
  expectBytes(&basic, sizeof basic, "BasicDeferredParamsBuffer");
  expectBytes(&lightRecords[1], sizeof(GpuLightRecord), "light record 1");
  // Only 88 bytes, the 22 words the shader echoes.
  expectBytes(&materialRecords[1], 88, "material record 1");
  expectBytes(&shading, sizeof shading, "DeferredCompositeSetupBuffer");
  // The fields are what the CPU meant, not only equal bytes.
  EXPECT_EQ(lightRecords[1].shadowmapIndex[0], 4);
  EXPECT_EQ(lightRecords[1].projectorIndex, 0);
  EXPECT_EQ(materialRecords[1].albedoTexture, 0);
  EXPECT_EQ(materialRecords[1].normalTexture, 1);
}

// Twelve textures of distinct colours in "material_textures"; each invocation picks an element
// from its own slot value (different in neighbouring invocations, and -1 or past the array for
// some), through sampleMaterialTextureLod.
TEST_F(SharedIncludesTest, SamplerArrayElementsChosenPerInvocationThroughTheSwitch) {
  ShaderProgram* program = computeProgram("pick", R"(#version 460
#include <shaders/materials/commons.glsl>
layout(local_size_x = 16) in;
layout(std430) readonly buffer PickSlots { int slots[16]; };
layout(std430) buffer PickResult { vec4 colors[16]; };
void main() {
  uint i = gl_LocalInvocationID.x;
  colors[i] = sampleMaterialTextureLod(slots[i], vec2(0.5), 0.0, vec4(-1.0));
}
)");
  ASSERT_FALSE(program->error);
  std::vector<MaterialTextureEntry> entries;
  // Every k gives a different colour, so a wrong element shows as a wrong value rather than a
  // coincidence.
  auto colourOf = [](int k) {
    return std::array<float, 4>{(float)(k + 1) / 16.0f, (float)(12 - k) / 16.0f, (float)(k % 3) / 4.0f, 1.0f};
  };
  for (int k = 0; k < kMaterialTextureSlots; ++k) {
    TextureDesc* t = txtCreate("pick texture", TEXTURE_2D, 2, 2, IMAGE_TYPE_RGBA16F);
    textures.push_back(t);
    const auto c = colourOf(k);
    txtClearColor(t->id, c.data());
    entries.push_back(MaterialTextureEntry{t, false});
  }
  // Neighbouring invocations pick different elements. −1 and values of the array size or more must
  // return the fallback.
  const int32_t slots[16] = {3, 0, 11, 7, -1, 5, 12, 1, 9, 2, 10, 4, 6, 8, 100, 3};
  GpuBuffer* slotBuffer = gpubufferCreate("PickSlots", sizeof slots);
  gpubufferUpdate(slotBuffer, 0, sizeof slots, slots);
  GpuBuffer* result = gpubufferCreate("PickResult", 16 * 16);
  buffers.push_back(slotBuffer);
  buffers.push_back(result);
  {
    RenderContext context;
    ASSERT_TRUE(BeginRenderCompute(context, program));
    ResourceSet set;
    set["PickSlots"] = BufferBinding::range(slotBuffer, 0, sizeof slots);
    set["PickResult"] = BufferBinding::range(result, 0, 16 * 16);
    BindBuffers(context, set);
    BindMaterialTextures(context, entries);
    ASSERT_TRUE(Dispatch(context, 1, 1, 1));
    BarrierUsedResources(context);
    EndRender(context);
  }
  const std::vector<uint8_t> bytes = gpu_read_buffer(result, 0, 16 * 16);
  const float* got = reinterpret_cast<const float*>(bytes.data());
  for (int i = 0; i < 16; ++i) {
    const int slot = slots[i];
    const bool inside = slot >= 0 && slot < kMaterialTextureSlots;
    // Out-of-range slots expect the vec4(−1) fallback passed to sampleMaterialTextureLod.
    const auto want = inside ? colourOf(slot) : std::array<float, 4>{-1, -1, -1, -1};
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(got[i * 4 + c], want[(size_t)c], 1e-3) << "invocation " << i << " slot " << slot << " channel " << c;
  }
}

// Projected images end to end: the light list numbers the projectors, BindLightSamplers fills
// "LightProjectorSamplers" from those numbers and the shader reaches each light's image through
// sampleLightProjector. Five projector lights with no shadow faces between them: four distinct
// images, the fifth refused.
TEST_F(SharedIncludesTest, EachProjectorLightSeesItsOwnImage) {
  ShaderProgram* program = computeProgram("projectors", R"(#version 460
#include <shaders/materials/commons.glsl>
layout(local_size_x = 5) in;
layout(std430) buffer ProjectorResult { vec4 colors[5]; };
void main() {
  uint i = gl_LocalInvocationID.x;
  LightPropertiesGPU l = lights[i];
  colors[i] = (l.flags & LIGHT_FLAG_PROJECTOR) != 0u ? sampleLightProjector(l.projector_index, vec2(0.5)) : vec4(-1.0);
}
)");
  ASSERT_FALSE(program->error);
  deferredCreateSharedRecords();
  std::vector<Light> lights(5);
  std::vector<Light*> pointers;
  auto colourOf = [](int k) { return std::array<float, 4>{0.2f * (float)k, 1.0f - 0.2f * (float)k, 0.5f, 1.0f}; };
  for (int k = 0; k < 5; ++k) {
    TextureDesc* t = txtCreate("projected image", TEXTURE_2D, 2, 2, IMAGE_TYPE_RGBA16F);
    textures.push_back(t);
    const auto c = colourOf(k);
    txtClearColor(t->id, c.data());
    RenderContext context;  // BindLightSamplers expects the images readable already
    BeginRender(context);
    ImageTransition(context, txtTableGet(t->id), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, kAccessShaderRead);
    EndRender(context);
    lights[(size_t)k].lightType = LightType_Spot;
    lights[(size_t)k].lit = true;
    lights[(size_t)k].projectedImage = t;
    pointers.push_back(&lights[(size_t)k]);
  }
  // Resets the per-frame projector state before the lights are collected.
  lightListBeginFrame();
  deferredCollectLights(pointers);
  GpuBuffer* result = gpubufferCreate("ProjectorResult", 5 * 16);
  buffers.push_back(result);
  {
    RenderContext context;
    ASSERT_TRUE(BeginRenderCompute(context, program));
    ResourceSet set = bindSceneMaterialsAndLights();
    set["ProjectorResult"] = BufferBinding::range(result, 0, 5 * 16);
    BindBuffers(context, set);
    BindLightSamplers(context, lightSamplerEntries());
    ASSERT_TRUE(Dispatch(context, 1, 1, 1));
    BarrierUsedResources(context);
    EndRender(context);
  }
  const std::vector<uint8_t> bytes = gpu_read_buffer(result, 0, 5 * 16);
  const float* got = reinterpret_cast<const float*>(bytes.data());
  for (int k = 0; k < 5; ++k) {
    // The light at kLightProjectorSlots is refused and loses its flag, so the shader writes −1
    // instead of sampling.
    const auto want = k < kLightProjectorSlots ? colourOf(k) : std::array<float, 4>{-1, -1, -1, -1};
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[k * 4 + c], want[(size_t)c], 1e-3) << "light " << k << " channel " << c;
  }
}

// Shadow maps the same way: two shadowed spot lights whose maps hold depth 0.3 and 0.7, and an
// element past the array. A reference depth of 0.5 is behind the first map and in front of the
// second.
TEST_F(SharedIncludesTest, ShadowMapsThroughTheirElements) {
  ShaderProgram* program = computeProgram("shadows", R"(#version 460
#include <shaders/materials/commons.glsl>
layout(local_size_x = 3) in;
layout(std430) buffer ShadowResult { vec2 values[3]; };
void main() {
  uint i = gl_LocalInvocationID.x;
  int slot = i < 2u ? lightShadowmapIndex(lights[i], 0) : LIGHT_SHADOWMAP_COUNT;
  values[i] = vec2(sampleShadowmapCompare(slot, vec3(0.5, 0.5, 0.5)), sampleShadowmapDepth(slot, vec2(0.5)));
}
)");
  ASSERT_FALSE(program->error);
  deferredCreateSharedRecords();
  Light lights[2];
  const float depths[2] = {0.3f, 0.7f};
  for (int k = 0; k < 2; ++k) {
    TextureDesc* t = txtCreate("shadow depth", TEXTURE_2D, 4, 4, IMAGE_TYPE_DEPTH32);
    textures.push_back(t);
    RenderContext context;
    BeginRender(context);
    // Each map is cleared to its own depth, then made shader-readable before binding.
    ClearDepth(context, t->id, depths[k]);
    ImageTransition(context, txtTableGet(t->id), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, kAccessShaderRead);
    EndRender(context);
    lights[k].lightType = LightType_Spot;
    lights[k].lit = lights[k].castsShadow = true;
    lights[k].shadowFaceCount = 1;
    lights[k].shadowFramebuffers[0] = fbCreate("shadow");
    framebuffers.push_back(lights[k].shadowFramebuffers[0]);
    fbAttach(lights[k].shadowFramebuffers[0], FB_SLOT_DEPTH, t);
  }
  deferredCollectLights({&lights[0], &lights[1]});
  // Each light has one face, so the second light's map is element 1.
  EXPECT_EQ(lightRecords[1].shadowmapIndex[0], 1);
  GpuBuffer* result = gpubufferCreate("ShadowResult", 3 * 8);
  buffers.push_back(result);
  {
    RenderContext context;
    ASSERT_TRUE(BeginRenderCompute(context, program));
    ResourceSet set = bindSceneMaterialsAndLights();
    set["ShadowResult"] = BufferBinding::range(result, 0, 3 * 8);
    BindBuffers(context, set);
    BindLightSamplers(context, lightSamplerEntries());
    ASSERT_TRUE(Dispatch(context, 1, 1, 1));
    BarrierUsedResources(context);
    EndRender(context);
  }
  const std::vector<uint8_t> bytes = gpu_read_buffer(result, 0, 3 * 8);
  const float* got = reinterpret_cast<const float*>(bytes.data());
  // Against reference 0.5, the map at 0.3 compares 1 and the map at 0.7 compares 0. Past the array
  // the compare gives 0 and the depth reads 1.
  const float want[3][2] = {{1.0f, 0.3f}, {0.0f, 0.7f}, {0.0f, 1.0f}};
  for (int k = 0; k < 3; ++k) {
    EXPECT_FLOAT_EQ(got[2 * k], want[k][0]) << "compare " << k;
    EXPECT_NEAR(got[2 * k + 1], want[k][1], 1e-6) << "depth " << k;
  }
}

// The G-buffer encoding: normals through the octahedral 15 + 15-bit packing and back, the cleared
// value read as "no surface", and the material and tag channels.
TEST_F(SharedIncludesTest, GBufferEncoding) {
  ShaderProgram* program = computeProgram("gbuffer", R"(#version 460
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>
layout(local_size_x = 16) in;
layout(std430) readonly buffer GBufferNormals { vec4 normals[16]; };
layout(std430) buffer GBufferResult { uvec4 codes[16]; vec4 decoded[16]; uvec4 tags; uvec4 fields; };
void main() {
  uint i = gl_LocalInvocationID.x;
  uint code = gbufferEncodeNormal(normals[i].xyz);
  codes[i] = uvec4(code, gbufferHasSurface(code) ? 1u : 0u, gbufferHasSurface(GBUFFER_NORMAL_EMPTY) ? 1u : 0u, 0u);
  decoded[i] = vec4(gbufferDecodeNormal(code), 0.0);
  if (i == 0u) {
    MaterialPropertiesGPU m = materialGet(0);
    m.flags = MATERIAL_FLAG_REFLECTIVE | MATERIAL_FLAG_FLAT;
    tags = gbufferEncodeMaterialTags(0.25, 0.75, 37, gbufferSurfaceBits(m), 0xA1B2C345u);
    fields = uvec4(uint(gbufferMaterialIndex(tags)), gbufferTags(tags), gbufferWantsRaytrace(tags) ? 1u : 0u,
                   uint(round(gbufferRoughness(tags) * 1000.0)));
  }
}
)");
  ASSERT_FALSE(program->error);
  deferredCreateSharedRecords();
  // The first six normals are the axis directions, the octahedron's vertices. The other ten come
  // from spherical angles.
  float normals[16][4] = {{1, 0, 0, 0}, {-1, 0, 0, 0}, {0, 1, 0, 0}, {0, -1, 0, 0}, {0, 0, 1, 0}, {0, 0, -1, 0}};
  for (int i = 6; i < 16; ++i) {
    const float a = 0.7f * (float)i, b = 0.37f * (float)(i * i);
    normals[i][0] = std::cos(a) * std::sin(b);
    normals[i][1] = std::sin(a) * std::sin(b);
    normals[i][2] = std::cos(b);
  }
  GpuBuffer* input = gpubufferCreate("GBufferNormals", sizeof normals);
  gpubufferUpdate(input, 0, sizeof normals, normals);
  // 256 bytes of codes, 256 of decoded normals, and 32 for the tags and fields uvec4s.
  const uint32_t size = 16 * 16 + 16 * 16 + 32;
  GpuBuffer* result = gpubufferCreate("GBufferResult", size);
  buffers.push_back(input);
  buffers.push_back(result);
  {
    RenderContext context;
    ASSERT_TRUE(BeginRenderCompute(context, program));
    ResourceSet set = bindSceneMaterialsAndLights();
    set["GBufferNormals"] = BufferBinding::range(input, 0, sizeof normals);
    set["GBufferResult"] = BufferBinding::range(result, 0, size);
    BindBuffers(context, set);
    ASSERT_TRUE(Dispatch(context, 1, 1, 1));
    BarrierUsedResources(context);
    EndRender(context);
  }
  const std::vector<uint8_t> bytes = gpu_read_buffer(result, 0, size);
  const uint32_t* codes = reinterpret_cast<const uint32_t*>(bytes.data());
  const float* decoded = reinterpret_cast<const float*>(bytes.data() + 256);
  // tags[0..3] is the packed uvec4 and tags[4..7] the fields decoded from it.
  const uint32_t* tags = reinterpret_cast<const uint32_t*>(bytes.data() + 512);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(codes[4 * i] & 0xC0000000u, 0u) << "normal " << i << ": bits 30 and 31 stay clear";
    EXPECT_EQ(codes[4 * i + 1], 1u) << "a written normal is a surface";
    EXPECT_EQ(codes[4 * i + 2], 0u) << "the cleared value is no surface";
    float dot = 0;
    for (int c = 0; c < 3; ++c) dot += decoded[4 * i + c] * normals[i][c];
    // The decoded normal must lie within 0.001 radians of the input.
    EXPECT_GT(dot, std::cos(0.001f)) << "normal " << i;
  }
  // 0.25 · 255 = 63.75 rounds to 64, and 0.75 · 255 = 191.25 rounds to 191.
  EXPECT_EQ(tags[0], 64u | (0xB2u << 8));             // metalness 0.25 as unorm8, tag bits 16..23
  EXPECT_EQ(tags[1], 191u | (0xA1u << 8));            // roughness 0.75 as unorm8, tag bits 24..31
  EXPECT_EQ(tags[2], 37u | (1u << 15) | (1u << 14));  // index, ray tracing (reflective), flat
  EXPECT_EQ(tags[3], 0xC345u);                        // tag bits 0..15
  EXPECT_EQ(tags[4], 37u);
  EXPECT_EQ(tags[5], 0xA1B2C345u) << "all 32 tag bits come back";
  EXPECT_EQ(tags[6], 1u);
  EXPECT_EQ(tags[7], 749u);  // 191 / 255
}

// A fragment stage of the Deferred pass writes the four G-buffer targets through gbufferWrite,
// its albedo from a material texture sampled with implicit derivatives.
TEST_F(SharedIncludesTest, FragmentStageWritesTheGBuffer) {
  // Vertices 0, 1 and 2 give p = (0, 0), (2, 0), (0, 2), a clip triangle (−1, −1), (3, −1), (−1,
  // 3) that covers the whole target.
  ShaderProgram* program = graphicsProgram("gbuffer_write", R"(#version 460
void main() {
  vec2 p = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
  gl_Position = vec4(p * 2.0 - 1.0, 0.5, 1.0);
}
)",
                                           R"(#version 460
#define GBUFFER_OUTPUTS 1
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>
void main() {
  MaterialPropertiesGPU m = materialGet(base_material.material_index);
  vec2 uv = gl_FragCoord.xy / 8.0;
  vec3 albedo = sampleMaterialTexture(m.albedo_texture, uv, vec4(0.5)).rgb * m.diffuse;
  gbufferWrite(albedo, vec3(0.0, 0.0, -1.0), m.metalness, m.roughness, m.emissive * m.emissive_factor,
               base_material.material_index, base_material.tag_mask);
}
)");
  ASSERT_FALSE(program->error);
  deferredCreateSharedRecords();
  materialTableBeginFrame();
  TextureDesc* texture = txtCreate("albedo", TEXTURE_2D, 2, 2, IMAGE_TYPE_RGBA16F);
  textures.push_back(texture);
  const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  txtClearColor(texture->id, grey);
  SurfaceMaterial entry;
  entry.diffuse[0] = 1.0f;
  entry.diffuse[1] = 0.5f;
  entry.emissive[2] = 0.25f;
  entry.emissiveFactor = 2.0f;
  entry.roughness = 1.0f;
  entry.albedoTexture = texture;
  entry.reflective = 1;
  ASSERT_EQ(materialTableAppend(entry), 1);
  deferredUpdateMaterialTable();

  const float zero[4] = {0, 0, 0, 0};
  // The albedo target's framebuffer gets the normal, tags and emissive textures as colour
  // attachments 1 to 3.
  Target albedo = colorTarget(8, 8, IMAGE_TYPE_RGBA16F, zero);
  TextureDesc* normal = txtCreate("normal", TEXTURE_2D, 8, 8, IMAGE_TYPE_R32UI);
  TextureDesc* tags = txtCreate("tags", TEXTURE_2D, 8, 8, IMAGE_TYPE_RGBA16UI);
  TextureDesc* emissive = txtCreate("emissive", TEXTURE_2D, 8, 8, IMAGE_TYPE_RGBA16F);
  for (TextureDesc* t : {normal, tags, emissive}) textures.push_back(t);
  fbAttach(albedo.framebuffer, FB_SLOT_COLOR1, normal);
  fbAttach(albedo.framebuffer, FB_SLOT_COLOR2, tags);
  fbAttach(albedo.framebuffer, FB_SLOT_COLOR3, emissive);
  setcurrent(albedo.framebuffer);
  // 16 + 12 + 4 + 4 = 36 bytes, the size bound below.
  struct {
    float colorFactor[4] = {1, 1, 1, 1};
    int32_t params[3] = {0, 0, 0};
    int32_t materialIndex = 1;
    uint32_t tagMask = 0x81408004;  // tags 2, 15, 22, 24 and 31
  } base;
  RenderState state;
  // No depth test or write, so every covered texel takes the fragment's output.
  state.cull = 2;
  state.depthTest = 0;
  state.depthWrite = 0;
  {
    RenderContext context;
    ASSERT_TRUE(BeginRenderGfx(context, program, albedo.framebuffer, state));
    ResourceSet set = bindSceneMaterialsAndLights();
    set["BaseMaterialPropertiesBuffer"] = BufferBinding::constants(&base, 36);
    BindBuffers(context, set);
    BindMaterialTextures(context, materialTextureEntries());
    ASSERT_TRUE(Draw(context, DRAW_TRIANGLE_LIST, 0, 3, 1));
    EndRender(context);
  }
  // Decodes the four 16-bit floats of an RGBA16F texel, 8 bytes per texel.
  auto halves = [](const std::vector<uint8_t>& bytes, size_t texel) {
    std::array<float, 4> v{};
    for (size_t c = 0; c < 4; ++c) {
      uint16_t h;
      std::memcpy(&h, &bytes[texel * 8 + c * 2], 2);
      v[c] = HalfToFloat(h);
    }
    return v;
  };
  const std::vector<uint8_t> a = gpu_read_texture(albedo.texture->id);
  const std::vector<uint8_t> n = gpu_read_texture(normal->id);
  const std::vector<uint8_t> t = gpu_read_texture(tags->id);
  const std::vector<uint8_t> e = gpu_read_texture(emissive->id);
  // The first texel, one in the middle, and the last of the 8 × 8 = 64.
  for (size_t texel : {size_t(0), size_t(27), size_t(63)}) {
    SCOPED_TRACE(texel);
    // Albedo is grey 0.5 times diffuse (1, 0.5, 0) = (0.5, 0.25, 0). Emissive is (0, 0, 0.25) · 2
    // = (0, 0, 0.5).
    EXPECT_EQ(halves(a, texel), (std::array<float, 4>{0.5f, 0.25f, 0.0f, 1.0f}));
    EXPECT_EQ(halves(e, texel), (std::array<float, 4>{0.0f, 0.0f, 0.5f, 0.0f}));
    uint32_t code;
    std::memcpy(&code, &n[texel * 4], 4);
    EXPECT_EQ(code & 0x80000000u, 0u);
    uint16_t channels[4];
    std::memcpy(channels, &t[texel * 8], 8);
    // Mask bit 22 is bit 6 of tag bits 16..23, 0x40. Bits 24 and 31 give 0x81, and bits 2 and 15
    // give the low word 0x8004.
    EXPECT_EQ(channels[0], 0x40u << 8) << "metalness 0, tag bits 16..23 above it";
    EXPECT_EQ(channels[1], 255u | (0x81u << 8)) << "roughness 1, tag bits 24..31 above it";
    EXPECT_EQ(channels[2], 1u | (1u << 15) | (1u << 11)) << "index 1, ray tracing, shadow receive";
    EXPECT_EQ(channels[3], 0x8004);
  }
}

// The slot's hook template pasted as INLINE_MATERIAL_OVERRIDE: as it stands every hook is off;
// with the albedo block's "#if 0" made true the shader sees MATERIAL_OVERRIDE_ALBEDO and its
// edited body runs. The material table is the zero table deferredCreateSharedRecords binds.
TEST_F(SharedIncludesTest, HookTemplateCompilesAndAnEnabledHookIsSeen) {
  deferredCreateSharedRecords();
  testpaths::write_file(assets.path / "shaders/hooks.comp", R"(#version 460
#include <shaders/materials/commons.glsl>
#inline <INLINE_MATERIAL_OVERRIDE>
layout(local_size_x = 1) in;
layout(std430) buffer HookResult { vec4 result; uint enabled; };
void main() {
  vec4 a = vec4(0.25) + vec4(materialGet(0).roughness);
#ifdef MATERIAL_OVERRIDE_ALBEDO
  a = getMaterialAlbedo(materialGet(0), a, vec3(0.0), vec3(0.0), vec3(0.0, 0.0, 1.0), vec3(0.0, 0.0, 1.0));
  enabled = 1u;
#else
  enabled = 0u;
#endif
  result = a;
}
)");
  std::string enabled = kMaterialSlotHookTemplate;
  const std::string off = "#if 0\n#define MATERIAL_OVERRIDE_ALBEDO";
  // The template's albedo block starts at position 2 with "#if 0", so replacing just those 5
  // characters enables only that hook.
  ASSERT_EQ(enabled.find(off), 2u);
  enabled.replace(2, 5, "#if 1");
  const size_t body = enabled.find("return albedo;");
  ASSERT_NE(body, std::string::npos);
  // "return albedo;" is 14 characters, replaced with a body that doubles the value.
  enabled.replace(body, 14, "return albedo * 2.0;");

  for (const std::string& text : {std::string(kMaterialSlotHookTemplate), enabled}) {
    // The text differs from the template only in the enabled run.
    const bool on = text != kMaterialSlotHookTemplate;
    SCOPED_TRACE(on ? "albedo hook on" : "template as it stands");
    ShaderProgram* program = shaderProgramCompute("shaders/hooks.comp", {{"INLINE_MATERIAL_OVERRIDE", text}});
    programs.push_back(program);
    ASSERT_FALSE(program->error);
    GpuBuffer* result = gpubufferCreate("HookResult", 32);
    buffers.push_back(result);
    RenderContext context;
    ASSERT_TRUE(BeginRenderCompute(context, program));
    ResourceSet set = bindSceneMaterialsAndLights();
    set["HookResult"] = BufferBinding::range(result, 0, 32);
    BindBuffers(context, set);
    ASSERT_TRUE(Dispatch(context, 1, 1, 1));
    BarrierUsedResources(context);
    EndRender(context);
    // The vec4 result is at byte 0 and enabled at byte 16.
    const std::vector<uint8_t> bytes = gpu_read_buffer(result, 0, 20);
    float r;
    uint32_t flag;
    std::memcpy(&r, bytes.data(), 4);
    std::memcpy(&flag, bytes.data() + 16, 4);
    EXPECT_EQ(flag, on ? 1u : 0u);
    // Entry 0's roughness is 0, so a is 0.25. The enabled hook doubles it to 0.5.
    EXPECT_FLOAT_EQ(r, on ? 0.5f : 0.25f);
  }
}

}  // namespace
