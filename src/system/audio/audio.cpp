// The music output: decoding with libsndfile, playback through libpulse's threaded main loop.
//
// Sections: decoding - the PulseAudio backend (output, playback streams, position) - the calls.
//
// Position: each play or seek plays through a fresh PulseAudio stream that begins at a known
// byte of the music; the position is that byte plus the time the stream has played. A pause
// closes the stream and keeps the position it had reached. So neither a seek nor a pause has to
// reason about audio already queued in the server, nor about how the server's clock behaves
// while a stream is corked.
#include "system/audio/audio.h"

#include <pulse/error.h>
#include <pulse/thread-mainloop.h>
#include <pulse/context.h>
#include <pulse/stream.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "engine/core/log.h"

// ---- decoding ----------------------------------------------------------------------------------

namespace {

int16_t toSample(float v) {
  v = std::clamp(v, -1.0f, 1.0f);
  return int16_t(std::lrint(v * 32767.0f));
}

// The whole file as interleaved 16-bit stereo at 44.1 kHz: mono is doubled, further channels
// are left out, other rates are resampled linearly.
bool decodeFile(const std::string& path, std::vector<int16_t>& out, std::string& reason) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) {
    reason = sf_strerror(nullptr);
    return false;
  }
  if (info.channels < 1 || info.samplerate < 1) {
    sf_close(file);
    reason = "no audio channels";
    return false;
  }
  std::vector<float> stereo;  // interleaved, file rate
  stereo.reserve(size_t(std::max<sf_count_t>(info.frames, 0)) * 2);
  const int channels = info.channels;
  std::vector<float> chunk(size_t(4096) * channels);
  for (;;) {
    sf_count_t got = sf_readf_float(file, chunk.data(), 4096);
    if (got <= 0) break;
    for (sf_count_t f = 0; f < got; ++f) {
      const float* frame = &chunk[size_t(f) * channels];
      stereo.push_back(frame[0]);
      stereo.push_back(channels > 1 ? frame[1] : frame[0]);
    }
  }
  sf_close(file);
  const size_t frames = stereo.size() / 2;
  if (info.samplerate == kAudioRate) {
    out.resize(stereo.size());
    for (size_t i = 0; i < stereo.size(); ++i) out[i] = toSample(stereo[i]);
    return true;
  }
  const double step = double(info.samplerate) / double(kAudioRate);
  const size_t outFrames = size_t(double(frames) / step);
  out.resize(outFrames * 2);
  for (size_t i = 0; i < outFrames; ++i) {
    const double at = double(i) * step;
    const size_t a = std::min(size_t(at), frames - 1), b = std::min(a + 1, frames - 1);
    const float w = float(at - double(a));
    for (int c = 0; c < 2; ++c) out[i * 2 + c] = toSample(stereo[a * 2 + c] * (1.0f - w) + stereo[b * 2 + c] * w);
  }
  return true;
}

// ---- the PulseAudio backend --------------------------------------------------------------------

// One PulseAudio playback stream, playing the music from `base` onwards.
struct Segment {
  const std::vector<int16_t>* pcm = nullptr;
  pa_stream* stream = nullptr;
  uint64_t base = 0;   // music byte at the stream's time 0
  uint64_t write = 0;  // next music byte to hand to the server (main-loop thread)
  std::chrono::steady_clock::time_point started;  // when the stream began to play
};

struct Music {
  std::vector<int16_t> pcm;
  std::unique_ptr<Segment> segment;  // null until played
  uint64_t position = 0;             // where the next segment starts
  bool playing = false;
  uint64_t length() const { return uint64_t(pcm.size()) * 2; }
};

class PulseBackend final : public AudioBackend {
 public:
  ~PulseBackend() override { Free(); }

  AudioInitResult Init(int, int) override {
    if (context_) return AudioInitResult::Ok;
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return AudioInitResult::Failed;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "drevlin");
    if (!context_) {
      Free();
      return AudioInitResult::Failed;
    }
    pa_context_set_state_callback(context_, &PulseBackend::signal, loop_);
    if (pa_threaded_mainloop_start(loop_) < 0) {
      Free();
      return AudioInitResult::Failed;
    }
    pa_threaded_mainloop_lock(loop_);
    int error = 0;
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      error = pa_context_errno(context_);
    } else {
      for (;;) {
        pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) {
          error = pa_context_errno(context_);
          break;
        }
        pa_threaded_mainloop_wait(loop_);
      }
    }
    pa_threaded_mainloop_unlock(loop_);
    if (error == 0) return AudioInitResult::Ok;
    LOG_ERROR("Cannot reach the audio server: %s", pa_strerror(error));
    Free();
    const bool noServer = error == PA_ERR_CONNECTIONREFUSED || error == PA_ERR_INVALIDSERVER ||
                          error == PA_ERR_TIMEOUT || error == PA_ERR_CONNECTIONTERMINATED ||
                          error == PA_ERR_NOENTITY;
    return noServer ? AudioInitResult::NoServer : AudioInitResult::Failed;
  }

  AudioStream StreamCreateFile(const std::string& path) override {
    auto music = std::make_unique<Music>();
    std::string reason;
    if (!decodeFile(path, music->pcm, reason)) {
      LOG_WARN("Cannot decode music file <%s>: %s", path.c_str(), reason.c_str());
      return 0;
    }
    AudioStream handle = nextHandle_++;
    streams_[handle] = std::move(music);
    return handle;
  }

  bool Start() override { return context_ != nullptr; }

  bool ChannelPlay(AudioStream handle, bool restart) override {
    Music* music = find(handle);
    if (!music || !context_) return false;
    if (restart) {
      dropSegment(*music);
      music->position = 0;
    }
    music->playing = true;
    return music->segment || openSegment(*music);
  }

  bool ChannelPause(AudioStream handle) override {
    Music* music = find(handle);
    if (!music) return false;
    music->position = positionOf(*music);
    music->playing = false;
    dropSegment(*music);
    return true;
  }

  uint64_t ChannelGetPosition(AudioStream handle) override {
    Music* music = find(handle);
    return music ? positionOf(*music) : 0;
  }

  uint64_t ChannelGetLength(AudioStream handle) override {
    Music* music = find(handle);
    return music ? music->length() : 0;
  }

  bool ChannelSetPosition(AudioStream handle, uint64_t bytes) override {
    Music* music = find(handle);
    if (!music) return false;
    dropSegment(*music);
    music->position = std::min(bytes - bytes % kAudioBytesPerFrame, music->length());
    return !music->playing || openSegment(*music);
  }

  uint64_t ChannelGetDevicePosition(AudioStream handle) override {
    Music* music = find(handle);
    return music ? devicePositionOf(*music) : 0;
  }

  bool ChannelIsPlaying(AudioStream handle) override {
    Music* music = find(handle);
    return music && music->playing;
  }

  void Free() override {
    for (auto& [handle, music] : streams_) dropSegment(*music);
    streams_.clear();
    if (loop_) pa_threaded_mainloop_stop(loop_);
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    if (loop_) {
      pa_threaded_mainloop_free(loop_);
      loop_ = nullptr;
    }
  }

 private:
  static void signal(pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }
  static void streamSignal(pa_stream*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

  // Runs on the main-loop thread: the music from `write` on, then silence.
  static void feed(pa_stream* stream, size_t requested, void* data) {
    Segment* segment = static_cast<Segment*>(data);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(segment->pcm->data());
    const uint64_t length = uint64_t(segment->pcm->size()) * 2;
    while (requested > 0) {
      void* buffer = nullptr;
      size_t n = requested;
      if (pa_stream_begin_write(stream, &buffer, &n) < 0 || !buffer || n == 0) return;
      const size_t music = segment->write < length ? size_t(std::min<uint64_t>(n, length - segment->write)) : 0;
      if (music) std::memcpy(buffer, bytes + segment->write, music);
      if (music < n) std::memset(static_cast<uint8_t*>(buffer) + music, 0, n - music);
      pa_stream_write(stream, buffer, n, nullptr, 0, PA_SEEK_RELATIVE);
      segment->write += n;
      requested -= std::min(requested, n);
    }
  }

  // The position: the segment's first byte plus the time it has played on the steady clock.
  // (The server's own stream clock runs ahead of the data on a sink that pulls in large blocks,
  // such as a null sink, and then stalls; it is kept for comparison: devicePositionOf.)
  uint64_t positionOf(Music& music) {
    if (!music.segment) return music.position;
    const double played = std::chrono::duration<double>(std::chrono::steady_clock::now() - music.segment->started).count();
    const uint64_t bytes = music.segment->base + uint64_t(played * kAudioRate) * kAudioBytesPerFrame;
    return std::min(bytes, music.length());
  }

  uint64_t devicePositionOf(Music& music) {
    if (!music.segment) return music.position;
    lock();
    pa_usec_t usec = 0;
    const bool known = pa_stream_get_time(music.segment->stream, &usec) == 0;
    unlock();
    uint64_t bytes = music.segment->base;
    if (known) bytes += uint64_t(double(usec) * kAudioRate / 1e6) * kAudioBytesPerFrame;
    return std::min(bytes, music.length());
  }

  bool openSegment(Music& music) {
    auto segment = std::make_unique<Segment>();
    segment->pcm = &music.pcm;
    segment->base = music.position;
    segment->write = music.position;
    lock();
    const pa_sample_spec format{PA_SAMPLE_S16LE, uint32_t(kAudioRate), 2};
    pa_stream* stream = pa_stream_new(context_, "music", &format, nullptr);
    bool ready = false;
    if (stream) {
      pa_stream_set_state_callback(stream, &PulseBackend::streamSignal, loop_);
      pa_stream_set_write_callback(stream, &PulseBackend::feed, segment.get());
      pa_buffer_attr attr;
      attr.maxlength = uint32_t(-1);
      attr.tlength = uint32_t(pa_usec_to_bytes(100000, &format));
      attr.prebuf = 0;  // play at once: waiting to fill would stall a stream fed only on request
      attr.minreq = uint32_t(-1);
      attr.fragsize = uint32_t(-1);
      const int flags = PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY;
      if (pa_stream_connect_playback(stream, nullptr, &attr, pa_stream_flags_t(flags), nullptr, nullptr) == 0) {
        for (;;) {
          pa_stream_state_t state = pa_stream_get_state(stream);
          if (state == PA_STREAM_READY) {
            ready = true;
            break;
          }
          if (!PA_STREAM_IS_GOOD(state)) break;
          pa_threaded_mainloop_wait(loop_);
        }
      }
      if (!ready) {
        LOG_ERROR("Cannot open a playback stream: %s", pa_strerror(pa_context_errno(context_)));
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
      }
    }
    unlock();
    if (!ready) return false;
    segment->stream = stream;
    segment->started = std::chrono::steady_clock::now();
    music.segment = std::move(segment);
    return true;
  }

  // Remembers where the segment was and closes its stream.
  void dropSegment(Music& music) {
    if (!music.segment) return;
    Segment& segment = *music.segment;
    lock();
    pa_stream_set_write_callback(segment.stream, nullptr, nullptr);
    pa_stream_set_state_callback(segment.stream, nullptr, nullptr);
    pa_stream_disconnect(segment.stream);
    pa_stream_unref(segment.stream);
    unlock();
    music.segment.reset();
  }

  Music* find(AudioStream handle) {
    auto it = streams_.find(handle);
    return it == streams_.end() ? nullptr : it->second.get();
  }
  void lock() {
    if (loop_) pa_threaded_mainloop_lock(loop_);
  }
  void unlock() {
    if (loop_) pa_threaded_mainloop_unlock(loop_);
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::map<AudioStream, std::unique_ptr<Music>> streams_;
  AudioStream nextHandle_ = 1;
};

AudioBackend* installed = nullptr;

}  // namespace

// ---- the calls ---------------------------------------------------------------------------------

AudioBackend* audioPulseBackend() {
  static PulseBackend backend;
  return &backend;
}

AudioBackend* audioSetBackend(AudioBackend* backend) {
  AudioBackend* previous = audioBackend();
  installed = backend;
  return previous;
}

AudioBackend* audioBackend() { return installed ? installed : audioPulseBackend(); }

AudioInitResult audioInit(int device, int frequency) { return audioBackend()->Init(device, frequency); }
AudioStream audioStreamCreateFile(const std::string& path) { return audioBackend()->StreamCreateFile(path); }
bool audioStart() { return audioBackend()->Start(); }
bool audioChannelPlay(AudioStream stream, bool restart) { return audioBackend()->ChannelPlay(stream, restart); }
bool audioChannelPause(AudioStream stream) { return audioBackend()->ChannelPause(stream); }
uint64_t audioChannelGetPosition(AudioStream stream) { return audioBackend()->ChannelGetPosition(stream); }
uint64_t audioChannelGetLength(AudioStream stream) { return audioBackend()->ChannelGetLength(stream); }
uint64_t audioChannelGetDevicePosition(AudioStream stream) { return audioBackend()->ChannelGetDevicePosition(stream); }
bool audioChannelSetPosition(AudioStream stream, uint64_t bytes) { return audioBackend()->ChannelSetPosition(stream, bytes); }
bool audioChannelIsPlaying(AudioStream stream) { return audioBackend()->ChannelIsPlaying(stream); }
void audioFree() { audioBackend()->Free(); }

double audioChannelBytes2Seconds(AudioStream, uint64_t bytes) {
  return double(bytes / kAudioBytesPerFrame) / double(kAudioRate);
}

uint64_t audioChannelSeconds2Bytes(AudioStream, double seconds) {
  if (!(seconds > 0.0)) return 0;
  // To the nearest frame: a time made from a frame count (f / 100 s) lands on its own sample
  // even when the product comes out a hair below it.
  return uint64_t(std::llround(seconds * kAudioRate)) * kAudioBytesPerFrame;
}
