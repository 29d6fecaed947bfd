// GPU time of voxelization (voxelizationfx::Voxelize: the per-surface draws into the voxel words,
// the copy into mips 0 to 2 and the mips 3 and 4) of a height field of about 10,000 triangles in
// a manual volume, with the engine's 256 voxels a side, on whatever device runs it (lavapipe
// here), whole and for the region a moved caster can change. Beside it, measured in the same run:
// one full-screen draw at 320 x 180 that samples one texture, the floor of any full-screen pass at
// that size.
#include <benchmark/benchmark.h>

#include "engine/api/grd_commands.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/graph/frame_context.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/render_registry.h"
#include "fx/scene/voxelizationfx.h"
#include "plain_pass.h"
#include "rt_bench_scene.h"
#include "support/gpu/current_renderer.h"

namespace {

constexpr int kTriangles = 10000;
constexpr uint32_t kVoxels = 256;

struct VoxelBench {
  RaytracePartition* partition = nullptr;
  voxelizationfx* node = nullptr;
  Object* object = nullptr;
  ShaderProgram* geometryPass = nullptr;
  int triangles = 0;
  bool ready = false;
};

VoxelBench& voxelBench() {
  static VoxelBench s;
  static bool done = false;
  if (done) return s;
  done = true;
  if (!rtBenchInitDevice()) return s;
  initBuiltinMaterials();
  RaytracePartitionCapacity capacity = rtBenchCapacity();
  capacity.voxelResolution = kVoxels;
  capacity.voxelBufferBytes = 4ull * kVoxels * kVoxels * kVoxels;
  s.partition = raytracePartitionCreate(&capacity);
  s.node = static_cast<voxelizationfx*>(voxelizationfx::Create("Voxelizer"));
  if (!s.partition || !s.node || !s.node->voxelizationMaterial) return s;
  // The manual volume around the height field ([-4, 4] on x and z, |y| <= 0.4).
  currentRaytracePartition = s.partition;
  s.node->automaticBoundingBox.value[0] = 0.0f;
  s.node->scale.value[0] = 9.0f;
  s.node->scale.value[1] = 2.0f;
  s.node->scale.value[2] = 9.0f;
  const FrameContext step = frameContextOfGlobals();
  RenderRegistry registry;
  s.node->Process(&registry, &step);
  s.geometryPass = shaderProgramFromStageFiles("shaders/materials/0texture.vsh", "shaders/materials/0texture.fsh", "",
                                               "", "shaders/geometry_partitioning/0texture_geometry_transformation.gsh",
                                               {{"MATERIAL_PROPERTIES_BINDING", "1"}, {"GEOMETRY_PASS", "1"}});
  s.object = new Object();
  s.object->geometry = rtBenchHeightField(kTriangles);
  s.triangles = int(s.object->geometry->surfaces[0]->triangleCount);
  static float transform[132] = {};
  for (int m = 0; m < 8; ++m)
    for (int d = 0; d < 4; ++d) transform[m * 16 + d * 5] = 1.0f;
  rtBenchGpuSeconds([&] {
    s.partition->beginFrame();
    ResourceSet bindings = bindSceneMaterialsAndLights();
    bindGeometryAttributes(s.object->geometry, &bindings);
    instancingBindDefaultBuffers(&bindings, "");
    bindings["TransformParamsBuffer"] = BufferBinding::constants(transform, sizeof transform);
    transformObjectGeometry(s.geometryPass, bindings, s.object, s.partition, nullptr);
    drawObjectSurfaces(s.object, "height field", 0, s.partition, 1, nullptr, true, false);
  });
  // The bounds step writes the manual volume; the surface stays submitted for every Voxelize.
  PartitionStepSettings bounds;
  bounds.enabled = false;
  rtBenchGpuSeconds([&] { raytracePartitionStep(s.partition, Timestep{}, bounds); });
  // Builds the pipelines once, outside the timed loop.
  rtBenchGpuSeconds([&] { s.node->Voxelize(s.partition); });
  s.ready = s.geometryPass && !s.geometryPass->error;
  return s;
}

void BM_Voxelize(benchmark::State& state) {
  VoxelBench& s = voxelBench();
  if (!s.ready) {
    state.SkipWithError("the voxelizer or its programs did not build");
    return;
  }
  for (auto _ : state) state.SetIterationTime(rtBenchGpuSeconds([&] { s.node->Voxelize(s.partition); }));
  state.counters["triangles"] = double(s.triangles);
  state.counters["voxels_a_side"] = double(kVoxels);
}
BENCHMARK(BM_Voxelize)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

// The same voxelization asked to remake only what a caster that moved can change, as the scene
// player asks when nothing else did: a unit box over the middle of the field where it is and
// where it was a quarter to the side (no light casts a shadow here), the rest of the volume kept.
void BM_VoxelizeRegion(benchmark::State& state) {
  VoxelBench& s = voxelBench();
  if (!s.ready) {
    state.SkipWithError("the voxelizer or its programs did not build");
    return;
  }
  const uint32_t before = s.partition->voxelRegionsMade;
  for (auto _ : state) {
    RaytracePartition::VoxelRegionRequest& request = s.partition->voxelRegion;
    request = RaytracePartition::VoxelRegionRequest{};
    request.whole = false;
    request.boxes = {-0.5f, -0.4f, -0.5f, 0.5f, 0.6f, 0.5f, -0.25f, -0.4f, -0.5f, 0.75f, 0.6f, 0.5f};
    state.SetIterationTime(rtBenchGpuSeconds([&] { s.node->Voxelize(s.partition); }));
  }
  state.counters["regions"] = double(s.partition->voxelRegionsMade - before);
  state.counters["triangles"] = double(s.triangles);
  state.counters["voxels_a_side"] = double(kVoxels);
}
BENCHMARK(BM_VoxelizeRegion)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

// Reference: one full-screen draw at 320 x 180 sampling a texture of that size.
void BM_FullScreenSampleOneTexture(benchmark::State& state) {
  if (!rtBenchInitDevice()) {
    state.SkipWithError("no device");
    return;
  }
  static ShaderProgram* sample = shaderProgramFromText("bench full-screen sample", kFullScreenVertex, kSampleFragment, {});
  static TextureDesc* source = txtCreate("bench source", TEXTURE_2D, 320, 180, IMAGE_TYPE_RGBA8);
  static TextureDesc* target = txtCreate("bench target", TEXTURE_2D, 320, 180, IMAGE_TYPE_RGBA8);
  static GFXAPI::Framebuffer* fb = [] {
    GFXAPI::Framebuffer* f = fbCreate("bench reference");
    fbAttach(f, FB_SLOT_COLOR0, target);
    setcurrent(f);
    return f;
  }();
  if (!sample || sample->error) {
    state.SkipWithError("the sampling program did not build");
    return;
  }
  RenderState rs;
  rs.cull = 2;
  rs.depthTest = 0;
  rs.depthWrite = 0;
  TextureSet images;
  images["sSource"] = ImageBinding::fromTextureMip0(source, 2);
  for (auto _ : state)
    state.SetIterationTime(rtBenchGpuSeconds([&] {
      RenderContext context;
      if (!BeginRenderGfx(context, sample, fb, rs)) return;
      BindImages(context, images);
      Draw(context, DRAW_TRIANGLE_LIST, 0, 3, 1);
      EndRender(context);
    }));
}
BENCHMARK(BM_FullScreenSampleOneTexture)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace
