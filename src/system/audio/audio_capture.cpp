// Loopback capture through libpulse's simple record API, read on a detached thread.
#include "system/audio/audio_capture.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <mutex>
#include <thread>

#include "engine/core/audio_capture_ring.h"
#include "engine/core/log.h"

namespace {

constexpr uint32_t kBlockFrames = 256;  // about 5.8 ms a block

bool started = false;

// Reads blocks until the stream fails (the server went away); the stream is kept to the end.
void captureLoop(pa_simple* stream) {
  static float block[kBlockFrames * kAudioCaptureChannels];
  for (;;) {
    int error = 0;
    if (pa_simple_read(stream, block, sizeof block, &error) < 0) {
      LOG_ERROR("Audio capture stopped: %s", pa_strerror(error));
      return;
    }
    audio_capture_callback(nullptr, nullptr, block, kBlockFrames);
  }
}

bool open() {
  audioCaptureRingCreate();
  pa_sample_spec sampleFormat{};
  sampleFormat.format = PA_SAMPLE_FLOAT32LE;
  sampleFormat.channels = kAudioCaptureChannels;
  sampleFormat.rate = kAudioCaptureRate;
  pa_buffer_attr attr{};
  attr.maxlength = uint32_t(-1);
  attr.tlength = uint32_t(-1);
  attr.prebuf = uint32_t(-1);
  attr.minreq = uint32_t(-1);
  attr.fragsize = kBlockFrames * kAudioCaptureChannels * sizeof(float);
  int error = 0;
  pa_simple* stream = pa_simple_new(nullptr, "drevlin", PA_STREAM_RECORD, "@DEFAULT_MONITOR@", "loopback capture",
                                    &sampleFormat, nullptr, &attr, &error);
  if (!stream) {
    LOG_ERROR("Cannot capture what the machine plays: %s", pa_strerror(error));
    return false;
  }
  // The stream and the thread live until the process ends.
  std::thread(captureLoop, stream).detach();
  return true;
}

}  // namespace

bool audioCaptureStart() {
  static std::once_flag once;
  std::call_once(once, [] { started = open(); });
  return started;
}
