#pragma once
// Comparing two pictures of the same size.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// Peak signal-to-noise ratio of two pictures (the same layout of float channels) in dB, each
// value clamped to 0..1 (peak 1); 120 for pictures that match.
inline double psnr(const std::vector<float>& a, const std::vector<float>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const double d = std::clamp(double(a[i]), 0.0, 1.0) - std::clamp(double(b[i]), 0.0, 1.0);
    sum += d * d;
  }
  const double mse = a.empty() ? 0.0 : sum / double(a.size());
  return mse <= 1e-12 ? 120.0 : 10.0 * std::log10(1.0 / mse);
}

// The PSNR of two pictures (three floats a pixel) over the pixels `mask` marks (non-zero, one a
// pixel): a part of the picture judged alone, so that what the rest shows alike does not hide it.
// 120 when they match there or nothing is marked.
inline double psnrWhere(const std::vector<float>& a, const std::vector<float>& b, const std::vector<uint8_t>& mask) {
  double sum = 0;
  size_t n = 0;
  for (size_t p = 0; p < mask.size() && 3 * p + 2 < a.size() && 3 * p + 2 < b.size(); ++p) {
    if (!mask[p]) continue;
    for (size_t c = 3 * p; c < 3 * p + 3; ++c) {
      const double d = std::clamp(double(a[c]), 0.0, 1.0) - std::clamp(double(b[c]), 0.0, 1.0);
      sum += d * d;
    }
    n += 3;
  }
  const double mse = n ? sum / double(n) : 0.0;
  return mse <= 1e-12 ? 120.0 : 10.0 * std::log10(1.0 / mse);
}

// The edges of a picture of `width` x `height` pixels, `channels` floats each (the first three
// read as colour): the magnitude of the Sobel gradient of its luma, a quarter of the kernel's sum
// a direction, so a step of 1 between two flat regions is 1 at the pixels beside it.
inline std::vector<float> edgeMagnitudes(const std::vector<float>& p, int width, int height, int channels = 3) {
  std::vector<float> luma(size_t(width) * size_t(height), 0.0f), out(luma.size(), 0.0f);
  for (size_t i = 0; i < luma.size() && (i + 1) * size_t(channels) <= p.size(); ++i) {
    const float* c = &p[i * size_t(channels)];
    luma[i] = 0.2126f * std::clamp(c[0], 0.0f, 1.0f) + 0.7152f * std::clamp(c[1], 0.0f, 1.0f) +
              0.0722f * std::clamp(c[2], 0.0f, 1.0f);
  }
  const auto at = [&](int x, int y) {
    return luma[size_t(std::clamp(y, 0, height - 1)) * size_t(width) + size_t(std::clamp(x, 0, width - 1))];
  };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const float gx = (at(x + 1, y - 1) + 2.0f * at(x + 1, y) + at(x + 1, y + 1)) -
                       (at(x - 1, y - 1) + 2.0f * at(x - 1, y) + at(x - 1, y + 1));
      const float gy = (at(x - 1, y + 1) + 2.0f * at(x, y + 1) + at(x + 1, y + 1)) -
                       (at(x - 1, y - 1) + 2.0f * at(x, y - 1) + at(x + 1, y - 1));
      out[size_t(y) * size_t(width) + size_t(x)] = std::sqrt(gx * gx + gy * gy) * 0.25f;
    }
  return out;
}

// How closely the edges of picture `a` follow those of `b` (the same size and layout): the PSNR
// of their edge magnitudes over the pixels where either has an edge (a magnitude above
// `threshold`), so a band, a rim or a pattern of dots that one of them adds or smears counts in
// full however little of the picture it covers. 120 when neither has an edge.
inline double edgePsnr(const std::vector<float>& a, const std::vector<float>& b, int width, int height,
                       int channels = 3, float threshold = 0.02f) {
  const std::vector<float> ea = edgeMagnitudes(a, width, height, channels);
  const std::vector<float> eb = edgeMagnitudes(b, width, height, channels);
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < ea.size() && i < eb.size(); ++i) {
    if (ea[i] <= threshold && eb[i] <= threshold) continue;
    const double d = std::min(double(ea[i]), 1.0) - std::min(double(eb[i]), 1.0);
    sum += d * d;
    ++n;
  }
  const double mse = n ? sum / double(n) : 0.0;
  return mse <= 1e-12 ? 120.0 : 10.0 * std::log10(1.0 / mse);
}

// The edges picture `a` adds to picture `b` (the same size and layout): of the pixels where `a`
// has an edge (a magnitude above `threshold`), the share where `b` has none above half of it
// within `radius` pixels. An edge that `b` has nearby, however moved or softened, does not count;
// a dot, a band or a block step that `a` adds on a surface that is smooth in `b` does. `added`,
// when given, is set to 1 at those pixels and 0 elsewhere.
inline double addedEdges(const std::vector<float>& a, const std::vector<float>& b, int width, int height,
                         int channels = 3, float threshold = 0.02f, int radius = 2,
                         std::vector<float>* added = nullptr) {
  const std::vector<float> ea = edgeMagnitudes(a, width, height, channels);
  const std::vector<float> eb = edgeMagnitudes(b, width, height, channels);
  // The largest edge of `b` within `radius`: the maximum along rows, then along columns.
  std::vector<float> rows(eb.size()), near(eb.size());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      float m = 0;
      for (int k = std::max(0, x - radius); k <= std::min(width - 1, x + radius); ++k)
        m = std::max(m, eb[size_t(y) * size_t(width) + size_t(k)]);
      rows[size_t(y) * size_t(width) + size_t(x)] = m;
    }
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      float m = 0;
      for (int k = std::max(0, y - radius); k <= std::min(height - 1, y + radius); ++k)
        m = std::max(m, rows[size_t(k) * size_t(width) + size_t(x)]);
      near[size_t(y) * size_t(width) + size_t(x)] = m;
    }
  if (added) added->assign(ea.size(), 0.0f);
  size_t edges = 0, spurious = 0;
  for (size_t i = 0; i < ea.size() && i < near.size(); ++i) {
    if (ea[i] <= threshold) continue;
    ++edges;
    if (near[i] >= 0.5f * threshold) continue;
    ++spurious;
    if (added) (*added)[i] = 1.0f;
  }
  return edges ? double(spurious) / double(edges) : 0.0;
}
