// One frame of the audio loopback spectrogram at its default size (512 x 512 r16f): the spectrum
// of the ring's newest 1024 samples, the scroll of the CPU image and the upload of its 512 KiB,
// waited for; beside a plain txtUpdate of the same bytes into the same texture, timed in the same
// iterations. The ring holds noise written through the capture callback; no capture is opened.
#include <benchmark/benchmark.h>
#include <vulkan/vulkan_core.h>

#include <chrono>
#include <random>
#include <vector>

#include "engine/api/grd_context.h"
#include "engine/api/grd_texture.h"
#include "engine/api/image.h"
#include "engine/api/texture_upload.h"
#include "engine/core/audio_capture_ring.h"
#include "engine/core/log.h"
#include "engine/graph/project.h"
#include "engine/pipeline/grd_pipelines.h"
#include "fx/image/audio_spectrum.h"
#include "fx/image/texgenloopbackfx.h"

namespace {

struct Setup {
  texgenloopbackfx* node = nullptr;
  bool ok = false;
};

Setup& setup() {
  static Setup s;
  static bool done = false;
  if (done) return s;
  done = true;
  consoleLogging = false;
  if (!gfxReady()) {
    SetupVulkan(VulkanSetupOptions{});
    grdPipelinesInstall();
  }
  projectMakeCurrent(new Project("bench"));
  audioCaptureRingCreate();
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> frames(2 * 4096);
  for (float& v : frames) v = uniform(rng);
  audio_capture_callback(nullptr, nullptr, frames.data(), 4096);
  s.node = static_cast<texgenloopbackfx*>(texgenloopbackfx::Create("Loopback"));
  s.node->VariablesLoaded();
  s.ok = s.node->target && s.node->target->id && s.node->image;
  return s;
}

template <class Work>
double waited(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  vkDeviceWaitIdle(gfxDevice());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The iteration time is the loopback frame's; "upload_ms" is the plain upload's mean and
// "x_upload" the frame's time over it.
void BM_LoopbackFrame(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("no device");
    return;
  }
  auto frame = [&] { s.node->UpdateSpectrogram(); };
  auto upload = [&] { txtUpdate(s.node->target, s.node->image); };
  waited(frame);
  waited(upload);
  double uploadTime = 0, frameTime = 0;
  for (auto _ : state) {
    uploadTime += waited(upload);
    const double t = waited(frame);
    frameTime += t;
    state.SetIterationTime(t);
  }
  const double n = double(state.iterations());
  state.counters["upload_ms"] = n > 0 ? 1e3 * uploadTime / n : 0.0;
  state.counters["x_upload"] = uploadTime > 0 ? frameTime / uploadTime : 0.0;
}
BENCHMARK(BM_LoopbackFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The spectrum alone (window, transform, magnitudes), on the CPU.
void BM_Spectrum(benchmark::State& state) {
  AudioCaptureRing* ring = audioCaptureRingCreate();
  float spectrum[kSpectrumBins];
  for (auto _ : state) {
    audio_compute_spectrum(*ring, spectrum);
    benchmark::DoNotOptimize(spectrum);
  }
}
BENCHMARK(BM_Spectrum)->Unit(benchmark::kMicrosecond);

}  // namespace
