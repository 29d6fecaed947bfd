// The loopback spectrogram against the test audio server (scripts/with-pulse.sh): what is played
// into the null sink is captured from its monitor and shows in the texture. A tone peaks at its
// bin; a sweep's spectrogram is written as a PNG beside the test for a person to look at.
#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>
#include <thread>
#include <vector>

#include "engine/core/audio_capture_ring.h"
#include "fx/image/audio_spectrum.h"
#include "fx/image/texgenloopbackfx.h"
#include "support/gpu/draw_fixture.h"
#include "system/audio/audio_capture.h"
#include "texture_processor_fixture.h"

namespace {

using namespace std::chrono_literals;

// Plays `wave(sample index)` on both channels into the default sink until destroyed.
class Player {
 public:
  explicit Player(std::function<float(uint64_t)> wave) : wave_(std::move(wave)) {
    pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, 44100, 2};
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = 2048 * 8;  // about 46 ms ahead, so what is heard follows what is written
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    int error = 0;
    stream_ = pa_simple_new(nullptr, "drevlin-test", PA_STREAM_PLAYBACK, nullptr, "tone", &sampleFormat, nullptr, &attr,
                            &error);
    if (!stream_) {
      error_ = pa_strerror(error);
      return;
    }
    thread_ = std::thread([this] {
      std::vector<float> block(2 * 512);
      uint64_t n = 0;
      while (!stop_) {
        for (size_t i = 0; i < 512; ++i, ++n) block[2 * i] = block[2 * i + 1] = wave_(n);
        int e = 0;
        if (pa_simple_write(stream_, block.data(), block.size() * sizeof(float), &e) < 0) return;
      }
    });
  }
  ~Player() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (stream_) pa_simple_free(stream_);
  }
  bool ok() const { return stream_ != nullptr; }
  std::string error_;

 private:
  std::function<float(uint64_t)> wave_;
  pa_simple* stream_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

float loudestBin(const std::vector<float>& row, size_t* at = nullptr) {
  size_t best = 0;
  for (size_t k = 1; k < row.size(); ++k)
    if (row[k] > row[best]) best = k;
  if (at) *at = best;
  return row[best];
}

class LoopbackCaptureTest : public TexMergeTest {
 protected:
  static void SetUpTestSuite() { loopbackCaptureInstall({&audioCaptureStart}); }
  texgenloopbackfx* make(const char* name, int width, int height) {
    auto* node = static_cast<texgenloopbackfx*>(makeNode("TextureGeneratorLoopback", name));
    if (!node) return nullptr;
    CvarTreeFindVariable("Width", node->GetCvarTree())->value[0] = float(width);
    CvarTreeFindVariable("Height", node->GetCvarTree())->value[0] = float(height);
    node->VariablesLoaded();
    return node;
  }
  // Waits until the ring's spectrum is loud at `bin` (or a few seconds have passed).
  static bool waitForBin(size_t lo, size_t hi) {
    std::vector<float> spectrum(kSpectrumBins);
    for (int i = 0; i < 300; ++i) {
      audio_compute_spectrum(*audioCaptureRingCreate(), spectrum.data());
      size_t at = 0;
      if (loudestBin(spectrum, &at) > 1.0f && at >= lo && at <= hi) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

TEST_F(LoopbackCaptureTest, ToneAndSweep) {
  auto* node = make("Loopback", 512, 128);
  ASSERT_NE(node, nullptr);
  node->UpdateSpectrogram();  // opens the capture
  ASSERT_TRUE(audioCaptureStart()) << "the test server's monitor cannot be captured";

  {
    // 1 kHz: bin 1000 / (44100 / 1024) = 23.2.
    Player tone([](uint64_t n) { return 0.5f * float(std::sin(2 * std::numbers::pi * 1000.0 * double(n) / 44100)); });
    ASSERT_TRUE(tone.ok()) << tone.error_;
    EXPECT_TRUE(waitForBin(22, 24)) << "the tone never reached the ring";
    std::this_thread::sleep_for(50ms);
    node->UpdateSpectrogram();
    gpu_finish();
    const std::vector<float> texels = readR16f(node->target);
    const std::vector<float> row0(texels.begin(), texels.begin() + 512);
    size_t at = 0;
    const float peak = loudestBin(row0, &at);
    EXPECT_EQ(at, 23u);
    // A Hann-windowed sine of amplitude 0.5 peaks near 0.5 x 0.5 x 512 x 0.5 = 64.
    EXPECT_GT(peak, 20.0f);
    EXPECT_LT(row0[100], peak * 1e-2f) << "far from the tone the spectrum is quiet";
  }

  // An exponential sweep from 200 Hz to 16 kHz over 2.5 s, one row every 20 ms.
  const double seconds = 2.5, f0 = 200, f1 = 16000, k = std::log(f1 / f0) / seconds;
  Player sweep([=](uint64_t n) {
    const double t = std::fmod(double(n) / 44100.0, seconds);
    return 0.5f * float(std::sin(2 * std::numbers::pi * f0 * (std::exp(k * t) - 1.0) / k));
  });
  ASSERT_TRUE(sweep.ok()) << sweep.error_;
  EXPECT_TRUE(waitForBin(4, 8)) << "the sweep's start never reached the ring";
  for (int frame = 0; frame < 120; ++frame) {
    node->UpdateSpectrogram();
    std::this_thread::sleep_for(20ms);
  }
  gpu_finish();
  const std::vector<float> texels = readR16f(node->target);
  std::vector<uint8_t> png(512 * 128 * 4);
  for (size_t i = 0; i < 512 * 128; ++i) {
    // Decibels over 80 dB below the loudest a sine of this level reaches.
    const float db = 20.0f * std::log10(std::max(texels[i], 1e-6f) / 64.0f);
    const auto v = uint8_t(std::clamp((db + 80.0f) / 80.0f, 0.0f, 1.0f) * 255.0f);
    png[i * 4] = v;
    png[i * 4 + 1] = uint8_t(v / 2);
    png[i * 4 + 2] = uint8_t(255 - v);
    png[i * 4 + 3] = 255;
  }
  EXPECT_TRUE(writePng("loopback_sweep_spectrogram.png", png, 512, 128));
  // The transform shows a tone at bin k and a mirror image at 512 - k (the odd samples sit two
  // places early), so the sweep draws two curves; folded to min(k, 512 - k) they are one, rising
  // with the sweep up to 11 kHz (bin 256) and falling for the last tenth of it. Going from older to
  // newer rows the folded peak rises or stays in most steps, the sweep's restart aside.
  const auto foldedPeak = [&](size_t r) {
    size_t at = 0;
    loudestBin(std::vector<float>(texels.begin() + long(r * 512), texels.begin() + long(r * 512 + 512)), &at);
    return std::min(at, 512 - at);
  };
  int rising = 0, rows = 0;
  for (size_t r = 126; r >= 1; --r) {
    const size_t older = foldedPeak(r + 1), newer = foldedPeak(r);
    if (older > newer + 60) continue;  // the sweep starting again
    ++rows;
    if (newer >= older) ++rising;
  }
  EXPECT_GT(rising, rows * 3 / 4) << "the spectrogram does not follow the sweep upwards";
}

}  // namespace
