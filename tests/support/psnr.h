#pragma once
// Comparing two pictures of the same size.
#include <algorithm>
#include <cmath>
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
