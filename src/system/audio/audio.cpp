// The music output: decoding with libsndfile, playback through libpulse's threaded main loop.
//
// Sections: decoding - the PulseAudio backend (output, playback streams, position) - the calls.
//
// Position: each play or seek plays through a fresh PulseAudio stream that begins at a known
// byte of the music; the position is that byte plus what the server says the stream has played
// (its read index less the sink's latency), asked for every few milliseconds. A pause closes the
// stream and keeps the position it had reached. So neither a seek nor a pause has to reason about
// audio already queued in the server, nor about how the server's clock behaves while a stream is
// corked; and when the server stalls, the position stalls with the music instead of running on.
#include "system/audio/audio.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "engine/core/log.h"

// ---- decoding ----------------------------------------------------------------------------------

namespace {

// A float sample of [-1, 1] as 16 bits; the 1/32768 steps libsndfile reads 16-bit PCM as come
// back to the same sample.
int16_t toSample(float v) { return int16_t(std::clamp(std::lrint(double(v) * 32768.0), -32768l, 32767l)); }

// Bytes one sample takes in a file of an uncompressed kind; 0 for compressed data, whose size
// says nothing firm about its length.
int sampleBytes(int format) {
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_FLAC:
    case SF_FORMAT_OGG:
    case SF_FORMAT_MPEG:
      return 0;
    default:
      break;
  }
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
      return 1;
    case SF_FORMAT_PCM_16:
      return 2;
    case SF_FORMAT_PCM_24:
      return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
      return 4;
    case SF_FORMAT_DOUBLE:
      return 8;
    default:
      return 0;
  }
}

// Turns stereo frames at the file's rate into the output format as they are decoded: linear
// interpolation for other rates, at most `limit` output frames.
class Resampler {
 public:
  Resampler(int rate, std::vector<int16_t>& out, uint64_t limit)
      : step_(double(rate) / double(kAudioRate)), out_(out), limit_(limit) {}

  // False once the output is full.
  bool push(float left, float right) {
    const float cur[2] = {left, right};
    const double n = double(in_);
    if (in_ == 0) prev_[0] = left, prev_[1] = right;
    while (outFrames() < limit_ && nextAt() <= n) {
      const float w = in_ == 0 ? 1.0f : float(nextAt() - (n - 1.0));
      for (int c = 0; c < 2; ++c) out_.push_back(toSample(prev_[c] * (1.0f - w) + cur[c] * w));
    }
    prev_[0] = left, prev_[1] = right;
    ++in_;
    return outFrames() < limit_;
  }
  // The output frames that fall between the last input frame and the end of the input repeat it.
  void finish() {
    if (in_ == 0) return;
    const uint64_t total = std::min(uint64_t(double(in_) / step_), limit_);
    while (outFrames() < total)
      for (int c = 0; c < 2; ++c) out_.push_back(toSample(prev_[c]));
  }
  uint64_t inputFrames() const { return in_; }

 private:
  uint64_t outFrames() const { return out_.size() / 2; }
  double nextAt() const { return double(outFrames()) * step_; }

  double step_;
  std::vector<int16_t>& out_;
  uint64_t limit_;
  uint64_t in_ = 0;
  float prev_[2] = {0, 0};
};

// The whole file as interleaved 16-bit stereo at 44.1 kHz: mono is doubled, further channels
// are left out, other rates are resampled linearly. Only a regular file is opened (a FIFO or a
// device would block or never end), and its header must describe a stream worth playing.
bool decodeFile(const std::string& path, std::vector<int16_t>& out, AudioFileError& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error.missing = errno == ENOENT;
    error.reason = std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    error.reason = std::strerror(errno);
    ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error.reason = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
    ::close(fd);
    return false;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  SF_INFO info{};
  SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);  // closes fd, opened or not
  if (!file) {
    error.reason = st.st_size == 0 ? "the file is empty" : sf_strerror(nullptr);
    return false;
  }
  char why[160] = "";
  const int bytes = sampleBytes(info.format);
  if (info.samplerate < kAudioMinFileRate || info.samplerate > kAudioMaxFileRate) {
    std::snprintf(why, sizeof why, "its header gives a sample rate of %d Hz (%d to %d Hz are played)", info.samplerate,
                  kAudioMinFileRate, kAudioMaxFileRate);
  } else if (info.channels < 1 || info.channels > kAudioMaxFileChannels) {
    std::snprintf(why, sizeof why, "its header gives %d channels (1 to %d are played)", info.channels,
                  kAudioMaxFileChannels);
  } else if (info.frames <= 0) {
    std::snprintf(why, sizeof why, "its header gives no audio frames");
  } else if (bytes > 0 && uint64_t(info.frames) > uint64_t(st.st_size) / uint64_t(bytes * info.channels)) {
    std::snprintf(why, sizeof why, "its header gives %lld frames, more than its %lld bytes hold",
                  static_cast<long long>(info.frames), static_cast<long long>(st.st_size));
  }
  if (why[0]) {
    sf_close(file);
    error.reason = why;
    return false;
  }
  const uint64_t limit = uint64_t(kAudioMaxSeconds) * kAudioRate;
  const int channels = info.channels;
  constexpr sf_count_t kChunk = 4096;
  std::vector<float> chunk(size_t(kChunk) * size_t(channels));
  out.clear();
  Resampler resampler(info.samplerate, out, limit);
  bool full = false;
  while (!full) {
    const sf_count_t got = sf_readf_float(file, chunk.data(), kChunk);
    if (got <= 0) break;
    for (sf_count_t f = 0; f < got && !full; ++f) {
      const float* frame = &chunk[size_t(f) * size_t(channels)];
      full = !resampler.push(frame[0], channels > 1 ? frame[1] : frame[0]);
    }
  }
  resampler.finish();
  sf_close(file);
  out.shrink_to_fit();
  const double claimed = double(info.frames) / info.samplerate;
  const double decoded = double(resampler.inputFrames()) / info.samplerate;
  if (out.empty()) {
    error.reason = "it holds no audio that can be decoded";
    return false;
  }
  if (full) {
    LOG_WARN("The music <%s> is cut at %d seconds", path.c_str(), kAudioMaxSeconds);
  } else if (uint64_t(resampler.inputFrames()) < uint64_t(info.frames)) {
    LOG_WARN("The music <%s> ends after %.2f s of audio; its header says %.2f s", path.c_str(), decoded, claimed);
  }
  return true;
}

// ---- the PulseAudio backend --------------------------------------------------------------------

// What the server last told of a stream's playback, in frames of the stream (its time 0 is frame 0).
struct Timing {
  bool known = false;
  bool playing = false;       // not corked and not underrun: the position moves
  double frames = 0;          // being heard at `at` (the server's read index less its latency)
  double written = 0;         // handed to the server: it cannot play further
  std::chrono::steady_clock::time_point at;
};

// One PulseAudio playback stream, playing the music from `base` onwards.
struct Segment {
  const std::vector<int16_t>* pcm = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  pa_time_event* poll = nullptr;         // asks the server for the stream's timing every kTimingPollUsec
  pa_operation* asking = nullptr;        // the timing request in flight
  std::chrono::steady_clock::time_point askedAt;
  Timing timing;                         // written on the main-loop thread, read under its lock
  uint64_t base = 0;                     // music byte at the stream's time 0
  uint64_t write = 0;                    // next music byte to hand to the server (main-loop thread)
  double answered = 0;                   // the last position answered (frames), so it never steps back
  bool asked = false;                    // the position was asked for since the stream began
  std::atomic<uint64_t>* requests = nullptr;  // the backend's count of timing requests
};

struct Music {
  std::vector<int16_t> pcm;
  std::unique_ptr<Segment> segment;  // null until played
  uint64_t position = 0;             // where the next segment starts
  bool playing = false;
  uint64_t length() const { return uint64_t(pcm.size()) * 2; }
};

// How often the server is asked for a stream's timing (50 times a second: between answers the
// position runs on by the steady clock, so asking more often buys no precision, only work for
// both processes; a server that stops is then noticed within one interval); how long an
// unanswered request is taken for a slow answer rather than a stopped server; how far the
// position runs past an answer at most (the audio the server holds bounds it too).
constexpr pa_usec_t kTimingPollUsec = 20000;
constexpr double kTimingTrustSeconds = 0.005;
constexpr double kTimingRunSeconds = 0.25;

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
    lastError_ = {};
    if (!decodeFile(path, music->pcm, lastError_)) {
      LOG_WARN("Cannot decode music file <%s>: %s", path.c_str(), lastError_.reason.c_str());
      return 0;
    }
    AudioStream handle = nextHandle_++;
    streams_[handle] = std::move(music);
    return handle;
  }

  AudioFileError LastFileError() override { return lastError_; }
  uint64_t TimingRequests() const { return timingRequests_.load(std::memory_order_relaxed); }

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
    // While playing, the new stream joins before the old one leaves: a sink left without
    // streams may render far ahead in silence, which a new stream would then wait behind.
    std::unique_ptr<Segment> old = std::move(music->segment);
    music->position = std::min(bytes - bytes % kAudioBytesPerFrame, music->length());
    const bool ok = !music->playing || openSegment(*music);
    closeSegment(old);
    return ok;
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

  // Runs on the main-loop thread: asks for the stream's timing unless an answer is awaited.
  static void pollTiming(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* data) {
    Segment* segment = static_cast<Segment*>(data);
    // This thread feeds the server and reads its clock: on a busy machine it should not wait
    // behind ordinary work (real-time scheduling where the system allows it; quietly not
    // otherwise).
    static thread_local bool prioritised = false;
    if (!prioritised) {
      prioritised = true;
      sched_param param{};
      param.sched_priority = 5;
      pthread_setschedparam(pthread_self(), SCHED_RR, &param);
    }
    if (!segment->asking) {
      segment->asking = pa_stream_update_timing_info(segment->stream, &PulseBackend::timingArrived, segment);
      segment->askedAt = std::chrono::steady_clock::now();
      segment->requests->fetch_add(1, std::memory_order_relaxed);
    }
    pa_context_rttime_restart(segment->context, event, pa_rtclock_now() + kTimingPollUsec);
  }

  // Runs on the main-loop thread. The answer carries the (system clock) time it was true at;
  // its age, within the time since the request, dates it on the steady clock, so an answer that
  // waited for this thread is not taken for a fresh one.
  static void timingArrived(pa_stream* stream, int success, void* data) {
    Segment* segment = static_cast<Segment*>(data);
    const auto now = std::chrono::steady_clock::now();
    if (segment->asking) {
      pa_operation_unref(segment->asking);
      segment->asking = nullptr;
    }
    // (A write since the request leaves the answer's write index stale, not its read index; what
    // was written is counted here anyway.)
    const pa_timing_info* info = success ? pa_stream_get_timing_info(stream) : nullptr;
    if (!info || info->read_index_corrupt) return;
    Timing& t = segment->timing;
    timeval wall;
    pa_gettimeofday(&wall);
    const auto sinceAsked = std::chrono::duration_cast<std::chrono::microseconds>(now - segment->askedAt);
    int64_t age = pa_timeval_cmp(&wall, &info->timestamp) > 0 ? int64_t(pa_timeval_diff(&wall, &info->timestamp)) : 0;
    age = std::min<int64_t>(age, sinceAsked.count());
    t.at = now - std::chrono::microseconds(age);
    const double latency = double(info->sink_usec) * 1e-6 * kAudioRate;
    t.frames = std::max(0.0, double(std::max<int64_t>(info->read_index, 0) / kAudioBytesPerFrame) - latency);
    t.written = double((segment->write - segment->base) / kAudioBytesPerFrame);
    t.playing = info->playing != 0;
    t.known = true;
  }

  // The position: what the server last told, run on by the steady clock while it plays, never
  // past the audio it holds, never behind the last answer. A request the server leaves
  // unanswered for kTimingTrustSeconds means it has stopped (and the sink with it): the position
  // then waits for its answer. (A late request of our own thread proves nothing, so the steady
  // clock runs on then, up to kTimingRunSeconds.)
  uint64_t positionOf(Music& music) {
    if (!music.segment) return music.position;
    Segment& segment = *music.segment;
    // The first question after a play or a seek is answered with where it began, whatever the
    // server has played meanwhile: callers rely on reading back the position they set.
    if (!segment.asked) {
      segment.asked = true;
      return std::min(segment.base, music.length());
    }
    const auto now = std::chrono::steady_clock::now();
    lock();
    const Timing t = segment.timing;
    const bool waiting = segment.asking != nullptr;
    const auto askedAt = segment.askedAt;
    unlock();
    double frames = segment.answered;
    if (t.known) {
      double ran = 0;
      if (t.playing) {
        using Seconds = std::chrono::duration<double>;
        ran = Seconds(now - t.at).count();
        if (waiting && askedAt > t.at) ran = std::min(ran, Seconds(askedAt - t.at).count() + kTimingTrustSeconds);
        ran = std::clamp(ran, 0.0, kTimingRunSeconds);
      }
      frames = std::max(frames, std::min(t.frames + ran * kAudioRate, std::max(t.frames, t.written)));
    }
    segment.answered = frames;
    const uint64_t bytes = segment.base + uint64_t(frames) * kAudioBytesPerFrame;
    return std::min(bytes, music.length());
  }

  bool openSegment(Music& music) {
    auto segment = std::make_unique<Segment>();
    segment->requests = &timingRequests_;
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
      const int flags = PA_STREAM_ADJUST_LATENCY;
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
    if (ready) {
      segment->stream = stream;
      segment->context = context_;
      segment->poll = pa_context_rttime_new(context_, pa_rtclock_now() + kTimingPollUsec, &PulseBackend::pollTiming,
                                            segment.get());
    }
    unlock();
    if (!ready) return false;
    music.segment = std::move(segment);
    return true;
  }

  void dropSegment(Music& music) { closeSegment(music.segment); }

  // Closes the segment's stream, if any.
  void closeSegment(std::unique_ptr<Segment>& held) {
    if (!held) return;
    Segment& segment = *held;
    lock();
    if (segment.poll) pa_threaded_mainloop_get_api(loop_)->time_free(segment.poll);
    if (segment.asking) {
      pa_operation_cancel(segment.asking);
      pa_operation_unref(segment.asking);
    }
    pa_stream_set_write_callback(segment.stream, nullptr, nullptr);
    pa_stream_set_state_callback(segment.stream, nullptr, nullptr);
    pa_stream_disconnect(segment.stream);
    pa_stream_unref(segment.stream);
    unlock();
    held.reset();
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
  AudioFileError lastError_;
  std::atomic<uint64_t> timingRequests_{0};  // written on the main-loop thread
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
AudioFileError audioLastFileError() { return audioBackend()->LastFileError(); }
bool audioStart() { return audioBackend()->Start(); }
bool audioChannelPlay(AudioStream stream, bool restart) { return audioBackend()->ChannelPlay(stream, restart); }
bool audioChannelPause(AudioStream stream) { return audioBackend()->ChannelPause(stream); }
uint64_t audioChannelGetPosition(AudioStream stream) { return audioBackend()->ChannelGetPosition(stream); }
uint64_t audioChannelGetLength(AudioStream stream) { return audioBackend()->ChannelGetLength(stream); }
bool audioChannelSetPosition(AudioStream stream, uint64_t bytes) { return audioBackend()->ChannelSetPosition(stream, bytes); }
bool audioChannelIsPlaying(AudioStream stream) { return audioBackend()->ChannelIsPlaying(stream); }
void audioFree() { audioBackend()->Free(); }
uint64_t audioTimingRequests() { return static_cast<PulseBackend*>(audioPulseBackend())->TimingRequests(); }

double audioChannelBytes2Seconds(AudioStream, uint64_t bytes) {
  return double(bytes / kAudioBytesPerFrame) / double(kAudioRate);
}

uint64_t audioChannelSeconds2Bytes(AudioStream, double seconds) {
  if (!(seconds > 0.0)) return 0;
  // To the nearest frame: a time made from a frame count (f / 100 s) lands on its own sample
  // even when the product comes out a hair below it.
  return uint64_t(std::llround(seconds * kAudioRate)) * kAudioBytesPerFrame;
}
