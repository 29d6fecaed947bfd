// The spectrogram's window, transforms and half-float conversion.
#include "fx/image/audio_spectrum.h"

#include <bit>
#include <cmath>
#include <mutex>
#include <numbers>
#include <utility>
#include <vector>

#include "engine/core/audio_capture_ring.h"
#include "engine/core/half.h"

namespace {

// The largest complex transform is 2^16 points, so fft_real, which halves its input, accepts at
// most 2^17 real samples.
constexpr uint32_t kMaxComplexLog2 = 16;

// bitReversal[b][i]: i with its b low bits reversed, for sizes 2^1 to 2^16. Built once, kept.
const std::vector<uint32_t>* bitReversalTables() {
  // Built inside call_once and never freed, so the returned pointer stays valid for the whole run.
  // Entry 0 stays empty because sizes start at 2.
  static std::vector<uint32_t>* tables = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    tables = new std::vector<uint32_t>[kMaxComplexLog2 + 1];
    for (uint32_t bits = 1; bits <= kMaxComplexLog2; ++bits) {
      std::vector<uint32_t>& t = tables[bits];
      t.resize(size_t(1) << bits);
      for (uint32_t i = 0; i < t.size(); ++i) {
        uint32_t r = 0;
        // Bit b of i moves to position bits - 1 - b. With bits = 3, i = 1 (001) becomes 4 (100)
        // and i = 6 (110) becomes 3 (011).
        for (uint32_t b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
        t[i] = r;
      }
    }
  });
  return tables;
}

}  // namespace

void window_hann(const float* x, float* s, uint32_t n) {
  const auto weight = [n](uint32_t i) {
    // Keeps n of 0 or 1 from dividing by zero. With n = 1 the single weight is 0.5 - 0.5 cos 0 =
    // 0.
    const double denominator = n > 1 ? double(n - 1) : 1.0;
    return 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / denominator);
  };
  // The spectrum's window size keeps its weights; the products are the same either way.
  static const std::vector<double> kept = [] {
    std::vector<double> w(kSpectrumWindow);
    for (uint32_t i = 0; i < kSpectrumWindow; ++i)
      w[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(kSpectrumWindow - 1));
    return w;
  }();
  // Only n == kSpectrumWindow reads the kept table; other sizes compute each cosine per sample.
  // Weights at i = 0 and i = n - 1 are zero.
  for (uint32_t i = 0; i < n; ++i) s[i] = float(double(x[i]) * (n == kSpectrumWindow ? kept[i] : weight(i)));
}

void fft_complex(float* data, uint32_t n) {
  // n & (n - 1) is nonzero exactly when more than one bit is set, so this rejects sizes that are
  // not powers of two, as well as sizes outside 2 to 65536, leaving data untouched.
  if (n < 2 || (n & (n - 1)) || n > (1u << kMaxComplexLog2)) return;
  // For a power of two, the trailing-zero count is log2 n; 512 gives 9.
  const uint32_t bits = uint32_t(std::countr_zero(n));
  const std::vector<uint32_t>& reversal = bitReversalTables()[bits];
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t j = reversal[i];
    // Swapping only when j > i exchanges each pair once; a second swap would undo the first.
    if (j > i) {
      std::swap(data[2 * i], data[2 * j]);
      std::swap(data[2 * i + 1], data[2 * j + 1]);
    }
  }
  // Butterflies of growing size; the twiddle e^(-2 pi i m / len) by the three-term recurrence.
  for (uint32_t len = 2; len <= n; len <<= 1) {
    const uint32_t halfLen = len / 2;
    const double theta = -2.0 * std::numbers::pi / double(len);
    const double sh = std::sin(0.5 * theta);
    // wpr is cos theta - 1, written as -2 sin^2(theta / 2), which keeps precision for small
    // angles. The recurrence runs in double, and only each m's twiddle is rounded to float.
    const double wpr = -2.0 * sh * sh, wpi = std::sin(theta);
    double wr = 1.0, wi = 0.0;
    for (uint32_t m = 0; m < halfLen; ++m) {
      const float fr = float(wr), fi = float(wi);
      for (uint32_t i = m; i < n; i += len) {
        const uint32_t j = i + halfLen;
        const float tr = fr * data[2 * j] - fi * data[2 * j + 1];
        const float ti = fr * data[2 * j + 1] + fi * data[2 * j];
        // The j slots are written before the i slots, so both updates use the old data[i].
        data[2 * j] = data[2 * i] - tr;
        data[2 * j + 1] = data[2 * i + 1] - ti;
        data[2 * i] += tr;
        data[2 * i + 1] += ti;
      }
      const double old = wr;
      wr += wr * wpr - wi * wpi;
      wi += wi * wpr + old * wpi;
    }
  }
}

void fft_real(const float* s, uint32_t n, float* re, float* im) {
  const uint32_t h = n / 2;  // complex points
  // n of at least 4 keeps h / 2 at 1 or more. On rejection, re and im are left unwritten.
  if (n < 4 || (n & (n - 1)) || h > (1u << kMaxComplexLog2)) return;
  // z[j] = s[2j] + i s[2j + 1], transformed in place.
  std::vector<float> z(s, s + n);
  fft_complex(z.data(), h);
  const double theta = std::numbers::pi / double(h);
  const double sh = std::sin(0.5 * theta);
  const double wpr = -2.0 * sh * sh, wpi = std::sin(theta);
  // Starts one step along, at angle theta, which is the twiddle for k = 1.
  double wr = 1.0 + wpr, wi = wpi;
  // Each pass fills bins k and h - k. For n = 1024, h = 512, k runs 1 to 255 and q from 511 down
  // to 257.
  for (uint32_t k = 1; k < h / 2; ++k) {
    const uint32_t q = h - k;
    const float zkr = z[2 * k], zki = z[2 * k + 1], zqr = z[2 * q], zqi = z[2 * q + 1];
    const float h1r = 0.5f * (zkr + zqr), h1i = 0.5f * (zki - zqi);
    const float h2r = 0.5f * (zki + zqi), h2i = -0.5f * (zkr - zqr);
    const float fr = float(wr), fi = float(wi);
    re[k] = h1r + fr * h2r - fi * h2i;
    im[k] = h1i + fr * h2i + fi * h2r;
    re[q] = h1r - fr * h2r + fi * h2i;
    im[q] = -h1i + fr * h2i + fi * h2r;
    const double old = wr;
    wr += wr * wpr - wi * wpi;
    wi += wi * wpr + old * wpi;
  }
  re[0] = z[0] + z[1];
  im[0] = z[0] - z[1];
  re[h / 2] = z[h];
  im[h / 2] = z[h + 1];
}

void audio_compute_spectrum(const AudioCaptureRing& ring, float* spectrum) {
  float x[kSpectrumWindow], s[kSpectrumWindow], re[kSpectrumBins], im[kSpectrumBins];
  const uint32_t capacity = ring.capacity;
  const uint32_t w = ring.writePosition.load(std::memory_order_relaxed);
  for (uint32_t i = 0; i < kSpectrumWindow; ++i)
    x[i] = ring.samples ? ring.samples[(capacity + w - kSpectrumWindow + i) % capacity] : 0.0f;
  window_hann(x, s, kSpectrumWindow);
  fft_real(s, kSpectrumWindow, re, im);
  for (uint32_t k = 0; k < kSpectrumBins; ++k) spectrum[k] = 0.5f * std::sqrt(re[k] * re[k] + im[k] * im[k]);
}

// Forwards to FloatToHalf unchanged.
uint16_t half(float v) { return FloatToHalf(v); }
