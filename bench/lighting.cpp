// GPU time of the deferred light pass (1, 4 and 16 spot lights; the sample show's lights, one
// shadowed spot light with the passes the show does not run switched off, and with an environment
// cube of 128 texels a face and its mips, its diffuse from the smallest level's six texels or a
// cube read a pixel; 4 lights with 0, 1 or 4
// of them rectangle area lights, and the area variant forced on a frame without one), each with the
// frame's variant and with the general program, of the composite (direct, and with the temporal
// resolve) and of the G-buffer pass of one full-screen surface ("flat" without textures, with an
// albedo map, with all four maps by uv and triplanar; each drawn with the plain program that reads
// every texture the record may name, and with the variant of its texture layout) at 1920 x 1080,
// beside the floor of any full-screen pass: one
// full-screen draw into the same target that samples one texture. Each iteration records the
// pass, submits it and waits, so on lavapipe the wall time is the GPU time. The ratio of a pass
// to the reference is its cost over a plain full-screen pass. Run from the repository root.
#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/image.h"
#include "engine/api/render_context.h"
#include "engine/api/texture_upload.h"
#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/graph/resource.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/pipeline/grd_pipelines.h"
#include "engine/renderer/deferred/composite.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/deferred/lights.h"
#include "engine/renderer/deferred/params.h"
#include "engine/renderer/deferred/target_contents.h"
#include "engine/renderer/deferred/targets.h"
#include "engine/renderer/deferred/volumes.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/renderer_programs.h"
#include "engine/scene/entity.h"
#include "engine/scene/geometry.h"
#include "engine/scene/material.h"
#include "engine/scene/resource_records.h"
#include "engine/shaders/shader.h"
#include "engine/shaders/shader_compile.h"
#include "gpu_setup.h"
#include "plain_pass.h"

namespace {
// A floor seen from above with varied normals and roughness.
const char* kFloorFragment = R"(#version 460
#define GBUFFER_OUTPUTS 1
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>
layout(location = 0) in vec2 uv;
void main() {
  vec3 n = normalize(vec3(sin(uv.x * 40.0) * 0.2, 1.0, cos(uv.y * 30.0) * 0.2));
  gbuffer_albedo = vec4(0.8, 0.7, 0.6, 1.0);
  gbuffer_normal = gbufferEncodeNormal(n);
  gbuffer_material_tags = gbufferEncodeMaterialTags(uv.x, uv.y, 0, GBUFFER_SURFACE_SHADOW_RECEIVE, 0u);
  gbuffer_emissive = vec4(0.0);
  gl_FragDepth = 0.9090909;
}
)";

struct Setup {
  DeferredRenderer* renderer = nullptr;
  ShaderProgram* sample = nullptr;
  ShaderProgram* floor = nullptr;
  std::vector<Light> lights = std::vector<Light>(16);
  Light sampleSpot;  // the sample show's one light: a spot light casting a 1024 x 1024 shadow
  SceneShadingSettings settings;
  bool ok = false;
};

Setup& setup() {
  static Setup s;
  static bool done = false;
  if (done) return s;
  done = true;
  if (!benchGpuUp("assets/shaders/deferred/basic_multilight_defered.fsh")) return s;
  referenceWidth = 1920;
  referenceHeight = 1080;
  deferredCreateGlobalTargets();
  deferredCreateSharedRecords();
  s.renderer = deferredCreateTargets();
  currentDeferredRenderer = s.renderer;
  deferredStartFrameTargets();
  Camera camera;
  camera.fov = 90.0f;
  camera.nearPlane = 1.0f;
  camera.farPlane = 100.0f;
  MatrixIdentity(&camera.world);
  camera.world.m[5] = 0; camera.world.m[6] = -1; camera.world.m[9] = 1; camera.world.m[10] = 0;
  camera.world.m[7] = 10.0f;
  deferredSetCamera(&camera);
  s.sample = shaderProgramFromText("bench full-screen sample", kFullScreenVertex, kSampleFragment, {});
  s.floor = shaderProgramFromText("bench floor", kFullScreenVertex, kFloorFragment, {});
  if (s.sample->error || s.floor->error || rendererProgram(RendererProgram::DeferredLight)->error ||
      rendererProgram(RendererProgram::CompositeSimple)->error || rendererProgram(RendererProgram::TaaResolve)->error)
    return s;
  RenderState state;
  state.cull = 2;
  state.depthCompare = 1;
  {
    RenderContext context;
    BeginRenderGfx(context, s.floor, s.renderer->fbDeep, deferredGBufferWriterState(state));
    Draw(context, DRAW_TRIANGLE_LIST, 0, 3, 1);
    EndRender(context);
  }
  for (size_t i = 0; i < s.lights.size(); ++i) {
    Light& l = s.lights[i];
    l.lightType = LightType_Spot;
    l.lit = true;
    l.fov = 70.0f;
    l.farPlane = 30.0f;
    l.intensity = 10.0f;
    l.colour = Vector4{1.0f, 0.2f + 0.05f * (float)i, 0.5f, 1.0f};
    l.world = camera.world;
    l.world.m[3] = -8.0f + (float)(i % 4) * 5.0f;
    l.world.m[7] = 5.0f;
    l.world.m[11] = -6.0f + (float)(i / 4) * 4.0f;
  }
  {
    // The sample show's spot light over the floor, its shadow map cleared to the far plane.
    TextureDesc* map = txtCreate("bench shadow", TEXTURE_2D, 1024, 1024, IMAGE_TYPE_DEPTH32);
    txtClearDepth(map->id, 1.0f);
    RenderContext transition;
    BeginRender(transition);
    ImageTransition(transition, txtTableGet(map->id), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, kAccessShaderRead);
    EndRender(transition);
    GFXAPI::Framebuffer* shadow = fbCreate("bench shadow");
    fbAttach(shadow, FB_SLOT_DEPTH, map);
    Light& l = s.sampleSpot;
    l = s.lights[5];
    // Its cone covers the whole picture (every pixel pays for the light and its shadow map):
    // above the middle of the view, just below the camera, 150 degrees wide, its shadow map
    // spanning the whole view too.
    l.world.m[3] = 0.0f;
    l.world.m[7] = 9.5f;
    l.world.m[11] = 0.0f;
    l.fov = 150.0f;
    l.farPlane = 40.0f;
    l.intensity = 100.0f;
    l.castsShadow = true;
    l.shadowFaceCount = 1;
    l.shadowFramebuffers[0] = shadow;
    inverse_orthogonal_transform(l.world, &l.view);
    MatrixOrtho(&l.cascadeProjection[0], -40, 40, -40, 40, 0, 20);
  }
  s.settings.envmapIntensity = 1.0f;
  // Builds the pipelines once, outside the timed loops.
  std::vector<Light*> all;
  for (Light& l : s.lights) all.push_back(&l);
  deferredCollectLights(all);
  setcurrent(s.renderer->fbDeepShadow);
  deferredRenderLights(nullptr, &s.settings, s.renderer->fbDeep);
  SceneShadingSettings resolve = s.settings;
  resolve.newFrameBlendFactor = 0.5f;
  DeferredComposite(&resolve);
  vkDeviceWaitIdle(gfxDevice());
  s.ok = true;
  return s;
}

void BM_FullScreenSampleOneTexture(benchmark::State& state) {
  Setup& s = setup();
  REQUIRE_SETUP(s);
  GFXAPI::Framebuffer* fb = fbCreate("bench reference");
  fbAttach(fb, FB_SLOT_COLOR0, s.renderer->globalShadows);
  timeSubmitted(state, [&] { recordPlainPass(s.sample, s.renderer->color[s.renderer->pingPong], fb); });
}
BENCHMARK(BM_FullScreenSampleOneTexture)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LightPass(benchmark::State& state) {
  Setup& s = setup();
  REQUIRE_SETUP(s);
  std::vector<Light*> lights;
  for (int i = 0; i < state.range(0); ++i) lights.push_back(&s.lights[(size_t)i]);
  deferredLightsSpecialise = state.range(1) != 0;
  auto pass = [&] {
    deferredCollectLights(lights);
    setcurrent(s.renderer->fbDeepShadow);
    deferredRenderLights(nullptr, &s.settings, s.renderer->fbDeep);
  };
  pass();  // the variant's pipeline is built outside the timed loop
  vkDeviceWaitIdle(gfxDevice());
  timeSubmitted(state, pass);
  deferredLightsSpecialise = true;
  state.counters["lights"] = (double)state.range(0);
  state.counters["variant"] = (double)state.range(1);
}
BENCHMARK(BM_LightPass)->ArgsProduct({{1, 4, 16}, {1, 0}})->UseManualTime()->Unit(benchmark::kMillisecond);

// The sample show's frame: its one shadowed spot light over a floor that receives shadows, with
// ambient occlusion off (the scene player clears the image to 1), no voxel lighting and no ray
// tracer (their images as cleared). range(0) = 1: the frame's variant; 0: the general program.
void BM_LightPassSampleShow(benchmark::State& state) {
  Setup& s = setup();
  REQUIRE_SETUP(s);
  DeferredRenderer* r = s.renderer;
  const float one[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  txtClearColor(r->hbao->id, one);
  r->hbaoNeutral = true;
  deferredClearVoxelLighting(r);
  std::vector<Light*> lights = {&s.sampleSpot};
  deferredLightsSpecialise = state.range(0) != 0;
  auto pass = [&] {
    deferredCollectLights(lights);
    setcurrent(r->fbDeepShadow);
    deferredRenderLights(nullptr, &s.settings, r->fbDeep);
  };
  pass();
  vkDeviceWaitIdle(gfxDevice());
  timeSubmitted(state, pass);
  deferredLightsSpecialise = true;
  r->hbaoNeutral = false;
  state.counters["variant"] = (double)state.range(0);
}
BENCHMARK(BM_LightPassSampleShow)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);

// The sample show's spot light with an environment cube of 128 texels a face and its mips (the
// sample's sky is one): range(0) = 1 its diffuse from the smallest level's six texels
// (ENVIRONMENT_FACES), 0 a cube read a pixel.
void BM_LightPassEnvironment(benchmark::State& state) {
  Setup& s = setup();
  REQUIRE_SETUP(s);
  DeferredRenderer* r = s.renderer;
  const float one[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  txtClearColor(r->hbao->id, one);
  r->hbaoNeutral = true;
  deferredClearVoxelLighting(r);
  static TextureDesc* cube = txtCreateWithMips("bench sky", TEXTURE_CUBE, 128, 128, IMAGE_TYPE_RGBA16F);
  const float sky[4] = {0.4f, 0.5f, 0.7f, 1.0f};
  txtClearColor(cube->id, sky);
  ResourceManager manager;
  ResourceManager* saved = currentResources;
  currentResources = &manager;
  auto* env = new EnvMapResource("bench sky");
  env->cubeMap = cube;
  resInsert(&manager, env);
  std::vector<Light*> lights = {&s.sampleSpot};
  deferredLightsEnvironmentFaces = state.range(0) != 0;
  auto pass = [&] {
    deferredCollectLights(lights);
    setcurrent(r->fbDeepShadow);
    deferredRenderLights("bench sky", &s.settings, r->fbDeep);
  };
  pass();
  vkDeviceWaitIdle(gfxDevice());
  timeSubmitted(state, pass);
  deferredLightsEnvironmentFaces = true;
  r->hbaoNeutral = false;
  currentResources = saved;
  delete env;  // the manager does not own its records
  state.counters["faces"] = (double)state.range(0);
}
BENCHMARK(BM_LightPassEnvironment)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);

// Four spot lights of which range(0) are rectangle area lights (2 x 1); range(1) = 1 draws with
// the area variant even when none is an area light, which is what every frame would pay if the
// rectangles were a run-time branch of the one program.
void BM_LightPassArea(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok || !rendererProgram(RendererProgram::DeferredLightArea) ||
      rendererProgram(RendererProgram::DeferredLightArea)->error) {
    state.SkipWithError("run from the repository root with the shaders building");
    return;
  }
  std::vector<Light> lights(s.lights.begin(), s.lights.begin() + 4);
  std::vector<Light*> list;
  for (size_t i = 0; i < lights.size(); ++i) {
    Light& l = lights[i];
    if ((int)i < state.range(0)) {
      l.area = true;
      l.dimensions[0] = 2.0f, l.dimensions[1] = 1.0f;
      for (int row = 0; row < 3; ++row) l.world.m[row * 4 + 0] *= 2.0f;
    }
    list.push_back(&l);
  }
  // Forcing the area variant: the general program and the area program (both the program
  // library's) trade their builds until the end of the benchmark.
  auto trade = [](ShaderProgram* a, ShaderProgram* b) {
    std::swap(a->vertex, b->vertex);
    std::swap(a->fragment, b->fragment);
    std::swap(a->defines, b->defines);
    std::swap(a->identifier, b->identifier);
  };
  ShaderProgram* plain = rendererProgram(RendererProgram::DeferredLight);
  ShaderProgram* area = rendererProgram(RendererProgram::DeferredLightArea);
  if (state.range(1)) trade(plain, area);
  deferredLightsSpecialise = state.range(2) != 0;
  deferredAreaHorizonReads = state.range(3) ? 2 : 0;  // 1: the horizon from the table, as at full cost
  auto pass = [&] {
    deferredCollectLights(list);
    setcurrent(s.renderer->fbDeepShadow);
    deferredRenderLights(nullptr, &s.settings, s.renderer->fbDeep);
  };
  pass();  // the variant's pipeline is built outside the timed loop
  vkDeviceWaitIdle(gfxDevice());
  timeSubmitted(state, pass);
  if (state.range(1)) trade(plain, area);
  deferredLightsSpecialise = true;
  deferredAreaHorizonReads = 0;
  state.counters["area_lights"] = (double)state.range(0);
  state.counters["horizon_table"] = (double)state.range(3);
  state.counters["area_variant_forced"] = (double)state.range(1);
  state.counters["variant"] = (double)state.range(2);
}
// range(2): 1 the frame's variant, 0 the general programs (the forced row only means something
// with the general ones); range(3): 1 the variant reads the horizon from the table (full cost),
// 0 the default fit.
BENCHMARK(BM_LightPassArea)
    ->Args({0, 0, 0, 0})
    ->Args({0, 1, 0, 0})
    ->Args({1, 0, 0, 0})
    ->Args({4, 0, 0, 0})
    ->Args({1, 0, 1, 0})
    ->Args({4, 0, 1, 0})
    ->Args({1, 0, 1, 1})
    ->Args({4, 0, 1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Voxel light and occlusion traced on a grid of a third of the picture (the sample show's
// divisor), at the floor's depth, in both elements of the renderer's pair while it lives; the
// images the renderer had come back at the end.
struct TracedVoxelLight {
  explicit TracedVoxelLight(DeferredRenderer* r) : r(r) {
    const uint32_t w = (fbGetWidth(r->fbDeep) + 2) / 3, h = (fbGetHeight(r->fbDeep) + 2) / 3;
    made[0] = txtCreate("bench VXLighting", TEXTURE_2D, w, h, IMAGE_TYPE_RGBA16F);
    made[1] = txtCreate("bench VXOcclusion", TEXTURE_2D, w, h, IMAGE_TYPE_RG16F);
    const float light[4] = {0.3f, 0.4f, 0.5f, 0.25f}, occlusion[4] = {0.25f, 10.0f, 0.0f, 0.0f};
    txtClearColor(made[0]->id, light);
    txtClearColor(made[1]->id, occlusion);
    for (int i = 0; i < 2; ++i)
      for (int slot = 0; slot < 2; ++slot) {
        kept[i][slot] = r->fbVoxelLighting[i]->slots[FB_SLOT_COLOR0 + slot].texture;
        fbAttach(r->fbVoxelLighting[i], FB_SLOT_COLOR0 + slot, made[slot]);
      }
    for (TextureDesc* t : made) targetContentsDrawn(t);
  }
  ~TracedVoxelLight() {
    for (int i = 0; i < 2; ++i)
      for (int slot = 0; slot < 2; ++slot) fbAttach(r->fbVoxelLighting[i], FB_SLOT_COLOR0 + slot, kept[i][slot]);
  }
  DeferredRenderer* r;
  TextureDesc* made[2] = {};
  TextureDesc* kept[2][2] = {};
};

void BM_Composite(benchmark::State& state) {
  Setup& s = setup();
  REQUIRE_SETUP(s);
  SceneShadingSettings settings = s.settings;
  settings.newFrameBlendFactor = state.range(0) ? 0.5f : 1.0f;  // 1, 2, 3: with the temporal resolve
  settings.neighborhoodClampGamma = 1.0f;
  compositeFusedResolve = state.range(0) != 2;  // 2: the resolve as a second dispatch
  std::unique_ptr<TracedVoxelLight> voxel;
  if (state.range(0) == 3) {
    voxel = std::make_unique<TracedVoxelLight>(s.renderer);
    settings.vxIlluminationStrength = 1.0f;
    settings.vxOcclusionStrength = 0.5f;
    DeferredComposite(&settings);  // the variant's pipeline is built outside the timed loop
    vkDeviceWaitIdle(gfxDevice());
  }
  timeSubmitted(state, [&] { DeferredComposite(&settings); });
  vkDeviceWaitIdle(gfxDevice());
  voxel.reset();
  compositeFusedResolve = true;
  state.counters["resolve"] = (double)state.range(0);
}
// 0 the composite alone; 1 with the temporal resolve in its dispatch; 2 with the resolve as a
// dispatch of its own; 3 as 1 with voxel light traced on a grid of a third of the picture.
BENCHMARK(BM_Composite)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- the G-buffer pass of one surface ----------------------------------------------------------

struct SurfaceSetup {
  Material* material = nullptr;  // an instance of "flat" sharing its programs
  Geometry* quad = nullptr;      // covers the screen with the transforms below
  TextureDesc* maps[4] = {};     // albedo, emissive, normal, metalness-roughness
  bool ok = false;
};

SurfaceSetup& surfaceSetup() {
  static SurfaceSetup b;
  static bool done = false;
  if (done) return b;
  done = true;
  if (!setup().ok) return b;
  initBuiltinMaterials();
  Material* root = findRootMaterial("flat");
  if (!root) return b;
  b.material = new Material(root->name, root->kind, root->mainProgram, root->shadowProgram);
  b.quad = GeometryCreateQuad(2.0f, 2.0f);
  constexpr uint32_t kMap = 256;
  for (int m = 0; m < 4; ++m) {
    b.maps[m] = txtCreate("bench surface map", TEXTURE_2D, kMap, kMap, IMAGE_TYPE_RGBA8);
    CpuImage* image = imgCreate(kMap, kMap, IMAGE_TYPE_RGBA8);
    for (uint32_t i = 0; i < kMap * kMap; ++i) {
      uint8_t* t = image->pixels + size_t(i) * 4;
      t[0] = uint8_t(i * (m + 3)), t[1] = uint8_t((i >> 8) * 5), t[2] = 200, t[3] = 255;
    }
    if (!txtUpdate(b.maps[m], image)) return b;
    imgFree(image);
  }
  b.ok = true;
  return b;
}

// range(0): 0 no texture, 1 an albedo map, 2 all four maps, 3 all four triplanar; range(1): 1 draws
// with the variant of the layout, 0 with the plain program.
void BM_GBufferSurface(benchmark::State& state) {
  Setup& s = setup();
  SurfaceSetup& b = surfaceSetup();
  if (!s.ok || !b.ok) {
    state.SkipWithError("run from the repository root with the shaders building");
    return;
  }
  SurfaceMaterial entry;
  entry.diffuse[0] = 0.8f, entry.diffuse[1] = 0.6f, entry.diffuse[2] = 0.4f;
  entry.roughness = 0.5f;
  entry.normalFactor = 1.0f;
  const int textures = state.range(0);
  if (textures >= 1) entry.albedoTexture = b.maps[0];
  if (textures >= 2) {
    entry.emissiveTexture = b.maps[1];
    entry.normalTexture = b.maps[2];
    entry.metallicRoughnessTexture = b.maps[3];
  }
  if (textures == 3) entry.mappingMode = 1;
  const bool variant = state.range(1) != 0;
  const uint32_t layout = materialTextureLayout(entry);
  // World, view, inverse transpose, model-view (twice) and projection: identities but for the
  // projection's depth, 0.25 .. 0.75.
  static float transform[132];
  std::memset(transform, 0, sizeof transform);
  for (int block = 0; block < 6; ++block)
    for (int d = 0; d < 4; ++d) transform[block * 16 + d * 5] = 1.0f;
  transform[80 + 10] = 0.25f, transform[80 + 11] = 0.5f;
  RenderState rs;
  rs.cull = 2;
  rs.depthTest = 0;
  rs.depthWrite = 0;
  rs = deferredGBufferWriterState(rs);  // as the frame driver's G-buffer pass draws
  auto pass = [&] {
    materialTableBeginFrame();
    const int index = materialTableAppend(entry);
    deferredUpdateMaterialTable();
    static int32_t base[9];
    const float white[4] = {1, 1, 1, 1};
    std::memcpy(base, white, sizeof white);
    base[7] = index;
    RenderContext context;
    const bool begun = variant
                           ? BeginRenderGfx(context, b.material, MaterialPassDeferred, layout, s.renderer->fbDeep, rs)
                           : BeginRenderGfx(context, b.material, MaterialPassDeferred, s.renderer->fbDeep, rs);
    if (!begun) return;
    ResourceSet set = bindSceneMaterialsAndLights();
    bindGeometryAttributes(b.quad, &set);
    instancingBindDefaultBuffers(&set, "");
    set["TransformParamsBuffer"] = BufferBinding::constants(transform, sizeof transform);
    set["BaseMaterialPropertiesBuffer"] = BufferBinding::constants(base, sizeof base);
    materialBindTextures(context, entry);
    BindBuffers(context, set);
    DrawIndexed(context, b.quad->surfaces[0]->indexBuffer, b.quad->surfaces[0]->triangleCount * 3, 1);
    EndRender(context);
  };
  {
    RenderContext root;
    BeginRender(root);
    pass();  // the program and its pipeline are built outside the timed loop
    EndRenderFlush(root);
    gfxAdvanceFrame();
  }
  timeSubmitted(state, pass);
  state.counters["textures"] = textures == 0 ? 0.0 : (textures == 1 ? 1.0 : 4.0);
  state.counters["triplanar"] = textures == 3 ? 1.0 : 0.0;
  state.counters["variant"] = variant ? 1.0 : 0.0;
}
BENCHMARK(BM_GBufferSurface)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
