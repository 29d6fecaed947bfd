// The wireframe overlay on lavapipe: how each debug-draw entry is placed and coloured, the keyed
// paths written into the ring against a fake timeline, and the pass itself: the target cleared
// with the overlay off, a highlighted box's edges drawn with it on.
// Sections: the fixture; entry placement and colours; camera frusta and keyed paths; the pass on
// the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/deferred/target_contents.h"
#include "engine/renderer/deferred/targets.h"
#include "engine/scene/debug_draw.h"
#include "engine/scene/entity.h"
#include "engine/scene/geometry.h"
#include "engine/scene/helper_mesh.h"
#include "engine/scene/lookup_textures.h"
#include "engine/scene/material.h"
#include "engine/scene/transform.h"
#include "fx/scene/camerafx.h"
#include "fx/scene/nullcomponent.h"
#include "fx/scene/scene_timeline.h"
#include "fx/scene/sceneplayer/sceneplayer_wireframe.h"
#include "support/gpu/draw_fixture.h"

namespace {
namespace fs = std::filesystem;

// A timeline whose keyed variables move linearly: value = base + slope * frame.
struct FakeTimeline {
  struct Track {
    Vector base, slope;
  };
  static inline std::map<Cvar*, Track> tracks;
  static inline int cursor = 0;
  static bool has(Cvar* c) { return tracks.count(c) != 0; }
  static void evaluate(Cvar* c, float frame, float (&out)[4]) {
    auto it = tracks.find(c);
    if (it == tracks.end()) {
      for (int i = 0; i < 4; ++i) out[i] = c->value[i];
      return;
    }
    out[0] = it->second.base.x + it->second.slope.x * frame;
    out[1] = it->second.base.y + it->second.slope.y * frame;
    out[2] = it->second.base.z + it->second.slope.z * frame;
    out[3] = 0.0f;
  }
  static int at() { return cursor; }
};

constexpr uint32_t kW = 64, kH = 36;

class WireframeTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    for (const char* folder : {"shaders", "internal"})
      fs::copy(testpaths::data_dir() / "../../assets" / folder, assets.path / folder, fs::copy_options::recursive);
    // Once per process, as at start-up, at a small reference size.
    static bool made = false;
    if (!made) {
      made = true;
      referenceWidth = (int)kW;
      referenceHeight = (int)kH;
      lookupTexturesCreate();
      createBuiltinMaterials();
      deferredCreateGlobalTargets();
    }
    project = new Project("wireframe");
    projectMakeCurrent(project);
    debugDrawClear();
    FakeTimeline::tracks.clear();
    FakeTimeline::cursor = 0;
    sceneTimelineInstall({&FakeTimeline::has, &FakeTimeline::evaluate, &FakeTimeline::at});
    pathRingStart = 0;
    overlay.box = &box;
    overlay.rings = &rings;
    overlay.circles = &circles;
    overlay.frustum = &frustum;
  }
  void TearDown() override {
    sceneTimelineInstall({});
    pathRingStart = 0;
    debugDrawClear();
    for (EngineComponent* c : *project->components) delete c;
    project->components->clear();
    projectMakeCurrent(nullptr);
    delete project->components;
    delete project->resources;
    delete project;
    DrawTest::TearDown();
  }
  template <class T>
  T* add(const std::string& name) {
    T* c = new T(name);
    c->AddChildInputPin();
    c->AddEntityOutputPin();
    c->UpdatePinLists();
    currentComponents->push_back(c);
    return c;
  }
  static DebugDrawItem item(EngineComponent* owner, int shape, std::vector<float> bounds, bool selected,
                            const Matrix* world = nullptr) {
    DebugDrawItem e;
    e.component = owner;
    e.shape = shape;
    for (int i = 0; i < 6; ++i) e.bounds[i] = bounds[i];
    e.selected = selected ? 1 : 0;
    MatrixIdentity(&e.placement);
    MatrixIdentity(&e.firstMatrix);
    if (world) e.placement = *world;
    return e;
  }
  static Vector point(const Matrix& m, float x, float y, float z) { return MatrixTransformPoint(m, Vector(x, y, z)); }
  static void expectPoint(const Vector& actual, Vector want, const std::string& what) {
    EXPECT_NEAR(actual.x, want.x, 1e-3f) << what;
    EXPECT_NEAR(actual.y, want.y, 1e-3f) << what;
    EXPECT_NEAR(actual.z, want.z, 1e-3f) << what;
  }
  static const float* ringVertex(int index) {
    Geometry* ring = wireframePathRing();
    return reinterpret_cast<const float*>(ring->attributeBuffers[(size_t)ring->coordsIndex]->hostCopy) + index * 3;
  }

  Object box, rings, circles, frustum;
  WireframeOverlay overlay;
  Project* project = nullptr;
};

TEST_F(WireframeTest, EntriesChooseObjectPlacementAndVisibility) {
  auto* marker = add<nullcomponent>("marker");
  Matrix moved;
  MatrixIdentity(&moved);
  moved[3] = 10.0f;
  struct Case {
    const char* name;
    int shape;
    std::vector<float> bounds;
    bool selected;
    const Matrix* world;
    Object* object;
    bool drawn;
    // Where the unit corners (0, 0, 0) and (1, 1, 1) of the shared object land.
    Vector origin, corner;
  };
  const Case cases[] = {
      {"box fills its bounds",
       DebugDrawShape_Box,
       {-1, -1, -1, 1, 2, 3},
       true,
       nullptr,
       &box,
       true,
       {-1, -1, -1},
       {1, 2, 3}},
      {"box follows the world",
       DebugDrawShape_Box,
       {0, 0, 0, 2, 2, 2},
       true,
       &moved,
       &box,
       true,
       {10, 0, 0},
       {12, 2, 2}},
      {"rings of empty bounds keep their size",
       DebugDrawShape_Rings,
       {0, 0, 0, 0, 0, 0},
       true,
       &moved,
       &rings,
       true,
       {10, 0, 0},
       {11, 1, 1}},
      {"rings scale by the extent",
       DebugDrawShape_Rings,
       {-50, -50, -50, 50, 50, 50},
       true,
       nullptr,
       &rings,
       true,
       {0, 0, 0},
       {100, 100, 100}},
      {"a cone uses the circles",
       DebugDrawShape_Cone,
       {-2, -2, 0, 2, 2, 5},
       true,
       nullptr,
       &circles,
       true,
       {0, 0, 0},
       {4, 4, 5}},
      {"other shapes take the placement alone",
       7,
       {-2, -2, 0, 2, 2, 5},
       true,
       &moved,
       &frustum,
       true,
       {10, 0, 0},
       {11, 1, 1}},
      {"unselected entries are not drawn",
       DebugDrawShape_Box,
       {-1, -1, -1, 1, 1, 1},
       false,
       nullptr,
       &box,
       false,
       {-1, -1, -1},
       {1, 1, 1}},
  };
  for (const Case& c : cases) {
    const DebugDrawItem e = item(marker, c.shape, c.bounds, c.selected, c.world);
    const WireframeEntryDraw plan = wireframePlanEntry(e, overlay);
    EXPECT_EQ(plan.object, c.object) << c.name;
    EXPECT_EQ(plan.drawn, c.drawn) << c.name;
    expectPoint(point(plan.model, 0, 0, 0), c.origin, c.name);
    expectPoint(point(plan.model, 1, 1, 1), c.corner, c.name);
    EXPECT_FLOAT_EQ(plan.colour.w, 1.0f) << c.name;
  }
}

TEST_F(WireframeTest, CameraFrustumFollowsTheTimelineAtTheCursor) {
  auto* cam = add<camerafx>("cam");
  cam->position.value[0] = 99.0f;                                     // the current value; the key wins
  FakeTimeline::tracks[&cam->position] = {{0, 0, 0}, {0, 0, 0.01f}};  // z = frame / 100
  FakeTimeline::tracks[&cam->rotation] = {{0, 90, 0}, {0, 0, 0}};
  FakeTimeline::cursor = 500;

  struct Case {
    const char* name;
    std::vector<float> bounds;
    bool selected;
    float length;  // along the frustum's axis
    float alpha;
  };
  const Case cases[] = {{"empty bounds: 100 long", {0, 0, 0, 0, 0, 0}, false, 100.0f, 0.25f},
                        {"bounds give the size", {0, 0, 0, 2, 2, 30}, true, 30.0f, 1.0f}};
  for (const Case& c : cases) {
    // The registry's world matrix is ignored for cameras.
    Matrix elsewhere;
    MatrixIdentity(&elsewhere);
    elsewhere[7] = -40.0f;
    const WireframeEntryDraw plan =
        wireframePlanEntry(item(cam, DebugDrawShape_Camera, c.bounds, c.selected, &elsewhere), overlay);
    EXPECT_TRUE(plan.drawn) << c.name;  // cameras are always drawn
    EXPECT_EQ(plan.object, &frustum) << c.name;
    EXPECT_FLOAT_EQ(plan.colour.w, c.alpha) << c.name;
    expectPoint(point(plan.model, 0, 0, 0), {0, 0, 5}, c.name);
    // 90 degrees about y turns the frustum's +z axis onto +x.
    expectPoint(point(plan.model, 0, 0, 1), {c.length, 0, 5}, c.name);
  }
}

TEST_F(WireframeTest, PathColoursByOwnerAndHighlight) {
  auto* cam = add<camerafx>("cam");
  auto* marker = add<nullcomponent>("marker");
  struct Case {
    EngineComponent* owner;
    bool selected;
    Vector4 colour;
  };
  const Case cases[] = {{cam, true, {0.4f, 0.6f, 1, 1}},
                        {cam, false, {0.4f, 0.6f, 1, 0.5f}},
                        {marker, true, {0.3f, 1.5f, 0.2f, 1}},
                        {marker, false, {1, 1, 1, 0.4f}}};
  for (const Case& c : cases) {
    const Vector4 got = wireframePathColour(item(c.owner, 0, {0, 0, 0, 0, 0, 0}, c.selected));
    EXPECT_FLOAT_EQ(got.x, c.colour.x) << c.owner->name << c.selected;
    EXPECT_FLOAT_EQ(got.y, c.colour.y) << c.owner->name << c.selected;
    EXPECT_FLOAT_EQ(got.z, c.colour.z) << c.owner->name << c.selected;
    EXPECT_FLOAT_EQ(got.w, c.colour.w) << c.owner->name << c.selected;
  }
}

TEST_F(WireframeTest, KeyedPathsSpanTenSecondsAroundTheCursor) {
  Cvar keyed, unkeyed;
  keyed.value[0] = unkeyed.value[0] = 1.0f;
  FakeTimeline::tracks[&keyed] = {{0, 0, 0}, {1, 0, 0}};  // x = frame
  Matrix up;
  MatrixIdentity(&up);
  up[7] = 5.0f;
  struct Case {
    int cursor;
    int vertices;
    float firstFrame, lastFrame;
  };
  // Segments every 10 frames from max(cursor - 1000, 0) to cursor + 1000.
  const Case cases[] = {
      {500, 300, 0, 1500}, {0, 200, 0, 1000}, {1000, 400, 0, 2000}, {3000, 400, 2000, 4000}, {1005, 400, 5, 2005}};
  for (const Case& c : cases) {
    FakeTimeline::cursor = c.cursor;
    pathRingStart = 100;
    EXPECT_EQ(wireframeAppendCvarPath(&keyed, kPathRingCapacity, up), c.vertices) << c.cursor;
    EXPECT_FLOAT_EQ(ringVertex(100)[0], c.firstFrame) << c.cursor;
    EXPECT_FLOAT_EQ(ringVertex(100)[1], 5.0f) << c.cursor;  // placed by the matrix
    EXPECT_FLOAT_EQ(ringVertex(101)[0], c.firstFrame + 10) << c.cursor;
    EXPECT_FLOAT_EQ(ringVertex(102)[0], c.firstFrame + 10) << c.cursor;  // segments join
    EXPECT_FLOAT_EQ(ringVertex(100 + c.vertices - 1)[0], c.lastFrame) << c.cursor;
  }
  EXPECT_EQ(wireframeAppendCvarPath(&unkeyed, kPathRingCapacity, up), 0);
  EXPECT_EQ(wireframeAppendCvarPath(nullptr, kPathRingCapacity, up), 0);

  // Writing wraps at the capacity; a capacity beyond the ring is held to the ring.
  FakeTimeline::cursor = 500;
  pathRingStart = 1000 - 4;
  EXPECT_EQ(wireframeAppendCvarPath(&keyed, 1000, up), 300);
  EXPECT_FLOAT_EQ(ringVertex(996)[0], 0.0f);
  EXPECT_FLOAT_EQ(ringVertex(0)[0], 20.0f);  // the third segment's start
  pathRingStart = kPathRingCapacity - 2;
  EXPECT_EQ(wireframeAppendCvarPath(&keyed, 10 * kPathRingCapacity, up), 300);
  EXPECT_FLOAT_EQ(ringVertex(kPathRingCapacity - 2)[0], 0.0f);
  EXPECT_FLOAT_EQ(ringVertex(0)[0], 10.0f);
}

// ---- the pass on the device ------------------------------------------------------------------------

// The shared objects as the scene player builds them (the box moved to span 0 .. 1), a camera at
// z = -5 looking along +z, and the wireframe material.
class WireframePassTest : public WireframeTest {
 protected:
  void SetUp() override {
    WireframeTest::SetUp();
    Geometry* boxMesh = helperMeshCreateBox();
    float* xyz = reinterpret_cast<float*>(boxMesh->attributeBuffers[(size_t)boxMesh->coordsIndex]->hostCopy);
    for (uint32_t i = 0; i < boxMesh->vertexCount * 3; ++i) xyz[i] += 0.5f;
    boxMesh->attributeBuffers[(size_t)boxMesh->coordsIndex]->dirty = 1;  // the overlay uploads it
    box.geometry = boxMesh;
    rings.geometry = helperMeshCreateRings();
    circles.geometry = helperMeshCreateCircles();
    frustum.geometry = helperMeshCreateFrustum();

    camera = entCreateCamera(60.0f);
    camera->aspect = (float)kW / (float)kH;
    camera->nearPlane = 0.1f;
    camera->farPlane = 100.0f;
    camera->position = {0.0f, 0.0f, -5.0f};
    entSetupTransformation(camera);
    entRigidInverse(camera->world, &camera->view);

    overlay.material = findRootMaterial("wireframe");
    overlay.camera = camera;
    ASSERT_NE(overlay.material, nullptr);
  }
  void TearDown() override {
    for (Object* o : {&box, &rings, &circles, &frustum}) GeometryDestroy(o->geometry);
    delete camera;
    WireframeTest::TearDown();
  }
  // Fills the colour target with something the pass must replace.
  // Draws over both targets, as the overlay would, and says so as every writer does.
  static void dirtyTarget() {
    targetContentsDrawn(rendererShared.wireframeFramebuffer->slots[FB_SLOT_COLOR0].texture);
    const float red[4] = {1, 0, 0, 1};
    txtClearColor(rendererShared.wireframeFramebuffer->slots[FB_SLOT_COLOR0].texture->id, red);
    txtClearDepth(rendererShared.wireframeFramebuffer->slots[FB_SLOT_DEPTH].texture->id, 0.25f);
  }
  static std::vector<uint8_t> colour() {
    return gpu_read_texture(rendererShared.wireframeFramebuffer->slots[FB_SLOT_COLOR0].texture->id);
  }
  // One float per texel of the depth target, rows from the top.
  std::vector<float> depth() {
    return readDepthTexels(rendererShared.wireframeFramebuffer->slots[FB_SLOT_DEPTH].texture);
  }
  // A highlighted box outline of the bounds, owned by a null node.
  nullcomponent* registerBox(const std::vector<float>& bounds) {
    auto* marker = add<nullcomponent>("marker");
    marker->selected = true;
    Matrix I;
    MatrixIdentity(&I);
    debugDrawRegister(marker, nullptr, I, I, bounds.data(), DebugDrawShape_Box);
    return marker;
  }
  // Pixel of a point seen by the camera, rows counted from the top of the read-back.
  Vector pixelOf(const Vector& p) const {
    const Vector v = MatrixTransformPoint(camera->view, p);
    float clip[4];
    for (int r = 0; r < 4; ++r)
      clip[r] = camera->projection[r * 4 + 0] * v.x + camera->projection[r * 4 + 1] * v.y +
                camera->projection[r * 4 + 2] * v.z + camera->projection[r * 4 + 3];
    return Vector((clip[0] / clip[3] * 0.5f + 0.5f) * kW, (0.5f - clip[1] / clip[3] * 0.5f) * kH, clip[2] / clip[3]);
  }

  Camera* camera = nullptr;
};

TEST_F(WireframePassTest, OverlayOffLeavesTheTargetClear) {
  registerBox({-1, -1, -1, 1, 1, 1});
  for (bool withMaterial : {true, false}) {
    dirtyTarget();
    overlay.enabled = !withMaterial;  // on without a material draws nothing either
    WireframeOverlay used = overlay;
    if (!withMaterial) used.material = nullptr;
    wireframeRenderPass(used, Timestep{1.0f, 0.01f});
    // The targets may still be at the 1 x 1 they start at (the composite reads their clear
    // value); whatever their size, every texel is clear.
    const std::vector<uint8_t> pixels = colour();
    const size_t texels = pixels.size() / 4;
    ASSERT_GE(texels, 1u);
    EXPECT_EQ(countPixels(pixels, Rgba8{0, 0, 0, 0}), int(texels)) << "material " << withMaterial;
    const std::vector<float> d = depth();
    ASSERT_EQ(d.size(), texels);
    int farDepth = 0;
    for (float v : d) farDepth += v == 1.0f;
    EXPECT_EQ(farDepth, int(texels)) << "material " << withMaterial;
  }
  EXPECT_EQ(currentFramebuffer, nullptr);  // restored
  EXPECT_EQ(renderStateDepth(), 0u);
}

// Without the overlay a target known to hold its clear is not cleared again: a texel changed
// behind the pass's back (nothing the program does) shows that no clear ran.
TEST_F(WireframePassTest, OverlayOffClearsOnlyATargetThatWasDrawnInto) {
  dirtyTarget();
  overlay.enabled = false;
  wireframeRenderPass(overlay, Timestep{});
  EXPECT_EQ(targetContentsOf(rendererShared.wireframeFramebuffer->slots[FB_SLOT_COLOR0].texture), TargetValue::Zero);
  const float blue[4] = {0, 0, 1, 1};
  txtClearColor(rendererShared.wireframeFramebuffer->slots[FB_SLOT_COLOR0].texture->id, blue);
  wireframeRenderPass(overlay, Timestep{});
  const std::vector<uint8_t> pixels = colour();
  EXPECT_EQ(countPixels(pixels, Rgba8{0, 0, 255, 255}), int(pixels.size() / 4)) << "cleared again";
  // Once drawn into, the next pass clears it.
  dirtyTarget();
  wireframeRenderPass(overlay, Timestep{});
  EXPECT_EQ(countPixels(colour(), Rgba8{0, 0, 0, 0}), int(pixels.size() / 4));
}

TEST_F(WireframePassTest, OverlayOnDrawsTheHighlightedBoxEdges) {
  registerBox({-1, -1, -1, 1, 1, 1});
  dirtyTarget();
  overlay.enabled = true;
  wireframeRenderPass(overlay, Timestep{1.0f, 0.01f});
  const std::vector<uint8_t> pixels = colour();
  ASSERT_EQ(pixels.size(), (size_t)kW * kH * 4);
  writePng("wireframe_box.png", pixels, kW, kH);

  // Lit pixels lie on the outline: within the front face's square (a pixel of slack), never in
  // the middle of the box, and reaching its four sides.
  const Vector lo = pixelOf({-1, 1, -1}), hi = pixelOf({1, -1, -1});
  const Vector backLo = pixelOf({-1, 1, 1}), backHi = pixelOf({1, -1, 1});
  int lit = 0, outside = 0;
  float minX = kW, maxX = 0, minY = kH, maxY = 0;
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      const Rgba8 p = pixelAt(pixels, kW, x, y);
      if (p.a == 0) continue;
      ++lit;
      const float cx = x + 0.5f, cy = y + 0.5f;
      if (cx < lo.x - 1 || cx > hi.x + 1 || cy < lo.y - 1 || cy > hi.y + 1) ++outside;
      // Strictly inside the back face's square nothing is drawn.
      if (cx > backLo.x + 1 && cx < backHi.x - 1 && cy > backLo.y + 1 && cy < backHi.y - 1) ++outside;
      minX = std::min(minX, cx), maxX = std::max(maxX, cx), minY = std::min(minY, cy), maxY = std::max(maxY, cy);
    }
  EXPECT_GT(lit, 40);
  EXPECT_EQ(outside, 0);
  EXPECT_NEAR(minX, lo.x, 1.5f);
  EXPECT_NEAR(maxX, hi.x, 1.5f);
  EXPECT_NEAR(minY, lo.y, 1.5f);
  EXPECT_NEAR(maxY, hi.y, 1.5f);
  EXPECT_EQ(pixelAt(pixels, kW, kW / 2, kH / 2).a, 0);
  // The lines wrote depth; the rest stays at 1.
  const std::vector<float> d = depth();
  int nearer = 0;
  for (float v : d) nearer += v < 1.0f;
  EXPECT_EQ(nearer, lit);
}

// The colour factor, alpha included, is what lands in the target: the box's white, and a keyed
// path's colour by highlight (the box of the path's owner is put far out of view).
TEST_F(WireframePassTest, ColourFactorsReachTheTarget) {
  struct Case {
    const char* name;
    bool path, selected;
    Rgba8 want;  // the factor in 8 bits (a green above 1 is held to 1)
  };
  const Case cases[] = {{"highlighted box", false, true, {255, 255, 255, 255}},
                        {"highlighted path", true, true, {77, 255, 51, 255}},
                        {"path, not highlighted", true, false, {255, 255, 255, 102}}};
  overlay.enabled = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    debugDrawClear();
    FakeTimeline::tracks.clear();
    auto* marker = add<nullcomponent>(c.name);
    marker->selected = c.selected;
    if (c.path) {
      // Across the view at the cursor: x from -2 to 4 over frames 0 .. 1500.
      FakeTimeline::tracks[&marker->position] = {{-2, 0, 0}, {0.004f, 0, 0}};
      FakeTimeline::cursor = 500;
    }
    Matrix I;
    MatrixIdentity(&I);
    const float inView[6] = {-1, -1, -1, 1, 1, 1}, outOfView[6] = {0, 100, 0, 1, 101, 1};
    debugDrawRegister(marker, nullptr, I, I, c.path ? outOfView : inView, DebugDrawShape_Box);
    dirtyTarget();
    wireframeRenderPass(overlay, Timestep{1.0f, 0.01f});
    const std::vector<uint8_t> pixels = colour();
    ASSERT_EQ(pixels.size(), (size_t)kW * kH * 4);
    writePng(std::string("wireframe_colour_") + (c.path ? (c.selected ? "path" : "path_dim") : "box") + ".png", pixels,
             kW, kH);
    int lit = 0, wrong = 0;
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < kW; ++x) {
        const Rgba8 p = pixelAt(pixels, kW, x, y);
        if (p.a == 0) continue;
        ++lit;
        if (std::abs(p.r - c.want.r) > 1 || std::abs(p.g - c.want.g) > 1 || std::abs(p.b - c.want.b) > 1 ||
            std::abs(p.a - c.want.a) > 1) {
          if (wrong++ == 0)
            ADD_FAILURE() << "pixel " << x << ", " << y << " is " << int(p.r) << " " << int(p.g) << " " << int(p.b)
                          << " " << int(p.a);
        }
      }
    EXPECT_GT(lit, 20);
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(WireframePassTest, UnselectedEntriesAndModeNoneDrawNothing) {
  nullcomponent* marker = registerBox({-1, -1, -1, 1, 1, 1});
  overlay.enabled = true;
  struct Case {
    const char* name;
    bool selected;
    int mode;
  };
  const Case cases[] = {{"not highlighted", false, 1}, {"mode None", true, 0}};
  for (const Case& c : cases) {
    marker->selected = c.selected;
    Matrix I;
    MatrixIdentity(&I);
    const float bounds[6] = {-1, -1, -1, 1, 1, 1};
    debugDrawRegister(marker, nullptr, I, I, bounds, DebugDrawShape_Box);
    viewportBBoxMode = c.mode;
    wireframeRenderPass(overlay, Timestep{});
    EXPECT_EQ(countPixels(colour(), Rgba8{0, 0, 0, 0}), (int)(kW * kH)) << c.name;
  }
  viewportBBoxMode = 1;
}

TEST_F(WireframePassTest, PathRingStartWrapsBeforeTheEnd) {
  nullcomponent* marker = registerBox({-1, -1, -1, 1, 1, 1});
  FakeTimeline::tracks[&marker->position] = {{0, 100, 0}, {0, 0, 0}};  // far above the camera's view
  FakeTimeline::cursor = 500;
  overlay.enabled = true;
  const std::pair<int, int> cases[] = {{0, 300}, {64000, 64300}, {64400, 0}};
  for (const auto& [start, after] : cases) {
    pathRingStart = start;
    wireframeRenderPass(overlay, Timestep{});
    EXPECT_EQ(pathRingStart, after) << start;
  }
}

}  // namespace
