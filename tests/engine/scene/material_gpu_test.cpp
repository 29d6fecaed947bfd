// Materials and lookup textures on the device: the lookup textures and atlas rows read back
// equal to their sources, and a "flat" program draws a quad into a small G-buffer with the
// shared encoding (decoded here on the CPU); a material override changes the albedo.
// Sections: the fixture; lookup textures and atlas rows; the G-buffer fixture; the flat program,
// overrides, triplanar and the infinite plane; material begins.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <tuple>

#include "engine/api/grd_commands.h"
#include "engine/api/image.h"
#include "engine/api/texture_upload.h"
#include "engine/core/half.h"
#include "engine/graph/cvar.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/render_helpers.h"
#include "engine/scene/atlas.h"
#include "engine/scene/geometry.h"
#include "engine/scene/lookup_textures.h"
#include "engine/scene/material.h"
#include "engine/shaders/shader.h"
#include "support/gpu/draw_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string repoAsset(const std::string& rel) {
  return testpaths::read_file(testpaths::data_dir() / "../../assets" / rel);
}

class MaterialGpuTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    for (const char* folder : {"shaders", "internal"})
      fs::copy(testpaths::data_dir() / "../../assets" / folder, assets.path / folder, fs::copy_options::recursive);
    // Once per process, as at start-up.
    static bool made = false;
    if (!made) {
      made = true;
      lookupTexturesCreate();
      createBuiltinMaterials();
    }
  }
};

std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST_F(MaterialGpuTest, LookupTexturesHoldTheirData) {
  struct Case {
    const char* texture;
    const char* file;
  } files[] = {{"LTC1", kLtc1Path}, {"LTC2", kLtc2Path}, {"BRDF", kBrdfPath}};
  for (const Case& c : files) {
    TextureDesc* t = lookupTextureFind(c.texture);
    ASSERT_TRUE(t && t->id) << c.texture;
    EXPECT_EQ(gpu_read_texture(t->id), bytesOf(repoAsset(c.file))) << c.texture;
  }
  const std::vector<uint8_t> ltc1 = gpu_read_texture(lookupTextureFind("LTC1")->id);
  float first[4];
  std::memcpy(first, ltc1.data(), sizeof first);
  EXPECT_EQ(first[0], 1.0f);
  EXPECT_NEAR(first[3], 0.00002f, 1e-9f);

  std::vector<uint8_t> r(256 * 256), rgba(256 * 256 * 4);
  lookupNoiseFill(r.data(), rgba.data());
  const std::vector<uint8_t> gpuR = gpu_read_texture(lookupTextureFind("noiseR")->id);
  const std::vector<uint8_t> gpuRGBA = gpu_read_texture(lookupTextureFind("noiseRGBA")->id);
  EXPECT_EQ(gpuR, r);
  EXPECT_EQ(gpuRGBA, rgba);
  ASSERT_EQ(gpuRGBA.size(), 256u * 256u * 4u);
  EXPECT_EQ(gpuRGBA[(17 * 256 + 37) * 4 + 1], gpuRGBA[0]);

  // The array's layers, read through the engine-wide binding "s_BlueNoise" (the GPU layer
  // makes arrays without a transfer source, so they are sampled into a target).
  TextureDesc* blue = lookupTextureFind("BlueNoiseArray");
  ASSERT_TRUE(blue && blue->id);
  EXPECT_EQ(blue->layers, 16u);
  ShaderProgram* copy = graphicsProgram("blue noise layer",
                                        "#version 460\nvoid main() {\n  vec2 p = vec2((gl_VertexIndex << 1) & 2, "
                                        "gl_VertexIndex & 2);\n  gl_Position = vec4(p * 2.0 - 1.0, 0.5, 1.0);\n}\n",
                                        "#version 460\nuniform sampler2DArray s_BlueNoise;\nlayout(std140) uniform "
                                        "LayerParams { int layer; };\nlayout(location = 0) out vec4 colour;\nvoid "
                                        "main() {\n  colour = texelFetch(s_BlueNoise, ivec3(gl_FragCoord.xy, layer), "
                                        "0);\n}\n");
  const float clear[4] = {0, 0, 0, 0};
  Target target = colorTarget(128, 128, IMAGE_TYPE_RGBA8, clear);
  for (int32_t layer = 0; layer < 16; ++layer) {
    RenderContext context;
    ASSERT_TRUE(BeginRenderGfx(context, copy, target.framebuffer, currentRenderState()));
    ResourceSet set;
    set["LayerParams"] = BufferBinding::constants(&layer, 4);
    BindBuffers(context, set);
    ASSERT_TRUE(Draw(context, DRAW_TRIANGLE_LIST, 0, 3, 1));
    EndRender(context);
    const std::string png = repoAsset("internal/textures/bluenoise/128/LDR_RGBA_" + std::to_string(layer) + ".png");
    CpuImage* image = imgLoadPNGMemory(png.data(), png.size());
    ASSERT_NE(image, nullptr);
    const std::vector<uint8_t> pixels = gpu_read_texture(target.texture->id);
    EXPECT_EQ(pixels, std::vector<uint8_t>(image->pixels, image->pixels + 128 * 128 * 4)) << "layer " << layer;
    imgFree(image);
  }
}

TEST_F(MaterialGpuTest, AtlasRowsReadBackAsTheCpuImage) {
  Gradient a{{GradientKey{1, 0, 0, 1, 0}, GradientKey{0, 0, 1, 1, 1}}};
  Gradient b{{GradientKey{0, 1, 0, 1, 0.5f}}};
  gradientAtlasUpdate({&a, &b});
  TextureDesc* gradients = lookupTextureFind("ColorGradientTexture");
  ASSERT_TRUE(gradients && gradients->id);
  const CpuImage* image = gradientAtlasImage();
  EXPECT_EQ(gpu_read_texture(gradients->id),
            std::vector<uint8_t>(image->pixels, image->pixels + 128 * 256 * 8));

  curveAtlasResetRows();
  CvarCurve linear;
  CvarCurve smooth;
  smooth.curve_type = CurvePredefinedSmoothstep;
  ASSERT_EQ(curveAtlasUpdateRow(linear), 0);
  ASSERT_EQ(curveAtlasUpdateRow(smooth), 1);
  TextureDesc* curves = lookupTextureFind("CurveTexture");
  ASSERT_TRUE(curves && curves->id);
  const CpuImage* curveImage = curveAtlasImage();
  const std::vector<uint8_t> back = gpu_read_texture(curves->id);
  ASSERT_EQ(back.size(), 128u * 256u * 2u);
  EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 512),
            std::vector<uint8_t>(curveImage->pixels, curveImage->pixels + 512));
  uint16_t mid;
  std::memcpy(&mid, back.data() + 256 + 64 * 2, 2);
  EXPECT_NEAR(HalfToFloat(mid), curveEvaluate(smooth, 64.0f / 127.0f), 1e-3f);
}

// ---- the G-buffer ----------------------------------------------------------------------------------

constexpr uint32_t kSize = 16;
constexpr int kMaterialIndex = 5;

struct GBuffer {
  TextureDesc* albedo = nullptr;
  TextureDesc* normal = nullptr;
  TextureDesc* tags = nullptr;
  TextureDesc* emissive = nullptr;
  TextureDesc* depth = nullptr;
  GFXAPI::Framebuffer* framebuffer = nullptr;
};

// One row-major 4 x 4 matrix (translation in elements 3, 7, 11).
struct Mat {
  float m[16];
};
Mat identity() { return {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}; }
Mat rotationX(float a) {
  const float c = std::cos(a), s = std::sin(a);
  return {{1, 0, 0, 0, 0, c, -s, 0, 0, s, c, 0, 0, 0, 0, 1}};
}
Mat rotationY(float a) {
  const float c = std::cos(a), s = std::sin(a);
  return {{c, 0, s, 0, 0, 1, 0, 0, -s, 0, c, 0, 0, 0, 0, 1}};
}

class GBufferTest : public MaterialGpuTest {
 protected:
  void TearDown() override {
    for (Material* m : instances) delete m;
    MaterialGpuTest::TearDown();
  }

  // An instance sharing the root's programs, deleted at the end of the test.
  Material* instanceOf(Material* root) {
    auto* instance = new Material(root->name, root->kind, root->mainProgram, root->shadowProgram);
    instances.push_back(instance);
    return instance;
  }

  GBuffer target() {
    GBuffer g;
    auto make = [&](const char* name, int type) {
      TextureDesc* t = txtCreate(name, TEXTURE_2D, kSize, kSize, type);
      textures.push_back(t);
      return t;
    };
    g.albedo = make("test albedo", IMAGE_TYPE_RGBA16F);
    g.normal = make("test normal", IMAGE_TYPE_R32UI);
    g.tags = make("test tags", IMAGE_TYPE_RGBA16UI);
    g.emissive = make("test emissive", IMAGE_TYPE_RGBA16F);
    g.depth = make("test depth", IMAGE_TYPE_DEPTH32_STENCIL8);
    g.framebuffer = fbCreate("test gbuffer");
    framebuffers.push_back(g.framebuffer);
    fbAttach(g.framebuffer, FB_SLOT_DEPTH, g.depth);
    fbAttach(g.framebuffer, FB_SLOT_COLOR0, g.albedo);
    fbAttach(g.framebuffer, FB_SLOT_COLOR1, g.normal);
    fbAttach(g.framebuffer, FB_SLOT_COLOR2, g.tags);
    fbAttach(g.framebuffer, FB_SLOT_COLOR3, g.emissive);
    setcurrent(g.framebuffer);
    const float black[4] = {0, 0, 0, 1}, zero[4] = {0, 0, 0, 0};
    const uint32_t empty[4] = {0x80000000u, 0, 0, 0}, none[4] = {0, 0, 0, 0};
    txtClearColor(g.albedo->id, black);
    txtClearColorUint(g.normal, empty);
    txtClearColorUint(g.tags, none);
    txtClearColor(g.emissive->id, zero);
    txtClearDepth(g.depth->id, 1.0f);
    return g;
  }

  std::vector<Material*> instances;
  // -1: draw() uses the material's plain program; otherwise its variant for this texture layout.
  int64_t layout = -1;

  // Draws the quad with the material's deferred program; false when it could not begin.
  // `edit` may change the material record (floats; ints share the storage), `textures` fill
  // "material_textures".
  bool draw(Material* material, const GBuffer& g, const Mat& world, const Mat* viewMatrix = nullptr,
            const std::function<void(float*)>& edit = {}, const std::vector<MaterialTextureEntry>& textures = {}) {
    ShaderProgram* program = layout < 0 ? getMaterialProgram(material, MaterialPassDeferred)
                                        : getMaterialProgram(material, MaterialPassDeferred, uint32_t(layout));
    if (!program) return false;
    Geometry* quad = GeometryCreateQuad(2.0f, 2.0f);
    // Material table: record kMaterialIndex holds the surface.
    std::vector<uint8_t> table(512 * 96, 0);
    float* record = reinterpret_cast<float*>(table.data() + kMaterialIndex * 96);
    record[0] = 0.2f, record[1] = 0.4f, record[2] = 0.6f;  // diffuse
    record[7] = 0.25f;                                     // roughness
    record[12] = 1.0f;                                     // normal factor
    record[13] = 1.0f;                                     // emissive factor
    record[16] = 0.75f;                                    // metalness
    int32_t* ints = reinterpret_cast<int32_t*>(record);
    ints[17] = ints[18] = ints[19] = ints[20] = -1;        // no textures
    if (edit) edit(record);
    const float rows[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    const uint16_t white16[4] = {0x3C00, 0x3C00, 0x3C00, 0x3C00};
    GpuBuffer* instanceTransform = gpubufferCreate("test instance transform", sizeof rows);
    GpuBuffer* instanceColor = gpubufferCreate("test instance colour", sizeof white16);
    gpubufferUpdate(instanceTransform, 0, sizeof rows, rows);
    gpubufferUpdate(instanceColor, 0, sizeof white16, white16);
    buffers.push_back(instanceTransform);
    buffers.push_back(instanceColor);
    GpuBuffer* materials = gpubufferCreate("test materials", table.size());
    buffers.push_back(materials);
    gpubufferUpdate(materials, 0, table.size(), table.data());

    // TransformParamsBuffer: world, view identity, inverse transpose = world (a rotation),
    // model-view = world, projection keeping y as the engine's cameras do (Vulkan's framebuffer y
    // points down, so the quad's counter-clockwise side, the one facing the viewer, is the side
    // Vulkan calls back, as for every outside face the G-buffer pass keeps while it culls front
    // faces) and squeezing z into 0.25..0.75.
    static float transform[132];
    std::memset(transform, 0, sizeof transform);
    const Mat view = viewMatrix ? *viewMatrix : identity();
    // Model-view = view x world (row-major, column vectors).
    Mat modelView{};
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 4; ++k) modelView.m[r * 4 + c] += view.m[r * 4 + k] * world.m[k * 4 + c];
    Mat projection = identity();
    projection.m[5] = 1.0f;
    projection.m[10] = 0.25f;
    projection.m[11] = 0.5f;
    std::memcpy(transform + 0, world.m, 64);
    std::memcpy(transform + 16, view.m, 64);
    std::memcpy(transform + 32, world.m, 64);
    std::memcpy(transform + 48, modelView.m, 64);
    std::memcpy(transform + 64, modelView.m, 64);
    std::memcpy(transform + 80, projection.m, 64);
    static int32_t base[9];
    const float white[4] = {1, 1, 1, 1};
    std::memcpy(base, white, 16);
    base[4] = base[5] = base[6] = 0;
    base[7] = kMaterialIndex;
    base[8] = 0x21;

    RenderState state = currentRenderState();
    state.cull = 2;
    RenderContext context;
    const bool begun =
        layout < 0 ? BeginRenderGfx(context, material, MaterialPassDeferred, g.framebuffer, state)
                   : BeginRenderGfx(context, material, MaterialPassDeferred, uint32_t(layout), g.framebuffer, state);
    if (!begun) {
      GeometryDestroy(quad);
      return false;
    }
    ResourceSet set = bindSceneMaterialsAndLights();
    set["MaterialPropertiesDataBuffer"] = BufferBinding::range(materials, 0, uint32_t(table.size()));
    bindGeometryAttributes(quad, &set);
    // One instance at the identity, opaque white (the one-instance set of the instancing nodes).
    static const uint32_t params[4] = {1, 0, 0, 1};
    set["InstanceParamsBuffer"] = BufferBinding::constants(params, sizeof params);
    set["InstanceTransformBuffer"] = BufferBinding::range(instanceTransform, 0, 48);
    set["InstanceColorBuffer"] = BufferBinding::range(instanceColor, 0, 8);
    set["TransformParamsBuffer"] = BufferBinding::constants(transform, sizeof transform);
    set["BaseMaterialPropertiesBuffer"] = BufferBinding::constants(base, sizeof base);
    BindBuffers(context, set);
    BindMaterialTextures(context, textures);
    const bool drawn = DrawIndexed(context, quad->surfaces[0]->indexBuffer, quad->surfaces[0]->triangleCount * 3, 1);
    EndRender(context);
    gpu_finish();
    GeometryDestroy(quad);
    return drawn;
  }
};

struct Decoded {
  float albedo[3];
  float normal[3];
  uint32_t normalBits;
  uint16_t tags[4];
};

Decoded decodeAt(const GBuffer& g, uint32_t x, uint32_t y) {
  Decoded d{};
  const std::vector<uint8_t> albedo = gpu_read_texture(g.albedo->id);
  const std::vector<uint8_t> normal = gpu_read_texture(g.normal->id);
  const std::vector<uint8_t> tags = gpu_read_texture(g.tags->id);
  const size_t p = size_t(y) * kSize + x;
  uint16_t h[4];
  std::memcpy(h, albedo.data() + p * 8, 8);
  for (int c = 0; c < 3; ++c) d.albedo[c] = HalfToFloat(h[c]);
  std::memcpy(&d.normalBits, normal.data() + p * 4, 4);
  std::memcpy(d.tags, tags.data() + p * 8, 8);
  // Octahedral decoding of the shared encoding: x in bits 0..14, y in bits 15..29.
  float ex = float(d.normalBits & 0x7fffu) / 32767.0f * 2.0f - 1.0f;
  float ey = float((d.normalBits >> 15) & 0x7fffu) / 32767.0f * 2.0f - 1.0f;
  float nz = 1.0f - std::fabs(ex) - std::fabs(ey);
  if (nz < 0.0f) {
    const float ox = (1.0f - std::fabs(ey)) * (ex >= 0 ? 1.0f : -1.0f);
    const float oy = (1.0f - std::fabs(ex)) * (ey >= 0 ? 1.0f : -1.0f);
    ex = ox, ey = oy;
  }
  const float len = std::sqrt(ex * ex + ey * ey + nz * nz);
  d.normal[0] = ex / len, d.normal[1] = ey / len, d.normal[2] = nz / len;
  return d;
}

TEST_F(GBufferTest, FlatWritesTheEncodedSurface) {
  Material* root = findRootMaterial("flat");
  ASSERT_NE(root, nullptr);
  GBuffer g = target();
  const float angle = 0.5f;
  ASSERT_TRUE(draw(instanceOf(root), g, rotationY(angle)));
  const Decoded centre = decodeAt(g, kSize / 2, kSize / 2);
  EXPECT_EQ(centre.normalBits & 0x80000000u, 0u);  // a surface was drawn
  EXPECT_NEAR(centre.normal[0], std::sin(angle), 2e-3f);
  EXPECT_NEAR(centre.normal[1], 0.0f, 2e-3f);
  EXPECT_NEAR(centre.normal[2], std::cos(angle), 2e-3f);
  EXPECT_NEAR(centre.albedo[0], 0.2f, 1e-3f);
  EXPECT_NEAR(centre.albedo[1], 0.4f, 1e-3f);
  EXPECT_NEAR(centre.albedo[2], 0.6f, 1e-3f);
  EXPECT_NEAR((centre.tags[0] & 0xffu) / 255.0f, 0.75f, 2e-3f);  // metalness, unorm8 (tag bits 16..23 above)
  EXPECT_NEAR((centre.tags[1] & 0xffu) / 255.0f, 0.25f, 2e-3f);  // roughness, unorm8 (tag bits 24..31 above)
  EXPECT_EQ(centre.tags[0] >> 8, 0u);
  EXPECT_EQ(centre.tags[1] >> 8, 0u);
  EXPECT_EQ(centre.tags[2] & 0x3ffu, uint16_t(kMaterialIndex));
  EXPECT_EQ(centre.tags[3], 0x21);
  // The rotated quad leaves the left and right edges empty.
  const Decoded edge = decodeAt(g, 0, kSize / 2);
  EXPECT_EQ(edge.normalBits, 0x80000000u);
  // The engine-wide textures came from the lookup, not the fallbacks.
  const TextureSet& globals = grdGlobalTextureSet();
  ASSERT_TRUE(globals.count("s_BRDF") && globals.count("s_BlueNoise"));
  EXPECT_EQ(globals.at("s_BRDF").textures[0].texture, lookupTextureFind("BRDF")->id);
  EXPECT_EQ(globals.at("s_BlueNoise").textures[0].texture, lookupTextureFind("BlueNoiseArray")->id);
  EXPECT_EQ(globals.at("s_Curves").textures[0].texture, lookupTextureFind("CurveTexture")->id);
}

TEST_F(GBufferTest, OverrideHookChangesTheAlbedo) {
  Material* root = findRootMaterial("flat");
  ASSERT_NE(root, nullptr);
  Material* instance = instanceOf(root);
  instance->root = root;
  instance->overrideText =
      "\n\n#if 1\n#define MATERIAL_OVERRIDE_ALBEDO\nvec4 getMaterialAlbedo(MaterialPropertiesGPU material, vec4 albedo, "
      "vec3 worldCoords, vec3 localCoords, vec3 worldNormal, vec3 localNormal)\n{\n\treturn vec4(1.0, albedo.g, 0.0, "
      "1.0);\n}\n#endif\n\n";
  instance->rebuildCountdown = 1;
  GBuffer g = target();
  ASSERT_TRUE(draw(instance, g, identity()));
  const Decoded centre = decodeAt(g, kSize / 2, kSize / 2);
  EXPECT_NEAR(centre.albedo[0], 1.0f, 1e-3f);
  EXPECT_NEAR(centre.albedo[1], 0.4f, 1e-3f);
  EXPECT_NEAR(centre.albedo[2], 0.0f, 1e-3f);
  EXPECT_NEAR(centre.normal[2], 1.0f, 1e-3f);
  // The root still draws the material's own albedo.
  GBuffer plain = target();
  ASSERT_TRUE(draw(root, plain, identity()));
  EXPECT_NEAR(decodeAt(plain, kSize / 2, kSize / 2).albedo[0], 0.2f, 1e-3f);
}

// "TriPlanar": the albedo texture is read along the world axes at the world position times the
// triplanar scale, blended by the normal's share of each axis. The texture's red rises along u
// (v does not matter), so each pixel's red tells the u it was read at.
TEST_F(GBufferTest, TriplanarReadsByWorldPositionBlendedByTheNormal) {
  Material* root = findRootMaterial("flat");
  ASSERT_NE(root, nullptr);
  constexpr uint32_t kRamp = 16;
  TextureDesc* ramp = txtCreate("triplanar ramp", TEXTURE_2D, kRamp, kRamp, IMAGE_TYPE_RGBA32F);
  textures.push_back(ramp);
  CpuImage* image = imgCreate(kRamp, kRamp, IMAGE_TYPE_RGBA32F);
  auto* texels = reinterpret_cast<float*>(image->pixels);
  for (uint32_t y = 0; y < kRamp; ++y)
    for (uint32_t x = 0; x < kRamp; ++x) {
      float* t = texels + (size_t(y) * kRamp + x) * 4;
      t[0] = float(x) / float(kRamp - 1), t[1] = t[2] = 0.0f, t[3] = 1.0f;
    }
  ASSERT_TRUE(txtUpdate(ramp, image));
  imgFree(image);
  // The red a linear repeating read at u gives, and whether u lies clear of the wrap, where a
  // small error in u would swing the value from 1 to 0.
  auto red = [](float u) {
    const float t = (u - std::floor(u)) * float(kRamp) - 0.5f;
    const float i0 = std::floor(t), f = t - i0;
    auto value = [](float i) { return float((int(i) % int(kRamp) + int(kRamp)) % int(kRamp)) / float(kRamp - 1); };
    return value(i0) + (value(i0 + 1) - value(i0)) * f;
  };
  auto clear = [](float u) {
    const float f = u - std::floor(u);
    return f > 1.5f / kRamp && f < 1.0f - 1.5f / kRamp;
  };

  struct Case {
    const char* name;
    float angle;     // about y; the quad's normal is (sin, 0, cos)
    float scale[3];  // triplanar scale
  };
  const Case cases[] = {{"facing the camera: the z projection alone", 0.0f, {0.5f, 1.0f, 1.0f}},
                        {"turned 45 degrees: x and z projections half each", 0.785398f, {0.5f, 1.0f, 0.25f}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GBuffer g = target();
    ASSERT_TRUE(draw(instanceOf(root), g, rotationY(c.angle), nullptr,
                     [&](float* record) {
                       record[0] = record[1] = record[2] = 1.0f;  // white diffuse
                       std::memcpy(record + 8, c.scale, sizeof c.scale);
                       int32_t* ints = reinterpret_cast<int32_t*>(record);
                       ints[17] = 0;        // albedo texture: element 0
                       ints[21] = 1 << 10;  // TriPlanar
                     },
                     {{ramp, false}}));
    const float s = std::sin(c.angle), co = std::cos(c.angle);
    const float wx = std::pow(s, 4.0f) / (std::pow(s, 4.0f) + std::pow(co, 4.0f)), wz = 1.0f - wx;
    int checked = 0;
    for (uint32_t x = 0; x < kSize; ++x) {
      // The screen's x is the world's x; the quad's point there has z = -x tan(angle).
      const float X = (float(x) + 0.5f) / float(kSize) * 2.0f - 1.0f;
      const float Z = -X * s / co;
      if (std::fabs(X / co) > 0.95f) continue;  // off or at the edge of the quad
      const float uz = X * c.scale[0], ux = Z * c.scale[2];
      if (!clear(uz) || (wx > 0.01f && !clear(ux))) continue;
      const float want = wz * red(uz) + wx * red(ux);
      EXPECT_NEAR(decodeAt(g, x, kSize / 2).albedo[0], want, 0.02f) << "pixel " << x;
      ++checked;
    }
    EXPECT_GE(checked, 4);
  }

  // A normal map tilting towards its u (texel x 1, y 0.5) tilts a quad facing the camera along the
  // world's x, the u of the z projection: the blend adds (1, 0) onto the normal's x and y.
  TextureDesc* tilt = txtCreate("triplanar tilt", TEXTURE_2D, 4, 4, IMAGE_TYPE_RGBA32F);
  textures.push_back(tilt);
  CpuImage* tiltImage = imgCreate(4, 4, IMAGE_TYPE_RGBA32F);
  auto* tiltTexels = reinterpret_cast<float*>(tiltImage->pixels);
  for (int i = 0; i < 16; ++i) tiltTexels[i * 4 + 0] = 1.0f, tiltTexels[i * 4 + 1] = 0.5f, tiltTexels[i * 4 + 2] = 1.0f;
  ASSERT_TRUE(txtUpdate(tilt, tiltImage));
  imgFree(tiltImage);
  GBuffer g = target();
  ASSERT_TRUE(draw(instanceOf(root), g, identity(), nullptr,
                   [](float* record) {
                     int32_t* ints = reinterpret_cast<int32_t*>(record);
                     ints[19] = 0;        // normal texture: element 0
                     ints[21] = 1 << 10;  // TriPlanar
                   },
                   {{tilt, false}}));
  const Decoded centre = decodeAt(g, kSize / 2, kSize / 2);
  EXPECT_NEAR(centre.normal[0], std::sqrt(0.5f), 2e-3f);
  EXPECT_NEAR(centre.normal[1], 0.0f, 2e-3f);
  EXPECT_NEAR(centre.normal[2], std::sqrt(0.5f), 2e-3f);
}

// The G-buffer variant of a texture layout, bound with the material's own textures, draws what the
// plain program draws from the same record with the frame's textures: each texture kind alone and
// all four, by uv and triplanar, at low, middle and last elements of the frame's textures (the
// other elements hold a texture of another colour), a layout without textures on a record marked
// triplanar, and a texture the frame could not place (-1: not shown by either).
TEST_F(GBufferTest, LayoutVariantsDrawWhatThePlainProgramDraws) {
  Material* root = findRootMaterial("flat");
  ASSERT_NE(root, nullptr);
  auto texture = [&](const char* name, const std::function<void(uint32_t, uint32_t, float*)>& texel) {
    TextureDesc* t = txtCreate(name, TEXTURE_2D, kSize, kSize, IMAGE_TYPE_RGBA32F);
    textures.push_back(t);
    CpuImage* image = imgCreate(kSize, kSize, IMAGE_TYPE_RGBA32F);
    auto* texels = reinterpret_cast<float*>(image->pixels);
    for (uint32_t y = 0; y < kSize; ++y)
      for (uint32_t x = 0; x < kSize; ++x) texel(x, y, texels + (size_t(y) * kSize + x) * 4);
    EXPECT_TRUE(txtUpdate(t, image));
    imgFree(image);
    return t;
  };
  TextureDesc* pattern = texture("layout pattern", [](uint32_t x, uint32_t y, float* t) {
    t[0] = float(x) / float(kSize - 1), t[1] = float(y) / float(kSize - 1);
    t[2] = float((x * 7 + y * 3) % kSize) / float(kSize - 1), t[3] = 1.0f;
  });
  TextureDesc* other =
      texture("layout other", [](uint32_t, uint32_t, float* t) { t[0] = 0.9f, t[1] = 0.1f, t[2] = 0.3f, t[3] = 1.0f; });

  constexpr uint32_t A = MaterialLayoutAlbedo, E = MaterialLayoutEmissive, N = MaterialLayoutNormal,
                     M = MaterialLayoutMetallicRoughness, T = MaterialLayoutTriplanar;
  struct Case {
    const char* name;
    uint32_t layout;
    int element;     // of the pattern in "material_textures"; -1: the record names none
    bool triplanar;  // the record's flag
  };
  const Case cases[] = {
      {"albedo by uv at element 0", A, 0, false},
      {"emissive by uv at element 5", E, 5, false},
      {"normal by uv at the last element", N, 11, false},
      {"metalness-roughness by uv at element 3", M, 3, false},
      {"all four by uv at element 7", A | E | N | M, 7, false},
      {"albedo triplanar at element 2", A | T, 2, true},
      {"normal triplanar at element 9", N | T, 9, true},
      {"all four triplanar at element 4", A | E | N | M | T, 4, true},
      {"no texture on a record marked triplanar", T, -1, true},
      {"an albedo texture the frame could not place", A, -1, false},
  };
  struct Snapshot {
    std::vector<uint8_t> albedo, normal, tags, emissive;
  };
  auto snapshot = [](const GBuffer& g) {
    return Snapshot{gpu_read_texture(g.albedo->id), gpu_read_texture(g.normal->id), gpu_read_texture(g.tags->id),
                    gpu_read_texture(g.emissive->id)};
  };
  auto halfs = [](const std::vector<uint8_t>& bytes) {
    std::vector<float> v(bytes.size() / 2);
    for (size_t i = 0; i < v.size(); ++i) {
      uint16_t h;
      std::memcpy(&h, bytes.data() + i * 2, 2);
      v[i] = HalfToFloat(h);
    }
    return v;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<MaterialTextureEntry> bound(kMaterialTextureSlots, MaterialTextureEntry{other, false});
    if (c.element >= 0) bound[size_t(c.element)] = {pattern, false};
    auto edit = [&](float* record) {
      record[4] = 0.3f, record[5] = 0.6f, record[6] = 0.9f;  // emissive
      const float scale[3] = {0.7f, 1.0f, 0.4f};
      std::memcpy(record + 8, scale, sizeof scale);
      int32_t* ints = reinterpret_cast<int32_t*>(record);
      const uint32_t kinds[4] = {A, E, N, M};
      for (int k = 0; k < 4; ++k) ints[17 + k] = (c.layout & kinds[k]) ? c.element : -1;
      if (c.triplanar) ints[21] = 1 << 10;
    };
    // Turned about y so that triplanar blends two projections and the normal map has a frame.
    const Mat world = rotationY(0.5f);
    Material* material = instanceOf(root);
    layout = -1;
    GBuffer plainTarget = target();
    ASSERT_TRUE(draw(material, plainTarget, world, nullptr, edit, bound));
    const Snapshot plain = snapshot(plainTarget);
    layout = c.layout;
    EXPECT_NE(getMaterialProgram(material, MaterialPassDeferred, c.layout),
              getMaterialProgram(material, MaterialPassDeferred));
    // The variant is bound with the material's own textures, each kind at its fixed element.
    std::vector<MaterialTextureEntry> own(4);
    const uint32_t kinds[4] = {A, E, N, M};
    for (int k = 0; k < 4; ++k)
      if (c.layout & kinds[k]) own[size_t(k)] = {pattern, false};
    GBuffer variantTarget = target();
    ASSERT_TRUE(draw(material, variantTarget, world, nullptr, edit, own));
    const Snapshot variant = snapshot(variantTarget);
    layout = -1;

    for (const auto& [label, a, b] : {std::tuple{"albedo", &plain.albedo, &variant.albedo},
                                      std::tuple{"emissive", &plain.emissive, &variant.emissive}}) {
      const std::vector<float> x = halfs(*a), y = halfs(*b);
      ASSERT_EQ(x.size(), y.size());
      int differing = 0;
      for (size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i] - y[i]) > 2e-3f * std::max(1.0f, std::fabs(x[i]))) ++differing;
      EXPECT_EQ(differing, 0) << label;
    }
    int normals = 0, tags = 0;
    for (uint32_t p = 0; p < kSize * kSize; ++p) {
      const Decoded u = decodeAt(plainTarget, p % kSize, p / kSize), v = decodeAt(variantTarget, p % kSize, p / kSize);
      if ((u.normalBits >> 31) != (v.normalBits >> 31) ||
          std::fabs(u.normal[0] * v.normal[0] + u.normal[1] * v.normal[1] + u.normal[2] * v.normal[2]) < 0.9999f)
        ++normals;
      for (int k = 0; k < 4; ++k)
        if (std::abs(int(u.tags[k]) - int(v.tags[k])) > (k < 2 ? 2 : 0)) ++tags;
    }
    EXPECT_EQ(normals, 0);
    EXPECT_EQ(tags, 0);
    // The pattern shows: without it (every element the other texture) the picture differs.
    if (c.element >= 0) {
      std::vector<MaterialTextureEntry> without(kMaterialTextureSlots, MaterialTextureEntry{other, false});
      GBuffer bare = target();
      ASSERT_TRUE(draw(material, bare, world, nullptr, edit, without));
      const Snapshot b = snapshot(bare);
      EXPECT_TRUE(b.albedo != plain.albedo || b.normal != plain.normal || b.tags != plain.tags ||
                  b.emissive != plain.emissive);
    }
  }
}

// The infinite plane: the quad only covers the screen; every pixel whose view ray meets the
// node's plane y = 0 within the depth range gets the plane's up normal, the others stay empty.
TEST_F(GBufferTest, InfinitePlaneMeetsEachViewRay) {
  Material* root = findRootMaterial("flat_infinite_plane");
  ASSERT_NE(root, nullptr);
  struct Case {
    float tilt;            // camera rotation about x
    bool edgeRowsDrawn;    // do the rays of the top and bottom rows meet the plane?
  } cases[] = {
      // The test projection is orthographic, view z -2..2 to depth 0..1: a ray at screen height
      // v meets the plane at view z = -v / tan(tilt), inside the range when |v| <= 2 tan(tilt).
      {0.5235988f, true},    // 30 degrees: every row
      {0.0349066f, false},   // 2 degrees: only rows within 0.07 of the centre
  };
  for (const Case& c : cases) {
    GBuffer g = target();
    const Mat view = rotationX(c.tilt);
    ASSERT_TRUE(draw(root, g, identity(), &view));
    const Decoded centre = decodeAt(g, kSize / 2, kSize / 2);
    EXPECT_EQ(centre.normalBits & 0x80000000u, 0u) << c.tilt;
    EXPECT_NEAR(centre.normal[1], 1.0f, 2e-3f) << c.tilt;
    EXPECT_NEAR(centre.albedo[0], 0.2f, 1e-3f) << c.tilt;
    for (uint32_t y : {0u, kSize - 1}) {
      const Decoded edge = decodeAt(g, kSize / 2, y);
      EXPECT_EQ((edge.normalBits & 0x80000000u) == 0, c.edgeRowsDrawn) << c.tilt << " row " << y;
    }
  }
}

}  // namespace

// The material form of BeginRenderGfx: the program of the pass, a pipeline record named after
// the material, and refusals (inactive context) for a pass without a program or no material.
TEST_F(GBufferTest, MaterialBeginsUseThePassProgramAndNameTheRecord) {
  Material* root = findRootMaterial("flat");
  ASSERT_NE(root, nullptr);
  GBuffer g = target();
  RenderState state = currentRenderState();
  {
    RenderContext context;
    ASSERT_TRUE(BeginRenderGfx(context, root, MaterialPassDeferred, g.framebuffer, state));
    EXPECT_EQ(context.program, getMaterialProgram(root, MaterialPassDeferred));
    ASSERT_NE(context.pipeline, nullptr);
    EXPECT_EQ(context.pipeline->name, root->name);
    EXPECT_EQ(context.recordName, nullptr);
    EndRender(context);
  }
  const struct {
    const char* label;
    Material* material;
    int pass;
  } refused[] = {{"alpha pass", root, MaterialPassAlpha}, {"no material", nullptr, MaterialPassDeferred}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.label);
    RenderContext context;
    EXPECT_FALSE(BeginRenderGfx(context, c.material, c.pass, g.framebuffer, state));
    EXPECT_FALSE(context.active);
    EndRender(context);
  }
}
