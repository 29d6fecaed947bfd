// The noise tables and the trilinear blend of the eight corner gradients.
#include "fx/image/perlin_noise.h"

#include <cmath>
#include <random>
#include <utility>

namespace {
// A uniform double in [0, 1) from two consecutive 32-bit outputs a, b: (a + b * 2^32) / 2^64.
double draw01(std::mt19937& generator) {
  const uint64_t a = generator();
  const uint64_t b = generator();
  return double(a | (b << 32)) / 18446744073709551616.0;
}

float fade(float f) { return f * f * f * (f * (f * 6.0f - 15.0f) + 10.0f); }
float lerp(float a, float b, float w) { return a + w * (b - a); }
// An integral cell coordinate wrapped to 0..255 (exact for any finite float).
int cell(float c) {
  const int r = int(std::fmod(double(c), 256.0));
  return r < 0 ? r + 256 : r;
}
}  // namespace

PerlinNoise::PerlinNoise() {
  std::mt19937 generator(2016);
  for (auto& g : gradients) {
    for (;;) {
      // Drawn z first, then y, then x: three statements keep that order.
      const float z = float(2.0 * draw01(generator) - 1.0);
      const float y = float(2.0 * draw01(generator) - 1.0);
      const float x = float(2.0 * draw01(generator) - 1.0);
      const float lengthSquared = x * x + y * y + z * z;
      if (lengthSquared > 1.0f || lengthSquared == 0.0f) continue;
      const float length = std::sqrt(lengthSquared);
      g = {x / length, y / length, z / length};
      break;
    }
  }
  for (int i = 0; i < 256; ++i) permutation[size_t(i)] = i;
  std::mt19937 shuffle(2016);
  for (int k = 0; k < 256; ++k) {
    const int j = int((shuffle() >> 1) & 255u);
    std::swap(permutation[size_t(k)], permutation[size_t(j)]);
  }
  for (int i = 0; i < 256; ++i) permutation[size_t(256 + i)] = permutation[size_t(i)];
}

const PerlinNoise& PerlinNoise::Instance() {
  static const PerlinNoise tables;
  return tables;
}

float PerlinNoise::noise(float x, float y, float z) const {
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return 0.0f;
  const float X = std::floor(x), Y = std::floor(y), Z = std::floor(z);
  const float fx = x - X, fy = y - Y, fz = z - Z;
  // The cell modulo 256 as two's complement wraps it, so negative cells repeat the table.
  const int i = cell(X), j = cell(Y), k = cell(Z);
  auto corner = [&](int a, int b, int c) {
    const int h = permutation[size_t(permutation[size_t(permutation[size_t((i + a) & 255)] + ((j + b) & 255))] +
                                     ((k + c) & 255))];
    const auto& g = gradients[size_t(h)];
    return g[0] * (fx - float(a)) + g[1] * (fy - float(b)) + g[2] * (fz - float(c));
  };
  const float u = fade(fx), v = fade(fy), w = fade(fz);
  const float x00 = lerp(corner(0, 0, 0), corner(1, 0, 0), u);
  const float x10 = lerp(corner(0, 1, 0), corner(1, 1, 0), u);
  const float x01 = lerp(corner(0, 0, 1), corner(1, 0, 1), u);
  const float x11 = lerp(corner(0, 1, 1), corner(1, 1, 1), u);
  const float y0 = lerp(x00, x10, v);
  const float y1 = lerp(x01, x11, v);
  return lerp(y0, y1, w);
}
