// The cvar inspector drawn headless: a component's variables edited by type, keyed, exposed and
// sent to the shader editor.
#include "editor/cvar_inspector.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "editor/shader_editor_state.h"
#include "editor/widgets/gradient_edit.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/resource.h"
#include "engine/scene/atlas.h"
#include "engine/scene/material.h"
#include "engine/scene/resource_records.h"
#include "sequencer/sequencer.h"
#include "ui_shell_fixture.h"

namespace {

// A component whose top branch the tests fill; it records what the inspector tells it.
class InspectedNode : public EngineComponent {
 public:
  // The tree's owner is set to this node, so rows show the buttons that need an owner (the key and
  // expose buttons). The ToEditor test checks id 42 as targetComponent.
  InspectedNode() : EngineComponent(66, "inspected"), tree("inspected", nullptr) {
    tree.owner = this;
    id = 42;
  }
  CvarTreeNode* GetCvarTree() override { return &tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  // Both lists keep pointers in call order, so tests can count the reports and compare them.
  void VariableChanged(Cvar* v) override { changed.push_back(v); }
  void ExposeVariable(Cvar* v) override { exposed.push_back(v); }

  CvarTreeNode tree;
  std::vector<Cvar*> changed, exposed;
};

// Only value[0] is set; every other field keeps its default.
Cvar makeCvar(const std::string& name, int type, float value = 0.0f) {
  Cvar cvar;
  cvar.name = name;
  cvar.type = type;
  cvar.value[0] = value;
  return cvar;
}

class CvarInspectorTest : public EditorShellTest {
 protected:
  void TearDown() override {
    // sequencerFrame is shared across tests, so it is reset to 0 and the next test starts from
    // frame 0.
    sequencerFrame = 0;
    EditorShellTest::TearDown();
  }
  // One frame of the inspector over `branch` in a fixed window.
  void draw(CvarTreeNode* branch) {
    ui.frame([&] {
      // A fixed position and size keep text coordinates the same from one frame to the next, so
      // positions found in one frame can be clicked in the next.
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(700, 700));
      ImGui::Begin("Inspector");
      // Each frame overwrites result, so checks see only what the last frame returned.
      result = ui_handle_cvar_tree_node(branch);
      ImGui::End();
    });
  }
  void show(Cvar* cvar) {
    // The cvar is appended, so callers that reuse node.tree clear cvars first, as the table test
    // does.
    node.tree.cvars.push_back(cvar);
    draw(&node.tree);
    draw(&node.tree);
  }
  // Clicks the drawn text that equals `text` (press and release: two frames).
  void clickText(const std::string& text, CvarTreeNode* branch = nullptr) {
    const HarnessText* at = exact(text);
    ASSERT_NE(at, nullptr) << text << " not drawn in:\n" << ui.dump();
    // The offset (2, 4) puts the click inside the text's box, just past its top-left corner.
    ui.click(at->x + 2, at->y + 4);
    // The press lands in the first frame and the release in the second.
    draw(branch ? branch : &node.tree);
    draw(branch ? branch : &node.tree);
  }
  // Opens a combo by its shown text: the popup shows from the frame after.
  void openCombo(const std::string& text, CvarTreeNode* branch = nullptr) {
    clickText(text, branch);
    draw(branch ? branch : &node.tree);
  }
  // Clicks the "K" of the row whose line starts with the expose toggle and "K".
  void clickKey() {
    // The search for " K " finds the row's line. The key button comes after the expose icon
    // button, so the x offset is the icon's width, plus that button's two frame paddings, plus the
    // item spacing, plus 2.
    const HarnessText* line = ui.find(" K ");
    ASSERT_NE(line, nullptr) << ui.dump();
    const ImGuiStyle& style = ImGui::GetStyle();
    // This is the drawn width of the icon string at the current font size; the huge maximum width
    // keeps it on one line.
    const float icon = ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), 1e9f, 0, "\xef\x84\x91").x;
    ui.click(line->x + icon + 2 * style.FramePadding.x + style.ItemSpacing.x + 2, line->y + 4);
    draw(&node.tree);
    draw(&node.tree);
  }
  // Unlike ui.find, which the tests use to find text inside a longer line, this needs the whole
  // drawn text to match.
  const HarnessText* exact(const std::string& text) const {
    for (const HarnessText& t : ui.texts())
      if (t.text == text) return &t;
    return nullptr;
  }

  InspectedNode node;
  // This is what the inspector returned in the last drawn frame, or null.
  Cvar* result = nullptr;
};

TEST_F(CvarInspectorTest, ValueWidgetsShowTheirTypesValues) {
  // The option list ends with nullptr.
  const char* options[] = {"first", "second", "third", nullptr};
  struct Case {
    const char* what;
    int type;
    float value, min, max;
    const char* shown;
    float stored;  // value[0] after drawing
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Examples: int -1 reads as unsigned 4294967295. 1e20 clamps to 2147483647, but the stored float
  // becomes 2147483648.0f because that int rounds to 2^31 as a float. -1e20 clamps to -2^31, which
  // reads as unsigned 2147483648.
  const Case cases[] = {
      {"float with an empty range is an input field", CvarTypeFloat, 1.5f, 0, 0, "1.500", 1.5f},
      {"float with a range is a slider", CvarTypeFloat, 1.5f, 0, 10, "1.50000", 1.5f},
      {"int -1 as unsigned", CvarTypeInt, -1.0f, 0, 0, "4294967295", -1.0f},
      {"int truncated on drawing", CvarTypeInt, 2.7f, 0, 0, "2", 2.0f},
      {"int past the int range clamps", CvarTypeInt, 1e20f, 0, 0, "2147483647", 2147483648.0f},
      {"int below the int range clamps", CvarTypeInt, -1e20f, 0, 0, "2147483648", -2147483648.0f},
      {"int NaN reads as 0", CvarTypeInt, nan, 0, 0, "0", 0.0f},
      {"bool 0.7 is on", CvarTypeBool, 0.7f, 0, 0, nullptr, 1.0f},
      {"bool 0.3 is off", CvarTypeBool, 0.3f, 0, 0, nullptr, 0.0f},
      {"enum in the list", CvarTypeEnum, 1.0f, 0, 0, "second", 1.0f},
      {"enum below the list previews the first", CvarTypeEnum, -3.0f, 0, 0, "first", -3.0f},
      {"enum past the list previews the last", CvarTypeEnum, 99.0f, 0, 0, "third", 99.0f},
      {"enum NaN previews the first", CvarTypeEnum, nan, 0, 0, "first", nan},
  };
  // Only drawing happens in this loop, so no case may report a change or return a cvar.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // show() appends, so the list is emptied and each case draws only its own cvar.
    node.tree.cvars.clear();
    Cvar cvar = makeCvar("v", c.type, c.value);
    cvar.min = c.min;
    cvar.max = c.max;
    cvar.enum_options = options;
    show(&cvar);
    if (c.shown) {
      EXPECT_NE(exact(c.shown), nullptr) << ui.dump();
    }
    // NaN never equals itself, so EXPECT_EQ cannot compare it and isnan is checked instead.
    if (std::isnan(c.stored)) {
      EXPECT_TRUE(std::isnan(cvar.value[0]));
    } else {
      EXPECT_EQ(cvar.value[0], c.stored);
    }
    EXPECT_EQ(result, nullptr);
    EXPECT_TRUE(node.changed.empty());
  }
}

TEST_F(CvarInspectorTest, IntFieldCommitsOnEnterAsUnsigned) {
  Cvar cvar = makeCvar("count", CvarTypeInt, 5.0f);
  show(&cvar);
  clickText("5");
  ui.type("4294967295");
  draw(&node.tree);
  // While being typed, the text stays in the field and does not reach the cvar.
  EXPECT_EQ(cvar.value[0], 5.0f) << "an int field commits on Enter only";
  EXPECT_EQ(result, nullptr);
  ui.press(GLFW_KEY_ENTER);
  draw(&node.tree);
  // Committed as unsigned, 4294967295 is int -1, which is stored as -1.0f.
  EXPECT_EQ(cvar.value[0], -1.0f);
  EXPECT_EQ(result, &cvar);
  ASSERT_EQ(node.changed.size(), 1u);
  EXPECT_EQ(node.changed[0], &cvar);
}

TEST_F(CvarInspectorTest, EnumChoiceStoresItsIndex) {
  const char* options[] = {"first", "second", "third", nullptr};
  Cvar cvar = makeCvar("mode", CvarTypeEnum, 99.0f);
  cvar.enum_options = options;
  show(&cvar);
  // The combo shows "third" because 99 is past the list and previews the last option.
  openCombo("third");
  clickText("second");
  // "second" is index 1 of the options.
  EXPECT_EQ(cvar.value[0], 1.0f);
  ASSERT_EQ(node.changed.size(), 1u);

  Cvar none = makeCvar("none", CvarTypeEnum, 0.0f);  // no option list: nothing drawn
  node.tree.cvars = {&none};
  draw(&node.tree);
  // A cvar with no option list draws not even its label.
  EXPECT_EQ(exact("none"), nullptr) << ui.dump();
}

// The material choice lists the whole family: the root, then every material made from it
// (also those made from a derived one), not just the root and the chosen one.
TEST_F(CvarInspectorTest, MaterialChoiceListsTheWholeFamily) {
  Material root("family", MaterialKindSurface, nullptr, nullptr);
  Material* first = deriveMaterial(&root);
  Material* second = deriveMaterial(&root);
  // "third" is derived from a derived material, so the family has to reach it through "first".
  Material* third = deriveMaterial(first);
  Material other("stranger", MaterialKindSurface, nullptr, nullptr);
  Material* outsider = deriveMaterial(&other);
  first->name = "first";
  second->name = "second";
  third->name = "third";
  outsider->name = "outsider";
  Cvar cvar = makeCvar("material", CvarTypeMaterial);
  // root_material is "first", not the registered root, yet the whole family is still listed.
  cvar.root_material = first;  // a slot holds a material derived from the registered root
  cvar.material = first;
  show(&cvar);
  openCombo("first");
  // The root is listed under its own name, "family".
  for (const char* listed : {"family", "second", "third"}) EXPECT_NE(exact(listed), nullptr) << listed << ui.dump();
  EXPECT_EQ(exact("outsider"), nullptr) << ui.dump();
  clickText("third");
  EXPECT_EQ(cvar.material, third);
  ASSERT_EQ(node.changed.size(), 1u);
  // A deleted material leaves the family.
  delete second;
  // Deleting "second" removes it from the family; the rest keep the order root, first, third.
  EXPECT_EQ(materialFamily(first), (std::vector<Material*>{&root, first, third}));
  delete third;
  delete first;
  delete outsider;
}

// Derived materials carry their root's name: the list calls each by the node variable that holds
// it, so two of them never read the same.
TEST_F(CvarInspectorTest, DerivedMaterialsAreListedByWhatHoldsThem) {
  Material root("flat", MaterialKindSurface, nullptr, nullptr);
  Material* painted = deriveMaterial(&root);
  Material* rough = deriveMaterial(&root);
  // A material held by no variable is listed by its root's name with a number, as "flat #3" below.
  Material* loose = deriveMaterial(&root);  // held by no variable of the project
  InspectedNode paintedNode, roughNode;
  paintedNode.tree.name = "Painted";
  roughNode.tree.name = "Rough";
  // Putting the slot in a child branch of roughNode gives it the path "Rough/Material 0", which is
  // how the combo names the current value.
  auto* slotBranch = new CvarTreeNode("Material 0", &roughNode.tree);
  roughNode.tree.children.push_back(slotBranch);
  Cvar paintedSlot = makeCvar("material", CvarTypeMaterial);
  paintedSlot.root_material = paintedSlot.material = painted;
  Cvar roughSlot = makeCvar("material", CvarTypeMaterial);
  roughSlot.root_material = roughSlot.material = rough;
  paintedNode.tree.cvars.push_back(&paintedSlot);
  slotBranch->cvars.push_back(&roughSlot);
  // The inspector looks for holders in the shared list currentComponents. Both nodes are taken out
  // again before they go out of scope.
  currentComponents->push_back(&paintedNode);
  currentComponents->push_back(&roughNode);

  show(&roughSlot);
  openCombo("Rough/Material 0");
  for (const char* listed : {"flat", "Painted", "flat #3"})
    EXPECT_NE(exact(listed), nullptr) << listed << "\n" << ui.dump();
  clickText("Painted");
  EXPECT_EQ(roughSlot.material, painted);
  EXPECT_EQ(node.changed.size(), 1u);

  // The shared list and the slots are emptied first, so nothing refers to the materials when they
  // are deleted.
  paintedNode.tree.cvars.clear();
  slotBranch->cvars.clear();
  currentComponents->clear();
  delete painted;
  delete rough;
  delete loose;
}

TEST_F(CvarInspectorTest, KeyButtonGivesAUuidAndKeysTheCurrentValue) {
  Cvar cvar = makeCvar("speed", CvarTypeFloat, 3.0f);
  cvar.animatable = true;
  // The key is expected at this frame, 120.
  sequencerFrame = 120;
  show(&cvar);
  EXPECT_FALSE(Sequencer::HasKeyframes(&cvar));
  clickKey();
  // Keying gives the cvar a uuid, which starts at 0.
  EXPECT_NE(cvar.uuid, 0u);
  ASSERT_TRUE(Sequencer::HasKeyframes(&cvar));
  const KeyframeTrack& track = Sequencer::GetTrack(&cvar);
  ASSERT_EQ(track.keys.size(), 1u);
  EXPECT_EQ(track.keys[0].frame, 120);
  EXPECT_EQ(track.keys[0].value[0], 3.0f);
  EXPECT_TRUE(node.changed.empty()) << "keying is no value change";
}

TEST_F(CvarInspectorTest, AnEditKeysOnlyAtAFrameThatHasAKey) {
  Cvar cvar = makeCvar("on", CvarTypeBool, 0.0f);
  cvar.animatable = true;
  Sequencer::SetKeyframe(&cvar, 10);
  // SetKeyframe already gave the uuid; the last check shows that later edits keep it.
  const uint64_t uuid = cvar.uuid;
  show(&cvar);
  const HarnessText* label = exact("on");
  ASSERT_NE(label, nullptr) << ui.dump();
  // The checkbox is drawn left of its label: 12 left, and 6 down to reach its middle.
  const float boxX = label->x - 12, boxY = label->y + 6;  // the box left of its label

  sequencerFrame = 20;  // no key here: the value changes, the track does not
  ui.click(boxX, boxY);
  draw(&node.tree);
  draw(&node.tree);
  EXPECT_EQ(cvar.value[0], 1.0f);
  const KeyframeTrack& track = Sequencer::GetTrack(&cvar);
  ASSERT_EQ(track.keys.size(), 1u);
  // At frame 20 the edit changes the value, but the key at frame 10 keeps its 0.
  EXPECT_EQ(track.keys[0].value[0], 0.0f);

  sequencerFrame = 10;  // a key here: the edit replaces it
  ui.click(boxX, boxY);
  draw(&node.tree);
  draw(&node.tree);
  // The click turns 1 back into 0, and the key at frame 10 takes that 0.
  EXPECT_EQ(cvar.value[0], 0.0f);
  ASSERT_EQ(track.keys.size(), 1u);
  EXPECT_EQ(track.keys[0].frame, 10);
  EXPECT_EQ(track.keys[0].value[0], 0.0f);
  // The value is set outside the inspector, so the next click turns 1 into 0 and the key is
  // written with 0 again.
  cvar.value[0] = 1.0f;
  ui.click(boxX, boxY);
  draw(&node.tree);
  draw(&node.tree);
  EXPECT_EQ(track.keys[0].value[0], 0.0f);
  EXPECT_EQ(cvar.uuid, uuid);
  // Each of the three clicks reported one change.
  EXPECT_EQ(node.changed.size(), 3u);
}

TEST_F(CvarInspectorTest, ExposeToggleFlipsTheFlagAndTellsTheOwner) {
  Cvar cvar = makeCvar("level", CvarTypeFloat, 1.0f);
  show(&cvar);
  // The toggle is the first button of the row, left of the value field.
  // The icon font is not loaded here: its glyph reads as "?".
  const HarnessText* row = ui.find("?", "Inspector");
  ASSERT_NE(row, nullptr) << ui.dump();
  ui.click(row->x + 2, row->y + 4);
  draw(&node.tree);
  draw(&node.tree);
  EXPECT_TRUE(cvar.graph_exposed);
  ASSERT_EQ(node.exposed.size(), 1u);
  EXPECT_EQ(node.exposed[0], &cvar);
}

TEST_F(CvarInspectorTest, BranchesWithoutOwnerOrShownVariables) {
  Cvar shown = makeCvar("shown", CvarTypeFloat, 2.0f);
  shown.animatable = true;
  Cvar hidden = makeCvar("gone", CvarTypeFloat, 1.0f);
  hidden.hidden = true;
  // CvarTreePushBranch adds a child under node.tree and moves the shared cvarTreeCurrent. The next
  // line puts it back on the root so later tests are not affected.
  CvarTreePushBranch("child", 2, &node.tree);
  cvarTreeCurrent = &cvarTreeRoot;
  CvarTreeNode* child = node.tree.children[0];
  child->cvars = {&shown};
  node.tree.cvars = {&hidden};
  draw(&node.tree);
  draw(&node.tree);
  // All own variables hidden, but a child: drawn; the child's rows have no "K" (no owner).
  EXPECT_NE(exact("inspected"), nullptr) << ui.dump();
  EXPECT_NE(exact("child"), nullptr) << ui.dump();
  EXPECT_NE(exact("2.000"), nullptr) << ui.dump();
  // With its own variable hidden, the parent shows no key row, and the child has no owner, so "K"
  // appears nowhere.
  EXPECT_EQ(exact("K"), nullptr) << ui.dump();
  EXPECT_EQ(exact("gone"), nullptr) << ui.dump();

  child->cvars = {&hidden};  // no children, every variable hidden: not drawn at all
  draw(child);
  // A branch drawn with no children and only hidden variables draws nothing, not even its header.
  EXPECT_EQ(exact("child"), nullptr) << ui.dump();

  shown.visibility.enabled = true;  // a condition that hides
  // A visibility condition hides the row, but its branch is still drawn.
  shown.visibility.rule = CvarVisibilityCondition::Hidden;
  child->cvars = {&shown};
  draw(&node.tree);
  EXPECT_NE(exact("child"), nullptr);
  EXPECT_EQ(exact("shown"), nullptr) << ui.dump();
}

TEST_F(CvarInspectorTest, ToEditorFillsTheShaderEditorOnce) {
  Cvar source = makeCvar("program", CvarTypeText);
  source.text = "void main() {}";
  source.multiline = true;
  show(&source);
  clickText("-> Editor");
  ShaderEditorState& state = uiShaderEditorState();
  // Sending to the editor gives the cvar a uuid, which starts at 0.
  EXPECT_NE(source.uuid, 0u);
  EXPECT_EQ(state.targetUuid, source.uuid);
  EXPECT_EQ(state.targetComponent, 42);
  EXPECT_EQ(state.targetCvar, "program");
  // rfind with start 0 checks only that the editor's text begins with the source.
  EXPECT_EQ(state.editor.GetText().rfind("void main() {}", 0), 0u) << state.editor.GetText();
  EXPECT_EQ(state.countdown, 50);
  // Setting countdown to 7 makes a second press visible: the countdown would be reset, and the
  // text replaced, only if the press acted.
  state.countdown = 7;  // pressing it again for the same target does nothing
  state.editor.SetText("edited");
  clickText("-> Editor");
  EXPECT_EQ(state.countdown, 7);
  EXPECT_EQ(state.editor.GetText().rfind("edited", 0), 0u);
}

TEST_F(CvarInspectorTest, ResourceReferenceChoosesClearsAndShowsDanglingNames) {
  Resource a(ResourceType_Texture, "alpha"), b(ResourceType_Texture, "beta");
  Resource other(ResourceType_Object, "obj");
  // The resources are locals, so the shared list is emptied at the end of the test.
  resInsert(currentResources, &a);
  resInsert(currentResources, &b);
  resInsert(currentResources, &other);
  Cvar ref = makeCvar("texture", CvarTypeResource);
  ref.resource_type = ResourceType_Texture;
  // With no owner there are no row buttons, so the combo's own text is where the click lands.
  CvarTreeNode loose("loose", nullptr);  // no owner: the row starts with the value widget
  loose.cvars = {&ref};
  draw(&loose);
  openCombo("<undefined>", &loose);
  EXPECT_NE(exact("alpha"), nullptr) << ui.dump();
  EXPECT_EQ(exact("obj"), nullptr) << "only resources of the referenced type are listed";
  clickText("beta", &loose);
  EXPECT_EQ(ref.text, "beta");

  ref.text = "missing";  // a dangling name is kept and shown
  draw(&loose);
  // The row's line begins with the clear button's glyph, so the search is by substring.
  const HarnessText* row = ui.find("missing", "Inspector");
  ASSERT_NE(row, nullptr) << ui.dump();
  ui.click(row->x + 2, row->y + 4);  // the minus button before the combo
  draw(&loose);
  draw(&loose);
  // The clear is reported after the press and release frames.
  EXPECT_EQ(result, &ref);
  draw(&loose);
  // The emptied name is shown as "<undefined>" in the frame after the clear.
  EXPECT_EQ(ref.text, "");
  EXPECT_NE(exact("<undefined>"), nullptr) << ui.dump();
  currentResources->resources.clear();
}

// The list heads with the current value and names it once; choosing the head keeps the value (and
// tells nobody), whether it names a resource, none, or nothing.
TEST_F(CvarInspectorTest, ResourceListNamesTheValueOnceAndItsFirstItemKeepsIt) {
  Resource a(ResourceType_Material, "Painted"), b(ResourceType_Material, "Glow");
  resInsert(currentResources, &a);
  resInsert(currentResources, &b);
  Cvar ref = makeCvar("Material Override", CvarTypeResource);
  ref.resource_type = ResourceType_Material;
  CvarTreeNode loose("loose", nullptr);
  loose.cvars = {&ref};
  struct Case {
    const char* value;
    std::vector<std::string> listed;  // the open list, top to bottom
  } cases[] = {
      {"Painted", {"Painted", "Glow"}},
      {"", {"<undefined>", "Glow", "Painted"}},
      {"Gone", {"Gone", "Glow", "Painted"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("value ") + c.value);
    ref.text = c.value;
    draw(&loose);
    const std::string shown = ref.text.empty() ? "<undefined>" : ref.text;
    const HarnessText* combo = ui.find(shown, "Inspector");  // after the clear button's glyph
    ASSERT_NE(combo, nullptr) << ui.dump();
    // into is the width of the text before the value in the same line (the clear button's glyph),
    // so the click lands on the combo.
    const float into = ImGui::CalcTextSize(combo->text.substr(0, combo->text.find(shown)).c_str()).x;
    ui.click(combo->x + into + 4, combo->y + 4);
    draw(&loose);
    draw(&loose);
    // These frames are the press, the release, and the frame where the popup appears.
    draw(&loose);
    std::vector<const HarnessText*> items;
    for (const HarnessText& t : ui.texts())
      if (t.window.rfind("##Combo_", 0) == 0) items.push_back(&t);
    // Sorting by y gives the items from top to bottom.
    std::sort(items.begin(), items.end(), [](const HarnessText* x, const HarnessText* y) { return x->y < y->y; });
    std::vector<std::string> listed;
    for (const HarnessText* t : items) listed.push_back(t->text);
    EXPECT_EQ(listed, c.listed) << ui.dump();
    ASSERT_FALSE(items.empty());
    ui.click(items.front()->x + 2, items.front()->y + 4);  // the first item
    draw(&loose);
    draw(&loose);
    EXPECT_EQ(ref.text, c.value);
    // Choosing the head keeps the value, so nothing is reported.
    EXPECT_EQ(result, nullptr) << "a kept value is no change";
    draw(&loose);
  }
  currentResources->resources.clear();
}

TEST_F(CvarInspectorTest, GradientPreviewedFirstKeepsItsKeys) {
  Gradient warm, cool;
  warm.keys = {{1, 0, 0, 1, 0.0f}, {1, 1, 0, 1, 1.0f}};
  // The LAB spline setting is expected to give the CIE LAB curve evaluator; cool keeps the default
  // interpolation and evaluator.
  warm.interpolation = GradientLABSpline;
  cool.keys = {{0, 0, 1, 1, 0.0f}, {0, 1, 1, 1, 0.5f}, {1, 1, 1, 1, 1.0f}};
  GradientResource warmRes("warm"), coolRes("cool");
  warmRes.gradient = &warm;
  coolRes.gradient = &cool;
  resInsert(currentResources, &warmRes);
  resInsert(currentResources, &coolRes);
  Cvar ref = makeCvar("palette", CvarTypeResource);
  ref.resource_type = ResourceType_Gradient;
  CvarTreeNode loose("loose", nullptr);
  loose.cvars = {&ref};
  draw(&loose);
  // Drawing the closed combo previews nothing, so nothing is cached yet.
  EXPECT_FALSE(gradient_editor_cache_has(&warm));
  openCombo("<undefined>", &loose);  // the open list previews every gradient
  ASSERT_TRUE(gradient_editor_cache_has(&warm));
  ASSERT_TRUE(gradient_editor_cache_has(&cool));
  const ImGradient& shownWarm = gradient_editor_cache_get(&warm);
  const ImGradient& shownCool = gradient_editor_cache_get(&cool);
  EXPECT_EQ(shownWarm.evaluator, &ImGradientCieLABCurveEvaluator::instance);
  EXPECT_EQ(shownCool.evaluator, &ImGradientDefaultEvaluator::instance);
  ASSERT_EQ(shownCool.getMarks().size(), 3u);
  EXPECT_EQ(shownCool.getMarks()[1]->position, 0.5f);
  EXPECT_EQ(shownCool.getMarks()[1]->g, 1.0f);
  ASSERT_EQ(shownWarm.getMarks().size(), 2u);
  // The last cache entry's green is 1, matching warm's end key (1, 1, 0).
  EXPECT_NEAR(shownWarm.cacheEntry(255)[1], 1.0f, 1e-3f);  // the bar shows the keys' colours
  clickText("cool", &loose);
  EXPECT_EQ(ref.text, "cool");
  // Previewing and choosing leave the gradients' keys as they were.
  EXPECT_EQ(warm.keys.size(), 2u);
  EXPECT_EQ(cool.keys.size(), 3u);
  // The gradients are locals, so their cache entries are removed before the test ends.
  gradient_editor_cache_forget(&warm);
  gradient_editor_cache_forget(&cool);
  currentResources->resources.clear();
}

TEST_F(CvarInspectorTest, CurveTypeIsChosenWithoutReportingAChange) {
  CvarCurve curve;
  Cvar cvar = makeCvar("falloff", CvarTypeCurve);
  cvar.curve = &curve;
  show(&cvar);
  EXPECT_NE(exact("Interpolation Type"), nullptr) << ui.dump();
  // A new curve shows "Linear".
  openCombo("Linear");
  clickText("Cubic");
  EXPECT_EQ(curve.curve_type, CurveCubic);
  EXPECT_EQ(result, nullptr);
  EXPECT_TRUE(node.changed.empty());
  // After the type changes, the curve holds 2 points.
  EXPECT_EQ(curve.points.size(), 2u);
}

TEST_F(CvarInspectorTest, HeaderTintTakesTheBranchHue) {
  const ImVec4 theme(0.26f, 0.59f, 0.98f, 0.31f);
  struct Case {
    ImVec4 node;
    bool unchanged;
  };
  // Grey and black have no saturation, so the theme colour is returned unchanged. Pure red has hue
  // 0, which is expected to replace the theme's hue while keeping its saturation, value and alpha.
  for (const Case& c : {Case{{0.5f, 0.5f, 0.5f, 1}, true}, Case{{0, 0, 0, 1}, true}, Case{{1, 0, 0, 1}, false}}) {
    const ImVec4 out = ui_tint_color_by_hue(theme, c.node);
    if (c.unchanged) {
      EXPECT_EQ(out.x, theme.x);
      EXPECT_EQ(out.z, theme.z);
      continue;
    }
    float h, s, v, th, ts, tv;
    ImGui::ColorConvertRGBtoHSV(out.x, out.y, out.z, h, s, v);
    ImGui::ColorConvertRGBtoHSV(theme.x, theme.y, theme.z, th, ts, tv);
    EXPECT_NEAR(h, 0.0f, 1e-4f);
    EXPECT_NEAR(s, ts, 1e-4f);
    EXPECT_NEAR(v, tv, 1e-4f);
    EXPECT_EQ(out.w, theme.w);
  }
}

TEST_F(CvarInspectorTest, OpenFlagFollowsTheTreeNode) {
  Cvar cvar = makeCvar("x", CvarTypeFloat, 1.0f);
  // A closed tree hides its rows, and clicking the header is expected to set open.
  node.tree.open = false;
  show(&cvar);
  EXPECT_FALSE(node.tree.open);
  EXPECT_EQ(exact("1.000"), nullptr);
  clickText("inspected");
  EXPECT_TRUE(node.tree.open);
  EXPECT_NE(exact("1.000"), nullptr) << ui.dump();
}

}  // namespace
