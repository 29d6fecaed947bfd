#pragma once
// What the audio server's sink really received, for tests and benchmarks that run against the
// test PulseAudio server (scripts/with-pulse.sh).
//
// Counting music: every stereo frame carries its own frame number (left: 0x4000 + the low 14
// bits, right: -1 - the next 14 bits), so a recording of the sink's monitor tells which frame of
// the music the sink had at each moment; silence (zeros) never reads as music. The music plays
// bit for bit at the server's default format (16-bit stereo, 44.1 kHz).
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sinkprobe {

using Clock = std::chrono::steady_clock;

// Writes `seconds` of counting music at 44.1 kHz: `format` is an SF_FORMAT_* major format
// (WAV, FLAC), always 16-bit. False when the file cannot be written.
bool writeCountingMusic(const std::string& path, double seconds, int format);

// Records the default sink's monitor on its own thread from construction to destruction, in
// 5 ms pieces, noting when each piece arrived and the music frame it ended with.
class Recorder {
 public:
  Recorder();
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  // Music seconds the sink had received by `at`, from the pieces recorded up to 50 ms later (so
  // ask once they are in); negative when no music had arrived by then.
  double musicAt(Clock::time_point at) const;
  // When pieces began to arrive again after none came for `gapSeconds` (a stalled server): the
  // sink then catches up, receiving the time it missed in one burst.
  std::vector<Clock::time_point> resumes(double gapSeconds) const;
  // The longest wait, in seconds, between two pieces of which one arrived between `from` and `to`
  // (the pieces come every 5 ms while the server keeps up; longer waits mean a busy machine
  // delivered them late, and what the sink had in between is not known to the moment).
  double longestWait(Clock::time_point from, Clock::time_point to) const;
  // Seconds of silence the sink received after music had begun (a sign of an underrun).
  double silenceAfterMusic() const;

 private:
  struct Piece {
    Clock::time_point at;
    int64_t frame;  // one past the last music frame in the piece; -1: no music
  };
  void run();

  std::atomic<bool> stop_{false};
  bool ok_ = false;
  std::string error_;
  void* rec_ = nullptr;  // pa_simple
  mutable std::mutex mutex_;
  std::vector<Piece> pieces_;
  int64_t silentFrames_ = 0;
  std::thread thread_;
};

// The test audio server's process (from $PULSE_RUNTIME_PATH/pid); 0 when unknown.
pid_t serverPid();
// Stops the server's process for `seconds` (SIGSTOP, then SIGCONT), as a stalled server would.
bool stallServer(double seconds);

}  // namespace sinkprobe
