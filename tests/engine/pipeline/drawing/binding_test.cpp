// Binding by name: which names count, inline constants, mips and layers, the engine-wide
// textures, arrays, and one layout for a texture both sampled and written.
// Sections: the fixture; names that count and inline constants; ranges; engine-wide textures and
// mips; arrays; layouts of textures sampled and written; light and material arrays; fallbacks;
// samplers and swizzles; many contexts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/pipeline/grd_pipelines.h"
#include "engine/shaders/shader.h"
#include "support/gpu/draw_fixture.h"

namespace {

const float kStrip[12] = {-1, -1, 0, 1, -1, 0, -1, 1, 0, 1, 1, 0};

// A full-target strip whose fragment shader is given; the test binds the rest.
class BindingTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    if (HasFatalFailure()) return;
    strip = gpubufferCreate("strip", sizeof kStrip);
    buffers.push_back(strip);
    gpubufferUpdate(strip, 0, sizeof kStrip, kStrip);
  }
  // Draws the strip with `fragment` into a fresh 8x8 target and returns pixel (4, 4).
  Rgba8 shade(const std::string& name, const char* fragment, const TextureSet& images, const ResourceSet& extra = {}) {
    ShaderProgram* program = graphicsProgram(name, shaders::kCoordsVertex, fragment);
    const float clear[4] = {0, 0, 0, 0};
    Target target = colorTarget(8, 8, IMAGE_TYPE_RGBA8, clear);
    RenderContext context;
    EXPECT_TRUE(BeginRenderGfx(context, program, target.framebuffer, currentRenderState()));
    ResourceSet set = extra;
    set["VTXCoords"] = BufferBinding::range(strip, 0, sizeof kStrip);
    BindBuffers(context, set);
    BindImages(context, images);
    EXPECT_TRUE(Draw(context, DRAW_TRIANGLE_STRIP, 0, 4, 1));
    EndRender(context);
    return pixelAt(gpu_read_texture(target.texture->id), 8, 4, 4);
  }
  TextureDesc* solid(const char* name, const float color[4], uint32_t size = 4) {
    TextureDesc* t = txtCreate(name, TEXTURE_2D, size, size, IMAGE_TYPE_RGBA8);
    textures.push_back(t);
    txtClearColor(t->id, color);
    return t;
  }
  GpuBuffer* strip = nullptr;
};

const float kRed[4] = {1, 0, 0, 1};
const float kGreen[4] = {0, 1, 0, 1};
const float kBlue[4] = {0, 0, 1, 1};
const Rgba8 kRed8{255, 0, 0, 255}, kGreen8{0, 255, 0, 255}, kBlue8{0, 0, 255, 255}, kWhite8{255, 255, 255, 255};

TextureDesc* g_lookupTexture = nullptr;
TextureDesc* lookupBrdf(const char* name) { return std::strcmp(name, "BRDF") == 0 ? g_lookupTexture : nullptr; }

}  // namespace

// Names the program does not reference are skipped and do not count as bound.
TEST_F(BindingTest, UnreferencedNamesAreSkipped) {
  ShaderProgram* program = graphicsProgram("names", shaders::kCoordsVertex, shaders::kColorFragment);
  const float clear[4] = {0, 0, 0, 1};
  Target target = colorTarget(8, 8, IMAGE_TYPE_RGBA8, clear);
  RenderContext context;
  ASSERT_TRUE(BeginRenderGfx(context, program, target.framebuffer, currentRenderState()));
  ResourceSet set;
  set["VTXCoords"] = BufferBinding::range(strip, 0, sizeof kStrip);
  set["DrawParams"] = BufferBinding::constants(kRed, 16);
  set["VTXNormals"] = BufferBinding::range(strip, 0, sizeof kStrip);
  set["SomethingElse"] = BufferBinding::constants(kRed, 16);
  BindBuffers(context, set);
  EXPECT_EQ(context.boundNames.size(), 2u);
  EXPECT_EQ(context.boundNames.count("VTXCoords"), 1u);
  EXPECT_EQ(context.boundNames.count("VTXNormals"), 0u);
  EXPECT_TRUE(Draw(context, DRAW_TRIANGLE_STRIP, 0, 4, 1));
  EXPECT_TRUE(context.boundNames.empty());
  EndRender(context);
}

// Inline constants take ring space in steps of 256 bytes, one copy per bind.
TEST_F(BindingTest, InlineConstantsAdvanceTheConstantRing) {
  ShaderProgram* program = graphicsProgram("ring", shaders::kCoordsVertex, shaders::kColorFragment);
  const float clear[4] = {0, 0, 0, 1};
  Target target = colorTarget(8, 8, IMAGE_TYPE_RGBA8, clear);
  uint8_t data[100] = {};
  RenderContext context;
  ASSERT_TRUE(BeginRenderGfx(context, program, target.framebuffer, currentRenderState()));
  ResourceSet set;
  set["DrawParams"] = BufferBinding::constants(data, sizeof data);
  const uint64_t before = gpubufferRingState(RING_CONSTANT).offset;
  BindBuffers(context, set);
  BindBuffers(context, set);
  EXPECT_EQ(gpubufferRingState(RING_CONSTANT).offset, before + 512);
  EndRender(context);
}

// A range of size 0 reaches from its offset to the buffer's end, both for the bind (the shader
// sees the rest of the buffer) and for a barrier over it (not a barrier of size 0, which the
// validation layer refuses).
TEST_F(BindingTest, RangeToTheEndBindsAndOrdersTheRestOfTheBuffer) {
  ShaderProgram* program = computeProgram("count to the end", R"(#version 460
layout(local_size_x = 64) in;
layout(std430) buffer Values { uint values[]; };
void main() {
  if (gl_GlobalInvocationID.x < uint(values.length())) values[gl_GlobalInvocationID.x] += uint(values.length());
}
)");
  GpuBuffer* values = gpubufferCreate("values", 512);
  buffers.push_back(values);
  const BufferBinding rest = BufferBinding::range(values, 256, 0);
  RenderContext context;
  ASSERT_TRUE(BeginRenderCompute(context, program));
  ResourceSet set;
  set["Values"] = rest;
  BindBuffers(context, set);
  EXPECT_TRUE(Dispatch(context, 1, 1, 1));
  BarrierBuffers(context, {rest});
  EndRender(context);
  const std::vector<uint8_t> bytes = gpu_read_buffer(values, 0, 512);
  for (uint32_t i = 0; i < 128; ++i) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + 4 * i, 4);
    ASSERT_EQ(v, i < 64 ? 0u : 64u) << i;
  }
}

// The engine-wide textures are bound without the pass asking: a fallback until a lookup gives
// the real texture.
TEST_F(BindingTest, EngineWideTexturesAreBoundByTheRenewal) {
  const char* fragment = R"(#version 460
uniform sampler2D s_BRDF;
layout(location = 0) out vec4 outColor;
void main() { outColor = texture(s_BRDF, vec2(0.5)); }
)";
  EXPECT_TRUE(shade("brdf fallback", fragment, {}) == kWhite8);
  g_lookupTexture = solid("BRDF", kGreen);
  grdSetGlobalTextureLookup(lookupBrdf);
  const Rgba8 got = shade("brdf", fragment, {});
  grdSetGlobalTextureLookup(nullptr);
  EXPECT_TRUE(got == kGreen8);
  EXPECT_EQ(grdGlobalTextureSet().size(), 0u);
}

// A view of one mip, or of all mips, as the binding asks.
TEST_F(BindingTest, MipSelection) {
  TextureDesc* t = txtCreateWithMips("mips", TEXTURE_2D, 8, 8, IMAGE_TYPE_RGBA8);
  textures.push_back(t);
  const float* colors[4] = {kRed, kGreen, kBlue, kRed};
  {
    RenderContext clear;
    BeginRender(clear);
    for (int m = 0; m < 4; ++m) ClearColorMip(clear, t->id, m, colors[m]);
    EndRender(clear);
  }
  const char* fragment = R"(#version 460
layout(std140) uniform Lod { vec4 lod; };
uniform sampler2D s_tex;
layout(location = 0) out vec4 outColor;
void main() { outColor = textureLod(s_tex, vec2(0.5), lod.x); }
)";
  struct Case {
    const char* label;
    ImageBinding binding;
    float lod;
    Rgba8 expected;
  } cases[] = {
      {"mip 2 alone", ImageBinding::fromTextureMip(t, 2), 0, kBlue8},
      {"mip 1 alone, nearest clamp", ImageBinding::fromTextureMip(t, 1), 3, kGreen8},
      {"all mips, lod 0", ImageBinding::fromTexture(t, SAMPLER_LINEAR_CLAMP_MIPS), 0, kRed8},
      {"all mips, lod 2", ImageBinding::fromTexture(t, SAMPLER_LINEAR_CLAMP_MIPS), 2, kBlue8},
      {"mip 0 with a sampler", ImageBinding::fromTextureMip0(t, SAMPLER_LINEAR_CLAMP_MIPS), 2, kRed8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TextureSet images;
    images["s_tex"] = c.binding;
    const float lod[4] = {c.lod, 0, 0, 0};
    ResourceSet extra;
    extra["Lod"] = BufferBinding::constants(lod, 16);
    EXPECT_TRUE(shade("mips", fragment, images, extra) == c.expected);
  }
}

// Every element of a fixed-size array is written: elements beyond the given textures repeat the
// last one.
TEST_F(BindingTest, ArraysAreFilledToTheirSize) {
  const char* fragment = R"(#version 460
uniform sampler2D s_many[4];
layout(location = 0) out vec4 outColor;
void main() { outColor = texture(s_many[0], vec2(0.5)) * 0.5 + texture(s_many[3], vec2(0.5)) * 0.5; }
)";
  TextureSet images;
  images["s_many"] = ImageBinding::fromTexture(solid("red", kRed), SAMPLER_NEAREST_CLAMP);
  images["s_many"].textures.push_back({solid("blue", kBlue)->id, -1});
  const Rgba8 got = shade("array", fragment, images);
  EXPECT_NEAR(got.r, 128, 1);
  EXPECT_EQ(got.g, 0);
  EXPECT_NEAR(got.b, 128, 1);
}

// A texture sampled and written as a storage image for one dispatch is in the general layout
// for both, whatever order the binds come in.
TEST_F(BindingTest, SampledAndStorageInOnePassShareTheGeneralLayout) {
  ShaderProgram* program = computeProgram("halve", shaders::kHalveCompute);
  enum Order { OneCall, SampledFirst, StorageFirst };
  for (Order order : {OneCall, SampledFirst, StorageFirst}) {
    SCOPED_TRACE(order);
    const float white[4] = {1, 1, 1, 1};
    TextureDesc* t = solid("halved", white, 8);
    RenderContext context;
    ASSERT_TRUE(BeginRenderCompute(context, program));
    TextureSet sampled, storage;
    sampled["s_in"] = ImageBinding::fromTextureMip0(t, SAMPLER_NEAREST_CLAMP);
    storage["im_out"] = ImageBinding::fromTextureMip(t, 0);
    if (order == OneCall) {
      TextureSet both = sampled;
      both["im_out"] = storage["im_out"];
      BindImages(context, both);
    } else if (order == SampledFirst) {
      BindImages(context, sampled);
      BindImages(context, storage);
    } else {
      BindImages(context, storage);
      BindImages(context, sampled);
    }
    EXPECT_EQ(txtTableFind(t->id)->layout, (uint32_t)VK_IMAGE_LAYOUT_GENERAL);
    EXPECT_TRUE(Dispatch(context, 1, 1, 1));
    EXPECT_EQ(context.writtenImages.count(t->id), 1u);
    EndRender(context);
    std::vector<uint8_t> pixels = gpu_read_texture(t->id);
    int off = 0;
    for (size_t i = 0; i < pixels.size(); ++i) off += std::abs((int)pixels[i] - 128) > 1 ? 1 : 0;
    EXPECT_EQ(off, 0);
  }
}

// The light sampler arrays and the material texture array: the lights' textures at the elements
// their property records name, fallbacks everywhere else.
TEST_F(BindingTest, LightAndMaterialArrays) {
  ShaderProgram* program = graphicsProgram("light arrays", shaders::kCoordsVertex, R"(#version 460
uniform sampler2D LightProjectorSamplers[4];
uniform sampler2DShadow LightShadowmapCmpSamplers[4];
uniform sampler2D LightShadowmapSamplers[4];
uniform sampler2D material_textures[4];
layout(location = 0) out vec4 outColor;
void main() {
  float projected = texture(LightProjectorSamplers[1], vec2(0.5)).g * texture(LightProjectorSamplers[3], vec2(0.5)).r;
  float depth = texture(LightShadowmapSamplers[2], vec2(0.5)).r;
  float lit = texture(LightShadowmapCmpSamplers[2], vec3(0.5, 0.5, 0.5));
  float unfilled = texture(LightShadowmapCmpSamplers[0], vec3(0.5, 0.5, 0.5));
  float material = texture(material_textures[3], vec2(0.5)).b;
  outColor = vec4(projected, depth, lit * (1.0 - unfilled), material);
}
)");
  TextureDesc* green = solid("projector", kGreen);
  TextureDesc* shadow = txtCreate("shadow", TEXTURE_2D, 4, 4, IMAGE_TYPE_DEPTH32);
  textures.push_back(shadow);
  {
    RenderContext prepare;
    BeginRender(prepare);
    ClearDepth(prepare, shadow->id, 0.25f);
    ImageTransition(prepare, *txtTableFind(shadow->id), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, kAccessShaderRead);
    ImageTransition(prepare, *txtTableFind(green->id), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, kAccessShaderRead);
    EndRender(prepare);
  }
  std::vector<int32_t> spot(184, 0), plain(184, 0);
  spot[30] = 1;  // projector element
  spot[32] = 2;  // shadow element of face 0
  plain[30] = 3; // names an element, but the light has no projector: element 3 keeps the fallback
  LightSamplerEntry a;
  a.projector = green;
  a.shadowFaces = 1;
  a.shadowDepth[0] = shadow;
  a.properties = spot.data();
  LightSamplerEntry b;
  b.properties = plain.data();

  const float clear[4] = {0, 0, 0, 0};
  Target target = colorTarget(8, 8, IMAGE_TYPE_RGBA8, clear);
  RenderContext context;
  ASSERT_TRUE(BeginRenderGfx(context, program, target.framebuffer, currentRenderState()));
  ResourceSet set;
  set["VTXCoords"] = BufferBinding::range(strip, 0, sizeof kStrip);
  BindBuffers(context, set);
  BindLightSamplers(context, {a, b});
  BindMaterialTextures(context, {{solid("material red", kRed), false}, {solid("material blue", kBlue), false}});
  EXPECT_TRUE(Draw(context, DRAW_TRIANGLE_STRIP, 0, 4, 1));
  EndRender(context);
  const Rgba8 got = pixelAt(gpu_read_texture(target.texture->id), 8, 4, 4);
  EXPECT_EQ(got.r, 255);
  EXPECT_NEAR(got.g, 64, 1);
  EXPECT_EQ(got.b, 255);
  EXPECT_EQ(got.a, 255);

  // A program without "material_textures": nothing at all, not even fresh descriptor sets.
  ShaderProgram* other = graphicsProgram("no materials", shaders::kCoordsVertex, shaders::kColorFragment);
  RenderContext untouched;
  ASSERT_TRUE(BeginRenderGfx(untouched, other, target.framebuffer, currentRenderState()));
  BindMaterialTextures(untouched, {{green, false}});
  EXPECT_EQ(untouched.renewSets, 1);
  EXPECT_TRUE(untouched.descriptorSets.empty());
  EndRender(untouched);
}

// Resources that only a branch under a false define uses stay declared in the final shader:
// each gets a binding and a fallback descriptor of its kind (view type, shadow sampler), so the
// dispatch runs without reading an unwritten descriptor (and without the pass binding them).
TEST_F(BindingTest, ResourcesUsedOnlyUnderAFalseDefineGetFallbacks) {
  ShaderProgram* program = computeProgram("false define", R"(#version 460
#define USE_SHADOW 0
layout(local_size_x = 1) in;
uniform sampler2D s_shadow;
uniform sampler2DShadow s_shadowCompare;
uniform sampler2DArray s_shadowLayers[2];
uniform samplerCube s_shadowCube;
uniform sampler3D s_shadowVolume;
layout(std140) uniform ShadowParams { vec4 shadowScale; };
layout(std430) buffer ShadowValues { vec4 shadowValues[]; };
layout(rgba8) uniform writeonly image2D im_shadow;
layout(std430) buffer Result { vec4 result; };
void main() {
  vec4 c = vec4(0.25, 0.5, 0.75, 1.0);
  if (USE_SHADOW != 0) {
    c *= texture(s_shadow, vec2(0.5)) * shadowScale * shadowValues[0];
    c *= texture(s_shadowCompare, vec3(0.5)) * texture(s_shadowLayers[1], vec3(0.5, 0.5, 1.0));
    c *= texture(s_shadowCube, vec3(1.0, 0.0, 0.0)) * texture(s_shadowVolume, vec3(0.5));
    imageStore(im_shadow, ivec2(0), c);
  }
  result = c;
}
)");
  GpuBuffer* out = gpubufferCreate("result", 16);
  buffers.push_back(out);
  RenderContext context;
  ASSERT_TRUE(BeginRenderCompute(context, program));
  ResourceSet set;
  set["Result"] = BufferBinding::range(out, 0, 16);
  BindBuffers(context, set);
  EXPECT_TRUE(Dispatch(context, 1, 1, 1));
  BarrierUsedResources(context);
  EndRender(context);
  std::vector<uint8_t> bytes = gpu_read_buffer(out, 0, 16);
  float got[4];
  std::memcpy(got, bytes.data(), 16);
  EXPECT_FLOAT_EQ(got[0], 0.25f);
  EXPECT_FLOAT_EQ(got[3], 1.0f);
}

// A clear and a storage-image write to the same image in one pass: the clear of every mip (a
// transfer clear) leaves the image in the general layout the storage bind wants, and the bind
// still records the barrier between the two writes (synchronization validation reports the
// hazard otherwise).
TEST_F(BindingTest, ClearThenStorageWriteInOnePassIsSynchronised) {
  ShaderProgram* program = computeProgram("halve after clear", shaders::kHalveCompute);
  const float white[4] = {1, 1, 1, 1};
  TextureDesc* source = solid("source", white, 8);
  TextureDesc* target = txtCreateWithMips("cleared then written", TEXTURE_2D, 8, 8, IMAGE_TYPE_RGBA8);
  textures.push_back(target);
  RenderContext context;
  ASSERT_TRUE(BeginRenderCompute(context, program));
  ClearColor(context, target->id, kRed);
  ASSERT_EQ(txtTableFind(target->id)->layout, (uint32_t)VK_IMAGE_LAYOUT_GENERAL);
  TextureSet images;
  images["s_in"] = ImageBinding::fromTextureMip0(source, SAMPLER_NEAREST_CLAMP);
  images["im_out"] = ImageBinding::fromTextureMip(target, 0);
  BindImages(context, images);
  EXPECT_TRUE(Dispatch(context, 1, 1, 1));
  EndRender(context);
  std::vector<uint8_t> pixels = gpu_read_texture(target->id);
  ASSERT_EQ(pixels.size(), 8u * 8u * 4u);
  int off = 0;
  for (uint8_t p : pixels) off += std::abs((int)p - 128) > 1 ? 1 : 0;
  EXPECT_EQ(off, 0);
}

// A format the device cannot filter linearly (integer formats never can) is sampled with the
// linear sampler's nearest twin, which keeps the sampler's mip range: level 2 is still reached.
TEST_F(BindingTest, NearestFallbackSamplersKeepTheirMips) {
  TextureDesc* t = txtCreateWithMips("integer mips", TEXTURE_2D, 8, 8, IMAGE_TYPE_RGBA8UI);
  textures.push_back(t);
  {
    RenderContext clear;
    BeginRender(clear);
    for (uint32_t m = 0; m < 4; ++m) {
      const uint32_t value[4] = {10 * (m + 1), 0, 0, 255};
      ClearColorMipUint(clear, t->id, (int)m, value);
    }
    EndRender(clear);
  }
  const char* fragment = R"(#version 460
uniform usampler2D s_int;
layout(location = 0) out vec4 outColor;
void main() { outColor = vec4(textureLod(s_int, vec2(0.5), 2.0)) / 255.0; }
)";
  for (int sampler : {SAMPLER_LINEAR_CLAMP_MIPS, SAMPLER_LINEAR_REPEAT_MIPS, SAMPLER_LINEAR_BORDER_MIPS}) {
    SCOPED_TRACE(sampler);
    TextureSet images;
    images["s_int"] = ImageBinding::fromTexture(t, sampler);
    EXPECT_EQ(shade("integer mips", fragment, images).r, 30);
  }
}

// The sampled views of single-channel textures repeat their one channel into all four; other
// formats read as they are (missing channels 0, alpha 1).
TEST_F(BindingTest, SampledViewsSwizzleSingleChannelFormats) {
  const char* fragment = R"(#version 460
uniform sampler2D s_view;
layout(location = 0) out vec4 outColor;
void main() { outColor = texture(s_view, vec2(0.5)); }
)";
  const float value[4] = {0.5f, 0.25f, 0.75f, 1.0f};
  struct Case {
    int type;
    Rgba8 expected;
  } cases[] = {
      {IMAGE_TYPE_R8, {128, 128, 128, 128}},
      {IMAGE_TYPE_R16F, {128, 128, 128, 128}},
      {IMAGE_TYPE_RG8, {128, 64, 0, 255}},
      {IMAGE_TYPE_RGBA8, {128, 64, 191, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(GFXAPI::imgGetInternalImageTypeName(c.type));
    TextureDesc* t = txtCreate("swizzled", TEXTURE_2D, 4, 4, c.type);
    textures.push_back(t);
    txtClearColor(t->id, value);
    TextureSet images;
    images["s_view"] = ImageBinding::fromTexture(t, SAMPLER_NEAREST_CLAMP);
    const Rgba8 got = shade("swizzle", fragment, images);
    EXPECT_NEAR(got.r, c.expected.r, 1);
    EXPECT_NEAR(got.g, c.expected.g, 1);
    EXPECT_NEAR(got.b, c.expected.b, 1);
    EXPECT_NEAR(got.a, c.expected.a, 1);
  }
}

// Contexts binding at once (more than eight) each keep their own bookkeeping of which textures
// they sampled before binding them as storage. (Layout changes per bind call have no limit
// either; this device's 32 samplers per stage keep a test from reaching the old one of 455.)
TEST_F(BindingTest, ManyContextsBindingAtOnceKeepTheirLayouts) {
  // Twelve nested compute contexts each sample their own texture, then all bind it as storage
  // and dispatch: each sampled descriptor must move to the general layout with its texture.
  ShaderProgram* program = computeProgram("halve nested", shaders::kHalveCompute);
  constexpr int kContexts = 12;
  const float white[4] = {1, 1, 1, 1};
  RenderContext root;
  BeginRender(root);
  std::vector<std::unique_ptr<RenderContext>> contexts;
  std::vector<TextureDesc*> halved;
  for (int i = 0; i < kContexts; ++i) {
    halved.push_back(solid("halved nested", white, 8));
    contexts.push_back(std::make_unique<RenderContext>());
    ASSERT_TRUE(BeginRenderCompute(*contexts.back(), program));
    TextureSet sampled;
    sampled["s_in"] = ImageBinding::fromTextureMip0(halved.back(), SAMPLER_NEAREST_CLAMP);
    BindImages(*contexts.back(), sampled);
  }
  for (int i = 0; i < kContexts; ++i) {
    TextureSet storage;
    storage["im_out"] = ImageBinding::fromTextureMip(halved[i], 0);
    BindImages(*contexts[i], storage);
    EXPECT_TRUE(Dispatch(*contexts[i], 1, 1, 1));
    EndRender(*contexts[i]);
  }
  EndRender(root);
  for (TextureDesc* t : halved) {
    std::vector<uint8_t> pixels = gpu_read_texture(t->id);
    int off = 0;
    for (uint8_t p : pixels) off += std::abs((int)p - 128) > 1 ? 1 : 0;
    EXPECT_EQ(off, 0);
  }
}
