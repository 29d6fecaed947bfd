// The editor ("-ui -win") on the bundled sample's two projects under xvfb-run, with a variable of
// the sample's scene player keyed once the show is loaded: what the screen shows is written to
// sequencer_window.png for a person to look at, and the "Sequencer" window's last frame is
// checked for both projects' rows, the keyed component's row and its expanded keyframe line.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/window.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/project.h"
#include "sequencer/sequencer.h"
#include "support/gpu/program_run.h"
#include "support/imgui_harness.h"
#include "support/test_paths.h"
#include "support/vulkan_validation.h"
#include "x11_capture.h"

namespace {
namespace fs = std::filesystem;

// The sample project's scene player's "far" variable, once loaded.
Cvar* samplePlayerFar() {
  for (Project* p : projectList) {
    if (p->name != "sample" || !p->components) continue;
    for (EngineComponent* c : *p->components) {
      if (c->name != "Sceneplayer") continue;
      for (Cvar* v : CvarTreeCollectCvars(c->GetCvarTree(), CvarTypeFloat))
        if (v->name == "far") return v;
    }
  }
  return nullptr;
}

TEST(SequencerWindowShot, TwoProjectsAndAnExpandedKeyedComponent) {
  testpaths::TempDir assets;
  fs::copy(fs::path(DREVLIN_SOURCE_DIR) / "assets", assets.path, fs::copy_options::recursive);
  bool keyed = false;
  const ProgramRun run =
      runProgram({"-assets", assets.str(), "-project", "titles", "-project", "sample", "-win", "-ui"},
                 assets.path / "app_log.txt", 8, 2.0f, false, 1.0f / 60.0f, [&](int frame) {
                   if (frame != 2) return;
                   if (Cvar* far = samplePlayerFar()) {
                     for (int f : {100, 400, 900}) Sequencer::SetKeyframe(far, f);
                     keyed = true;
                   }
                 });
  EXPECT_EQ(run.code, 0);
  ASSERT_TRUE(keyed) << "the sample's scene player has no \"far\" variable";
  validation_expect_none_taken();
  ASSERT_NE(eglutState.window, nullptr);
  ASSERT_NE(ImGui::GetCurrentContext(), nullptr);

  const WindowShot shot = x11WindowShot(eglutState.window, "sequencer_window.png");
  ASSERT_GT(shot.width, 0);
  std::vector<std::string> seen;
  std::string all;
  for (const HarnessText& t : imguiDrawnTexts(ImGui::GetDrawData())) {
    if (t.window == "Sequencer" || t.window.rfind("Sequencer/", 0) == 0) seen.push_back(t.text);
    all += "[" + t.window + "] " + t.text + "\n";
  }
  auto shows = [&](const std::string& part) {
    return std::any_of(seen.begin(), seen.end(),
                       [&](const std::string& s) { return s.find(part) != std::string::npos; });
  };
  for (const char* part : {"[00] titles", "[01] sample", "[02] Sceneplayer", "far", "Current Frame:"})
    EXPECT_TRUE(shows(part)) << part << "\n" << all;
  ImGuiWindow* window = ImGui::FindWindowByName("Sequencer");
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->Collapsed);
}

}  // namespace
