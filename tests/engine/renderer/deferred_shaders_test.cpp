// The shared shader includes against the C++ records: a compute shader that includes them echoes
// the camera blocks, one light and one material record member by member into a buffer that must
// equal the bytes the CPU uploaded; and sampler-array elements chosen per invocation through the
// documented switch pattern give the right textures.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <cstring>

#include "../api/drawing/draw_fixture.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_framebuffer.h"
#include <vulkan/vulkan.h>
#include "engine/core/half.h"
#include "engine/renderer/deferred.h"
#include "engine/renderer/deferred_params.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material_slot.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/render_helpers.h"
#include "engine/scene/entity.h"
#include "engine/shaders/shader.h"

namespace {

namespace fs = std::filesystem;

// The engine's shared includes, copied into the test's asset folder.
class SharedIncludesTest : public DrawTest {
 protected:
  // Copies the two shared includes from the engine's asset tree into this fixture's asset folder,
  // so that the `#include <shaders/materials/...>` lines in every test shader resolve. A missing
  // source file fails the setup before any shader is compiled.
  void SetUp() override {
    DrawTest::SetUp();
    const fs::path source = testpaths::data_dir() / "../../assets/shaders/materials";
    for (const char* file : {"commons.glsl", "commons_deferred.glsl"}) {
      ASSERT_TRUE(fs::exists(source / file)) << source / file;
      testpaths::write_file(assets.path / "shaders/materials" / file, testpaths::read_file(source / file));
    }
  }
};

// Builds a matrix whose sixteen elements count up from `base`; for example, numbered(1) holds 1
// through 16. Any element that lands in the wrong place then shows up as a wrong word in the byte
// comparison.
Matrix numbered(float base) {
  Matrix m;
  for (int i = 0; i < 16; ++i) m.m[i] = base + (float)i;
  return m;
}

// A rigid transform: rotation about y by `degrees`, then the translation.
Matrix rigid(float degrees, float x, float y, float z) {
  // The translation goes into elements 3, 7 and 11, which are the last column when rows are stored
  // one after another, the same order in which the echo shader's putM writes a matrix.
  Matrix m;
  MatrixFromEulerDegrees(&m, 0.0f, degrees, 0.0f);
  m.m[3] = x;
  m.m[7] = y;
  m.m[11] = z;
  return m;
}

// Each put call appends one 32-bit word at the running index `at`. The section sizes (96, 56, 184,
// 22 and 28 words) must add up to kWords, and they must follow the order in which expectBytes
// later walks the CPU records.
const char* kEchoShader = R"(#version 460
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>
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
  putM(basic.quad_view); putM(basic.world); putM(basic.quad_projection);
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

// One invocation echoes every block. The comparison is word by word, so a shifted field shows up
// as a mismatch at its byte offset rather than as a wrong total size.
TEST_F(SharedIncludesTest, BlocksAndRecordsReachTheShaderAsTheCpuLaysThemOut) {
  ShaderProgram* program = computeProgram("echo", kEchoShader);
  ASSERT_FALSE(program->error);
  // This prepares the deferred shader state that bindSceneMaterialsAndLights binds further down.
  deferredInitShaders();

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
  // The global current renderer is pointed at this local renderer so that the dispatch reads these
  // cameras. The saved pointer is put back once the buffer has been read.
  DeferredRenderer* saved = currentDeferredRenderer;
  currentDeferredRenderer = &renderer;

  // Two lights: light 1 is a shadowed spot light with a projector after a four-face directional.
  Light directional, spot;
  // The directional light comes first and takes four shadow faces. That is why the spot light's
  // first shadow map index is expected to be 4.
  directional.lightType = LightType_Directional;
  directional.lit = directional.castsShadow = true;
  directional.shadowFaceCount = 4;
  spot.lightType = LightType_Spot;
  spot.lit = spot.castsShadow = spot.volumetric = spot.area = true;
  spot.shadowFaceCount = 1;
  spot.fov = 50.0f;
  spot.farPlane = 40.0f;
  spot.world = rigid(45.0f, -1.0f, 7.0f, 2.5f);
  spot.view = numbered(-20.0f);
  // The four cascade projections start from 0.5, 10.5, 20.5 and 30.5, so no two faces share any
  // element value.
  for (int f = 0; f < 4; ++f) spot.cascadeProjection[f] = numbered(10.0f * (float)f + 0.5f);
  spot.colour = Vector4(0.25f, 0.5f, 0.75f, 0.0f);
  spot.dimensions[0] = 2.0f;
  spot.dimensions[1] = 3.0f;
  spot.intensity = 8.0f;
  spot.roughnessModifier = 0.3f;
  // This is the only projected image in the list, so the spot light is expected to get projector
  // index 0.
  TextureDesc projector;
  spot.projectedImage = &projector;
  spot.projectedImageIntensity = 0.6f;
  deferredCollectLights({&directional, &spot});

  // Material entry 1 with every field set.
  materialTableBeginFrame();
  TextureDesc albedo, normal;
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
  // Albedo and normal are the only textures set, and they are expected to get texture indices 0
  // and 1 in that order.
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
  // The fifteen floats from fogRange onward are treated as one contiguous run. That run matches
  // the fifteen floats the shader echoes, from fog_range to neighborhood_clamp_gamma, and each
  // gets a distinct value from 10 to 24.
  float* tail = &shading.fogRange;
  for (int i = 0; i < 15; ++i) tail[i] = 10.0f + (float)i;
  shading.blendMode = 2;

  // 386 words, which is 1544 bytes: the sum of the five echoed sections.
  constexpr uint32_t kWords = 96 + 56 + 184 + 22 + 28;
  GpuBuffer* result = gpubufferCreate("EchoResult", kWords * 4);
  buffers.push_back(result);
  // The shader reads this value as material_entry and passes it to materialGet.
  const int32_t materialEntry = 1;
  BasicDeferredParamsGPU basic;
  // The basic camera block is filled on the CPU from the same camera, and the bytes that come back
  // must match it exactly.
  deferredCameraConstants(&basic, &renderer.camera);
  {
    RenderContext context;
    ASSERT_TRUE(BeginRenderCompute(context, program));
    ResourceSet set = bindSceneMaterialsAndLights();
    set["EchoResult"] = BufferBinding{1, result, kWords * 4, 0};
    set["EchoParams"] = BufferBinding{0, &materialEntry, 16, 0};
    set["BasicDeferredParamsBuffer"] = BufferBinding{0, &basic, sizeof basic, 0};
    set["DeferredCompositeSetupBuffer"] = BufferBinding{0, &shading, sizeof shading, 0};
    // The 64 by 36 target size is passed again to deferredFillParams when the expected bytes are
    // built. If the two sizes differed, target_size would not match.
    deferredDispatchWithParams(context, 64, 36, 1, 1, TextureSet{}, set, true);
    EndRender(context);
  }
  const std::vector<uint8_t> got = gpu_read_buffer(result, 0, kWords * 4);
  currentDeferredRenderer = saved;

  // The expected DeferredParams are rebuilt on the CPU from the same renderer and size, and are
  // then compared with what the shader saw.
  DeferredParamsGPU params{};
  deferredFillParams(&renderer, 64, 36, &params);
  size_t at = 0;
  // The cursor `at` advances by each record's size, so the calls below must follow the shader's
  // write order. A failed ASSERT_LE leaves only the lambda, not the whole test.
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
  // 88 bytes is the 22 words the shader echoes for a material entry.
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
  // Sixteen invocations run in one workgroup and each reads its own slot, so neighbouring lanes
  // ask for different sampler elements. An out-of-range slot must return the fallback, vec4(-1).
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
  // Every component is a multiple of 1/16 or 1/4, values an RGBA16F texture stores exactly. For
  // example, k = 0 gives (0.0625, 0.75, 0, 1), and each k gets a distinct colour.
  auto colourOf = [](int k) {
    return std::array<float, 4>{(float)(k + 1) / 16.0f, (float)(12 - k) / 16.0f, (float)(k % 3) / 4.0f, 1.0f};
  };
  // One 2×2 texture is made per material texture slot, cleared to that slot's colour, and listed
  // in slot order.
  for (int k = 0; k < kMaterialTextureSlots; ++k) {
    TextureDesc* t = txtCreate("pick texture", TEXTURE_2D, 2, 2, IMAGE_TYPE_RGBA16F);
    textures.push_back(t);
    const auto c = colourOf(k);
    txtClearColor(t->id, c.data());
    entries.push_back(MaterialTextureEntry{t, false});
  }
  // Neighbouring values differ, and 3 appears both first and last. The values -1, 12 and 100 fall
  // outside 0 to kMaterialTextureSlots − 1 when there are twelve slots, so those invocations
  // expect the fallback.
  const int32_t slots[16] = {3, 0, 11, 7, -1, 5, 12, 1, 9, 2, 10, 4, 6, 8, 100, 3};
  GpuBuffer* slotBuffer = gpubufferCreate("PickSlots", sizeof slots);
  gpubufferUpdate(slotBuffer, 0, sizeof slots, slots);
  // 16 vec4 results of 16 bytes each.
  GpuBuffer* result = gpubufferCreate("PickResult", 16 * 16);
  buffers.push_back(slotBuffer);
  buffers.push_back(result);
  {
    RenderContext context;
    ASSERT_TRUE(BeginRenderCompute(context, program));
    ResourceSet set;
    set["PickSlots"] = BufferBinding{1, slotBuffer, sizeof slots, 0};
    set["PickResult"] = BufferBinding{1, result, 16 * 16, 0};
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
    // This is the same bounds rule the expected result relies on: only slots inside the array map
    // to a texture colour, and everything else expects -1 in every channel.
    const bool inside = slot >= 0 && slot < kMaterialTextureSlots;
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
  // Each invocation reads one light. A light without the projector flag writes -1, which is how a
  // refused projector shows up.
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
  deferredInitShaders();
  // The vector is sized once and never grows, so the pointers handed to deferredCollectLights stay
  // valid.
  std::vector<Light> lights(5);
  std::vector<Light*> pointers;
  // k = 0 gives (0, 1, 0.5, 1) and k = 4 gives (0.8, 0.2, 0.5, 1), so each light's image can be
  // told apart.
  auto colourOf = [](int k) { return std::array<float, 4>{0.2f * (float)k, 1.0f - 0.2f * (float)k, 0.5f, 1.0f}; };
  for (int k = 0; k < 5; ++k) {
    TextureDesc* t = txtCreate("projected image", TEXTURE_2D, 2, 2, IMAGE_TYPE_RGBA16F);
    textures.push_back(t);
    const auto c = colourOf(k);
    txtClearColor(t->id, c.data());
    // Each image is moved to the shader-read layout in its own short recording before any binding
    // happens.
    RenderContext context;  // BindLightSamplers expects the images readable already
    BeginRender(context);
    ImageTransition(context, txtTableGet(t->id), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, kAccessShaderRead);
    EndRender(context);
    // Spot lights that are lit and carry an image but do not cast shadows, so no shadow faces are
    // numbered between the projectors.
    lights[(size_t)k].lightType = LightType_Spot;
    lights[(size_t)k].lit = true;
    lights[(size_t)k].projectedImage = t;
    pointers.push_back(&lights[(size_t)k]);
  }
  // The light list is cleared before collecting, so only these five lights are numbered.
  lightListBeginFrame();
  deferredCollectLights(pointers);
  GpuBuffer* result = gpubufferCreate("ProjectorResult", 5 * 16);
  buffers.push_back(result);
  {
    RenderContext context;
    ASSERT_TRUE(BeginRenderCompute(context, program));
    ResourceSet set = bindSceneMaterialsAndLights();
    set["ProjectorResult"] = BufferBinding{1, result, 5 * 16, 0};
    BindBuffers(context, set);
    BindLightSamplers(context, lightSamplerEntries());
    ASSERT_TRUE(Dispatch(context, 1, 1, 1));
    BarrierUsedResources(context);
    EndRender(context);
  }
  const std::vector<uint8_t> bytes = gpu_read_buffer(result, 0, 5 * 16);
  const float* got = reinterpret_cast<const float*>(bytes.data());
  for (int k = 0; k < 5; ++k) {
    // Lights numbered at or past kLightProjectorSlots expect -1, because the shader falls back to
    // -1 exactly when the projector flag is not set.
    const auto want = k < kLightProjectorSlots ? colourOf(k) : std::array<float, 4>{-1, -1, -1, -1};
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[k * 4 + c], want[(size_t)c], 1e-3) << "light " << k << " channel " << c;
  }
}

// The slot's hook template pasted as INLINE_MATERIAL_OVERRIDE: as it stands every hook is off;
// with the albedo block's "#if 0" made true the shader sees MATERIAL_OVERRIDE_ALBEDO and its
// edited body runs. The material table is the zero table deferredInitShaders binds.
TEST_F(SharedIncludesTest, HookTemplateCompilesAndAnEnabledHookIsSeen) {
  // This binds the zero material table, so materialGet(0).roughness reads 0 and the shader's
  // starting value is 0.25.
  deferredInitShaders();
  // The shader is written as a file so that shaderProgramCompute can paste the hook text into its
  // `#inline` line.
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
  // The edited copy switches the albedo block on and doubles what its body returns. With the zero
  // table, the on result is 0.25 × 2 = 0.5.
  std::string enabled = kMaterialSlotHookTemplate;
  const std::string off = "#if 0\n#define MATERIAL_OVERRIDE_ALBEDO";
  // The disabled block must begin at offset 2, because the replace below overwrites exactly the
  // five characters "#if 0" there.
  ASSERT_EQ(enabled.find(off), 2u);
  enabled.replace(2, 5, "#if 1");
  const size_t body = enabled.find("return albedo;");
  ASSERT_NE(body, std::string::npos);
  // "return albedo;" is 14 characters long, the length that is replaced here.
  enabled.replace(body, 14, "return albedo * 2.0;");

  // The first pass compiles the template as it stands and the second compiles the edited copy.
  // `on` comes from comparing the text with the template.
  for (const std::string& text : {std::string(kMaterialSlotHookTemplate), enabled}) {
    const bool on = text != kMaterialSlotHookTemplate;
    SCOPED_TRACE(on ? "albedo hook on" : "template as it stands");
    ShaderProgram* program = shaderProgramCompute("shaders/hooks.comp", {{"INLINE_MATERIAL_OVERRIDE", text}});
    programs.push_back(program);
    ASSERT_FALSE(program->error);
    // The vec4 takes bytes 0 to 15 and `enabled` sits at byte 16.
    GpuBuffer* result = gpubufferCreate("HookResult", 32);
    buffers.push_back(result);
    RenderContext context;
    ASSERT_TRUE(BeginRenderCompute(context, program));
    ResourceSet set = bindSceneMaterialsAndLights();
    set["HookResult"] = BufferBinding{1, result, 32, 0};
    BindBuffers(context, set);
    ASSERT_TRUE(Dispatch(context, 1, 1, 1));
    BarrierUsedResources(context);
    EndRender(context);
    // Twenty bytes cover result.x at offset 0 and the flag at offset 16.
    const std::vector<uint8_t> bytes = gpu_read_buffer(result, 0, 20);
    float r;
    uint32_t flag;
    std::memcpy(&r, bytes.data(), 4);
    std::memcpy(&flag, bytes.data() + 16, 4);
    EXPECT_EQ(flag, on ? 1u : 0u);
    // With the hook off, the value stays at the starting 0.25. With it on, the doubled albedo
    // gives 0.5.
    EXPECT_FLOAT_EQ(r, on ? 0.5f : 0.25f);
  }
}

}  // namespace
