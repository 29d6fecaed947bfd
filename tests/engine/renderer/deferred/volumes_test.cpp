// The volume and screen-space stages by their pixels: voxel lighting of a floor beside a lit
// voxel wall, volumetric fog through a uniform voxel volume, ground-truth ambient occlusion of
// a flat plane and of a 90-degree crease, and the off paths of all three. The voxel textures
// are the partition record's, made here at a reduced size and filled by a test shader.
// Sections: the test's surface and voxel shaders; the fixture; voxel lighting; volumetric fog;
// ambient occlusion; what the light pass and the composite make of them; a picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/image_types.h"
#include "engine/core/half.h"
#include "engine/renderer/deferred/composite.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/deferred/lights.h"
#include "engine/renderer/deferred/params.h"
#include "engine/renderer/deferred/targets.h"
#include "engine/renderer/deferred/volumes.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/raytrace/partition.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/renderer_programs.h"
#include "engine/scene/entity.h"
#include "engine/shaders/shader.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/renderer_fixture.h"

namespace {
namespace fs = std::filesystem;

constexpr uint32_t kSize = 64;
// The most noise a still surface's reduced occlusion may show (ReducedOcclusionLeavesNoPatternOfDots).
constexpr double kOcclusionNoise = 0.0033;
constexpr uint32_t kVoxels = 32;  // voxels a side of the test volume (the engine's is 256)

// Writes the G-buffer of one analytic surface per pixel, seen by a camera at the origin looking
// along +z (fov 90): its view depth, world normal, albedo, roughness 1 and material 0.
//   shape 0: a plane facing the camera at distance `distance`
//   shape 1: a valley z = distance - |x|, two planes meeting at 90 degrees along x = 0
//   shape 2: a plane facing the camera whose distance grows from `distance` at the left edge
//            to `distance` + `slope` at the right edge (per pixel column)
//   shape 3: the floor y = 0 seen from `distance` above (camera looking down, up = -z)
//   shape 5: the valley of shape 1 under a patch (the middle half of the picture each way) whose
//            normals face the camera and whose depths stay the valley's: what blended particles
//            drawn over it without writing depth leave in the G-buffer
const char* kSurfaceVertex = R"(#version 460
void main() {
  vec2 p = vec2((gl_VertexIndex & 1) * 4 - 1, (gl_VertexIndex & 2) * 2 - 1);
  gl_Position = vec4(p, 0.5, 1.0);
}
)";
const char* kSurfaceFragment = R"(#version 460
#define GBUFFER_OUTPUTS 1
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>
#include <shaders/materials/basic_deferred_params.glsl>
layout(std140) uniform SurfaceParams { vec4 albedo; int shape; float distance; float slope; float size; } s;
void main() {
  vec2 uv = gl_FragCoord.xy / s.size;                   // y down
  vec2 r = vec2(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0);   // view ray (r, 1), tan(45) = 1
  float depthAlong;
  vec3 normal;
  if (s.shape == 1) {
    depthAlong = s.distance / (1.0 + abs(r.x));
    normal = normalize(vec3(r.x < 0.0 ? 1.0 : -1.0, 0.0, -1.0));
  } else if (s.shape == 2) {
    depthAlong = s.distance + s.slope * uv.x;
    normal = vec3(0.0, 0.0, -1.0);
  } else if (s.shape == 3) {
    depthAlong = s.distance;
    normal = vec3(0.0, 1.0, 0.0);
  } else if (s.shape == 5) {
    depthAlong = s.distance / (1.0 + abs(r.x));
    bool covered = all(greaterThan(uv, vec2(0.25))) && all(lessThan(uv, vec2(0.75)));
    normal = covered ? vec3(0.0, 0.0, -1.0) : normalize(vec3(r.x < 0.0 ? 1.0 : -1.0, 0.0, -1.0));
  } else if (s.shape == 4) {
    // The valley of shape 1 standing still while the camera is moved by `slope` along x.
    float o = s.slope;
    float right = (s.distance - o) / (1.0 + r.x);
    bool onRight = r.x * right + o >= 0.0;
    depthAlong = onRight ? right : (s.distance + o) / (1.0 - r.x);
    normal = normalize(vec3(onRight ? -1.0 : 1.0, 0.0, -1.0));
  } else {
    depthAlong = s.distance;
    normal = vec3(0.0, 0.0, -1.0);
  }
  gbuffer_albedo = vec4(s.albedo.rgb, 1.0);
  gbuffer_normal = gbufferEncodeNormal(normal);
  gbuffer_material_tags = gbufferEncodeMaterialTags(0.0, 1.0, 0, 0u, 0u);
  gbuffer_emissive = vec4(0.0);
  float n = basic.near_far.x, f = basic.near_far.y;
  gl_FragDepth = (f - n * f / depthAlong) / (f - n);
}
)";

// Fills one mip of the voxel textures: each texel the average of the mip-0 cells it covers,
// colours premultiplied by their coverage.
//   pattern 0: the floor (cells y 0..1, dark) and a lit white wall (cells x 24..25, y 2..17)
//   pattern 1: every cell occupied, grey
const char* kFillVoxels = R"(#version 460
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
layout(std140) uniform FillParams { int pattern; int level; int cells; };
layout(rgba8) uniform writeonly image3D imColor;
layout(r8) uniform writeonly image3D imOccupancy;
vec4 cell(ivec3 c) {
  if (pattern == 1) return vec4(0.5, 0.5, 0.5, 1.0);
  if (c.y <= 1) return vec4(0.05, 0.05, 0.05, 1.0);
  if (c.x >= 24 && c.x <= 25 && c.y <= 17) return vec4(1.0, 1.0, 1.0, 1.0);
  return vec4(0.0);
}
void main() {
  ivec3 p = ivec3(gl_GlobalInvocationID);
  int span = 1 << level;
  if (any(greaterThanEqual(p * span, ivec3(cells)))) return;
  vec4 sum = vec4(0.0);
  for (int z = 0; z < span; ++z)
    for (int y = 0; y < span; ++y)
      for (int x = 0; x < span; ++x) {
        vec4 c = cell(p * span + ivec3(x, y, z));
        sum += vec4(c.rgb * c.a, c.a);
      }
  sum /= float(span * span * span);
  imageStore(imColor, p, sum);
  imageStore(imOccupancy, p, vec4(sum.a));
}
)";

struct SurfaceParams {
  float albedo[4];
  int32_t shape;
  float distance;
  float slope;
  float size;
};

struct FillParams {
  int32_t pattern;
  int32_t level;
  int32_t cells;
  int32_t pad;
};

Matrix lookingDown(float height) {
  Matrix m;
  MatrixIdentity(&m);
  m.m[5] = 0;
  m.m[6] = -1;
  m.m[9] = 1;
  m.m[10] = 0;
  m.m[7] = height;
  return m;
}

struct Rgba {
  float r, g, b, a;
};

// The floor and wall volume: 16 units a side, the floor's top at y = 0, the wall's face at
// x = 4, lit white.
const float kWallMin[3] = {-8.0f, -1.0f, -8.0f};
const float kWallMax[3] = {8.0f, 15.0f, 8.0f};

class VolumesTest : public RendererTest {
 protected:
  VolumesTest()
      : RendererTest({.width = int(kSize),
                      .height = int(kSize),
                      .project = nullptr,
                      .assets = {"shaders"},
                      .indirectBuilders = false,
                      .startFrame = false}) {}
  void prepare() override {
    const fs::path source = testpaths::data_dir() / "../../assets/shaders";
    ASSERT_TRUE(fs::exists(source / "deferred/gtao.comp")) << source;
  }
  void SetUp() override {
    RendererTest::SetUp();
    if (HasFatalFailure()) return;
    for (ShaderProgram* p :
         {rendererProgram(RendererProgram::Gtao), rendererProgram(RendererProgram::GtaoDepthMip),
          rendererProgram(RendererProgram::VolumetricFog), rendererProgram(RendererProgram::VoxelLighting)}) {
      ASSERT_NE(p, nullptr);
      ASSERT_EQ(p->error, 0u) << (p->watched.empty() ? std::string("?") : p->watched.front());
    }
    ASSERT_NE(rendererShared.voxelLightingTempFramebuffer, nullptr);
    surface = graphicsProgram("surface", kSurfaceVertex, kSurfaceFragment);
    fill = computeProgram("fill_voxels.comp", kFillVoxels);
    camera.fov = 90.0f;
    camera.nearPlane = 0.5f;
    camera.farPlane = 100.0f;
    MatrixIdentity(&camera.world);
  }

  // A new frame of the renderer (the other history element) with one surface in its G-buffer. Its
  // content is told as `content` when that is not 0 (the scene player tells a hash of what the
  // frame draws: the same value is the same scene); with 0 nothing is told.
  void frame(int shape, float distance, float slope = 0.0f) {
    renderer->pingPong = 1 - renderer->pingPong;
    inverse_orthogonal_transform(camera.world, &camera.view);
    renderer->previousCamera = renderer->camera;
    deferredStartFrameTargets();
    deferredSetCamera(&camera);
    renderer->contentKnown = false;
    if (content) deferredSetContent(content, false);
    deferredUpdateMaterialTable();
    static SurfaceParams p;
    p = SurfaceParams{{0.8f, 0.8f, 0.8f, 1.0f}, shape, distance, slope, (float)kSize};
    static BasicDeferredParamsGPU basic;
    deferredCameraConstants(&basic, &camera);
    RenderState state;
    state.cull = 2;
    state.depthCompare = 1;
    RenderContext context;
    ASSERT_TRUE(BeginRenderGfx(context, surface, renderer->fbDeep, deferredGBufferWriterState(state)));
    ResourceSet set = bindSceneMaterialsAndLights();
    set["SurfaceParams"] = BufferBinding::constants(&p, sizeof p);
    set["BasicDeferredParamsBuffer"] = BufferBinding::constants(&basic, sizeof basic);
    BindBuffers(context, set);
    ASSERT_TRUE(Draw(context, DRAW_TRIANGLE_LIST, 0, 3, 1));
    EndRender(context);
  }

  // The partition's voxel textures (kVoxels a side, full mip chain) over the box, filled with
  // `pattern`.
  void makePartition(int pattern, const float boxMin[3], const float boxMax[3]) {
    const uint32_t mips = (uint32_t)std::log2((double)kVoxels) + 1;
    for (TextureDesc** slot : {&partition.voxelColorsTexture, &partition.voxelOccupancy}) {
      auto* t = new TextureDesc();
      txtDescInit(*t, TEXTURE_3D);
      t->width = t->height = t->depth = kVoxels;
      t->mips = mips;
      t->type = slot == &partition.voxelColorsTexture ? IMAGE_TYPE_RGBA8 : IMAGE_TYPE_R8;
      t->name = slot == &partition.voxelColorsTexture ? "VoxelColors" : "VoxelOccupancy";
      txtCreateGPU(*t);
      ASSERT_NE(t->id, 0u);
      textures.push_back(t);
      *slot = t;
    }
    partition.bboxBuffer = gpubufferCreateStorage("BBoxBuffer", 192);
    buffers.push_back(partition.bboxBuffer);
    const float bounds[8] = {boxMin[0], boxMin[1], boxMin[2], 0, boxMax[0], boxMax[1], boxMax[2], 0};
    gpubufferUpdate(partition.bboxBuffer, 0, sizeof bounds, bounds);
    partition.surfaceCount = 1;
    for (uint32_t level = 0; level < mips; ++level) {
      static FillParams params;
      params = FillParams{pattern, (int32_t)level, (int32_t)kVoxels, 0};
      RenderContext context;
      ASSERT_TRUE(BeginRenderCompute(context, fill));
      TextureSet images;
      images["imColor"] = ImageBinding::fromTextureMip(partition.voxelColorsTexture, (int)level);
      images["imOccupancy"] = ImageBinding::fromTextureMip(partition.voxelOccupancy, (int)level);
      ResourceSet set;
      set["FillParams"] = BufferBinding::constants(&params, sizeof params);
      BindImages(context, images);
      BindBuffers(context, set);
      const uint32_t groups = std::max(1u, (kVoxels >> level) / 4);
      Dispatch(context, groups, groups, groups);
      BarrierUsedResources(context);
      EndRender(context);
    }
  }

  VoxelVolumeSettings voxelSettings() const {
    VoxelVolumeSettings s;
    s.lightSmoothingPositionFactor = 25.0f;
    s.lightSmoothingNormalFactor = 1.0f;
    s.lightSmoothingColorFactor = 1.0f;
    s.lightFalloff = 0.01f;
    s.occlusionFalloff = 0.01f;
    s.lightTraceDistanceScale = 1.0f;
    s.reprojectionTolerance = 20.0f;
    s.temporalAccumulationFactor = 0.75f;
    s.traceMaxRange = 512.0f;
    s.scattering = 10.0f;
    s.traceStep = 50.0f;
    s.samplingMip = 3.5f;
    s.fogOn = 1;
    s.tintColor[0] = s.tintColor[1] = s.tintColor[2] = 1.0f;
    s.noiseBase = 0.1f;
    s.noiseStrength = 1.0f;
    return s;
  }

  // A partition filling the whole view and fog of one density everywhere (no noise, the finest
  // level: uniform up to the box's faces).
  VoxelVolumeSettings uniformFog() {
    const float all[3] = {-40, -40, -1}, top[3] = {40, 40, 40};
    makePartition(1, all, top);
    VoxelVolumeSettings s = voxelSettings();
    s.noiseBase = 1.0f;
    s.noiseStrength = 0.0f;
    s.scattering = 4.0f;
    s.samplingMip = 0.0f;
    return s;
  }

  // Half-float images read back as floats (every channel).
  std::vector<float> read(TextureDesc* t) {
    const std::vector<uint8_t> bytes = gpu_read_texture(t->id);
    std::vector<float> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
      uint16_t h;
      std::memcpy(&h, bytes.data() + 2 * i, 2);
      out[i] = HalfToFloat(h);
    }
    return out;
  }
  // One frame of `shape` at 5 units with the ambient occlusion at `cost`: the grid the light pass
  // reads (rg: visibility, depth).
  std::vector<float> occlusionGrid(int shape, const AmbientOcclusionCost& cost) {
    frame(shape, 5.0f);
    RenderGTAO(renderer->fbDeep, renderer->hbao, 1.0f, cost);
    return read(renderer->hbaoReduced);
  }
  // One frame of the voxel lighting with `s`: its light image's floats, then its occlusion's.
  std::vector<float> traceLightAndOcclusion(const VoxelVolumeSettings& s) {
    frame(3, 10.0f);
    RenderVoxelizationLighting(&partition, &s);
    std::vector<float> out = read(vxLighting());
    const std::vector<float> occlusion = read(vxOcclusion());
    out.insert(out.end(), occlusion.begin(), occlusion.end());
    return out;
  }
  static Rgba rgba(const std::vector<float>& v, uint32_t x, uint32_t y) {
    const size_t i = 4 * ((size_t)y * kSize + x);
    return Rgba{v[i], v[i + 1], v[i + 2], v[i + 3]};
  }
  static int nonFinite(const std::vector<float>& v) {
    int n = 0;
    for (float f : v) n += std::isfinite(f) ? 0 : 1;
    return n;
  }
  TextureDesc* vxLighting() const {
    return renderer->fbVoxelLighting[renderer->pingPong]->slots[FB_SLOT_COLOR0].texture;
  }
  TextureDesc* vxOcclusion() const {
    return renderer->fbVoxelLighting[renderer->pingPong]->slots[FB_SLOT_COLOR1].texture;
  }
  TextureDesc* fog(int element) const { return renderer->fbVolumetricFog[element]->slots[FB_SLOT_COLOR0].texture; }
  TextureDesc* fogNow() const { return fog(renderer->pingPong); }
  // Fog over the floor and wall volume (filled here), the finest levels, no noise, no history
  // blended in, on the half grid: fog that differs from column to column near the wall.
  VoxelVolumeSettings wallFog() {
    makePartition(0, kWallMin, kWallMax);
    VoxelVolumeSettings s = voxelSettings();
    s.noiseBase = 1.0f;
    s.noiseStrength = 0.0f;
    s.samplingMip = 1.0f;
    s.traceStep = 200.0f;
    s.temporalAccumulationFactor = 0.0f;
    s.fogResolutionDivisor = 2;
    return s;
  }
  // One frame of the fog with `s` over the floor seen from 10 above: its image's floats.
  std::vector<float> fogOverFloor(const VoxelVolumeSettings& s) {
    frame(3, 10.0f);
    RenderVolumetricFog(&partition, &s);
    return read(fogNow());
  }
  static double meanDifference(const std::vector<float>& a, const std::vector<float>& b) {
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(double(a[i]) - b[i]);
    return a.empty() ? 0.0 : sum / double(a.size());
  }

  RaytracePartition partition;
  Camera camera;
  uint64_t content = 0;  // what the next frames tell of their content (0: nothing)
  ShaderProgram* surface = nullptr;
  ShaderProgram* fill = nullptr;
};

// ---- voxel lighting -------------------------------------------------------------------------

TEST_F(VolumesTest, VoxelLightingOffClearsLightAndWritesNeutralOcclusion) {
  makePartition(0, kWallMin, kWallMax);
  camera.world = lookingDown(10.0f);
  struct Case {
    const char* what;
    bool enabled;
    bool withPartition;
    uint32_t surfaces;
  };
  const Case cases[] = {{"voxelizer disabled", false, true, 1},
                        {"no partition", true, false, 1},
                        {"no surface this frame", true, true, 0}};
  const float stale[4] = {1, 1, 1, 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    frame(3, 10.0f);
    txtClearColor(vxLighting()->id, stale);
    txtClearColor(vxOcclusion()->id, stale);
    VoxelVolumeSettings s = voxelSettings();
    s.enabled = c.enabled ? 1 : 0;
    partition.surfaceCount = c.surfaces;
    RenderVoxelizationLighting(c.withPartition ? &partition : nullptr, &s);
    for (float v : read(vxLighting())) ASSERT_EQ(v, 0.0f);
    for (float v : read(vxOcclusion())) ASSERT_EQ(v, 0.0f);
  }
  // No settings at all takes the same path.
  txtClearColor(vxOcclusion()->id, stale);
  RenderVoxelizationLighting(&partition, nullptr);
  for (float v : read(vxOcclusion())) ASSERT_EQ(v, 0.0f);
}

TEST_F(VolumesTest, FloorNearALitWallReceivesMoreIndirectLight) {
  makePartition(0, kWallMin, kWallMax);
  camera.world = lookingDown(10.0f);
  const VoxelVolumeSettings s = voxelSettings();
  // The first voxel-lit frame, with the previous element poisoned: the output stays finite.
  const float nan = std::nanf("");
  const float bad[4] = {nan, INFINITY, nan, nan};
  txtClearColor(renderer->fbVoxelLighting[0]->slots[FB_SLOT_COLOR0].texture->id, bad);
  txtClearColor(renderer->fbVoxelLighting[1]->slots[FB_SLOT_COLOR0].texture->id, bad);
  frame(3, 10.0f);
  RenderVoxelizationLighting(&partition, &s);
  const std::vector<float> light = read(vxLighting());
  const std::vector<float> occlusion = read(vxOcclusion());
  EXPECT_EQ(nonFinite(light), 0);
  EXPECT_EQ(nonFinite(occlusion), 0);
  // The view spans x -10 .. 10 over 64 pixels; the wall stands at x 4 .. 5. Pixel columns of
  // the floor at x about 3 (near), -2 and -7 (far), along the middle row.
  const uint32_t row = kSize / 2;
  const auto column = [](float x) { return (uint32_t)std::lround((x + 10.0f) / 20.0f * kSize - 0.5f); };
  const Rgba near = rgba(light, column(3.0f), row), middle = rgba(light, column(-2.0f), row),
             far = rgba(light, column(-7.0f), row);
  EXPECT_GT(near.r, 0.0f);
  EXPECT_GT(near.r, middle.r * 1.2f) << near.r << " " << middle.r;
  EXPECT_GT(middle.r, far.r) << middle.r << " " << far.r;
  EXPECT_NEAR(near.g, near.r, 1e-3f) << "white wall, white light";
  // Occlusion is an amount in r: more beside the wall than out in the open.
  const size_t nearIndex = 2 * ((size_t)row * kSize + column(3.0f)),
               farIndex = 2 * ((size_t)row * kSize + column(-7.0f));
  EXPECT_GT(occlusion[nearIndex], occlusion[farIndex]);
  EXPECT_LE(occlusion[nearIndex], 1.0f);
  // The light's alpha holds the same amount (the composite's filtered read takes both at once).
  ASSERT_EQ(light.size(), 2 * occlusion.size());
  int differentAlpha = 0;
  for (size_t i = 0; i < occlusion.size() / 2; ++i) differentAlpha += light[4 * i + 3] != occlusion[2 * i];
  EXPECT_EQ(differentAlpha, 0);

  // The diffuse switch off leaves only the (rough, so nearly nothing) specular term.
  VoxelVolumeSettings off = s;
  off.diffuse = 0;
  off.specular = 0;
  frame(3, 10.0f);
  RenderVoxelizationLighting(&partition, &off);
  EXPECT_EQ(rgba(read(vxLighting()), column(3.0f), row).r, 0.0f);
}

// A frame that shows the voxel occlusion and not the voxel light traces the occlusion alone: at
// full cost its occlusion is the full pass's, on a reduced grid (the targets made at its size,
// each texel traced at the centre pixel of its block) with fewer steps it stays close, and the
// light it leaves is 0 whatever the pass wrote before. g holds the traced pixel's depth.
TEST_F(VolumesTest, OcclusionOnlyFrameTracesTheSameOcclusionAndNoLight) {
  makePartition(0, kWallMin, kWallMax);
  camera.world = lookingDown(10.0f);
  const VoxelVolumeSettings s = voxelSettings();
  frame(3, 10.0f);
  RenderVoxelizationLighting(&partition, &s);
  const std::vector<float> full = read(vxOcclusion());
  ASSERT_EQ(full.size(), size_t(2) * kSize * kSize);
  double fullSum = 0.0;
  for (size_t i = 0; i < full.size(); i += 2) fullSum += full[i];
  ASSERT_GT(fullSum, 1.0) << "the wall occludes nothing";

  struct Case {
    const char* what;
    uint32_t divisor;
    int steps;
    double meanTolerance;
  };
  const Case cases[] = {{"full cost", 1, 64, 1e-3}, {"quarter grid, 16 steps", 4, 16, 0.03}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both history elements hold light from a lit frame.
    frame(3, 10.0f);
    RenderVoxelizationLighting(&partition, &s);
    VoxelVolumeSettings only = s;
    only.lighting = 0;
    only.occlusionResolutionDivisor = int(c.divisor);
    only.occlusionConeSteps = c.steps;
    frame(3, 10.0f);
    RenderVoxelizationLighting(&partition, &s);
    RenderVoxelizationLighting(&partition, &only);
    const uint32_t low = (kSize + c.divisor - 1) / c.divisor;
    ASSERT_EQ(vxOcclusion()->width, low);
    ASSERT_EQ(vxOcclusion()->height, low);
    ASSERT_EQ(vxLighting()->width, low);
    for (float v : read(vxLighting())) ASSERT_EQ(v, 0.0f);
    const std::vector<float> occlusion = read(vxOcclusion());
    double difference = 0.0;
    uint32_t surfaces = 0;
    for (uint32_t y = 0; y < low; ++y)
      for (uint32_t x = 0; x < low; ++x) {
        const size_t i = 2 * (size_t(y) * low + x);
        const uint32_t px = std::min(x * c.divisor + c.divisor / 2, kSize - 1),
                       py = std::min(y * c.divisor + c.divisor / 2, kSize - 1);
        const size_t f = 2 * (size_t(py) * kSize + px);
        ASSERT_TRUE(std::isfinite(occlusion[i]));
        ASSERT_EQ(occlusion[i + 1], full[f + 1]) << "the traced pixel's depth";
        surfaces += occlusion[i + 1] > 0.0f;
        if (c.divisor == 1) {
          ASSERT_NEAR(occlusion[i], full[f], 1e-3f) << i / 2;
        }
        difference += std::abs(double(occlusion[i]) - full[f]);
      }
    EXPECT_LE(difference / double(low * low), c.meanTolerance);
    EXPECT_GT(surfaces, low * low / 2) << "texels of the floor and the wall carry their depth";
  }
}

// A frame that draws what the last trace was traced from, from the same view, with the same voxel
// volume, shows that trace again (the current element holds the very images it wrote, nothing is
// traced); a frame whose content, view or voxel volume changed, or that tells nothing of its
// content, traces every texel, and shows what a trace without any history shows.
TEST_F(VolumesTest, AFrameThatDrawsTheSameShowsTheLastTraceAndAnyChangeTracesAgain) {
  makePartition(0, kWallMin, kWallMax);
  VoxelVolumeSettings s = voxelSettings();
  s.lightingResolutionDivisor = 2;
  camera.world = lookingDown(10.0f);
  const auto fresh = [&] {
    const uint64_t told = content;
    content = 0;
    RenderVoxelizationLighting(&partition, nullptr);  // off: nothing kept
    std::vector<float> traced = traceLightAndOcclusion(s);
    content = told;
    return traced;
  };
  const std::vector<float> first = fresh();
  double light = 0.0;
  for (float v : first) light += v;
  ASSERT_GT(light, 1.0);
  content = 1;
  const std::vector<float> told = traceLightAndOcclusion(s);
  ASSERT_EQ(told, first) << "traced, as without a history";
  for (int f = 0; f < 4; ++f) {
    SCOPED_TRACE(testing::Message() << "still frame " << f);
    const uint32_t traced = renderer->voxelTracedOcclusion;
    const std::vector<float> still = traceLightAndOcclusion(s);
    EXPECT_EQ(vxOcclusion()->id, traced) << "the last trace shown, nothing traced";
    EXPECT_EQ(still, first);
  }
  struct Change {
    const char* what;
    std::function<void()> make, undo;
  };
  const Change changes[] = {
      {"another content", [&] { content = 2; }, [&] { content = 1; }},
      {"the view moved", [&] { camera.world.m[3] += 0.25f; }, [&] { camera.world.m[3] -= 0.25f; }},
      {"the voxel volume made again", [&] { ++partition.voxelStamp; }, [] {}},
      {"the voxel volume lit again", [&] { ++partition.voxelRelights; }, [] {}},
      {"nothing told", [&] { content = 0; }, [&] { content = 1; }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    traceLightAndOcclusion(s);  // still: shown
    change.make();
    const uint32_t last = renderer->voxelTracedOcclusion;
    const std::vector<float> changed = traceLightAndOcclusion(s);
    EXPECT_NE(renderer->voxelTracedOcclusion, last) << "traced";
    EXPECT_EQ(changed, fresh()) << "as traced without a history";
    change.undo();
    traceLightAndOcclusion(s);
  }
}

// ---- volumetric fog -------------------------------------------------------------------------

TEST_F(VolumesTest, FogOffIsOneEverywhere) {
  const float all[3] = {-20, -20, -20}, top[3] = {20, 20, 1};
  makePartition(1, all, top);
  struct Case {
    const char* what;
    bool fogOn;
    bool withPartition;
  };
  const Case cases[] = {{"fog off", false, true}, {"no partition", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    frame(0, 5.0f);
    VoxelVolumeSettings s = voxelSettings();
    s.fogOn = c.fogOn ? 1 : 0;
    RenderVolumetricFog(c.withPartition ? &partition : nullptr, &s);
    for (float v : read(fogNow())) ASSERT_EQ(v, 1.0f);
  }
}

TEST_F(VolumesTest, UniformFogGrowsWithDepthAndItsFirstFrameIsFinite) {
  VoxelVolumeSettings s = uniformFog();

  // Start-up: both fog images hold values no fog pass wrote (poisoned here); the first fogged
  // frame reads neither and stays finite.
  const float nan = std::nanf("");
  const float bad[4] = {nan, nan, INFINITY, nan};
  txtClearColor(fog(0)->id, bad);
  txtClearColor(fog(1)->id, bad);
  frame(2, 2.0f, 20.0f);
  RenderVolumetricFog(&partition, &s);
  EXPECT_EQ(nonFinite(read(fogNow())), 0);

  // Fog off for a frame (its image takes the off value), then on again: the first fogged frame
  // takes nothing of the off value.
  VoxelVolumeSettings off = s;
  off.fogOn = 0;
  frame(2, 2.0f, 20.0f);
  RenderVolumetricFog(&partition, &off);
  frame(2, 2.0f, 20.0f);
  RenderVolumetricFog(&partition, &s);
  const std::vector<float> first = read(fogNow());
  EXPECT_EQ(nonFinite(first), 0);

  // Without history the fog is this frame's march alone.
  s.temporalAccumulationFactor = 0.0f;
  frame(2, 2.0f, 20.0f);
  RenderVolumetricFog(&partition, &s);
  const std::vector<float> settled = read(fogNow());
  EXPECT_EQ(nonFinite(settled), 0);
  const uint32_t row = kSize / 2;
  float previousA = -1.0f, previousR = -1.0f;
  for (uint32_t x = 0; x < kSize; ++x) {
    const Rgba f = rgba(settled, x, row);
    EXPECT_GE(f.a, previousA) << "opacity grows with depth, column " << x;
    EXPECT_GE(f.r, previousR) << "scattered light grows with depth, column " << x;
    EXPECT_LE(f.a, 1.0f);
    previousA = f.a;
    previousR = f.r;
  }
  EXPECT_GT(rgba(settled, kSize - 1, row).a, rgba(settled, 0, row).a + 0.05f) << "depth 22 against depth 2";
  EXPECT_GT(rgba(settled, kSize / 2, row).r, 0.0f);
  // The first frame is its own march, never blended with the off value (which would have pushed
  // the opacity to at least 0.75).
  for (uint32_t x : {0u, kSize / 2, kSize - 1}) {
    EXPECT_NEAR(rgba(first, x, row).a, rgba(settled, x, row).a, 0.02f) << x;
    EXPECT_LT(rgba(first, x, row).a, 0.75f);
  }
}

// A ray that "Trace Step" cuts into more steps than the cap allows takes as many longer ones: it
// still reaches its surface, so a uniform medium (whose march does not depend on the step
// length) gives the fog of the uncapped march at every depth, on the full grid and the half one.
TEST_F(VolumesTest, CappedMarchStepsReachTheSurfaceAndKeepTheFog) {
  VoxelVolumeSettings s = uniformFog();
  s.traceStep = 200.0f;  // up to 40 steps for the deepest ray
  s.temporalAccumulationFactor = 0.0f;
  auto march = [&](int divisor, int maxSteps) {
    VoxelVolumeSettings c = s;
    c.fogResolutionDivisor = divisor;
    c.fogMaxSteps = maxSteps;
    frame(2, 2.0f, 20.0f);
    RenderVolumetricFog(&partition, &c);
    TextureDesc* t = fogNow();
    return std::make_pair(read(t), t->width);
  };
  struct Case {
    int divisor;
    int maxSteps;
  };
  for (const Case& c : {Case{1, 4}, Case{1, 16}, Case{2, 4}}) {
    SCOPED_TRACE(testing::Message() << "divisor " << c.divisor << ", at most " << c.maxSteps << " steps");
    const auto uncapped = march(c.divisor, 256);
    const auto reduced = march(c.divisor, c.maxSteps);
    const std::vector<float>& full = uncapped.first;
    const std::vector<float>& capped = reduced.first;
    const uint32_t width = reduced.second;
    ASSERT_EQ(width, uncapped.second);
    ASSERT_EQ(full.size(), capped.size());
    EXPECT_EQ(nonFinite(capped), 0);
    // Channel k of texel (x, row) of an image `width` texels wide.
    const uint32_t row = width / 2;
    auto at = [&](const std::vector<float>& v, uint32_t x, int k) { return v[4 * (size_t(row) * width + x) + k]; };
    EXPECT_GT(at(full, width - 1, 3), 0.3f) << "the deepest ray crosses much fog";
    for (uint32_t x = 0; x < width; ++x) {
      EXPECT_NEAR(at(capped, x, 3), at(full, x, 3), 0.01f) << "opacity, column " << x;
      EXPECT_NEAR(at(capped, x, 0), at(full, x, 0), 0.01f) << "scattered light, column " << x;
    }
  }
}

// A still frame (the same content, view, voxel volume and settings as the last march's) blends
// another march, its start turned, into the last one, a few times, and then shows the last march
// as it is (nothing marched); the blends keep the fog's level and only smooth what the turned
// starts change. A frame that changed anything marches afresh, exactly as a march without any
// history.
TEST_F(VolumesTest, AStillFrameRefinesTheLastMarchThenShowsItAndAnyChangeMarchesAfresh) {
  VoxelVolumeSettings s = wallFog();
  // Noise and few steps: each march's start changes the texels it marches.
  s.noiseBase = 0.1f;
  s.noiseStrength = 1.0f;
  s.fogMaxSteps = 4;
  s.temporalAccumulationFactor = 0.75f;
  VoxelVolumeSettings off = s;
  off.fogOn = 0;
  camera.world = lookingDown(10.0f);
  const auto fresh = [&] {
    const uint64_t told = content;
    content = 0;
    fogOverFloor(off);
    std::vector<float> marched = fogOverFloor(s);
    content = told;
    return marched;
  };
  const std::vector<float> first = fresh();
  double fog = 0.0;
  for (float v : first) fog += v;
  ASSERT_GT(fog / double(first.size()), 0.01) << "the wall's fog shows";
  content = 1;
  ASSERT_EQ(fogOverFloor(s), first) << "marched afresh: nothing kept from a frame that told nothing";
  int blended = 0, shown = 0;
  std::vector<float> last = first;
  for (int f = 0; f < 12; ++f) {
    SCOPED_TRACE(testing::Message() << "still frame " << f);
    const uint32_t marched = renderer->fogMarchedImage;
    const std::vector<float> now = fogOverFloor(s);
    EXPECT_EQ(nonFinite(now), 0);
    if (renderer->fogMarchedImage == marched) {
      EXPECT_EQ(fogNow()->id, marched) << "the current element holds the last march";
      EXPECT_EQ(now, last) << "the last march shown as it was";
      ++shown;
    } else {
      EXPECT_EQ(shown, 0) << "no march after the last is shown";
      EXPECT_NE(now, last) << "another march, its start turned, blended in";
      double level = 0.0;
      for (float v : now) level += v;
      EXPECT_NEAR(level / double(now.size()), fog / double(first.size()), 0.1 * fog / double(first.size()))
          << "the fog keeps its level";
      ++blended;
    }
    last = now;
  }
  EXPECT_GE(blended, 4);
  EXPECT_GE(shown, 2);
  struct Change {
    const char* what;
    std::function<void()> make, undo;
  };
  const Change changes[] = {
      {"another content", [&] { content = 2; }, [&] { content = 1; }},
      {"the view moved", [&] { camera.world.m[3] += 0.25f; }, [&] { camera.world.m[3] -= 0.25f; }},
      {"the voxel volume made again", [&] { ++partition.voxelStamp; }, [] {}},
      {"nothing told", [&] { content = 0; }, [&] { content = 1; }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    change.make();
    const std::vector<float> changed = fogOverFloor(s);
    EXPECT_EQ(changed, fresh()) << "as marched without a history";
    change.undo();
    fogOverFloor(s);
  }
}

// ---- ambient occlusion ----------------------------------------------------------------------

TEST_F(VolumesTest, AmbientOcclusionOfAPlaneAndACrease) {
  const auto visibility = [&](int shape) {
    frame(shape, 5.0f);
    RenderGTAO(renderer->fbDeep, renderer->hbao, 1.0f);
    const std::vector<uint8_t> bytes = gpu_read_texture(renderer->hbao->id);
    std::vector<float> v(kSize * kSize);
    for (size_t i = 0; i < v.size(); ++i) {
      uint16_t h;
      std::memcpy(&h, bytes.data() + 2 * i, 2);
      v[i] = HalfToFloat(h);
    }
    return v;
  };
  const std::vector<float> plane = visibility(0);
  float lowest = 1.0f, sum = 0.0f;
  for (float v : plane) {
    lowest = std::min(lowest, v);
    sum += v;
  }
  EXPECT_GT(sum / (float)plane.size(), 0.97f);
  EXPECT_GT(lowest, 0.9f);

  // The valley floor meets its walls at x = 0 (the middle column); the surface 2 units away
  // from it (x = 2, at depth 3: column 53) lies outside the radius of 1 x 1.457.
  const std::vector<float> crease = visibility(1);
  const uint32_t row = kSize / 2;
  const float atCrease = std::min(crease[row * kSize + kSize / 2], crease[row * kSize + kSize / 2 - 1]);
  EXPECT_LT(atCrease, 0.85f);
  EXPECT_GT(crease[row * kSize + 53], 0.95f);
  EXPECT_GT(crease[row * kSize + 10], 0.95f);
  EXPECT_LT(crease[row * kSize + kSize / 2 + 2], crease[row * kSize + 53]) << "darker towards the crease";
}

// On a grid of half the size the occlusion is brought back to full size from the reduced texels'
// own depths: the open plane stays open, the crease stays dark, and the picture follows the
// full-size one.
TEST_F(VolumesTest, HalfSizeOcclusionFollowsTheFullSizeOne) {
  const auto visibility = [&](const AmbientOcclusionCost& cost) {
    RenderGTAO(renderer->fbDeep, renderer->hbao, 1.0f, cost);
    const std::vector<uint8_t> bytes = gpu_read_texture(renderer->hbao->id);
    std::vector<float> v(kSize * kSize);
    for (size_t i = 0; i < v.size(); ++i) {
      uint16_t h;
      std::memcpy(&h, bytes.data() + 2 * i, 2);
      v[i] = HalfToFloat(h);
    }
    return v;
  };
  AmbientOcclusionCost half;
  half.resolutionDivisor = 2;
  frame(0, 5.0f);
  for (float v : visibility(half)) EXPECT_GT(v, 0.9f) << "an open plane";
  frame(1, 5.0f);
  const std::vector<float> full = visibility({});
  const std::vector<float> reduced = visibility(half);
  float sum = 0.0f;
  for (size_t i = 0; i < full.size(); ++i) sum += std::abs(full[i] - reduced[i]);
  EXPECT_LT(sum / float(full.size()), 0.03f);
  const uint32_t row = kSize / 2;
  EXPECT_LT(std::min(reduced[row * kSize + kSize / 2], reduced[row * kSize + kSize / 2 - 1]), 0.85f);
  EXPECT_GT(reduced[row * kSize + 53], 0.95f);
}

// At the scene player's default cost (half-size grid, 2 slices of 3 steps) the few samples of a
// texel turn from texel to texel; the
// occlusion the light pass reads must not keep that turn as a fixed pattern of dots on the still
// surface. Its noise: the mean distance of each texel from the mean of its 3 x 3 neighbours, over
// the texels whose neighbours lie on the same slope of the crease and have settled over frames.
TEST_F(VolumesTest, ReducedOcclusionLeavesNoPatternOfDots) {
  AmbientOcclusionCost defaults;
  defaults.resolutionDivisor = 2;
  defaults.slices = 2;
  defaults.steps = 3;
  defaults.upsample = false;
  for (int f = 0; f < 12; ++f) {
    frame(1, 5.0f);
    RenderGTAO(renderer->fbDeep, renderer->hbao, 1.0f, defaults);
  }
  ASSERT_NE(renderer->hbaoReduced, nullptr);
  const std::vector<float> grid = read(renderer->hbaoReduced);  // rg: visibility, depth
  const uint32_t half = kSize / 2;
  ASSERT_EQ(grid.size(), size_t(half) * half * 2);
  double noise = 0.0;
  int counted = 0;
  for (uint32_t y = 1; y + 1 < half; ++y)
    for (uint32_t x = 1; x + 1 < half; ++x) {
      if (x + 1 >= half / 2 && x <= half / 2 + 1) continue;  // the crease's columns
      float mean = 0.0f;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) mean += grid[(size_t(int(y) + dy) * half + size_t(int(x) + dx)) * 2];
      noise += std::fabs(grid[(size_t(y) * half + x) * 2] - mean / 9.0f);
      ++counted;
    }
  ASSERT_GT(counted, 600);
  noise /= counted;
  RecordProperty("occlusion_noise", std::to_string(noise));
  EXPECT_LT(noise, kOcclusionNoise) << "the mean distance of a texel from its neighbourhood's mean";
}

// The half-size grid the light pass reads is the renderer's own, kept: a frame that draws what it
// was computed from, from the same view, shows it again (nothing computed, the filter's last
// result read again); a frame whose content or view changed, or that tells nothing of its
// content, computes every texel, as a frame without anything kept.
TEST_F(VolumesTest, AFrameThatDrawsTheSameShowsTheKeptOcclusionAndAnyChangeComputesItAgain) {
  AmbientOcclusionCost cost;
  cost.resolutionDivisor = 2;
  cost.upsample = false;
  const auto grid = [&](int shape) {
    frame(shape, 5.0f);
    RenderGTAO(renderer->fbDeep, renderer->hbao, 1.0f, cost);
    EXPECT_EQ(renderer->hbaoReduced, rendererShared.gtaoFiltered) << "the light pass reads the filtered grid";
    return read(renderer->hbaoReduced);  // rg: visibility, depth
  };
  const auto fresh = [&](int shape) {
    const uint64_t told = content;
    content = 0;
    std::vector<float> computed = grid(shape);
    content = told;
    return computed;
  };
  const std::vector<float> crease = fresh(1);
  float lowest = 1.0f;
  for (size_t i = 0; i < crease.size(); i += 2) lowest = std::min(lowest, crease[i]);
  ASSERT_LT(lowest, 0.85f) << "the crease is dark";
  content = 1;
  ASSERT_EQ(grid(1), crease);
  for (int f = 0; f < 3; ++f) {
    SCOPED_TRACE(testing::Message() << "still frame " << f);
    const uint64_t stamp = renderer->gtaoGridStamp;
    ASSERT_NE(stamp, 0u);
    EXPECT_EQ(grid(1), crease);
    EXPECT_EQ(renderer->gtaoGridStamp, stamp) << "the kept grid shown, nothing computed";
  }
  // Another scene (the open plane), then the crease again: each computed as without a history.
  content = 2;
  EXPECT_EQ(grid(0), fresh(0));
  content = 1;
  EXPECT_EQ(grid(1), crease);
  // The view moved, and a frame that told nothing.
  camera.world.m[3] += 0.25f;
  EXPECT_EQ(grid(1), fresh(1));
  camera.world.m[3] -= 0.25f;
  content = 0;
  EXPECT_EQ(grid(1), crease);
}

// What is drawn over a surface without writing depth (blended particles) leaves its normals in
// the G-buffer where the surface's depths stay; they move, so the frames that draw them tell
// another content. After frames of the valley under a patch of camera-facing normals, the first
// frame without the patch gives the valley's occlusion computed whole: nothing of the patch kept.
TEST_F(VolumesTest, OcclusionKeepsNothingOfNormalsThatWentWithoutADepth) {
  AmbientOcclusionCost every;
  every.resolutionDivisor = 2;
  every.upsample = false;
  const auto grid = [&](int shape, const AmbientOcclusionCost& cost) { return occlusionGrid(shape, cost); };
  const std::vector<float> valley = grid(1, every);
  const std::vector<float> covered = grid(5, every);
  const uint32_t half = kSize / 2;
  // The patch's texels (away from the crease, whose neighbours differ), and how far the patch's
  // normals moved their occlusion.
  std::vector<size_t> patch;
  double moved = 0.0;
  for (uint32_t y = half / 4 + 1; y + 1 < 3 * half / 4; ++y)
    for (uint32_t x = half / 4 + 1; x + 1 < 3 * half / 4; ++x) {
      if (x + 2 >= half / 2 && x <= half / 2 + 1) continue;
      patch.push_back(size_t(y) * half + x);
      moved += std::abs(covered[patch.back() * 2] - valley[patch.back() * 2]);
    }
  ASSERT_GT(patch.size(), 40u);
  ASSERT_GT(moved / double(patch.size()), 0.05) << "the patch's normals change the occlusion";
  content = 1;
  for (int f = 0; f < 4; ++f) grid(5, every);  // kept under the patch
  content = 2;
  const std::vector<float> after = grid(1, every);
  for (size_t i : patch) ASSERT_EQ(after[i * 2], valley[i * 2]) << "texel " << i;
}

// Left on its reduced grid (the scene player's way), the occlusion is read by the light pass
// through the same depth-aware upsample: the light pass draws what it draws from the upsampled
// full-size image, and no full-size image is written.
TEST_F(VolumesTest, LightPassReadsTheReducedOcclusionAsTheUpsampleWouldGiveIt) {
  frame(1, 5.0f);
  SceneShadingSettings shading;
  shading.ambient[0] = shading.ambient[1] = shading.ambient[2] = 0.5f;
  shading.ssaoIntensity = 1.0f;
  const auto lit = [&] {
    const float zero[4] = {0, 0, 0, 0};
    txtClearColor(renderer->globalShadows->id, zero);
    deferredCollectLights({});
    setcurrent(renderer->fbDeepShadow);
    deferredRenderLights(nullptr, &shading, renderer->fbDeep);
    return read(renderer->globalShadows);
  };
  AmbientOcclusionCost half;
  half.resolutionDivisor = 2;
  RenderGTAO(renderer->fbDeep, renderer->hbao, 1.0f, half);
  EXPECT_EQ(renderer->hbaoReduced, nullptr) << "brought to full size";
  const std::vector<float> upsampled = lit();

  const float marker[4] = {0.25f, 0.25f, 0.25f, 0.25f};
  txtClearColor(renderer->hbao->id, marker);
  half.upsample = false;
  RenderGTAO(renderer->fbDeep, renderer->hbao, 1.0f, half);
  ASSERT_NE(renderer->hbaoReduced, nullptr);
  int written = 0;
  for (float v : read(renderer->hbao)) written += v == 0.25f ? 0 : 1;
  EXPECT_EQ(written, 0) << "the full-size image is left as it was";
  const std::vector<float> direct = lit();

  float worst = 0.0f;
  for (uint32_t y = 0; y < kSize; ++y)
    for (uint32_t x = 0; x < kSize; ++x)
      worst = std::max(worst, std::fabs(rgba(direct, x, y).r - rgba(upsampled, x, y).r));
  EXPECT_LT(worst, 2e-3f);
  // Ambient 0.5 x albedo 0.8 on the open slopes, darker at the crease.
  const uint32_t row = kSize / 2;
  EXPECT_NEAR(rgba(direct, 53, row).r, 0.4f, 0.02f);
  EXPECT_LT(std::min(rgba(direct, kSize / 2, row).r, rgba(direct, kSize / 2 - 1, row).r),
            0.9f * rgba(direct, 53, row).r);
}

// Made on the first call and kept while the G-buffer keeps its size; a frame of another size (the
// prewarm draws small, the editor's viewport changes) gets a pyramid of its own size.
TEST_F(VolumesTest, DepthPyramidFollowsTheFramebuffersSize) {
  frame(0, 5.0f);
  RenderGTAO(renderer->fbDeep, renderer->hbao, 1.0f);
  ASSERT_NE(rendererShared.gtaoDepthPyramid, nullptr);
  TextureDesc* pyramid = rendererShared.gtaoDepthPyramid;
  const uint32_t width = pyramid->width, height = pyramid->height;
  EXPECT_EQ(width, kSize);
  EXPECT_EQ(pyramid->mips, (uint32_t)std::log2((double)kSize) + 1);
  renderer->fbDeep->widthLimit = kSize / 2;
  renderer->fbDeep->dirty = 1;
  setcurrent(renderer->fbDeep);
  RenderGTAO(renderer->fbDeep, renderer->hbao, 1.0f);
  ASSERT_NE(rendererShared.gtaoDepthPyramid, nullptr);
  EXPECT_EQ(rendererShared.gtaoDepthPyramid->width, kSize / 2);
  EXPECT_EQ(rendererShared.gtaoDepthPyramid->height, height);
  renderer->fbDeep->widthLimit = 0;
  renderer->fbDeep->dirty = 1;
  setcurrent(renderer->fbDeep);
  RenderGTAO(renderer->fbDeep, renderer->hbao, 1.0f);
  pyramid = rendererShared.gtaoDepthPyramid;
  RenderGTAO(renderer->fbDeep, renderer->hbao, 1.0f);
  EXPECT_EQ(rendererShared.gtaoDepthPyramid, pyramid) << "remade at an unchanged size";
  EXPECT_EQ(rendererShared.gtaoDepthPyramid->width, width);
  EXPECT_EQ(rendererShared.gtaoDepthPyramid->height, height);
}

// Every level of the depth pyramid above the first is the depth-aware average of the 2 x 2 texels
// under it, across the tiles its groups take: a plane seen at a slant, steep enough that
// neighbours drop out of the average, and the valley.
// gtao_depth_mip_chain.comp's filter with the renderer's constants (radius 0.5, fall-off 0.615,
// multiplier 1.457).
float pyramidFilter(float d0, float d1, float d2, float d3) {
  const float farthest = std::max(std::max(d0, d1), std::max(d2, d3));
  const float radius = 0.75f * 0.5f * 1.457f;
  const float range = std::max(0.615f * radius, 1e-4f), from = radius - range;
  float sum = 0.0f, weighted = 0.0f;
  for (float d : {d0, d1, d2, d3}) {
    const float w = std::clamp(1.0f - ((farthest - d) - from) / range, 0.0f, 1.0f);
    sum += w;
    weighted += w * d;
  }
  return sum > 1e-6f ? weighted / sum : farthest;
}

// Level `level` of a pyramid texture, as floats.
std::vector<float> pyramidLevel(const TextureDesc* pyramid, uint32_t level) {
  const std::vector<uint8_t> bytes = gpu_read_texture(pyramid->id, level);
  std::vector<float> v(bytes.size() / 4);
  std::memcpy(v.data(), bytes.data(), v.size() * 4);
  return v;
}

TEST_F(VolumesTest, DepthPyramidLevelsAverageTheLevelBelow) {
  const auto filter = pyramidFilter;
  struct Case {
    const char* what;
    int shape;
    float slope;
  };
  for (const Case& c : {Case{"steep slant", 2, 40.0f}, Case{"valley", 1, 0.0f}}) {
    SCOPED_TRACE(c.what);
    frame(c.shape, 5.0f, c.slope);
    RenderGTAO(renderer->fbDeep, renderer->hbao, 1.0f);
    TextureDesc* pyramid = rendererShared.gtaoDepthPyramid;
    ASSERT_NE(pyramid, nullptr);
    ASSERT_GE(pyramid->mips, 5u);
    std::vector<std::vector<float>> levels;
    for (uint32_t level = 0; level < 5; ++level) {
      const std::vector<uint8_t> bytes = gpu_read_texture(pyramid->id, level);
      std::vector<float> v(bytes.size() / 4);
      std::memcpy(v.data(), bytes.data(), v.size() * 4);
      ASSERT_EQ(v.size(), size_t(kSize >> level) * (kSize >> level));
      levels.push_back(std::move(v));
    }
    // Level 0 is the view depth: the slant grows to the right, the valley is nearest at its sides.
    const uint32_t row = kSize / 2;
    if (c.shape == 2) {
      EXPECT_GT(levels[0][row * kSize + kSize - 1], levels[0][row * kSize] + 20.0f);
    } else {
      EXPECT_LT(levels[0][row * kSize], levels[0][row * kSize + kSize / 2] - 1.0f);
    }
    for (uint32_t level = 1; level < 5; ++level) {
      const uint32_t n = kSize >> level, below = n * 2;
      const std::vector<float>& fine = levels[level - 1];
      int wrong = 0;
      for (uint32_t y = 0; y < n; ++y)
        for (uint32_t x = 0; x < n; ++x) {
          const auto at = [&](uint32_t dx, uint32_t dy) { return fine[(2 * y + dy) * below + 2 * x + dx]; };
          const float expected = filter(at(0, 0), at(1, 0), at(0, 1), at(1, 1));
          const float got = levels[level][y * n + x];
          if (!(std::abs(got - expected) <= 1e-4f * std::max(1.0f, expected))) ++wrong;
        }
      EXPECT_EQ(wrong, 0) << "level " << level;
    }
  }
}

// On a reduced grid the pyramid starts at the grid's size: level 0 holds the depth of the pixel
// each grid texel stands for (2t + 1 at half size, as the full-size pyramid has it), and every
// level above, up to the coarsest the occlusion reads there, averages the 2 x 2 below.
TEST_F(VolumesTest, ReducedGridPyramidHoldsTheGridsDepthsAndTheirAverages) {
  AmbientOcclusionCost half;
  half.resolutionDivisor = 2;
  half.upsample = false;
  for (int shape : {1, 2}) {
    SCOPED_TRACE(shape);
    frame(shape, 5.0f, shape == 2 ? 40.0f : 0.0f);
    RenderGTAO(renderer->fbDeep, renderer->hbao, 1.0f);
    ASSERT_NE(rendererShared.gtaoDepthPyramid, nullptr);
    const std::vector<float> full = pyramidLevel(rendererShared.gtaoDepthPyramid, 0);
    ASSERT_EQ(full.size(), size_t(kSize) * kSize);

    RenderGTAO(renderer->fbDeep, renderer->hbao, 1.0f, half);
    TextureDesc* pyramid = rendererShared.gtaoDepthPyramid;
    ASSERT_NE(pyramid, nullptr);
    const uint32_t grid = kSize / 2;
    ASSERT_EQ(pyramid->width, grid);
    ASSERT_EQ(pyramid->height, grid);
    // The occlusion reads up to level 3 on the half-size grid (texels of 16 pixels).
    constexpr uint32_t kLevelsRead = 4;
    std::vector<std::vector<float>> levels;
    for (uint32_t level = 0; level < kLevelsRead; ++level) {
      levels.push_back(pyramidLevel(pyramid, level));
      ASSERT_EQ(levels.back().size(), size_t(grid >> level) * (grid >> level));
    }
    int wrong = 0;
    for (uint32_t y = 0; y < grid; ++y)
      for (uint32_t x = 0; x < grid; ++x)
        if (levels[0][y * grid + x] != full[(2 * y + 1) * kSize + 2 * x + 1]) ++wrong;
    EXPECT_EQ(wrong, 0) << "level 0";
    for (uint32_t level = 1; level < kLevelsRead; ++level) {
      const uint32_t n = grid >> level, below = n * 2;
      const std::vector<float>& fine = levels[level - 1];
      wrong = 0;
      for (uint32_t y = 0; y < n; ++y)
        for (uint32_t x = 0; x < n; ++x) {
          const auto at = [&](uint32_t dx, uint32_t dy) { return fine[(2 * y + dy) * below + 2 * x + dx]; };
          const float expected = pyramidFilter(at(0, 0), at(1, 0), at(0, 1), at(1, 1));
          if (!(std::abs(levels[level][y * n + x] - expected) <= 1e-4f * std::max(1.0f, expected))) ++wrong;
        }
      EXPECT_EQ(wrong, 0) << "level " << level;
    }
  }
}

// ---- what the light pass and the composite make of the results ------------------------------

TEST_F(VolumesTest, OcclusionIsReadAsVisibilityAndFogOffAddsNothing) {
  camera.world = lookingDown(10.0f);
  frame(3, 10.0f);
  SceneShadingSettings shading;
  shading.ambient[0] = shading.ambient[1] = shading.ambient[2] = 0.5f;
  shading.ssaoIntensity = 1.0f;
  shading.newFrameBlendFactor = 1.0f;
  // Ambient light times the albedo 0.8, by the ambient-occlusion visibility.
  struct Case {
    float visibility;
    float expected;
  };
  for (const Case& c : {Case{1.0f, 0.4f}, Case{0.5f, 0.2f}, Case{0.0f, 0.0f}}) {
    const float v[4] = {c.visibility, c.visibility, c.visibility, c.visibility};
    txtClearColor(renderer->hbao->id, v);
    const float zero[4] = {0, 0, 0, 0};
    txtClearColor(renderer->globalShadows->id, zero);
    deferredCollectLights({});
    setcurrent(renderer->fbDeepShadow);
    deferredRenderLights(nullptr, &shading, renderer->fbDeep);
    EXPECT_NEAR(rgba(read(renderer->globalShadows), kSize / 2, kSize / 2).r, c.expected, 2e-3f) << c.visibility;
  }
  // Fog off leaves its image at (1, 1, 1, 1) and the composite at the lit colour, whatever the
  // fog intensity; with fog on, the same image would cover the picture.
  RenderVolumetricFog(nullptr, nullptr);
  const float lit[4] = {0.25f, 0.25f, 0.25f, 1.0f};
  txtClearColor(renderer->globalShadows->id, lit);
  shading.volumetricFogStrength = 0.0f;
  shading.volumetricFogIntensity = 0.1f;
  DeferredComposite(&shading);
  EXPECT_NEAR(rgba(read(renderer->finalComposite[renderer->pingPong]), kSize / 2, kSize / 2).r, 0.25f, 2e-3f);
  shading.volumetricFogStrength = 1.0f;
  DeferredComposite(&shading);
  EXPECT_NEAR(rgba(read(renderer->finalComposite[renderer->pingPong]), kSize / 2, kSize / 2).r, 0.1f, 2e-3f);
}

// ---- a picture ------------------------------------------------------------------------------

TEST_F(VolumesTest, VoxelLitSceneWithFogForALook) {
  makePartition(0, kWallMin, kWallMax);
  camera.world = lookingDown(10.0f);
  VoxelVolumeSettings s = voxelSettings();
  s.temporalAccumulationFactor = 0.0f;
  s.samplingMip = 2.0f;
  frame(3, 10.0f);
  RenderVolumetricFog(&partition, &s);
  RenderVoxelizationLighting(&partition, &s);
  RenderGTAO(renderer->fbDeep, renderer->hbao, 1.0f);
  SceneShadingSettings shading;
  shading.ambient[0] = shading.ambient[1] = shading.ambient[2] = 0.05f;
  shading.vxIlluminationStrength = 1.0f;
  shading.vxOcclusionStrength = 1.0f;
  shading.ssaoIntensity = 1.0f;
  shading.volumetricFogStrength = 0.5f;
  shading.volumetricFogIntensity = 0.5f;
  shading.newFrameBlendFactor = 1.0f;
  setcurrent(renderer->fbDeepShadow);
  deferredCollectLights({});
  deferredRenderLights(nullptr, &shading, renderer->fbDeep);
  DeferredComposite(&shading);
  const std::vector<float> v = read(renderer->finalComposite[renderer->pingPong]);
  EXPECT_EQ(nonFinite(v), 0);
  std::vector<uint8_t> pixels(kSize * kSize * 4);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = (i % 4 == 3) ? 255 : (uint8_t)std::lround(std::clamp(v[i], 0.0f, 1.0f) * 255.0f);
  EXPECT_TRUE(writePng("volumes_voxel_lit_fog.png", pixels, kSize, kSize));
}

}  // namespace
