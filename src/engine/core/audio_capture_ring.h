#pragma once
// The process's ring of captured mono samples: the capture thread writes every sample it
// receives into it, the spectrogram nodes read the newest samples from it on the main thread.
//
// One writer (audio_capture_callback on the capture thread), readers on the main thread only,
// no lock: the write position is stored after each sample and loaded once per read, both
// atomically (relaxed). A window read while the callback writes may mix samples of two moments.
// The ring is made once, zeroed, before any capture starts, and never freed.
#include <atomic>
#include <cstdint>

struct AudioCaptureRing {
  static constexpr uint32_t kCapacity = 65536;
  uint32_t capacity = kCapacity;
  std::atomic<uint32_t> writePosition{0};  // index of the next sample to write, 0 to capacity - 1
  float* samples = nullptr;                // capacity mono samples, zero at creation
};

// The process's ring, made (zeroed, write position 0) on the first call; the same ring after.
AudioCaptureRing* audioCaptureRingCreate();
// The process's ring, or null before audioCaptureRingCreate.
AudioCaptureRing* audioCaptureRing();

// What the capture thread calls with each block it reads: for each interleaved stereo float frame
// in order, the mean of its two channels is written at the write position, which then advances
// (wrapping). `device` and `output` are not used. Nothing is done before the ring exists.
// Constant work per sample; never blocks or allocates.
void audio_capture_callback(void* device, void* output, const void* input, uint32_t frameCount);
