// The "Renderer" window's arithmetic (write-back of a manipulated matrix, automatic keys, the
// picking position, the offered operations) and the window itself run headless over an image
// record whose texture has a size but no GPU image: its controls, the camera keys and the mouse
// forwarding.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <string>
#include <vector>

#include "editor/ui_shell_fixture.h"
#include "editor/windows/renderer_window.h"
#include "engine/api/grd_texture.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/scene/camera_controller.h"
#include "engine/scene/debug_draw.h"
#include "engine/scene/entity.h"
#include "engine/scene/resource_records.h"
#include "fx/common/viewport_hooks.h"
#include "fx/scene/camerafx.h"
#include "fx/scene/sceneplayer/sceneplayer_viewport.h"
#include "sequencer/sequencer.h"
#include "support/matrices.h"

namespace {

// A node with a position, rotation and scale in its own branch that counts what it is told.
class Placed : public EngineComponent {
 public:
  // The branch's owner points back at the node and its variable list holds the addresses of the
  // node's own three members; the destructor empties that list before those members are destroyed.
  explicit Placed(int typeIndex) : EngineComponent(typeIndex, "placed"), tree("placed", nullptr) {
    tree.owner = this;
    position.name = "position";
    rotation.name = "rotation";
    scale.name = "scale";
    tree.cvars = {&position, &rotation, &scale};
  }
  ~Placed() override { tree.cvars.clear(); }
  CvarTreeNode* GetCvarTree() override { return &tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  // Always hands out the node's own three variables and reports that it has a transform.
  bool GetTransformVariables(Cvar*& p, Cvar*& r, Cvar*& s) override {
    p = &position, r = &rotation, s = &scale;
    return true;
  }
  // Each call appends the variable, so the tests can check which variables were told, how often
  // and in what order.
  void VariableChanged(Cvar* variable) override { told.push_back(variable); }

  // Copies the three triples component by component; nothing is told, so told stays empty until a
  // write-back runs.
  void place(const float (&p)[3], const float (&r)[3], const float (&s)[3]) {
    for (int i = 0; i < 3; ++i) position.value[i] = p[i], rotation.value[i] = r[i], scale.value[i] = s[i];
  }
  // Translation * rotation * scale of the current values.
  Matrix local() const {
    Matrix t, r, s, tr, out;
    MatrixIdentity(&t);
    // Translation goes in elements 3, 7 and 11, the last column of a row-major layout; the scale
    // below sits on the diagonal at 0, 5 and 10.
    t[3] = position.value[0], t[7] = position.value[1], t[11] = position.value[2];
    MatrixFromEulerDegrees(&r, rotation.value[0], rotation.value[1], rotation.value[2]);
    MatrixIdentity(&s);
    s[0] = scale.value[0], s[5] = scale.value[1], s[10] = scale.value[2];
    // With MatrixMultiply(a, &out, b) giving b * a, as product() below relies on, tr is t * r and
    // out is t * r * s.
    MatrixMultiply(r, &tr, t);
    MatrixMultiply(s, &out, tr);
    return out;
  }

  CvarTreeNode tree;
  Cvar position, rotation, scale;
  std::vector<Cvar*> told;
};

// Read in order of application: product(a, b) applies a, then b, so product(local, parent) is the
// world matrix parent * local.
Matrix product(const Matrix& first, const Matrix& second) {  // second * first
  Matrix out;
  MatrixMultiply(first, &out, second);
  return out;
}
// A pure scale on the diagonal, with no turn or move.
Matrix scaling(float x, float y, float z) {
  Matrix m;
  MatrixIdentity(&m);
  m[0] = x, m[5] = y, m[10] = z;
  return m;
}
Matrix turning(float x, float y, float z) {
  Matrix m;
  MatrixFromEulerDegrees(&m, x, y, z);
  return m;
}

// Finiteness is checked on its own so that a NaN or infinity is named in the failure, alongside
// the 1e-3 closeness test.
void expectValues(const Cvar& cvar, const float (&expected)[3], const char* what) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::isfinite(cvar.value[i])) << what << " " << i;
    EXPECT_NEAR(cvar.value[i], expected[i], 1e-3f) << what << " " << i;
  }
}

// Worked case: the node's origin is local (1, 2, 3) and world (1, 12, 3); moving it 4 along x in
// world space gives world (5, 12, 3), which under the parent's (0, 10, 0) is local (5, 2, 3),
// while rotation and scale stay.
TEST(RendererWindowWriteBack, AManipulatedMatrixBecomesThePartsOfTheNewLocalMatrix) {
  // The node sits under a parent moved by (0, 10, 0): world = parent * local.
  const float p[3] = {1, 2, 3}, r[3] = {0, 20, 0}, s[3] = {1, 2, 0.5f};
  const Matrix parent = translation(0, 10, 0);
  struct Case {
    const char* what;
    Matrix change;  // applied in world space: manipulated = change * world
    float position[3], rotation[3], scale[3];
  } cases[] = {
      {"moved along x", translation(4, 0, 0), {5, 2, 3}, {0, 20, 0}, {1, 2, 0.5f}},
      // About the node's own origin (1, 12, 3) in world space.
      {"turned about y",
       product(product(translation(-1, -12, -3), turning(0, 30, 0)), translation(1, 12, 3)),
       {1, 2, 3},
       {0, 50, 0},
       {1, 2, 0.5f}},
  };
  // Turning by 30 about y around the node's own world origin adds to the stored 20, giving 50, and
  // leaves position and scale as they were.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Placed node(9);
    node.place(p, r, s);
    DebugDrawEntry entry;
    entry.firstMatrix = node.local();
    // The write-back gets both the local and the world matrix of the same frame; here world is
    // parent * local.
    entry.placement = product(entry.firstMatrix, parent);
    // product(world, change) is change * world: the change applies in world space after the node's
    // current placement.
    const Matrix manipulated = product(entry.placement, c.change);
    // false and 0: no automatic key, frame 0.
    ASSERT_TRUE(
        rendererWindowWriteBack(&node, entry, manipulated, &node.position, &node.rotation, &node.scale, false, 0));
    expectValues(node.position, c.position, "position");
    expectValues(node.rotation, c.rotation, "rotation");
    expectValues(node.scale, c.scale, "scale");
    // All three variables are told, in position, rotation, scale order, even when only one of them
    // changed.
    EXPECT_EQ(node.told, (std::vector<Cvar*>{&node.position, &node.rotation, &node.scale}));
  }
  // Scaled on the node's own x axis: manipulated = world * scale.
  Placed node(9);
  node.place(p, r, s);
  DebugDrawEntry entry;
  entry.firstMatrix = node.local();
  entry.placement = product(entry.firstMatrix, parent);
  // product(scaling, world) is world * scaling, a stretch along the node's own x axis, so only the
  // x scale goes from 1 to 3.
  ASSERT_TRUE(rendererWindowWriteBack(&node, entry, product(scaling(3, 1, 1), entry.placement), &node.position,
                                      &node.rotation, &node.scale, false, 0));
  expectValues(node.position, p, "position");
  expectValues(node.rotation, r, "rotation");
  expectValues(node.scale, {3, 2, 0.5f}, "scale");
}

// Turning a node leaves its scale exactly as it was: no float step creeps into a scale of 1.
TEST(RendererWindowWriteBack, TurningKeepsTheScaleExact) {
  // Scales of 1, uneven scales and a scale that is not exact in binary are each turned by several
  // angles.
  const float scales[][3] = {{1, 1, 1}, {1, 2, 0.5f}, {0.3f, 0.3f, 0.3f}};
  for (const auto& s : scales) {
    for (float angle : {7.0f, 33.0f, 90.0f, 135.0f}) {
      SCOPED_TRACE(angle);
      Placed node(9);
      node.place({1, 2, 3}, {10, 20, 30}, s);
      DebugDrawEntry entry;
      entry.firstMatrix = node.local();
      // No parent: world and local are the same matrix, so the turn is about the node's origin (1,
      // 2, 3).
      entry.placement = entry.firstMatrix;
      const Matrix change =
          product(product(translation(-1, -2, -3), turning(angle, angle * 0.5f, 0)), translation(1, 2, 3));
      ASSERT_TRUE(rendererWindowWriteBack(&node, entry, product(entry.placement, change), &node.position,
                                          &node.rotation, &node.scale, false, 0));
      // Exact equality, not a tolerance: the stored scale must come back bit for bit after a pure
      // turn.
      for (int i = 0; i < 3; ++i) EXPECT_EQ(node.scale.value[i], s[i]) << i;
    }
  }
}

// Which nodes are posed by their tracks the scene nodes' library says through the viewport
// hooks: with them installed a camera starts from its tracks, without them from the matrix.
TEST(RendererWindowWriteBack, ACameraNodeStartsFromItsTracksAtTheCursor) {
  const struct {
    const char* what;
    bool sceneHooks;
    float expected[3];
  } cases[] = {
      {"the scene nodes' hooks installed: the tracks", true, {5, 1, 0}},
      {"no hooks: last frame's matrix", false, {0, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears every hook and keeps the old set, which is restored at the end of each case so other
    // tests see it unchanged.
    const ViewportHooks previous = viewportHooksInstall({});
    if (c.sceneHooks) install_sceneplayer_viewport();
    // Starts each case without keys left by earlier tests or cases.
    Sequencer::Reset();
    Placed camera(camerafx::kTypeIndex);
    camera.place({0, 0, 0}, {0, 0, 0}, {1, 1, 1});
    camera.scale.value[0] = 7;  // not part of a camera's pose
    // The tracks say (5, 0, 0) at frame 40; the variable itself says the origin.
    Sequencer::SetKeyframeValue(&camera.position, 40, {5, 0, 0, 0});
    DebugDrawEntry entry;
    MatrixIdentity(&entry.firstMatrix);
    MatrixIdentity(&entry.placement);
    // The manipulated matrix moves the identity placement by (0, 1, 0); that change is laid onto
    // the starting pose, the tracks' (5, 0, 0) at frame 40 or the matrix's origin, and no scale
    // variable is passed.
    EXPECT_TRUE(rendererWindowWriteBack(&camera, entry, translation(0, 1, 0), &camera.position, &camera.rotation,
                                        nullptr, false, 40));
    expectValues(camera.position, c.expected, "position");
    expectValues(camera.rotation, {0, 0, 0}, "rotation");
    Sequencer::Reset();
    viewportHooksInstall(previous);
  }
}

TEST(RendererWindowWriteBack, NoNumberThatIsNotFiniteReachesTheVariables) {
  // Collapsing one or all axes still writes the move, while a node already at zero scale or a NaN
  // in the manipulated matrix writes nothing and tells no one.
  const float nan = std::nanf("");
  struct Case {
    const char* what;
    float placementScale;  // of the entry's world and local matrices
    Matrix change;         // manipulated = world * change
    bool written, turnedAndScaled;
  } cases[] = {
      {"scaled to nothing on x", 1, scaling(0, 1, 1), true, false},
      {"scaled to nothing on every axis", 1, scaling(0, 0, 0), true, false},
      {"a node already at zero scale", 0, scaling(2, 2, 2), false, false},
      {"a manipulated matrix holding NaN", 1, scaling(nan, 1, 1), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Placed node(9);
    // All three axes take the case's placementScale, so the zero-scale case starts from a singular
    // matrix.
    node.place({1, 2, 3}, {10, 20, 30}, {c.placementScale, c.placementScale, c.placementScale});
    DebugDrawEntry entry;
    entry.firstMatrix = node.local();
    entry.placement = entry.firstMatrix;
    Matrix manipulated = product(c.change, entry.placement);
    // Element 3 is the x translation; with no parent this moves the local position from 1 to 2.
    manipulated[3] += 1;  // and moved along x
    EXPECT_EQ(rendererWindowWriteBack(&node, entry, manipulated, &node.position, &node.rotation, &node.scale, false, 0),
              c.written);
    // When written, only the position changes and only it is told: the rotation and scale of a
    // collapsed matrix are left as they were.
    expectValues(node.position, {c.written ? 2.0f : 1.0f, 2, 3}, "position");
    expectValues(node.rotation, {10, 20, 30}, "rotation kept");
    expectValues(node.scale, {c.placementScale, c.placementScale, c.placementScale}, "scale kept");
    EXPECT_EQ(node.told.size(), c.written ? 1u : 0u);
  }
}

TEST(RendererWindowWriteBack, SplittingAMatrix) {
  // Composed as translation(7, 8, 9) * turning(10, 20, 30) * scaling(2, 3, 4), so the split must
  // give back those three triples.
  Matrix m = product(product(scaling(2, 3, 4), turning(10, 20, 30)), translation(7, 8, 9));
  RendererWindowTransform t = rendererWindowSplitTransform(m);
  ASSERT_TRUE(t.valid);
  ASSERT_TRUE(t.turnedAndScaled);
  const float expected[3][3] = {{7, 8, 9}, {10, 20, 30}, {2, 3, 4}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(t.position[i], expected[0][i], 1e-4f);
    EXPECT_NEAR(t.rotation[i], expected[1][i], 1e-3f);
    EXPECT_NEAR(t.scale[i], expected[2][i], 1e-4f);
  }
  // Elements 1, 5 and 9 form the second column: with the y axis zeroed the matrix still has a
  // position, but no turn and scale can be read from it.
  m[5] = m[1] = m[9] = 0;  // the y column gone
  t = rendererWindowSplitTransform(m);
  EXPECT_TRUE(t.valid);
  EXPECT_FALSE(t.turnedAndScaled);
  EXPECT_FLOAT_EQ(t.position[1], 8);
  // Element 7 is the y translation; one infinite entry makes the whole split invalid.
  m[7] = INFINITY;
  EXPECT_FALSE(rendererWindowSplitTransform(m).valid);
}

// A key is expected only in the first case, where all four conditions hold; each other case turns
// exactly one of them off.
TEST(RendererWindowAutoKeys, OnlyAnimatableVariablesThatAreKeyedGetAKeyWhileTheShowIsPaused) {
  struct Case {
    bool autoKeyframes, paused, animatable, keyed, expected;
  } cases[] = {
      {true, true, true, true, true},   {false, true, true, true, false}, {true, false, true, true, false},
      {true, true, false, true, false}, {true, true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "auto " << c.autoKeyframes << " paused " << c.paused << " animatable "
                                    << c.animatable << " keyed " << c.keyed);
    Sequencer::Reset();
    Placed node(9);
    node.place({0, 0, 0}, {0, 0, 0}, {1, 1, 1});
    for (Cvar* v : {&node.position, &node.rotation, &node.scale}) v->animatable = c.animatable;
    if (c.keyed) Sequencer::SetKeyframeValue(&node.position, 10, {0, 0, 0, 0});
    // The uuid is cleared after the setup key, so a non-zero uuid afterwards shows that the
    // write-back itself gave the variable one.
    node.position.uuid = 0;  // a key of its own comes with a uuid
    DebugDrawEntry entry;
    MatrixIdentity(&entry.firstMatrix);
    MatrixIdentity(&entry.placement);
    // Automatic keying and the pause reach the write-back as one flag; animatability and an
    // existing track are left for it to check. The move is 2 along x at frame 25.
    ASSERT_TRUE(rendererWindowWriteBack(&node, entry, translation(2, 0, 0), &node.position, &node.rotation, &node.scale,
                                        c.autoKeyframes && c.paused, 25));
    const std::vector<Keyframe>& keys = Sequencer::GetTrack(&node.position).keys;
    bool keyAt25 = false;
    for (const Keyframe& k : keys)
      if (k.frame == 25) keyAt25 = k.value[0] == 2.0f;
    EXPECT_EQ(keyAt25, c.expected);
    EXPECT_EQ(node.position.uuid != 0, c.expected);
    // The rotation and scale were never keyed: they get none.
    EXPECT_FALSE(Sequencer::HasKeyframes(&node.rotation));
    EXPECT_FALSE(Sequencer::HasKeyframes(&node.scale));
  }
  Sequencer::Reset();
}

TEST(RendererWindowPicking, TheMousePositionMapsToThePixelOfTheImage) {
  // A 320 x 180 texture in a content region reaching (1000, 400) from the window's corner, the
  // cursor at (8, 60): the image is shown 320 x 180 (never enlarged), centred on the region.
  RendererWindowView view;
  // Worked: 1000 - 320 = 680 leaves 340 on each side, so left is 8 + 340 = 348; 400 - 180 = 220
  // leaves 110, so top is 60 + 110 = 170.
  ASSERT_TRUE(rendererWindowPlaceImage(320, 180, 1000, 400, 8, 60, view));
  EXPECT_FLOAT_EQ(view.width, 320);
  EXPECT_FLOAT_EQ(view.height, 180);
  EXPECT_FLOAT_EQ(view.left, 8 + 500 - 160);
  EXPECT_FLOAT_EQ(view.top, 60 + 200 - 90);
  // Smaller than the texture: scaled by H / th.
  RendererWindowView small;
  // In a 160 x 90 region both sides are halved: 90 / 180 = 0.5 and 160 / 320 = 0.5.
  ASSERT_TRUE(rendererWindowPlaceImage(320, 180, 160, 90, 0, 0, small));
  EXPECT_FLOAT_EQ(small.width, 160);
  EXPECT_FLOAT_EQ(small.height, 90);

  // Pixels come from (mouse - corner) * texture size / shown size, cut toward zero: -0.5 gives 0
  // but -1 gives -1, and on the half-size image 159.9 gives 319. Points outside the image still
  // return true, with negative pixels.
  struct Case {
    const RendererWindowView* view;
    float mx, my;
    int x, y;
  } cases[] = {
      {&view, 348, 170, 0, 0},           {&view, 348 + 160, 170 + 90, 160, 90},
      {&view, 347.5f, 169.5f, 0, 0},     {&view, 340, 100, -8, -70},
      {&view, 347, 169, -1, -1},         {&small, 80, 45, 160, 90},
      {&small, 159.9f, 89.9f, 319, 179},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mx << ", " << c.my);
    // Seeded with 99 so that an untouched output fails the comparison.
    int x = 99, y = 99;
    ASSERT_TRUE(rendererWindowPickPosition(*c.view, c.mx, c.my, &x, &y));
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }
}

TEST(RendererWindowPicking, NoImageOrNoRoomLeavesThePickingPositionAlone) {
  struct Case {
    const char* what;
    int tw, th;
    float W, H;
  } cases[] = {{"no texture size", 0, 0, 800, 600},
               {"no width", 0, 100, 800, 600},
               {"no height", 100, 0, 800, 600},
               {"no room", 100, 100, 800, 0},
               {"a region above the cursor", 100, 100, 800, -20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RendererWindowView view;
    // A texture with zero width or height, or a region without positive height, places no image.
    EXPECT_FALSE(rendererWindowPlaceImage(c.tw, c.th, c.W, c.H, 0, 0, view));
    EXPECT_FALSE(view.image);
    // The seeded values must survive: a failed pick writes nothing.
    int x = 5, y = 6;
    EXPECT_FALSE(rendererWindowPickPosition(view, 10, 10, &x, &y));
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 6);
  }
}

// Scale handles appear only with a scale variable in local space; local follows the space choice
// in every case, and scale alone in world space offers nothing.
TEST(RendererWindowOperations, ScaleHandlesOnlyInLocalSpace) {
  Cvar p, r, s;
  struct Case {
    Cvar *p, *r, *s;
    bool worldSpace;
    bool translate, rotate, scale, local;
  } cases[] = {
      {&p, &r, &s, false, true, true, true, true},
      {&p, &r, &s, true, true, true, false, false},
      {&p, nullptr, nullptr, true, true, false, false, false},
      {&p, nullptr, nullptr, false, true, false, false, true},
      {nullptr, &r, &s, false, false, true, true, true},
      {nullptr, nullptr, &s, true, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << bool(c.p) << bool(c.r) << bool(c.s) << " world " << c.worldSpace);
    const RendererWindowOperations ops = rendererWindowOperations(c.p, c.r, c.s, c.worldSpace);
    EXPECT_EQ(ops.translate, c.translate);
    EXPECT_EQ(ops.rotate, c.rotate);
    EXPECT_EQ(ops.scale, c.scale);
    EXPECT_EQ(ops.local, c.local);
    EXPECT_EQ(ops.any(), c.translate || c.rotate || c.scale);
  }
}

// ---- the window, headless ------------------------------------------------------------------------

struct MouseCall {
  int button, state, x, y;
  // Defaulted comparison, so whole recorded sequences can be compared with EXPECT_EQ.
  bool operator==(const MouseCall&) const = default;
};
// File-scope records, because the hook lambdas installed by the fixture capture nothing.
std::vector<MouseCall> buttonCalls;
std::vector<std::pair<int, int>> motionCalls;

class RendererWindowTest : public EditorShellTest {
 protected:
  void SetUp() override {
    EditorShellTest::SetUp();
    // Lists the fixture's project so the window can find it; TearDown takes it out again.
    projectList.push_back(project);
    // A size but no GPU image: enough for the window to lay out the image and pick against it.
    texture.width = 320;
    texture.height = 180;
    // The record's name shows in the window as Image Buffer:Output.
    record = new ImageBufferResource("Output", nullptr);
    record->colour = &texture;
    // Replaces the mouse hooks with recorders and keeps the previous ones for TearDown.
    previousHooks = rendererWindowMouseHooksInstall({[](int b, int s, int x, int y) {
                                                       buttonCalls.push_back({b, s, x, y});
                                                     },
                                                     [](int x, int y) { motionCalls.emplace_back(x, y); }});
    // Cleared after installing, so each test starts with empty records.
    buttonCalls.clear();
    motionCalls.clear();
  }
  void TearDown() override {
    rendererWindowMouseHooksInstall(previousHooks);
    // show() may have put the record into the current resources; it is taken out before being
    // freed.
    remove_resource(record);
    delete record;
    // Only the camera-key test creates a controller; deleting a null pointer does nothing.
    delete project->cameraController;
    project->cameraController = nullptr;
    std::erase(projectList, project);
    EditorShellTest::TearDown();
  }
  // Until this runs, the window has no image record to show.
  void show() { resInsert(currentResources, record); }
  void draw() {
    ui.frame([] {
      // Fixed at the corner and 1400 x 600, so screen positions such as y = 595 land inside the
      // window.
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1400, 600));
      ui_renderer_window(uiState().viewport, "Renderer");
    });
  }
  // The centre of the image shown in the last frame.
  ImVec2 imageCentre() const {
    // Taken from the view the window kept from its last frame, in the same coordinates the harness
    // uses for the mouse.
    const RendererWindowView& v = rendererWindowLastView();
    return ImVec2(v.left + v.width / 2, v.top + v.height / 2);
  }

  ImGuiHarness ui{1600, 720};
  TextureDesc texture;
  ImageBufferResource* record = nullptr;
  RendererWindowMouseHooks previousHooks;
};

TEST_F(RendererWindowTest, ControlsOnlyWithImageRecordsAndTheirChoicesAreTheEnginesValues) {
  // With no record, the image controls are absent and the view holds no image.
  draw();
  EXPECT_FALSE(ui.shows("BBox")) << ui.dump();
  EXPECT_FALSE(rendererWindowLastView().image);
  show();
  for (int i = 0; i < 2; ++i) draw();
  for (const char* text : {"Qualifier:0 Ctrl:0", "BBox", "Main", "Transform World Space", "Grid", "Gizmos",
                           "Image Buffer:Output", "Selected", "Composite"})
    EXPECT_TRUE(ui.shows(text, false)) << text << "\n" << ui.dump();
  EXPECT_TRUE(rendererWindowLastView().image);
  // A record the player never presents is not the image.
  record->excludedFromPresentation = true;
  draw();
  // The selector falls back to <None> and the view drops the image.
  EXPECT_TRUE(ui.shows("Image Buffer:<None>")) << ui.dump();
  EXPECT_FALSE(rendererWindowLastView().image);
}

// What the window hands the scene player, seen through fake viewport hooks: the display choices
// every frame (also without an image), and the picking position and overlay switch while an
// image of the timeline's project is shown.
struct ViewportCalls {
  std::vector<std::pair<int, int>> display, pick;
  std::vector<bool> overlay;
  int attach = 0;
};
// Global for the same reason as the mouse records: the fake hooks capture nothing.
ViewportCalls viewportCalls;

TEST_F(RendererWindowTest, ItsChoicesReachTheScenePlayerThroughTheViewportHooks) {
  ViewportHooks fake;
  fake.setDisplay = [](int bbox, int image) { viewportCalls.display.emplace_back(bbox, image); };
  fake.setPickPosition = [](int x, int y) { viewportCalls.pick.emplace_back(x, y); };
  fake.setOverlay = [](bool on) { viewportCalls.overlay.push_back(on); };
  fake.attachCamera = [] { ++viewportCalls.attach; };
  const ViewportHooks previous = viewportHooksInstall(fake);
  viewportCalls = {};
  // The display choices are expected to arrive as the pair (bboxMode, image) = (1, 5).
  uiState().viewport.bboxMode = 1;
  uiState().viewport.image = 5;
  draw();
  EXPECT_EQ(viewportCalls.display, (std::vector<std::pair<int, int>>{{1, 5}}));
  // No image yet, so no picking position is handed on.
  EXPECT_TRUE(viewportCalls.pick.empty());
  show();
  ASSERT_EQ(Sequencer::GetCurrentProject(), currentProject);
  // Gizmos off, so the overlay switch handed on is expected to be false.
  uiState().viewport.gizmos = false;
  draw();
  draw();
  const ImVec2 c = imageCentre();
  ui.mouseMove(c.x, c.y);
  // Ctrl+D with the mouse at the image's centre hands on a picking position, which must equal the
  // pixel rendererWindowPickPosition gives for that point.
  ui.keyDown(GLFW_KEY_LEFT_CONTROL);
  ui.keyDown(GLFW_KEY_D);
  draw();
  ui.keyUp(GLFW_KEY_D);
  ui.keyUp(GLFW_KEY_LEFT_CONTROL);
  ASSERT_FALSE(viewportCalls.pick.empty());
  int x = 0, y = 0;
  ASSERT_TRUE(rendererWindowPickPosition(rendererWindowLastView(), c.x, c.y, &x, &y));
  EXPECT_EQ(viewportCalls.pick.back(), std::make_pair(x, y));
  ASSERT_FALSE(viewportCalls.overlay.empty());
  EXPECT_FALSE(viewportCalls.overlay.back());
  // Across the whole test, attachCamera ran exactly once.
  EXPECT_EQ(viewportCalls.attach, 1);
  EXPECT_EQ(viewportCalls.display.back(), std::make_pair(1, 5));
  viewportHooksInstall(previous);
}

TEST_F(RendererWindowTest, ArrowsMoveTheCameraFiveTimesAsFarWithShift) {
  project->cameraController = new CameraController("viewport", 1.0f);
  CameraController& controller = *project->cameraController;
  // With an identity basis, the moves land on plain axes.
  MatrixIdentity(&controller.basis);
  // Starts at 0; after the arrow keys it is expected to read 1.
  controller.detached.value[0] = 0;
  show();
  draw();
  struct Case {
    const char* what;
    std::vector<int> held;
    float expected[3];
  } cases[] = {{"up", {GLFW_KEY_UP}, {0, 0, 1}},
               {"shift down", {GLFW_KEY_LEFT_SHIFT, GLFW_KEY_DOWN}, {0, 0, -5}},
               {"left", {GLFW_KEY_LEFT}, {-1, 0, 0}},
               {"shift right", {GLFW_KEY_RIGHT_SHIFT, GLFW_KEY_RIGHT}, {5, 0, 0}},
               {"ctrl up", {GLFW_KEY_LEFT_CONTROL, GLFW_KEY_UP}, {0, 0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset in each case, so each expectation is the move of a single key press.
    for (int i = 0; i < 3; ++i) controller.position.value[i] = 0;
    for (int key : c.held) ui.keyDown(key);
    draw();
    for (int key : c.held) ui.keyUp(key);
    // Held for one frame and released for the next: up moves 1 along +z, Shift makes it 5, and
    // Ctrl stops the move.
    draw();
    expectValues(controller.position, c.expected, "position");
  }
  EXPECT_EQ(controller.detached.value[0], 1.0f);
}

TEST_F(RendererWindowTest, DragsOverTheImageGoToTheMouseCallbacks) {
  show();
  draw();
  draw();
  const ImVec2 c = imageCentre();
  // Press at the image centre: state 4 is sent for the press and state 3 for the release.
  ui.mouseMove(c.x, c.y);
  ui.mouseButton(0, true);
  draw();
  EXPECT_TRUE(uiState().viewport.holdsMouse);
  ui.mouseMove(c.x + 30, c.y + 10);
  draw();
  ui.mouseMove(c.x + 400, c.y + 500);  // out of the image, still held
  draw();
  ui.mouseButton(0, false);
  draw();
  EXPECT_FALSE(uiState().viewport.holdsMouse);
  const int x = int(c.x), y = int(c.y);
  // The release is reported at the press point although the mouse is then far outside the image,
  // and motion keeps being forwarded while the button is held.
  EXPECT_EQ(buttonCalls, (std::vector<MouseCall>{{0, 4, x, y}, {0, 3, x, y}}));
  ASSERT_GE(motionCalls.size(), 3u);
  EXPECT_EQ(motionCalls[0], std::make_pair(x, y));
  EXPECT_EQ(motionCalls[1], std::make_pair(int(c.x + 30), int(c.y + 10)));
  EXPECT_EQ(motionCalls[2], std::make_pair(int(c.x + 400), int(c.y + 500)));

  // The right button is button 2; with Ctrl held nothing is forwarded.
  buttonCalls.clear();
  ui.mouseMove(c.x, c.y);
  ui.mouseButton(1, true);
  draw();
  ui.mouseButton(1, false);
  draw();
  // ImGui button 1 is forwarded as button 2.
  EXPECT_EQ(buttonCalls, (std::vector<MouseCall>{{2, 4, x, y}, {2, 3, x, y}}));
  buttonCalls.clear();
  motionCalls.clear();
  ui.keyDown(GLFW_KEY_LEFT_CONTROL);
  // A Ctrl+click forwards nothing and does not grab the mouse.
  ui.click(c.x, c.y);
  draw();
  draw();
  ui.keyUp(GLFW_KEY_LEFT_CONTROL);
  EXPECT_TRUE(buttonCalls.empty());
  EXPECT_TRUE(motionCalls.empty());
  EXPECT_FALSE(uiState().viewport.holdsMouse);
  // Outside the image nothing starts.
  ui.click(c.x, 595);
  // y = 595 is inside the 600-high window but below the image.
  draw();
  draw();
  EXPECT_TRUE(buttonCalls.empty());
}

// A camera 10 units in front of the origin looking along +z, 60 degrees high, square picture.
Camera lookingAtTheOrigin() {
  Camera camera;
  // The view only shifts by 10 along z, so the origin lies 10 units ahead on the axis and projects
  // to the image centre.
  camera.view = translation(0, 0, 10);
  // f = 1 / tan(30 degrees), about 1.732, gives a 60-degree vertical field; equal elements 0 and 5
  // make the picture square.
  const float f = 1.0f / std::tan(30.0f * kDegToRad), n = 0.1f, far = 100.0f;
  camera.projection[0] = f;
  camera.projection[5] = f;
  // Row-major, with w = z from element 14: depth is 0 at z = n, and at z = far it is (far * far -
  // n * far) / (far - n) / far = 1.
  camera.projection[10] = far / (far - n);
  camera.projection[11] = -n * far / (far - n);
  camera.projection[14] = 1;
  return camera;
}

TEST_F(RendererWindowTest, TheSelectedNodesManipulatorDragsAlongItsXArrowAndScaleHandlesGoInWorldSpace) {
  // A square texture to match the square projection.
  texture.width = texture.height = 400;
  show();
  Placed node(9);
  project->components->push_back(&node);
  const Camera camera = lookingAtTheOrigin();
  // Fills the node's debug-draw entry as selected and flagged, with the camera and the node's
  // current local matrix as both local and world matrix; it is called before each frame because
  // the node's variables change during a drag.
  const auto registerNode = [&] {
    DebugDrawEntry& entry = debugDrawRegistry[node.id];
    entry.project = project;
    entry.value = &camera;
    entry.firstMatrix = node.local();
    entry.placement = entry.firstMatrix;
    entry.selected = 1;
    entry.flag = 1;
  };
  node.place({0, 0, 0}, {0, 0, 0}, {1, 1, 1});

  struct Case {
    bool worldSpace, scale, local;
  } cases[] = {{false, true, true}, {true, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.worldSpace ? "world space" : "local space");
    uiState().viewport.worldSpace = c.worldSpace;
    registerNode();
    draw();
    const RendererWindowView& view = rendererWindowLastView();
    // One manipulator for the one selected node, centred on the image because the node sits at the
    // origin.
    ASSERT_EQ(view.manipulators.size(), 1u);
    EXPECT_EQ(view.manipulators[0].componentId, node.id);
    EXPECT_TRUE(view.manipulators[0].translate);
    EXPECT_TRUE(view.manipulators[0].rotate);
    EXPECT_EQ(view.manipulators[0].scale, c.scale);
    EXPECT_EQ(view.manipulators[0].local, c.local);
    EXPECT_NEAR(view.manipulators[0].origin[0], view.left + view.width / 2, 0.5f);
    EXPECT_NEAR(view.manipulators[0].origin[1], view.top + view.height / 2, 0.5f);
  }
  // Not selected, or registered without flags: no manipulator.
  for (uint8_t DebugDrawEntry::*field : {&DebugDrawEntry::selected, &DebugDrawEntry::flag}) {
    registerNode();
    debugDrawRegistry[node.id].*field = 0;
    draw();
    EXPECT_TRUE(rendererWindowLastView().manipulators.empty());
  }

  // A drag from the X arrow's tip to the right moves the node along x only, and the mouse goes to
  // the manipulator, not to the camera.
  uiState().viewport.worldSpace = false;
  registerNode();
  draw();
  // arrowTip[0] is the X arrow's tip, which must lie more than 10 pixels right of the origin.
  const float* tip = rendererWindowLastView().manipulators.at(0).arrowTip[0];
  EXPECT_GT(tip[0], rendererWindowLastView().manipulators[0].origin[0] + 10);
  ui.mouseMove(tip[0], tip[1]);
  registerNode();
  draw();
  // A hover frame, then a press frame, then three 20-pixel steps to the right, with the node
  // re-registered before every frame.
  ui.mouseButton(0, true);
  registerNode();
  draw();
  for (int step = 1; step <= 3; ++step) {
    ui.mouseMove(tip[0] + 20.0f * float(step), tip[1]);
    registerNode();  // the frame's processing registers the node where its variables now put it
    draw();
    EXPECT_TRUE(rendererWindowLastView().manipulating);
  }
  ui.mouseButton(0, false);
  registerNode();
  draw();
  // A 60-pixel drag moves x beyond 0.5, while y and z stay at 0 and rotation and scale are
  // untouched.
  EXPECT_GT(node.position.value[0], 0.5f);
  EXPECT_NEAR(node.position.value[1], 0, 1e-4f);
  EXPECT_NEAR(node.position.value[2], 0, 1e-4f);
  expectValues(node.rotation, {0, 0, 0}, "rotation");
  expectValues(node.scale, {1, 1, 1}, "scale");
  // Each moved frame writes and tells all three.
  ASSERT_FALSE(node.told.empty());
  EXPECT_EQ(node.told.size() % 3, 0u);
  EXPECT_EQ(std::vector<Cvar*>(node.told.end() - 3, node.told.end()),
            (std::vector<Cvar*>{&node.position, &node.rotation, &node.scale}));
  // The manipulator kept the mouse: nothing reached the forwarding hooks.
  EXPECT_TRUE(buttonCalls.empty());
  EXPECT_TRUE(motionCalls.empty());
  EXPECT_FALSE(uiState().viewport.holdsMouse);

  // Clears the registry and takes the node out of the project before it goes out of scope.
  debugDrawClear();
  std::erase(*project->components, &node);
}

// A node just above the camera's view shows its manipulator above the image, inside the window:
// a drag on its X arrow moves the node, not the window.
TEST_F(RendererWindowTest, AManipulatorBesideTheImageIsGrabbedWhereItIsDrawn) {
  texture.width = texture.height = 400;
  show();
  Placed node(9);
  project->components->push_back(&node);
  const Camera camera = lookingAtTheOrigin();
  const auto registerNode = [&] {
    DebugDrawEntry& entry = debugDrawRegistry[node.id];
    entry.project = project;
    entry.value = &camera;
    entry.firstMatrix = node.local();
    entry.placement = entry.firstMatrix;
    entry.selected = 1;
    entry.flag = 1;
  };
  uiState().viewport.worldSpace = false;
  // Raised until the origin shows between the window's top and the image's.
  float height = 0;
  // Raised in steps of 0.25 until the origin's screen y is more than 30 pixels above the image's
  // top; this must happen below 20 units.
  for (; height < 20.0f; height += 0.25f) {
    node.place({0, height, 0}, {0, 0, 0}, {1, 1, 1});
    registerNode();
    draw();
    const RendererWindowView& v = rendererWindowLastView();
    if (!v.manipulators.empty() && v.manipulators[0].origin[1] < v.top - 30) break;
  }
  ASSERT_LT(height, 20.0f);
  const ImVec2 windowAt = ImGui::FindWindowByName("Renderer")->Pos;
  const float tip[2] = {rendererWindowLastView().manipulators.at(0).arrowTip[0][0],
                        rendererWindowLastView().manipulators.at(0).arrowTip[0][1]};
  // The tip must be above the image, yet more than 30 pixels below the window's top and so inside
  // the window.
  ASSERT_LT(tip[1], rendererWindowLastView().top);
  ASSERT_GT(tip[1], windowAt.y + 30);
  ui.mouseMove(tip[0], tip[1]);
  registerNode();
  draw();
  ui.mouseButton(0, true);
  registerNode();
  draw();
  for (int step = 1; step <= 3; ++step) {
    ui.mouseMove(tip[0] + 20.0f * float(step), tip[1]);
    registerNode();
    draw();
    EXPECT_TRUE(rendererWindowLastView().manipulating);
    EXPECT_EQ(GImGui->MovingWindow, nullptr) << "the press fell through to the window";
  }
  ui.mouseButton(0, false);
  registerNode();
  draw();
  EXPECT_GT(node.position.value[0], 0.1f);
  // y keeps the raised height exactly; only x moves.
  EXPECT_FLOAT_EQ(node.position.value[1], height);
  EXPECT_NEAR(node.position.value[2], 0, 1e-4f);

  debugDrawClear();
  std::erase(*project->components, &node);
}

}  // namespace
