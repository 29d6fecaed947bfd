// The lookup data kept in assets/internal, checked on the CPU: the split-sum table's known
// values, the blue noise's spectrum, the LTC tables' first texels, and the noise fill.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/api/image.h"
#include "engine/core/data.h"
#include "engine/core/half.h"
#include "engine/scene/lookup_textures.h"
#include "support/test_paths.h"

namespace {

// FNV-1a over noiseR and then noiseRGBA, from an independent run of the generator's definition.
constexpr uint64_t kNoiseChecksum = 0x29701c0c272602b0ull;

std::string assetFile(const std::string& rel) {
  return testpaths::read_file(testpaths::data_dir() / "../../assets" / rel);
}

struct Brdf {
  std::string bytes = assetFile(kBrdfPath);
  // (scale, bias) at NdotV column x and roughness row y.
  std::pair<float, float> at(int x, int y) const {
    uint16_t h[2];
    std::memcpy(h, bytes.data() + (size_t(y) * 256 + x) * 4, 4);
    return {HalfToFloat(h[0]), HalfToFloat(h[1])};
  }
};

TEST(BrdfTable, KnownValues) {
  Brdf brdf;
  ASSERT_EQ(brdf.bytes.size(), 262144u);
  // NdotV 1, roughness 0: a mirror reflects F0 whole.
  EXPECT_NEAR(brdf.at(255, 0).first, 1.0f, 0.01f);
  EXPECT_NEAR(brdf.at(255, 0).second, 0.0f, 0.01f);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      auto [s, b] = brdf.at(x, y);
      ASSERT_TRUE(s >= 0.0f && b >= 0.0f && s + b <= 1.01f) << x << "," << y;
    }
  // At grazing angles the bias (the Fresnel part) falls with roughness, and so does the whole
  // reflected energy (scale + bias, F0 = 1) from a mirror to the roughest surface. (The scale
  // alone starts near 0 there: a smooth surface at grazing reflects almost only through the
  // Fresnel term.)
  for (int x : {0, 4, 12}) {
    for (int y = 16; y < 256; y += 16)
      EXPECT_LT(brdf.at(x, y).second, brdf.at(x, y - 16).second) << "NdotV column " << x << " roughness row " << y;
    auto [s0, b0] = brdf.at(x, 0);
    auto [s1, b1] = brdf.at(x, 255);
    EXPECT_LT(s1 + b1, s0 + b0 - 0.05f) << "NdotV column " << x;
  }
  // Rough surfaces seen head-on reflect less than smooth ones.
  EXPECT_LT(brdf.at(255, 255).first, brdf.at(255, 0).first);
}

// Energy of the 2D spectrum (mean removed) at radii 1..8, as a share of the total.
double lowFrequencyShare(const std::vector<double>& v, int n) {
  double mean = 0;
  for (double x : v) mean += x;
  mean /= double(v.size());
  std::vector<std::complex<double>> rows(v.size());
  const double tau = 2.0 * M_PI;
  for (int y = 0; y < n; ++y)
    for (int k = 0; k < n; ++k) {
      std::complex<double> s;
      for (int x = 0; x < n; ++x) s += (v[size_t(y) * n + x] - mean) * std::polar(1.0, -tau * k * x / n);
      rows[size_t(y) * n + k] = s;
    }
  double low = 0, total = 0;
  for (int ky = 0; ky < n; ++ky)
    for (int kx = 0; kx < n; ++kx) {
      std::complex<double> s;
      for (int y = 0; y < n; ++y) s += rows[size_t(y) * n + kx] * std::polar(1.0, -tau * ky * y / n);
      const double e = std::norm(s);
      const int fx = kx <= n / 2 ? kx : n - kx, fy = ky <= n / 2 ? ky : n - ky;
      total += e;
      if (fx * fx + fy * fy <= 64) low += e;
    }
  return low / total;
}

TEST(BlueNoise, LayersAreBlueNoise) {
  std::mt19937 rng(7);
  std::vector<double> white(128 * 128);
  for (double& w : white) w = double(rng() & 255u);
  const double whiteShare = lowFrequencyShare(white, 128);
  for (int i = 0; i < 16; ++i) {
    const std::string png = assetFile("internal/textures/bluenoise/128/LDR_RGBA_" + std::to_string(i) + ".png");
    CpuImage* image = imgLoadPNGMemory(png.data(), png.size());
    ASSERT_NE(image, nullptr) << i;
    ASSERT_EQ(image->width, 128u);
    ASSERT_EQ(image->height, 128u);
    ASSERT_EQ(image->type, 1);
    for (int c = 0; c < 4; ++c) {
      std::vector<double> channel(128 * 128);
      std::vector<int> histogram(256, 0);
      for (size_t p = 0; p < channel.size(); ++p) {
        channel[p] = image->pixels[p * 4 + c];
        ++histogram[image->pixels[p * 4 + c]];
      }
      // A threshold map: every value takes the same share of the pixels.
      for (int h : histogram) ASSERT_EQ(h, 64) << "layer " << i << " channel " << c;
      // Only the red channel's spectrum is measured for every layer (the DFT is slow).
      if (c == 0 || i == 0) {
        const double share = lowFrequencyShare(channel, 128);
        EXPECT_LT(share, whiteShare / 10.0) << "layer " << i << " channel " << c;
      }
    }
    imgFree(image);
  }
}

TEST(LtcTables, FirstTexels) {
  struct Case {
    const char* path;
    float first[4];
  } cases[] = {{kLtc1Path, {1, 0, 0, 0.00002f}}, {kLtc2Path, {1, 0, 0, 0}}};
  for (const Case& c : cases) {
    const std::string bytes = assetFile(c.path);
    ASSERT_EQ(bytes.size(), 65536u) << c.path;
    float texel[4];
    std::memcpy(texel, bytes.data(), sizeof texel);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(texel[i], c.first[i], 1e-7f) << c.path << " " << i;
  }
  // The licence and the paper's reference ship with the tables.
  EXPECT_NE(assetFile("internal/ltc/LICENSE").find("Linearly Transformed"), std::string::npos);
  EXPECT_NE(assetFile("internal/ltc/README.md").find("Heitz"), std::string::npos);
}

TEST(NoiseFill, GreenIsRedShiftedAndStable) {
  std::vector<uint8_t> r(256 * 256), rgba(256 * 256 * 4);
  lookupNoiseFill(r.data(), rgba.data());
  auto px = [&](int row, int col, int ch) { return rgba[(size_t(row) * 256 + col) * 4 + ch]; };
  EXPECT_EQ(px(17, 37, 1), px(0, 0, 0));
  EXPECT_EQ(px(16, 36, 1), px(255, 255, 0));
  for (int row = 0; row < 256; row += 7)
    for (int col = 0; col < 256; col += 5) ASSERT_EQ(px((row + 17) % 256, (col + 37) % 256, 1), px(row, col, 0));
  // The generator's first draw is the first noiseR byte; the fill is the same on every run.
  uint64_t hash = 1469598103934665603ull;
  for (uint8_t b : r) hash = (hash ^ b) * 1099511628211ull;
  for (uint8_t b : rgba) hash = (hash ^ b) * 1099511628211ull;
  std::vector<uint8_t> r2(r.size()), rgba2(rgba.size());
  lookupNoiseFill(r2.data(), rgba2.data());
  EXPECT_EQ(r, r2);
  EXPECT_EQ(rgba, rgba2);
  EXPECT_EQ(hash, kNoiseChecksum);
}

}  // namespace
