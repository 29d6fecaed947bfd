// GPU time of the ray tracer's reflection pass at 320 x 180 over a mirror floor under 1,000 and
// 100,000 scattered triangles, with the grid walk and with a brute-force test of every ray
// against every triangle (the same program built with RAYTRACE_BRUTE_FORCE). The reference is the
// same Render call with an empty partition: depth preparations, stencil mask and temporal resolve
// without the trace, so a figure minus the reference is the trace alone. Each iteration records,
// submits and waits, so on lavapipe the wall time is the GPU time. The partition is filled on the
// CPU in its documented layout (each face listed in the cells its bounding box touches).
// Run from the repository root; the brute-force case at 100,000 triangles takes seconds.
#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_context.h"
#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/pipeline/grd_pipelines.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/deferred/params.h"
#include "engine/renderer/deferred/targets.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/raytrace/partition.h"
#include "engine/renderer/render_helpers.h"
#include "engine/scene/entity.h"
#include "engine/scene/lookup_textures.h"
#include "engine/scene/material.h"
#include "engine/shaders/shader.h"
#include "engine/shaders/shader_compile.h"
#include "fx/scene/raytracerfx.h"
#include "gpu_setup.h"
#include "plain_pass.h"
#include "support/gpu/current_renderer.h"

namespace {

constexpr uint32_t kW = 320, kH = 180;

const char* kFullScreenVertex = R"(#version 460
void main() {
  vec2 p = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
  gl_Position = vec4(p * 2.0 - 1.0, 0.5, 1.0);
}
)";
// The mirror floor at y = 0 as the camera sees it; every floor pixel is traced.
const char* kFloorFragment = R"(#version 460
#define GBUFFER_OUTPUTS 1
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>
layout(std140, row_major) uniform FloorScene {
  mat4 cameraWorld;
  vec4 view;   // view-plane width and height at distance 1, near, far
  vec4 target; // width, height
  ivec4 floor_material;
};
void main() {
  vec2 uv = gl_FragCoord.xy / target.xy;
  vec3 origin = (cameraWorld * vec4(0.0, 0.0, 0.0, 1.0)).xyz;
  vec3 forward = -(cameraWorld * vec4(0.0, 0.0, 1.0, 0.0)).xyz;
  vec3 dir = normalize((cameraWorld * vec4((uv.x - 0.5) * view.x, (0.5 - uv.y) * view.y, -1.0, 0.0)).xyz);
  gbuffer_emissive = vec4(0.0);
  if (dir.y > -1e-3) {
    gl_FragDepth = 1.0;
    gbuffer_albedo = vec4(0.0, 0.0, 0.0, 1.0);
    gbuffer_normal = GBUFFER_NORMAL_EMPTY;
    gbuffer_material_tags = uvec4(0u);
    return;
  }
  vec3 P = origin + dir * (-origin.y / dir.y);
  float linear = dot(P - origin, forward);
  gl_FragDepth = clamp((view.w - view.z * view.w / linear) / (view.w - view.z), 0.0, 1.0);
  gbuffer_albedo = vec4(0.9, 0.9, 0.9, 1.0);
  gbuffer_normal = gbufferEncodeNormal(vec3(0.0, 1.0, 0.0));
  gbuffer_material_tags = gbufferEncodeMaterialTags(1.0, 0.0, floor_material.x, GBUFFER_SURFACE_RAYTRACE, 0u);
}
)";

struct FloorSceneGPU {
  float cameraWorld[16];
  float view[4];
  float target[4];
  int32_t floorMaterial[4];
};

struct V3 {
  float x, y, z;
};

// The floor (two faces, material 1) and `count` - 2 small triangles scattered above it (material 2).
void buildScene(uint32_t count, std::vector<float>& positions, std::vector<uint32_t>& materials) {
  positions.clear();
  materials.clear();
  auto tri = [&](V3 a, V3 b, V3 c, uint32_t m) {
    for (V3 v : {a, b, c}) positions.insert(positions.end(), {v.x, v.y, v.z});
    materials.push_back(m);
  };
  tri({-8, 0, -8}, {8, 0, -8}, {8, 0, 8}, 1);
  tri({-8, 0, -8}, {8, 0, 8}, {-8, 0, 8}, 1);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> x(-6.0f, 6.0f), y(0.3f, 3.0f), z(-8.0f, 2.0f), d(-0.08f, 0.08f);
  for (uint32_t i = 2; i < count; ++i) {
    const V3 c{x(random), y(random), z(random)};
    tri({c.x + d(random), c.y + d(random), c.z + d(random)}, {c.x + d(random), c.y + d(random), c.z + d(random)},
        {c.x + d(random), c.y + d(random), c.z + d(random)}, 2);
  }
}

// Writes the scene into the partition in its documented layout.
void uploadPartition(RaytracePartition* p, const std::vector<float>& positions, const std::vector<uint32_t>& materials) {
  const uint32_t dims[3] = {kPartitionGridX, kPartitionGridY, kPartitionGridZ};
  float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
  for (size_t i = 0; i < positions.size(); ++i) lo[i % 3] = std::min(lo[i % 3], positions[i]), hi[i % 3] = std::max(hi[i % 3], positions[i]);
  float cell[3], inv[3];
  for (int a = 0; a < 3; ++a) {
    const float margin = std::max(0.01f, (hi[a] - lo[a]) * 1e-3f);
    lo[a] -= margin;
    hi[a] += margin;
    cell[a] = (hi[a] - lo[a]) / (float)dims[a];
    inv[a] = 1.0f / cell[a];
  }
  const uint32_t faces = (uint32_t)materials.size();
  std::vector<std::vector<uint32_t>> cells(kPartitionGridCells);
  for (uint32_t f = 0; f < faces; ++f) {
    int c0[3], c1[3];
    for (int a = 0; a < 3; ++a) {
      const float v0 = positions[9 * f + a], v1 = positions[9 * f + 3 + a], v2 = positions[9 * f + 6 + a];
      c0[a] = std::clamp((int)std::floor((std::min({v0, v1, v2}) - lo[a]) * inv[a]), 0, (int)dims[a] - 1);
      c1[a] = std::clamp((int)std::floor((std::max({v0, v1, v2}) - lo[a]) * inv[a]), 0, (int)dims[a] - 1);
    }
    for (int z = c0[2]; z <= c1[2]; ++z)
      for (int y = c0[1]; y <= c1[1]; ++y)
        for (int x = c0[0]; x <= c1[0]; ++x) cells[(uint32_t)x + dims[0] * ((uint32_t)y + dims[1] * (uint32_t)z)].push_back(f);
  }
  std::vector<uint32_t> heads(kPartitionGridCells, 0), list{0};
  for (uint32_t i = 0; i < kPartitionGridCells; ++i) {
    if (cells[i].empty()) continue;
    heads[i] = (uint32_t)list.size();
    list.push_back((uint32_t)cells[i].size());
    list.insert(list.end(), cells[i].begin(), cells[i].end());
  }
  std::vector<uint32_t> indices(3 * faces), records(faces);
  for (uint32_t i = 0; i < 3 * faces; ++i) indices[i] = i;
  for (uint32_t f = 0; f < faces; ++f) records[f] = (materials[f] << 13) | (1u << 23);
  uint32_t location[16] = {};
  location[1] = 3 * faces;
  location[3] = faces;
  location[5] = 2u;
  struct {
    float volumeMin[4], volumeMax[4];
    uint32_t counts[4];
    float gridMin[4], gridCell[4], gridInvCell[4], sceneMin[4], sceneMax[4];
    uint32_t gridDims[4], coarseDims[4], stats[4], geometryLayout[4];
  } box = {};
  for (int a = 0; a < 3; ++a) {
    box.gridMin[a] = box.sceneMin[a] = box.volumeMin[a] = lo[a];
    box.sceneMax[a] = box.volumeMax[a] = hi[a];
    box.gridCell[a] = cell[a];
    box.gridInvCell[a] = inv[a];
    box.gridDims[a] = dims[a];
    box.coarseDims[a] = dims[a] / 4;
  }
  box.gridDims[3] = kPartitionGridCells;
  box.coarseDims[3] = 4;
  box.counts[0] = faces;
  box.counts[1] = (uint32_t)list.size();
  box.geometryLayout[0] = p->capacity.normalsOffset();
  box.geometryLayout[1] = p->capacity.uvOffset();
  box.geometryLayout[2] = p->capacity.vertexCapacity();
  box.geometryLayout[3] = p->capacity.faceCapacity();
  gpubufferUpdate(p->geometryRaytrace, 0, positions.size() * 4, positions.data());
  gpubufferUpdate(p->transformedDataIndices, 0, indices.size() * 4, indices.data());
  gpubufferUpdate(p->transformedDataFaces, 0, records.size() * 4, records.data());
  gpubufferUpdate(p->geometryIndicesListTails, 0, heads.size() * 4, heads.data());
  gpubufferUpdate(p->geometryIndicesList, 0, list.size() * 4, list.data());
  gpubufferUpdate(p->transformedDataLocation, 0, sizeof location, location);
  gpubufferUpdate(p->bboxBuffer, 0, sizeof box, &box);
  // Every block of 4 x 4 x 4 cells counts as holding faces (mip 2 of the markers), so the trace's
  // walk steps over none of this hand-made grid.
  RenderContext context;
  if (BeginRender(context)) {
    const uint32_t one[4] = {1, 1, 1, 1};
    ClearColorMipUint(context, p->gridMarkers->id, 2, one);
    BarrierImage(context, p->gridMarkers->id);
    EndRender(context);
  }
}

struct Setup {
  DeferredRenderer* renderer = nullptr;
  raytracerfx* rt = nullptr;
  Material* grid = nullptr;
  Material* brute = nullptr;
  Camera camera;
  uint32_t loadedFaces = 0;
  bool ok = false;
};

Setup& setup() {
  static Setup s;
  static bool done = false;
  if (done) return s;
  done = true;
  if (!benchGpuUp("assets/shaders/materials/raytrace_simple.fsh")) return s;
  referenceWidth = (int)kW;
  referenceHeight = (int)kH;
  deferredCreateGlobalTargets();
  deferredCreateSharedRecords();
  lookupTexturesCreate();
  createBuiltinMaterials();
  s.renderer = deferredCreateTargets();
  currentDeferredRenderer = s.renderer;
  deferredStartFrameTargets();

  Camera& c = s.camera;
  c.fov = 60.0f;
  c.nearPlane = 0.1f;
  c.farPlane = 100.0f;
  // At (0, 2, 5) looking at (0, 0.3, 0): columns right, up, back.
  const float f[3] = {0.0f, -1.7f / std::sqrt(1.7f * 1.7f + 25.0f), -5.0f / std::sqrt(1.7f * 1.7f + 25.0f)};
  const float r[3] = {1.0f, 0.0f, 0.0f};
  const float u[3] = {0.0f, -f[2], f[1]};
  MatrixIdentity(&c.world);
  for (int row = 0; row < 3; ++row) {
    c.world.m[row * 4 + 0] = r[row];
    c.world.m[row * 4 + 1] = u[row];
    c.world.m[row * 4 + 2] = -f[row];
  }
  c.world.m[7] = 2.0f;
  c.world.m[11] = 5.0f;
  MatrixIdentity(&c.view);
  MatrixIdentity(&c.projection);
  deferredSetCamera(&c);

  s.rt = static_cast<raytracerfx*>(raytracerfx::Create("Raytracer"));
  if (!s.rt || !s.rt->partition || !s.rt->raytraceMaterial) return s;
  s.rt->VariablesLoaded();
  s.rt->primaryRayFresnel.value[0] = 0.0f;  // the glass pass only clears its target
  s.rt->maxBounces.value[0] = 2.0f;
  s.grid = s.rt->get_material_for_max_bounces(2);
  s.brute = deriveMaterial(s.rt->raytraceMaterial);
  s.brute->mainProgram->defines = s.grid->mainProgram->defines;
  s.brute->mainProgram->defines["RAYTRACE_BRUTE_FORCE"] = "1";
  s.brute->rebuildCountdown = 1;
  if (!getMaterialProgram(s.grid, MaterialPassDeferred) || !getMaterialProgram(s.brute, MaterialPassDeferred)) return s;

  SurfaceMaterial mirror, scattered;
  mirror.diffuse[0] = mirror.diffuse[1] = mirror.diffuse[2] = 0.9f;
  mirror.reflective = 1;
  mirror.metalness = 1.0f;
  scattered.diffuse[0] = 0.8f;
  scattered.emissive[0] = 0.3f;
  const int floorIndex = materialTableAppend(mirror);
  materialTableAppend(scattered);
  deferredUpdateMaterialTable();

  ShaderProgram* floor = shaderProgramFromText("bench mirror floor", kFullScreenVertex, kFloorFragment, {});
  if (floor->error) return s;
  static FloorSceneGPU params;
  std::memcpy(params.cameraWorld, c.world.m, sizeof params.cameraWorld);
  const float h = 2.0f * std::tan(c.fov * 0.5f * 3.14159265f / 180.0f);
  const float view[4] = {h * 16.0f / 9.0f, h, c.nearPlane, c.farPlane};
  std::memcpy(params.view, view, sizeof view);
  params.target[0] = (float)kW;
  params.target[1] = (float)kH;
  params.floorMaterial[0] = floorIndex;
  RenderState state;
  state.cull = 2;
  state.depthCompare = 1;
  {
    RenderContext context;
    BeginRenderGfx(context, floor, s.renderer->fbDeep, deferredGBufferWriterState(state));
    ResourceSet set = bindSceneMaterialsAndLights();
    set["FloorScene"] = BufferBinding::constants(&params, sizeof params);
    BindBuffers(context, set);
    Draw(context, DRAW_TRIANGLE_LIST, 0, 3, 1);
    EndRender(context);
  }
  vkDeviceWaitIdle(gfxDevice());
  s.ok = true;
  return s;
}

void load(Setup& s, uint32_t faces) {
  if (s.loadedFaces == faces) return;
  std::vector<float> positions;
  std::vector<uint32_t> materials;
  buildScene(faces, positions, materials);
  uploadPartition(s.rt->partition, positions, materials);
  vkDeviceWaitIdle(gfxDevice());
  s.loadedFaces = faces;
}

// One Render of the ray tracer per iteration, recorded in a root context, submitted and waited for.
void timeRender(benchmark::State& state, Setup& s) {
  timeSubmitted(state, [&] {
    s.rt->Render(&s.camera, nullptr, Renderer::Deferred, frameContextOfGlobals(Timestep{0.0f, 0.016f, 0}));
  });
}

// Reference: the same call with an empty partition (no trace pass is drawn).
void BM_RaytracerWithoutTrace(benchmark::State& state) {
  Setup& s = setup();
  REQUIRE_SETUP(s);
  s.rt->partition->surfaceCount = 0;
  timeRender(state, s);
}
BENCHMARK(BM_RaytracerWithoutTrace)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// range(0): triangles. The first call of each configuration builds its pipeline untimed.
void reflectionPass(benchmark::State& state, bool bruteForce) {
  Setup& s = setup();
  REQUIRE_SETUP(s);
  load(s, (uint32_t)state.range(0));
  s.rt->partition->surfaceCount = 1;
  s.rt->maxBounceMaterials[2] = bruteForce ? s.brute : s.grid;
  static bool warm[2] = {false, false};
  if (!warm[bruteForce]) {
    warm[bruteForce] = true;
    RenderContext root;
    BeginRender(root);
    s.rt->Render(&s.camera, nullptr, Renderer::Deferred, frameContextOfGlobals(Timestep{0.0f, 0.016f, 0}));
    EndRenderFlush(root);
    gfxAdvanceFrame();
  }
  timeRender(state, s);
  s.rt->maxBounceMaterials[2] = s.grid;
  state.counters["triangles"] = (double)state.range(0);
}

void BM_ReflectionPassGrid(benchmark::State& state) { reflectionPass(state, false); }
BENCHMARK(BM_ReflectionPassGrid)->Arg(1000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Every ray against every triangle: about 100 s per frame at 100,000 triangles on lavapipe, so
// one frame there.
void BM_ReflectionPassBruteForce(benchmark::State& state) { reflectionPass(state, true); }
BENCHMARK(BM_ReflectionPassBruteForce)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReflectionPassBruteForce)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
