// The "Renderer" window headless over the bundled sample's rendered frames on lavapipe: the image
// it shows is the presented one, and a Ctrl+click on a pixel of the floor selects exactly the
// floor in the node editor (the cube selected before is no longer); the arrows detach the view
// and Ctrl+D gives it back to the scene camera.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "app/program.h"
#include "app/window.h"
#include "editor/editor.h"
#include "editor/node_editor.h"
#include "editor/widgets/node_canvas.h"
#include "editor/windows/renderer_window.h"
#include "engine/api/grd_context.h"
#include "engine/graph/component.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/scene/camera_controller.h"
#include "fx/scene/sceneplayer/sceneplayerfx.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/gpu_fixture.h"
#include "support/gpu/program_run.h"
#include "support/imgui_harness.h"

namespace {
namespace fs = std::filesystem;

constexpr int kWidth = 192;
constexpr int kHeight = 108;

class RendererWindowSample : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    loadShowCopyOnce(fs::path(DREVLIN_SOURCE_DIR) / "assets", "sample", kWidth, kHeight);
    if (!nodeEditor) nodeEditor = new NodeEditor();
  }

  static EngineComponent* component(const char* name) {
    for (EngineComponent* c : *currentProject->components)
      if (c->name == name) return c;
    return nullptr;
  }

  // One iteration of the editor's loop: the projects' frame, then the window over it; the frame
  // ends as presenting ends it (the rings move on).
  void loop() {
    time += 1.0f / 60.0f;
    processProjectsFrame(time);
    gpu_finish();
    gfxAdvanceFrame();
    ui.frame([] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1300, 600));
      ui_renderer_window(uiState().viewport, "Renderer");
    });
  }

  ImGuiHarness ui{1400, 720};
  float time = 3.0f;
};

TEST_F(RendererWindowSample, CtrlClickOnTheFloorSelectsExactlyTheFloor) {
  EngineComponent* floor = component("Floor");
  EngineComponent* cube = component("Cube");
  auto* player = static_cast<sceneplayerfx*>(component("Sceneplayer"));
  ASSERT_NE(floor, nullptr);
  ASSERT_NE(cube, nullptr);
  ASSERT_NE(player, nullptr);
  for (int i = 0; i < 3; ++i) loop();
  const RendererWindowView& view = rendererWindowLastView();
  ASSERT_TRUE(view.image);
  TextureDesc* presented = presentColorImage();
  ASSERT_NE(presented, nullptr);
  EXPECT_EQ(view.textureWidth, int(presented->width));
  EXPECT_EQ(view.textureHeight, int(presented->height));
  EXPECT_TRUE(ui.shows("Image Buffer:", false)) << ui.dump();

  // A floor point in front of the cube, through the frame's camera, to a pixel (rows from the top).
  ASSERT_NE(currentProject->renderer, nullptr);
  const Camera& camera = currentProject->renderer->camera;
  const Vector v = MatrixTransformPoint(camera.view, Vector(2.0f, 0.0f, -3.0f));
  const Matrix& m = camera.projection;
  const float cw = m[12] * v.x + m[13] * v.y + m[14] * v.z + m[15];
  ASSERT_GT(cw, 0.0f);
  const float nx = (m[0] * v.x + m[1] * v.y + m[2] * v.z + m[3]) / cw;
  const float ny = (m[4] * v.x + m[5] * v.y + m[6] * v.z + m[7]) / cw;
  const int px = int((nx * 0.5f + 0.5f) * float(view.textureWidth));
  const int py = int((0.5f - ny * 0.5f) * float(view.textureHeight));
  ASSERT_TRUE(px >= 0 && px < view.textureWidth && py >= 0 && py < view.textureHeight) << px << ", " << py;
  const float mx = view.left + (float(px) + 0.5f) * view.width / float(view.textureWidth);
  const float my = view.top + (float(py) + 0.5f) * view.height / float(view.textureHeight);

  // The cube selected first; the pointer rests on the floor's pixel while frames pass.
  nodeEditor->MakeProjectContextCurrent();
  nodeEditor->SelectComponent(cube);
  ui.mouseMove(mx, my);
  for (int i = 0; i < 3; ++i) loop();
  EXPECT_EQ(player->pickX, px);
  EXPECT_EQ(player->pickY, py);
  EXPECT_EQ(player->pickedComponent, floor)
      << "picked " << (player->pickedComponent ? player->pickedComponent->name : "nothing");

  ui.keyDown(GLFW_KEY_LEFT_CONTROL);
  ui.mouseButton(0, true);
  loop();
  ui.mouseButton(0, false);
  loop();
  ui.keyUp(GLFW_KEY_LEFT_CONTROL);
  loop();
  EXPECT_EQ(nodeEditor->selectedNodeIds, std::vector<int>{floor->id});
  nodeEditor->MakeProjectContextCurrent();
  EXPECT_EQ(NodeCanvas::NumSelectedNodes(), 1);
  EXPECT_TRUE(NodeCanvas::IsNodeSelected(floor->id));
  EXPECT_FALSE(NodeCanvas::IsNodeSelected(cube->id));
  EXPECT_FALSE(uiState().viewport.holdsMouse);
}

TEST_F(RendererWindowSample, ArrowsDetachTheViewAndCtrlDGivesItBackToTheSceneCamera) {
  auto* player = static_cast<sceneplayerfx*>(component("Sceneplayer"));
  ASSERT_NE(player, nullptr);
  ASSERT_NE(player->controller, nullptr);
  CameraController& controller = *player->controller;
  ui.mouseMove(-100, -100);  // away from the image
  for (int i = 0; i < 2; ++i) loop();
  ASSERT_EQ(currentProject->cameraController, &controller);
  ASSERT_NE(controller.linkedCamera, nullptr);
  const auto distance = [&] {
    const Vector d = controller.camera->position - controller.linkedCamera->position;
    return Vec3Length(d);
  };
  EXPECT_LT(distance(), 1e-3f);
  ui.keyDown(GLFW_KEY_DOWN);
  for (int i = 0; i < 3; ++i) loop();
  ui.keyUp(GLFW_KEY_DOWN);
  loop();
  EXPECT_TRUE(controller.IsDetached());
  EXPECT_GT(distance(), 1.0f);

  ui.keyDown(GLFW_KEY_LEFT_CONTROL);
  ui.press(GLFW_KEY_D);
  loop();
  ui.keyUp(GLFW_KEY_LEFT_CONTROL);
  loop();
  EXPECT_FALSE(controller.IsDetached());
  EXPECT_LT(distance(), 1e-3f);

  // "Gizmos" is the scene player's overlay switch.
  for (bool gizmos : {false, true}) {
    uiState().viewport.gizmos = gizmos;
    loop();
    EXPECT_EQ(player->overlayEnabled, gizmos);
  }
}

}  // namespace
