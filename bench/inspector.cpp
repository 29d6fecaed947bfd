// The cvar inspector on the CPU, without window or GPU (the library's draw data is built but not
// drawn):
//   BM_BareFrame: the library's NewFrame and Render with nothing in between, the floor;
//   BM_Inspector/<n>: one window holding a component's tree of n variables in branches of 100,
//     every type with a widget taking turns (float slider and field, int, bool, colour, float3,
//     float2, enum, text), every other one animatable with "K" and the expose toggle shown.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <memory>
#include <string>
#include <vector>

#include "editor/cvar_inspector.h"
#include "engine/core/log.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"

#include "imgui_bench.h"

namespace {

class BenchNode : public EngineComponent {
 public:
  BenchNode() : EngineComponent(0, "bench"), tree("bench", nullptr) { tree.owner = this; }
  CvarTreeNode* GetCvarTree() override { return &tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  void ExposeVariable(Cvar*) override {}
  CvarTreeNode tree;
};

const char* kOptions[] = {"Off", "Low", "Medium", "High", nullptr};

void makeContext() { benchImGuiContext(); }

// A component of n variables in branches of 100 (children of its top branch).
struct Fixture {
  BenchNode node;
  std::vector<std::unique_ptr<Cvar>> cvars;

  explicit Fixture(int n) {
    static const int kTypes[] = {CvarTypeFloat,  CvarTypeFloat,  CvarTypeInt,  CvarTypeBool, CvarTypeColor,
                                 CvarTypeFloat3, CvarTypeFloat2, CvarTypeEnum, CvarTypeText};
    for (int i = 0; i < n; ++i) {
      if (i % 100 == 0) CvarTreePushBranch("group " + std::to_string(i / 100), 2, &node.tree);
      CvarTreeNode* branch = node.tree.children.back();
      auto cvar = std::make_unique<Cvar>();
      cvar->name = "v" + std::to_string(i);
      cvar->type = kTypes[i % 9];
      cvar->value[0] = float(i % 4);
      if (i % 9 == 0) cvar->max = 10.0f;  // the slider; the other float keeps min = max
      cvar->enum_options = kOptions;
      cvar->multiline = false;
      cvar->text = "text";
      cvar->animatable = i % 2 == 0;
      branch->cvars.push_back(cvar.get());
      cvars.push_back(std::move(cvar));
    }
    cvarTreeCurrent = &cvarTreeRoot;
  }
};

void BM_BareFrame(benchmark::State& state) { benchBareImGuiFrames(state); }
BENCHMARK(BM_BareFrame);

void BM_Inspector(benchmark::State& state) {
  makeContext();
  Fixture fixture(int(state.range(0)));
  auto frame = [&] {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(600, 1080));
    ImGui::Begin("Inspector");
    benchmark::DoNotOptimize(ui_handle_cvar_tree_node(&fixture.node.tree));
    ImGui::End();
    ImGui::Render();
  };
  for (int warm = 0; warm < 3; ++warm) frame();  // new windows are hidden on their first frame
  int vertices = 0;
  for (auto _ : state) {
    frame();
    vertices = ImGui::GetDrawData()->TotalVtxCount;
  }
  state.counters["vertices"] = vertices;
}
BENCHMARK(BM_Inspector)->Arg(1000);

}  // namespace
