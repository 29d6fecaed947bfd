// The "Node Configuration Editor" drawn headless over fake components: which components are
// shown and in what order, the pin toggle, the tags editor, the name field, and Shift copying an
// edited value to every other shown component of the same type.
#include "editor/windows/node_configuration_window.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <string>
#include <vector>

#include "editor/node_editor.h"
#include "engine/graph/graph_fixtures.h"
#include "support/imgui_harness.h"

namespace {
using namespace fake;

constexpr int kOtherSlot = kValueSlot;  // a second type with the same variable names

// A node with a float slider "intensity" at its top and a float3 "offset" in a child branch
// "Placement", so a copy has to follow a path; it records renames besides the fakes' trace.
class Configured : public FakeComponent {
 public:
  Configured(const std::string& name, int slot = kRendererSlot) : FakeComponent(slot, name) {
    CvarTreeRegisterFloat(&intensity, "intensity", 100.0f, 0.0f, 1000.0f);
    CvarTreePushBranch("Placement");
    const float start[3] = {0.25f, 0.25f, 0.25f};
    CvarTreeRegisterFloat3(&offset, "offset", start);
    CvarTreePopBranch();
    finishVariables();
  }
  void NameChanged() override { trace.events.push_back(name + ":renamed"); }
  Cvar intensity, offset;
};

class NodeConfigurationTest : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    savedEditor = nodeEditor;
    nodeEditor = &editor;
    pinnedComponents.clear();
  }
  void TearDown() override {
    pinnedComponents.clear();
    nodeEditor = savedEditor;
    GraphTest::TearDown();
  }
  Configured* node(const std::string& name, int slot = kRendererSlot) {
    auto* c = new Configured(name, slot);
    currentComponents->push_back(c);
    return c;
  }
  void select(const std::vector<EngineComponent*>& components) {
    editor.selectedNodeIds.clear();
    for (EngineComponent* c : components) editor.selectedNodeIds.push_back(c->id);
  }
  void draw() {
    ui.frame([] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(900, 700));
      ui_node_configuration_editor_window();
    });
  }
  void draw(int frames) {
    for (int i = 0; i < frames; ++i) draw();
  }
  // The names of the shown components, top to bottom (each shows its name in its tree's title).
  std::vector<std::string> shownNames() {
    std::vector<const HarnessText*> titles;
    for (const HarnessText& t : ui.texts())
      for (EngineComponent* c : *currentComponents)
        if (t.text == c->name) titles.push_back(&t);
    std::stable_sort(titles.begin(), titles.end(), [](auto* a, auto* b) { return a->y < b->y; });
    std::vector<std::string> names;
    for (const HarnessText* t : titles)
      if (names.empty() || names.back() != t->text) names.push_back(t->text);
    return names;
  }
  // The topmost text that holds `part`.
  const HarnessText* topmost(const std::string& part) const {
    const HarnessText* best = nullptr;
    for (const HarnessText& t : ui.texts())
      if (t.text.find(part) != std::string::npos && (!best || t.y < best->y)) best = &t;
    return best;
  }
  // The pin toggle opens each component's first row; "Add Tag" follows it on the same line.
  static float pinX() { return ImGui::GetStyle().WindowPadding.x + 4; }
  static float addTagX() {
    const ImGuiStyle& style = ImGui::GetStyle();
    return style.WindowPadding.x + ImGui::CalcTextSize("\xef\x82\x8d").x + 2 * style.FramePadding.x +
           style.ItemSpacing.x + 4;
  }
  // A button acts on the release (second frame); the third shows what it did.
  void clickAt(float x, float y) {
    ui.click(x, y);
    draw(3);
  }
  int told(const std::string& name, const std::string& variable) const {
    return int(std::count(trace.events.begin(), trace.events.end(), name + ":changed:" + variable));
  }

  NodeEditor editor;
  NodeEditor* savedEditor = nullptr;
  ImGuiHarness ui;
};

TEST_F(NodeConfigurationTest, PinnedComponentsComeFirstOnceAndStayWithoutSelection) {
  Configured* a = node("alpha");
  Configured* b = node("bravo");
  Configured* c = node("charlie");
  EXPECT_TRUE(shownNames().empty());
  draw(2);
  EXPECT_TRUE(shownNames().empty()) << ui.dump();

  select({c, b});
  pinnedComponents.insert(b->uuid);
  draw(2);
  EXPECT_EQ(shownNames(), (std::vector<std::string>{"bravo", "charlie"})) << ui.dump();
  EXPECT_TRUE(b->pinned);
  EXPECT_TRUE(c->selected);
  EXPECT_FALSE(a->selected || a->pinned);

  // The pin toggle of the first shown component (bravo) unpins it; of charlie, pins it.
  const HarnessText* bravoTags = topmost("Add Tag");
  ASSERT_NE(bravoTags, nullptr) << ui.dump();
  clickAt(pinX(), bravoTags->y + 4);
  EXPECT_EQ(pinnedComponents.count(b->uuid), 0u);
  EXPECT_EQ(shownNames(), (std::vector<std::string>{"charlie", "bravo"}));
  clickAt(pinX(), topmost("Add Tag")->y + 4);
  EXPECT_EQ(pinnedComponents.count(c->uuid), 1u);

  // A pinned uuid whose component is gone is not found; a pinned one stays without selection.
  pinnedComponents.insert(987654321u);
  select({});
  draw(2);
  EXPECT_EQ(shownNames(), (std::vector<std::string>{"charlie"})) << ui.dump();
}

TEST_F(NodeConfigurationTest, AddTagTwiceGivesTwoSameTagsAndRemoveDropsOne) {
  Configured* a = node("alpha");
  select({a});
  draw(2);
  for (int i = 0; i < 2; ++i) {
    const HarnessText* add = topmost("Add Tag");
    ASSERT_NE(add, nullptr) << ui.dump();
    clickAt(addTagX(), add->y + 4);
  }
  EXPECT_EQ(a->tags, (std::vector<std::string>{"New Tag 0", "New Tag 0"}));
  const HarnessText* remove = topmost("Remove");
  ASSERT_NE(remove, nullptr) << ui.dump();
  // The run reads "Tag  Remove": the field's label, then the button on the same line.
  const ImGuiStyle& style = ImGui::GetStyle();
  clickAt(remove->x + ImGui::CalcTextSize("Tag").x + style.ItemSpacing.x + style.FramePadding.x + 4, remove->y + 4);
  EXPECT_EQ(a->tags, (std::vector<std::string>{"New Tag 0"}));
  a->SetTags({"x", "y", "z"});
  EXPECT_EQ(a->GetTags(), (std::vector<std::string>{"x", "y", "z"}));
  a->SetTags({});
  EXPECT_TRUE(a->tags.empty());
}

TEST_F(NodeConfigurationTest, NameEditsInPlaceButTellsTheComponentOnlyOnEnter) {
  Configured* a = node("alpha");
  select({a});
  draw(2);
  const HarnessText* label = topmost("Name");
  ASSERT_NE(label, nullptr) << ui.dump();
  clickAt(label->x - 20, label->y + 4);
  ui.press(GLFW_KEY_END);
  ui.type("X");
  draw(2);
  EXPECT_EQ(a->name, "alphaX");
  EXPECT_TRUE(trace.events.empty());
  ui.press(GLFW_KEY_ENTER);
  draw(2);
  EXPECT_EQ(trace.events, (std::vector<std::string>{"alphaX:renamed"}));
  EXPECT_EQ(a->GetCvarTree()->name, "alphaX");
}

// Ctrl+click turns a value field into text input; the typed value is committed with Enter.
// With Shift held the value goes to the same variable of the other shown nodes of that type.
TEST_F(NodeConfigurationTest, ShiftCopiesAnEditToEveryShownNodeOfTheSameType) {
  struct Case {
    const char* variable;
    const char* shownValue;  // how the first node's field shows its value
    const char* typed;
    float expected;
    bool shift;
  } cases[] = {
      {"offset", "0.250000", "7", 7.0f, true},
      {"offset", "0.250000", "7", 7.0f, false},
      {"intensity", "100.00000", "400", 400.0f, true},
      {"intensity", "100.00000", "400", 400.0f, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.variable) + (k.shift ? " with Shift" : " alone"));
    clearComponents();
    trace.clear();
    std::vector<Configured*> same = {node("one"), node("two"), node("three")};
    Configured* other = node("other", kOtherSlot);
    select({same[0], same[1], same[2], other});
    draw(2);
    const HarnessText* field = topmost(k.shownValue);
    ASSERT_NE(field, nullptr) << ui.dump();
    ui.keyDown(GLFW_KEY_LEFT_CONTROL);
    clickAt(field->x + 2, field->y + 4);
    ui.keyUp(GLFW_KEY_LEFT_CONTROL);
    if (k.shift) ui.keyDown(GLFW_KEY_LEFT_SHIFT);
    ui.type(k.typed);
    draw();
    ui.press(GLFW_KEY_ENTER);
    draw();
    ui.keyUp(GLFW_KEY_LEFT_SHIFT);
    draw();
    auto value = [&](Configured* c) {
      return std::string(k.variable) == "offset" ? c->offset.value[0] : c->intensity.value[0];
    };
    EXPECT_EQ(value(same[0]), k.expected);
    EXPECT_GE(told("one", k.variable), 1);
    for (Configured* c : {same[1], same[2]}) {
      EXPECT_EQ(value(c), k.shift ? k.expected : value(other)) << c->name;
      EXPECT_EQ(told(c->name, k.variable), k.shift ? 1 : 0) << c->name;
    }
    EXPECT_EQ(told("other", k.variable), 0);
  }
}

}  // namespace
