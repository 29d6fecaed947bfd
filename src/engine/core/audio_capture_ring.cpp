// The capture ring and the capture callback.
#include "engine/core/audio_capture_ring.h"

#include <mutex>

namespace {
// Null until the first audioCaptureRingCreate; the release store and acquire loads make the zeroed
// samples visible to any thread that sees the ring.
std::atomic<AudioCaptureRing*> processRing{nullptr};
}  // namespace

AudioCaptureRing* audioCaptureRingCreate() {
  static std::once_flag once;
  // call_once lets concurrent first calls build exactly one ring.
  std::call_once(once, [] {
    auto* ring = new AudioCaptureRing();
    ring->samples = new float[AudioCaptureRing::kCapacity]();
    processRing.store(ring, std::memory_order_release);
  });
  return processRing.load(std::memory_order_acquire);
}

AudioCaptureRing* audioCaptureRing() { return processRing.load(std::memory_order_acquire); }

void audio_capture_callback(void*, void*, const void* input, uint32_t frameCount) {
  AudioCaptureRing* ring = processRing.load(std::memory_order_acquire);
  if (!ring || !input) return;
  const auto* in = static_cast<const float*>(input);
  uint32_t w = ring->writePosition.load(std::memory_order_relaxed);
  for (uint32_t f = 0; f < frameCount; ++f) {
    // Frame f occupies in[2f] and in[2f+1]; left 0.4 and right 0.2 store 0.3.
    ring->samples[w] = 0.5f * (in[2 * f] + in[2 * f + 1]);
    // Position 65535 wraps to 0.
    w = (w + 1) % ring->capacity;
    ring->writePosition.store(w, std::memory_order_relaxed);
  }
}
