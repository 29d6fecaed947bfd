#include "support/audio_sink_probe.h"

#include <pthread.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sched.h>
#include <signal.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace sinkprobe {

namespace {

constexpr int kRate = 44100;
constexpr int kPieceFrames = 88;  // 2 ms

void encode(int64_t frame, int16_t* out) {
  out[0] = int16_t(0x4000 + (frame & 0x3fff));
  out[1] = int16_t(-1 - ((frame >> 14) & 0x3fff));
}

// The frame number a recorded frame carries; -1 for anything else.
int64_t decode(const int16_t* in) {
  if (in[0] < 0x4000 || in[1] >= 0 || in[1] < -0x4000) return -1;
  return int64_t(in[0] - 0x4000) | (int64_t(-1 - in[1]) << 14);
}

}  // namespace

bool writeCountingMusic(const std::string& path, double seconds, int format) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 2;
  info.format = format | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return false;
  const int64_t frames = int64_t(seconds * kRate);
  std::vector<int16_t> block(size_t(kRate) * 2);
  bool ok = true;
  for (int64_t at = 0; at < frames && ok; at += kRate) {
    const int64_t n = std::min<int64_t>(kRate, frames - at);
    for (int64_t i = 0; i < n; ++i) encode(at + i, &block[size_t(i) * 2]);
    ok = sf_writef_short(file, block.data(), n) == n;
  }
  return sf_close(file) == 0 && ok;
}

Recorder::Recorder() {
  const pa_sample_spec format{PA_SAMPLE_S16LE, uint32_t(kRate), 2};
  pa_buffer_attr attr;
  attr.maxlength = uint32_t(-1);
  attr.tlength = uint32_t(-1);
  attr.prebuf = uint32_t(-1);
  attr.minreq = uint32_t(-1);
  attr.fragsize = uint32_t(kPieceFrames * 4);
  int error = 0;
  rec_ = pa_simple_new(nullptr, "drevlin-sink-probe", PA_STREAM_RECORD, "@DEFAULT_MONITOR@", "monitor", &format,
                       nullptr, &attr, &error);
  if (!rec_) {
    error_ = pa_strerror(error);
    return;
  }
  ok_ = true;
  thread_ = std::thread([this] { run(); });
}

Recorder::~Recorder() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (rec_) pa_simple_free(static_cast<pa_simple*>(rec_));
}

void Recorder::run() {
  // Arrival times are the measurement: a busy machine should not delay this thread (allowed for
  // root; otherwise it runs at the normal priority).
  sched_param param{};
  param.sched_priority = 10;
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
  std::vector<int16_t> piece(size_t(kPieceFrames) * 2);
  bool begun = false;
  while (!stop_) {
    int error = 0;
    if (pa_simple_read(static_cast<pa_simple*>(rec_), piece.data(), piece.size() * 2, &error) < 0) break;
    const auto now = Clock::now();
    int64_t last = -1, silent = 0;
    for (int i = 0; i < kPieceFrames; ++i) {
      const int64_t frame = decode(&piece[size_t(i) * 2]);
      if (frame >= 0) {
        last = frame + 1;
        begun = true;
      } else if (begun && piece[size_t(i) * 2] == 0 && piece[size_t(i) * 2 + 1] == 0) {
        ++silent;
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    pieces_.push_back({now, last});
    silentFrames_ += silent;
  }
}

double Recorder::musicAt(Clock::time_point at) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A piece arrives some time after the sink received it (this thread, or the server's thread
  // that sends it, may be kept waiting), never before. So the last piece in by `at` is a lower
  // bound, and so is each piece arriving soon after, less the time it came later at the sink's
  // pace: the largest of these bounds is the best estimate. A piece that came after a gap (a
  // stalled sink) would bound nothing, but its bound lies below the last piece's anyway.
  double frames = -1;
  for (const Piece& p : pieces_) {
    if (p.frame < 0) continue;
    if (p.at <= at) {
      frames = double(p.frame);
      continue;
    }
    const double later = std::chrono::duration<double>(p.at - at).count();
    if (later > 0.05) break;
    frames = std::max(frames, double(p.frame) - later * kRate);
  }
  return frames < 0 ? -1.0 : frames / kRate;
}

std::vector<Clock::time_point> Recorder::resumes(double gapSeconds) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Clock::time_point> out;
  for (size_t i = 1; i < pieces_.size(); ++i)
    if (std::chrono::duration<double>(pieces_[i].at - pieces_[i - 1].at).count() >= gapSeconds)
      out.push_back(pieces_[i].at);
  return out;
}

double Recorder::longestWait(Clock::time_point from, Clock::time_point to) const {
  std::lock_guard<std::mutex> lock(mutex_);
  double longest = 0;
  for (size_t i = 1; i < pieces_.size(); ++i) {
    const bool touches = (pieces_[i].at >= from && pieces_[i].at <= to) ||
                         (pieces_[i - 1].at >= from && pieces_[i - 1].at <= to) ||
                         (pieces_[i - 1].at < from && pieces_[i].at > to);
    if (touches) longest = std::max(longest, std::chrono::duration<double>(pieces_[i].at - pieces_[i - 1].at).count());
  }
  return longest;
}

double Recorder::silenceAfterMusic() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return double(silentFrames_) / kRate;
}

pid_t serverPid() {
  const char* dir = std::getenv("PULSE_RUNTIME_PATH");
  if (!dir) return 0;
  std::ifstream file(std::string(dir) + "/pid");
  long pid = 0;
  file >> pid;
  return pid > 1 ? pid_t(pid) : 0;
}

bool stallServer(double seconds) {
  const pid_t pid = serverPid();
  if (pid <= 0 || kill(pid, SIGSTOP) != 0) return false;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  return kill(pid, SIGCONT) == 0;
}

}  // namespace sinkprobe
