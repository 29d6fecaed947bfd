// The viewport manipulator on the CPU, without window or GPU (the library's draw data is built
// but not drawn), each against the bare frame of the same run:
//   BM_BareFrame: the library's NewFrame and Render with nothing in between, the floor;
//   BM_WindowOnly: that frame with the window below and the manipulator's frame set up, nothing
//     manipulated or drawn;
//   BM_Manipulator/<mouse>: a window over the display, the manipulator's frame, draw list and
//     rectangle, and one Manipulate with every handle (arrows, rings, screen ring, boxes) of a
//     turned matrix seen by a perspective camera; mouse 0: away from the handles, 1: over a ring
//     (the hit test runs through every handle), 2: dragging that ring every frame;
//   BM_ManipulatorGrid: the same window with the grid the viewport draws (size 10000, a line
//     every 100 units) under a camera that sees it run out to the horizon.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cmath>

#include "editor/widgets/manipulator.h"
#include "engine/scene/entity.h"
#include "engine/scene/transform.h"

#include "imgui_bench.h"

namespace {

constexpr float kW = 1920, kH = 1080;

void makeContext() {
  static bool made = false;
  if (made) return;
  made = true;
  benchImGuiContext().MousePos = ImVec2(5, 5);
}

// As the renderer builds a camera: looking at the origin from 12 units away.
Camera& camera() {
  static Camera* c = [] {
    Camera* made = entCreateCamera(60.0f);
    made->aspect = kW / kH;
    made->rotation = Vector(25, 30, 0);
    Matrix r;
    MatrixFromEulerDegrees(&r, 25, 30, 0);
    made->position = MatrixTransformDirection(r, Vector(0, 0, 1)) * -12.0f;
    entSetupTransformation(made);
    entRigidInverse(made->world, &made->view);
    return made;
  }();
  return *c;
}

Matrix turned() {
  Entity e;
  e.rotation = Vector(10, 40, 5);
  e.position = Vector(0.5f, 0.25f, 0);
  entSetupTransformation(&e);
  return e.world;
}

template <typename Body>
void frame(Body body) {
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(kW, kH));
  ImGui::Begin("Renderer", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  Manipulator::BeginFrame();
  Manipulator::SetDrawlist();
  Manipulator::SetRect(0, 0, kW, kH);
  body();
  ImGui::End();
  ImGui::Render();
  benchmark::DoNotOptimize(ImGui::GetDrawData());
}

void BM_BareFrame(benchmark::State& state) { benchBareImGuiFrames(state); }
BENCHMARK(BM_BareFrame);

// The window, the manipulator's frame, draw list and rectangle with nothing drawn: what the two
// below add to it is the manipulator's own cost.
void BM_WindowOnly(benchmark::State& state) {
  makeContext();
  for (int warm = 0; warm < 3; ++warm) frame([] {});
  for (auto _ : state) frame([] {});
}
BENCHMARK(BM_WindowOnly);

void BM_Manipulator(benchmark::State& state) {
  makeContext();
  ImGuiIO& io = ImGui::GetIO();
  const Camera& c = camera();
  Matrix matrix = turned();
  const unsigned all = Manipulator::TRANSLATE | Manipulator::ROTATE | Manipulator::SCALE;
  auto manipulate = [&] { Manipulator::Manipulate(c.view, c.projection, all, Manipulator::LOCAL, matrix); };
  io.MousePos = ImVec2(5, 5);
  io.MouseDown[0] = false;
  for (int warm = 0; warm < 3; ++warm) frame(manipulate);
  float x = 5, y = 5;
  if (state.range(0) >= 1 && !Manipulator::HandleScreenPoint(Manipulator::ROTATE_Y, &x, &y)) {
    state.SkipWithError("no ring to point at");
    return;
  }
  io.MousePos = ImVec2(x, y);
  frame(manipulate);
  if (state.range(0) == 2) {
    io.MouseDown[0] = true;
    frame(manipulate);
  }
  int vertices = 0, i = 0;
  for (auto _ : state) {
    // A drag sways the mouse a few pixels each frame; a hover keeps it still.
    if (state.range(0) == 2) {
      io.MousePos = ImVec2(x + float(i % 16), y + float(i % 7));
      ++i;
    }
    frame(manipulate);
    vertices = ImGui::GetDrawData()->TotalVtxCount;
  }
  io.MouseDown[0] = false;
  frame(manipulate);
  frame(manipulate);
  io.MousePos = ImVec2(5, 5);
  state.counters["vertices"] = vertices;
}
BENCHMARK(BM_Manipulator)->Arg(0)->Arg(1)->Arg(2);

void BM_ManipulatorGrid(benchmark::State& state) {
  makeContext();
  Camera& c = camera();
  Matrix identity;
  MatrixIdentity(&identity);
  auto grid = [&] { Manipulator::DrawGrid(c.view, c.projection, identity, 10000.0f); };
  for (int warm = 0; warm < 3; ++warm) frame(grid);
  int vertices = 0;
  for (auto _ : state) {
    frame(grid);
    vertices = ImGui::GetDrawData()->TotalVtxCount;
  }
  state.counters["vertices"] = vertices;
}
BENCHMARK(BM_ManipulatorGrid);

}  // namespace
