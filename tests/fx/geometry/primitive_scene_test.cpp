// Primitive nodes played the way the player plays a project: a project folder with its graph file
// (scene player, camera node, a shadow-casting spot light shining down from above, a scene group
// holding a red split-faces cube "Box" floating over a blue floor plane "Floor", an unparented primitive
// "Loose", the image output node), loaded and rendered frame by frame through the frame driver
// at a small reference size on lavapipe with validation on. The G-buffer's albedo and the
// presented picture are read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/window.h"
#include "engine/api/grd_buffer.h"
#include "engine/core/data.h"
#include "engine/core/event_log.h"
#include "engine/core/half.h"
#include "engine/core/math.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/raytrace/partition.h"
#include "engine/renderer/snippet_injection.h"
#include "engine/scene/geometry.h"
#include "engine/scene/material.h"
#include "engine/shaders/shader.h"
#include "fx/geometry/primitivefx.h"
#include "fx/scene/raytracerfx.h"
#include "status_log.h"
#include "support/command_line.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/gpu_fixture.h"
#include "support/gpu/program_run.h"
#include "support/gpu/project_files.h"
#include "support/gpu/scene_lookup.h"
#include "support/test_paths.h"

namespace {
using namespace graphjson;
namespace fs = std::filesystem;

constexpr int kWidth = 192;
constexpr int kHeight = 64;

// ---- the project file ----------------------------------------------------------------------------

std::string colour(const char* name, float r, float g, float b) {
  char text[200];
  std::snprintf(text, sizeof text, R"({"name": "%s", "type": 4, "value": {"a": 1, "b": %g, "g": %g, "r": %g}})", name,
                b, g, r);
  return text;
}
// A primitive with outputs "obj" (id * 100 + 1) and "entity" (id * 100 + 2).
std::string primitive(int id, const char* name, const std::vector<std::string>& variables, const std::string& diffuse) {
  return R"({"id": )" + std::to_string(id) + R"(, "name": ")" + name + R"(", "outputs": [{"id": )" +
         std::to_string(id * 100 + 1) + R"(}, {"id": )" + std::to_string(id * 100 + 2) +
         R"(}], "parent_id": 0, "type": "Primitive", "variables": {"branch_name": ")" + name +
         R"(", "children": [{"branch_name": "materials", "children": [{"branch_name": "Material 0", "variables": [)" +
         diffuse + R"(]}], "variables": []}], "variables": [)" + join(variables) + "]}}";
}

// Scene player 1, camera 2, light 3, group 4 (holding 5 and 6), Box 5, Floor 6, Loose 7, output 8.
std::string graphFile() {
  const std::string player =
      R"({"id": 1, "inputs": [{"name": "fx", "outputs": [301, 401]}, {"name": "cmr", "outputs": [201]}],
  "name": "Sceneplayer", "outputs": [{"id": 101}, {"id": 102}, {"id": 103}, {"id": 104}, {"id": 105}, {"id": 106}],
  "parent_id": 0, "type": "Sceneplayer", "variables": {"branch_name": "Sceneplayer",
  "children": [{"branch_name": "controller", "variables": [{"name": "detached", "type": 9, "value": {"v": 0.0}}]}],
  "variables": [)" +
      join({scalar("camera_idx", 0, 1), scalar("far", 0, 100), colour("ambient", 0, 0, 0), colour("fill", 0, 0, 0)}) +
      "]}}";
  const std::string camera =
      R"({"id": 2, "name": "Camera", "outputs": [{"id": 201}, {"id": 202}], "parent_id": 0, "type": "Camera",
  "variables": {"branch_name": "Camera", "variables": [)" +
      join({scalar("FOV", 0, 50), scalar("Near", 0, 0.1f), scalar("Far", 0, 100), vec3("Position", 0, 3, -4),
            vec3("Rotation", 35, 0, 0)}) +
      "]}}";
  const std::string light =
      R"({"id": 3, "name": "Spot", "outputs": [{"id": 301}, {"id": 302}], "parent_id": 0, "type": "Light",
  "variables": {"branch_name": "Spot", "variables": [)" +
      join({scalar("type", 6, 1), scalar("shadowmap resolution", 6, 0), scalar("shadowcasting", 9, 1),
            vec3("position", 0, 4, -0.5f), vec3("rotation", 75, 0, 0), colour("color", 1, 1, 1),
            scalar("intensity", 0, 20), scalar("range", 0, 30), scalar("fov", 0, 90)}) +
      "]}}";
  const std::string group =
      R"({"id": 4, "name": "Group", "type": "SceneGroup", "parent_id": 0,
  "inputs": [{"name": "child", "outputs": [502, 602]}], "outputs": [{"id": 401}],
  "variables": {"branch_name": "Group", "variables": []}})";
  const std::string box = primitive(
      5, "Box",
      {scalar("type", 6, 2), scalar("subdivisions 1", 1, 1), scalar("radius 1", 0, 0.5f), vec3("position", 0, 1, 0.5f)},
      colour("diffuse", 0.9f, 0.1f, 0.1f));
  const std::string floor =
      primitive(6, "Floor", {scalar("type", 6, 6), scalar("subdivisions 1", 1, 1), scalar("radius 1", 0, 4)},
                colour("diffuse", 0.2f, 0.3f, 0.9f));
  const std::string loose =
      primitive(7, "Loose", {scalar("type", 6, 2), scalar("radius 1", 0, 0.3f)}, colour("diffuse", 0.1f, 0.9f, 0.1f));
  const std::string output =
      R"({"id": 8, "inputs": [{"name": "img", "outputs": [101]}], "name": "Output", "outputs": [{"id": 801}],
  "parent_id": 0, "type": "OutputBuffer", "variables": {"branch_name": "Output", "variables": []}})";
  return R"({"components": [)" + join({player, camera, light, group, box, floor, loose, output}) + "]}";
}

// ---- a publisher of modifier records ---------------------------------------------------------------

// Publishes one record on its only output, as a vertex modifier node does.
class FakeModifier : public EngineComponent {
 public:
  FakeModifier(const std::string& n, int recordType, const std::string& code)
      : EngineComponent(67, n), tree(n, nullptr), record(recordType, n) {
    tree.owner = this;
    record.code = code;
    out = AddOutputPin("out", recordType);
    out->record = &record;
    UpdatePinLists();
  }
  ~FakeModifier() override { out->record = nullptr; }
  CvarTreeNode* GetCvarTree() override { return &tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}

  CvarTreeNode tree;
  ModifierResource record;
  OutputPin* out = nullptr;
};

// ---- the run -------------------------------------------------------------------------------------

struct Rgb {
  float r = 0, g = 0, b = 0;
  float luminance() const { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }
};

class PrimitiveScene : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    referenceWidth = kWidth;
    referenceHeight = kHeight;
    loadOneProjectOnce("primitives", graphFile());
  }
  void TearDown() override {
    gpu_finish();
    GpuTest::TearDown();
  }

  static EngineComponent* component(const std::string& name) {
    for (EngineComponent* c : *currentProject->components)
      if (c->name == name) return c;
    return nullptr;
  }
  static primitivefx* prim(const std::string& name) { return dynamic_cast<primitivefx*>(component(name)); }
  static void set(EngineComponent* c, Cvar& v, float value) {
    v.value[0] = value;
    c->VariableChanged(&v);
  }

  void frames(int n) {
    static float t = 2.0f;
    for (int i = 0; i < n; ++i) {
      RenderFrame(t, false);
      t += 1.0f / 60.0f;
    }
    gpu_finish();
  }

  // The G-buffer's albedo of the last frame, three floats a pixel, rows from the top.
  static std::vector<Rgb> albedo() {
    DeferredRenderer* r = currentProject->renderer;
    EXPECT_NE(r, nullptr);
    std::vector<Rgb> out;
    if (!r) return out;
    const std::vector<uint8_t> bytes = gpu_read_texture(r->color[r->pingPong]->id);
    EXPECT_EQ(bytes.size(), size_t(kWidth) * kHeight * 8);
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      uint16_t h[3];
      std::memcpy(h, bytes.data() + i, 6);
      out.push_back({HalfToFloat(h[0]), HalfToFloat(h[1]), HalfToFloat(h[2])});
    }
    return out;
  }
  static bool red(const Rgb& c) { return std::fabs(c.r - 0.9f) < 0.02f && c.g < 0.15f && c.b < 0.15f; }
  static int redPixels(const std::vector<Rgb>& image) { return int(std::count_if(image.begin(), image.end(), red)); }

  // Where a world point lands in the frame's camera, in pixels from the top left.
  static bool toPixel(Vector p, float* x, float* y) {
    return cameraPoint(currentProject->renderer->camera, p, kWidth, kHeight, x, y);
  }
  Rgb presentedAt(const std::vector<float>& rgb, Vector p) {
    float x = 0, y = 0;
    EXPECT_TRUE(toPixel(p, &x, &y));
    const int px = std::clamp(int(x), 1, kWidth - 2), py = std::clamp(int(y), 1, kHeight - 2);
    Rgb sum;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const size_t i = (size_t(py + dy) * kWidth + size_t(px + dx)) * 3;
        sum.r += rgb[i] / 9, sum.g += rgb[i + 1] / 9, sum.b += rgb[i + 2] / 9;
      }
    return sum;
  }
};

// The convex outline of the points, counter-clockwise.
std::vector<std::pair<float, float>> hull(std::vector<std::pair<float, float>> p) {
  std::sort(p.begin(), p.end());
  std::vector<std::pair<float, float>> h(2 * p.size());
  auto cross = [](auto o, auto a, auto b) {
    return (a.first - o.first) * (b.second - o.second) - (a.second - o.second) * (b.first - o.first);
  };
  size_t k = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
    h[k++] = p[i];
  }
  for (size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
    while (k >= t && cross(h[k - 2], h[k - 1], p[i - 1]) <= 0) --k;
    h[k++] = p[i - 1];
  }
  h.resize(k - 1);
  return h;
}

// The smallest signed distance of the point to the outline's edges: positive inside.
float insideBy(const std::vector<std::pair<float, float>>& h, float x, float y) {
  float d = INFINITY;
  for (size_t i = 0; i < h.size(); ++i) {
    const auto a = h[i], b = h[(i + 1) % h.size()];
    const float ex = b.first - a.first, ey = b.second - a.second;
    d = std::min(d, (ex * (y - a.second) - ey * (x - a.first)) / std::hypot(ex, ey));
  }
  return d;
}

TEST_F(PrimitiveScene, CubeCoversItsSilhouetteAndDrawsWithTheArgumentsBuiltOnTheGpu) {
  primitivefx* box = prim("Box");
  primitivefx* floor = prim("Floor");
  ASSERT_NE(box, nullptr);
  ASSERT_NE(floor, nullptr);
  set(floor, floor->hidden, 1);  // the cube alone in the G-buffer
  frames(3);
  const std::vector<Rgb> image = albedo();
  ASSERT_EQ(image.size(), size_t(kWidth) * kHeight);

  // The draw arguments of the cube's one surface: 12 triangles, one instance.
  ASSERT_EQ(box->argumentCount, 1u);
  ASSERT_NE(box->indirectArguments.buffer(), nullptr);
  // The kept arguments are mapped on the host: read after the device is idle.
  const GpuBufferInfo* kept = gpubufferFind(box->indirectArguments.buffer()->id);
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(kept->mapped, nullptr);
  uint32_t arguments[5];
  std::memcpy(arguments, static_cast<const uint8_t*>(kept->mapped) + box->indirectArguments.offset, 20);
  EXPECT_EQ(std::vector<uint32_t>(arguments, arguments + 5), (std::vector<uint32_t>{36, 1, 0, 0, 0}));

  // The cube's outline: its eight corners in the frame's camera (the cube of side 1 at (0, 1, 0.5)).
  std::vector<std::pair<float, float>> corners;
  for (int i = 0; i < 8; ++i) {
    float x = 0, y = 0;
    ASSERT_TRUE(toPixel(Vector(i & 1 ? 0.5f : -0.5f, i & 2 ? 1.5f : 0.5f, i & 4 ? 1.0f : 0.0f), &x, &y));
    corners.push_back({x, y});
  }
  const auto outline = hull(corners);
  const Rgb clear = image[0];
  ASSERT_LT(insideBy(outline, 0.5f, 0.5f), -2.0f) << "the corner pixel shows the cleared G-buffer";
  int inside = 0, wrongInside = 0, wrongOutside = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const Rgb c = image[size_t(y) * kWidth + size_t(x)];
      const bool cleared = c.r == clear.r && c.g == clear.g && c.b == clear.b;
      const float d = insideBy(outline, float(x) + 0.5f, float(y) + 0.5f);
      if (d > 1.0f) {
        ++inside;
        wrongInside += cleared || !red(c);
      } else if (d < -1.0f) {
        wrongOutside += !cleared;
      }
    }
  EXPECT_GT(inside, 50);
  EXPECT_EQ(wrongInside, 0) << "pixels inside the outline without the cube's albedo";
  EXPECT_EQ(wrongOutside, 0) << "pixels outside the outline that are not cleared";
  set(floor, floor->hidden, 0);
}

// "hidden" keeps the cube out of the G-buffer but not out of the shadow map; "shadow cast" off
// keeps it out of the shadow map; the slot's "visible" off keeps its surface out of both.
TEST_F(PrimitiveScene, HiddenCubeLeavesNoAlbedoButStillCastsItsShadow) {
  primitivefx* box = prim("Box");
  ASSERT_NE(box, nullptr);
  Cvar& visible = box->slots[0][MATERIAL_SLOT_VISIBLE];
  struct Case {
    const char* what;
    float hidden, shadowCast, slotVisible;
    bool shadowed;
  } cases[] = {
      {"hidden", 1, 1, 1, true},
      {"hidden, casting no shadow", 1, 0, 1, false},
      {"its surface not visible", 0, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set(box, box->hidden, c.hidden);
    set(box, box->shadowCast, c.shadowCast);
    visible.value[0] = c.slotVisible;
    frames(3);
    EXPECT_EQ(redPixels(albedo()), 0) << "the cube reached the G-buffer";
    const TextureDesc* presented = presentColorImage();
    ASSERT_NE(presented, nullptr);
    const std::vector<float> rgb = readRgb(presented);
    ASSERT_EQ(rgb.size(), size_t(kWidth) * kHeight * 3);
    writeRgbPng(std::string("primitive_") + (c.shadowed ? "hidden_shadow" : "no_shadow") +
                    (c.slotVisible > 0 ? ".png" : "_surface_not_visible.png"),
                rgb, kWidth, kHeight);
    // Under the cube along the light (it floats: a cube standing on the floor shades it only
    // along its outline, since the shadow map holds the faces turned away from the light).
    const Rgb under = presentedAt(rgb, Vector(0, 0, 0.8f)), beside = presentedAt(rgb, Vector(1.6f, 0, 0.5f));
    SCOPED_TRACE(testing::Message() << "under the cube " << under.luminance() << ", beside " << beside.luminance());
    ASSERT_GT(beside.luminance(), 0.02f) << "the floor is lit";
    if (c.shadowed) {
      EXPECT_LT(under.luminance(), 0.5f * beside.luminance());
    } else {
      EXPECT_GT(under.luminance(), 0.8f * beside.luminance());
    }
  }
  visible.value[0] = 1;
  set(box, box->shadowCast, 1);
  set(box, box->hidden, 0);
  frames(1);
  EXPECT_GT(redPixels(albedo()), 50) << "shown again";
}

TEST_F(PrimitiveScene, UnparentedPrimitiveRegistersNothing) {
  primitivefx* loose = prim("Loose");
  ASSERT_NE(loose, nullptr);
  renderPassLabelsShown = true;
  frames(1);
  renderPassLabelsShown = false;
  int box = 0, stray = 0;
  for (const RenderPassLabel& l : renderPassLabels) {
    box += l.label.rfind("RPI:Box / ", 0) == 0;
    stray += l.label.find("Loose") != std::string::npos;
  }
  EXPECT_GT(box, 0) << "the parented cube has draw items";
  EXPECT_EQ(stray, 0);
  EXPECT_EQ(loose->argumentsPass, -1) << "never drawn";
  EXPECT_TRUE(loose->GetObjectIds().empty());
  EXPECT_EQ(redPixels(albedo()) > 0, true);
}

// With a ray tracer the frames have a partition: the cube enters it when voxelized or reflected,
// never with both off or as the infinite ground plane, and its ids are those of this frame.
TEST_F(PrimitiveScene, VoxelizedOrReflectedCubeEntersTheFramesPartition) {
  primitivefx* box = prim("Box");
  ASSERT_NE(box, nullptr);
  auto* raytracer = static_cast<raytracerfx*>(raytracerfx::Create("Raytracer"));
  ASSERT_NE(raytracer, nullptr);
  raytracer->enabled.value[0] = 1;
  component_list_append(raytracer);
  struct Case {
    const char* what;
    float voxelize, reflect;
    int type;
    size_t ids;
  } cases[] = {
      {"both off", 0, 0, primitivefx::CubeSplitFaces, 0},
      {"voxelized", 1, 0, primitivefx::CubeSplitFaces, 1},
      {"reflected", 0, 1, primitivefx::CubeSplitFaces, 1},
      {"the infinite ground plane", 1, 1, primitivefx::InfiniteGroundPlane, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    box->voxelize.value[0] = c.voxelize;
    box->reflect.value[0] = c.reflect;
    set(box, box->type, float(c.type));
    frames(2);
    ASSERT_NE(currentRaytracePartition, nullptr);
    EXPECT_EQ(box->GetObjectIds().size(), c.ids);
    if (c.ids) {
      EXPECT_GE(currentRaytracePartition->surfaceCount, 1u);
    }
  }
  box->voxelize.value[0] = 0;
  box->reflect.value[0] = 0;
  set(box, box->type, primitivefx::CubeSplitFaces);
  ASSERT_TRUE(component_list_remove(raytracer));
  delete raytracer;
  frames(1);
  EXPECT_TRUE(box->GetObjectIds().empty());
}

TEST_F(PrimitiveScene, VertexModifierLinkRebuildsTheProgramsAfterExactly50Frames) {
  primitivefx* box = prim("Box");
  ASSERT_NE(box, nullptr);
  frames(1);
  const int before = redPixels(albedo());
  ASSERT_GT(before, 50);

  // A modifier that halves the cube about its centre.
  const std::string code = "\n\tvtx_input.pos.xyz = vtx_input.pos.xyz * 0.5; // shrink\n";
  auto* shrink = new FakeModifier("Shrink", ResourceType_VertexModifier, code);
  component_list_append(shrink);
  ui_event_log_clear(event_log());
  box->vmPin->links.push_back(shrink->out->id);
  box->InputConnected(box->vmPin->id);
  EXPECT_NE(event_log().text.find("Rebuild program initiated"), std::string::npos) << event_log().text;

  auto spliced = [box] {
    Material* m = box->slots[0].material;
    int n = 0;
    for (ShaderProgram* p : {m->mainProgram, m->shadowProgram}) {
      if (!p) continue;
      auto it = p->defines.find("INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK");
      n += it != p->defines.end() && it->second.find("* 0.5; // shrink") != std::string::npos;
    }
    return n;
  };
  for (int frame = 1; frame <= 49; ++frame) {
    frames(1);
    ASSERT_EQ(spliced(), 0) << "spliced after " << frame << " frames";
  }
  frames(1);
  EXPECT_EQ(spliced(), 2) << "the main and the shadow program hold the text after 50 frames";
  EXPECT_NE(event_log().text.find("Rebuild shader. Inject vertex modifiers"), std::string::npos);
  frames(1);
  const int after = redPixels(albedo());
  EXPECT_LT(after, before / 2) << "the rebuilt program draws the halved cube (" << before << " -> " << after << ")";
  EXPECT_GT(after, 0);
}

TEST_F(PrimitiveScene, WrongTypeModifierRecordReportsStatus2EveryFrame) {
  primitivefx* box = prim("Box");
  ASSERT_NE(box, nullptr);
  auto* wrong = new FakeModifier("Wrong", ResourceType_Texture, "");
  component_list_append(wrong);
  StatusLog log;
  box->vmPin->links = {wrong->out->id};
  box->InputConnected(box->vmPin->id);
  frames(49);
  EXPECT_EQ(log.count(box->uuid, kComponentStatusError), 0) << "nothing is spliced before the countdown ends";
  for (int frame = 50; frame <= 53; ++frame) {
    frames(1);
    EXPECT_EQ(log.count(box->uuid, kComponentStatusError), frame - 49) << "frame " << frame;
  }
  ASSERT_FALSE(log.entries.empty());
  EXPECT_FALSE(log.entries.back().message.empty());
  EXPECT_TRUE(box->vertexModifiers.failed);
}

// Which shape each pixel should show: the node's full mesh through its local matrix (the group
// adds nothing) into the frame's camera, rasterised at pixel centres with a depth test on 1 / w,
// which runs linearly across the screen. -1 where no shape covers the pixel.
std::vector<int> expectedShapes(const std::vector<primitivefx*>& shapes, const std::vector<int>& which) {
  const Camera& camera = currentProject->renderer->camera;
  const Matrix& m = camera.projection;
  std::vector<int> owner(size_t(kWidth) * kHeight, -1);
  std::vector<float> nearest(owner.size(), 0.0f);  // 1 / w of the nearest surface so far
  struct Corner {
    float x, y, invW;
  };
  for (int t : which) {
    const primitivefx* p = shapes[size_t(t)];
    const Geometry* g = p->object ? p->object->geometry : nullptr;
    if (!g || !g->vertexCount) continue;
    const Matrix local = p->ComputeLocalMatrix();
    const auto* coords = reinterpret_cast<const float*>(GeometryAttributeData(g, "VTXCoords", 0));
    std::vector<Corner> corners(g->vertexCount);
    for (uint32_t i = 0; i < g->vertexCount; ++i) {
      const Vector world = MatrixTransformPoint(local, Vector(coords[3 * i], coords[3 * i + 1], coords[3 * i + 2]));
      const Vector v = MatrixTransformPoint(camera.view, world);
      const float cx = m[0] * v.x + m[1] * v.y + m[2] * v.z + m[3];
      const float cy = m[4] * v.x + m[5] * v.y + m[6] * v.z + m[7];
      const float cw = m[12] * v.x + m[13] * v.y + m[14] * v.z + m[15];
      corners[i] = {(cx / cw * 0.5f + 0.5f) * kWidth, (1.0f - (cy / cw * 0.5f + 0.5f)) * kHeight, 1.0f / cw};
    }
    for (const GeometrySurface* s : g->surfaces) {
      if (!s->enabled || !s->indexBuffer || !s->indexBuffer->hostCopy) continue;
      const auto* indices = reinterpret_cast<const uint32_t*>(s->indexBuffer->hostCopy);
      for (uint32_t k = 0; k < s->triangleCount; ++k) {
        const Corner a = corners[indices[3 * k]], b = corners[indices[3 * k + 1]], c = corners[indices[3 * k + 2]];
        const float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        if (std::fabs(area) < 1e-9f) continue;
        const int x0 = std::max(0, int(std::floor(std::min({a.x, b.x, c.x})))),
                  x1 = std::min(kWidth - 1, int(std::ceil(std::max({a.x, b.x, c.x})))),
                  y0 = std::max(0, int(std::floor(std::min({a.y, b.y, c.y})))),
                  y1 = std::min(kHeight - 1, int(std::ceil(std::max({a.y, b.y, c.y}))));
        for (int y = y0; y <= y1; ++y)
          for (int x = x0; x <= x1; ++x) {
            const float px = float(x) + 0.5f, py = float(y) + 0.5f;
            const float wa = ((b.x - px) * (c.y - py) - (b.y - py) * (c.x - px)) / area;
            const float wb = ((c.x - px) * (a.y - py) - (c.y - py) * (a.x - px)) / area;
            const float wc = 1.0f - wa - wb;
            if (wa < 0 || wb < 0 || wc < 0) continue;
            const float invW = wa * a.invW + wb * b.invW + wc * c.invW;
            const size_t i = size_t(y) * kWidth + size_t(x);
            if (invW > nearest[i]) nearest[i] = invW, owner[i] = t;
          }
      }
    }
  }
  return owner;
}

// Pixels whose ray meets the node's plane y = 0 between the camera's near and far planes: what
// an infinite ground plane covers.
std::vector<bool> expectedGround(const primitivefx* ground) {
  const Camera& camera = currentProject->renderer->camera;
  const Matrix& m = camera.projection;
  const Matrix local = ground->ComputeLocalMatrix();
  const Vector origin = MatrixTransformPoint(camera.view, MatrixTransformPoint(local, Vector(0, 0, 0)));
  const Vector up = MatrixTransformDirection(camera.view, MatrixTransformDirection(local, Vector(0, 1, 0)));
  // View-space rays v = s (dx, dy, dz) with w = s: solve the projection's x and y rows for (dx, dy).
  EXPECT_EQ(m[12], 0.0f);
  EXPECT_EQ(m[13], 0.0f);
  EXPECT_NE(m[14], 0.0f);
  const float dz = 1.0f / m[14];
  const float det = m[0] * m[5] - m[1] * m[4];
  std::vector<bool> covered(size_t(kWidth) * kHeight, false);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const float nx = (float(x) + 0.5f) / kWidth * 2.0f - 1.0f, ny = 1.0f - (float(y) + 0.5f) / kHeight * 2.0f;
      const float rx = nx - m[2] * dz - m[3], ry = ny - m[6] * dz - m[7];
      const Vector d((rx * m[5] - m[1] * ry) / det, (m[0] * ry - m[4] * rx) / det, dz);
      const float along = d.x * up.x + d.y * up.y + d.z * up.z;
      if (std::fabs(along) < 1e-12f) continue;
      const float s = (origin.x * up.x + origin.y * up.y + origin.z * up.z) / along;
      covered[size_t(y) * kWidth + size_t(x)] = s >= camera.nearPlane && s <= camera.farPlane;
    }
  return covered;
}

TEST_F(PrimitiveScene, TwelveTypesInARow) {
  auto* group = component("Group");
  auto* player = component("Sceneplayer");
  auto* camera = component("Camera");
  ASSERT_NE(group, nullptr);
  ASSERT_NE(group->childPin, nullptr);
  ASSERT_NE(player, nullptr);
  ASSERT_NE(camera, nullptr);
  // The camera looks along the row; an ambient light shows every shape.
  Cvar* ambient = CvarTreeFindVariable("ambient", player->GetCvarTree());
  Cvar* at = CvarTreeFindVariable("Position", camera->GetCvarTree());
  Cvar* turn = CvarTreeFindVariable("Rotation", camera->GetCvarTree());
  ASSERT_TRUE(ambient && at && turn);
  const Cvar kept[3] = {*ambient, *at, *turn};
  for (int k = 0; k < 3; ++k) ambient->value[k] = 0.6f;
  player->VariableChanged(ambient);
  const float eye[3] = {0, 1.8f, -2.5f}, pitch[3] = {10, 0, 0};
  for (int k = 0; k < 3; ++k) at->value[k] = eye[k], turn->value[k] = pitch[k];
  camera->VariableChanged(at);
  camera->VariableChanged(turn);
  for (const char* other : {"Box", "Floor"}) set(prim(other), prim(other)->hidden, 1);

  // Each shape in an albedo of its own, told apart by red and blue.
  auto shade = [](int t) { return Rgb{0.05f + 0.08f * float(t), 0.5f, 0.93f - 0.08f * float(t)}; };
  auto place = [](int t) { return Vector(-6.6f + 1.2f * float(t), 0.6f, 3.0f); };
  std::vector<primitivefx*> shapes;
  for (int t = 0; t < 12; ++t) {
    auto* p = static_cast<primitivefx*>(primitivefx::Create("Type " + std::to_string(t)));
    p->AddChildInputPin();
    p->AddEntityOutputPin();
    component_list_append(p);
    group->childPin->links.push_back(p->entityPin->id);
    p->type.value[0] = float(t);
    p->subdivisions1.value[0] = 6;
    p->subdivisions2.value[0] = 6;
    p->radius1.value[0] = t == primitivefx::IcoSphere ? 0.25f : 0.45f;
    p->radius2.value[0] = 0.15f;
    if (t == primitivefx::TriangleCloud) {
      p->subdivisions1.value[0] = 40;
      p->radius2.value[0] = 0.3f;
    }
    if (t == primitivefx::InfiniteGroundPlane) {
      p->radius1.value[0] = 2.0f;  // the ring between the squares of half-side 1 and 2, halved
      for (int k = 0; k < 3; ++k) p->dimensions.value[k] = 0.25f;
    }
    const Vector where = place(t);
    p->position.value[0] = where.x, p->position.value[1] = where.y, p->position.value[2] = where.z;
    const bool flat = t >= primitivefx::PlaneXY && t <= primitivefx::DoublesidedPlaneXZ;
    const bool lying = t == primitivefx::Torus || t == primitivefx::PlaneXZ || t == primitivefx::DoublesidedPlaneXZ ||
                       t == primitivefx::InfiniteGroundPlane;
    p->rotation.value[0] = lying ? -50.0f : (flat ? 0.0f : 20.0f);
    p->rotation.value[1] = 30.0f;
    const Rgb c = shade(t);
    for (auto& slot : p->slots) {
      slot[MATERIAL_SLOT_DIFFUSE].value[0] = c.r, slot[MATERIAL_SLOT_DIFFUSE].value[1] = c.g;
      slot[MATERIAL_SLOT_DIFFUSE].value[2] = c.b;
      slot[MATERIAL_SLOT_DOUBLESIDED].value[0] = 1;
    }
    p->VariablesLoaded();
    shapes.push_back(p);
  }
  group->InputConnected(group->childPin->id);
  frames(3);
  const TextureDesc* presented = presentColorImage();
  ASSERT_NE(presented, nullptr);
  writeRgbPng("primitive_twelve_types.png", readRgb(presented), kWidth, kHeight);

  // The shape whose albedo a pixel holds (-1: none of them).
  auto shapeOf = [&shade](const Rgb& c) {
    for (int t = 0; t < 12; ++t) {
      const Rgb want = shade(t);
      if (std::fabs(c.r - want.r) < 0.02f && std::fabs(c.g - want.g) < 0.02f && std::fabs(c.b - want.b) < 0.02f)
        return t;
    }
    return -1;
  };
  // Compares one shape's pixels with where it should be: how many pixels lie in only one of the
  // two sets, against their union.
  auto compare = [&](int t, const std::vector<Rgb>& image, auto&& expected) {
    SCOPED_TRACE(primitivefx::kTypeOptions[t]);
    int want = 0, got = 0, both = 0;
    for (size_t i = 0; i < image.size(); ++i) {
      const bool e = expected(i), g = shapeOf(image[i]) == t;
      want += e, got += g, both += e && g;
    }
    const int either = want + got - both;
    SCOPED_TRACE(testing::Message() << want << " pixels expected, " << got << " drawn, " << both << " both");
    EXPECT_GT(want, 20) << "the shape should show clearly";
    // Only edge pixels may differ: the rasteriser's tie rules and rounding, not the shape.
    EXPECT_LE(either - both, std::max(3, either / 50)) << "the drawn pixels are not the shape's";
  };

  // The eleven bounded shapes, without the ground plane that would cover most of them.
  set(shapes[primitivefx::InfiniteGroundPlane], shapes[primitivefx::InfiniteGroundPlane]->hidden, 1);
  frames(2);
  std::vector<int> bounded;
  for (int t = 0; t < 12; ++t)
    if (t != primitivefx::InfiniteGroundPlane) bounded.push_back(t);
  const std::vector<Rgb> rowImage = albedo();
  ASSERT_EQ(rowImage.size(), size_t(kWidth) * kHeight);
  const std::vector<int> owners = expectedShapes(shapes, bounded);
  for (int t : bounded) compare(t, rowImage, [&](size_t i) { return owners[i] == t; });

  // The ground plane alone: every pixel whose ray meets its plane within the camera's range.
  for (int t : bounded) set(shapes[size_t(t)], shapes[size_t(t)]->hidden, 1);
  set(shapes[primitivefx::InfiniteGroundPlane], shapes[primitivefx::InfiniteGroundPlane]->hidden, 0);
  frames(2);
  const std::vector<bool> ground = expectedGround(shapes[primitivefx::InfiniteGroundPlane]);
  compare(primitivefx::InfiniteGroundPlane, albedo(), [&](size_t i) { return bool(ground[i]); });

  for (primitivefx* p : shapes) set(p, p->hidden, 1);
  for (const char* other : {"Box", "Floor"}) set(prim(other), prim(other)->hidden, 0);
  *ambient = kept[0], *at = kept[1], *turn = kept[2];
  player->VariableChanged(ambient);
  camera->VariableChanged(at);
  camera->VariableChanged(turn);
}

}  // namespace
