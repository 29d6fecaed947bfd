// Environment-map conversion on the CPU: cube faces, thumbnails, the resampler and the
// single-to-half conversion they write with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/api/envmap.h"
#include "engine/api/image.h"
#include "engine/api/image_types.h"
#include "engine/core/half.h"
#include "support/log_capture.h"

namespace {

float pixel16(const CpuImage* image, uint32_t x, uint32_t y, int channel) {
  uint16_t h;
  std::memcpy(&h, image->pixels + ((size_t)y * image->width + x) * 8 + channel * 2, 2);
  return HalfToFloat(h);
}

// An rgb32f panorama whose red is x / W and green y / H: a sample's colour tells where it was taken.
CpuImage* positionPanorama(uint32_t w, uint32_t h) {
  CpuImage* p = imgCreate(w, h, IMAGE_TYPE_RGB32F);
  float* f = reinterpret_cast<float*>(p->pixels);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      float* c = f + ((size_t)y * w + x) * 3;
      c[0] = (float)x / (float)w;
      c[1] = (float)y / (float)h;
      c[2] = 0.25f;
    }
  return p;
}

}  // namespace

TEST(Half, FloatToHalfTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float in;
    uint16_t out;
  } cases[] = {
      {1.0f, 0x3c00},          {0.5f, 0x3800},           {-2.0f, 0xc000},
      {65504.0f, 0x7bff},      {65520.0f, 0x7c00},       {1.0f + std::ldexp(1.0f, -11), 0x3c01},
      {std::ldexp(1.0f, -24), 0x0001}, {std::ldexp(1.0f, -25), 0x0001}, {1e-9f, 0x0000},
      {-0.0f, 0x8000},         {nan, 0x7e00},            {-nan, 0xfe00},
      {std::numeric_limits<float>::infinity(), 0x7c00}, {-1e6f, 0xfc00},
      // Halfway cases round away from zero, not to even.
      {1.0f + 3 * std::ldexp(1.0f, -11), 0x3c02}, {-std::ldexp(1.0f, -25), 0x8001},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToHalf(c.in), c.out) << c.in;
}

TEST(Envmap, PanoramaGivesSixHalfFloatFacesAndAThumbnail) {
  CpuImage* panorama = positionPanorama(2048, 1024);
  std::vector<CpuImage*> faces = ConvertEqurectToCubemap(panorama);
  ASSERT_EQ(faces.size(), 6u);
  for (int f = 0; f < 6; ++f) {
    ASSERT_NE(faces[f], nullptr) << f;
    EXPECT_EQ(faces[f]->width, 1024u);
    EXPECT_EQ(faces[f]->height, 1024u);
    EXPECT_EQ(faces[f]->type, IMAGE_TYPE_RGBA16F);
    int wrongAlpha = 0;
    for (size_t i = 0; i < 1024u * 1024u; ++i) {
      uint16_t a;
      std::memcpy(&a, faces[f]->pixels + i * 8 + 6, 2);
      wrongAlpha += a != 0x3c00;
    }
    EXPECT_EQ(wrongAlpha, 0) << "face " << f;
  }
  // Where the centre texel of each face samples: the panorama's centre, its right edge at
  // mid-height, the middle of its top row and of its bottom row, and a quarter turn either way.
  struct Centre {
    int face;
    float x, y;  // panorama position
  } centres[] = {{0, 1023.5f, 511.5f}, {1, 2047, 511.5f}, {2, 1023.5f, 0},
                 {3, 1023.5f, 1023},   {4, 511.75f, 511.5f}, {5, 1535.25f, 511.5f}};
  for (const Centre& c : centres) {
    EXPECT_NEAR(pixel16(faces[c.face], 512, 512, 0), c.x / 2048, 1.0 / 1024) << "face " << c.face;
    EXPECT_NEAR(pixel16(faces[c.face], 512, 512, 1), c.y / 1024, 1.0 / 1024) << "face " << c.face;
  }
  // The same faces whatever the number of threads.
  std::vector<CpuImage*> single = ConvertEqurectToCubemap(panorama, 1);
  for (int f = 0; f < 6; ++f) {
    ASSERT_NE(single[f], nullptr);
    EXPECT_EQ(std::memcmp(single[f]->pixels, faces[f]->pixels, 1024u * 1024u * 8), 0) << f;
    imgFree(single[f]);
    imgFree(faces[f]);
  }

  CpuImage* thumb = CreateEquirectThumbnail(panorama, 1024 * 64 / 2048);
  ASSERT_NE(thumb, nullptr);
  EXPECT_EQ(thumb->width, 64u);
  EXPECT_EQ(thumb->height, 32u);
  EXPECT_EQ(thumb->type, IMAGE_TYPE_RGBA16F);
  for (uint32_t y = 0; y < 32; y += 7)
    for (uint32_t x = 0; x < 64; x += 9) {
      EXPECT_NEAR(pixel16(thumb, x, y, 0), x / 64.0, 1e-3) << x << "," << y;
      EXPECT_NEAR(pixel16(thumb, x, y, 1), y / 32.0, 1e-3) << x << "," << y;
      EXPECT_EQ(pixel16(thumb, x, y, 3), 1.0f);
    }
  imgFree(thumb);
  imgFree(panorama);
}

// Bilinear weights, the edge held for both neighbours, and each target type's pixels.
TEST(Envmap, BilinearSamplesIntoEachTargetType) {
  CpuImage* src = imgCreate(3, 2, IMAGE_TYPE_RGB32F);
  const float values[6] = {0, 1, 2, 10, 20, 30};  // red of (x, y); green and blue twice and three times
  float* f = reinterpret_cast<float*>(src->pixels);
  for (int i = 0; i < 6; ++i) {
    f[i * 3] = values[i];
    f[i * 3 + 1] = values[i] * 2;
    f[i * 3 + 2] = values[i] * 3;
  }
  const float coords[] = {0.5f, 0.5f, 2.0f, 1.0f, 2.0f, 0.25f, 1.25f, 0.0f};
  const float red[] = {(0 + 1 + 10 + 20) / 4.0f, 30, 2 * 0.75f + 30 * 0.25f, 1 * 0.75f + 2 * 0.25f};
  for (int type : {IMAGE_TYPE_RGB32F, IMAGE_TYPE_RGB16F, IMAGE_TYPE_RGBA16F}) {
    SCOPED_TRACE(type);
    CpuImage* target = imgCreate(4, 1, type);
    ASSERT_TRUE(SampleEquirectBilinear(target, 4, 1, src, coords));
    for (int i = 0; i < 4; ++i) {
      float got[4] = {0, 0, 0, 1};
      for (int c = 0; c < (type == IMAGE_TYPE_RGBA16F ? 4 : 3); ++c) {
        if (type == IMAGE_TYPE_RGB32F) {
          std::memcpy(&got[c], target->pixels + i * 12 + c * 4, 4);
        } else {
          uint16_t h;
          std::memcpy(&h, target->pixels + i * (type == IMAGE_TYPE_RGB16F ? 6 : 8) + c * 2, 2);
          got[c] = HalfToFloat(h);
        }
      }
      EXPECT_NEAR(got[0], red[i], red[i] * 1e-3) << i;
      EXPECT_NEAR(got[1], red[i] * 2, red[i] * 2e-3) << i;
      EXPECT_NEAR(got[2], red[i] * 3, red[i] * 3e-3) << i;
      EXPECT_EQ(got[3], 1.0f);
    }
    imgFree(target);
  }
  // Types the resampler does not handle are refused with a report, nothing written.
  CpuImage* r8 = imgCreate(4, 1, IMAGE_TYPE_R8);
  CpuImage* rgba8 = imgCreate(3, 2, IMAGE_TYPE_RGBA8);
  CpuImage* ok = imgCreate(4, 1, IMAGE_TYPE_RGBA16F);
  {
    LogCapture log;
    EXPECT_FALSE(SampleEquirectBilinear(r8, 4, 1, src, coords));
    EXPECT_FALSE(SampleEquirectBilinear(ok, 4, 1, rgba8, coords));
    EXPECT_FALSE(SampleEquirectBilinear(ok, 5, 1, src, coords));
    EXPECT_EQ(log.count("not supported") + log.count("only rgb32f") + log.count("refused"), 3) << log.text();
  }
  EXPECT_EQ(ok->pixels[0], 0);
  EXPECT_EQ(ConvertEqurectToCubemapFace(rgba8, 0), nullptr);
  imgFree(r8);
  imgFree(rgba8);
  imgFree(ok);
  imgFree(src);
}

// The face size follows the panorama's width (eight face texels a panorama texel around the
// equator, a power of two from 16 to 1024), and faces of that size sample where the full-size
// ones do.
TEST(Envmap, FaceSizeFollowsThePanoramaWidth) {
  struct Case {
    uint32_t width;
    uint32_t face;
  } cases[] = {{4, 16}, {16, 32}, {64, 128}, {100, 256}, {256, 512}, {512, 1024}, {4096, 1024}};
  for (const Case& c : cases) {
    CpuImage* panorama = imgCreate(c.width, std::max(1u, c.width / 2), IMAGE_TYPE_RGB32F);
    ASSERT_NE(panorama, nullptr);
    EXPECT_EQ(EnvmapFaceSizeFor(panorama), c.face) << c.width;
    imgFree(panorama);
  }
  EXPECT_EQ(EnvmapFaceSizeFor(nullptr), kEnvmapFaceSize);

  CpuImage* panorama = positionPanorama(64, 32);
  std::vector<CpuImage*> faces = ConvertEqurectToCubemap(panorama, 0, 128);
  for (int f = 0; f < 6; ++f) {
    ASSERT_NE(faces[f], nullptr) << f;
    EXPECT_EQ(faces[f]->width, 128u);
    EXPECT_EQ(faces[f]->height, 128u);
  }
  // The centre texel of face +X samples the panorama's centre.
  EXPECT_NEAR(pixel16(faces[0], 64, 64, 0), 31.5 / 64, 1.0 / 64);
  EXPECT_NEAR(pixel16(faces[0], 64, 64, 1), 15.5 / 32, 1.0 / 32);
  for (CpuImage* face : faces) imgFree(face);
  imgFree(panorama);
}
