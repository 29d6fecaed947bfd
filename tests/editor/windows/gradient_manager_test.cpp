// The "Gradient Manager" drawn headless over the current project's gradient resources: adding,
// cloning, renaming, deleting, switching the interpolation and editing marks, each reaching the
// keys, the editor's copy and the gradient atlas.
#include "editor/windows/gradient_manager_window.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "editor/ui_shell_fixture.h"
#include "editor/widgets/gradient_edit.h"
#include "engine/graph/resource.h"
#include "engine/scene/atlas.h"
#include "engine/scene/resource_records.h"
#include "support/log_capture.h"

namespace {

bool sameKeys(const std::vector<GradientKey>& a, const std::vector<GradientKey>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].r != b[i].r || a[i].g != b[i].g || a[i].b != b[i].b || a[i].a != b[i].a || a[i].position != b[i].position)
      return false;
  return true;
}

class GradientManagerTest : public EditorShellTest {
 protected:
  void TearDown() override {
    for (Resource* r : get_resources_of_type(currentResources, ResourceType_Gradient)) {
      auto* record = static_cast<GradientResource*>(r);
      gradient_editor_cache_forget(record->gradient);
      delete record->gradient;
      delete record;
    }
    currentResources->resources.clear();
    EditorShellTest::TearDown();
  }
  GradientResource* add(const std::string& name, std::vector<GradientKey> keys, int interpolation = GradientLinear) {
    auto* gradient = new Gradient();
    gradient->keys = std::move(keys);
    gradient->interpolation = interpolation;
    auto* record = new GradientResource(name);
    record->gradient = gradient;
    EXPECT_TRUE(resInsert(currentResources, record));
    return record;
  }
  GradientResource* byName(const std::string& name) const {
    auto it = currentResources->resources.find(name);
    if (it == currentResources->resources.end() || it->second->type != ResourceType_Gradient) return nullptr;
    return static_cast<GradientResource*>(it->second);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (Resource* r : get_resources_of_type(currentResources, ResourceType_Gradient)) out.push_back(r->name);
    return out;
  }
  void draw(int frames = 1) {
    for (int i = 0; i < frames; ++i)
      ui.frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(panel);
        ImGui::Begin("ResourcesPanel");
        ui_gradient_manager_window(state);
        ImGui::End();
      });
  }
  const HarnessText* text(const std::string& whole) const {
    for (const HarnessText& t : ui.texts())
      if (t.text == whole) return &t;
    return nullptr;
  }
  // A press and its release; the button acts on the release.
  void clickAt(float x, float y) {
    ui.click(x, y);
    draw(2);
  }
  // The row of a gradient: its name field, then the "Edit", "Delete" and "Clone" buttons, each
  // an icon, and the interpolation combo. The icons read as a run starting at the first button.
  ImVec2 button(const std::string& gradientName, int index) {
    const HarnessText* name = text(gradientName);
    EXPECT_NE(name, nullptr) << gradientName << " not drawn:\n" << ui.dump();
    if (!name) return ImVec2(-100, -100);
    const float nameY = name->y;
    const HarnessText* icons = nullptr;
    for (const HarnessText& t : ui.texts())
      if (t.y == nameY && t.x > name->x && (!icons || t.x < icons->x)) icons = &t;
    EXPECT_NE(icons, nullptr) << ui.dump();
    if (!icons) return ImVec2(-100, -100);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float step = ImGui::CalcTextSize("\xef\x87\xb8").x + 2 * style.FramePadding.x + style.ItemSpacing.x;
    return ImVec2(icons->x + 3 + step * float(index), nameY + 4);
  }
  void clickButton(const std::string& gradientName, int index) {
    const ImVec2 at = button(gradientName, index);
    clickAt(at.x, at.y);
  }

  GradientManagerState state;
  ImVec2 panel{700, 1000};  // the "ResourcesPanel" window's size
};

TEST_F(GradientManagerTest, AddTakesTheFirstFreeNameWithOneWhiteKey) {
  add("Unnamed Gradient 1", {{0, 0, 0, 1, 0}});
  add("Unnamed Gradient 2", {{0, 0, 0, 1, 0}});
  draw(2);
  const HarnessText* addButton = text("Add");
  ASSERT_NE(addButton, nullptr) << ui.dump();
  clickAt(addButton->x + 2, addButton->y + 4);
  GradientResource* made = byName("Unnamed Gradient 3");
  ASSERT_NE(made, nullptr) << testing::PrintToString(names());
  EXPECT_TRUE(sameKeys(made->gradient->keys, {{1, 1, 1, 1, 0}}));
  EXPECT_EQ(made->gradient->interpolation, GradientLinear);
  // Listed in the frame it was made, so the atlas was rewritten then and gave it a row.
  EXPECT_EQ(made->gradient->atlasRow, 2);
  EXPECT_EQ(names().size(), 3u);
}

TEST_F(GradientManagerTest, CloneCopiesKeysAndInterpolationUnderTheNextFreeNumber) {
  GradientResource* sky =
      add("Sky", {{0.1f, 0.2f, 0.3f, 0.5f, 0.0f}, {0.9f, 0.8f, 0.7f, 1.0f, 1.0f}}, GradientLABSpline);
  draw(2);
  clickButton("Sky", 2);
  clickButton("Sky", 2);
  EXPECT_EQ(names(), (std::vector<std::string>{"Sky", "Sky Clone #1", "Sky Clone #2"}));
  for (const char* clone : {"Sky Clone #1", "Sky Clone #2"}) {
    GradientResource* copy = byName(clone);
    ASSERT_NE(copy, nullptr) << clone;
    EXPECT_NE(copy->gradient, sky->gradient);
    EXPECT_TRUE(sameKeys(copy->gradient->keys, sky->gradient->keys)) << clone;
    EXPECT_EQ(copy->gradient->interpolation, GradientLABSpline) << clone;
    EXPECT_GE(copy->gradient->atlasRow, 0) << clone;
  }
}

TEST_F(GradientManagerTest, ChoosingLABSplineChangesTheBarAndRewritesTheAtlasInThatFrame) {
  GradientResource* sky = add("Sky", {{1, 0, 0, 1, 0.0f}, {0, 1, 0, 1, 0.3f}, {0, 0, 1, 1, 1.0f}});
  draw(2);
  ASSERT_GE(sky->gradient->atlasRow, 0);
  const ImGradient& entry = gradient_editor_cache_get(sky->gradient);
  const float linear = entry.cacheEntry(160)[1];
  // A row the atlas did not give: only a rewrite puts it back to 0.
  sky->gradient->atlasRow = 5;
  draw();
  EXPECT_EQ(sky->gradient->atlasRow, 5) << "nothing changed, nothing rewritten";
  const ImVec2 combo = button("Sky", 3);  // the combo follows the three buttons
  clickAt(combo.x, combo.y);
  draw();
  const HarnessText* item = nullptr;
  for (const HarnessText& t : ui.texts())
    if (t.text == "LABSpline" && t.y > combo.y) item = &t;
  ASSERT_NE(item, nullptr) << ui.dump();
  ui.click(item->x + 2, item->y + 4);
  draw();
  EXPECT_EQ(sky->gradient->atlasRow, 5);
  draw();  // the release picks the item
  EXPECT_EQ(sky->gradient->interpolation, GradientLABSpline);
  EXPECT_EQ(sky->gradient->atlasRow, 0);
  EXPECT_EQ(entry.evaluator, &ImGradientCieLABCurveEvaluator::instance);
  float spline[4];
  ImGradientCieLABCurveEvaluator::instance.Evaluate(spline, 160.0f / 255.0f, entry);
  EXPECT_FLOAT_EQ(entry.cacheEntry(160)[1], spline[1]);
  EXPECT_NE(entry.cacheEntry(160)[1], linear);
}

TEST_F(GradientManagerTest, MovingAMarkRewritesTheKeysWithAlphaOne) {
  GradientResource* sky = add("Sky", {{1, 0, 0, 0.25f, 0.0f}, {0, 0, 1, 0.5f, 1.0f}});
  state.editing = sky->gradient;
  draw(2);
  // The editor sits below the row in the 500-high child of the gradient being edited.
  ImGuiWindow* child = nullptr;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (std::string(w->Name).find("GradientEditor") != std::string::npos && w->Size.y == 500.0f) child = w;
  ASSERT_NE(child, nullptr);
  const ImVec2 start = child->DC.CursorStartPos;
  const float barX = start.x + 10.0f, width = child->WorkRect.Max.x - start.x - 20.0f;
  const float bottom = start.y + ImGui::GetFrameHeight() + ImGui::GetStyle().ItemSpacing.y + 40.0f;
  // Press on the first mark's handle, then drag it a quarter of the bar to the right.
  ui.mouseMove(barX, bottom + 6);
  ui.mouseButton(0, true);
  draw();
  for (int i = 1; i <= 10; ++i) {
    ui.mouseMove(barX + width * 0.025f * float(i), bottom + 6);
    draw();
  }
  ui.mouseButton(0, false);
  draw();
  const std::vector<GradientKey>& keys = sky->gradient->keys;
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_NEAR(keys[0].position, 0.25f, 0.01f);
  EXPECT_EQ(keys[0].r, 1.0f);
  EXPECT_EQ(keys[1].position, 1.0f);
  EXPECT_EQ(keys[1].b, 1.0f);
  for (const GradientKey& key : keys) EXPECT_EQ(key.a, 1.0f);
}

TEST_F(GradientManagerTest, DeleteForgetsTheGradientEverywhereAndAddShowsTheNewOneWhite) {
  GradientResource* sky = add("Sky", {{1, 0, 0, 1, 0.0f}, {0, 0, 1, 1, 1.0f}});
  add("Zenith", {{0, 1, 0, 1, 0.0f}});
  state.editing = sky->gradient;
  draw(2);
  const Gradient* deleted = sky->gradient;
  ASSERT_NE(gradientEditorSelectedMark, nullptr);  // the editor selected the first mark
  clickButton("Sky", 1);
  EXPECT_EQ(names(), (std::vector<std::string>{"Zenith"}));
  EXPECT_EQ(state.editing, nullptr);
  EXPECT_EQ(gradientEditorSelectedMark, nullptr);
  EXPECT_EQ(gradientEditorDraggingMark, nullptr);
  EXPECT_FALSE(gradient_editor_cache_has(deleted));
  EXPECT_EQ(byName("Zenith")->gradient->atlasRow, 0);  // the atlas rows follow the list again
  const HarnessText* addButton = text("Add");
  ASSERT_NE(addButton, nullptr) << ui.dump();
  clickAt(addButton->x + 2, addButton->y + 4);
  GradientResource* made = byName("Unnamed Gradient 1");
  ASSERT_NE(made, nullptr);
  const ImGradient& entry = gradient_editor_cache_get(made->gradient);
  ASSERT_EQ(entry.getMarks().size(), 1u);
  const ImGradientMark& mark = *entry.getMarks().front();
  EXPECT_EQ(mark.r + mark.g + mark.b, 3.0f);
  EXPECT_EQ(entry.cacheEntry(255)[2], 1.0f);
}

TEST_F(GradientManagerTest, RenameAppliesOnEnterAndRefusesATakenName) {
  GradientResource* sky = add("Sky", {{1, 0, 0, 1, 0}});
  GradientResource* sea = add("Sea", {{0, 0, 1, 1, 0}});
  Resource other(ResourceType_Texture, "Stone");
  ASSERT_TRUE(resInsert(currentResources, &other));
  LogCapture log;
  struct Case {
    const char* typed;
    bool enter;
    std::vector<std::string> gradients;  // by name after the edit
    bool refused;
  } cases[] = {
      {"Dawn", false, {"Sea", "Sky"}, false}, {"Sea", true, {"Sea", "Sky"}, true},
      {"Stone", true, {"Sea", "Sky"}, true},  {"", true, {"Sea", "Sky"}, true},
      {"Dawn", true, {"Dawn", "Sea"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + (c.enter ? " and Enter" : " without Enter"));
    draw(2);
    const std::string before = sky->name;
    const HarnessText* field = text(before);
    ASSERT_NE(field, nullptr) << ui.dump();
    const float fieldX = field->x, fieldY = field->y;
    clickAt(field->x + 2, field->y + 4);
    ui.keyDown(GLFW_KEY_LEFT_CONTROL);
    ui.press(GLFW_KEY_A);
    draw();
    ui.keyUp(GLFW_KEY_LEFT_CONTROL);
    ui.press(GLFW_KEY_BACKSPACE);
    draw();
    ui.type(c.typed);
    draw();
    EXPECT_EQ(sky->name, before) << "the name changes only on Enter";
    const int64_t refusals = log.count("not renamed");
    ui.press(c.enter ? GLFW_KEY_ENTER : GLFW_KEY_ESCAPE);
    draw(2);
    EXPECT_EQ(names(), c.gradients);
    EXPECT_EQ(log.count("not renamed"), refusals + (c.refused ? 1 : 0));
    // The refusal is said just under the field it was typed in, until the next click.
    const HarnessText* said = ui.find("Not renamed");
    if (c.refused) {
      ASSERT_NE(said, nullptr) << ui.dump();
      EXPECT_NE(said->text.find(std::string("<") + c.typed + ">"), std::string::npos) << said->text;
      EXPECT_NEAR(said->x, fieldX, 12.0f);
      EXPECT_GT(said->y, fieldY + 10.0f);
      EXPECT_LT(said->y, fieldY + 40.0f);
    } else {
      EXPECT_EQ(said, nullptr) << said->text;
    }
    EXPECT_EQ(currentResources->resources.at("Sea"), sea);
    EXPECT_EQ(currentResources->resources.at("Stone"), &other);
    EXPECT_EQ(currentResources->resources.at(sky->name), sky);
    EXPECT_EQ(currentResources->resources.size(), 3u);
  }
  currentResources->resources.erase("Stone");
}

// In a panel as narrow and low as the editor's first-use tiling gives it, opening a gradient's
// editor (which overflows the panel) leaves every control of its row where it was.
TEST_F(GradientManagerTest, OpeningTheEditorLeavesItsRowInPlace) {
  panel = ImVec2(384, 260);
  GradientResource* sky = add("Sky", {{1, 0, 0, 1, 0}});
  add("Sea", {{0, 0, 1, 1, 0}});
  draw(2);
  ASSERT_EQ(gradientManagerLastRows().size(), 2u);
  const GradientManagerRow before = gradientManagerLastRows()[1];  // "Sky", after "Sea"
  ASSERT_EQ(before.name, "Sky");
  clickAt((before.editButton[0] + before.editButton[2]) * 0.5f, (before.editButton[1] + before.editButton[3]) * 0.5f);
  ASSERT_EQ(state.editing, sky->gradient);
  draw(3);  // the list's scroll bar follows the content of the frame before
  const GradientManagerRow& after = gradientManagerLastRows()[1];
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(after.nameField[i], before.nameField[i]) << i;
    EXPECT_EQ(after.editButton[i], before.editButton[i]) << i;
    EXPECT_EQ(after.interpolation[i], before.interpolation[i]) << i;
  }
}

// The editor's own frame: the manager is the "Gradient Manager" tab of "ResourcesPanel", and the
// node configuration window is drawn after the node editor.
TEST_F(GradientManagerTest, TheEditorFrameDrawsBothWindows) {
  add("Sky", {{1, 0, 0, 1, 0}});
  ui.step(uiFrame);
  ui.step(uiFrame);
  const HarnessText* tab = ui.find("Gradient Manager", "ResourcesPanel");
  ASSERT_NE(tab, nullptr) << ui.dump();
  const HarnessText* sky = text("Sky");
  ASSERT_NE(sky, nullptr) << ui.dump();
  EXPECT_NE(sky->window.find("ResourcesPanel/"), std::string::npos) << sky->window;
  EXPECT_NE(ImGui::FindWindowByName("Node Configuration Editor"), nullptr);
  EXPECT_GE(byName("Sky")->gradient->atlasRow, 0);
}

}  // namespace
