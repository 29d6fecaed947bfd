#pragma once
// The editor's frame run headless (support/imgui_harness.h): a fresh asset folder with one
// project "test" made current, the working directory moved into a temporary folder (the layout
// presets write there), a fake clock for the show's timer, and the editor's switches, timeline
// and save handlers back to their start values afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "editor/editor.h"
#include "editor/shader_editor_state.h"
#include "engine/core/data.h"
#include "engine/core/timer.h"
#include "engine/graph/project.h"
#include "sequencer/sequencer.h"
#include "support/imgui_harness.h"
#include "support/test_paths.h"

inline int64_t editorFakeNow = 0;

class EditorShellTest : public testing::Test {
 protected:
  void SetUp() override {
    savedBase = assetBasePath;
    dataSetBasePath(assets.str().c_str());
    std::filesystem::create_directories(assets.path / "projects" / "test");
    savedCwd = std::filesystem::current_path();
    std::filesystem::current_path(work.path);
    project = projectCreate("test");
    projectMakeCurrent(project);
    uiResetSwitches();
    uiShaderEditorState() = ShaderEditorState{};
    Sequencer::Reset();
    editorFakeNow = 1'000'000'000'000;
    System::Timer::timerSetCounterSource([] { return editorFakeNow; });
    System::Timer::timerReset();
    System::Timer::timerStart();
  }
  void TearDown() override {
    System::Timer::timerSetCounterSource(nullptr);
    System::Timer::timerReset();
    Sequencer::Reset();
    uiResetSwitches();
    saveHandlers.clear();
    projectMakeCurrent(nullptr);
    delete project->components;
    delete project->resources;
    delete project;
    std::filesystem::current_path(savedCwd);
    dataSetBasePath(savedBase.c_str());
  }
  static void advance(double seconds) { editorFakeNow += int64_t(seconds * 1e9); }
  static float showTime() { return System::Timer::timerGetTime(1.0f); }

  testpaths::TempDir assets;
  testpaths::TempDir work;
  std::filesystem::path savedCwd;
  std::string savedBase;
  Project* project = nullptr;
  ImGuiHarness ui;
};
