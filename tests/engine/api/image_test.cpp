// CPU images: conversions, the PNG decoder and the Radiance HDR reader.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/api/image.h"
#include "engine/core/data.h"
#include "engine/core/half.h"
#include "engine/core/log.h"
#include "support/log_capture.h"
#include "support/test_paths.h"

namespace {

// Writes a PNG with libpng's writer into `path`.
void writePng(const std::string& path, int width, int height, int colorType, int bitDepth,
              const std::vector<uint8_t>& rows) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, bitDepth, colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  size_t pitch = rows.size() / height;
  for (int y = 0; y < height; ++y) png_write_row(png, const_cast<uint8_t*>(rows.data() + pitch * y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

struct AssetFolder {
  testpaths::TempDir dir;
  std::string oldBase = assetBasePath;
  AssetFolder() { dataSetBasePath(dir.str().c_str()); }
  ~AssetFolder() { dataSetBasePath(oldBase.c_str()); }
  std::string full(const std::string& rel) { return (dir.path / rel).string(); }
};


}  // namespace

TEST(CpuImage, ConvertTable) {
  uint8_t rgb[3] = {10, 20, 30};
  uint8_t rgba[4] = {};
  imgConvert(rgb, 5, rgba, 1, 1);
  EXPECT_EQ(std::vector<uint8_t>(rgba, rgba + 4), (std::vector<uint8_t>{10, 20, 30, 255}));

  uint8_t src[4] = {10, 20, 31, 7};
  uint8_t r8 = 0, rg8[2] = {}, rgb8[3] = {};
  imgConvert(src, 1, &r8, 10, 1);
  EXPECT_EQ(r8, 20);
  imgConvert(src, 1, rg8, 13, 1);
  EXPECT_EQ(rg8[0], 20);
  EXPECT_EQ(rg8[1], 7);
  imgConvert(src, 1, rgb8, 5, 1);
  EXPECT_EQ(rgb8[2], 31);
  uint8_t grey = 9, fromGrey[4] = {};
  imgConvert(&grey, 10, fromGrey, 1, 1);
  EXPECT_EQ(std::vector<uint8_t>(fromGrey, fromGrey + 4), (std::vector<uint8_t>{9, 9, 9, 255}));
}

TEST(CpuImage, UnsupportedConversionWritesNothingAndLogs) {
  LogCapture log;
  uint8_t src[4] = {1, 2, 3, 4};
  uint8_t dst[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  imgConvert(src, 1, dst, 15, 1);
  EXPECT_EQ(dst[0], 0xAA);
  EXPECT_NE(log.text().find("\x1b[31m[imgConvert : "), std::string::npos);
  EXPECT_NE(log.text().find("Unsupported image format:format:0x1 , dstFormat:f\n"), std::string::npos);
}

TEST(CpuImage, CreateRefusesSizesBeyond32Bits) {
  EXPECT_EQ(imgCreate(70000, 70000, 1), nullptr);
  CpuImage* depth = imgCreate(4, 4, 3);
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(depth->pixels, nullptr);
  imgFree(depth);
  CpuImage* img = imgCreate(3, 2, 6);
  ASSERT_NE(img, nullptr);
  for (int i = 0; i < 3 * 2 * 12; ++i) EXPECT_EQ(img->pixels[i], 0);
  imgFree(img);
}

TEST(CpuImage, PngLayouts) {
  AssetFolder assets;
  writePng(assets.full("rgb.png"), 2, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 4, 5, 6});
  writePng(assets.full("rgba.png"), 1, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, {1, 2, 3, 4, 5, 6, 7, 8});
  writePng(assets.full("grey.png"), 3, 1, PNG_COLOR_TYPE_GRAY, 8, {0, 128, 255});
  writePng(assets.full("grey16.png"), 2, 1, PNG_COLOR_TYPE_GRAY, 16, {0xff, 0xff, 0, 0});

  CpuImage* rgb = GFXAPI::imgLoad("rgb.png");
  ASSERT_NE(rgb, nullptr);
  EXPECT_EQ(rgb->type, 1);
  EXPECT_EQ(std::vector<uint8_t>(rgb->pixels, rgb->pixels + 8), (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
  imgFree(rgb);

  CpuImage* rgba = GFXAPI::imgLoad("rgba.png");
  ASSERT_NE(rgba, nullptr);
  EXPECT_EQ(rgba->width, 1u);
  EXPECT_EQ(rgba->height, 2u);
  EXPECT_EQ(std::vector<uint8_t>(rgba->pixels, rgba->pixels + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  imgFree(rgba);

  CpuImage* grey = GFXAPI::imgLoad("grey.png");
  ASSERT_NE(grey, nullptr);
  EXPECT_EQ(grey->type, 10);
  EXPECT_EQ(std::vector<uint8_t>(grey->pixels, grey->pixels + 3), (std::vector<uint8_t>{0, 128, 255}));
  imgFree(grey);

  CpuImage* grey16 = GFXAPI::imgLoad("grey16.png");
  ASSERT_NE(grey16, nullptr);
  EXPECT_EQ(grey16->type, 11);
  uint16_t halves[2];
  std::memcpy(halves, grey16->pixels, 4);
  EXPECT_EQ(halves[0], 0x3c00);
  EXPECT_EQ(halves[1], 0);
  imgFree(grey16);
}

TEST(CpuImage, PngFailures) {
  AssetFolder assets;
  LogCapture log;
  testpaths::write_file(assets.full("fake.png"), std::string("\xff\xd8\xff\xe0 not a png", 14));
  std::string truncated;
  {
    writePng(assets.full("good.png"), 8, 8, PNG_COLOR_TYPE_RGB, 8, std::vector<uint8_t>(8 * 8 * 3, 77));
    truncated = testpaths::read_file(assets.full("good.png"));
    truncated.resize(truncated.size() / 2);
    testpaths::write_file(assets.full("half.png"), truncated);
  }
  EXPECT_EQ(GFXAPI::imgLoad("fake.png"), nullptr);
  EXPECT_EQ(GFXAPI::imgLoad("half.png"), nullptr);
  EXPECT_EQ(GFXAPI::imgLoad("missing.png"), nullptr);
  EXPECT_NE(log.text().find("[GFXAPI::imgLoad : "), std::string::npos);
  EXPECT_NE(log.text().find("Failed to open file <missing.png>"), std::string::npos);
}

namespace {
std::string hdrFile(const std::string& resolution, const std::vector<uint8_t>& body) {
  std::string s = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n" + resolution + "\n";
  s.append(reinterpret_cast<const char*>(body.data()), body.size());
  return s;
}
}  // namespace

TEST(CpuImage, HdrPixelsAndRunForms) {
  AssetFolder assets;
  // Old form: one pixel, then repeats (1,1,1,2) and (1,1,1,1) give 2 + 256 = 258 copies.
  std::vector<uint8_t> old = {128, 64, 0, 129, 1, 1, 1, 2, 1, 1, 1, 1};
  testpaths::write_file(assets.full("old.hdr"), hdrFile("-Y 1 +X 259", old));
  CpuImage* img = GFXAPI::imgLoadTypeHDR("old.hdr", 6);
  ASSERT_NE(img, nullptr);
  const float* f = reinterpret_cast<const float*>(img->pixels);
  EXPECT_EQ(f[0], 1.0f);
  EXPECT_EQ(f[1], 0.5f);
  EXPECT_EQ(f[2], 0.0f);
  EXPECT_EQ(f[258 * 3 + 0], 1.0f);
  imgFree(img);

  // New run-length form for 8 pixels: R run of 8 x 128, G literal, B run of 0, E run of 129.
  std::vector<uint8_t> rle = {2, 2, 0, 8, 128 + 8, 128, 8, 0, 16, 32, 64, 128, 0, 0, 0, 128 + 8, 0, 128 + 8, 129};
  testpaths::write_file(assets.full("rle.hdr"), hdrFile("-Y 1 +X 8", rle));
  img = GFXAPI::imgLoadTypeHDR("rle.hdr", 6);
  ASSERT_NE(img, nullptr);
  f = reinterpret_cast<const float*>(img->pixels);
  EXPECT_EQ(f[0], 1.0f);
  EXPECT_EQ(f[1], 0.0f);
  EXPECT_EQ(f[1 * 3 + 1], 0.125f);
  EXPECT_EQ(f[4 * 3 + 1], 1.0f);
  EXPECT_EQ(f[7 * 3 + 2], 0.0f);
  imgFree(img);

  // A scanline of 4 pixels is always read in the old form, even when it starts with 2, 2.
  std::vector<uint8_t> short4 = {2, 2, 0, 4, 128, 0, 0, 129, 1, 1, 1, 2};
  testpaths::write_file(assets.full("short.hdr"), hdrFile("-Y 1 +X 4", short4));
  img = GFXAPI::imgLoadTypeHDR("short.hdr", 6);
  ASSERT_NE(img, nullptr);
  f = reinterpret_cast<const float*>(img->pixels);
  EXPECT_EQ(f[0], 2.0f / 256.0f * float(std::ldexp(1.0, 4 - 128)));  // (2, 2, 0, 4) is a pixel
  EXPECT_EQ(f[3], 1.0f);
  EXPECT_EQ(f[9], 1.0f);
  imgFree(img);
}

TEST(CpuImage, HdrRejectsBadFilesWithoutReadingOutside) {
  AssetFolder assets;
  struct Case {
    const char* name;
    std::string bytes;
    bool refused;  // "Unable to read" reported and null
  } cases[] = {
      {"signature.hdr", "#?RGBE\n\n-Y 1 +X 1\n\x80\x80\x80\x80", true},
      {"flipped.hdr", hdrFile("+Y 1 +X 1", {128, 128, 128, 128}), true},
      {"noblank.hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n-Y 1 +X 1\n", true},
      {"huge.hdr", hdrFile("-Y 2000000000 +X 2000000000", {1, 2, 3, 4}), true},
      {"negative.hdr", hdrFile("-Y -5 +X 3", {1, 2, 3, 4}), true},
      // Data that ends early, runs past the scanline, a repeat with nothing before it: the
      // image still loads with what could be decoded.
      {"short.hdr", hdrFile("-Y 2 +X 2", {128, 0, 0, 129}), false},
      {"overrun.hdr", hdrFile("-Y 1 +X 8", {2, 2, 0, 8, 128 + 100, 1}), false},
      {"repeatfirst.hdr", hdrFile("-Y 1 +X 2", {1, 1, 1, 5, 1, 1, 1, 5}), false},
  };
  for (auto& c : cases) {
    testpaths::write_file(assets.full(c.name), c.bytes);
    LogCapture log;
    CpuImage* img = GFXAPI::imgLoadTypeHDR(c.name, 6);
    bool reported = log.has(std::string("Unable to read <") + c.name + "> ");
    EXPECT_EQ(reported, c.refused) << c.name;
    EXPECT_EQ(img == nullptr, c.refused) << c.name;
    imgFree(img);
  }
}

TEST(Half, FloatToHalfRounding) {
  struct Case {
    float in;
    uint16_t out;
  } cases[] = {
      {1.0f, 0x3c00}, {0.0f, 0}, {-2.0f, 0xc000}, {65504.0f, 0x7bff}, {1e6f, 0x7c00},
      {1.0f / 67108864.0f, 0x0000}, {1.0f / 16777216.0f, 0x0001},
      // Halfway below the smallest subnormal: rounds away from zero.
      {1.0f / 33554432.0f, 0x0001}, {0.5f, 0x3800},
      // Halfway between 1.0 and the next half: rounds away from zero.
      {1.0f + 1.0f / 2048.0f, 0x3c01},
  };
  for (auto& c : cases) EXPECT_EQ(FloatToHalf(c.in), c.out) << c.in;
  EXPECT_EQ(FloatToHalf(std::numeric_limits<float>::infinity()), 0x7c00);
  EXPECT_EQ(FloatToHalf(std::numeric_limits<float>::quiet_NaN()), 0x7e00);
  for (float v : {1.0f, 0.25f, -3.5f, 1024.0f}) EXPECT_EQ(HalfToFloat(FloatToHalf(v)), v);
}
