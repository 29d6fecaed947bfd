// The light pass by its pixels: a flat floor written into the G-buffer by a test shader, seen
// from straight above, lit by a coloured spot light, by a shadowed directional light over a box
// drawn into its shadow map, and by nothing (emissive and environment only).
// Sections: the test's G-buffer and shadow-map shaders; the light-pass fixture; spot, area and
// directional lights, no lights; the light block; composite and temporal resolve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "engine/api/grd_commands.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/image.h"
#include "engine/api/image_types.h"
#include "engine/api/texture_upload.h"
#include "engine/core/cmdline.h"
#include "engine/core/half.h"
#include "engine/graph/project.h"
#include "engine/graph/resource.h"
#include "engine/renderer/cached_textures.h"
#include "engine/renderer/deferred/composite.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/deferred/lights.h"
#include "engine/renderer/deferred/params.h"
#include "engine/renderer/deferred/target_contents.h"
#include "engine/renderer/deferred/targets.h"
#include "engine/renderer/deferred/volumes.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/render_quality.h"
#include "engine/renderer/renderer_programs.h"
#include "engine/scene/entity.h"
#include "engine/scene/lookup_textures.h"
#include "engine/scene/resource_records.h"
#include "engine/shaders/shader.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/renderer_fixture.h"

namespace {
namespace fs = std::filesystem;

constexpr uint32_t kSize = 64;

// Writes one flat surface into the G-buffer: every pixel gets the floor's albedo, up normal,
// metalness 0, roughness 1, emissive and depth from "FloorParams".
const char* kFloorVertex = R"(#version 460
void main() {
  vec2 p = vec2((gl_VertexIndex & 1) * 4 - 1, (gl_VertexIndex & 2) * 2 - 1);
  gl_Position = vec4(p, 0.5, 1.0);
}
)";
const char* kFloorFragment = R"(#version 460
#define GBUFFER_OUTPUTS 1
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>
layout(std140) uniform FloorParams { vec4 albedo; vec4 emissive; uint surfaceBits; float depth; vec2 columns; };
void main() {
  if (columns.y > columns.x && (gl_FragCoord.x < columns.x || gl_FragCoord.x >= columns.y)) discard;
  gbuffer_albedo = vec4(albedo.rgb, 1.0);
  gbuffer_normal = gbufferEncodeNormal(vec3(0.0, 1.0, 0.0));
  gbuffer_material_tags = gbufferEncodeMaterialTags(0.0, 1.0, 0, surfaceBits, 0u);
  gbuffer_emissive = vec4(emissive.rgb, 0.0);
  gl_FragDepth = depth;
}
)";
// A white rough floor whose normals cover every direction: the pixel's place in the picture is
// the normal's octahedral code, so faces, edges and corners of a cube all show.
const char* kSphereNormalsFragment = R"(#version 460
#define GBUFFER_OUTPUTS 1
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>
layout(std140) uniform FloorParams { vec4 albedo; vec4 emissive; uint surfaceBits; float depth; vec2 columns; };
void main() {
  vec2 e = gl_FragCoord.xy / 32.0 - 1.0;
  vec3 n = vec3(e, 1.0 - abs(e.x) - abs(e.y));
  if (n.z < 0.0) n.xy = octWrap(n.xy);
  gbuffer_albedo = vec4(albedo.rgb, 1.0);
  gbuffer_normal = gbufferEncodeNormal(normalize(n));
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
const char* kBoxFragment = R"(#version 460
void main() {}
)";

struct FloorParams {
  float albedo[4];
  float emissive[4];
  uint32_t surfaceBits;
  float depth;
  float columns[2];  // the pixel columns drawn, [first, end); every one when end <= first
};

Matrix lookingDown(float height) {
  // Right x, up z, forward -y (cameras look along their third axis).
  Matrix m;
  MatrixIdentity(&m);
  m.m[0] = 1;
  m.m[1] = 0;
  m.m[2] = 0;
  m.m[4] = 0;
  m.m[5] = 0;
  m.m[6] = -1;
  m.m[8] = 0;
  m.m[9] = 1;
  m.m[10] = 0;
  m.m[7] = height;
  return m;
}

struct Rgb {
  float r, g, b;
};

// The environment cube `cube` installed as the resource `name` of a manager of its own for the
// scope's life; the previous manager comes back after. The cube stays the fixture's.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, TextureDesc* cube) : saved(currentResources), env(new EnvMapResource(name)) {
    currentResources = &manager;
    env->cubeMap = cube;
    inserted = resInsert(&manager, env);
  }
  ~ScopedEnvironment() {
    currentResources = saved;
    delete env;  // the manager does not own its records
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  bool inserted = false;

 private:
  ResourceManager manager;
  ResourceManager* saved;
  EnvMapResource* env;
};

class DeferredLightsTest : public RendererTest {
 protected:
  DeferredLightsTest()
      : RendererTest({.width = int(kSize),
                      .height = int(kSize),
                      .project = nullptr,
                      .assets = {"shaders"},
                      .indirectBuilders = false}) {}
  void prepare() override {
    const fs::path source = testpaths::data_dir() / "../../assets/shaders";
    ASSERT_TRUE(fs::exists(source / "deferred/basic_multilight_defered.fsh")) << source;
  }
  void SetUp() override {
    RendererTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NE(rendererProgram(RendererProgram::DeferredLight), nullptr);
    ASSERT_EQ(rendererProgram(RendererProgram::DeferredLight)->error, 0u);
    camera.fov = 90.0f;
    camera.nearPlane = 1.0f;
    camera.farPlane = 100.0f;
    camera.world = lookingDown(10.0f);
    deferredSetCamera(&camera);
    floor = graphicsProgram("floor", kFloorVertex, kFloorFragment);
    sphereNormals = graphicsProgram("sphere normals", kFloorVertex, kSphereNormalsFragment);
    box = graphicsProgram("box", kBoxVertex, kBoxFragment);
  }
  void TearDown() override {
    deferredLightsSpecialise = true;
    deferredLightsSplitBackground = true;
    deferredLightsEnvironmentFaces = true;
    RendererTest::TearDown();
  }

  // The floor at y = 0, ten units below the camera: depth of view distance 10 (or `distance`).
  // Drawn as the G-buffer writers draw (marking the stencil); over the pixel columns [first, end)
  // only when end > first; without its depth when not `depthWrite` (as blended particles draw).
  void writeFloor(Rgb albedo, Rgb emissive, uint32_t surfaceBits, uint32_t first = 0, uint32_t end = 0,
                  bool depthWrite = true, ShaderProgram* program = nullptr, float distance = 10.0f) {
    const float n = camera.nearPlane, f = camera.farPlane;
    static FloorParams p;
    p = FloorParams{{albedo.r, albedo.g, albedo.b, 1},
                    {emissive.r, emissive.g, emissive.b, 0},
                    surfaceBits,
                    (f - n * f / distance) / (f - n),
                    {float(first), float(end)}};
    RenderState state;
    state.cull = 2;
    state.depthTest = 1;
    state.depthCompare = 1;
    state.depthWrite = depthWrite ? 1 : 0;
    state.blendOp = 0;
    RenderContext context;
    ASSERT_TRUE(
        BeginRenderGfx(context, program ? program : floor, renderer->fbDeep, deferredGBufferWriterState(state)));
    ResourceSet set = bindSceneMaterialsAndLights();
    set["FloorParams"] = BufferBinding::constants(&p, sizeof p);
    BindBuffers(context, set);
    ASSERT_TRUE(Draw(context, DRAW_TRIANGLE_LIST, 0, 3, 1));
    EndRender(context);
  }

  // The area lights' LTC tables, from the project's internal assets.
  void loadAreaLightTables() {
    fs::copy(testpaths::data_dir() / "../../assets/internal", assets.path / "internal",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    lookupTexturesCreate();
  }

  // Runs the pass into the cleared light target and reads it back.
  std::vector<Rgb> light(const std::vector<Light*>& lights, const char* envMap, const SceneShadingSettings& settings) {
    txtClearColor(renderer->globalShadows->id, zero);
    deferredCollectLights(lights);
    setcurrent(renderer->fbDeepShadow);
    deferredRenderLights(envMap, &settings, renderer->fbDeep);
    const std::vector<uint8_t> bytes = gpu_read_texture(renderer->globalShadows->id);
    std::vector<Rgb> out(kSize * kSize);
    for (size_t i = 0; i < out.size(); ++i) {
      uint16_t h[4];
      std::memcpy(h, bytes.data() + 8 * i, 8);
      out[i] = Rgb{HalfToFloat(h[0]), HalfToFloat(h[1]), HalfToFloat(h[2])};
    }
    return out;
  }
  static Rgb at(const std::vector<Rgb>& img, uint32_t x, uint32_t y) { return img[y * kSize + x]; }
  // The last light pass drew with a program that shades rectangles.
  static bool drewWithAreaLights() {
    const ShaderProgram* p = deferredLightsLastProgram();
    return p && p->defines.count("AREA_LIGHTS") != 0;
  }

  Light spot(Rgb colour) {
    Light l;
    l.lightType = LightType_Spot;
    l.lit = true;
    l.fov = 60.0f;
    l.farPlane = 20.0f;
    l.intensity = 20.0f;
    l.colour = Vector4{colour.r, colour.g, colour.b, 1.0f};
    l.world = lookingDown(5.0f);
    return l;
  }

  // A 32 x 32 shadow map holding a square of half size `halfSize` (of the map) at depth 0.3
  // over the far plane, ready to be sampled.
  GFXAPI::Framebuffer* shadowMap(float halfSize) {
    TextureDesc* map = txtCreate("shadow depth", TEXTURE_2D, 32, 32, IMAGE_TYPE_DEPTH32);
    textures.push_back(map);
    GFXAPI::Framebuffer* fb = fbCreate("shadow");
    framebuffers.push_back(fb);
    fbAttach(fb, FB_SLOT_DEPTH, map);
    txtClearDepth(map->id, 1.0f);
    static float boxParams[4];
    boxParams[0] = halfSize;
    boxParams[1] = 0.3f;
    RenderState state;
    state.cull = 2;
    state.depthCompare = 1;
    state.colorWrite = 0;
    RenderContext context;
    EXPECT_TRUE(BeginRenderGfx(context, box, fb, state));
    ResourceSet set;
    set["BoxParams"] = BufferBinding::constants(boxParams, sizeof boxParams);
    BindBuffers(context, set);
    EXPECT_TRUE(Draw(context, DRAW_TRIANGLE_LIST, 0, 6, 1));
    EndRender(context);
    RenderContext transition;
    BeginRender(transition);
    ImageTransition(transition, txtTableGet(map->id), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, kAccessShaderRead);
    EndRender(transition);
    return fb;
  }
  // A 4 x 4 image of one colour.
  TextureDesc* solidImage(uint8_t r, uint8_t g, uint8_t b) {
    TextureDesc* t = txtCreate("projected", TEXTURE_2D, 4, 4, IMAGE_TYPE_RGBA8);
    textures.push_back(t);
    CpuImage* image = imgCreate(4, 4, IMAGE_TYPE_RGBA8);
    for (int i = 0; i < 16; ++i) {
      image->pixels[4 * i + 0] = r;
      image->pixels[4 * i + 1] = g;
      image->pixels[4 * i + 2] = b;
      image->pixels[4 * i + 3] = 255;
    }
    EXPECT_TRUE(txtUpdate(t, image, 0));
    imgFree(image);
    return t;
  }

  const float zero[4] = {0, 0, 0, 0};
  Camera camera;
  ShaderProgram* floor = nullptr;
  ShaderProgram* sphereNormals = nullptr;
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
    const Rgb corner = at(img, p, p);
    EXPECT_EQ(corner.r, 0.0f) << p;
    EXPECT_EQ(corner.g, 0.0f) << p;
    EXPECT_EQ(corner.b, 0.0f) << p;
  }
  for (uint32_t d : {16u, 20u}) {
    EXPECT_EQ(at(img, kSize / 2 + d, kSize / 2).r, 0.0f) << "outside the cone at " << d;
    EXPECT_EQ(at(img, kSize / 2, kSize / 2 - d).r, 0.0f) << "outside the cone at " << d;
  }
  EXPECT_GT(at(img, kSize / 2 + 5, kSize / 2).r, 0.0f) << "inside the cone";
  EXPECT_LT(at(img, kSize / 2 + 5, kSize / 2).r, centre.r) << "falls off towards the edge";

  // A green light lights green.
  Light green = spot({0.0f, 1.0f, 0.0f});
  const Rgb g = at(light({&green}, nullptr, settings), kSize / 2, kSize / 2);
  EXPECT_EQ(g.r, 0.0f);
  EXPECT_GT(g.g, 0.1f);
  EXPECT_EQ(g.b, 0.0f);
}

// An area light is the rectangle of its world matrix's first two columns, lit on its third
// axis's side, with radiance intensity / area: a small one far above lights the floor as a point
// light of the same intensity does, turned away it lights nothing. Only frames with an area light
// draw with the area program.
TEST_F(DeferredLightsTest, SmallAreaLightLightsLikeAPointLightOnItsLitSide) {
  loadAreaLightTables();
  writeFloor({1, 1, 1}, {0, 0, 0}, 0);
  SceneShadingSettings settings;
  Light point = spot({1, 1, 1});
  point.lightType = LightType_Point;
  const Rgb reference = at(light({&point}, nullptr, settings), kSize / 2, kSize / 2);
  EXPECT_FALSE(drewWithAreaLights());
  ASSERT_GT(reference.r, 0.05f);

  struct Case {
    const char* name;
    bool facingDown;
    float want;  // of the point light's centre
  };
  const Case cases[] = {{"facing the floor", true, 1.0f}, {"facing away", false, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Light area = point;
    area.area = true;
    area.dimensions[0] = area.dimensions[1] = 0.2f;
    if (!c.facingDown) {  // turned half a turn about x: the third axis points up
      area.world.m[5] = -area.world.m[5], area.world.m[9] = -area.world.m[9];
      area.world.m[6] = -area.world.m[6], area.world.m[10] = -area.world.m[10];
    }
    for (int row = 0; row < 3; ++row) area.world.m[row * 4 + 0] *= 0.2f, area.world.m[row * 4 + 1] *= 0.2f;
    const Rgb centre = at(light({&area}, nullptr, settings), kSize / 2, kSize / 2);
    EXPECT_TRUE(drewWithAreaLights());
    EXPECT_NEAR(centre.r / reference.r, c.want, 0.08f) << centre.r << " against " << reference.r;
    EXPECT_NEAR(centre.g, centre.r, 1e-3f);
  }
  // A frame without an area light goes back to the plain program.
  light({&point}, nullptr, settings);
  EXPECT_FALSE(drewWithAreaLights());
}

TEST_F(DeferredLightsTest, DirectionalLightShadowOfABoxDarkensTheFloorBehindIt) {
  writeFloor({1, 1, 1}, {0, 0, 0}, 1u << 11);  // receives shadows
  // The box top covers the middle 30 % of the map, at depth 0.3 (the floor lies at 0.5).
  GFXAPI::Framebuffer* fb = shadowMap(0.3f);
  Light sun;
  sun.lightType = LightType_Directional;
  sun.lit = sun.castsShadow = true;
  sun.intensity = 2.0f;
  sun.colour = Vector4{1, 1, 1, 1};
  sun.world = lookingDown(10.0f);
  inverse_orthogonal_transform(sun.world, &sun.view);
  MatrixOrtho(&sun.cascadeProjection[0], -10, 10, -10, 10, 0, 20);
  sun.shadowFaceCount = 1;
  sun.shadowFramebuffers[0] = fb;
  SceneShadingSettings settings;
  const std::vector<Rgb> img = light({&sun}, nullptr, settings);
  const Rgb centre = at(img, kSize / 2, kSize / 2), edge = at(img, 3, 3);
  EXPECT_GT(edge.r, 0.1f) << "lit outside the box's shadow";
  EXPECT_EQ(centre.r, 0.0f) << "the box shadows the floor below it";
  EXPECT_NEAR(edge.g, edge.r, 1e-3f);

  // The same floor without the receive bit is lit everywhere.
  writeFloor({1, 1, 1}, {0, 0, 0}, 0);
  EXPECT_NEAR(at(light({&sun}, nullptr, settings), kSize / 2, kSize / 2).r, edge.r, 1e-2f);
}

// The frame's variant (its lights unrolled, each light's kind, shadow-map elements and projector
// element constants, the inputs of passes that are off left out) draws what the general program
// draws. Every shadow map holds a square of another size and every projected image another
// colour, so a light reading another light's element shows. Moving and recolouring the lights
// makes no new variant.
TEST_F(DeferredLightsTest, VariantsDrawWhatTheGeneralProgramDraws) {
  loadAreaLightTables();
  // The area lights' horizon from the table, as the general program reads it.
  const int savedHorizonReads = deferredAreaHorizonReads;
  deferredAreaHorizonReads = 2;
  // Receives shadows and asks for traced reflections, which no ray tracer made (black).
  writeFloor({0.9f, 0.8f, 0.7f}, {0.02f, 0.01f, 0.0f}, (1u << 11) | (1u << 15));
  // Ambient occlusion off (its image at 1) and no voxel lighting, as the scene player leaves them.
  const float one[4] = {1, 1, 1, 1};
  txtClearColor(renderer->hbao->id, one);
  renderer->hbaoNeutral = true;
  deferredClearVoxelLighting(renderer);
  SceneShadingSettings settings;
  settings.ssaoIntensity = 1.0f;
  settings.vxOcclusionStrength = 1.0f;
  settings.rtStrength = 0.5f;
  settings.envmapIntensity = 1.0f;
  settings.ambient[0] = settings.ambient[1] = settings.ambient[2] = 0.1f;

  std::vector<GFXAPI::Framebuffer*> maps;
  for (int k = 0; k < 5; ++k) maps.push_back(shadowMap(0.1f + 0.1f * (float)k));
  TextureDesc* images[2] = {solidImage(255, 64, 32), solidImage(32, 128, 255)};

  auto shadowed = [&](float x, int map) {
    Light l = spot({1, 1, 1});
    l.world.m[3] = x;
    l.world.m[7] = 10.0f;  // the floor at depth 0.5 of the map, behind the squares at 0.3
    l.intensity = 80.0f;
    l.fov = 120.0f;
    l.castsShadow = true;
    l.shadowFaceCount = 1;
    l.shadowFramebuffers[0] = maps[(size_t)map];
    inverse_orthogonal_transform(l.world, &l.view);
    MatrixOrtho(&l.cascadeProjection[0], -10, 10, -10, 10, 0, 20);
    return l;
  };
  auto projector = [&](float x, int image) {
    Light l = shadowed(x, 0);
    l.castsShadow = false;
    l.projectedImage = images[image];
    l.projectedImageIntensity = 0.8f;
    return l;
  };
  // A sun of four faces (map k + face), whose cascade at the floor's view depth 10 is `face`.
  auto sun = [&](int firstMap, int face) {
    Light l = shadowed(0.0f, 0);
    l.lightType = LightType_Directional;
    l.intensity = 1.5f;
    l.shadowFaceCount = 4;
    for (int f = 0; f < 4; ++f) {
      l.shadowFramebuffers[f] = maps[(size_t)((firstMap + f) % 5)];
      l.cascadeProjection[f] = l.cascadeProjection[0];
      l.cascadeFar[f] = f < face ? 5.0f : 50.0f;
    }
    return l;
  };
  auto area = [&](float x) {
    Light l = spot({0.5f, 1.0f, 0.5f});
    l.lightType = LightType_Point;
    l.area = true;
    l.world.m[3] = x;
    for (int row = 0; row < 3; ++row) l.world.m[row * 4 + 0] *= 2.0f;
    return l;
  };

  struct Case {
    const char* name;
    std::vector<Light> lights;
  };
  const Case cases[] = {
      {"no lights", {}},
      {"two shadowed spots and a projector", {shadowed(-3, 0), projector(2, 0), shadowed(3, 1)}},
      {"the same lights in another order", {shadowed(3, 1), shadowed(-3, 0), projector(2, 0)}},
      {"a sun's third cascade and two projectors", {sun(1, 2), projector(-2, 1), projector(2, 0)}},
      {"three suns: faces past the tenth read as lit", {sun(0, 1), sun(2, 3), sun(4, 2)}},
      {"an area light beside a shadowed spot", {area(-2), shadowed(2, 3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Light> lights = c.lights;
    std::vector<Light*> list;
    for (Light& l : lights) list.push_back(&l);
    deferredLightsSpecialise = false;
    const std::vector<Rgb> general = light(list, nullptr, settings);
    deferredLightsSpecialise = true;
    const std::vector<Rgb> variant = light(list, nullptr, settings);
    const ShaderProgram* program = deferredLightsLastProgram();
    ASSERT_NE(program, nullptr);
    for (const char* define :
         {"LIGHT_SET", "NO_SCREEN_SPACE_OCCLUSION", "NO_VOXEL_OCCLUSION", "NO_RAYTRACE", "NO_ENVIRONMENT"})
      EXPECT_EQ(program->defines.count(define), 1u) << define;
    int differ = 0;
    float brightest = 0.0f;
    for (size_t i = 0; i < general.size(); ++i) {
      const Rgb& a = general[i];
      const Rgb& b = variant[i];
      if (std::fabs(a.r - b.r) > 1e-4f || std::fabs(a.g - b.g) > 1e-4f || std::fabs(a.b - b.b) > 1e-4f) ++differ;
      brightest = std::max(brightest, a.r + a.g + a.b);
    }
    EXPECT_EQ(differ, 0);
    EXPECT_GT(brightest, 0.1f) << "something is lit";

    // The same set moved and recoloured: the same variant, nothing new built.
    const size_t built = programLibraryCount();
    for (Light& l : lights) {
      l.world.m[3] += 0.5f;
      l.colour.x *= 0.5f;
      l.intensity *= 2.0f;
    }
    light(list, nullptr, settings);
    EXPECT_EQ(deferredLightsLastProgram(), program);
    EXPECT_EQ(programLibraryCount(), built);
  }
  deferredAreaHorizonReads = savedHorizonReads;
}

// By default an area light's horizon clipping comes from a rational fit instead of the table
// (LTC_HORIZON_FIT), which the full-cost switch turns back to the table; the fit's picture stays
// close to the table's, with the rectangle high above the floor and low beside it (where the
// horizon clips most).
TEST_F(DeferredLightsTest, AreaLightHorizonFitStaysCloseToTheTable) {
  loadAreaLightTables();
  writeFloor({0.8f, 0.8f, 0.8f}, {0, 0, 0}, 0);
  SceneShadingSettings settings;
  const int savedHorizonReads = deferredAreaHorizonReads;
  for (float height : {1.0f, 0.05f}) {
    SCOPED_TRACE(height);
    Light area = spot({1, 1, 1});
    area.lightType = LightType_Point;
    area.area = true;
    area.world.m[3] = 1.5f;
    area.world.m[7] = height;  // above the floor at y = 0
    for (int row = 0; row < 3; ++row) area.world.m[row * 4 + 0] *= 3.0f, area.world.m[row * 4 + 1] *= 1.5f;
    std::vector<Rgb> pictures[2];
    for (int full = 0; full < 2; ++full) {
      renderQuality.fullCost = full != 0;
      pictures[full] = light({&area}, nullptr, settings);
      const ShaderProgram* program = deferredLightsLastProgram();
      ASSERT_NE(program, nullptr);
      EXPECT_EQ(program->defines.count("LTC_HORIZON_FIT"), full ? 0u : 1u);
    }
    renderQuality.fullCost = false;
    double error = 0.0, signal = 0.0;
    for (size_t i = 0; i < pictures[0].size(); ++i) {
      const Rgb& a = pictures[0][i];
      const Rgb& b = pictures[1][i];
      error += std::fabs(a.r - b.r) + std::fabs(a.g - b.g) + std::fabs(a.b - b.b);
      signal += b.r + b.g + b.b;
    }
    ASSERT_GT(signal, 1.0) << "the light reaches the floor";
    EXPECT_LT(error / signal, 0.1) << "mean relative difference";  // 0.051 high above, less low beside
  }
  deferredAreaHorizonReads = savedHorizonReads;
}

// A light keyed to zero (intensity 0 or a black colour) shades no pixel: the frame's variant
// leaves it out (a rectangle keyed to zero costs no polygon integrals) and draws the picture of
// the lights that remain, which is also what the general program draws with it in the list.
TEST_F(DeferredLightsTest, LightsKeyedToZeroAreLeftOutOfTheVariant) {
  loadAreaLightTables();
  writeFloor({0.9f, 0.8f, 0.7f}, {0, 0, 0}, 0);
  SceneShadingSettings settings;
  Light lit = spot({1.0f, 0.5f, 0.25f});
  const std::vector<Rgb> reference = light({&lit}, nullptr, settings);
  const std::string referenceSet = deferredLightsLastProgram()->defines.at("LIGHT_SET");

  struct Case {
    const char* name;
    float intensity;
    Rgb colour;
  };
  const Case cases[] = {{"intensity 0", 0.0f, {1, 1, 1}}, {"black", 30.0f, {0, 0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Light off = spot(c.colour);
    off.intensity = c.intensity;
    off.world.m[3] = 1.0f;
    Light offArea = off;
    offArea.lightType = LightType_Point;
    offArea.area = true;
    for (Light* dark : {&off, &offArea}) {
      SCOPED_TRACE(dark->area ? "area light" : "spot light");
      for (bool specialise : {false, true}) {
        deferredLightsSpecialise = specialise;
        const std::vector<Rgb> img = light({dark, &lit}, nullptr, settings);
        int differ = 0;
        for (size_t i = 0; i < img.size(); ++i)
          if (std::fabs(img[i].r - reference[i].r) > 1e-4f || std::fabs(img[i].g - reference[i].g) > 1e-4f ||
              std::fabs(img[i].b - reference[i].b) > 1e-4f)
            ++differ;
        EXPECT_EQ(differ, 0) << (specialise ? "variant" : "general program");
      }
      const ShaderProgram* program = deferredLightsLastProgram();
      ASSERT_NE(program, nullptr);
      ASSERT_EQ(program->defines.count("LIGHT_SET"), 1u);
      // Only the lit light, at its place in the list (1).
      std::string want = referenceSet;
      want.replace(want.find("LIGHT_ENTRY(0,"), 14, "LIGHT_ENTRY(1,");
      EXPECT_EQ(program->defines.at("LIGHT_SET"), want);
      EXPECT_EQ(program->defines.count("AREA_LIGHTS"), 0u);
    }
  }
  // Keyed back on, it is in the variant again.
  Light on = spot({1, 1, 1});
  on.world.m[3] = 1.0f;
  light({&on, &lit}, nullptr, settings);
  EXPECT_NE(deferredLightsLastProgram()->defines.at("LIGHT_SET").find("LIGHT_ENTRY(0,"), std::string::npos);
}

TEST_F(DeferredLightsTest, WithoutLightsOnlyEmissiveAndEnvironment) {
  writeFloor({1, 1, 1}, {0.25f, 0.5f, 0.75f}, 0);
  SceneShadingSettings settings;
  settings.envmapIntensity = 1.0f;
  // No environment map named, and a name that is none: the black fallback adds nothing.
  for (const char* name : {static_cast<const char*>(nullptr), "no such map"}) {
    const std::vector<Rgb> img = light({}, name, settings);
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
  for (uint32_t layer = 0; layer < 6; ++layer) ASSERT_TRUE(txtUpdate(white, face, layer));
  imgFree(face);
  ScopedEnvironment environment("sky", white);
  ASSERT_TRUE(environment.inserted);
  const Rgb lit = at(light({}, "sky", settings), kSize / 2, kSize / 2);
  EXPECT_EQ(deferredLightsLastEnvMap, white->id);
  EXPECT_GT(lit.r, 0.25f + 0.5f) << "white environment adds about the albedo";
}

// The frame's variant shades only the pixels a G-buffer writer marked in the stencil, and the
// background program writes the others in the same rendering instance: the picture (alpha too)
// is the one a single draw over every pixel gives, with the environment or the fog colour behind
// the scene, and a surface drawn without depth (blended particles over the sky) is shaded, not
// covered by the background.
TEST_F(DeferredLightsTest, BackgroundBesideTheMarkedSurfacesAsOneDrawGivesIt) {
  // Columns [0, 16) a floor with its depth, [16, 32) one without, the right half nothing.
  writeFloor({0.6f, 0.5f, 0.4f}, {0.1f, 0.2f, 0.3f}, 0, 0, kSize / 4);
  writeFloor({0.3f, 0.3f, 0.3f}, {0.5f, 0.25f, 0.0f}, 0, kSize / 4, kSize / 2, false);
  // A cube of one colour a face, so that the background's ray shows.
  TextureDesc* cube = txtCreate("faces env", TEXTURE_CUBE, 4, 4, IMAGE_TYPE_RGBA8);
  textures.push_back(cube);
  for (uint32_t layer = 0; layer < 6; ++layer) {
    CpuImage* face = imgCreate(4, 4, IMAGE_TYPE_RGBA8);
    for (int i = 0; i < 16; ++i) {
      face->pixels[4 * i + 0] = uint8_t(40 * layer + 20);
      face->pixels[4 * i + 1] = uint8_t(200 - 30 * layer);
      face->pixels[4 * i + 2] = uint8_t(layer & 1 ? 255 : 60);
      face->pixels[4 * i + 3] = 255;
    }
    ASSERT_TRUE(txtUpdate(cube, face, layer));
    imgFree(face);
  }
  ScopedEnvironment environment("faces", cube);
  ASSERT_TRUE(environment.inserted);

  SceneShadingSettings settings;
  settings.envmapIntensity = 1.0f;
  settings.fogColor[0] = 0.25f;
  settings.fogColor[1] = 0.5f;
  settings.fogColor[2] = 0.125f;
  Light l = spot({1, 0.5f, 0.25f});
  const auto alpha = [&] {
    const std::vector<uint8_t> bytes = gpu_read_texture(renderer->globalShadows->id);
    std::vector<float> out(kSize * kSize);
    for (size_t i = 0; i < out.size(); ++i) {
      uint16_t h;
      std::memcpy(&h, bytes.data() + 8 * i + 6, 2);
      out[i] = HalfToFloat(h);
    }
    return out;
  };
  for (const char* name : {static_cast<const char*>(nullptr), "faces"}) {
    SCOPED_TRACE(name ? "the environment cube" : "the fog colour");
    deferredLightsSplitBackground = false;
    const std::vector<Rgb> whole = light({&l}, name, settings);
    const std::vector<float> wholeAlpha = alpha();
    EXPECT_EQ(deferredLightsLastBackground(), nullptr);
    deferredLightsSplitBackground = true;
    const std::vector<Rgb> split = light({&l}, name, settings);
    const std::vector<float> splitAlpha = alpha();
    ASSERT_NE(deferredLightsLastBackground(), nullptr);
    EXPECT_EQ(deferredLightsLastBackground()->defines.count("FOG_BACKGROUND"), name ? 0u : 1u);
    int differ = 0;
    for (size_t i = 0; i < whole.size(); ++i) {
      const Rgb& a = whole[i];
      const Rgb& b = split[i];
      if (std::fabs(a.r - b.r) > 1e-4f || std::fabs(a.g - b.g) > 1e-4f || std::fabs(a.b - b.b) > 1e-4f ||
          wholeAlpha[i] != splitAlpha[i])
        ++differ;
    }
    EXPECT_EQ(differ, 0);
    // Surfaces opaque, background transparent; the one without depth shows its emissive.
    const uint32_t y = kSize / 2;
    EXPECT_EQ(splitAlpha[y * kSize + kSize / 8], 1.0f);
    EXPECT_EQ(splitAlpha[y * kSize + 3 * kSize / 8], 1.0f);
    EXPECT_EQ(splitAlpha[y * kSize + 3 * kSize / 4], 0.0f);
    EXPECT_GE(at(split, 3 * kSize / 8, y).r, 0.5f);
    const Rgb behind = at(split, 3 * kSize / 4, y);
    if (!name) {
      EXPECT_NEAR(behind.r, 0.25f, 1e-3f);
      EXPECT_NEAR(behind.g, 0.5f, 1e-3f);
      EXPECT_NEAR(behind.b, 0.125f, 1e-3f);
    } else {
      EXPECT_GT(behind.r + behind.g + behind.b, 0.3f) << "the cube is behind the scene";
      EXPECT_GT(std::fabs(behind.g - 0.5f), 0.05f) << "not the fog colour";
    }
  }
}

// A cube whose smallest level is one texel a face gives its diffuse term from that level's six
// texels, read once by the vertex stage (ENVIRONMENT_FACES): over normals in every direction the
// picture is the one the cube read a pixel gives, seams between faces and corners included. A
// cube whose smallest level is larger keeps the read.
TEST_F(DeferredLightsTest, EnvironmentFacesGiveTheCubeReadsDiffuse) {
  writeFloor({1, 1, 1}, {0, 0, 0}, 0, 0, 0, true, sphereNormals);
  SceneShadingSettings settings;
  settings.envmapIntensity = 1.0f;
  struct Case {
    const char* name;
    uint32_t size;  // of a face, one level
    bool faces;     // the variant takes the faces' texels
  };
  const Case cases[] = {{"one texel a face", 1, true}, {"four texels a face", 4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextureDesc* cube = txtCreate("faces env", TEXTURE_CUBE, c.size, c.size, IMAGE_TYPE_RGBA16F);
    textures.push_back(cube);
    ASSERT_EQ(cube->mips, 1u);
    for (uint32_t layer = 0; layer < 6; ++layer) {
      CpuImage* face = imgCreate(c.size, c.size, IMAGE_TYPE_RGBA16F);
      uint16_t* texel = reinterpret_cast<uint16_t*>(face->pixels);
      const float colour[3] = {0.1f + 0.15f * float(layer), 1.0f - 0.12f * float(layer), layer & 1 ? 0.9f : 0.2f};
      for (uint32_t i = 0; i < c.size * c.size; ++i)
        for (int k = 0; k < 4; ++k) texel[4 * i + k] = FloatToHalf(k < 3 ? colour[k] : 1.0f);
      ASSERT_TRUE(txtUpdate(cube, face, layer));
      imgFree(face);
    }
    ScopedEnvironment environment("faces", cube);
    ASSERT_TRUE(environment.inserted);
    deferredLightsEnvironmentFaces = false;
    const std::vector<Rgb> read = light({}, "faces", settings);
    EXPECT_EQ(deferredLightsLastProgram()->defines.count("ENVIRONMENT_FACES"), 0u);
    deferredLightsEnvironmentFaces = true;
    const std::vector<Rgb> faces = light({}, "faces", settings);
    EXPECT_EQ(deferredLightsLastProgram()->defines.count("ENVIRONMENT_FACES"), c.faces ? 1u : 0u);
    float worst = 0.0f, lowest = 1e9f, highest = 0.0f;
    for (size_t i = 0; i < read.size(); ++i) {
      worst = std::max({worst, std::fabs(read[i].r - faces[i].r), std::fabs(read[i].g - faces[i].g),
                        std::fabs(read[i].b - faces[i].b)});
      lowest = std::min(lowest, read[i].g);
      highest = std::max(highest, read[i].g);
    }
    EXPECT_LT(worst, 2e-3f);  // a half-float step at 1
    EXPECT_GT(highest - lowest, 0.3f) << "the normals meet faces of other colours";
  }
}

TEST_F(DeferredLightsTest, BlockHoldsSizesCountAndRatio) {
  SceneShadingSettings settings;
  settings.envmapIntensity = 0.5f;
  settings.rtStrength = 0.75f;
  lightList.assign(3, nullptr);
  const DeferredRenderLightsParamsGPU p = deferredLightsParams(renderer->fbDeep, renderer->fbDeep, settings);
  EXPECT_EQ(p.width, kSize);
  EXPECT_EQ(p.height, kSize);
  EXPECT_EQ(p.lightCount, 3);
  EXPECT_FLOAT_EQ(p.envmapIntensity, 0.5f);
  EXPECT_FLOAT_EQ(p.raytraceRatio, 1.0f);
  EXPECT_FLOAT_EQ(p.rtStrength, 0.75f);
  // The ratio is the share of the ray-trace image the trace covers: a trace limited to half its
  // image's width reads at half the uv, one filling its image (at any size) at the uv itself.
  renderer->fbRaytrace[0]->widthLimit = kSize / 2;
  EXPECT_FLOAT_EQ(deferredLightsParams(renderer->fbDeep, renderer->fbRaytrace[0], settings).raytraceRatio, 0.5f);
  renderer->fbRaytrace[0]->widthLimit = 0;
  renderer->fbDeep->widthLimit = kSize / 2;
  EXPECT_FLOAT_EQ(deferredLightsParams(renderer->fbDeep, renderer->fbRaytrace[0], settings).raytraceRatio, 1.0f);
  renderer->fbDeep->widthLimit = 0;
  lightList.clear();
}

// ---- composite and temporal resolve ----------------------------------------------------------

class DeferredCompositeTest : public DeferredLightsTest {
 protected:
  void SetUp() override {
    DeferredLightsTest::SetUp();
    static char arg0[] = "test", arg1[] = "-UI";
    static char* argv[] = {arg0, arg1};
    cmdlineSet(2, argv);  // editor mode: the program with the debug views
  }
  void TearDown() override {
    static char arg0[] = "test";
    static char* argv[] = {arg0};
    cmdlineSet(1, argv);
    viewportImageBuffer = 0;
    compositeHooksInstall(savedHooks);
    currentProject = savedProject;
    DeferredLightsTest::TearDown();
  }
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
  void expectEverywhere(TextureDesc* t, Rgb want, const char* what) {
    const std::vector<float> v = read(t);
    int wrong = 0;
    for (size_t i = 0; i < v.size(); i += 4)
      if (std::fabs(v[i] - want.r) > 2e-3f || std::fabs(v[i + 1] - want.g) > 2e-3f ||
          std::fabs(v[i + 2] - want.b) > 2e-3f)
        ++wrong;
    EXPECT_EQ(wrong, 0) << what << ": first pixel " << v[0] << " " << v[1] << " " << v[2];
  }
  static int nonFinite(const std::vector<float>& v) {
    int n = 0;
    for (float f : v) n += std::isfinite(f) ? 0 : 1;
    return n;
  }
  // The pooled texture of the target's size the composite blends through, handed back after
  // the resolve (null: none made yet).
  TextureDesc* pooledBlend() const {
    const TextureDesc* final = renderer->finalComposite[0];
    TextureDesc* found = nullptr;
    for (const CachedTexture& e : cachedTexturePool())
      if (e.texture && e.texture->width == final->width && e.texture->height == final->height &&
          e.texture->type == IMAGE_TYPE_RGBA16F) {
        EXPECT_FALSE(e.used) << "handed back after the resolve";
        found = e.texture;
      }
    return found;
  }
  // The next composite finds its history holding: the frame tells the content the last composite
  // was drawn at, from the same view, and the previous final image is the one that composite
  // wrote (what a still frame of the show finds). The resolve runs only then.
  void holdHistory() {
    renderer->cameraCut = false;
    renderer->contentKnown = false;
    deferredSetContent(1, false);
    renderer->compositeImage = renderer->finalComposite[1 - renderer->pingPong]->id;
    renderer->compositeStamp = renderer->contentStamp;
    renderer->compositeView = renderer->camera.view;
    renderer->compositeProjection = renderer->camera.projection;
  }
  Project* savedProject = currentProject;
  CompositeHooks savedHooks;  // put back at tear-down
};

TEST_F(DeferredCompositeTest, BlendFactorOneWritesTheFinalTargetDirectly) {
  writeFloor({0.5f, 0.25f, 1.0f}, {0, 0, 0}, 0);
  const float lit[4] = {0.2f, 0.4f, 0.6f, 1.0f}, junk[4] = {9, 9, 9, 9};
  txtClearColor(renderer->globalShadows->id, lit);
  cachedTexturesReleaseAll();
  const size_t pooled = cachedTexturePool().size();
  SceneShadingSettings settings;
  settings.newFrameBlendFactor = 1.0f;
  DeferredComposite(&settings);
  expectEverywhere(renderer->finalComposite[renderer->pingPong], {0.2f, 0.4f, 0.6f}, "final");
  EXPECT_EQ(cachedTexturePool().size(), pooled) << "no texture for a resolve that does not run";
  // The composite is opaque, and so is what the resolve makes of it, whatever the history's alpha.
  auto expectOpaque = [&](TextureDesc* t) {
    const std::vector<float> v = read(t);
    int notOpaque = 0;
    for (size_t i = 3; i < v.size(); i += 4) notOpaque += v[i] == 1.0f ? 0 : 1;
    EXPECT_EQ(notOpaque, 0) << t->name;
  };

  // 0.5: the same dispatch resolves against the history and writes the final target; it takes no
  // texture for the new frame.
  txtClearColor(renderer->finalComposite[renderer->pingPong]->id, junk);
  settings.newFrameBlendFactor = 0.5f;
  settings.neighborhoodClampGamma = 1.0f;
  holdHistory();
  DeferredComposite(&settings);
  EXPECT_EQ(cachedTexturePool().size(), pooled) << "the resolve in the composite's dispatch takes no texture";
  expectEverywhere(renderer->finalComposite[renderer->pingPong], {0.2f, 0.4f, 0.6f}, "resolved");
  expectOpaque(renderer->finalComposite[renderer->pingPong]);

  // With a resolve pass of its own, the composite goes to a pooled texture, handed back after the
  // resolve writes the final one.
  compositeFusedResolve = false;
  txtClearColor(renderer->finalComposite[renderer->pingPong]->id, junk);
  holdHistory();
  DeferredComposite(&settings);
  compositeFusedResolve = true;
  TextureDesc* blend = pooledBlend();
  ASSERT_NE(blend, nullptr);
  expectEverywhere(blend, {0.2f, 0.4f, 0.6f}, "composite into the pooled texture");
  expectEverywhere(renderer->finalComposite[renderer->pingPong], {0.2f, 0.4f, 0.6f}, "resolved");
  for (TextureDesc* t : {blend, renderer->finalComposite[renderer->pingPong]}) expectOpaque(t);
}

// The resolve in the composite's dispatch gives what the composite and a resolve pass of its own
// give, at the groups' borders and the picture's edges too, for the three neighbourhoods (the
// 2 x 2 block, the cross, the 3 x 3 block), with the
// camera still and with the camera moved since the previous frame (the history reprojected, some
// of it from outside the previous picture): lighting and history of unrelated noise make the
// clamp decide most pixels.
TEST_F(DeferredCompositeTest, FusedResolveMatchesTheSeparateResolve) {
  writeFloor({0.5f, 0.5f, 0.5f}, {0, 0, 0}, 0);
  auto noise = [](TextureDesc* t, uint32_t seed) {
    CpuImage* image = imgCreate(t->width, t->height, IMAGE_TYPE_RGBA16F);
    uint16_t* texels = reinterpret_cast<uint16_t*>(image->pixels);
    for (uint32_t i = 0; i < t->width * t->height * 4; ++i) {
      seed = seed * 1664525u + 1013904223u;
      texels[i] = FloatToHalf(i % 4 == 3 ? 1.0f : float(seed >> 8) / float(1u << 24) * 2.0f);
    }
    EXPECT_TRUE(txtUpdate(t, image));
    imgFree(image);
  };
  noise(renderer->globalShadows, 7u);
  SceneShadingSettings settings;
  settings.newFrameBlendFactor = 0.25f;
  settings.neighborhoodClampGamma = 1.0f;
  const int savedNeighbourhood = compositeResolveNeighbourhood;
  inverse_orthogonal_transform(renderer->camera.world, &renderer->camera.view);
  struct Case {
    int taps;
    float previousX, previousHeight;  // where the previous camera was, looking down too
  };
  for (const Case& c : {Case{4, 0.0f, 10.0f}, Case{5, 0.0f, 10.0f}, Case{9, 0.0f, 10.0f}, Case{4, 1.5f, 11.0f},
                        Case{5, 1.5f, 11.0f}, Case{9, -0.7f, 9.0f}}) {
    SCOPED_TRACE(testing::Message() << c.taps << " taps, previous camera at x " << c.previousX);
    const int taps = c.taps;
    Matrix previousWorld = lookingDown(c.previousHeight);
    previousWorld.m[3] = c.previousX;
    inverse_orthogonal_transform(previousWorld, &renderer->previousCamera.view);
    renderer->previousCamera.world = previousWorld;
    compositeResolveNeighbourhood = taps;
    std::vector<float> results[2];
    for (int fused = 0; fused < 2; ++fused) {
      noise(renderer->finalComposite[1 - renderer->pingPong], 11u);
      compositeFusedResolve = fused != 0;
      holdHistory();
      DeferredComposite(&settings);
      results[fused] = read(renderer->finalComposite[renderer->pingPong]);
    }
    compositeFusedResolve = true;
    ASSERT_EQ(results[0].size(), results[1].size());
    int different = 0, clamped = 0;
    const std::vector<float> history = read(renderer->finalComposite[1 - renderer->pingPong]);
    for (size_t i = 0; i < results[0].size(); ++i) {
      different += std::fabs(results[0][i] - results[1][i]) > 2e-3f * std::max(1.0f, std::fabs(results[0][i]));
      clamped += i % 4 != 3 && std::fabs(results[1][i] - history[i]) > 0.05f;
    }
    EXPECT_EQ(different, 0) << "of " << results[0].size() << " values";
    EXPECT_GT(clamped, int(results[0].size() / 4)) << "the clamp decides";
  }
  compositeResolveNeighbourhood = savedNeighbourhood;
}

// Fog marched on a grid of half the picture's size is read through its depth-aware upsample in the
// resolving composite as in the composite of its own, where each pixel reads its texels alone:
// over a floor with nearer strips from odd and even columns on (silhouettes in the fog), with
// fog of unrelated noise, for the three neighbourhoods.
TEST_F(DeferredCompositeTest, FusedResolveReadsTheReducedFogAsThePlainComposite) {
  writeFloor({0.5f, 0.5f, 0.5f}, {0, 0, 0}, 0);
  writeFloor({0.3f, 0.6f, 0.2f}, {0, 0, 0}, 0, 13, 30, true, nullptr, 4.0f);
  writeFloor({0.7f, 0.2f, 0.6f}, {0, 0, 0}, 0, 40, 51, true, nullptr, 2.0f);
  VoxelVolumeSettings volume;
  volume.fogOn = 1;
  volume.fogResolutionDivisor = 2;
  RenderVolumetricFog(nullptr, &volume);  // no volume: the fog pair at half size, cleared to off
  TextureDesc* fog = renderer->fbVolumetricFog[renderer->pingPong]->slots[FB_SLOT_COLOR0].texture;
  ASSERT_EQ(fog->width, kSize / 2);
  CpuImage* image = imgCreate(fog->width, fog->height, IMAGE_TYPE_RGBA16F);
  uint16_t* texels = reinterpret_cast<uint16_t*>(image->pixels);
  uint32_t seed = 5u;
  for (uint32_t i = 0; i < fog->width * fog->height * 4; ++i) {
    seed = seed * 1664525u + 1013904223u;
    texels[i] = FloatToHalf(float(seed >> 8) / float(1u << 24));
  }
  ASSERT_TRUE(txtUpdate(fog, image));
  imgFree(image);
  targetContentsDrawn(fog);

  SceneShadingSettings settings;
  settings.newFrameBlendFactor = 0.25f;
  settings.neighborhoodClampGamma = 1.0f;
  settings.volumetricFogStrength = 0.8f;
  settings.volumetricFogIntensity = 1.5f;
  const int savedNeighbourhood = compositeResolveNeighbourhood;
  inverse_orthogonal_transform(renderer->camera.world, &renderer->camera.view);
  renderer->previousCamera = renderer->camera;
  txtClearColor(renderer->globalShadows->id, zero);
  for (int taps : {4, 5, 9}) {
    SCOPED_TRACE(testing::Message() << taps << " taps");
    compositeResolveNeighbourhood = taps;
    std::vector<float> results[2];
    for (int fused = 0; fused < 2; ++fused) {
      txtClearColor(renderer->finalComposite[1 - renderer->pingPong]->id, zero);
      compositeFusedResolve = fused != 0;
      holdHistory();
      DeferredComposite(&settings);
      ASSERT_NE(compositeLastProgram(), nullptr);
      EXPECT_EQ(compositeLastProgram()->defines.count("VOLUMETRIC_FOG_UPSAMPLE"), 1u);
      results[fused] = read(renderer->finalComposite[renderer->pingPong]);
    }
    compositeFusedResolve = true;
    ASSERT_EQ(results[0].size(), results[1].size());
    int different = 0;
    for (size_t i = 0; i < results[0].size(); ++i)
      different += std::fabs(results[0][i] - results[1][i]) > 2e-3f * std::max(1.0f, std::fabs(results[0][i]));
    EXPECT_EQ(different, 0) << "of " << results[0].size() << " values";
  }
  compositeResolveNeighbourhood = savedNeighbourhood;
}

// The light image's alpha (1 where the light pass shaded a G-buffer surface, 0 on the background)
// tells the composite which pixels take the surface terms: the distance fog here, over a floor
// that covers the picture.
TEST_F(DeferredCompositeTest, TheLightImagesAlphaTellsTheSurfaces) {
  writeFloor({0.5f, 0.5f, 0.5f}, {0, 0, 0}, 0);
  SceneShadingSettings settings;
  settings.newFrameBlendFactor = 1.0f;
  settings.fogColor[0] = 1.0f;
  settings.fogColor[1] = 1.0f;
  settings.fogColor[2] = 1.0f;
  settings.fogColor[3] = 1.0f;
  settings.fogRange = 1.0f;  // the floor lies 10 away: almost all fog
  struct Case {
    float alpha;
    Rgb want;
  };
  for (const Case& c : {Case{1.0f, {1.0f, 1.0f, 1.0f}}, Case{0.0f, {0.2f, 0.4f, 0.6f}}}) {
    SCOPED_TRACE(testing::Message() << "light alpha " << c.alpha);
    const float lit[4] = {0.2f, 0.4f, 0.6f, c.alpha};
    txtClearColor(renderer->globalShadows->id, lit);
    DeferredComposite(&settings);
    const std::vector<float> v = read(renderer->finalComposite[renderer->pingPong]);
    int wrong = 0;
    for (size_t i = 0; i < v.size(); i += 4)
      wrong += std::fabs(v[i] - c.want.r) > 2e-3f || std::fabs(v[i + 1] - c.want.g) > 2e-3f ||
               std::fabs(v[i + 2] - c.want.b) > 2e-3f;
    EXPECT_EQ(wrong, 0) << "first pixel " << v[0] << " " << v[1] << " " << v[2];
  }
}

TEST_F(DeferredCompositeTest, DebugViewOnlyForTheTimelinesProject) {
  writeFloor({0.5f, 0.25f, 1.0f}, {0, 0, 0}, 0);
  const float lit[4] = {0.2f, 0.4f, 0.6f, 1.0f};
  txtClearColor(renderer->globalShadows->id, lit);
  Project shown("shown"), other("other");
  static Project* timeline = nullptr;
  timeline = &shown;
  savedHooks = compositeHooksInstall({[] { return timeline; }});
  viewportImageBuffer = 1;  // "Albedo"
  SceneShadingSettings settings;
  settings.newFrameBlendFactor = 1.0f;
  currentProject = &shown;
  EXPECT_EQ(compositeParams().debugView, 1);
  DeferredComposite(&settings);
  expectEverywhere(renderer->finalComposite[renderer->pingPong], {0.5f, 0.25f, 1.0f}, "albedo view");
  currentProject = &other;
  EXPECT_EQ(compositeParams().debugView, 0);
  DeferredComposite(&settings);
  expectEverywhere(renderer->finalComposite[renderer->pingPong], {0.2f, 0.4f, 0.6f}, "another layer composites");
  for (Project* p : {&shown, &other}) {
    delete p->components;
    delete p->resources;
  }
}

TEST_F(DeferredCompositeTest, NoNaNInAnyTargetAfterThreeFrames) {
  writeFloor({0.5f, 0.5f, 0.5f}, {0, 0, 0}, 0);
  const float nan = std::nanf(""), inf = INFINITY;
  const float bad[4] = {nan, inf, nan, 1.0f}, lit[4] = {0.3f, 0.3f, 0.3f, 1.0f};
  // History poisoned in both elements, and this frame's lighting too.
  txtClearColor(renderer->finalComposite[0]->id, bad);
  txtClearColor(renderer->finalComposite[1]->id, bad);
  SceneShadingSettings settings;
  settings.newFrameBlendFactor = 0.25f;
  settings.neighborhoodClampGamma = 1.0f;
  for (int frame = 0; frame < 3; ++frame) {
    txtClearColor(renderer->globalShadows->id, frame == 0 ? bad : lit);
    renderer->pingPong = 1 - renderer->pingPong;
    holdHistory();
    DeferredComposite(&settings);
  }
  for (TextureDesc* t : {renderer->finalComposite[0], renderer->finalComposite[1]}) {
    if (t == renderer->finalComposite[1 - renderer->pingPong]) continue;  // the untouched history element
    EXPECT_EQ(nonFinite(read(t)), 0) << t->name;
  }
  expectEverywhere(renderer->finalComposite[renderer->pingPong], {0.3f, 0.3f, 0.3f}, "converged on the finite image");
}

TEST_F(DeferredCompositeTest, ClearingVoxelLightingWritesNeutralOcclusion) {
  // An older frame's occlusion and lighting in the current element darken a lit floor...
  writeFloor({1, 1, 1}, {0, 0, 0}, 0);
  GFXAPI::Framebuffer* vx = renderer->fbVoxelLighting[renderer->pingPong];
  const float stale[4] = {1, 1, 1, 1};
  txtClearColor(vx->slots[FB_SLOT_COLOR0].texture->id, stale);
  txtClearColor(vx->slots[FB_SLOT_COLOR1].texture->id, stale);
  SceneShadingSettings settings;
  settings.envmapIntensity = 1.0f;
  settings.vxOcclusionStrength = 1.0f;
  settings.ambient[0] = settings.ambient[1] = settings.ambient[2] = 0.5f;
  const Rgb dimmed = at(light({}, nullptr, settings), kSize / 2, kSize / 2);
  EXPECT_NEAR(dimmed.r, 0.0f, 1e-3f);
  // ... the clearing branch leaves both neutral.
  deferredClearVoxelLighting(renderer);
  expectEverywhere(vx->slots[FB_SLOT_COLOR0].texture, {0, 0, 0}, "voxel lighting");
  const std::vector<float> occlusion = read(vx->slots[FB_SLOT_COLOR1].texture);
  for (float v : occlusion) ASSERT_EQ(v, 0.0f);
  const Rgb lit = at(light({}, nullptr, settings), kSize / 2, kSize / 2);
  EXPECT_NEAR(lit.r, 0.5f, 1e-3f) << "ambient x albedo, nothing occluded";
}

// The voxel occlusion traced on a reduced grid (each texel at the centre pixel of its block, g its
// linear depth) is read through the depth-aware upsample: a pixel takes the texels traced on its
// own surface, never those of a surface far behind, wherever it lies in its block.
TEST_F(DeferredCompositeTest, ReducedVoxelOcclusionIsReadFromTexelsOfTheSameSurface) {
  writeFloor({1, 1, 1}, {0, 0, 0}, 0);  // at a view depth of 10
  GFXAPI::Framebuffer* vx = renderer->fbVoxelLighting[renderer->pingPong];
  TextureDesc* made = vx->slots[FB_SLOT_COLOR1].texture;
  const uint32_t low = (kSize + 2) / 3;
  TextureDesc* reduced = txtCreate("VXOcclusion reduced", TEXTURE_2D, low, low, IMAGE_TYPE_RG16F);
  CpuImage* image = imgCreate(low, low, IMAGE_TYPE_RG16F);
  uint16_t* texels = reinterpret_cast<uint16_t*>(image->pixels);
  // Even columns traced this floor, nothing occluded; odd ones a surface at 100, fully occluded.
  for (uint32_t y = 0; y < low; ++y)
    for (uint32_t x = 0; x < low; ++x) {
      texels[2 * (y * low + x)] = FloatToHalf(x % 2 ? 1.0f : 0.0f);
      texels[2 * (y * low + x) + 1] = FloatToHalf(x % 2 ? 100.0f : 10.0f);
    }
  ASSERT_TRUE(txtUpdate(reduced, image));
  imgFree(image);
  fbAttach(vx, FB_SLOT_COLOR1, reduced);
  SceneShadingSettings settings;
  settings.envmapIntensity = 1.0f;
  settings.vxOcclusionStrength = 1.0f;
  settings.ambient[0] = settings.ambient[1] = settings.ambient[2] = 0.5f;
  const std::vector<Rgb> lit = light({}, nullptr, settings);
  fbAttach(vx, FB_SLOT_COLOR1, made);
  txtRelease(reduced);
  int occluded = 0;
  for (const Rgb& c : lit) occluded += std::abs(c.r - 0.5f) > 1e-2f;
  EXPECT_EQ(occluded, 0) << "of " << lit.size() << " pixels";
}

TEST_F(DeferredCompositeTest, LitSceneForALook) {
  writeFloor({0.8f, 0.8f, 0.8f}, {0, 0, 0}, 1u << 11);
  Light red = spot({1.0f, 0.3f, 0.2f});
  red.world.m[3] = -2.0f;
  Light blue = spot({0.2f, 0.4f, 1.0f});
  blue.world.m[3] = 2.0f;
  SceneShadingSettings settings;
  settings.newFrameBlendFactor = 1.0f;
  settings.ambient[0] = settings.ambient[1] = settings.ambient[2] = 0.05f;
  light({&red, &blue}, nullptr, settings);
  DeferredComposite(&settings);
  const std::vector<float> v = read(renderer->finalComposite[renderer->pingPong]);
  std::vector<uint8_t> rgba(kSize * kSize * 4);
  for (size_t i = 0; i < rgba.size(); ++i)
    rgba[i] = (i % 4 == 3) ? 255 : (uint8_t)std::lround(std::clamp(v[i], 0.0f, 1.0f) * 255.0f);
  EXPECT_TRUE(writePng("deferred_composite.png", rgba, kSize, kSize));
  EXPECT_EQ(nonFinite(v), 0);
}

}  // namespace
