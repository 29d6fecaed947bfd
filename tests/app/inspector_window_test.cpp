// The cvar inspector in the editor's own window ("-ui -win" under xvfb-run, lavapipe with
// validation on): a test window drawn at the end of each of the editor's frames holds a
// component's tree with an enum, a curve and a gradient reference whose list is open, so the
// gradients' preview bars show. What the screen shows is written to inspector_window.png for a
// person to look at, and the preview bars are checked for their gradients' colours.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "app/window.h"
#include "editor/cvar_inspector.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/project.h"
#include "engine/graph/resource.h"
#include "engine/scene/atlas.h"
#include "engine/scene/resource_records.h"
#include "support/gpu/program_run.h"
#include "support/imgui_harness.h"
#include "support/test_paths.h"
#include "support/vulkan_validation.h"
#include "x11_capture.h"

namespace {
namespace fs = std::filesystem;

class FixtureNode : public EngineComponent {
 public:
  FixtureNode() : EngineComponent(0, "Inspected node"), tree("Inspected node", nullptr) { tree.owner = this; }
  CvarTreeNode* GetCvarTree() override { return &tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  void ExposeVariable(Cvar*) override {}
  CvarTreeNode tree;
};

const char* kQualities[] = {"Low", "Medium", "High", nullptr};

// The fixture and the test window, drawn by a context hook before each frame ends.
struct InspectorWindow {
  FixtureNode node;
  Cvar quality, falloff, palette, tint;
  CvarCurve curve;
  Gradient dawn, sunset;
  GradientResource dawnRes{"dawn"}, sunsetRes{"sunset"};
  std::vector<ResourceManager*> managers;  // where the gradients were entered
  int frames = 0;

  InspectorWindow() {
    node.tree.color[0] = 0.9f;  // a reddish header
    node.tree.color[1] = 0.3f;
    node.tree.color[2] = 0.2f;
    quality.name = "Quality";
    quality.type = CvarTypeEnum;
    quality.enum_options = kQualities;
    quality.value[0] = 2;
    quality.animatable = true;
    tint.name = "Tint";
    tint.type = CvarTypeColor;
    tint.value[0] = 1.0f;
    tint.value[1] = 0.5f;
    tint.value[3] = 1.0f;
    falloff.name = "Falloff";
    falloff.type = CvarTypeCurve;
    curve.points = {{0.0f, 0.0f}, {0.4f, 0.9f}, {1.0f, 0.2f}};
    curve.curve_type = CurveCubic;
    falloff.curve = &curve;
    palette.name = "Palette";
    palette.type = CvarTypeResource;
    palette.resource_type = ResourceType_Gradient;
    palette.text = "sunset";
    node.tree.cvars = {&quality, &tint, &falloff, &palette};
    dawn.keys = {{0, 0, 1, 1, 0.0f}, {1, 1, 1, 1, 1.0f}};
    sunset.keys = {{1, 0, 0, 1, 0.0f}, {1, 1, 0, 1, 1.0f}};
    sunset.interpolation = GradientLABSpline;
    dawnRes.gradient = &dawn;
    sunsetRes.gradient = &sunset;
  }

  void draw() {
    ++frames;
    // Into the shown project's resources only: they are saved with it at the end.
    if (currentProject && currentProject->name == "titles" && !currentResources->resources.count("sunset")) {
      resInsert(currentResources, &dawnRes);
      resInsert(currentResources, &sunsetRes);
      managers.push_back(currentResources);
    }
    ImGui::SetNextWindowPos(ImVec2(320, 90));
    ImGui::SetNextWindowSize(ImVec2(560, 420));
    if (frames < 4) ImGui::SetNextWindowFocus();
    ImGui::Begin("Inspector test");
    if (frames == 4) {  // opens the gradient list as a click on it would
      ImGui::PushID("Inspected node");
      ImGui::PushID("Inspected node");
      ImGui::PushID("Palette");
      const ImGuiID combo = ImGui::GetID("Palette");
      ImGui::PopID();
      ImGui::PopID();
      ImGui::PopID();
      ImGui::OpenPopupEx(ImHashStr("##ComboPopup", 0, combo));
    }
    ui_handle_cvar_tree_node(&node.tree);
    ImGui::End();
  }

  ~InspectorWindow() {
    for (ResourceManager* manager : managers) {
      manager->resources.erase("dawn");
      manager->resources.erase("sunset");
    }
  }
};

bool near(const Rgb8& got, int r, int g, int b, int tolerance) {
  return std::abs(got.r - r) <= tolerance && std::abs(got.g - g) <= tolerance && std::abs(got.b - b) <= tolerance;
}

TEST(InspectorWindow, ShowsAnEnumACurveAndOpenGradientPreviews) {
  testpaths::TempDir assets;
  fs::copy(fs::path(DREVLIN_SOURCE_DIR) / "assets", assets.path, fs::copy_options::recursive);
  fs::create_directories(assets.path / "projects" / "global");  // where gradients are saved
  static InspectorWindow* window = nullptr;
  InspectorWindow fixture;
  window = &fixture;
  ImGuiID hookId = 0;
  const ProgramRun run = runProgram({"-assets", assets.str(), "-project", "titles", "-win", "-ui"},
                                    assets.path / "app_log.txt", 10, 2.0f, false, 1.0f / 60.0f, [&hookId](int) {
                                      if (hookId || !ImGui::GetCurrentContext()) return;
                                      ImGuiContextHook hook;
                                      hook.Type = ImGuiContextHookType_EndFramePre;
                                      hook.Callback = [](ImGuiContext*, ImGuiContextHook*) { window->draw(); };
                                      hookId = ImGui::AddContextHook(ImGui::GetCurrentContext(), &hook);
                                    });
  ASSERT_NE(ImGui::GetCurrentContext(), nullptr);
  ImGui::RemoveContextHook(ImGui::GetCurrentContext(), hookId);
  EXPECT_EQ(run.code, 0);
  validation_expect_none_taken();
  ASSERT_NE(eglutState.window, nullptr);
  ASSERT_GE(fixture.frames, 6);

  const WindowShot shot = x11WindowShot(eglutState.window, "inspector_window.png");
  ASSERT_GT(shot.width, 0);
  const std::vector<HarnessText> texts = imguiDrawnTexts(ImGui::GetDrawData());
  std::string all;
  for (const HarnessText& t : texts) all += "[" + t.window + "] " + t.text + "\n";
  for (const char* shown : {"Inspected node", "High", "Quality", "Interpolation Type", "Cubic", "dawn"})
    EXPECT_NE(all.find(shown), std::string::npos) << shown << " not drawn:\n" << all;

  // The open list shows one preview bar per gradient, each starting with its first key's colour:
  // the chosen one heads the list.
  std::vector<ImGuiWindow*> previews;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (std::string(w->Name).find("/Preview_") != std::string::npos && w->Active) previews.push_back(w);
  ASSERT_EQ(previews.size(), 2u) << all;
  std::sort(previews.begin(), previews.end(),
            [](const ImGuiWindow* a, const ImGuiWindow* b) { return a->Pos.y < b->Pos.y; });
  const int expected[2][3] = {{255, 0, 0}, {0, 0, 255}};  // sunset, then dawn
  for (size_t i = 0; i < 2; ++i) {
    const int x = int(previews[i]->Pos.x + 4), y = int(previews[i]->Pos.y + 6);
    ASSERT_TRUE(x >= 0 && x < shot.width && y >= 0 && y < shot.height);
    const Rgb8 got = shot.at(x, y);
    EXPECT_TRUE(near(got, expected[i][0], expected[i][1], expected[i][2], 40))
        << "preview " << i << " at " << x << "," << y << " is " << got.r << "," << got.g << "," << got.b;
  }
}

}  // namespace
