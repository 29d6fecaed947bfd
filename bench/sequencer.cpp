// The timeline per frame and the music clock.
//   BM_ApplyToProjects/<mode>: writing 10,000 keyed tracks (1,000 components of 10 variables)
//     into their variables, once per frame; beside it BM_PlainCubicPass, the same cubic
//     evaluations over a flat array (no lookups, no tree walk): the floor.
//   BM_MusicDrift: 60 seconds of music through the PulseAudio server (needs one: run under
//     scripts/with-pulse.sh), sampled once per 10 ms frame: the show time's distance from the
//     music position, and at 60 s the music position against the steady clock (the reference)
//     and against the audio server's own clock of the stream.
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "engine/core/log.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/project.h"
#include "sequencer/sequencer.h"
#include "system/audio/audio.h"

namespace {

class Node : public EngineComponent {
 public:
  explicit Node(const std::string& name) : EngineComponent(66, name), tree(name, nullptr) {
    tree.owner = this;
    for (int i = 0; i < 10; ++i) CvarTreeRegisterFloat(&vars[i], "v" + std::to_string(i), 0.0f, 0.0f, 1.0f, 2, &tree);
  }
  CvarTreeNode* GetCvarTree() override { return &tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  CvarTreeNode tree;
  Cvar vars[10];
};

Project* buildShow() {
  static Project* project = nullptr;
  if (project) return project;
  consoleLogging = false;
  project = projectCreate("bench");
  projectList.push_back(project);
  projectMakeCurrent(project);
  for (int c = 0; c < 1000; ++c) {
    Node* node = new Node("n" + std::to_string(c));
    project->components->push_back(node);
    for (Cvar& v : node->vars) {
      const float a[4] = {0, 1, 2, 3}, b[4] = {10, 11, 12, 13}, d[4] = {0, 0, 0, 0};
      Sequencer::SetKeyframeValue(&v, 0, a);
      Sequencer::SetKeyframeValue(&v, 5000, b);
      Sequencer::SetKeyframeValue(&v, 10000, d);
    }
  }
  export_variables = true;
  return project;
}

void setMode(int mode) {
  for (auto it = keyframeTracks.begin(); it != keyframeTracks.end(); ++it) {
    KeyframeTrack& t = it.value();
    t.interpolated = mode != 0;
    t.linear = mode == 1;
    t.spherical = mode == 3;
  }
}

// mode 0 step, 1 linear, 2 cubic, 3 spherical (cubic through quaternions)
void BM_ApplyToProjects(benchmark::State& state) {
  buildShow();
  setMode(int(state.range(0)));
  double frame = 1234.5;
  for (auto _ : state) {
    Sequencer::ApplyToProjects(frame);
    frame += 1.7;
    if (frame > 9000) frame = 1234.5;
  }
  state.counters["tracks"] = double(keyframeTracks.size());
  state.SetItemsProcessed(state.iterations() * int64_t(keyframeTracks.size()));
}
BENCHMARK(BM_ApplyToProjects)->ArgName("mode")->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_PlainCubicPass(benchmark::State& state) {
  struct Flat {
    float p[4][4];
  };
  std::vector<Flat> keys(10000);
  for (auto& k : keys)
    for (int i = 0; i < 4; ++i)
      for (int c = 0; c < 4; ++c) k.p[i][c] = float(i * c);
  std::vector<float> out(40000);
  float t = 0.3f;
  for (auto _ : state) {
    for (size_t n = 0; n < keys.size(); ++n) {
      for (int c = 0; c < 4; ++c) {
        const float p0 = keys[n].p[0][c], p1 = keys[n].p[1][c], p2 = keys[n].p[2][c], p3 = keys[n].p[3][c];
        const float A = p3 - p2 - p0 + p1, B = p0 - p1 - A, C = p2 - p0;
        out[n * 4 + c] = A * t * t * t + B * t * t + C * t + p1;
      }
    }
    benchmark::DoNotOptimize(out.data());
    t += 0.001f;
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_PlainCubicPass)->Unit(benchmark::kMicrosecond);

// 61 seconds of a quiet tone, 16-bit stereo at 44.1 kHz.
std::string writeMusic() {
  const std::string path = (std::filesystem::temp_directory_path() / "drevlin_bench_music.wav").string();
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  std::vector<float> samples(size_t(44100) * 2 * 61);
  for (size_t i = 0; i < samples.size() / 2; ++i)
    samples[2 * i] = samples[2 * i + 1] = float(0.1 * std::sin(2.0 * 3.14159265 * 220.0 * double(i) / 44100.0));
  sf_writef_float(file, samples.data(), sf_count_t(samples.size() / 2));
  sf_close(file);
  return path;
}

void BM_MusicDrift(benchmark::State& state) {
  if (audioInit(-1, 44100) != AudioInitResult::Ok) {
    state.SkipWithError("no audio server answers (run under scripts/with-pulse.sh)");
    return;
  }
  const std::string path = writeMusic();
  Sequence& seq = sequencerGet();
  seq.export_time_to_global = true;
  syncToAudio = true;
  double worstShowMinusMusic = 0, drift = 0, position = 0, device = 0, deviceAt5 = 0;
  bool sampledAt5 = false;
  for (auto _ : state) {
    audioStream = audioStreamCreateFile(path);
    audioChannelPlay(audioStream, false);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // one frame at 100 fps
      const float show = Sequencer::EngineTime(0.0f);
      Sequencer::GetMusicPosition(&position);
      worstShowMinusMusic = std::max(worstShowMinusMusic, std::fabs(double(show) - 0.005 - position));
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (wall >= 5.0 && !sampledAt5) {
        deviceAt5 = audioChannelBytes2Seconds(audioStream, audioChannelGetDevicePosition(audioStream)) - position;
        sampledAt5 = true;
      }
      if (wall >= 60.0) {
        drift = position - wall;
        device = audioChannelBytes2Seconds(audioStream, audioChannelGetDevicePosition(audioStream));
        break;
      }
    }
    audioChannelPause(audioStream);
  }
  state.counters["music_s_at_60s"] = position;
  state.counters["music_minus_clock_ms"] = drift * 1000.0;
  state.counters["worst_show_minus_music_ms"] = worstShowMinusMusic * 1000.0;
  state.counters["server_minus_music_ms"] = (device - position) * 1000.0;
  state.counters["server_minus_music_at_5s_ms"] = deviceAt5 * 1000.0;
  audioFree();
  std::filesystem::remove(path);
}
BENCHMARK(BM_MusicDrift)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
