#pragma once
// The user-interface library as the editor's benchmarks use it: one context for the process
// (a 1920 x 1080 display at 60 Hz, the default font, no settings file, no console log), and the
// empty frame each widget's figure stands beside.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include "engine/core/log.h"

// The process's context, made on the first call.
inline ImGuiIO& benchImGuiContext() {
  if (!ImGui::GetCurrentContext()) {
    consoleLogging = false;
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1920, 1080);
    io.DeltaTime = 1.0f / 60.0f;
    io.Fonts->AddFontDefault();
    io.Fonts->Build();
  }
  return ImGui::GetIO();
}

// Frames with nothing in them: the reference.
inline void benchBareImGuiFrames(benchmark::State& state) {
  benchImGuiContext();
  for (auto _ : state) {
    ImGui::NewFrame();
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData());
  }
}
