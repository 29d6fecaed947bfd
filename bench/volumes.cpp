// GPU time of voxel lighting (cone tracing and its resolve), volumetric fog and ground-truth
// ambient occlusion (depth pyramid and occlusion) at 320 x 180, at full cost and at reduced
// resolutions and sample counts, beside the floor of any full-screen pass: one full-screen draw
// into a target of the same size that samples one texture. The voxel volume is the engine's 256 voxels a side, holding a floor and a lit wall.
// Each iteration records the pass, submits it and waits, so on lavapipe the wall time is the
// GPU time. Run from the repository root.
#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/image_types.h"
#include "engine/api/render_context.h"
#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/pipeline/grd_pipelines.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/deferred/params.h"
#include "engine/renderer/deferred/targets.h"
#include "engine/renderer/deferred/volumes.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/raytrace/partition.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/renderer_programs.h"
#include "engine/scene/entity.h"
#include "engine/shaders/shader.h"
#include "engine/shaders/shader_compile.h"
#include "gpu_setup.h"
#include "plain_pass.h"

namespace {
constexpr uint32_t kWidth = 320, kHeight = 180;
constexpr uint32_t kVoxels = 256;

// A floor seen from above (y = 0, ten units below) with a gentle relief in its depth.
const char* kFloorFragment = R"(#version 460
#define GBUFFER_OUTPUTS 1
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>
layout(location = 0) in vec2 uv;
void main() {
  vec3 n = normalize(vec3(sin(uv.x * 40.0) * 0.2, 1.0, cos(uv.y * 30.0) * 0.2));
  gbuffer_albedo = vec4(0.8, 0.7, 0.6, 1.0);
  gbuffer_normal = gbufferEncodeNormal(n);
  gbuffer_material_tags = gbufferEncodeMaterialTags(0.0, 0.5, 0, 0u, 0u);
  gbuffer_emissive = vec4(0.0);
  float d = 10.0 + 0.3 * sin(uv.x * 25.0) * cos(uv.y * 17.0);
  gl_FragDepth = (100.0 - 100.0 / d) / 99.0;
}
)";
// One mip of the voxel textures from the analytic floor and wall (see the tests).
const char* kFillVoxels = R"(#version 460
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
layout(std140) uniform FillParams { int level; int cells; };
layout(rgba8) uniform writeonly image3D imColor;
layout(r8) uniform writeonly image3D imOccupancy;
vec4 cell(ivec3 c) {
  ivec3 q = c * 32 / cells;
  if (q.y <= 1) return vec4(0.05, 0.05, 0.05, 1.0);
  if (q.x >= 24 && q.x <= 25 && q.y <= 17) return vec4(1.0, 1.0, 1.0, 1.0);
  return vec4(0.0);
}
void main() {
  ivec3 p = ivec3(gl_GlobalInvocationID);
  int span = 1 << level;
  if (any(greaterThanEqual(p * span, ivec3(cells)))) return;
  vec4 sum = vec4(0.0);
  int n = min(span, 8);  // a sparse average beyond 8 a side: the cells repeat in blocks anyway
  int stride = span / n;
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        vec4 c = cell(p * span + ivec3(x, y, z) * stride);
        sum += vec4(c.rgb * c.a, c.a);
      }
  sum /= float(n * n * n);
  imageStore(imColor, p, sum);
  imageStore(imOccupancy, p, vec4(sum.a));
}
)";

struct Setup {
  DeferredRenderer* renderer = nullptr;
  ShaderProgram* sample = nullptr;
  RaytracePartition partition;
  VoxelVolumeSettings settings;
  bool ok = false;
};

TextureDesc* voxelTexture(const char* name, int type) {
  auto* t = new TextureDesc();
  txtDescInit(*t, TEXTURE_3D);
  t->width = t->height = t->depth = kVoxels;
  t->mips = 9;
  t->type = type;
  t->name = name;
  txtCreateGPU(*t);
  return t;
}

Setup& setup() {
  static Setup s;
  static bool done = false;
  if (done) return s;
  done = true;
  if (!benchGpuUp("assets/shaders/deferred/gtao.comp")) return s;
  referenceWidth = (int)kWidth;
  referenceHeight = (int)kHeight;
  deferredCreateGlobalTargets();
  deferredCreateSharedRecords();
  s.renderer = deferredCreateTargets();
  currentDeferredRenderer = s.renderer;
  deferredStartFrameTargets();
  deferredUpdateMaterialTable();
  Camera camera;
  camera.fov = 90.0f;
  camera.nearPlane = 1.0f;
  camera.farPlane = 100.0f;
  MatrixIdentity(&camera.world);
  camera.world.m[5] = 0; camera.world.m[6] = -1; camera.world.m[9] = 1; camera.world.m[10] = 0;
  camera.world.m[7] = 10.0f;
  deferredSetCamera(&camera);
  s.sample = shaderProgramFromText("bench full-screen sample", kFullScreenVertex, kSampleFragment, {});
  ShaderProgram* floor = shaderProgramFromText("bench floor", kFullScreenVertex, kFloorFragment, {});
  const std::filesystem::path fillPath = "assets/shaders/bench_fill_voxels.comp";
  if (FILE* f = std::fopen(fillPath.string().c_str(), "wb")) {
    std::fputs(kFillVoxels, f);
    std::fclose(f);
  }
  ShaderProgram* fill = shaderProgramCompute("shaders/bench_fill_voxels.comp", {});
  std::filesystem::remove(fillPath);
  if (s.sample->error || floor->error || fill->error || rendererProgram(RendererProgram::Gtao)->error ||
      rendererProgram(RendererProgram::GtaoDepthMip)->error || rendererProgram(RendererProgram::VolumetricFog)->error ||
      rendererProgram(RendererProgram::VoxelLighting)->error)
    return s;
  RenderState state;
  state.cull = 2;
  state.depthCompare = 1;
  {
    RenderContext context;
    BeginRenderGfx(context, floor, s.renderer->fbDeep, deferredGBufferWriterState(state));
    Draw(context, DRAW_TRIANGLE_LIST, 0, 3, 1);
    EndRender(context);
  }
  RaytracePartition& p = s.partition;
  p.voxelColorsTexture = voxelTexture("VoxelColors", IMAGE_TYPE_RGBA8);
  p.voxelOccupancy = voxelTexture("VoxelOccupancy", IMAGE_TYPE_R8);
  p.bboxBuffer = gpubufferCreateStorage("BBoxBuffer", 192);
  const float bounds[8] = {-8, -1, -8, 0, 8, 15, 8, 0};
  gpubufferUpdate(p.bboxBuffer, 0, sizeof bounds, bounds);
  p.surfaceCount = 1;
  for (int level = 0; level < 9; ++level) {
    static int params[4];
    params[0] = level;
    params[1] = (int)kVoxels;
    RenderContext context;
    BeginRenderCompute(context, fill);
    TextureSet images;
    images["imColor"] = ImageBinding::fromTextureMip(p.voxelColorsTexture, level);
    images["imOccupancy"] = ImageBinding::fromTextureMip(p.voxelOccupancy, level);
    ResourceSet set;
    set["FillParams"] = BufferBinding::constants(params, sizeof params);
    BindImages(context, images);
    BindBuffers(context, set);
    const uint32_t groups = std::max(1u, (kVoxels >> level) / 4);
    Dispatch(context, groups, groups, groups);
    BarrierUsedResources(context);
    EndRender(context);
  }
  VoxelVolumeSettings& v = s.settings;
  v.lightSmoothingPositionFactor = 25.0f;
  v.lightSmoothingNormalFactor = v.lightSmoothingColorFactor = 1.0f;
  v.lightFalloff = v.occlusionFalloff = 0.01f;
  v.lightTraceDistanceScale = 1.0f;
  v.reprojectionTolerance = 20.0f;
  v.temporalAccumulationFactor = 0.75f;
  v.traceMaxRange = 512.0f;
  v.scattering = 10.0f;
  v.traceStep = 50.0f;
  v.samplingMip = 3.5f;
  v.tintColor[0] = v.tintColor[1] = v.tintColor[2] = 1.0f;
  v.noiseBase = 0.1f;
  v.noiseStrength = 1.0f;
  // Builds the pipelines once, outside the timed loops.
  RenderVoxelizationLighting(&p, &v);
  RenderVolumetricFog(&p, &v);
  RenderGTAO(s.renderer->fbDeep, s.renderer->hbao, 1.0f);
  vkDeviceWaitIdle(gfxDevice());
  s.ok = true;
  return s;
}

void BM_FullScreenSampleOneTexture(benchmark::State& state) {
  Setup& s = setup();
  REQUIRE_SETUP(s);
  static GFXAPI::Framebuffer* fb = fbCreate("bench reference");
  fbAttach(fb, FB_SLOT_COLOR0, s.renderer->globalShadows);
  timeSubmitted(state, [&] { recordPlainPass(s.sample, s.renderer->color[s.renderer->pingPong], fb); });
}
BENCHMARK(BM_FullScreenSampleOneTexture)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

// Arguments: resolution divisor, steps a cone, diffuse cones, trace interleave. {1, 64, 6, 1} is
// the full cost, {3, 24, 3, 4} the scene player's default on the frames it traces ({3, 24, 4, 1}
// an earlier one), the others cheaper settings.
void BM_VoxelLighting(benchmark::State& state) {
  Setup& s = setup();
  REQUIRE_SETUP(s);
  VoxelVolumeSettings settings = s.settings;
  settings.lightingResolutionDivisor = int(state.range(0));
  settings.coneSteps = int(state.range(1));
  settings.diffuseCones = int(state.range(2));
  settings.traceInterleave = int(state.range(3));
  // Each frame reads the trace the one before wrote, as the renderer's frames do.
  const auto pass = [&] {
    RenderVoxelizationLighting(&s.partition, &settings);
    std::swap(s.renderer->fbVoxelLighting[0], s.renderer->fbVoxelLighting[1]);
  };
  pass();  // builds the variants outside the timing
  pass();
  vkDeviceWaitIdle(gfxDevice());
  timeSubmitted(state, pass);
}
BENCHMARK(BM_VoxelLighting)
    ->Args({1, 64, 6, 1})
    ->Args({2, 32, 6, 1})
    ->Args({3, 24, 4, 1})
    ->Args({3, 24, 3, 1})
    ->Args({3, 24, 3, 4})
    ->Args({4, 32, 4, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

// Arguments: resolution divisor, most steps a ray, interleave, sampling mip in halves ({1, 256,
// 1, 7} the full cost, {2, 8, 4, 7} the scene player's default; its update rate of 2 marches on
// every other frame). Each run is a frame of its own (the other history element), so that the
// interleaved variant has the last march as its history.
void BM_VolumetricFog(benchmark::State& state) {
  Setup& s = setup();
  REQUIRE_SETUP(s);
  VoxelVolumeSettings settings = s.settings;
  settings.fogResolutionDivisor = int(state.range(0));
  settings.fogMaxSteps = int(state.range(1));
  settings.fogInterleave = int(state.range(2));
  settings.samplingMip = float(state.range(3)) * 0.5f;
  const int pingPong = s.renderer->pingPong;
  const auto march = [&] {
    s.renderer->pingPong ^= 1;
    RenderVolumetricFog(&s.partition, &settings);
  };
  march();  // builds the variant and the history outside the timing
  march();
  vkDeviceWaitIdle(gfxDevice());
  timeSubmitted(state, march);
  vkDeviceWaitIdle(gfxDevice());
  s.renderer->pingPong = pingPong;
}
BENCHMARK(BM_VolumetricFog)
    ->Args({1, 256, 1, 7})
    ->Args({2, 256, 1, 7})
    ->Args({2, 16, 1, 7})
    ->Args({2, 8, 1, 7})
    ->Args({2, 8, 2, 7})
    ->Args({2, 8, 4, 7})
    ->Args({2, 8, 4, 6})
    ->Args({2, 8, 4, 8})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

// Arguments: resolution divisor, slices, steps a side, interleave, upsample ({1, 4, 6, 1, 1} the
// full cost, {2, 2, 3, 4, 0} the scene player's default: interleaved, left reduced for the light
// pass; {2, 2, 4, 1, 1} an earlier one).
void BM_GTAO(benchmark::State& state) {
  Setup& s = setup();
  REQUIRE_SETUP(s);
  AmbientOcclusionCost cost;
  cost.resolutionDivisor = int(state.range(0));
  cost.slices = int(state.range(1));
  cost.steps = int(state.range(2));
  cost.interleave = int(state.range(3));
  cost.upsample = state.range(4) != 0;
  // Each frame reads the history the one before wrote, as the renderer's frames do (its
  // ping-pong would also change the depth this setup drew).
  const auto pass = [&] {
    RenderGTAO(s.renderer->fbDeep, s.renderer->hbao, 1.0f, cost);
    std::swap(s.renderer->gtaoHistory[0], s.renderer->gtaoHistory[1]);
  };
  pass();  // builds the variants outside the timing
  pass();
  vkDeviceWaitIdle(gfxDevice());
  timeSubmitted(state, pass);
}
BENCHMARK(BM_GTAO)
    ->Args({1, 4, 6, 1, 1})
    ->Args({2, 2, 4, 1, 1})
    ->Args({2, 2, 3, 1, 1})
    ->Args({2, 2, 3, 1, 0})
    ->Args({2, 2, 3, 2, 0})
    ->Args({2, 2, 3, 4, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

}  // namespace
