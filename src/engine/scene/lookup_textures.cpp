// The engine-wide lookup textures.
// Sections: noise fill; data files; creation; lookup.
#include "engine/scene/lookup_textures.h"

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_binding.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/image.h"
#include "engine/api/texture_upload.h"
#include "engine/core/data.h"
#include "engine/core/half.h"
#include "engine/core/log.h"
#include "engine/scene/atlas.h"

namespace {
constexpr uint32_t kNoiseSize = 256;
constexpr uint32_t kLtcSize = 64;
constexpr uint32_t kBrdfSize = 256;
constexpr uint32_t kBlueNoiseSize = 128;
constexpr uint32_t kBlueNoiseLayers = 16;

// Each global stays null until lookupTexturesCreate sets it. g_ltc1 is also the "already created"
// guard, so before the first call lookupTextureFind returns null for every name in this block.
TextureDesc* g_ltc1 = nullptr;
TextureDesc* g_ltc2 = nullptr;
TextureDesc* g_brdf = nullptr;
TextureDesc* g_noiseR = nullptr;
TextureDesc* g_noiseRGBA = nullptr;
TextureDesc* g_blueNoise = nullptr;  // describes the array texture for the binding layer
}  // namespace

// ---- noise fill ----------------------------------------------------------------------------------

void lookupNoiseFill(uint8_t* noiseR, uint8_t* noiseRGBA) {
  uint32_t x = 1249219u, y = 880833023u, z = 363685288u;  // period 2^96 - 1
  // Each draw shifts the three words along (x takes y, y takes z) and returns the new z. The
  // sequence therefore depends only on the fixed seeds, and every run fills the same bytes.
  auto draw = [&]() {
    uint32_t t = x;
    t ^= t << 16;
    t ^= t >> 5;
    t ^= t << 1;
    const uint32_t oldY = y, oldZ = z;
    x = y;
    y = z;
    z = t ^ oldY ^ oldZ;
    return z;
  };
  // Each pixel takes four draws in a fixed order: noiseR, then red, blue and alpha of noiseRGBA.
  // Casting to uint8_t keeps the low byte of each draw. Green is left for the second pass.
  for (uint32_t p = 0; p < kNoiseSize * kNoiseSize; ++p) {
    noiseR[p] = uint8_t(draw());
    noiseRGBA[p * 4 + 0] = uint8_t(draw());
    noiseRGBA[p * 4 + 2] = uint8_t(draw());
    noiseRGBA[p * 4 + 3] = uint8_t(draw());
  }
  // Green is the red channel moved down 17 rows and right 37 columns, with wrap-around. For
  // example, the red at row 250, column 230 lands at row (250+17)%256 = 11, column (230+37)%256 =
  // 11. This needs the red channel to be complete, so it runs as a separate pass after the first
  // loop.
  for (uint32_t r = 0; r < kNoiseSize; ++r)
    for (uint32_t c = 0; c < kNoiseSize; ++c) {
      const uint32_t to = ((r + 17) % kNoiseSize) * kNoiseSize + (c + 37) % kNoiseSize;
      noiseRGBA[to * 4 + 1] = noiseRGBA[(r * kNoiseSize + c) * 4 + 0];
    }
}

// ---- data files -----------------------------------------------------------------------------------

namespace {
// Copies `bytes` of the file into `out`; false (with the path and the reason in the log) when the
// file cannot be read or holds fewer bytes. Never reads past the loaded data.
bool loadExact(const char* path, void* out, size_t bytes) {
  size_t size = 0;
  DataLoadError error;
  char* data = dataLoadFile(path, &size, &error);  // logs a missing or unreadable file itself
  if (!data) {
    LOG_ERROR("Lookup data <%s> not loaded (%s); a neutral table stands in", path,
              error.missing ? "missing" : error.reason.c_str());
    return false;
  }
  // A longer file is accepted and only its first `bytes` bytes are copied. A shorter file leaves
  // `out` untouched, so the caller can write its neutral fill instead.
  const bool whole = size >= bytes;
  if (whole) {
    std::memcpy(out, data, bytes);
  } else {
    LOG_ERROR("Lookup data <%s> holds %zu bytes, %zu needed; a neutral table stands in", path, size, bytes);
  }
  std::free(data);
  return whole;
}

// Copies the same four floats into every texel. The image must hold four floats per texel, as the
// RGBA32F images that makeLtc creates do.
void fillFloats(CpuImage* image, const float texel[4]) {
  auto* f = reinterpret_cast<float*>(image->pixels);
  for (uint32_t p = 0; p < image->width * image->height; ++p) std::memcpy(f + p * 4, texel, sizeof(float) * 4);
}

// The texture is created even when the CPU image cannot be made; it is then returned unfilled. The
// 16 in the byte count is the size of one RGBA32F texel, so a table needs 64 x 64 x 16 = 65536
// bytes.
TextureDesc* makeLtc(const char* name, const char* path, const float neutral[4]) {
  CpuImage* image = imgCreate(kLtcSize, kLtcSize, IMAGE_TYPE_RGBA32F);
  TextureDesc* texture = txtCreate(name, TEXTURE_2D, kLtcSize, kLtcSize, IMAGE_TYPE_RGBA32F);
  if (image) {
    if (!loadExact(path, image->pixels, size_t(kLtcSize) * kLtcSize * 16)) fillFloats(image, neutral);
    txtUpdate(texture, image, 0);
  }
  imgFree(image);
  return texture;
}

// One blue-noise layer as rgba8 128 x 128, or a neutral mid-grey layer after an error.
CpuImage* loadBlueNoise(uint32_t layer) {
  // The layer number replaces {0} in kBlueNoisePattern, so layer 3 reads the file ending in
  // LDR_RGBA_3.png.
  const std::string path = fmt::format(fmt::runtime(kBlueNoisePattern), layer);
  CpuImage* image = GFXAPI::imgLoad(path.c_str());
  // An image of the wrong size or type is freed and replaced rather than uploaded. Because of this
  // check, every layer passed to txtUploadRegion is 128 x 128 rgba8.
  if (image && (image->width != kBlueNoiseSize || image->height != kBlueNoiseSize || image->type != IMAGE_TYPE_RGBA8)) {
    LOG_ERROR("Blue-noise image <%s> is %ux%u of image type %d, 128x128 rgba8 needed; a neutral layer stands in",
              path.c_str(), image->width, image->height, image->type);
    imgFree(image);
    image = nullptr;
  } else if (!image) {
    LOG_ERROR("Blue-noise image <%s> could not be loaded; a neutral layer stands in", path.c_str());
  }
  if (!image) {
    image = imgCreate(kBlueNoiseSize, kBlueNoiseSize, IMAGE_TYPE_RGBA8);
    // Byte 128 in every channel gives the mid-grey layer. Null comes back only when even this
    // image cannot be made, and that layer is then skipped at upload.
    if (image) std::memset(image->pixels, 128, size_t(kBlueNoiseSize) * kBlueNoiseSize * 4);
  }
  return image;
}
}  // namespace

// ---- creation ---------------------------------------------------------------------------------------

void lookupTexturesCreate() {
  if (g_ltc1) return;
  // Neutral LTC: the identity transform, unit norm.
  const float ltc1Neutral[4] = {1.0f, 0.0f, 0.0f, 1.0f};
  const float ltc2Neutral[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  g_ltc1 = makeLtc("LTC1", kLtc1Path, ltc1Neutral);
  g_ltc2 = makeLtc("LTC2", kLtc2Path, ltc2Neutral);

  // If the CPU image cannot be made, g_brdf is never created and stays null, so a lookup of "BRDF"
  // returns null. The 4 bytes per texel in the size check are two 16-bit halves.
  if (CpuImage* image = imgCreate(kBrdfSize, kBrdfSize, IMAGE_TYPE_RG16F)) {
    g_brdf = txtCreate("BRDF", TEXTURE_2D, kBrdfSize, kBrdfSize, IMAGE_TYPE_RG16F);
    if (!loadExact(kBrdfPath, image->pixels, size_t(kBrdfSize) * kBrdfSize * 4)) {
      // Neutral: scale 1, bias 0 (the reflectance at normal incidence everywhere).
      auto* h = reinterpret_cast<uint16_t*>(image->pixels);
      // Each texel is two halves: red is the scale (1.0) and green the bias (0).
      for (uint32_t p = 0; p < kBrdfSize * kBrdfSize; ++p) h[p * 2] = FloatToHalf(1.0f), h[p * 2 + 1] = 0;
    }
    txtUpdate(g_brdf, image, 0);
    imgFree(image);
  }

  CpuImage* noiseR = imgCreate(kNoiseSize, kNoiseSize, IMAGE_TYPE_R8);
  CpuImage* noiseRGBA = imgCreate(kNoiseSize, kNoiseSize, IMAGE_TYPE_RGBA8);
  g_noiseR = txtCreate("noiseR", TEXTURE_2D, kNoiseSize, kNoiseSize, IMAGE_TYPE_R8);
  g_noiseRGBA = txtCreate("noiseRGBA", TEXTURE_2D, kNoiseSize, kNoiseSize, IMAGE_TYPE_RGBA8);
  // Both noise textures are created in any case. They are filled only when both CPU images exist,
  // because lookupNoiseFill writes both buffers in one pass.
  if (noiseR && noiseRGBA) {
    lookupNoiseFill(noiseR->pixels, noiseRGBA->pixels);
    txtUpdate(g_noiseR, noiseR, 0);
    txtUpdate(g_noiseRGBA, noiseRGBA, 0);
  }
  imgFree(noiseR);
  imgFree(noiseRGBA);

  // The blue-noise array is created directly on the GPU. It is then wrapped in a TextureDesc built
  // here, so lookupTextureFind can return it like the other textures.
  TextureArrayDesc array;
  array.width = array.height = kBlueNoiseSize;
  array.layers = kBlueNoiseLayers;
  array.mips = 1;
  array.type = IMAGE_TYPE_RGBA8;
  array.name = "BlueNoiseArray";
  txtCreateArrayGPU(array);
  txtSetDebugName(array.id, array.name.c_str());
  g_blueNoise = new TextureDesc();
  g_blueNoise->id = array.id;
  g_blueNoise->width = g_blueNoise->height = kBlueNoiseSize;
  g_blueNoise->layers = kBlueNoiseLayers;
  g_blueNoise->type = IMAGE_TYPE_RGBA8;
  g_blueNoise->name = array.name;
  CpuImage* layers[kBlueNoiseLayers];
  // All sixteen layers are loaded before the marker opens, so the profiler region covers only the
  // uploads.
  for (uint32_t i = 0; i < kBlueNoiseLayers; ++i) layers[i] = loadBlueNoise(i);
  gpuMarkerBegin(fmt::format("TextureUpdate {0} {1}", array.id, array.name).c_str());
  for (uint32_t i = 0; i < kBlueNoiseLayers; ++i)
    if (layers[i]) txtUploadRegion(array.id, i, 0, layers[i]->width, layers[i]->height, layers[i]);
  gpuMarkerEnd();
  for (CpuImage* image : layers) imgFree(image);

  // This is installed last, once every texture above exists.
  grdSetGlobalTextureLookup(lookupTextureFind);
}

// ---- lookup --------------------------------------------------------------------------------------------

TextureDesc* lookupTextureFind(const char* name) {
  // Names are matched exactly, case included. The two atlas names are passed to the atlas getters
  // on every call.
  if (!name) return nullptr;
  const std::string n = name;
  if (n == "LTC1") return g_ltc1;
  if (n == "LTC2") return g_ltc2;
  if (n == "BRDF") return g_brdf;
  if (n == "noiseR") return g_noiseR;
  if (n == "noiseRGBA") return g_noiseRGBA;
  if (n == "BlueNoiseArray") return g_blueNoise;
  if (n == "ColorGradientTexture") return gradientAtlasTexture();
  if (n == "CurveTexture") return curveAtlasGet();
  return nullptr;
}
