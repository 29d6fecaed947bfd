// The viewport manipulator driven headless: a camera built as the engine builds its cameras,
// the mouse scripted through the library's IO, and the matrix the drags write back.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "editor/widgets/manipulator.h"
#include "engine/renderer/view_space.h"
#include "engine/scene/entity.h"
#include "engine/scene/transform.h"
#include "support/imgui_harness.h"

namespace {

using namespace Manipulator;

constexpr float kRectX = 160, kRectY = 90, kRectW = 960, kRectH = 540;

Vector column(const Matrix& m, int i) { return Vector(m[i], m[4 + i], m[8 + i]); }
Vector position(const Matrix& m) { return Vector(m[3], m[7], m[11]); }

Matrix transform(Vector rotationDegrees, Vector at, Vector scale = Vector(1, 1, 1)) {
  Entity e;
  e.rotation = rotationDegrees;
  e.position = at;
  e.scale = scale;
  entSetupTransformation(&e);
  return e.world;
}

void expectNear(Vector a, Vector b, float tolerance, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, tolerance) << what;
  EXPECT_NEAR(a.y, b.y, tolerance) << what;
  EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

bool finite(const Matrix& m) {
  for (float v : m.m)
    if (!std::isfinite(v)) return false;
  return true;
}

// A perspective camera as the renderer's: world from Euler degrees and a position, view its
// rigid inverse, projection from the lens. It looks at the origin from `distance` away.
std::unique_ptr<Camera> lookingAtOrigin(float pitch, float yaw, float distance) {
  std::unique_ptr<Camera> camera(entCreateCamera(60.0f));
  camera->aspect = kRectW / kRectH;
  camera->rotation = Vector(pitch, yaw, 0);
  Matrix r;
  MatrixFromEulerDegrees(&r, pitch, yaw, 0);
  camera->position = MatrixTransformDirection(r, Vector(0, 0, 1)) * -distance;
  entSetupTransformation(camera.get());
  entRigidInverse(camera->world, &camera->view);
  return camera;
}

// A window over the display (movable, so a drag that leaks to it shows) holding the
// manipulator, its draw list and the rectangle, as the viewport sets them up.
struct Rig {
  ImGuiHarness ui{1280, 720};
  std::unique_ptr<Camera> camera = lookingAtOrigin(25, 30, 12);
  unsigned operation = TRANSLATE | ROTATE | SCALE;
  Mode mode = LOCAL;
  Matrix matrix = transform(Vector(0, 0, 0), Vector(0, 0, 0));
  bool changed = false;

  void frame() {
    ui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_FirstUseEver);
      ImGui::SetNextWindowSize(ImVec2(1280, 720));
      ImGui::Begin("Renderer", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
      BeginFrame();
      SetDrawlist();
      SetRect(kRectX, kRectY, kRectW, kRectH);
      const Matrix before = matrix;
      Matrix delta;
      changed = Manipulate(camera->view, camera->projection, operation, mode, matrix, &delta);
      // What the call reports as its change takes the old matrix to the new one (a scale of a
      // matrix without an inverse has no such change and reports none).
      Matrix rebuilt;
      MatrixMultiply(before, &rebuilt, delta);
      const float det = Vec3Dot(column(before, 0), Vec3Cross(column(before, 1), column(before, 2)));
      if (std::fabs(det) > 1e-6f) {
        for (int i = 0; i < 16; ++i)
          EXPECT_NEAR(rebuilt[i], matrix[i], 1e-3f * std::max(1.0f, std::fabs(matrix[i]))) << "delta element " << i;
      }
      EXPECT_EQ(changed, std::memcmp(before.m, matrix.m, sizeof(before.m)) != 0);
      ImGui::End();
    });
  }

  ImVec2 grab(unsigned handle) {
    frame();
    float x = 0, y = 0;
    EXPECT_TRUE(HandleScreenPoint(handle, &x, &y)) << "handle " << handle << " not shown";
    return ImVec2(x, y);
  }

  ImVec2 screen(Vector p) {
    SetRect(kRectX, kRectY, kRectW, kRectH);
    float x = 0, y = 0;
    EXPECT_TRUE(WorldToScreen(camera->view, camera->projection, p, &x, &y));
    return ImVec2(x, y);
  }

  // Press at `from`, move to `to` over `steps` frames, release there.
  void drag(ImVec2 from, ImVec2 to, int steps = 4) {
    ui.mouseMove(from.x, from.y);
    frame();
    ui.mouseButton(0, true);
    frame();
    for (int i = 1; i <= steps; ++i) {
      const float t = float(i) / float(steps);
      ui.mouseMove(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t);
      frame();
    }
    ui.mouseButton(0, false);
    frame();
  }

  ImVec2 windowPos() const { return ImGui::FindWindowByName("Renderer")->Pos; }
};

// The library keeps whole pixels of the mouse position (as a window system reports them).
ImVec2 pixel(ImVec2 p) { return ImVec2(std::floor(p.x), std::floor(p.y)); }

// The engine's own view ray through a screen pixel of the rectangle.
void engineRay(const Camera& camera, ImVec2 at, Vector* origin, Vector* direction) {
  viewWorldRay(camera, camera.aspect, (at.x - kRectX) / kRectW, (at.y - kRectY) / kRectH, origin, direction);
}

// The engine's own view-space mapping (uv, y down) of a world point onto the rectangle.
ImVec2 engineScreen(const Camera& camera, Vector p) {
  float params[4], u = 0, v = 0;
  viewPlaneParams(camera.fov, camera.aspect, params);
  viewUVFromPosition(MatrixTransformPoint(camera.view, p), params, &u, &v);
  return ImVec2(kRectX + u * kRectW, kRectY + v * kRectH);
}

TEST(Manipulator, ProjectsWorldPointsWhereTheRendererShowsThem) {
  Rig rig;
  rig.frame();
  for (Vector p : {Vector(0, 0, 0), Vector(3, 0, 0), Vector(0, 2, 0), Vector(-1, -1, 4), Vector(2, 5, -3)}) {
    const ImVec2 ours = rig.screen(p), engine = engineScreen(*rig.camera, p);
    EXPECT_NEAR(ours.x, engine.x, 0.05f) << p.x << " " << p.y << " " << p.z;
    EXPECT_NEAR(ours.y, engine.y, 0.05f) << p.x << " " << p.y << " " << p.z;
  }
  // Up in the world is up on screen; behind the eye has no place.
  EXPECT_LT(rig.screen(Vector(0, 1, 0)).y, rig.screen(Vector(0, 0, 0)).y);
  float x, y;
  EXPECT_FALSE(WorldToScreen(rig.camera->view, rig.camera->projection, rig.camera->position * 2.0f, &x, &y));
}

TEST(Manipulator, TranslateDragMovesAlongTheGrabbedAxisOnly) {
  struct Case {
    const char* what;
    Mode mode;
    Vector rotation;
    unsigned handle;
    int axis;  // 0..2
    bool own;  // along the matrix's own column, else the world axis
  } cases[] = {
      {"world X, plain matrix", WORLD, Vector(0, 0, 0), TRANSLATE_X, 0, false},
      {"world X, turned matrix", WORLD, Vector(20, 40, 10), TRANSLATE_X, 0, false},
      {"local X, turned matrix", LOCAL, Vector(20, 40, 10), TRANSLATE_X, 0, true},
      {"world Y", WORLD, Vector(20, 40, 10), TRANSLATE_Y, 1, false},
      {"local Z, turned matrix", LOCAL, Vector(0, -50, 30), TRANSLATE_Z, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.mode = c.mode;
    rig.matrix = transform(c.rotation, Vector(1, 0.5f, -0.5f), Vector(2, 1, 0.5f));
    const Matrix start = rig.matrix;
    const Vector axis = c.own ? Vec3Normalize(column(start, c.axis))
                              : Vector(c.axis == 0 ? 1.f : 0.f, c.axis == 1 ? 1.f : 0.f, c.axis == 2 ? 1.f : 0.f);
    // The mouse moves 60 pixels along the axis as it shows on screen.
    const ImVec2 o = rig.screen(position(start)), e = rig.screen(position(start) + axis);
    const float l = std::hypot(e.x - o.x, e.y - o.y);
    const ImVec2 step((e.x - o.x) / l * 60.0f, (e.y - o.y) / l * 60.0f);
    const ImVec2 from = rig.grab(c.handle);
    rig.drag(from, ImVec2(from.x + step.x, from.y + step.y));

    const Vector moved = position(rig.matrix) - position(start);
    EXPECT_GT(Vec3Dot(moved, axis), 0.05f);
    EXPECT_LT(Vec3Length(Vec3Cross(moved, axis)), 1e-3f * Vec3Length(moved) + 1e-5f);
    for (int i = 0; i < 3; ++i) expectNear(column(rig.matrix, i), column(start, i), 0, "column");
    // The grabbed point of the axis follows the mouse: it shows where the button went up.
    Vector rayOrigin, direction;
    engineRay(*rig.camera, pixel(from), &rayOrigin, &direction);
    const Vector w = position(start) - rayOrigin;
    const float b = Vec3Dot(axis, direction);
    const float t = (b * Vec3Dot(direction, w) - Vec3Dot(axis, w)) / (1.0f - b * b);
    const ImVec2 now = rig.screen(position(start) + axis * t + moved);
    const ImVec2 to = pixel(ImVec2(from.x + step.x, from.y + step.y));
    // Whole pixels at both ends lie off the axis's line by a pixel or so; along it, nothing.
    const ImVec2 off(now.x - to.x, now.y - to.y), unitStep(step.x / 60.0f, step.y / 60.0f);
    EXPECT_NEAR(off.x * unitStep.x + off.y * unitStep.y, 0.0f, 0.1f);
    EXPECT_LT(std::hypot(off.x, off.y), 2.0f);
  }
}

// The world point of the ring's plane under a screen pixel, through the engine's own view ray.
Vector onRingPlane(const Camera& camera, ImVec2 at, Vector origin, Vector axis) {
  Vector rayOrigin, direction;
  engineRay(camera, at, &rayOrigin, &direction);
  const float s = Vec3Dot(axis, origin - rayOrigin) / Vec3Dot(axis, direction);
  return rayOrigin + direction * s;
}

TEST(Manipulator, RingDragTurnsAboutItsAxisOnly) {
  struct Case {
    const char* what;
    Mode mode;
    Vector rotation;
    unsigned handle;
    int axis;
    bool own;
    float degrees;
  } cases[] = {
      {"world Y ring", WORLD, Vector(0, 0, 0), ROTATE_Y, 1, false, 30},
      {"world Y ring past a half turn", WORLD, Vector(0, 0, 0), ROTATE_Y, 1, false, -150},
      {"world X ring, turned matrix", WORLD, Vector(10, 20, 0), ROTATE_X, 0, false, 25},
      {"local Y ring, turned matrix", LOCAL, Vector(-15, 0, 20), ROTATE_Y, 1, true, 40},
      {"local Z ring", LOCAL, Vector(0, 35, 0), ROTATE_Z, 2, true, -35},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.mode = c.mode;
    rig.matrix = transform(c.rotation, Vector(0.5f, 0.25f, 1), Vector(1, 2, 1.5f));
    const Matrix start = rig.matrix;
    const Vector origin = position(start);
    const Vector axis = c.own ? Vec3Normalize(column(start, c.axis))
                              : Vector(c.axis == 0 ? 1.f : 0.f, c.axis == 1 ? 1.f : 0.f, c.axis == 2 ? 1.f : 0.f);
    // Where the grabbed ring point lands after turning by `degrees`; the mouse goes there in
    // small steps, so turns past a half are swept, not wrapped.
    const ImVec2 from = rig.grab(c.handle);
    const Vector grabbed = onRingPlane(*rig.camera, pixel(from), origin, axis) - origin;
    const int steps = 10;
    rig.ui.mouseMove(from.x, from.y);
    rig.frame();
    rig.ui.mouseButton(0, true);
    rig.frame();
    ImVec2 to;
    for (int i = 1; i <= steps; ++i) {
      Vector p = grabbed;
      VectorRotateAroundAxisDegrees(p, axis, c.degrees * float(i) / float(steps));
      to = pixel(rig.screen(origin + p));
      rig.ui.mouseMove(to.x, to.y);
      rig.frame();
    }
    rig.ui.mouseButton(0, false);
    rig.frame();
    // The turn is the angle swept on the ring's plane, up to the whole pixel the mouse ended on.
    const Vector last = onRingPlane(*rig.camera, to, origin, axis) - origin;
    float swept = std::atan2(Vec3Dot(Vec3Cross(grabbed, last), axis), Vec3Dot(grabbed, last)) / kDegToRad;
    if (swept * c.degrees < 0) swept += c.degrees > 0 ? 360.0f : -360.0f;
    EXPECT_NEAR(swept, c.degrees, 5.0f);

    expectNear(position(rig.matrix), origin, 1e-5f, "position");
    for (int i = 0; i < 3; ++i) {
      Vector expected = column(start, i);
      VectorRotateAroundAxisDegrees(expected, axis, swept);
      expectNear(column(rig.matrix, i), expected, 2e-3f * Vec3Length(expected), "column " + std::to_string(i));
    }
  }
}

// The engine's orthographic camera (a lens of fov 0: one unit across, y turned over) gives the
// same drags: the arrow moves along its axis only, the ring turns about its axis only.
TEST(Manipulator, OrthographicLensDragsToo) {
  Rig rig;
  rig.camera->fov = 0;
  entSetupTransformation(rig.camera.get());
  rig.mode = WORLD;
  rig.matrix = transform(Vector(0, 0, 0), Vector(0.05f, 0, 0));
  const Matrix start = rig.matrix;
  const ImVec2 arrow = rig.grab(TRANSLATE_X);
  rig.drag(arrow, ImVec2(arrow.x + 40, arrow.y));
  const Vector moved = position(rig.matrix) - position(start);
  EXPECT_GT(std::fabs(moved.x), 1e-3f);
  EXPECT_EQ(moved.y, 0.0f);
  EXPECT_EQ(moved.z, 0.0f);

  const Matrix before = rig.matrix;
  const ImVec2 ring = rig.grab(ROTATE_Y);
  rig.drag(ring, ImVec2(ring.x + 25, ring.y + 10));
  expectNear(column(rig.matrix, 1), column(before, 1), 1e-5f, "the Y axis stays");
  EXPECT_GT(Vec3Length(column(rig.matrix, 0) - column(before, 0)), 0.05f) << "it turned";
  expectNear(position(rig.matrix), position(before), 0, "position");
}

TEST(Manipulator, ScreenRingTurnsAboutTheLineOfSight) {
  Rig rig;
  rig.matrix = transform(Vector(10, 20, 30), Vector(0, 0, 0));
  const Matrix start = rig.matrix;
  const ImVec2 o = rig.screen(Vector(0, 0, 0));
  const ImVec2 from = rig.grab(ROTATE_SCREEN);
  // A quarter turn about the origin's pixel.
  const ImVec2 to(o.x - (from.y - o.y), o.y + (from.x - o.x));
  rig.drag(from, to, 8);
  // The turn (new times old's inverse; old is a pure rotation here) keeps the line of sight and
  // turns what lies across it by a quarter.
  auto turned = [&](Vector v) {
    Vector out(0, 0, 0);
    for (int i = 0; i < 3; ++i) out = out + column(rig.matrix, i) * Vec3Dot(column(start, i), v);
    return out;
  };
  const Vector sight = Vec3Normalize(position(start) - rig.camera->position);
  expectNear(turned(sight), sight, 1e-3f, "the line of sight stays put");
  const Vector across = Vec3Normalize(Vec3Cross(sight, Vector(0, 1, 0)));
  EXPECT_NEAR(std::acos(std::clamp(Vec3Dot(turned(across), across), -1.0f, 1.0f)) / kDegToRad, 90.0f, 2.0f);
}

TEST(Manipulator, ScaleBoxScalesOneColumn) {
  struct Case {
    const char* what;
    unsigned handle;
    int axis;
    float reach;  // the mouse's distance from the origin's pixel, as a multiple of the box's
    float ratio;  // before whole pixels
  } cases[] = {
      {"X out to twice", SCALE_X, 0, 2.0f, 2.0f},
      {"Y in to half", SCALE_Y, 1, 0.5f, 0.5f},
      {"Z out by half", SCALE_Z, 2, 1.5f, 1.5f},
      {"X across the origin stops at a small positive scale", SCALE_X, 0, -1.0f, 0.001f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.matrix = transform(Vector(15, -35, 5), Vector(1, 0, 0), Vector(1.5f, 0.75f, 2));
    const Matrix start = rig.matrix;
    const ImVec2 o = rig.screen(position(start));
    const ImVec2 box = rig.grab(c.handle);
    const ImVec2 to(o.x + (box.x - o.x) * c.reach, o.y + (box.y - o.y) * c.reach);
    rig.drag(box, to);
    // The ratio of the two whole mouse pixels' reaches along the box's direction from the origin.
    const ImVec2 along(box.x - o.x, box.y - o.y);
    auto reach = [&](ImVec2 p) { return (p.x - o.x) * along.x + (p.y - o.y) * along.y; };
    const float ratio = std::max(reach(pixel(to)) / reach(pixel(box)), 0.001f);
    EXPECT_NEAR(ratio, c.ratio, 0.05f * c.ratio);
    for (int i = 0; i < 3; ++i) {
      const Vector expected = column(start, i) * (i == c.axis ? ratio : 1.0f);
      expectNear(column(rig.matrix, i), expected, 1e-3f * Vec3Length(column(start, i)), "column");
    }
    expectNear(position(rig.matrix), position(start), 0, "position");
  }
}

TEST(Manipulator, PressAwayFromHandlesIsLeftToTheWindow) {
  Rig rig;
  for (ImVec2 away : {ImVec2(kRectX + 40, kRectY + 40), ImVec2(kRectX + kRectW - 30, kRectY + kRectH - 30)}) {
    rig.ui.mouseMove(away.x, away.y);
    rig.frame();
    EXPECT_FALSE(IsOver());
  }
  const Matrix start = rig.matrix;
  const ImVec2 before = rig.windowPos();
  rig.drag(ImVec2(kRectX + 40, kRectY + 40), ImVec2(kRectX + 140, kRectY + 90));
  EXPECT_FALSE(IsUsing());
  EXPECT_EQ(std::memcmp(start.m, rig.matrix.m, sizeof(start.m)), 0);
  // The press went to the window under it (it moved), as a drag on a handle never does below.
  EXPECT_NE(rig.windowPos().x, before.x);
}

TEST(Manipulator, InUseFromPressThroughRelease) {
  Rig rig;
  const ImVec2 from = rig.grab(TRANSLATE_X);
  rig.ui.mouseMove(from.x, from.y);
  rig.frame();
  EXPECT_TRUE(IsOver());
  EXPECT_FALSE(IsUsing());
  rig.ui.mouseButton(0, true);
  rig.frame();
  EXPECT_TRUE(IsUsing()) << "the press frame";
  for (int i = 1; i <= 3; ++i) {
    rig.ui.mouseMove(from.x + 10.0f * i, from.y);
    rig.frame();
    EXPECT_TRUE(IsUsing()) << "drag frame " << i;
    EXPECT_TRUE(IsOver());
  }
  // Off the handle while held: still the drag's.
  rig.ui.mouseMove(kRectX + 5, kRectY + 5);
  rig.frame();
  EXPECT_TRUE(IsUsing());
  rig.ui.mouseButton(0, false);
  rig.frame();
  EXPECT_TRUE(IsUsing()) << "the release frame";
  rig.frame();
  EXPECT_FALSE(IsUsing());
  EXPECT_FALSE(IsOver());
  EXPECT_EQ(rig.windowPos().x, 0.0f) << "the handle drag moved the window";
  EXPECT_EQ(rig.windowPos().y, 0.0f);
}

TEST(Manipulator, OffersOnlyTheHandlesAsked) {
  struct Case {
    unsigned operation;
  } cases[] = {{TRANSLATE}, {ROTATE}, {SCALE}, {TRANSLATE | ROTATE}, {TRANSLATE_X | ROTATE_SCREEN}, {0}};
  // Where the scale boxes are when they are offered.
  Rig all;
  const ImVec2 box = all.grab(SCALE_X);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    Rig rig;
    rig.operation = c.operation;
    rig.frame();
    for (unsigned bit = 1; bit <= SCALE_Z; bit <<= 1) {
      float x, y;
      EXPECT_EQ(HandleScreenPoint(bit, &x, &y), (c.operation & bit) != 0) << "handle " << bit;
    }
    if (c.operation & SCALE_X) continue;
    const Matrix start = rig.matrix;
    rig.drag(box, ImVec2(box.x + 40, box.y + 30));
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(Vec3Length(column(rig.matrix, i)), Vec3Length(column(start, i)), 1e-5f) << "scaled without boxes";
  }
}

// Two selected nodes, two calls a frame: the drag belongs to the call whose handle was pressed.
TEST(Manipulator, TwoCallsInAFrameKeepTheirOwnDrags) {
  ImGuiHarness ui(1280, 720);
  std::unique_ptr<Camera> camera = lookingAtOrigin(25, 30, 12);
  Matrix first = transform(Vector(0, 0, 0), Vector(-2.5f, 0, 0));
  Matrix second = transform(Vector(0, 0, 0), Vector(2.5f, 0, 0));
  bool changed[2] = {};
  ImVec2 secondArrow;
  auto frame = [&] {
    ui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1280, 720));
      ImGui::Begin("Renderer", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      BeginFrame();
      SetDrawlist();
      SetRect(kRectX, kRectY, kRectW, kRectH);
      changed[0] = Manipulate(camera->view, camera->projection, TRANSLATE, WORLD, first);
      changed[1] = Manipulate(camera->view, camera->projection, TRANSLATE, WORLD, second);
      float x, y;
      if (HandleScreenPoint(TRANSLATE_Y, &x, &y)) secondArrow = ImVec2(x, y);
      ImGui::End();
    });
  };
  frame();
  const Matrix firstStart = first, secondStart = second;
  ui.mouseMove(secondArrow.x, secondArrow.y);
  frame();
  ui.mouseButton(0, true);
  frame();
  EXPECT_TRUE(IsUsing());
  for (int i = 1; i <= 3; ++i) {
    ui.mouseMove(secondArrow.x, secondArrow.y - 15.0f * i);
    frame();
    EXPECT_FALSE(changed[0]);
    EXPECT_TRUE(changed[1]) << i;
  }
  ui.mouseButton(0, false);
  frame();
  EXPECT_EQ(std::memcmp(first.m, firstStart.m, sizeof(first.m)), 0);
  EXPECT_GT(second[7], secondStart[7]);
  EXPECT_EQ(second[3], secondStart[3]);
  EXPECT_EQ(second[11], secondStart[11]);
}

TEST(Manipulator, ZeroScaleMatrixStaysFinite) {
  Rig rig;
  rig.matrix = Matrix{};
  rig.matrix[3] = 1, rig.matrix[15] = 1;
  // Local axes of a matrix without any fall back to the world's.
  const ImVec2 from = rig.grab(TRANSLATE_X);
  rig.drag(from, ImVec2(from.x + 50, from.y + 10));
  EXPECT_TRUE(finite(rig.matrix));
  EXPECT_GT(rig.matrix[3], 1.0f);
  EXPECT_EQ(rig.matrix[7], 0.0f);
  EXPECT_EQ(rig.matrix[11], 0.0f);
  for (unsigned handle : {ROTATE_Y, SCALE_X, ROTATE_SCREEN}) {
    const ImVec2 at = rig.grab(handle);
    rig.drag(at, ImVec2(at.x + 35, at.y + 25));
    EXPECT_TRUE(finite(rig.matrix)) << handle;
  }
}

// Drags of every handle, from odd matrices (sheared, flat, huge, tiny) under cameras from many
// sides, with the mouse thrown far and wide: whatever is written stays finite.
TEST(Manipulator, WildDragsStayFinite) {
  std::mt19937 random(47);
  std::uniform_real_distribution<float> unitRange(-1.0f, 1.0f);
  const Vector scales[] = {Vector(1, 1, 1), Vector(1e-4f, 1, 1), Vector(0, 0, 0), Vector(1e4f, 2, 3), Vector(1, 0, 1)};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    Rig rig;
    rig.camera =
        lookingAtOrigin(80.0f * unitRange(random), 180.0f * unitRange(random), 3.0f + 20.0f * (unitRange(random) + 1));
    rig.mode = round % 2 ? LOCAL : WORLD;
    rig.matrix = transform(Vector(180 * unitRange(random), 180 * unitRange(random), 180 * unitRange(random)),
                           Vector(unitRange(random), unitRange(random), unitRange(random)), scales[round % 5]);
    if (round % 7 == 3) rig.matrix[1] += 0.9f;  // sheared
    for (int h = 0; h < 10; ++h) {
      rig.frame();
      float x, y;
      if (!HandleScreenPoint(1u << h, &x, &y)) continue;
      const ImVec2 far(x + 3000.0f * unitRange(random), y + 3000.0f * unitRange(random));
      rig.drag(ImVec2(x, y), far, 3);
      ASSERT_TRUE(finite(rig.matrix)) << "handle " << h;
    }
  }
}

TEST(Manipulator, HidesHandlesOfAMatrixBehindTheEye) {
  Rig rig;
  rig.matrix = transform(Vector(0, 0, 0), rig.camera->position * 2.0f);
  rig.frame();
  float x, y;
  EXPECT_FALSE(HandleScreenPoint(TRANSLATE_X, &x, &y));
  EXPECT_FALSE(rig.changed);
}

// Vertices of the last frame's draw lists in `colour` (alpha included).
int verticesOf(ImU32 colour) {
  int count = 0;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) count += v.col == colour;
  return count;
}

TEST(Manipulator, HoveredHandleIsHighlighted) {
  const ImU32 highlight = IM_COL32(255, 220, 40, 255);
  Rig rig;
  const ImVec2 from = rig.grab(ROTATE_Y);
  EXPECT_EQ(verticesOf(highlight), 0);
  rig.ui.mouseMove(from.x, from.y);
  rig.frame();
  EXPECT_GT(verticesOf(highlight), 0);
}

TEST(Manipulator, GridLiesInsideTheRectangleAtQuarterAlpha) {
  Rig rig;
  // The eye above the plane looking down at it: the grid runs far behind it and out of view.
  rig.camera = lookingAtOrigin(30, 0, 300);
  struct Case {
    float size;
    float lift;  // the model's translation along y: the grid's plane
    bool drawn;
  } cases[] = {{10000.0f, 0, true}, {10000.0f, 40.0f, true}, {50.0f, 0, true}, {0.0f, 0, false}, {-5.0f, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size << " lifted " << c.lift);
    Matrix model;
    MatrixIdentity(&model);
    model[7] = c.lift;
    // The red line is the model's x axis: every vertex of it lies on that axis's picture.
    const ImVec2 a = rig.screen(Vector(-40, c.lift, 0)), b = rig.screen(Vector(40, c.lift, 0));
    ImDrawList* list = nullptr;
    rig.ui.frame([&] {
      list = ImGui::GetForegroundDrawList();
      SetDrawlist(list);
      SetRect(kRectX, kRectY, kRectW, kRectH);
      DrawGrid(rig.camera->view, rig.camera->projection, model, c.size);
    });
    int lines = 0, axisColoured = 0;
    for (const ImDrawVert& v : list->VtxBuffer) {
      const ImU32 alpha = (v.col >> IM_COL32_A_SHIFT) & 0xFF;
      if (alpha == 0) continue;  // the fringe of an anti-aliased line
      ++lines;
      EXPECT_EQ(alpha, 64u);
      EXPECT_TRUE(std::isfinite(v.pos.x) && std::isfinite(v.pos.y));
      EXPECT_GE(v.pos.x, kRectX - 2);
      EXPECT_LE(v.pos.x, kRectX + kRectW + 2);
      EXPECT_GE(v.pos.y, kRectY - 2);
      EXPECT_LE(v.pos.y, kRectY + kRectH + 2);
      if ((v.col & 0xFFFFFF) != (IM_COL32(230, 60, 60, 0) & 0xFFFFFF)) continue;
      ++axisColoured;
      const float across =
          std::fabs((b.x - a.x) * (v.pos.y - a.y) - (b.y - a.y) * (v.pos.x - a.x)) / std::hypot(b.x - a.x, b.y - a.y);
      EXPECT_LT(across, 2.5f) << v.pos.x << ", " << v.pos.y;
    }
    EXPECT_EQ(lines > 0, c.drawn);
    EXPECT_EQ(axisColoured > 0, c.drawn) << "the x axis line";
  }
}

}  // namespace
