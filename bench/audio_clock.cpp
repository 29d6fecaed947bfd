// The music clock against what the sink really received: 60 s of counting music through the
// PulseAudio server (needs one: run under scripts/with-pulse.sh), the position read every 10 ms
// and compared afterwards with a recording of the sink's monitor (tests/support/
// audio_sink_probe.h). Beside it, in the same run, the reference: a clock that counts the steady
// time since the music was started, which is what the position used to be.
//   BM_MusicClock/stall:0 - plain play; BM_MusicClock/stall:1 - the server stopped for 2 s at 20 s.
// Counters (milliseconds, clock minus sink): mean and worst absolute error over the run and the
// error at the end, for the position (pos_) and the steady-clock reference (ref_). The 150 ms as
// the server wakes are left out (the sink then takes in the time it missed in one burst), and
// so is the time before the sink begins to play the music.
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>
#include <vector>

#include "engine/core/log.h"
#include "support/audio_sink_probe.h"
#include "system/audio/audio.h"

namespace {

void BM_MusicClock(benchmark::State& state) {
  consoleLogging = false;
  if (sinkprobe::serverPid() <= 0 || audioInit(-1, 44100) != AudioInitResult::Ok) {
    state.SkipWithError("no test audio server (run under scripts/with-pulse.sh)");
    return;
  }
  const bool stall = state.range(0) != 0;
  const std::string path = (std::filesystem::temp_directory_path() / "drevlin_bench_count.wav").string();
  sinkprobe::writeCountingMusic(path, 65.0, SF_FORMAT_WAV);
  struct Sample {
    sinkprobe::Clock::time_point at;
    double position, reference;
  };
  std::vector<Sample> samples;
  std::vector<sinkprobe::Clock::time_point> resumed;
  double posMean = 0, posWorst = 0, posEnd = 0, refMean = 0, refWorst = 0, refEnd = 0;
  for (auto _ : state) {
    sinkprobe::Recorder sink;
    if (!sink.ok()) {
      state.SkipWithError("cannot record the sink's monitor");
      break;
    }
    const AudioStream s = audioStreamCreateFile(path);
    audioChannelPlay(s, false);
    const auto start = sinkprobe::Clock::now();
    std::thread stopper;
    if (stall)
      stopper = std::thread([start] {
        std::this_thread::sleep_until(start + std::chrono::seconds(20));
        sinkprobe::stallServer(2.0);
      });
    while (sinkprobe::Clock::now() - start < std::chrono::seconds(60)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const auto now = sinkprobe::Clock::now();
      samples.push_back({now, audioChannelBytes2Seconds(s, audioChannelGetPosition(s)),
                         std::chrono::duration<double>(now - start).count()});
    }
    if (stopper.joinable()) stopper.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    audioChannelPause(s);
    resumed = sink.resumes(1.0);
    int n = 0;
    for (const Sample& x : samples) {
      const double heard = sink.musicAt(x.at);
      if (heard < 0.05) continue;
      bool waking = false;
      for (auto r : resumed)
        waking = waking || (x.at >= r - std::chrono::milliseconds(60) && x.at < r + std::chrono::milliseconds(100));
      if (waking) continue;
      const double pos = std::fabs(x.position - heard), ref = std::fabs(x.reference - heard);
      posMean += pos, refMean += ref, ++n;
      posWorst = std::max(posWorst, pos), refWorst = std::max(refWorst, ref);
      posEnd = x.position - heard, refEnd = x.reference - heard;
    }
    posMean /= std::max(n, 1), refMean /= std::max(n, 1);
  }
  state.counters["pos_mean_ms"] = posMean * 1000;
  state.counters["pos_worst_ms"] = posWorst * 1000;
  state.counters["pos_end_ms"] = posEnd * 1000;
  state.counters["ref_mean_ms"] = refMean * 1000;
  state.counters["ref_worst_ms"] = refWorst * 1000;
  state.counters["ref_end_ms"] = refEnd * 1000;
  state.counters["stalls_seen"] = double(resumed.size());
  audioFree();
  std::filesystem::remove(path);
}
BENCHMARK(BM_MusicClock)->ArgName("stall")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
