// The ray tracer node: its bounce variants, the objects all ray tracers share, and the frames in
// which nothing is traced (node off, empty partition, no ray-trace material), which must leave
// the renderer's Raytrace target at "nothing traced" whatever the trace textures held before.
// Sections: the fixture; bounce variants and shared objects; frames without tracing; a scene
// traced through a partition filled here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_texture.h"
#include "engine/api/image_types.h"
#include "engine/api/render_context.h"
#include "engine/core/half.h"
#include "engine/core/timer.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/registry.h"
#include "engine/renderer/indirect_builders.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/raytrace/object_table.h"
#include "engine/renderer/raytrace/partition.h"
#include "engine/renderer/render_quality.h"
#include "engine/renderer/renderer_programs.h"
#include "engine/renderer/view_space.h"
#include "engine/scene/entity.h"
#include "engine/scene/geometry.h"
#include "engine/scene/lookup_textures.h"
#include "engine/scene/material.h"
#include "engine/scene/transform.h"
#include "fx/scene/object_submission.h"
#include "fx/scene/partition_step.h"
#include "fx/scene/raytracerfx.h"
#include "fx/scene/rt_fixture.h"
#include "support/gpu/current_renderer.h"
#include "support/log_capture.h"

namespace {

constexpr uint32_t kW = 64, kH = 36;

struct StatusLog : ComponentStatusListener {
  void OnComponentStatus(uint64_t uuid, int code, const std::string& message) override {
    codes.push_back(code);
    messages.push_back(message);
  }
  std::vector<int> codes;
  std::vector<std::string> messages;
};

class RtNodeTest : public RtFixture {
 protected:
  RtNodeTest() : RtFixture(kW, kH) {}
  void SetUp() override {
    RtFixture::SetUp();
    static bool made = false;
    if (!made) {
      made = true;
      lookupTexturesCreate();
      createBuiltinMaterials();
    }
    install_raytracerfx();
  }
  void TearDown() override {
    nodes.clear();
    lightList.clear();
    RtFixture::TearDown();
  }
  raytracerfx* make(const std::string& name) {
    EngineComponent* c = raytracerfx::Create(name);
    EXPECT_NE(c, nullptr);
    nodes.emplace_back(c);
    return static_cast<raytracerfx*>(c);
  }
  // The current Raytrace target, four floats per texel.
  std::vector<float> raytraceTarget() {
    TextureDesc* t = renderer->fbRaytrace[renderer->pingPong & 1]->slots[FB_SLOT_COLOR0].texture;
    const std::vector<uint8_t> bytes = gpu_read_texture(t->id);
    std::vector<float> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
      uint16_t h;
      std::memcpy(&h, &bytes[2 * i], 2);
      out[i] = HalfToFloat(h);
    }
    return out;
  }
  Camera camera() {
    Camera c;
    c.fov = 60.0f;
    c.nearPlane = 0.1f;
    c.farPlane = 100.0f;
    MatrixIdentity(&c.world);
    c.world.m[11] = 5.0f;
    MatrixIdentity(&c.view);
    c.view.m[11] = -5.0f;
    MatrixIdentity(&c.projection);
    return c;
  }
  std::vector<std::unique_ptr<EngineComponent>> nodes;
};

// "max bounces" is used clamped to 2..6; after loading the variants 2 to 6 exist, each with its
// count and the stencil define, and the glass material carries its two defines.
TEST_F(RtNodeTest, BounceCountsMapToTheirVariants) {
  raytracerfx* rt = make("Raytracer");
  rt->VariablesLoaded();
  ASSERT_EQ(rt->maxBounceMaterials.size(), 5u);
  for (int count = 2; count <= 6; ++count) {
    SCOPED_TRACE(count);
    Material* m = rt->maxBounceMaterials.at(count);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->mainProgram->defines.at("MAX_BOUNCES"), std::to_string(count));
    EXPECT_EQ(m->mainProgram->defines.at("PROXY_PASS_STENCIL_PRIMID"), "1");
    EXPECT_EQ(m->rebuildCountdown, 1);
  }
  ASSERT_NE(rt->glassReflectionMaterial, nullptr);
  EXPECT_EQ(rt->glassReflectionMaterial->mainProgram->defines.at("GLASS_REFLECTION_PASS"), "1");
  EXPECT_EQ(rt->glassReflectionMaterial->mainProgram->defines.at("PROXY_PASS_STENCIL_PRIMID"), "1");

  const struct {
    float setting;
    int used;
  } cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 3}, {4, 4}, {6, 6}, {7, 6}, {10, 6}, {-3, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    rt->maxBounces.value[0] = c.setting;
    EXPECT_EQ(rt->GetMaxBounces(), c.used);
    EXPECT_EQ(rt->get_material_for_max_bounces(rt->GetMaxBounces()), rt->maxBounceMaterials.at(c.used));
  }
  EXPECT_EQ(rt->maxBounceMaterials.size(), 5u) << "no variant beyond 2..6";
}

// "trace interleave" is used clamped to 1..4 (4 by default) and is 1 under the full-cost switch.
TEST_F(RtNodeTest, TheTraceInterleaveIsOneUnderTheFullCostSwitch) {
  raytracerfx* rt = make("Raytracer");
  EXPECT_EQ(rt->traceInterleave.value[0], 4.0f) << "the default";
  const struct {
    float setting;
    bool fullCost;
    int used;
  } cases[] = {{2, false, 2}, {1, false, 1}, {0, false, 1}, {-4, false, 1}, {3, false, 3},
               {4, false, 4}, {7, false, 4}, {2, true, 1},  {4, true, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.setting << (c.fullCost ? " at full cost" : ""));
    rt->traceInterleave.value[0] = c.setting;
    renderQuality.fullCost = c.fullCost;
    EXPECT_EQ(rt->TraceInterleave(), c.used);
    renderQuality.fullCost = false;
  }
}

// "update rate" n traces on every nth frame (2 by default, kept within 1..4); under the full-cost
// switch and while the show is paused every frame traces.
TEST_F(RtNodeTest, TheUpdateRateIsOneUnderTheFullCostSwitchAndWhilePaused) {
  raytracerfx* rt = make("Raytracer");
  EXPECT_EQ(rt->updateRate.value[0], 2.0f) << "the default";
  const struct {
    float setting;
    bool fullCost;
    bool paused;
    int used;
  } cases[] = {{2, false, false, 2}, {1, false, false, 1}, {0, false, false, 1}, {3, false, false, 3},
               {4, false, false, 4}, {9, false, false, 4}, {2, true, false, 1},  {4, true, false, 1},
               {2, false, true, 1},  {4, false, true, 1},  {4, true, true, 1}};
  const int pausedBefore = System::Timer::timeSource.paused;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.setting << (c.fullCost ? " at full cost" : "") << (c.paused ? " paused" : ""));
    rt->updateRate.value[0] = c.setting;
    renderQuality.fullCost = c.fullCost;
    System::Timer::timeSource.paused = c.paused ? 1 : 0;
    EXPECT_EQ(rt->UpdateRate(), c.used);
  }
  renderQuality.fullCost = false;
  System::Timer::timeSource.paused = pausedBefore;
}

// A ray tracer made the way the default graph makes it (through the registry, never loaded) has
// its bounce variants and its glass material from the start; loading rebuilds them from the
// loaded material.
TEST_F(RtNodeTest, ARaytracerHasItsVariantsFromCreation) {
  const ComponentTypeInfo* info = component_registry_find("Raytracer");
  ASSERT_NE(info, nullptr);
  nodes.emplace_back(component_registry_create(*info, "Raytracer"));
  auto* rt = dynamic_cast<raytracerfx*>(nodes.back().get());
  ASSERT_NE(rt, nullptr);
  ASSERT_EQ(rt->maxBounceMaterials.size(), 5u);
  for (int count = 2; count <= 6; ++count)
    EXPECT_EQ(rt->maxBounceMaterials.at(count)->mainProgram->defines.at("MAX_BOUNCES"), std::to_string(count));
  ASSERT_NE(rt->glassReflectionMaterial, nullptr);
  EXPECT_EQ(rt->glassReflectionMaterial->mainProgram->defines.count("GLASS_REFLECTION_PASS"), 1u);
  EXPECT_EQ(rt->glassReflectionMaterial->root, rt->raytraceMaterial);

  rt->VariablesLoaded();
  EXPECT_EQ(rt->maxBounceMaterials.size(), 5u);
  ASSERT_NE(rt->glassReflectionMaterial, nullptr);
  EXPECT_EQ(rt->glassReflectionMaterial->mainProgram->defines.count("GLASS_REFLECTION_PASS"), 1u);
}

// The first ray tracer makes the partition; a second one shares it. Neither makes an image of
// the picture's size (the first trace makes the shared glass and composite images, at the size
// it traces at): each node adds its own fallback cube alone.
TEST_F(RtNodeTest, SecondRaytracerSharesThePartitionAndMakesNoImages) {
  raytracerfx* first = make("Raytracer");
  ASSERT_NE(first->partition, nullptr);
  TextureDesc* shared[2] = {rtGlassReflectionTexture, rtCompositeTexture};

  const size_t texturesBefore = txtTableSize();
  raytracerfx* second = make("Raytracer 2");
  EXPECT_EQ(rtGlassReflectionTexture, shared[0]);
  EXPECT_EQ(rtCompositeTexture, shared[1]);
  EXPECT_EQ(second->partition, first->partition);
  EXPECT_EQ(txtTableSize(), texturesBefore + 1);
}

// Frames that trace nothing leave "nothing traced" (0, 0, 0, 1) in the current Raytrace target,
// even when the trace textures still hold an earlier frame's image (red here).
TEST_F(RtNodeTest, FramesWithoutTracingLeaveTheTargetCleared) {
  StatusLog status;
  componentStatusAddListener(&status);
  Camera cam = camera();
  const float red[4] = {1, 0, 0, 1};

  enum Why { Disabled, EmptyPartition, NoMaterial };
  for (Why why : {Disabled, EmptyPartition, NoMaterial}) {
    SCOPED_TRACE(why);
    raytracerfx* rt = make("Raytracer");
    if (why == NoMaterial) {
      // As if the built-in root were missing: nothing to derive the variants from.
      rt->releaseMaterials();
    }
    rt->VariablesLoaded();
    if (why == NoMaterial) {
      EXPECT_TRUE(rt->maxBounceMaterials.empty());
      EXPECT_EQ(rt->glassReflectionMaterial, nullptr);
      EXPECT_EQ(rt->get_material_for_max_bounces(rt->GetMaxBounces()), nullptr);
      ASSERT_FALSE(status.codes.empty());
      EXPECT_EQ(status.codes.back(), kComponentStatusError);
    }
    rt->enabled.value[0] = why == Disabled ? 0.0f : 1.0f;
    // Surfaces present unless the partition is to be empty.
    rt->partition->surfaceCount = why == EmptyPartition ? 0u : 1u;

    if (rtCompositeTexture) txtClearColor(rtCompositeTexture->id, red);
    if (rtGlassReflectionTexture) txtClearColor(rtGlassReflectionTexture->id, red);
    deferredStartFrameTargets();
    rt->Render(&cam, nullptr, Renderer::Deferred, frameContextOfGlobals(Timestep{0.0f, 0.016f, 0}));
    rt->partition->surfaceCount = 0;
    const std::vector<float> target = raytraceTarget();
    const TextureDesc* image = renderer->fbRaytrace[renderer->pingPong & 1]->slots[FB_SLOT_COLOR0].texture;
    ASSERT_EQ(target.size(), size_t(image->width) * image->height * 4);
    int wrong = 0;
    for (size_t i = 0; i < target.size(); i += 4)
      if (target[i] != 0 || target[i + 1] != 0 || target[i + 2] != 0 || target[i + 3] != 1) ++wrong;
    EXPECT_EQ(wrong, 0) << "first texel " << target[0] << " " << target[3];
  }
  componentStatusRemoveListener(&status);
}

// ---- a scene traced through a partition filled here --------------------------------------------

struct V3 {
  float x, y, z;
};

// World-space triangles with their material-table index, written into the partition's buffers in
// their documented layout. Each face is listed in every cell its bounding box touches (a superset
// of the cells it overlaps, which the walk tolerates).
struct CpuScene {
  std::vector<V3> vertices;
  std::vector<uint32_t> indices;
  std::vector<uint32_t> materials;
  void triangle(V3 a, V3 b, V3 c, uint32_t material) {
    for (V3 v : {a, b, c}) {
      indices.push_back((uint32_t)vertices.size());
      vertices.push_back(v);
    }
    materials.push_back(material);
  }
  void quad(V3 a, V3 b, V3 c, V3 d, uint32_t m) {
    triangle(a, b, c, m);
    triangle(a, c, d, m);
  }
  void box(V3 lo, V3 hi, uint32_t m) {
    const V3 p[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                     {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
    const int q[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4}, {3, 2, 6, 7}, {0, 3, 7, 4}, {1, 2, 6, 5}};
    for (const auto& f : q) quad(p[f[0]], p[f[1]], p[f[2]], p[f[3]], m);
  }
};

void upload(GpuBuffer* buffer, const void* data, size_t bytes) {
  ASSERT_NE(buffer, nullptr);
  ASSERT_LE(bytes, buffer->size);
  gpubufferUpdate(buffer, 0, bytes, data);
}

void uploadPartition(RaytracePartition* p, const CpuScene& scene) {
  const uint32_t dims[3] = {kPartitionGridX, kPartitionGridY, kPartitionGridZ};
  float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
  for (const V3& v : scene.vertices) {
    const float c[3] = {v.x, v.y, v.z};
    for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], c[a]), hi[a] = std::max(hi[a], c[a]);
  }
  float cell[3], inv[3];
  for (int a = 0; a < 3; ++a) {
    const float margin = std::max(0.01f, (hi[a] - lo[a]) * 1e-3f);
    lo[a] -= margin;
    hi[a] += margin;
    cell[a] = (hi[a] - lo[a]) / (float)dims[a];
    inv[a] = 1.0f / cell[a];
  }
  std::map<uint32_t, std::vector<uint32_t>> lists;
  const uint32_t faces = (uint32_t)scene.materials.size();
  for (uint32_t f = 0; f < faces; ++f) {
    int c0[3], c1[3];
    for (int a = 0; a < 3; ++a) {
      float mn = 1e30f, mx = -1e30f;
      for (int k = 0; k < 3; ++k) {
        const V3& v = scene.vertices[scene.indices[3 * f + k]];
        const float c = a == 0 ? v.x : (a == 1 ? v.y : v.z);
        mn = std::min(mn, c), mx = std::max(mx, c);
      }
      c0[a] = std::clamp((int)std::floor((mn - lo[a]) * inv[a]) - 1, 0, (int)dims[a] - 1);
      c1[a] = std::clamp((int)std::floor((mx - lo[a]) * inv[a]) + 1, 0, (int)dims[a] - 1);
    }
    for (int z = c0[2]; z <= c1[2]; ++z)
      for (int y = c0[1]; y <= c1[1]; ++y)
        for (int x = c0[0]; x <= c1[0]; ++x)
          lists[(uint32_t)x + dims[0] * ((uint32_t)y + dims[1] * (uint32_t)z)].push_back(f);
  }
  std::vector<uint32_t> heads(kPartitionGridCells, 0), list{0};
  for (const auto& [index, faceList] : lists) {
    heads[index] = (uint32_t)list.size();
    list.push_back((uint32_t)faceList.size());
    list.insert(list.end(), faceList.begin(), faceList.end());
  }
  std::vector<float> positions;
  for (const V3& v : scene.vertices) positions.insert(positions.end(), {v.x, v.y, v.z});
  std::vector<uint32_t> records;
  for (uint32_t m : scene.materials) records.push_back((m << 13) | (1u << 23));
  uint32_t location[16] = {};
  location[1] = (uint32_t)scene.vertices.size();
  location[3] = faces;
  location[5] = 2u;  // reflect; no vertex normals: hits take the face normal
  struct {
    float volumeMin[4], volumeMax[4];
    uint32_t counts[4];
    float gridMin[4], gridCell[4], gridInvCell[4], sceneMin[4], sceneMax[4];
    uint32_t gridDims[4], coarseDims[4], stats[4], geometryLayout[4];
  } box = {};
  static_assert(sizeof(box) == 192, "BBoxBuffer is 192 bytes");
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
  const RaytracePartitionCapacity& c = p->capacity;
  box.geometryLayout[0] = c.normalsOffset();
  box.geometryLayout[1] = c.uvOffset();
  box.geometryLayout[2] = c.vertexCapacity();
  box.geometryLayout[3] = c.faceCapacity();
  upload(p->geometryRaytrace, positions.data(), positions.size() * 4);
  upload(p->transformedDataIndices, scene.indices.data(), scene.indices.size() * 4);
  upload(p->transformedDataFaces, records.data(), records.size() * 4);
  upload(p->geometryIndicesListTails, heads.data(), heads.size() * 4);
  upload(p->geometryIndicesList, list.data(), list.size() * 4);
  upload(p->transformedDataLocation, location, sizeof location);
  upload(p->bboxBuffer, &box, sizeof box);
  p->surfaceCount = 1;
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

// Writes a floor at y = 0 into the G-buffer as the engine's camera sees it (view_space.glsl: the
// camera looks along +z of its world matrix): reflective (tagged for tracing) where |x| < strip,
// plain elsewhere; the sky stays empty.
const char* kFloorScene = R"(
layout(std140, row_major) uniform FloorScene {
  mat4 cameraWorld;
  vec4 view;       // view-plane width and height at distance 1, near, far
  vec4 target;     // width, height, strip half width
  ivec4 floor_materials; // reflective, plain
};
void main() {
  vec2 uv = gl_FragCoord.xy / target.xy;
  vec3 origin = (cameraWorld * vec4(0.0, 0.0, 0.0, 1.0)).xyz;
  vec3 forward = (cameraWorld * vec4(0.0, 0.0, 1.0, 0.0)).xyz;
  vec3 dir = normalize(mat3(cameraWorld) * viewPositionFromUV(uv, 1.0, viewPlaneParams(view.x, view.y)));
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
  bool strip = abs(P.x) < target.z;
  gbuffer_albedo = vec4(0.9, 0.9, 0.9, 1.0);
  gbuffer_normal = gbufferEncodeNormal(vec3(0.0, 1.0, 0.0));
  gbuffer_material_tags = gbufferEncodeMaterialTags(strip ? 1.0 : 0.0, 0.0, strip ? floor_materials.x : floor_materials.y,
                                                    strip ? GBUFFER_SURFACE_RAYTRACE : 0u, 0u);
}
)";

struct FloorSceneGPU {
  float cameraWorld[16];
  float view[4];
  float target[4];
  int32_t materials[4];
};

// Camera at `eye` looking at `at`, in the engine's convention (engine/scene/transform.h): columns
// right, up, forward (the view looks along +z), the lens and view as entSetupTransformation and
// the scene's view update make them.
Camera lookAt(V3 eye, V3 at) {
  Camera c;
  c.fov = 60.0f;
  c.nearPlane = 0.1f;
  c.farPlane = 100.0f;
  c.aspect = float(kW) / float(kH);
  entSetupTransformation(&c);
  Vector f = Vec3Normalize(Vector(at.x - eye.x, at.y - eye.y, at.z - eye.z));
  Vector r = Vec3Normalize(Vec3Cross(Vector(0, 1, 0), f));
  Vector u = Vec3Cross(f, r);
  MatrixIdentity(&c.world);
  const float cols[3][3] = {{r.x, r.y, r.z}, {u.x, u.y, u.z}, {f.x, f.y, f.z}};
  for (int col = 0; col < 3; ++col)
    for (int row = 0; row < 3; ++row) c.world.m[row * 4 + col] = cols[col][row];
  c.world.m[3] = eye.x;
  c.world.m[7] = eye.y;
  c.world.m[11] = eye.z;
  entRigidInverse(c.world, &c.view);
  return c;
}

class RtSceneTest : public RtNodeTest {
 protected:
  void SetUp() override {
    RtNodeTest::SetUp();
    rt = make("Raytracer");
    rt->VariablesLoaded();
    rt->resolutionRatio.value[0] = 1.0f;  // the checks below trace at full size unless they say
    cam = lookAt({0.0f, 2.0f, 5.0f}, {0.0f, 0.3f, 0.0f});
    deferredSetCamera(&cam);
  }
  void TearDown() override {
    renderQuality.fullCost = false;
    if (rt) rt->partition->surfaceCount = 0;
    RtNodeTest::TearDown();
  }
  // One frame: the material table, the floor in the G-buffer, the partition and the light, then
  // the ray tracer; returns the current Raytrace target.
  std::vector<float> frame(const CpuScene& scene) {
    return frameWith([&] { uploadPartition(rt->partition, scene); });
  }
  template <class Fill>
  std::vector<float> frameWith(Fill fillPartition) {
    deferredStartFrameTargets();
    mirror = materialAppend(mirrors, {0.9f, 0.9f, 0.9f}, {0, 0, 0});
    plain = materialAppend(false, {0.5f, 0.5f, 0.5f}, {0, 0, 0});
    red = materialAppend(false, redDiffuse, redEmissive);
    materialTable[plain].albedoTexture = plainAlbedo;
    materialTable[red].albedoTexture = redAlbedo;
    // The ceiling: half mirror, half diffuse, faintly glowing, so every further visit shows.
    materialAppend(mirrors, {0.9f, 0.9f, 0.9f}, {0.25f, 0.25f, 0.25f}, 0.5f);
    deferredUpdateMaterialTable();
    static FloorSceneGPU params;
    float plane[4];
    viewPlaneParams(cam.fov, cam.aspect, plane);
    params = FloorSceneGPU{
        {}, {plane[0], plane[1], cam.nearPlane, cam.farPlane}, {(float)kW, (float)kH, 1.5f, 0}, {mirror, plain, 0, 0}};
    std::memcpy(params.cameraWorld, cam.world.m, sizeof params.cameraWorld);
    ResourceSet extra;
    extra["FloorScene"] = BufferBinding::constants(&params, sizeof params);
    writeGBuffer("floor scene", kFloorScene, extra);
    fillPartition();
    light.lightType = LightType_Directional;
    light.lit = true;
    light.intensity = 2.0f;
    light.colour = Vector4{1, 1, 1, 1};
    light.world = lookAt({0, 0, 0}, {-0.3f, -1.0f, -0.6f}).world;  // shines along its third axis
    // A point light between floor and ceiling lights the ceiling's diffuse half.
    lamp.lightType = LightType_Point;
    lamp.lit = true;
    lamp.intensity = 3.0f;
    lamp.farPlane = 20.0f;
    lamp.colour = Vector4{1, 1, 1, 1};
    MatrixIdentity(&lamp.world);
    lamp.world.m[3] = 0.0f;
    lamp.world.m[7] = 1.3f;
    lamp.world.m[11] = 2.5f;
    deferredCollectLights({&light, &lamp});
    rt->Render(&cam, nullptr, Renderer::Deferred, frameContextOfGlobals(Timestep{0.0f, 0.016f, 0}));
    return raytraceTarget();
  }
  int materialAppend(bool reflective, std::array<float, 3> diffuse, std::array<float, 3> emissive,
                     float metalness = -1.0f) {
    SurfaceMaterial m;
    std::memcpy(m.diffuse, diffuse.data(), sizeof m.diffuse);
    std::memcpy(m.emissive, emissive.data(), sizeof m.emissive);
    m.reflective = reflective ? 1 : 0;
    m.metalness = metalness >= 0.0f ? metalness : (reflective ? 1.0f : 0.0f);
    return materialTableAppend(m);
  }
  // Floor (mirror) and a red box standing on it, optionally under a mirror ceiling; frame()
  // appends the materials in a fixed order: mirror 1, plain 2, red 3, ceiling 4.
  CpuScene floorAndCube(bool ceiling) {
    CpuScene s;
    const uint32_t mirrorIndex = 1, redIndex = 3;
    s.quad({-8, 0, -8}, {8, 0, -8}, {8, 0, 8}, {-8, 0, 8}, mirrorIndex);
    s.box({-0.5f, 0.1f, -0.5f}, {0.5f, 1.1f, 0.5f}, redIndex);
    if (ceiling) s.quad({-6, 2.6f, -6}, {6, 2.6f, -6}, {6, 2.6f, 6}, {-6, 2.6f, 6}, 4);
    return s;
  }
  raytracerfx* rt = nullptr;
  bool mirrors = true;  // the floor and ceiling materials reflect
  Camera cam;
  Light light;
  Light lamp;
  int mirror = 0, plain = 0, red = 0;
  // The red material's colours and the albedo textures of the plain and red materials.
  std::array<float, 3> redDiffuse = {0.8f, 0.05f, 0.05f}, redEmissive = {0.3f, 0.0f, 0.0f};
  TextureDesc* plainAlbedo = nullptr;
  TextureDesc* redAlbedo = nullptr;
};

// Pixel (x, y)'s camera ray in the engine's view space (view_space.h), as the G-buffer writer and
// the trace pass rebuild it.
void pixelRay(const Camera& c, uint32_t x, uint32_t y, V3* origin, V3* dir) {
  Vector o, d;
  viewWorldRay(c, c.aspect, (x + 0.5f) / kW, (y + 0.5f) / kH, &o, &d);
  *dir = {d.x, d.y, d.z};
  *origin = {o.x, o.y, o.z};
}

bool rayHitsBox(V3 o, V3 d, V3 lo, V3 hi) {
  float t0 = 0.0f, t1 = 1e30f;
  const float os[3] = {o.x, o.y, o.z}, ds[3] = {d.x, d.y, d.z}, los[3] = {lo.x, lo.y, lo.z},
              his[3] = {hi.x, hi.y, hi.z};
  for (int a = 0; a < 3; ++a) {
    if (std::fabs(ds[a]) < 1e-9f) {
      if (os[a] < los[a] || os[a] > his[a]) return false;
      continue;
    }
    float ta = (los[a] - os[a]) / ds[a], tb = (his[a] - os[a]) / ds[a];
    if (ta > tb) std::swap(ta, tb);
    t0 = std::max(t0, ta);
    t1 = std::min(t1, tb);
  }
  return t0 <= t1;
}

bool redDominant(const float* p) { return p[0] > 0.05f && p[0] > 3.0f * p[1] && p[0] > 3.0f * p[2]; }

// The mirror strip of the floor shows the red cube exactly where a mirrored camera ray meets the
// cube (checked against the same rays on the CPU); pixels outside the stencil read "nothing
// traced" (black, alpha 0) and those inside alpha 1, which tells the light pass's upsample the
// traced texels. The picture goes to rt_reflective_scene.png in the test's folder.
TEST_F(RtSceneTest, ReflectiveFloorShowsTheRedCube) {
  const std::vector<float> image = frame(floorAndCube(false));
  const std::vector<uint8_t> stencil = readStencilOnes(currentDepth());
  ASSERT_EQ(image.size(), (size_t)kW * kH * 4);
  int predicted = 0, red = 0, wrongRed = 0, wrongOutside = 0, wrongAlpha = 0, traced = 0;
  std::vector<uint8_t> png(kW * kH * 4);
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      const size_t i = y * kW + x;
      const float* p = &image[4 * i];
      for (int c = 0; c < 4; ++c) png[4 * i + c] = (uint8_t)std::lround(std::clamp(p[c], 0.0f, 1.0f) * 255.0f);
      if (!stencil[i]) {
        if (p[0] != 0 || p[1] != 0 || p[2] != 0 || p[3] != 0) ++wrongOutside;
        continue;
      }
      ++traced;
      if (p[3] != 1) ++wrongAlpha;
      V3 o, d;
      pixelRay(cam, x, y, &o, &d);
      const float t = -o.y / d.y;
      const V3 hit{o.x + d.x * t, 0.0f, o.z + d.z * t};
      const bool expectRed = rayHitsBox(hit, {d.x, -d.y, d.z}, {-0.5f, 0.1f, -0.5f}, {0.5f, 1.1f, 0.5f});
      predicted += expectRed ? 1 : 0;
      red += redDominant(p) ? 1 : 0;
      if (redDominant(p) != expectRed) ++wrongRed;
    }
  writePng("rt_reflective_scene.png", png, kW, kH);
  EXPECT_GT(traced, 0);
  EXPECT_LT(traced, (int)(kW * kH)) << "the plain floor and the sky are outside the stencil";
  EXPECT_EQ(wrongOutside, 0);
  EXPECT_EQ(wrongAlpha, 0);
  EXPECT_GE(predicted, 10);
  EXPECT_LE(wrongRed, std::max(2, predicted / 10)) << red << " red pixels, " << predicted << " predicted";
}

// A hit samples the albedo texture of its material: the cube, white under a green texture that
// is the frame's second material texture (the plain material's white one is the first), shows
// green in the mirror wherever it shows lit.
TEST_F(RtSceneTest, TheMirrorShowsTheCubesAlbedoTexture) {
  const float white[4] = {1, 1, 1, 1}, green[4] = {0, 1, 0, 1};
  plainAlbedo = txtCreate("plain albedo", TEXTURE_2D, 1, 1, IMAGE_TYPE_RGBA8);
  redAlbedo = txtCreate("cube albedo", TEXTURE_2D, 1, 1, IMAGE_TYPE_RGBA8);
  txtClearColor(plainAlbedo->id, white);
  txtClearColor(redAlbedo->id, green);
  redDiffuse = {1.0f, 1.0f, 1.0f};
  redEmissive = {0.0f, 0.0f, 0.0f};
  const std::vector<float> image = frame(floorAndCube(false));
  ASSERT_EQ(materialRecords[size_t(red)].albedoTexture, 1) << "the cube's texture is the second";
  ASSERT_EQ(image.size(), (size_t)kW * kH * 4);
  int lit = 0, greenPixels = 0;
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      V3 o, d;
      pixelRay(cam, x, y, &o, &d);
      const float t = -o.y / d.y;
      const V3 hit{o.x + d.x * t, 0.0f, o.z + d.z * t};
      if (t <= 0.0f || !rayHitsBox(hit, {d.x, -d.y, d.z}, {-0.5f, 0.1f, -0.5f}, {0.5f, 1.1f, 0.5f})) continue;
      const float* p = &image[4 * (y * kW + x)];
      if (std::max({p[0], p[1], p[2]}) < 0.05f) continue;  // a face the lights do not reach
      ++lit;
      greenPixels += p[1] > 3.0f * p[0] && p[1] > 3.0f * p[2] ? 1 : 0;
    }
  txtRelease(plainAlbedo);
  txtRelease(redAlbedo);
  plainAlbedo = redAlbedo = nullptr;
  EXPECT_GE(lit, 10);
  EXPECT_GE(greenPixels, lit - std::max(2, lit / 10)) << lit << " lit pixels of the cube";
}

// Six bounces differ from two only where a second mirror faces the floor: without the mirror
// ceiling every path ends within two segments. A stored "max bounces" is traced as stored at the
// default cost; a project that also stores "reduced cost bounces" has it cut to that count except
// under the full-cost switch, and the log says so once.
TEST_F(RtSceneTest, MoreBouncesMatterBetweenFacingMirrors) {
  rt->maxBounces.value[0] = 2;
  const std::vector<float> twoAtDefaultCost = frame(floorAndCube(true));
  rt->maxBounces.value[0] = 6;
  EXPECT_EQ(rt->TracedBounces(), 6) << "the stored count at the default cost";
  const std::vector<float> sixAtDefaultCost = frame(floorAndCube(true));
  ASSERT_EQ(twoAtDefaultCost.size(), sixAtDefaultCost.size());
  const auto differing = [](const std::vector<float>& a, const std::vector<float>& b) {
    int n = 0;
    for (size_t i = 0; i < a.size(); i += 4)
      for (int c = 0; c < 3; ++c)
        if (std::fabs(a[i + c] - b[i + c]) > 0.02f) {
          ++n;
          break;
        }
    return n;
  };
  EXPECT_GT(differing(twoAtDefaultCost, sixAtDefaultCost), 0) << "six bounces traced at the default cost";

  // Cut by the project's own "reduced cost bounces": traced as two, said once.
  std::vector<float> reduced;
  {
    LogCapture log;
    rt->reducedCostBounces.value[0] = 2;
    EXPECT_EQ(rt->TracedBounces(), 2);
    reduced = frame(floorAndCube(true));
    frame(floorAndCube(true));
    EXPECT_EQ(log.count("\"max bounces\" 6 is traced as 2 (\"reduced cost bounces\")"), 1) << log.text();
  }
  // No material of these frames is transparent: the reflections draw the variant without the path
  // through surfaces (and, at the reduced cost, shadow rays on the first segment only; no light of
  // these frames casts shadows).
  const Material* drawn = rt->get_material_for_shadowed_segments(2, 1, true);
  ASSERT_NE(drawn, nullptr);
  EXPECT_EQ(drawn->mainProgram->defines.at("OPAQUE_ONLY"), "1");
  renderQuality.fullCost = true;
  EXPECT_EQ(rt->TracedBounces(), 6);
  for (bool ceiling : {false, true}) {
    SCOPED_TRACE(ceiling ? "mirror ceiling" : "open sky");
    rt->maxBounces.value[0] = 2;
    const std::vector<float> two = frame(floorAndCube(ceiling));
    if (ceiling) {
      ASSERT_EQ(two.size(), reduced.size());
      float largest = 0.0f;
      for (size_t i = 0; i < two.size(); ++i) largest = std::max(largest, std::fabs(two[i] - reduced[i]));
      EXPECT_LT(largest, 1e-3f) << "six bounces cut by the reduced cost trace two";
    }
    rt->maxBounces.value[0] = 6;
    const std::vector<float> six = frame(floorAndCube(ceiling));
    ASSERT_EQ(two.size(), six.size());
    if (ceiling) {
      EXPECT_GT(differing(two, six), 0);
    } else {
      EXPECT_EQ(differing(two, six), 0);
    }
  }
  renderQuality.fullCost = false;
  rt->reducedCostBounces.value[0] = 6;
  // A count above the most a path takes is traced as six, said once.
  LogCapture log;
  rt->maxBounces.value[0] = 10;
  EXPECT_EQ(rt->TracedBounces(), 6);
  EXPECT_EQ(rt->TracedBounces(), 6);
  EXPECT_EQ(log.count("\"max bounces\" 10 is traced as 6 (the most bounces a path takes)"), 1) << log.text();
}

// "reduced cost shadowed segments" (1 by default): the frame's reflections draw the variant whose
// hits ask shadow rays on that many segments only (SHADOWED_SEGMENTS); under the full-cost switch,
// or with the setting covering every segment, the plain bounce variant with shadow rays on all.
TEST_F(RtSceneTest, OnlyTheFirstSegmentsHitsAskShadowRaysAtTheReducedCost) {
  EXPECT_EQ(rt->reducedCostShadowedSegments.value[0], 1.0f) << "the default";
  const struct {
    float setting;
    bool fullCost;
    int bounces, used;
  } cases[] = {{1, false, 2, 1}, {0, false, 2, 1}, {3, false, 2, 2}, {1, true, 4, 4}, {2, false, 4, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.setting << (c.fullCost ? " at full cost" : "") << ", " << c.bounces);
    rt->reducedCostShadowedSegments.value[0] = c.setting;
    renderQuality.fullCost = c.fullCost;
    EXPECT_EQ(rt->ShadowedSegments(c.bounces), c.used);
    renderQuality.fullCost = false;
  }
  rt->reducedCostShadowedSegments.value[0] = 1;
  EXPECT_EQ(rt->get_material_for_shadowed_segments(2, 2, false), rt->get_material_for_max_bounces(2));
  EXPECT_EQ(rt->get_material_for_shadowed_segments(2, 2, true), rt->get_opaque_material_for_max_bounces(2));

  rt->maxBounces.value[0] = 2;  // a project storing two bounces
  frame(floorAndCube(false));
  // The frame's opaque variant, and the one with the path through surfaces beside it.
  ASSERT_EQ(rt->shadowedSegmentMaterials.size(), 2u);
  const Material* drawn = rt->get_material_for_shadowed_segments(2, 1, true);
  ASSERT_NE(drawn, nullptr);
  EXPECT_EQ(rt->shadowedSegmentMaterials.size(), 2u) << "made by the frame";
  EXPECT_EQ(rt->get_material_for_shadowed_segments(2, 1, false)->mainProgram->defines.count("OPAQUE_ONLY"), 0u);
  EXPECT_EQ(drawn->mainProgram->defines.at("SHADOWED_SEGMENTS"), "1");
  EXPECT_EQ(drawn->mainProgram->defines.at("MAX_BOUNCES"), "2");
  EXPECT_EQ(drawn->mainProgram->defines.at("OPAQUE_ONLY"), "1");
  EXPECT_EQ(drawn->mainProgram->defines.at("PROXY_PASS_STENCIL_PRIMID"), "1");
}

// "half resolution": the passes trace at half size (half-resolution depth and stencil) into
// half-size images, which the trace fills whole, and the cube's reflection lands there at half
// the size.
TEST_F(RtSceneTest, HalfResolutionTracesIntoHalfSizeImages) {
  const std::vector<float> full = frame(floorAndCube(false));
  ASSERT_EQ(full.size(), size_t(kW) * kH * 4);
  int fullRed = 0;
  for (size_t i = 0; i < full.size(); i += 4) fullRed += redDominant(&full[i]) ? 1 : 0;
  rt->halfResolution.value[0] = 1.0f;
  const std::vector<float> half = frame(floorAndCube(false));
  ASSERT_EQ(half.size(), size_t(kW / 2) * (kH / 2) * 4);
  GFXAPI::Framebuffer* traced = renderer->fbRaytrace[renderer->pingPong & 1];
  EXPECT_EQ(fbGetWidth(traced), kW / 2);
  EXPECT_EQ(fbGetHeight(traced), kH / 2);
  EXPECT_FLOAT_EQ(deferredRaytraceShare(traced), 1.0f) << "the trace fills its image";
  int red = 0;
  for (size_t i = 0; i < half.size(); i += 4) red += redDominant(&half[i]) ? 1 : 0;
  EXPECT_GT(fullRed, 0);
  EXPECT_NEAR(red, fullRed / 4.0, std::max(3.0, fullRed / 8.0));
}

// "resolution ratio" (0.5 by default) chooses the traced size with "half resolution"; the
// renderer's full-cost switch traces at full size whatever either says. The trace's images (the
// renderer's Raytrace and RaytraceHitInfo pair, the shared glass and composite images) have the
// traced size: none is kept at full size for a half-size trace.
TEST_F(RtSceneTest, TheResolutionRatioChoosesTheTracedSize) {
  const struct {
    float half, ratio;
    bool fullCost;
    uint32_t width, height;
  } cases[] = {
      {0, 0.5f, false, kW / 2, kH / 2},  {0, 1, false, kW, kH},   {1, 1, false, kW / 2, kH / 2},
      {0, 0.25f, false, kW / 2, kH / 2}, {0, 0.5f, true, kW, kH}, {1, 0.5f, true, kW, kH},
  };
  EXPECT_EQ(make("Second")->resolutionRatio.value[0], 0.5f) << "the default";
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "half " << c.half << " ratio " << c.ratio << " full cost " << c.fullCost);
    rt->halfResolution.value[0] = c.half;
    rt->resolutionRatio.value[0] = c.ratio;
    renderQuality.fullCost = c.fullCost;
    frame(floorAndCube(false));
    renderQuality.fullCost = false;
    GFXAPI::Framebuffer* limited = renderer->fbRaytrace[renderer->pingPong & 1];
    EXPECT_EQ(fbGetWidth(limited), c.width);
    EXPECT_EQ(fbGetHeight(limited), c.height);
    for (int i = 0; i < 2; ++i)
      for (int slot : {FB_SLOT_COLOR0, FB_SLOT_COLOR1}) {
        const TextureDesc* image = renderer->fbRaytrace[i]->slots[slot].texture;
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width, c.width) << image->name;
        EXPECT_EQ(image->height, c.height) << image->name;
      }
    for (const TextureDesc* image : {rtGlassReflectionTexture, rtCompositeTexture}) {
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(image->width, c.width) << image->name;
      EXPECT_EQ(image->height, c.height) << image->name;
    }
  }
}

// A frame whose materials neither reflect nor are transparent traces nothing: the Raytrace target
// keeps the "nothing traced" value it was cleared to and stays marked as untouched, so the light
// pass and the composite read that constant.
TEST_F(RtSceneTest, AFrameWithoutReflectiveMaterialsTracesNothing) {
  for (const bool reflective : {true, false}) {
    SCOPED_TRACE(reflective ? "a mirror floor" : "no reflective material");
    mirrors = reflective;
    const std::vector<float> target = frame(floorAndCube(false));
    EXPECT_EQ(renderer->raytraceNeutral[renderer->pingPong & 1], !reflective);
    int traced = 0;
    for (size_t i = 0; i < target.size(); i += 4)
      traced += target[i] != 0.0f || target[i + 1] != 0.0f || target[i + 2] != 0.0f || target[i + 3] != 1.0f;
    if (reflective) {
      EXPECT_GT(traced, 0);
    } else {
      EXPECT_EQ(traced, 0);
    }
  }
}

// The whole road: the floor and the cube go through the surface submission and the partition
// step, and the trace finds the cube where the mirrored camera rays meet it.
Geometry* unitBox() {
  Geometry* g = GeometryCreate(24, 1, 0, 1, {kGeometryCoords, kGeometryNormals});
  float* coords = (float*)GeometryFindAttribute(g, "VTXCoords")->hostCopy;
  float* normals = (float*)GeometryFindAttribute(g, "VTXNormals")->hostCopy;
  std::vector<uint32_t> indices;
  for (int side = 0; side < 6; ++side) {
    const int axis = side / 2, u = (axis + 1) % 3, v = (axis + 2) % 3;
    const float sign = side % 2 ? 1.0f : -1.0f;
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int k = 0; k < 4; ++k) {
      float* p = coords + 3 * (side * 4 + k);
      float* n = normals + 3 * (side * 4 + k);
      p[axis] = 0.5f * sign;
      p[u] = 0.5f * corners[k][0];
      p[v] = 0.5f * corners[k][1];
      n[0] = n[1] = n[2] = 0.0f;
      n[axis] = sign;
    }
    const uint32_t b = uint32_t(side * 4);
    for (uint32_t i : {b, b + 1, b + 2, b, b + 2, b + 3}) indices.push_back(i);
  }
  GeometrySurface* surface = g->surfaces[0];
  SurfaceReserve(surface, 12);
  std::memcpy(surface->indexBuffer->hostCopy, indices.data(), 12 * 12);
  surface->indexBuffer->dirty = 1;
  for (GpuBuffer* b : g->attributeBuffers) b->dirty = 1;
  GeometryUpdate(g);
  return g;
}

TEST_F(RtSceneTest, SubmittedSurfacesArePartitionedAndTraced) {
  rendererProgramsPrewarm();
  Material* flat = findRootMaterial("flat");
  ASSERT_NE(flat, nullptr);
  ShaderProgram* geometryPass = getMaterialProgram(flat, MaterialPassGeometry);
  ASSERT_NE(geometryPass, nullptr);
  struct Placed {
    float translate[3], scale[3];
    int material;
  } placed[2] = {{{0, -0.005f, 0}, {16, 0.01f, 16}, 1}, {{0, 0.6f, 0}, {1, 1, 1}, 3}};
  std::vector<std::unique_ptr<Object>> objects;
  for (int i = 0; i < 2; ++i) {
    objects.emplace_back(new Object());
    objects.back()->geometry = unitBox();
  }
  struct TransformBlock {
    float m[8][16] = {};
    float tail[4] = {};
  } transforms[2];
  for (int i = 0; i < 2; ++i) {
    for (auto& m : transforms[i].m)
      for (int d = 0; d < 4; ++d) m[d * 5] = 1.0f;
    for (int a = 0; a < 3; ++a) {
      transforms[i].m[0][a * 5] = placed[i].scale[a];
      transforms[i].m[0][a * 4 + 3] = placed[i].translate[a];
      transforms[i].m[2][a * 5] = 1.0f / placed[i].scale[a];
    }
  }
  const std::vector<float> image = frameWith([&] {
    RaytracePartition* p = rt->partition;
    p->beginFrame();
    for (int i = 0; i < 2; ++i) {
      Object* o = objects[i].get();
      ResourceSet bindings = bindSceneMaterialsAndLights();
      bindGeometryAttributes(o->geometry, &bindings);
      instancingBindDefaultBuffers(&bindings, "");
      bindings["TransformParamsBuffer"] = BufferBinding::constants(&transforms[i], sizeof(TransformBlock));
      transformObjectGeometry(geometryPass, bindings, o, p, nullptr);
      drawObjectSurfaces(o, "box", 0, p, (uint32_t)placed[i].material, nullptr, false, true);
    }
    rt->PartitionGeometry(p, Timestep{});
  });
  for (auto& o : objects) GeometryDestroy(o->geometry);
  EXPECT_EQ(rt->partition->surfaceCount, 2u);

  const std::vector<uint8_t> stencil = readStencilOnes(currentDepth());
  int predicted = 0, wrongRed = 0;
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      const size_t i = y * kW + x;
      if (!stencil[i]) continue;
      V3 o, d;
      pixelRay(cam, x, y, &o, &d);
      const float t = -o.y / d.y;
      const V3 hit{o.x + d.x * t, 0.0f, o.z + d.z * t};
      const bool expectRed = rayHitsBox(hit, {d.x, -d.y, d.z}, {-0.5f, 0.1f, -0.5f}, {0.5f, 1.1f, 0.5f});
      predicted += expectRed ? 1 : 0;
      if (redDominant(&image[4 * i]) != expectRed) ++wrongRed;
    }
  EXPECT_GE(predicted, 10);
  EXPECT_LE(wrongRed, std::max(2, predicted / 10));

  // The object table the editor's GPU queries window shows, from the read-back of that frame:
  // both boxes, 12 faces and 24 vertices each (running totals), ray traced, not voxelized,
  // their bounds in whole units.
  RaytraceObjectTable table;
  raytracePartitionFillObjectTable(rt->partition, table);
  ASSERT_EQ(table.count(), 2);
  EXPECT_EQ(table.names, (std::vector<std::string>{"box", "box"}));
  const int32_t* floor = table.rows.data();
  const int32_t* cube = floor + 16;
  EXPECT_EQ(floor[1], 11);
  EXPECT_EQ(cube[1], 23);
  EXPECT_EQ(floor[2], 24);
  EXPECT_EQ(cube[2], 48);
  EXPECT_EQ(floor[4], 1);
  EXPECT_EQ(floor[5], 0);
  const int floorBox[6] = {-8, 0, -8, 8, 0, 8}, cubeBox[6] = {0, 0, 0, 0, 1, 0};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(floor[8 + i], floorBox[i], 1) << i;
    EXPECT_NEAR(floor[12 + i], floorBox[3 + i], 1) << i;
    EXPECT_NEAR(cube[8 + i], cubeBox[i], 1) << i;
    EXPECT_NEAR(cube[12 + i], cubeBox[3 + i], 1) << i;
  }
  EXPECT_EQ(cube[13], 1);  // the top at 1.1
}

}  // namespace
