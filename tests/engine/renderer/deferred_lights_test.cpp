// The light pass by its pixels: a flat floor written into the G-buffer by a test shader, seen
// from straight above, lit by a coloured spot light, by a shadowed directional light over a box
// drawn into its shadow map, and by nothing (emissive and environment only).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include <vulkan/vulkan.h>

#include "../pipeline/drawing/draw_fixture.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/image_types.h"
#include "engine/api/image.h"
#include "engine/api/texture_upload.h"
#include "engine/core/half.h"
#include "engine/renderer/deferred.h"
#include "engine/renderer/deferred_lights.h"
#include "engine/renderer/deferred_params.h"
#include "engine/renderer/deferred_targets.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/render_helpers.h"
#include "engine/scene/entity.h"
#include "engine/graph/resource.h"
#include "engine/scene/resource_records.h"
#include "engine/shaders/shader.h"

namespace {

namespace fs = std::filesystem;

// Side of both the deferred targets (set through referenceWidth and referenceHeight in SetUp) and
// the image that light() reads back, so every pixel index below runs from 0 to 63.
constexpr uint32_t kSize = 64;

// Writes one flat surface into the G-buffer: every pixel gets the floor's albedo, up normal,
// metalness 0, roughness 1, emissive and depth from "FloorParams".
const char* kFloorVertex = R"(#version 460
void main() {
  vec2 p = vec2((gl_VertexIndex & 1) * 4 - 1, (gl_VertexIndex & 2) * 2 - 1);
  gl_Position = vec4(p, 0.5, 1.0);
}
)";
// One triangle covers the whole screen: vertex 0 lands at (-1, -1), vertex 1 at (3, -1) and vertex
// 2 at (-1, 3), so three vertices are enough. GBUFFER_OUTPUTS is defined before the includes so
// they can see it.
const char* kFloorFragment = R"(#version 460
#define GBUFFER_OUTPUTS 1
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>
layout(std140) uniform FloorParams { vec4 albedo; vec4 emissive; uint surfaceBits; float depth; };
void main() {
  gbuffer_albedo = vec4(albedo.rgb, 1.0);
  gbuffer_normal = gbufferEncodeNormal(vec3(0.0, 1.0, 0.0));
  gbuffer_material_tags = gbufferEncodeMaterialTags(0.0, 1.0, 0, surfaceBits, 0u);
  gbuffer_emissive = vec4(emissive.rgb, 0.0);
  gl_FragDepth = depth;
}
)";
// Depth only: a square over the middle of the map at the box top's depth.
const char* kBoxVertex = R"(#version 460
layout(std140) uniform BoxParams { float halfSize; float depth; };
void main() {
  const vec2 corners[6] = vec2[](vec2(-1, -1), vec2(1, -1), vec2(1, 1), vec2(-1, -1), vec2(1, 1), vec2(-1, 1));
  gl_Position = vec4(corners[gl_VertexIndex] * halfSize, depth, 1.0);
}
)";
// Empty because the box only writes depth; colour writes are also turned off in its render state.
const char* kBoxFragment = R"(#version 460
void main() {}
)";

// Laid out to match the std140 FloorParams block: two vec4s take 32 bytes, surfaceBits and depth
// take 8 more, and pad brings the size to 48, a multiple of 16.
struct FloorParams {
  float albedo[4];
  float emissive[4];
  uint32_t surfaceBits;
  float depth;
  float pad[2];
};

// The height goes into m[7] as the y position, so lookingDown(10) puts the camera ten units above
// the floor at y = 0.
Matrix lookingDown(float height) {
  // Right x, up z, forward -y (cameras look along their third axis).
  Matrix m;
  MatrixIdentity(&m);
  m.m[0] = 1; m.m[1] = 0; m.m[2] = 0;
  m.m[4] = 0; m.m[5] = 0; m.m[6] = -1;
  m.m[8] = 0; m.m[9] = 1; m.m[10] = 0;
  m.m[7] = height;
  return m;
}

// Holds only three channels; light() drops the fourth half of each texel.
struct Rgb {
  float r, g, b;
};

class DeferredLightsTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    // The shaders are copied into the test's asset folder so deferredInitShaders can load them
    // from there.
    const fs::path source = testpaths::data_dir() / "../../assets/shaders";
    ASSERT_TRUE(fs::exists(source / "deferred/basic_multilight_defered.fsh")) << source;
    fs::copy(source, assets.path / "shaders", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // The global renderer is saved here and put back in TearDown, because this test swaps its own
    // renderer in.
    savedRenderer = currentDeferredRenderer;
    // These sizes are set before the global targets are created; light() and the checks in the
    // last test expect 64 by 64 targets.
    referenceWidth = (int)kSize;
    referenceHeight = (int)kSize;
    deferredCreateGlobalTargets();
    deferredInitShaders();
    ASSERT_NE(deferredLightProgram, nullptr);
    ASSERT_EQ(deferredLightProgram->error, 0u);
    renderer = deferredCreateTargets();
    currentDeferredRenderer = renderer;
    deferredStartFrameTargets();
    camera.fov = 90.0f;
    camera.nearPlane = 1.0f;
    camera.farPlane = 100.0f;
    camera.world = lookingDown(10.0f);
    deferredSetCamera(&camera);
    floor = graphicsProgram("floor", kFloorVertex, kFloorFragment);
    box = graphicsProgram("box", kBoxVertex, kBoxFragment);
  }
  void TearDown() override {
    // The Light objects are locals inside each test, so the list is cleared to keep pointers to
    // them from outliving the test.
    lightList.clear();
    currentDeferredRenderer = savedRenderer;
    currentFramebuffer = nullptr;
    DrawTest::TearDown();
  }

  // The floor at y = 0, ten units below the camera: depth of view distance 10.
  void writeFloor(Rgb albedo, Rgb emissive, uint32_t surfaceBits) {
    const float n = camera.nearPlane, f = camera.farPlane;
    // Static storage outlives the call, so the pointer handed to the binding stays valid for as
    // long as it is held.
    static FloorParams p;
    p = FloorParams{{albedo.r, albedo.g, albedo.b, 1}, {emissive.r, emissive.g, emissive.b, 0}, surfaceBits,
                    (f - n * f / 10.0f) / (f - n), {0, 0}};
    RenderState state;
    state.cull = 2;
    state.depthTest = 1;
    state.depthCompare = 1;
    state.depthWrite = 1;
    state.blendOp = 0;
    RenderContext context;
    // The floor is drawn straight into the G-buffer framebuffer, which the light pass later reads.
    ASSERT_TRUE(BeginRenderGfx(context, floor, renderer->fbDeep, state));
    ResourceSet set = bindSceneMaterialsAndLights();
    set["FloorParams"] = BufferBinding{0, &p, (uint32_t)sizeof p, 0};
    BindBuffers(context, set);
    ASSERT_TRUE(Draw(context, DRAW_TRIANGLE_LIST, 0, 3, 1));
    EndRender(context);
  }

  // Runs the pass into the cleared light target and reads it back.
  std::vector<Rgb> light(const std::vector<Light*>& lights, const char* envMap, const SceneShadingSettings& settings) {
    // The target is cleared first, so each call's result holds only this pass's light and earlier
    // calls do not add to it.
    txtClearColor(renderer->globalShadows->id, zero);
    deferredCollectLights(lights);
    // The pass draws into whichever framebuffer is current, so fbDeepShadow must be made current
    // before deferredRenderLights runs.
    setcurrent(renderer->fbDeepShadow);
    deferredRenderLights(envMap, &settings, renderer->fbDeep);
    const std::vector<uint8_t> bytes = gpu_read_texture(renderer->globalShadows->id);
    std::vector<Rgb> out(kSize * kSize);
    for (size_t i = 0; i < out.size(); ++i) {
      uint16_t h[4];
      // Each texel is 8 bytes, four half floats, so pixel i starts at byte 8 * i.
      std::memcpy(h, bytes.data() + 8 * i, 8);
      out[i] = Rgb{HalfToFloat(h[0]), HalfToFloat(h[1]), HalfToFloat(h[2])};
    }
    return out;
  }
  // Rows are stored one after another, so y picks the row and x the column.
  static Rgb at(const std::vector<Rgb>& img, uint32_t x, uint32_t y) { return img[y * kSize + x]; }

  Light spot(Rgb colour) {
    Light l;
    l.lightType = LightType_Spot;
    l.lit = true;
    l.fov = 60.0f;
    l.farPlane = 20.0f;
    l.intensity = 20.0f;
    l.colour = Vector4{colour.r, colour.g, colour.b, 1.0f};
    // The light sits five units above the floor and faces down. A far plane of 20 keeps the floor,
    // at distance 5, inside its range.
    l.world = lookingDown(5.0f);
    return l;
  }

  // All-zero clear colour used by light().
  const float zero[4] = {0, 0, 0, 0};
  DeferredRenderer* renderer = nullptr;
  DeferredRenderer* savedRenderer = nullptr;
  Camera camera;
  ShaderProgram* floor = nullptr;
  ShaderProgram* box = nullptr;
};

TEST_F(DeferredLightsTest, SpotLightLightsItsConeInItsColour) {
  writeFloor({1, 1, 1}, {0, 0, 0}, 0);
  SceneShadingSettings settings;
  Light red = spot({1.0f, 0.5f, 0.25f});
  const std::vector<Rgb> img = light({&red}, nullptr, settings);
  const Rgb centre = at(img, kSize / 2, kSize / 2);
  EXPECT_GT(centre.r, 0.1f);
  EXPECT_NEAR(centre.g / centre.r, 0.5f, 0.01f);
  EXPECT_NEAR(centre.b / centre.r, 0.25f, 0.01f);
  // The cone (half angle 30 degrees, five units up) meets the floor within 2.9 units of the
  // centre; the view spans 10 units each way, so 2.9 units are about 9 pixels.
  for (uint32_t p : {0u, 4u, kSize - 1}) {
    // Pixel 4 lies 28 pixels from the centre on both axes, about 8.75 units each way, well past
    // the cone's reach of 2.9 units.
    const Rgb corner = at(img, p, p);
    EXPECT_EQ(corner.r, 0.0f) << p;
    EXPECT_EQ(corner.g, 0.0f) << p;
    EXPECT_EQ(corner.b, 0.0f) << p;
  }
  // 16 and 20 pixels are 5 and 6.25 units from the centre, outside the cone. Plus 5 pixels, about
  // 1.6 units, is inside it.
  for (uint32_t d : {16u, 20u}) {
    EXPECT_EQ(at(img, kSize / 2 + d, kSize / 2).r, 0.0f) << "outside the cone at " << d;
    EXPECT_EQ(at(img, kSize / 2, kSize / 2 - d).r, 0.0f) << "outside the cone at " << d;
  }
  EXPECT_GT(at(img, kSize / 2 + 5, kSize / 2).r, 0.0f) << "inside the cone";
  EXPECT_LT(at(img, kSize / 2 + 5, kSize / 2).r, centre.r) << "falls off towards the edge";

  // A green light lights green.
  Light green = spot({0.0f, 1.0f, 0.0f});
  const Rgb g = at(light({&green}, nullptr, settings), kSize / 2, kSize / 2);
  // The light's red and blue are zero, so those channels must come out exactly zero, not just
  // small.
  EXPECT_EQ(g.r, 0.0f);
  EXPECT_GT(g.g, 0.1f);
  EXPECT_EQ(g.b, 0.0f);
}

TEST_F(DeferredLightsTest, DirectionalLightShadowOfABoxDarkensTheFloorBehindIt) {
  writeFloor({1, 1, 1}, {0, 0, 0}, 1u << 11);  // receives shadows
  // The shadow map is 32 by 32 texels and covers the same 20 by 20 units as the camera view, set
  // by the ortho projection below.
  TextureDesc* map = txtCreate("shadow depth", TEXTURE_2D, 32, 32, IMAGE_TYPE_DEPTH32);
  textures.push_back(map);
  GFXAPI::Framebuffer* fb = fbCreate("shadow");
  framebuffers.push_back(fb);
  fbAttach(fb, FB_SLOT_DEPTH, map);
  txtClearDepth(map->id, 1.0f);
  {
    // The box top covers the middle 30 % of the map, at depth 0.3 (the floor lies at 0.5).
    static const float boxParams[4] = {0.3f, 0.3f, 0, 0};
    RenderState state;
    state.cull = 2;
    state.depthCompare = 1;
    state.colorWrite = 0;
    RenderContext context;
    ASSERT_TRUE(BeginRenderGfx(context, box, fb, state));
    ResourceSet set;
    set["BoxParams"] = BufferBinding{0, boxParams, sizeof boxParams, 0};
    BindBuffers(context, set);
    ASSERT_TRUE(Draw(context, DRAW_TRIANGLE_LIST, 0, 6, 1));
    EndRender(context);
    RenderContext transition;
    BeginRender(transition);
    // The map is moved to a layout the shader can read, so the light pass can sample the depth
    // just drawn into it.
    ImageTransition(transition, txtTableGet(map->id), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, kAccessShaderRead);
    EndRender(transition);
  }
  Light sun;
  sun.lightType = LightType_Directional;
  sun.lit = sun.castsShadow = true;
  sun.intensity = 2.0f;
  sun.colour = Vector4{1, 1, 1, 1};
  sun.world = lookingDown(10.0f);
  // The light's view matrix is the inverse of its world placement, so shadow-map lookups match
  // where the light sits.
  inverse_orthogonal_transform(sun.world, &sun.view);
  // With near 0 and far 20, the floor ten units below the sun maps to depth 10 / 20 = 0.5. The
  // box's 0.3 is six units down, so it is nearer the light than the floor.
  MatrixOrtho(&sun.cascadeProjection[0], -10, 10, -10, 10, 0, 20);
  sun.shadowFaceCount = 1;
  sun.shadowFramebuffers[0] = fb;
  SceneShadingSettings settings;
  const std::vector<Rgb> img = light({&sun}, nullptr, settings);
  // The box shadow covers 3 units each way from the centre, about 9.6 pixels at 3.2 pixels per
  // unit; pixel (3, 3) is about 29 pixels from the centre on each axis, well outside it.
  const Rgb centre = at(img, kSize / 2, kSize / 2), edge = at(img, 3, 3);
  EXPECT_GT(edge.r, 0.1f) << "lit outside the box's shadow";
  EXPECT_EQ(centre.r, 0.0f) << "the box shadows the floor below it";
  EXPECT_NEAR(edge.g, edge.r, 1e-3f);

  // The same floor without the receive bit is lit everywhere.
  writeFloor({1, 1, 1}, {0, 0, 0}, 0);
  // A directional light lights a flat floor evenly, so the unshadowed centre should match the edge
  // value measured above.
  EXPECT_NEAR(at(light({&sun}, nullptr, settings), kSize / 2, kSize / 2).r, edge.r, 1e-2f);
}

TEST_F(DeferredLightsTest, WithoutLightsOnlyEmissiveAndEnvironment) {
  writeFloor({1, 1, 1}, {0.25f, 0.5f, 0.75f}, 0);
  SceneShadingSettings settings;
  settings.envmapIntensity = 1.0f;
  // No environment map named, and a name that is none: the black fallback adds nothing.
  for (const char* name : {static_cast<const char*>(nullptr), "no such map"}) {
    const std::vector<Rgb> img = light({}, name, settings);
    // The pass records which environment map it bound; both a null name and an unknown name must
    // end up with the fallback.
    EXPECT_EQ(deferredLightsLastEnvMap, deferredEnvMapFallback()->id);
    for (uint32_t p : {0u, kSize / 2, kSize - 1}) {
      const Rgb c = at(img, p, p);
      EXPECT_NEAR(c.r, 0.25f, 1e-3f);
      EXPECT_NEAR(c.g, 0.5f, 1e-3f);
      EXPECT_NEAR(c.b, 0.75f, 1e-3f);
    }
  }
  // A white environment cube adds its light on top of the emissive.
  TextureDesc* white = txtCreate("white env", TEXTURE_CUBE, 4, 4, IMAGE_TYPE_RGBA8);
  textures.push_back(white);
  CpuImage* face = imgCreate(4, 4, IMAGE_TYPE_RGBA8);
  std::memset(face->pixels, 255, 4 * 4 * 4);
  // All six cube faces get the same all-255 RGBA8 image, so every direction samples white.
  for (uint32_t layer = 0; layer < 6; ++layer) ASSERT_TRUE(txtUpdate(white, face, layer));
  imgFree(face);
  ResourceManager manager;
  ResourceManager* saved = currentResources;
  // The pass looks up "sky" through currentResources, so it points at a local manager for the call
  // and is restored right after.
  currentResources = &manager;
  auto* env = new EnvMapResource("sky");
  env->cubeMap = white;
  ASSERT_TRUE(resInsert(&manager, env));
  const Rgb lit = at(light({}, "sky", settings), kSize / 2, kSize / 2);
  currentResources = saved;
  EXPECT_EQ(deferredLightsLastEnvMap, white->id);
  EXPECT_GT(lit.r, 0.25f + 0.5f) << "white environment adds about the albedo";
}

TEST_F(DeferredLightsTest, BlockHoldsSizesCountAndRatio) {
  SceneShadingSettings settings;
  settings.envmapIntensity = 0.5f;
  settings.rtStrength = 0.75f;
  // Only the number of entries counts here; deferredLightsParams does not use the pointers in this
  // test.
  lightList.assign(3, nullptr);
  const DeferredRenderLightsParamsGPU p = deferredLightsParams(renderer->fbDeep, renderer->fbDeep, settings);
  EXPECT_EQ(p.width, kSize);
  EXPECT_EQ(p.height, kSize);
  EXPECT_EQ(p.lightCount, 3);
  EXPECT_FLOAT_EQ(p.envmapIntensity, 0.5f);
  // The G-buffer and the ray-trace framebuffer are the same one here, so the ratio is 1.
  EXPECT_FLOAT_EQ(p.raytraceRatio, 1.0f);
  EXPECT_FLOAT_EQ(p.rtStrength, 0.75f);
  // With fbDeep's width limited to 32, the ratio against fbRaytrace[0] is expected to be 2.0. The
  // limit is set back to 0 afterwards.
  renderer->fbDeep->widthLimit = kSize / 2;
  EXPECT_FLOAT_EQ(deferredLightsParams(renderer->fbDeep, renderer->fbRaytrace[0], settings).raytraceRatio, 2.0f);
  renderer->fbDeep->widthLimit = 0;
  lightList.clear();
}

}  // namespace
