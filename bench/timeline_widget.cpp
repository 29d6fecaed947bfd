// The timeline on the CPU, without window or GPU (the library's draw data is built but not drawn):
//   BM_BareFrame: the library's NewFrame and Render with nothing in between, the floor;
//   BM_TimelineWidget: NewFrame, ImSequencer::Sequencer in a 1900 x 1060 window and Render over
//     100 rows (one project and 99 components), each component with one variable of 20 keys, its
//     keyframe line expanded;
//   BM_SequencerWindow: the same rows through the whole "Sequencer" window (both lines of
//     controls, the rows rebuilt twice, the cursor update).
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <memory>
#include <string>
#include <vector>

#include "editor/widgets/im_sequencer.h"
#include "editor/windows/sequencer_window.h"
#include "engine/core/log.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/project.h"
#include "sequencer/sequencer.h"

#include "imgui_bench.h"

namespace {

// A component with one keyable variable.
class KeyedComponent : public EngineComponent {
 public:
  explicit KeyedComponent(const std::string& name) : EngineComponent(66, name), tree(name, nullptr) {
    tree.owner = this;
    CvarTreeRegisterFloat(&value, "value", 0.0f, 0.0f, 1.0f, 2, &tree);
    cvarTreeCurrent = &cvarTreeRoot;
  }
  CvarTreeNode* GetCvarTree() override { return &tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  void VariableChanged(Cvar*) override {}

  CvarTreeNode tree;
  Cvar value;
};

Project* makeShow() {
  static Project* project = nullptr;
  if (project) return project;
  benchImGuiContext();

  project = projectCreate("bench");
  projectList.push_back(project);
  projectMakeCurrent(project);
  Sequence& seq = sequencerGet();
  seq.frameCount = 2000;
  seq.zoom = 0.8f;
  for (int c = 0; c < 99; ++c) {
    auto* component = new KeyedComponent("Component " + std::to_string(c));
    project->components->push_back(component);
    for (int k = 0; k < 20; ++k) {
      const float v[4] = {float(k), 0, 0, 0};
      Sequencer::SetKeyframeValue(&component->value, 10 + 97 * k + c, v);
    }
  }
  seq.RebuildRows(project);
  Sequencer::InstallRowDrawer(seq);
  return project;
}

void BM_BareFrame(benchmark::State& state) {
  makeShow();
  benchBareImGuiFrames(state);
}
BENCHMARK(BM_BareFrame);

void widgetFrame(Sequence& seq) {
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(10, 10));
  ImGui::SetNextWindowSize(ImVec2(1900, 1060));
  ImGui::Begin("timeline", nullptr, ImGuiWindowFlags_NoSavedSettings);
  int entry[2] = {seq.selectedRow, seq.selectedRange};
  ImSequencer::Sequencer(&seq, &seq.currentFrame, &seq.expanded, entry, &seq.firstFrame, &seq.zoom, 10, 300);
  ImGui::End();
  ImGui::Render();
}

void BM_TimelineWidget(benchmark::State& state) {
  makeShow();
  Sequence& seq = sequencerGet();
  for (int warm = 0; warm < 3; ++warm) widgetFrame(seq);
  int vertices = 0;
  for (auto _ : state) {
    widgetFrame(seq);
    vertices = ImGui::GetDrawData()->TotalVtxCount;
  }
  state.counters["rows"] = seq.GetItemCount();
  state.counters["vertices"] = vertices;
}
BENCHMARK(BM_TimelineWidget);

void BM_SequencerWindow(benchmark::State& state) {
  Project* project = makeShow();
  Sequence& seq = sequencerGet();
  bool open = true;
  auto frame = [&] {
    ImGui::NewFrame();
    projectMakeCurrent(project);
    ImGui::SetWindowPos("Sequencer", ImVec2(10, 10));
    ImGui::SetWindowSize("Sequencer", ImVec2(1900, 1060));
    Sequencer::DrawWindow(seq, "Sequencer", &open);
    ImGui::Render();
  };
  for (int warm = 0; warm < 3; ++warm) frame();
  int vertices = 0;
  for (auto _ : state) {
    frame();
    vertices = ImGui::GetDrawData()->TotalVtxCount;
  }
  state.counters["rows"] = seq.GetItemCount();
  state.counters["vertices"] = vertices;
}
BENCHMARK(BM_SequencerWindow);

}  // namespace
