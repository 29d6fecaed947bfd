// The timeline per frame (the music clock is measured in bench/audio_clock.cpp).
//   BM_ApplyToProjects/<mode>: writing 10,000 keyed tracks (1,000 components of 10 variables)
//     into their variables, once per frame; beside it BM_PlainCubicPass, the same cubic
//     evaluations over a flat array (no lookups, no tree walk): the floor.
//   BM_KeyLookup/<keys>: evaluating 1,000 linear tracks of <keys> keys each as the show time moves
//     on by a frame; beside it BM_KeyLookupScan/<keys>, the same evaluation finding its key by a
//     scan from the first key (the lookup before it started from the last key found).
#include <benchmark/benchmark.h>

#include <map>
#include <vector>

#include "engine/core/log.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/project.h"
#include "sequencer/sequencer.h"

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

// Tracks of `keys` keys, one every 10 frames, linear.
std::vector<Cvar>& lookupTracks(int keys) {
  static std::map<int, std::vector<Cvar>> made;
  std::vector<Cvar>& vars = made[keys];
  if (!vars.empty()) return vars;
  vars.resize(1000);
  for (Cvar& v : vars) {
    for (int k = 0; k < keys; ++k) {
      const float value[4] = {float(k), 0, 0, 0};
      Sequencer::SetKeyframeValue(&v, k * 10, value);
    }
    KeyframeTrack& t = Sequencer::GetTrack(&v);
    t.linear = true;
  }
  return vars;
}

void BM_KeyLookup(benchmark::State& state) {
  const int keys = int(state.range(0));
  std::vector<Cvar>& vars = lookupTracks(keys);
  float x = 0, out[4];
  for (auto _ : state) {
    for (Cvar& v : vars) Sequencer::EvaluateCvar(&v, x, out);
    benchmark::DoNotOptimize(out);
    x += 1.7f;
    if (x > float(keys * 10)) x = 0;
  }
  state.SetItemsProcessed(state.iterations() * int64_t(vars.size()));
}
BENCHMARK(BM_KeyLookup)->ArgName("keys")->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The reference: the key found by a scan from the first key, then the same linear blend.
void BM_KeyLookupScan(benchmark::State& state) {
  const int keys = int(state.range(0));
  std::vector<Cvar>& vars = lookupTracks(keys);
  std::vector<const KeyframeTrack*> tracks;
  for (Cvar& v : vars) tracks.push_back(&Sequencer::GetTrack(&v));
  float x = 0, out[4] = {};
  for (auto _ : state) {
    for (const KeyframeTrack* track : tracks) {
      const std::vector<Keyframe>& k = track->keys;
      const int n = int(k.size());
      int a = -1;
      for (int i = 0; i < n && float(k[i].frame) <= x; ++i) a = i;
      if (a < 0 || a == n - 1) {
        out[0] = k[a < 0 ? 0 : a].value[0];
        continue;
      }
      const float t = (x - float(k[a].frame)) / float(k[a + 1].frame - k[a].frame);
      for (int c = 0; c < 4; ++c) out[c] = k[a].value[c] + (k[a + 1].value[c] - k[a].value[c]) * t;
    }
    benchmark::DoNotOptimize(out);
    x += 1.7f;
    if (x > float(keys * 10)) x = 0;
  }
  state.SetItemsProcessed(state.iterations() * int64_t(tracks.size()));
}
BENCHMARK(BM_KeyLookupScan)->ArgName("keys")->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
