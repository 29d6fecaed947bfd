// CPU images: conversions, the PNG decoder and the Radiance HDR reader.
// Sections: helpers (PNG files and chunks); conversions and sizes; PNG layouts and failures; HDR
// pixels and damaged files; half floats.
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
              const std::vector<uint8_t>& rows, int interlace = PNG_INTERLACE_NONE) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, bitDepth, colorType, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  size_t pitch = rows.size() / height;
  std::vector<png_bytep> rowPointers;
  for (int y = 0; y < height; ++y) rowPointers.push_back(const_cast<uint8_t*>(rows.data() + pitch * y));
  png_write_image(png, rowPointers.data());  // every pass of an interlaced file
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

// CRC-32 of PNG chunks (ISO 3309), so a test can alter a chunk and keep it well-formed.
uint32_t pngCrc(const std::string& bytes, size_t from, size_t count) {
  uint32_t crc = 0xffffffffu;
  for (size_t i = from; i < from + count; ++i) {
    crc ^= uint8_t(bytes[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xffffffffu;
}

void putBigEndian(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = char(value >> (24 - 8 * i));
}

// Replaces `count` bytes at `offset` within the data of the first chunk of that type and puts
// the chunk's CRC right again.
std::string withChunkBytes(std::string png, const char* type, size_t offset, const std::string& replacement) {
  const size_t at = png.find(type);
  const size_t length = (size_t(uint8_t(png[at - 4])) << 24) | (size_t(uint8_t(png[at - 3])) << 16) |
                        (size_t(uint8_t(png[at - 2])) << 8) | size_t(uint8_t(png[at - 1]));
  png.replace(at + 4 + offset, replacement.size(), replacement);
  putBigEndian(png, at + 4 + length, pngCrc(png, at, 4 + length));
  return png;
}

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

// Broken files are refused with a log line that names the file and the reason; the decoder
// never reads or writes outside its buffers (checked under the sanitizer build).
TEST(CpuImage, BrokenPngFilesAreRefusedWithTheirReason) {
  AssetFolder assets;
  writePng(assets.full("good.png"), 8, 4, PNG_COLOR_TYPE_RGB, 8, std::vector<uint8_t>(8 * 4 * 3, 77));
  const std::string good = testpaths::read_file(assets.full("good.png"));
  std::string badCrc = good;
  badCrc[29] = char(badCrc[29] ^ 0x55);  // the header chunk's CRC
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"empty.png", "", "not a PNG file"},
      {"signature.png", std::string("\x89PNG\r\n\x1a", 7), "not a PNG file"},
      {"jpeg.png", std::string("\xff\xd8\xff\xe0 not a png", 14), "not a PNG file"},
      {"header-crc.png", badCrc, "CRC error"},
      {"zero-width.png", withChunkBytes(good, "IHDR", 0, std::string(4, '\0')), "IHDR"},
      {"bad-depth.png", withChunkBytes(good, "IHDR", 8, "\x07"), "IHDR"},
      {"garbage-pixels.png", withChunkBytes(good, "IDAT", 0, std::string(6, '\xff')), "IDAT"},
      {"cut-in-pixels.png", good.substr(0, good.find("IDAT") + 10), "read past the end of the file"},
      {"no-pixel-data.png", good.substr(0, good.find("IDAT") - 4), "read past the end of the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testpaths::write_file(assets.full(c.name), c.bytes);
    {
      LogCapture log;
      CpuImage* image = GFXAPI::imgLoad(c.name);
      EXPECT_EQ(image, nullptr);
      imgFree(image);
      EXPECT_TRUE(log.has(std::string("Unable to decode PNG <") + c.name + ">: ")) << log.text();
      EXPECT_TRUE(log.has(c.reason)) << log.text();
    }
    // The same bytes from memory: the same refusal, described as an image in memory.
    LogCapture log;
    CpuImage* image = imgLoadPNGMemory(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(image, nullptr);
    imgFree(image);
    EXPECT_TRUE(log.has("Unable to decode PNG <image in memory>: ")) << log.text();
    EXPECT_TRUE(log.has(c.reason)) << log.text();
  }
}

TEST(CpuImage, InterlacedPngIsRefusedWithAMessage) {
  AssetFolder assets;
  std::vector<uint8_t> rows(8 * 8 * 3);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t(i);
  writePng(assets.full("interlaced.png"), 8, 8, PNG_COLOR_TYPE_RGB, 8, rows, PNG_INTERLACE_ADAM7);
  LogCapture log;
  EXPECT_EQ(GFXAPI::imgLoad("interlaced.png"), nullptr);
  EXPECT_TRUE(log.has("Unable to decode PNG <interlaced.png>: interlaced PNG files are not supported"))
      << log.text();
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
  std::vector<uint8_t> cutOld;  // a row of eight literal pixels, then one pixel of the next
  for (int i = 0; i < 9; ++i) cutOld.insert(cutOld.end(), {128, 0, 0, 129});
  struct Case {
    const char* name;
    std::string bytes;
    bool refused;            // "Unable to read" reported and null
    const char* reason = "";  // also in the log
  } cases[] = {
      {"signature.hdr", "#?RGBE\n\n-Y 1 +X 1\n\x80\x80\x80\x80", true},
      {"flipped.hdr", hdrFile("+Y 1 +X 1", {128, 128, 128, 128}), true},
      {"noblank.hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n-Y 1 +X 1\n", true},
      {"huge.hdr", hdrFile("-Y 2000000000 +X 2000000000", {1, 2, 3, 4}), true},
      {"negative.hdr", hdrFile("-Y -5 +X 3", {1, 2, 3, 4}), true},
      // Sizes the file cannot hold are refused before anything is allocated: a 32-byte header
      // asking for 12 GiB of floats, a header alone for 16384 x 8192.
      {"header32.hdr", "#?RADIANCE\nF=1\n\n-Y 32768 +X 32768\n", true, "takes at least 393216 bytes"},
      {"headeronly.hdr", hdrFile("-Y 8192 +X 16384", {}), true, "the file has 0"},
      {"short.hdr", hdrFile("-Y 2 +X 2", {128, 0, 0, 129}), true, "takes at least 16 bytes"},
      // Files that end before their last pixel: in the old form, in the run-length form.
      {"cut-old.hdr", hdrFile("-Y 2 +X 8", cutOld), true, "the file ends in row 2 of 2"},
      {"cut-rle.hdr", hdrFile("-Y 2 +X 8", {2, 2, 0, 8, 136, 1, 136, 2, 136, 3, 136, 4, 2, 2, 0, 8, 136, 1, 136}),
       true, "the file ends in row 2 of 2"},
      // Runs past the scanline, a repeat with nothing before it: the scanline is damaged, not
      // cut, and the image loads with the rows decoded before it.
      {"overrun.hdr", hdrFile("-Y 1 +X 8", {2, 2, 0, 8, 128 + 100, 1, 0, 0}), false, "Damaged scanline"},
      {"repeatfirst.hdr", hdrFile("-Y 1 +X 2", {1, 1, 1, 5, 1, 1, 1, 5}), false, "Damaged scanline"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    testpaths::write_file(assets.full(c.name), c.bytes);
    LogCapture log;
    CpuImage* img = GFXAPI::imgLoadTypeHDR(c.name, 6);
    bool reported = log.has(std::string("Unable to read <") + c.name + "> ");
    EXPECT_EQ(reported, c.refused) << log.text();
    EXPECT_EQ(img == nullptr, c.refused);
    if (*c.reason) {
      EXPECT_TRUE(log.has(c.reason)) << log.text();
    }
    imgFree(img);
  }
}

// Every row decoded before a damaged scanline is kept; the file with all its rows loads whole.
TEST(CpuImage, HdrRowsBeforeADamagedScanlineAreKept) {
  AssetFolder assets;
  const std::vector<uint8_t> row = {128, 0, 0, 129, 1, 1, 1, 1};  // (1, 0, 0) twice
  std::vector<uint8_t> body = row;
  body.insert(body.end(), {1, 1, 1, 1, 1, 1, 1, 1});  // a repeat with nothing before it
  testpaths::write_file(assets.full("damaged.hdr"), hdrFile("-Y 2 +X 2", body));
  CpuImage* img = GFXAPI::imgLoadTypeHDR("damaged.hdr", 6);
  ASSERT_NE(img, nullptr);
  const float* f = reinterpret_cast<const float*>(img->pixels);
  EXPECT_EQ(f[0], 1.0f);
  EXPECT_EQ(f[3], 1.0f);
  EXPECT_EQ(f[6], 0.0f);
  imgFree(img);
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
