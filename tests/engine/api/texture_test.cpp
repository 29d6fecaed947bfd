// Textures, views and samplers on the device; the image-type table.
// Sections: helpers (texel decoding); every image type's clear and read-back; mips, views and
// unknown ids; samplers; layouts and arrays; the image-type table; uploads and what is refused.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <cmath>
#include <cstring>

#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/image.h"
#include "engine/api/render_context.h"
#include "engine/api/texture_upload.h"
#include "support/gpu/gpu_fixture.h"

namespace {

float halfToFloat(uint16_t h) {
  const uint32_t sign = (h >> 15) & 1, exp = (h >> 10) & 0x1f, mant = h & 0x3ff;
  float v = exp == 0 ? std::ldexp((float)mant, -24) : std::ldexp((float)(mant | 0x400), (int)exp - 25);
  return sign ? -v : v;
}

// Channel values of the first texel, decoded by the image's format.
std::vector<double> firstTexel(const std::vector<uint8_t>& px, uint32_t format) {
  std::vector<double> out;
  auto u8 = [&](int n) { for (int i = 0; i < n; ++i) out.push_back(px[i] / 255.0); };
  auto u8i = [&](int n) { for (int i = 0; i < n; ++i) out.push_back(px[i]); };
  auto f16 = [&](int n) { for (int i = 0; i < n; ++i) { uint16_t h; std::memcpy(&h, &px[2 * i], 2); out.push_back(halfToFloat(h)); } };
  auto u16 = [&](int n) { for (int i = 0; i < n; ++i) { uint16_t h; std::memcpy(&h, &px[2 * i], 2); out.push_back(h); } };
  auto f32 = [&](int n) { for (int i = 0; i < n; ++i) { float f; std::memcpy(&f, &px[4 * i], 4); out.push_back(f); } };
  auto u32 = [&](int n) { for (int i = 0; i < n; ++i) { uint32_t f; std::memcpy(&f, &px[4 * i], 4); out.push_back(f); } };
  switch (format) {
    case VK_FORMAT_R8G8B8A8_UNORM: u8(4); break;
    case VK_FORMAT_R8G8B8_UNORM: u8(3); break;
    case VK_FORMAT_R8G8_UNORM: u8(2); break;
    case VK_FORMAT_R8_UNORM: u8(1); break;
    case VK_FORMAT_R16G16B16A16_SFLOAT: f16(4); break;
    case VK_FORMAT_R16G16_SFLOAT: f16(2); break;
    case VK_FORMAT_R16_SFLOAT: f16(1); break;
    case VK_FORMAT_R32G32B32A32_SFLOAT: f32(4); break;
    case VK_FORMAT_R32G32B32_SFLOAT: f32(3); break;
    case VK_FORMAT_R32G32_SFLOAT: f32(2); break;
    case VK_FORMAT_R32_SFLOAT: f32(1); break;
    case VK_FORMAT_R8G8B8A8_UINT: u8i(4); break;
    case VK_FORMAT_R8_UINT: u8i(1); break;
    case VK_FORMAT_R16G16B16A16_UINT: u16(4); break;
    case VK_FORMAT_R16_UINT: u16(1); break;
    case VK_FORMAT_R32G32_UINT: u32(2); break;
    case VK_FORMAT_R32_UINT: u32(1); break;
    default: break;
  }
  return out;
}

class TextureTest : public GpuTest {};

TEST_F(TextureTest, EveryColourTypeReadsBackItsClearValue) {
  const int colourTypes[] = {1, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 22};
  const float value[4] = {0.2f, 0.4f, 0.6f, 0.8f};
  const uint32_t uvalue[4] = {1, 2, 3, 4};
  for (int type : colourTypes) {
    SCOPED_TRACE("image type " + std::to_string(type));
    TextureDesc* tex = txtCreate("clear", TEXTURE_2D, 8, 4, type);
    ASSERT_NE(tex->id, 0u);
    const TextureGpuRecord& record = txtTableGet(tex->id);
    const bool integer = type >= 17;
    if (integer) txtClearColorUint(tex, uvalue);
    else txtClearColor(tex->id, value);
    auto px = gpu_read_texture(tex->id);
    ASSERT_EQ(px.size(), 8u * 4u * gpu_texel_bytes(record.format));
    auto got = firstTexel(px, record.format);
    ASSERT_FALSE(got.empty()) << "format " << record.format;
    for (size_t c = 0; c < got.size(); ++c) {
      const double want = integer ? uvalue[c] : value[c];
      EXPECT_NEAR(got[c], want, integer ? 0 : 1.0 / 255) << "channel " << c;
    }
    // Every texel carries the value, not only the first.
    const uint32_t texel = gpu_texel_bytes(record.format);
    EXPECT_EQ(std::memcmp(px.data(), px.data() + px.size() - texel, texel), 0);
    txtRelease(tex);
  }
}

// A list of clears gives each texture its own value whether it is cleared with others of its size
// (floats, unsigned integers and a depth in one instance), alone (a texture with mips, one of
// another size), or twice (the later value wins).
TEST_F(TextureTest, ClearsTogetherGiveEachTextureItsOwnValue) {
  TextureDesc* a = txtCreate("a", TEXTURE_2D, 8, 4, IMAGE_TYPE_RGBA8);
  TextureDesc* b = txtCreate("b", TEXTURE_2D, 8, 4, IMAGE_TYPE_R32UI);
  TextureDesc* depth = txtCreate("depth", TEXTURE_2D, 8, 4, IMAGE_TYPE_DEPTH32);
  TextureDesc* mipped = txtCreateWithMips("mipped", TEXTURE_2D, 8, 4, IMAGE_TYPE_RGBA8);
  TextureDesc* other = txtCreate("other", TEXTURE_2D, 16, 16, IMAGE_TYPE_RGBA8);
  auto floats = [](TextureDesc* t, float r, float g) {
    TargetClear c;
    c.textureId = t->id;
    c.color[0] = r;
    c.color[1] = g;
    c.color[3] = 1.0f;
    return c;
  };
  TargetClear uints;
  uints.textureId = b->id;
  uints.kind = TargetClear::Uint;
  uints.colorUint[0] = 0x80000000u;
  TargetClear depthClear;
  depthClear.textureId = depth->id;
  depthClear.kind = TargetClear::Depth;
  depthClear.depth = 0.25f;
  txtClearTogether({floats(a, 1, 0), uints, depthClear, floats(mipped, 0, 1), floats(other, 1, 1), floats(a, 0, 1)});

  auto filled = [](uint32_t texels, std::vector<uint8_t> texel) {
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < texels; ++i) out.insert(out.end(), texel.begin(), texel.end());
    return out;
  };
  EXPECT_EQ(gpu_read_texture(a->id), filled(32, {0, 255, 0, 255})) << "the later value wins";
  EXPECT_EQ(gpu_read_texture(b->id), filled(32, {0, 0, 0, 0x80}));
  EXPECT_EQ(gpu_read_texture(mipped->id), filled(32, {0, 255, 0, 255}));
  EXPECT_EQ(gpu_read_texture(other->id), filled(256, {255, 255, 0, 255}));
  // A depth texture cannot be read back: it is left as an attachment's clear leaves it (the
  // renderer's target tests read the depth a grouped clear gives through a depth test).
  EXPECT_EQ(txtTableGet(depth->id).layout, (uint32_t)VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL);
  for (TextureDesc* t : {a, b, depth, mipped, other}) txtRelease(t);
}

TEST_F(TextureTest, DepthAndStencilTypesAreDepthStencilAttachments) {
  // Depth with stencil takes the packed 24-bit form where the device can draw into and sample it.
  VkFormatProperties packed{};
  vkGetPhysicalDeviceFormatProperties(gfxContext().physicalDevice, VK_FORMAT_D24_UNORM_S8_UINT, &packed);
  const VkFormatFeatureFlags drawnAndSampled =
      VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
  const uint32_t depthStencil = (packed.optimalTilingFeatures & drawnAndSampled) == drawnAndSampled
                                    ? VK_FORMAT_D24_UNORM_S8_UINT
                                    : VK_FORMAT_D32_SFLOAT_S8_UINT;
  struct Case {
    int type;
    uint32_t format;
  } cases[] = {{2, VK_FORMAT_D32_SFLOAT}, {3, VK_FORMAT_D32_SFLOAT}, {4, depthStencil}, {23, VK_FORMAT_S8_UINT}};
  for (const Case& c : cases) {
    SCOPED_TRACE("image type " + std::to_string(c.type));
    TextureDesc* tex = txtCreate("depth", TEXTURE_2D, 16, 16, c.type);
    ASSERT_NE(tex->id, 0u);
    const TextureGpuRecord& r = txtTableGet(tex->id);
    EXPECT_EQ(r.format, c.format);
    EXPECT_TRUE(r.usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
    EXPECT_FALSE(r.usage & (VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_STORAGE_BIT));
    // Its default view exists and the clear records without complaint, as an attachment's clear.
    EXPECT_NE(txtGetView(tex->id, {0, 1, -1, VIEW_STORAGE}), VK_NULL_HANDLE);
    txtClearDepth(tex->id, 0.25f);
    const uint32_t layout = txtTableGet(tex->id).layout;
    EXPECT_TRUE(layout == VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL ||
                layout == VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL)
        << layout;
    txtRelease(tex);
  }
}

TEST_F(TextureTest, MipCounts) {
  struct Case {
    uint32_t w, h, mips;
  } cases[] = {{1, 1, 1}, {256, 100, 9}, {1000, 1000, 10}};
  for (const Case& c : cases) {
    TextureDesc* tex = txtCreateWithMips("mips", TEXTURE_2D, c.w, c.h, IMAGE_TYPE_RGBA8);
    EXPECT_EQ(tex->mips, c.mips) << c.w << "x" << c.h;
    EXPECT_EQ(txtTableGet(tex->id).mips, c.mips);
    txtRelease(tex);
  }
}

TEST_F(TextureTest, DefaultAndCachedViews) {
  // Sampled-only: the plain view and the sRGB view; rg16f has no sRGB twin (a null entry).
  struct Case {
    int type;
    bool srgb;
  } cases[] = {{IMAGE_TYPE_RGBA8, true}, {IMAGE_TYPE_RG16F, false}};
  for (const Case& c : cases) {
    TextureDesc desc;
    txtDescInit(desc, TEXTURE_2D);
    desc.width = desc.height = 8;
    desc.type = c.type;
    desc.sampledOnly = 1;
    desc.name = "sampled only";
    txtCreateGPU(desc);
    const TextureGpuRecord& r = txtTableGet(desc.id);
    ASSERT_EQ(r.views.size(), 2u);
    EXPECT_NE(r.views.at({0, 1, -1, 0}), VK_NULL_HANDLE);
    EXPECT_EQ(r.views.at({0, 1, -1, VIEW_SRGB}) != VK_NULL_HANDLE, c.srgb);
    EXPECT_EQ(r.usage, (uint32_t)(VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT));
    // A storage view of a sampled-only texture is refused.
    EXPECT_EQ(txtGetView(desc.id, {0, 1, -1, VIEW_STORAGE}), VK_NULL_HANDLE);
    txtDestroyGPU(desc.id);
  }

  TextureDesc* cube = txtCreate("cube", TEXTURE_CUBE, 8, 8, IMAGE_TYPE_RGBA16F);
  EXPECT_EQ(cube->layers, 6u);
  VkImageView face = txtGetView(cube->id, {0, 1, 3, 0});
  VkImageView all = txtGetView(cube->id, {0, 1, -1, 0});
  EXPECT_NE(face, VK_NULL_HANDLE);
  EXPECT_NE(all, VK_NULL_HANDLE);
  EXPECT_NE(face, all);
  EXPECT_EQ(txtGetView(cube->id, {0, 1, 3, 0}), face);  // cached
  EXPECT_NE(txtGetView(cube->id, {0, 1, -1, VIEW_STORAGE | 0}), VK_NULL_HANDLE);
  // Swizzled and storage views of a single-channel texture.
  TextureDesc* r8 = txtCreate("r8", TEXTURE_2D, 4, 4, IMAGE_TYPE_R8);
  for (int flags : {0, (int)VIEW_ALPHA_ONE, (int)VIEW_ALPHA_TO_RGB, (int)VIEW_STORAGE})
    EXPECT_NE(txtGetView(r8->id, {0, 1, -1, flags}), VK_NULL_HANDLE) << flags;
  TextureDesc* vol = txtCreate("3d", TEXTURE_3D, 4, 4, IMAGE_TYPE_R16F);
  EXPECT_NE(txtGetView(vol->id, {0, 1, -1, 0}), VK_NULL_HANDLE);
  txtRelease(cube);
  txtRelease(r8);
  txtRelease(vol);
}

TEST_F(TextureTest, UnknownIdsNeverGetARecordOrAView) {
  const size_t before = txtTableSize();
  const uint32_t unknown = 0x7fff0000;
  TextureGpuRecord& r = txtTableGet(unknown);
  EXPECT_EQ(r.image, nullptr);
  EXPECT_EQ(txtTableSize(), before);
  EXPECT_EQ(txtGetView(unknown, {0, 1, -1, 0}), VK_NULL_HANDLE);
  EXPECT_EQ(txtGetView(0, {0, 1, -1, 0}), VK_NULL_HANDLE);
  EXPECT_EQ(txtTableSize(), before);
  const float c[4] = {1, 1, 1, 1};
  txtClearColor(unknown, c);  // nothing recorded, nothing reported
  txtDestroyGPU(unknown);
  txtRelease(nullptr);
  TextureDesc bad;
  txtDescInit(bad, 7);
  bad.width = bad.height = 4;
  bad.type = IMAGE_TYPE_RGBA8;
  txtCreateGPU(bad);
  EXPECT_EQ(bad.id, 0u);
  EXPECT_EQ(txtTableSize(), before);
}

TEST_F(TextureTest, BuiltinSamplersAndFallbackWhite) {
  const uint32_t first = smpGetBuiltin(0);
  for (int t = 0; t < SAMPLER_COUNT; ++t) {
    EXPECT_EQ(smpGetBuiltin(t), first + (uint32_t)t);
    EXPECT_NE(smpGetVk(smpGetBuiltin(t)), VK_NULL_HANDLE);
  }
  TextureDesc* white = txtFallbackWhite();
  EXPECT_EQ(txtFallbackWhite(), white);
  EXPECT_EQ(white->name, "txtFallbackWhite");
  EXPECT_EQ(gpu_read_texture(white->id), std::vector<uint8_t>(16, 255));
}

// The editor's image-widget sets (txtGetUIDescriptor) are drawn with in the drawing tests, where
// a pipeline can sample them (UiDescriptorsSampleInThePresentPathsLayout).

TEST_F(TextureTest, TransitionsAndClearsTrackTheLayout) {
  TextureDesc* tex = txtCreateWithMips("layouts", TEXTURE_2D, 8, 8, IMAGE_TYPE_RGBA8);
  RenderContext c;
  BeginRender(c);
  TextureGpuRecord& r = txtTableGet(tex->id);
  ImageTransition(c, r, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, kAccessShaderRead);
  EXPECT_EQ(r.layout, (uint32_t)VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  EXPECT_EQ(r.access, kAccessShaderRead);
  const float c4[4] = {0, 0, 1, 1};
  ClearColor(c, tex->id, c4);  // from shader-read: first to general
  EXPECT_EQ(r.layout, (uint32_t)VK_IMAGE_LAYOUT_GENERAL);
  BarrierImage(c, tex->id);  // clears record no barrier of their own
  ClearColorMip(c, tex->id, 3, c4);
  BarrierImage(c, tex->id);
  BarrierImageCompute(c, tex->id);
  BarrierImages(c, {tex->id});
  EXPECT_EQ(r.layout, (uint32_t)VK_IMAGE_LAYOUT_READ_ONLY_OPTIMAL);
  txtTransitionToGeneral(c, tex->id);
  EXPECT_EQ(r.layout, (uint32_t)VK_IMAGE_LAYOUT_GENERAL);
  BarrierUsedResources(c);
  EndRender(c);
  auto mip3 = gpu_read_texture(tex->id, 3);
  EXPECT_EQ(mip3, (std::vector<uint8_t>{0, 0, 255, 255}));
  txtRelease(tex);
}

TEST_F(TextureTest, ArraysAndNames) {
  TextureArrayDesc array;
  array.width = array.height = 16;
  array.layers = 16;
  array.type = IMAGE_TYPE_RGBA8;
  array.sampledOnly = 1;
  array.name = "BlueNoiseArray";
  txtCreateArrayGPU(array);
  ASSERT_NE(array.id, 0u);
  const TextureGpuRecord& r = txtTableGet(array.id);
  EXPECT_EQ(r.layers, 16u);
  EXPECT_NE(r.views.at({0, 1, -1, 0}), VK_NULL_HANDLE);  // all 16 layers as a 2D array
  EXPECT_NE(txtGetView(array.id, {0, 1, 5, 0}), VK_NULL_HANDLE);
  // Without the debug-marker extension a name is only kept in the record.
  txtSetDebugName(array.id, "renamed");
  EXPECT_EQ(txtTableGet(array.id).name, "renamed");
  TextureDesc* t = txtCreate("named at creation", TEXTURE_2D, 2, 2, IMAGE_TYPE_R8);
  EXPECT_EQ(txtTableGet(t->id).name, "named at creation");
  const uint32_t previous = t->id;
  TextureDesc next;
  txtDescInit(next, TEXTURE_2D);
  next.width = next.height = 2;
  next.type = IMAGE_TYPE_R8;
  txtCreateGPU(next);
  EXPECT_EQ(next.id, array.id > previous ? array.id + 1 : previous + 1);  // ids only grow
  txtCreateGPU(next);  // a live description is not made twice
  EXPECT_EQ(txtTableGet(next.id).id, next.id);
  txtDestroyGPU(array.id);
  txtDestroyGPU(next.id);
  txtRelease(t);
}

TEST(ImageTypes, TableAndInvalidTypes) {
  struct Case {
    int type;
    const char* name;
    uint32_t format;
    int bytes;
    bool integer;
  } cases[] = {
      {1, "rgba8", 37, 4, false},   {2, "r32f", 126, 3, false},   {3, "r32f", 126, 4, false},
      {4, "<unsupported>", 130, 5, false}, {5, "rgb8", 23, 3, false}, {6, "rgb32f", 106, 12, false},
      {7, "rgb16f", 97, 6, false},  {8, "rgba32f", 109, 16, false}, {9, "rgba16f", 97, 8, false},
      {10, "r8", 9, 1, false},      {11, "r16f", 76, 2, false},   {12, "r32f", 100, 4, false},
      {13, "rg8", 16, 2, false},    {15, "rg16f", 83, 4, false},  {17, "rgba8ui", 41, 4, true},
      {18, "rgba16ui", 95, 8, true}, {19, "rg32ui", 101, 8, true}, {20, "r32ui", 98, 4, true},
      {21, "r16ui", 74, 2, true},   {22, "r8ui", 13, 1, true},    {23, "r8ui", 127, 1, true},
  };
  {
    LogCapture log;
    for (const Case& c : cases) {
      EXPECT_STREQ(GFXAPI::imgGetInternalImageTypeName(c.type), c.name) << c.type;
      EXPECT_EQ(txtFormatToVkFormat(c.type), c.format) << c.type;
      EXPECT_EQ(GFXAPI::imgBytesForImageType(c.type), c.bytes) << c.type;
      EXPECT_EQ(GFXAPI::imgIsImageTypeInteger(c.type), c.integer) << c.type;
    }
    EXPECT_EQ(log.text(), "");  // type 4's name comes without a message
  }
  struct Bad {
    int type;
    const char* nameLog;   // null: no name message
    const char* bytesLog;
  } bad[] = {
      {0, "Invalid image type:0x0 (0)", "Unknown image type used:0x0"},
      {14, "Invalid image type:0xe (14)", "Unknown image type used:0xe"},
      {16, "Invalid image type:0x10 (16)", "Unknown image type used:0x10"},
      {24, "Invalid image type:0x18 (24)", "Unknown image type used:0x18"},
  };
  for (const Bad& b : bad) {
    LogCapture log;
    EXPECT_STREQ(GFXAPI::imgGetInternalImageTypeName(b.type), "<unsupported>");
    EXPECT_EQ(GFXAPI::imgBytesForImageType(b.type), 1);
    EXPECT_FALSE(GFXAPI::imgIsImageTypeInteger(b.type));
    EXPECT_EQ(log.count(b.nameLog), b.type == 16 ? 1 : 2) << log.text();  // 16: integer test is silent
    EXPECT_EQ(log.count(b.bytesLog), 1);
    EXPECT_NE(log.text().find("GFXAPI::imgBytesForImageType"), std::string::npos);
  }
  EXPECT_EQ(txtFormatToVkFormat(14), 103u);
  EXPECT_EQ(txtFormatToVkFormat(16), 0u);
}

}  // namespace

// Uploads land texel for texel in the texture's own format: three-channel pixels that the GPU
// keeps in four channels gain an alpha of one, rows of a narrower region stay rows, and big
// uploads go through a temporary buffer and a flush.
TEST_F(TextureTest, UploadsLandInTheTexturesOwnTexels) {
  const uint16_t halfOne = 0x3c00;
  const float floatOne = 1.0f;
  struct Case {
    const char* what;
    int type;
    uint32_t width, height;  // of image and texture
    uint32_t regionWidth, firstRow, rows;
    int flushes;  // -1: either (12-byte texels take the temporary buffer where the GPU keeps them)
  } cases[] = {
      {"rgba8 through the ring", IMAGE_TYPE_RGBA8, 16, 8, 16, 0, 8, 0},
      {"rgba8 of 262,144 bytes through a temporary buffer", IMAGE_TYPE_RGBA8, 512, 128, 512, 0, 128, 1},
      {"rgba8 of 261,632 bytes through the ring", IMAGE_TYPE_RGBA8, 511, 128, 511, 0, 128, 0},
      {"r8", IMAGE_TYPE_R8, 16, 8, 16, 0, 8, 0},
      {"rgb8", IMAGE_TYPE_RGB8, 16, 8, 16, 0, 8, 0},
      {"rgb16f", IMAGE_TYPE_RGB16F, 16, 8, 16, 0, 8, 0},
      {"rgb32f", IMAGE_TYPE_RGB32F, 16, 8, 16, 0, 8, -1},
      {"a narrower region from row 3", IMAGE_TYPE_RGBA8, 16, 8, 5, 3, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CpuImage* image = imgCreate(c.width, c.height, c.type);
    ASSERT_NE(image, nullptr);
    const uint32_t bpp = (uint32_t)GFXAPI::imgBytesForImageType(c.type);
    for (uint64_t i = 0; i < (uint64_t)c.width * c.height * bpp; ++i) image->pixels[i] = (uint8_t)(i * 13 + 7);
    TextureDesc* texture = txtCreate("upload target", TEXTURE_2D, c.width, c.height, c.type);
    TextureGpuRecord* record = txtTableFind(texture->id);
    ASSERT_NE(record, nullptr);
    const uint32_t texel = gpu_texel_bytes(record->format);
    const uint32_t channel = bpp / 3;
    const uint8_t* one = channel == 1 ? (const uint8_t*)"\xff" : channel == 2 ? (const uint8_t*)&halfOne
                                                                             : (const uint8_t*)&floatOne;
    {
      const uint32_t zero[4] = {0, 0, 0, 0};
      txtClearColorUint(texture, zero);
    }
    LogCapture log;
    EXPECT_TRUE(txtUploadRegion(texture->id, 0, c.firstRow, c.regionWidth, c.rows, image));
    if (c.flushes >= 0) {
      EXPECT_EQ(log.count("GPUFlushAndWaitIdle!"), c.flushes);
    }
    // Left in the layout shaders sample it in: a draw that binds it needs no barrier of its own.
    EXPECT_EQ(txtTableGet(texture->id).layout, (uint32_t)VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    const std::vector<uint8_t> got = gpu_read_texture(texture->id);
    ASSERT_EQ(got.size(), (size_t)c.width * c.height * texel);
    int wrong = 0;
    for (uint32_t y = 0; y < c.height; ++y)
      for (uint32_t x = 0; x < c.width; ++x) {
        const bool inside = y >= c.firstRow && y < c.firstRow + c.rows && x < c.regionWidth;
        const uint8_t* px = got.data() + ((size_t)y * c.width + x) * texel;
        const uint8_t* src = image->pixels + ((size_t)y * c.width + x) * bpp;
        for (uint32_t b = 0; b < texel; ++b) {
          uint8_t want = 0;
          if (inside) want = b < bpp ? src[b] : one[(b - bpp) % channel];
          wrong += px[b] != want;
        }
      }
    EXPECT_EQ(wrong, 0);
    imgFree(image);
    txtRelease(texture);
  }
}

// Uploads that do not fit the texture, or whose pixels are not the texture's, are refused.
TEST_F(TextureTest, UploadsThatDoNotFitAreRefused) {
  CpuImage* rgba = imgCreate(8, 8, IMAGE_TYPE_RGBA8);
  CpuImage* r8 = imgCreate(8, 8, IMAGE_TYPE_R8);
  TextureDesc* texture = txtCreate("refusing target", TEXTURE_2D, 8, 8, IMAGE_TYPE_RGBA8);
  struct Case {
    const char* what;
    const CpuImage* image;
    uint32_t layer, firstRow, width, height;
    const char* message;
  } cases[] = {
      {"a layer the texture lacks", rgba, 1, 0, 8, 8, "does not fit"},
      {"rows past the end", rgba, 0, 4, 8, 5, "does not fit"},
      {"an r8 image into rgba8", r8, 0, 0, 8, 8, "does not match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    EXPECT_FALSE(txtUploadRegion(texture->id, c.layer, c.firstRow, c.width, c.height, c.image));
    EXPECT_EQ(log.count(c.message), 1) << log.text();
  }
  imgFree(rgba);
  imgFree(r8);
  txtRelease(texture);
}

// Views of mips or layers the image lacks, and clears of such mips, are refused rather than
// handed to Vulkan; the keys that do fit still get their views.
TEST_F(TextureTest, ViewsAndClearsOutsideTheImageAreRefused) {
  TextureDesc* mipped = txtCreateWithMips("four mips", TEXTURE_2D, 8, 8, IMAGE_TYPE_RGBA8);
  TextureDesc* cube = txtCreate("one-mip cube", TEXTURE_CUBE, 8, 8, IMAGE_TYPE_RGBA16F);
  struct Case {
    const char* what;
    TextureDesc* texture;
    TextureViewKey key;
    bool made;
  } cases[] = {
      {"mip 3 alone", mipped, {3, 1, -1, 0}, true},
      {"mip 4 of four", mipped, {4, 1, -1, 0}, false},
      {"mips 2 to 5 of four", mipped, {2, 4, -1, 0}, false},
      {"no mips", mipped, {0, 0, -1, 0}, false},
      {"negative base mip", mipped, {-1, 1, -1, 0}, false},
      {"layer 5 of a cube", cube, {0, 1, 5, VIEW_STORAGE}, true},
      {"layer 6 of a cube", cube, {0, 1, 6, VIEW_STORAGE}, false},
      {"layer 1 of a 2D texture", mipped, {0, 1, 1, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    EXPECT_EQ(txtGetView(c.texture->id, c.key) != VK_NULL_HANDLE, c.made);
    EXPECT_EQ(log.count("no view of mips"), c.made ? 0 : 1) << log.text();
  }
  const float red[4] = {1, 0, 0, 1};
  {
    LogCapture log;
    RenderContext context;
    BeginRender(context);
    ClearColorMip(context, mipped->id, 4, red);
    EndRender(context);
    EXPECT_EQ(log.count("Clear of mip 4"), 1) << log.text();
  }
  txtRelease(mipped);
  txtRelease(cube);
}

// A staging ring without room for an upload sends it through the temporary buffer, rather than
// growing the ring by a block for the rest of the frame.
TEST_F(TextureTest, UploadsTakeTheTemporaryBufferWhenTheRingIsFull) {
  const GpuBufferRingState ring = gpubufferRingState(RING_STAGING);
  ASSERT_GT(ring.slotSize, ring.offset + 256);
  // Leave 256 bytes in the current block.
  std::vector<uint8_t> filler(ring.slotSize - ring.offset - 256);
  gpubufferAllocStaging(filler.data(), filler.size());
  CpuImage* image = imgCreate(16, 8, IMAGE_TYPE_RGBA8);  // 512 bytes
  for (size_t i = 0; i < 16 * 8 * 4; ++i) image->pixels[i] = (uint8_t)(i * 7 + 1);
  TextureDesc* texture = txtCreate("ring full", TEXTURE_2D, 16, 8, IMAGE_TYPE_RGBA8);
  {
    LogCapture log;
    const VkDeviceSize before = gfxContext().allocator->bytesInUse();
    EXPECT_TRUE(txtUploadRegion(texture->id, 0, 0, 16, 8, image));
    EXPECT_EQ(log.count("GPUFlushAndWaitIdle!"), 1) << log.text();
    EXPECT_EQ(log.count("is full for this frame"), 0) << log.text();
    // The upload waited for its copy: its staging buffer is gone before the frame turns.
    EXPECT_EQ(gfxContext().allocator->bytesInUse(), before);
  }
  EXPECT_EQ(gpubufferRingState(RING_STAGING).block, ring.block);
  EXPECT_EQ(gpu_read_texture(texture->id), std::vector<uint8_t>(image->pixels, image->pixels + 16 * 8 * 4));
  imgFree(image);
  txtRelease(texture);
  gfxAdvanceFrame();
}

// Inside work being recorded (a frame, a pass) an upload the ring cannot hold grows the ring
// instead: nothing waits and the recording goes on in the same command buffer.
TEST_F(TextureTest, UploadsInsideRecordedWorkNeverWaitOrSubmit) {
  struct Case {
    const char* what;
    ImageType type;
    uint32_t width, height, texel;
  } cases[] = {
      {"a full ring", IMAGE_TYPE_RGBA8, 16, 8, 4},
      {"more than the temporary-buffer limit", IMAGE_TYPE_RGBA8, 512, 256, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gfxAdvanceFrame();
    const GpuBufferRingState ring = gpubufferRingState(RING_STAGING);
    std::vector<uint8_t> filler(ring.slotSize - ring.offset - 256);
    gpubufferAllocStaging(filler.data(), filler.size());
    CpuImage* image = imgCreate(c.width, c.height, c.type);
    const size_t bytes = size_t(c.width) * c.height * c.texel;
    for (size_t i = 0; i < bytes; ++i) image->pixels[i] = (uint8_t)(i * 7 + 1);
    TextureDesc* texture = txtCreate("inside a frame", TEXTURE_2D, c.width, c.height, c.type);
    const uint64_t waits = gfxContext().hostWaits;
    {
      RenderContext root;
      BeginRender(root);
      const VkCommandBuffer recording = root.commandBuffer;
      LogCapture log;
      EXPECT_TRUE(txtUploadRegion(texture->id, 0, 0, c.width, c.height, image));
      EXPECT_EQ(log.count("GPUFlushAndWaitIdle!"), 0) << log.text();
      EXPECT_EQ(root.commandBuffer, recording);
      EXPECT_EQ(gfxContext().hostWaits, waits);
      EndRender(root);
    }
    EXPECT_EQ(gpu_read_texture(texture->id), std::vector<uint8_t>(image->pixels, image->pixels + bytes));
    imgFree(image);
    txtRelease(texture);
  }
  gfxAdvanceFrame();
}
