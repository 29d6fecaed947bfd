// The node canvas on the CPU, without window or GPU (the library's draw data is built but not
// drawn), against the draw-list floor of the same picture:
//   BM_PlainDrawList: 1,000 filled rectangles and 1,000 cubic Bezier curves added straight to a
//     child window's draw list at the places the canvas puts its nodes and links;
//   BM_NodeCanvas: the canvas with 1,000 nodes (title, one input and one output pin each) and
//     1,000 links (node i's output into node i + 1's input) submitted every frame.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "editor/widgets/node_canvas.h"

#include "imgui_bench.h"

namespace {

constexpr int kNodes = 1000;

void makeContext() {
  static bool made = false;
  if (made) return;
  made = true;
  ImGuiIO& io = benchImGuiContext();
  io.MousePos = ImVec2(5, 5);
  // As the editor's renderer: draw lists past 65,536 vertices are drawn in pieces.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
}

ImVec2 gridPlace(int i) { return ImVec2(float(i % 40) * 48.0f, float(i / 40) * 43.0f); }

void beginWindow() {
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(1920, 1080));
  ImGui::Begin("Canvas", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
}

void endWindow() {
  ImGui::End();
  ImGui::Render();
  benchmark::DoNotOptimize(ImGui::GetDrawData());
}

void BM_PlainDrawList(benchmark::State& state) {
  makeContext();
  const ImVec2 nodeSize(110, 60);
  auto frame = [&] {
    beginWindow();
    ImGui::BeginChild("plain", ImVec2(0, 0), true, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoMove);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    for (int i = 0; i < kNodes; ++i) {
      const ImVec2 p = origin + gridPlace(i) + ImVec2(100, 100);
      list->AddRectFilled(p, p + nodeSize, IM_COL32(50, 50, 50, 255));
    }
    for (int i = 0; i < kNodes; ++i) {
      const ImVec2 a = origin + gridPlace(i) + ImVec2(210, 140),
                   b = origin + gridPlace((i + 1) % kNodes) + ImVec2(100, 140);
      const float d = ImSqrt(ImLengthSqr(b - a));
      list->AddBezierCubic(a, a + ImVec2(0.25f * d, 0), b - ImVec2(0.25f * d, 0), b, IM_COL32(61, 133, 224, 200), 2.0f,
                           ImMax(5, int(d * 0.02f)));
    }
    ImGui::EndChild();
    endWindow();
  };
  for (int warm = 0; warm < 3; ++warm) frame();
  for (auto _ : state) frame();
  state.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
}
BENCHMARK(BM_PlainDrawList);

void BM_NodeCanvas(benchmark::State& state) {
  makeContext();
  NodeCanvas::EditorContext* context = NodeCanvas::EditorContextCreate();
  NodeCanvas::EditorContextSet(context);
  for (int i = 0; i < kNodes; ++i) NodeCanvas::SetNodeGridPosition(i + 1, gridPlace(i) + ImVec2(100, 100));
  auto frame = [&] {
    beginWindow();
    NodeCanvas::BeginNodeEditor();
    for (int i = 0; i < kNodes; ++i) {
      NodeCanvas::BeginNode(i + 1);
      NodeCanvas::BeginNodeTitleBar();
      ImGui::TextUnformatted("Node");
      NodeCanvas::EndNodeTitleBar();
      NodeCanvas::BeginPinAttribute(2 * i + 1, NodeCanvas::PinKind::Input, NodeCanvas::PinShape::Circle);
      ImGui::TextUnformatted("in");
      NodeCanvas::EndPinAttribute();
      NodeCanvas::BeginPinAttribute(2 * i + 2, NodeCanvas::PinKind::Output, NodeCanvas::PinShape::Circle);
      ImGui::TextUnformatted("out");
      NodeCanvas::EndPinAttribute();
      NodeCanvas::EndNode();
    }
    for (int i = 0; i < kNodes; ++i) {
      const int output = 2 * i + 2, input = 2 * ((i + 1) % kNodes) + 1;
      NodeCanvas::Link(NodeCanvas::MakeLinkId(input, output), output, input);
    }
    NodeCanvas::EndNodeEditor();
    endWindow();
  };
  for (int warm = 0; warm < 3; ++warm) frame();
  for (auto _ : state) frame();
  state.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
  NodeCanvas::EditorContextSet(nullptr);
  NodeCanvas::EditorContextFree(context);
}
BENCHMARK(BM_NodeCanvas);

}  // namespace
