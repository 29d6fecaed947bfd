// The spectrogram's arithmetic on the host: the transform against a direct DFT, the window's
// closed cases, the half-float table and the capture ring.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "engine/core/audio_capture_ring.h"
#include "fx/image/audio_spectrum.h"

namespace {

constexpr uint32_t N = kSpectrumWindow;

// Direct DFT of `v`, bins 0 to N / 2, in double precision.
std::vector<std::complex<double>> naiveDft(const std::vector<double>& v) {
  std::vector<std::complex<double>> out(N / 2 + 1);
  for (uint32_t k = 0; k <= N / 2; ++k) {
    std::complex<double> sum = 0;
    for (uint32_t m = 0; m < N; ++m)
      sum += v[m] * std::polar(1.0, -2.0 * std::numbers::pi * double((uint64_t(k) * m) % N) / double(N));
    out[k] = sum;
  }
  return out;
}

// The magnitudes the spectrogram shows for the DFT X: 0.5 |X[k]|, bin 0 with X[N / 2].
std::vector<double> magnitudes(const std::vector<std::complex<double>>& X) {
  std::vector<double> out(N / 2);
  out[0] = 0.5 * std::sqrt(X[0].real() * X[0].real() + X[N / 2].real() * X[N / 2].real());
  for (uint32_t k = 1; k < N / 2; ++k) out[k] = 0.5 * std::abs(X[k]);
  return out;
}

// The windowed samples s as the spectrum computes them.
std::vector<float> windowed(const std::vector<float>& x) {
  std::vector<float> s(N);
  window_hann(x.data(), s.data(), N);
  return s;
}

// Every odd sample two places earlier: t[2n] = s[2n], t[(2n - 1) mod N] = s[2n + 1].
std::vector<double> permuted(const std::vector<float>& s) {
  std::vector<double> t(N);
  for (uint32_t n = 0; n < N / 2; ++n) {
    t[2 * n] = s[2 * n];
    t[(2 * n + N - 1) % N] = s[2 * n + 1];
  }
  return t;
}

// A ring holding `x` as its newest samples, written through the capture callback in stereo
// frames (left and right differ; their mean is x).
AudioCaptureRing& ringWith(const std::vector<float>& x) {
  AudioCaptureRing& ring = *audioCaptureRingCreate();
  std::vector<float> frames(2 * x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    frames[2 * i] = x[i] + 0.25f;
    frames[2 * i + 1] = x[i] - 0.25f;
  }
  audio_capture_callback(nullptr, nullptr, frames.data(), uint32_t(x.size()));
  return ring;
}

std::vector<float> spectrumOf(const std::vector<float>& x) {
  std::vector<float> out(kSpectrumBins);
  audio_compute_spectrum(ringWith(x), out.data());
  return out;
}

// Largest relative difference, relative to the largest reference magnitude.
double worstRelative(const std::vector<float>& got, const std::vector<double>& want, uint32_t from = 0) {
  double peak = 0, worst = 0;
  for (double w : want) peak = std::max(peak, std::abs(w));
  for (uint32_t k = from; k < want.size(); ++k) worst = std::max(worst, std::abs(got[k] - want[k]) / peak);
  return worst;
}

TEST(AudioSpectrum, MatchesTheDftOfThePermutedWindow) {
  std::mt19937 rng(37);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  for (int trial = 0; trial < 6; ++trial) {
    std::vector<float> x(N);
    for (float& v : x) v = uniform(rng);
    // A tone on top of the noise in some trials, so large and small bins both count.
    if (trial % 2)
      for (uint32_t i = 0; i < N; ++i) x[i] += 3.0f * float(std::sin(2 * std::numbers::pi * 37.5 * i / N + trial));
    const std::vector<float> got = spectrumOf(x);
    const std::vector<float> s = windowed(x);

    const std::vector<double> expected = magnitudes(naiveDft(permuted(s)));
    EXPECT_LT(worstRelative(got, expected), 1e-4) << "trial " << trial;

    // The plain transform of s is a different spectrum: it misses by far more than rounding.
    std::vector<double> plainInput(s.begin(), s.end());
    const std::vector<double> plain = magnitudes(naiveDft(plainInput));
    EXPECT_GT(worstRelative(got, plain, 1), 1e-2) << "trial " << trial;
  }
}

TEST(AudioSpectrum, ClosedCases) {
  // Silence: every bin zero.
  for (float v : spectrumOf(std::vector<float>(N, 0.0f))) ASSERT_EQ(v, 0.0f);

  // A constant c: bin 0 = 0.5 sqrt(A^2 + B^2), A = c sum w, B = c (sum of even w - sum of odd w).
  for (float c : {1.0f, -0.375f, 0.01f}) {
    const std::vector<float> x(N, c);
    const std::vector<float> got = spectrumOf(x);
    const std::vector<float> s = windowed(x);
    double A = 0, B = 0;
    for (uint32_t n = 0; n < N; ++n) {
      A += s[n];
      B += (n % 2 ? -1.0 : 1.0) * s[n];
    }
    EXPECT_NEAR(got[0], 0.5 * std::sqrt(A * A + B * B), 1e-4 * std::abs(A)) << c;
  }

  // Odd samples zero: bins 1 to 511 are half the plain DFT magnitudes of the windowed samples.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> x(N, 0.0f);
  for (uint32_t n = 0; n < N; n += 2) x[n] = uniform(rng);
  const std::vector<float> got = spectrumOf(x);
  const std::vector<float> s = windowed(x);
  const std::vector<double> plain = magnitudes(naiveDft(std::vector<double>(s.begin(), s.end())));
  EXPECT_LT(worstRelative(got, plain, 1), 1e-4);
}

TEST(AudioSpectrum, ComplexTransformOfEverySize) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  for (uint32_t n : {2u, 4u, 8u, 64u, 512u, 4096u}) {
    std::vector<float> data(2 * n);
    for (float& v : data) v = uniform(rng);
    std::vector<float> z = data;
    fft_complex(z.data(), n);
    double worst = 0;
    for (uint32_t k = 0; k < n; k += std::max(1u, n / 16)) {
      std::complex<double> sum = 0;
      for (uint32_t j = 0; j < n; ++j)
        sum += std::complex<double>(data[2 * j], data[2 * j + 1]) *
               std::polar(1.0, -2.0 * std::numbers::pi * double((uint64_t(j) * k) % n) / double(n));
      worst = std::max(worst, std::abs(sum - std::complex<double>(z[2 * k], z[2 * k + 1])) / std::sqrt(double(n)));
    }
    EXPECT_LT(worst, 1e-4) << n;
  }
  // Sizes it does not take are left alone.
  std::vector<float> odd = {1, 2, 3, 4, 5, 6};
  fft_complex(odd.data(), 3);
  EXPECT_EQ(odd, (std::vector<float>{1, 2, 3, 4, 5, 6}));
}

TEST(AudioSpectrum, HalfTable) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float smallestSub = std::ldexp(1.0f, -24);  // 0x0001
  const struct {
    float value;
    uint16_t bits;
  } cases[] = {
      {0.0f, 0x0000},
      {-0.0f, 0x8000},
      {1.0f, 0x3c00},
      {-2.0f, 0xc000},
      {65504.0f, 0x7bff},
      {65520.0f, 0x7c00},  // halfway to the next step rounds away: infinity
      {1e6f, 0x7c00},
      {-1e6f, 0xfc00},
      {inf, 0x7c00},
      {-inf, 0xfc00},
      {nan, 0x7e00},
      {-nan, 0xfe00},
      {1.0f + std::ldexp(1.0f, -11), 0x3c01},         // a tie between 0x3c00 and 0x3c01: away from zero
      {-(1.0f + std::ldexp(1.0f, -11)), 0xbc01},      // and with the sign
      {1.0f + std::ldexp(1.0f, -12), 0x3c00},         // below the tie
      {1.0f + 3 * std::ldexp(1.0f, -11), 0x3c02},     // a tie above an odd step: still away
      {std::ldexp(1.0f, -14), 0x0400},                // smallest normal
      {std::ldexp(1.0f, -15), 0x0200},                // subnormal
      {smallestSub, 0x0001},                          // smallest subnormal
      {1.5f * smallestSub, 0x0002},                   // a subnormal tie rounds away
      {0.5f * smallestSub, 0x0001},                   // half the smallest: the tie rounds away
      {0.49f * smallestSub, 0x0000},                  // below: zero
      {-0.25f * smallestSub, 0x8000},                 // signed zero
      {std::numeric_limits<float>::denorm_min(), 0},  // a float subnormal: zero
  };
  for (const auto& c : cases) EXPECT_EQ(half(c.value), c.bits) << c.value;
}

TEST(AudioSpectrum, RingTakesTheMeanAndWraps) {
  AudioCaptureRing& ring = *audioCaptureRingCreate();
  EXPECT_EQ(audioCaptureRing(), &ring);
  EXPECT_EQ(audioCaptureRingCreate(), &ring) << "one ring per process";
  EXPECT_EQ(ring.capacity, 65536u);
  // Bring the write position to 3 before the end, then write 5 frames across the wrap.
  const uint32_t start = ring.writePosition.load();
  const uint32_t skip = (ring.capacity - 3 - start) % ring.capacity;
  std::vector<float> silence(2 * size_t(skip), 0.0f);
  audio_capture_callback(nullptr, nullptr, silence.data(), skip);
  ASSERT_EQ(ring.writePosition.load(), ring.capacity - 3);
  const float frames[] = {1, 3, -2, 0, 0.5f, 0.5f, 4, -4, 7, 9};
  audio_capture_callback(nullptr, nullptr, frames, 5);
  EXPECT_EQ(ring.writePosition.load(), 2u);
  const float expected[] = {2, -1, 0.5f, 0, 8};
  const uint32_t at[] = {ring.capacity - 3, ring.capacity - 2, ring.capacity - 1, 0, 1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ring.samples[at[i]], expected[i]) << i;
}

}  // namespace
