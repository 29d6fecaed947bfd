// Offline generator of the blue-noise images "internal/textures/bluenoise/128/LDR_RGBA_{0}.png".
//
// Each channel of each image is an independent 128 x 128 threshold map made with the
// void-and-cluster method (R. Ulichney, "The void-and-cluster method for dither array
// generation", 1993): a Gaussian filter (sigma 1.5, wrapping around the edges, so the maps tile)
// measures how crowded each pixel's neighbourhood of set pixels is; the tightest cluster is the
// set pixel with the highest energy, the largest void the empty pixel with the lowest.
//   1. Start from a random pattern of about a tenth of the pixels and move the tightest cluster
//      into the largest void until the two coincide: the set pixels are then evenly spread.
//   2. Rank the initial pattern's pixels by removing tightest clusters one by one (last rank
//      first).
//   3. Rank the remaining pixels by filling the largest void one by one. (With a filter that
//      sums to the same value everywhere, the densest cluster of empty pixels is the empty pixel
//      with the lowest energy of set pixels, so one rule serves both halves of this phase.)
// A pixel's value is its rank scaled to 0..255, so every threshold takes the same share of the
// pixels and the pattern at any threshold is blue noise.
//
// Usage: blue_noise <output folder> [image count]
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kSize = 128;
constexpr int kPixels = kSize * kSize;
constexpr int kRadius = 8;  // exp(-64 / 4.5) < 1e-6: the rest of the filter adds nothing
constexpr double kSigma = 1.5;

struct Mask {
  std::vector<uint8_t> set = std::vector<uint8_t>(kPixels, 0);
  std::vector<double> energy = std::vector<double>(kPixels, 0.0);
  double kernel[2 * kRadius + 1][2 * kRadius + 1];

  Mask() {
    for (int dy = -kRadius; dy <= kRadius; ++dy)
      for (int dx = -kRadius; dx <= kRadius; ++dx)
        kernel[dy + kRadius][dx + kRadius] = std::exp(-(dx * dx + dy * dy) / (2.0 * kSigma * kSigma));
  }
  void splat(int p, double sign) {
    const int px = p % kSize, py = p / kSize;
    for (int dy = -kRadius; dy <= kRadius; ++dy) {
      const int y = (py + dy + kSize) % kSize;
      for (int dx = -kRadius; dx <= kRadius; ++dx) {
        const int x = (px + dx + kSize) % kSize;
        energy[y * kSize + x] += sign * kernel[dy + kRadius][dx + kRadius];
      }
    }
  }
  void put(int p) { set[p] = 1, splat(p, 1.0); }
  void take(int p) { set[p] = 0, splat(p, -1.0); }
  int tightestCluster() const {
    int best = -1;
    for (int p = 0; p < kPixels; ++p)
      if (set[p] && (best < 0 || energy[p] > energy[best])) best = p;
    return best;
  }
  int largestVoid() const {
    int best = -1;
    for (int p = 0; p < kPixels; ++p)
      if (!set[p] && (best < 0 || energy[p] < energy[best])) best = p;
    return best;
  }
};

// Ranks 0..kPixels-1 scaled to bytes.
std::vector<uint8_t> voidAndCluster(uint32_t seed) {
  std::mt19937 rng(seed);
  Mask mask;
  const int initial = kPixels / 10;
  for (int placed = 0; placed < initial;) {
    const int p = int(rng() % kPixels);
    if (!mask.set[p]) mask.put(p), ++placed;
  }
  for (;;) {
    const int cluster = mask.tightestCluster();
    mask.take(cluster);
    const int hole = mask.largestVoid();
    mask.put(hole);
    if (hole == cluster) break;
  }
  std::vector<int> rank(kPixels, -1);
  Mask work = mask;
  for (int r = initial - 1; r >= 0; --r) {
    const int p = work.tightestCluster();
    work.take(p);
    rank[p] = r;
  }
  for (int r = initial; r < kPixels; ++r) {
    const int p = mask.largestVoid();
    mask.put(p);
    rank[p] = r;
  }
  std::vector<uint8_t> out(kPixels);
  for (int p = 0; p < kPixels; ++p) out[p] = uint8_t(rank[p] * 256 / kPixels);
  return out;
}

bool writePng(const std::string& path, const std::vector<uint8_t>& rgba) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, kSize, kSize, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < kSize; ++y) png_write_row(png, rgba.data() + size_t(y) * kSize * 4);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <output folder> [images]\n", argv[0]);
    return 2;
  }
  const int images = argc > 2 ? std::atoi(argv[2]) : 16;
  std::vector<std::vector<uint8_t>> channels(size_t(images) * 4);
  std::vector<std::thread> threads;
  const int workers = 4;
  for (int w = 0; w < workers; ++w)
    threads.emplace_back([&, w] {
      for (size_t c = size_t(w); c < channels.size(); c += workers) channels[c] = voidAndCluster(uint32_t(0x5eed + c));
    });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < images; ++i) {
    std::vector<uint8_t> rgba(size_t(kPixels) * 4);
    for (int p = 0; p < kPixels; ++p)
      for (int c = 0; c < 4; ++c) rgba[size_t(p) * 4 + c] = channels[size_t(i) * 4 + c][p];
    const std::string path = std::string(argv[1]) + "/LDR_RGBA_" + std::to_string(i) + ".png";
    if (!writePng(path, rgba)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
