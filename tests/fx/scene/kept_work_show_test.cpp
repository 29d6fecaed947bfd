// Work kept from frame to frame (the ray-trace partition, shadow maps, the reflections' last trace,
// the temporal histories) on the picture the player presents while things move. The sample's core
// scene (support/gpu/sample_core_scene.h) gains what the show uses for its reflections: a mirror
// floor under a "Raytracer" node, a glowing red cube that the floor reflects, the sample's sky as
// the environment, and a second camera. It is loaded as the player loads it and played at a low
// frame rate (8 frames a second) with the cube moving between frames, at the reduced cost the
// project file asks for; pictures are compared with ones in which nothing is kept (every update
// interval and rate at 1, or the full cost) and with a ray cast on the CPU.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "app/program.h"
#include "engine/api/grd_commands.h"
#include "engine/core/data.h"
#include "engine/graph/cvar.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/raytrace/partition.h"
#include "engine/renderer/render_quality.h"
#include "engine/renderer/view_space.h"
#include "engine/scene/resource_records.h"
#include "engine/shaders/shader.h"
#include "fx/scene/meshrendererfx.h"
#include "fx/scene/partition_step.h"
#include "fx/scene/raytracerfx.h"
#include "fx/scene/sceneplayer/sceneplayerfx.h"
#include "fx/scene/shadowmapcapturefx.h"
#include "sequencer/sequencer.h"
#include "support/box_ray.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/gpu_fixture.h"
#include "support/gpu/program_run.h"
#include "support/gpu/sample_core_scene.h"
#include "support/gpu/volume_read.h"
#include "support/graph_json_edit.h"
#include "support/psnr.h"
#include "support/test_paths.h"
#include "support/vulkan_validation.h"

namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr int kWidth = 192, kHeight = 108;
constexpr float kStep = 1.0f / 8.0f;  // a slow machine's frame
constexpr float kCubeY = 1.0f;

using namespace graphedit;

// The show's torus and the twist that bends it (a vertex modifier linked into it), red, standing
// over the floor beside the cube where the first camera sees it and its reflection.
void addTwistingTorus(json& graph) {
  json show = json::parse(testpaths::read_file(fs::path(DREVLIN_SOURCE_DIR) / "assets/projects/sample/graph.json"));
  json* torus = component(show, "Torus");
  json* twist = component(show, "Twist");
  json* group = component(show, "Show Group");
  ASSERT_TRUE(torus && twist && group);
  json& material = (*torus)["variables"]["children"][0]["children"][0]["variables"];
  material.erase(
      std::remove_if(material.begin(), material.end(), [](const json& v) { return v["name"] == "albedo texture"; }),
      material.end());
  setVariable(*torus, {"materials", "Material 0"}, "diffuse", kColor,
              {{"r", 0.9}, {"g", 0.04}, {"b", 0.04}, {"a", 1.0}});
  setVariable(*torus, {}, "position", 5, {{"x", -2.4}, {"y", 1.7}, {"z", -1.2}});
  setVariable(*torus, {}, "rotation", 5, {{"x", 80.0}, {"y", 40.0}, {"z", 0.0}});
  graph["components"].push_back(*torus);
  graph["components"].push_back(*twist);
  // The torus is placed and drawn below a scene group, as in the show.
  (*group)["inputs"] = json::array({json{{"name", "child"}, {"outputs", json::array({(*torus)["outputs"][1]["id"]})}}});
  graph["components"].push_back(*group);
  for (json& in : (*component(graph, "Sceneplayer"))["inputs"])
    if (in["name"] == "fx") in["outputs"].push_back((*group)["outputs"][0]["id"]);
}

// The show's shadow-map capture and the light-instancing node that reads it through its entity
// link (so it is captured in every frame), the capture looking straight down on the cube and the
// torus from `kCaptureAt` (or from `at`) and reaching the floor.
constexpr float kCaptureAt[3] = {-1.2f, 6.0f, -0.6f};
void addCapture(json& graph, const float (&at)[3] = kCaptureAt) {
  json show = json::parse(testpaths::read_file(fs::path(DREVLIN_SOURCE_DIR) / "assets/projects/sample/graph.json"));
  json* capture = component(show, "Capture");
  json* rim = component(show, "Rim");
  ASSERT_TRUE(capture && rim);
  setVariable(*capture, {}, "position", 5, {{"x", at[0]}, {"y", at[1]}, {"z", at[2]}});
  setVariable(*capture, {}, "far", kFloat, {{"v", 8.0}});
  graph["components"].push_back(*capture);
  graph["components"].push_back(*rim);
  for (json& in : (*component(graph, "Sceneplayer"))["inputs"])
    if (in["name"] == "fx") in["outputs"].push_back((*capture)["outputs"][0]["id"]);
}

// The show's instanced grid ("Grid Cubes": the cube's mesh drawn over a replicator's grid, tinted
// by a noise factor and a colour modifier) brought in three by three beside the cube, under the
// spot light and marked for the ray tracer. With `factor`, a factor of that kind joins the
// replicator's modifiers: "ModifierFactorWaveTransfer" publishes from its variables alone,
// "ModifierFactorClamp" does not tell whether it does.
void addGrid(json& graph, const char* factor = nullptr) {
  json show = json::parse(testpaths::read_file(fs::path(DREVLIN_SOURCE_DIR) / "assets/projects/sample/graph.json"));
  for (const char* name : {"Grid", "Noise", "Tint", "Grid Cubes"}) {
    json* c = component(show, name);
    ASSERT_NE(c, nullptr) << name;
    graph["components"].push_back(*c);
  }
  json* grid = component(graph, "Grid");
  json* cubes = component(graph, "Grid Cubes");
  setVariable(*grid, {}, "replicas", 5, {{"x", 3.0}, {"y", 1.0}, {"z", 3.0}});
  setVariable(*grid, {}, "instance position", 5, {{"x", 0.9}, {"y", 0.0}, {"z", 0.9}});
  setVariable(*cubes, {}, "position", 5, {{"x", 1.6}, {"y", 0.25}, {"z", 1.4}});
  setVariable(*cubes, {}, "reflect", kBool, {{"v", 1.0}});
  for (json& in : (*component(graph, "Sceneplayer"))["inputs"])
    if (in["name"] == "fx") in["outputs"].push_back((*cubes)["outputs"][0]["id"]);
  if (factor) {
    graph["components"].push_back({{"id", 70},
                                   {"name", "Factor"},
                                   {"type", factor},
                                   {"parent_id", 0},
                                   {"outputs", json::array({json{{"id", 7001}}, json{{"id", 7002}}})},
                                   {"variables", {{"branch_name", "Factor"}, {"variables", json::array()}}},
                                   {"visual", {{"position", {{"x", -900.0}, {"y", 650.0}}}}}});
    for (json& in : (*component(graph, "Grid"))["inputs"])
      if (in["name"] == "im") in["outputs"].push_back(7001);
  }
}

// The show's mirrored copy of the cube ("Mirrored Cube": a mesh renderer drawing the geometry a
// "GeometryMirror" node makes on the GPU), drawn larger where the grid stands in the other tests,
// marked for the ray tracer.
void addMirroredCube(json& graph) {
  json show = json::parse(testpaths::read_file(fs::path(DREVLIN_SOURCE_DIR) / "assets/projects/sample/graph.json"));
  for (const char* name : {"Mirror", "Mirrored Cube"}) {
    json* c = component(show, name);
    ASSERT_NE(c, nullptr) << name;
    graph["components"].push_back(*c);
  }
  json* copy = component(graph, "Mirrored Cube");
  setVariable(*copy, {}, "position", 5, {{"x", 1.6}, {"y", -0.6}, {"z", 1.4}});
  setVariable(*copy, {}, "scale", 5, {{"x", 0.6}, {"y", 0.6}, {"z", 0.6}});
  setVariable(*copy, {}, "reflect", kBool, {{"v", 1.0}});
  for (json& in : (*component(graph, "Sceneplayer"))["inputs"])
    if (in["name"] == "fx") in["outputs"].push_back((*copy)["outputs"][0]["id"]);
}

// The show's particles ("Particles", their "Emitter" and "Rise") carrying cubes: a particle
// instancing node ("Motes") puts an instance on every live particle and a mesh renderer ("Mote
// Cubes") draws the cube's mesh, small and pale, on each, reflected in the mirror and voxelised.
// The emitter, over the floor between the cubes, puts out particles that live a second and rise
// slowly.
void addMotes(json& graph) {
  json show = json::parse(testpaths::read_file(fs::path(DREVLIN_SOURCE_DIR) / "assets/projects/sample/graph.json"));
  for (const char* name : {"Particles", "Emitter", "Rise"}) {
    json* c = component(show, name);
    ASSERT_NE(c, nullptr) << name;
    for (json& v : (*c)["variables"]["variables"]) v.erase("uuid");  // no keyed track reaches them
    graph["components"].push_back(*c);
  }
  json* emitter = component(graph, "Emitter");
  setVariable(*emitter, {}, "position", 5, {{"x", -0.8}, {"y", 0.5}, {"z", -1.6}});
  setVariable(*emitter, {}, "radius", 5, {{"x", 1.0}, {"y", 0.2}, {"z", 1.0}});
  setVariable(*emitter, {}, "emission rate", kFloat, {{"v", 40.0}});
  setVariable(*emitter, {}, "lifetime", kFloat, {{"v", 1.0}});
  setVariable(*emitter, {}, "lifetime randomness", kFloat, {{"v", 0.0}});
  setVariable(*component(graph, "Rise"), {}, "Velocity", 5, {{"x", 0.0}, {"y", 0.4}, {"z", 0.0}});
  graph["components"].push_back(
      {{"id", 80},
       {"name", "Motes"},
       {"type", "InstancingParticles"},
       {"parent_id", 0},
       {"inputs", json::array({json{{"name", "particles"},
                                    {"outputs", {(*component(graph, "Particles"))["outputs"][0]["id"]}}}})},
       {"outputs", json::array({json{{"id", 8001}}})},
       {"variables",
        {{"branch_name", "Motes"},
         {"variables",
          json::array({json{{"name", "Instances"}, {"type", 1}, {"value", {{"v", 256.0}}}},
                       json{{"name", "Fade InOut Lifetime"}, {"type", kFloat}, {"value", {{"v", 0.05}}}}})}}},
       {"visual", {{"position", {{"x", -600.0}, {"y", 950.0}}}}}});
  json cubes = *component(show, "Grid Cubes");
  cubes["id"] = 81;
  cubes["name"] = cubes["variables"]["branch_name"] = "Mote Cubes";
  cubes.erase("uuid");
  cubes["inputs"] = json::array({json{{"name", "inst"}, {"outputs", {8001}}}});
  cubes["outputs"] = json::array({json{{"id", 8101}}});
  setVariable(cubes, {}, "position", 5, {{"x", 0.0}, {"y", 0.0}, {"z", 0.0}});
  setVariable(cubes, {}, "scale", 5, {{"x", 0.3}, {"y", 0.3}, {"z", 0.3}});
  setVariable(cubes, {}, "reflect", kBool, {{"v", 1.0}});
  setVariable(cubes, {}, "voxelize", kBool, {{"v", 1.0}});
  graph["components"].push_back(cubes);
  // The emitter and the modifier are placed in the scene (their entity pins), as in the show.
  for (json& in : (*component(graph, "Sceneplayer"))["inputs"])
    if (in["name"] == "fx")
      for (int id : {8101, (*component(graph, "Emitter"))["outputs"][1]["id"].get<int>(),
                     (*component(graph, "Rise"))["outputs"][1]["id"].get<int>()})
        in["outputs"].push_back(id);
}

// The core scene with the show's reflections: the floor a mirror (unless `mirror` is false), the cube red and glowing, the
// sky as the environment, a ray tracer, and a second camera (camera 2) looking from the other side. With `instanced` the
// cube is drawn as the one instance of a replicator ("Mover", a circle of one at its "instance position"); with
// `volumes` a voxelizer voxelises the meshes for the voxel light and occlusion and the fog, all turned up to be seen;
// with `torus`, the twisting torus too.
void writeShow(const fs::path& assets, bool mirror, bool instanced, bool volumes, bool torus = false,
               const std::function<void(json&)>& edit = {}) {
  samplecore::reduce(assets);
  const fs::path file = assets / "projects/sample/graph.json";
  json graph = json::parse(testpaths::read_file(file));
  json* floor = component(graph, "Floor");
  json* cube = component(graph, "Cube");
  json* painted = component(graph, "Painted");
  json* player = component(graph, "Sceneplayer");
  ASSERT_TRUE(floor && cube && painted && player);
  if (mirror) {
    makeMirror(*floor);
  }
  makeRedReflectedCube(*painted, *cube);
  const json sky = {{"resource_name", "sample sky"}, {"resource_type", 2}};
  setVariable(*player, {}, "envmap", kResource, sky);
  setVariable(*player, {}, "envmap intensity", kFloat, {{"v", 0.6}});
  graph["components"].push_back(
      {{"id", 9},
       {"name", "Raytracer"},
       {"type", "Raytracer"},
       {"parent_id", 0},
       {"outputs", json::array()},
       {"variables",
        {{"branch_name", "Raytracer"},
         {"variables", json::array({json{{"name", "envmap"}, {"type", kResource}, {"value", sky}}})}}},
       {"visual", {{"position", {{"x", 0.0}, {"y", 300.0}}}}}});
  json second = *component(graph, "Camera");
  second["id"] = 50;
  second["name"] = "Camera Two";
  second.erase("uuid");
  second["outputs"] = json::array({json{{"id", 5001}}, json{{"id", 5002}}});
  json& variables = second["variables"]["variables"];
  for (json& v : variables) {
    v.erase("uuid");
    if (v["name"] == "Position") v["value"] = {{"x", -6.0}, {"y", 3.0}, {"z", 6.5}};
    if (v["name"] == "Rotation") v["value"] = {{"x", 18.0}, {"y", 140.0}, {"z", 0.0}};
  }
  graph["components"].push_back(second);
  for (json& in : (*component(graph, "Sceneplayer"))["inputs"])
    if (in["name"] == "cmr") in["outputs"].push_back(5001);
  if (instanced) {
    graph["components"].push_back(
        {{"id", 60},
         {"name", "Mover"},
         {"type", "Replicator"},
         {"parent_id", 0},
         {"inputs", json::array({json{{"name", "im"}, {"outputs", json::array()}}})},
         {"outputs", json::array({json{{"id", 6001}}})},
         {"variables",
          {{"branch_name", "Mover"},
           {"variables",
            json::array({json{{"name", "type"}, {"type", 6}, {"value", {{"v", 2.0}}}},
                         json{{"name", "replicas"}, {"type", 5}, {"value", {{"x", 1.0}, {"y", 1.0}, {"z", 1.0}}}}})}}},
         {"visual", {{"position", {{"x", 0.0}, {"y", 450.0}}}}}});
    (*component(graph, "Cube"))["inputs"] = json::array({json{{"name", "inst"}, {"outputs", {6001}}}});
  }
  if (volumes) {
    for (const char* mesh : {"Floor", "Cube", "Cube Small"})
      setVariable(*component(graph, mesh), {}, "voxelize", kBool, {{"v", 1.0}});
    json& shown = *component(graph, "Sceneplayer");  // (the components added above moved it)
    setVariable(shown, {}, "VX Illumination Strength", kFloat, {{"v", 1.0}});
    setVariable(shown, {}, "VX Occlusion Strength", kFloat, {{"v", 1.0}});
    setVariable(shown, {"Volumetric Fog"}, "Strength", kFloat, {{"v", 2.0}});
    setVariable(shown, {"Volumetric Fog"}, "Intensity", kFloat, {{"v", 3.0}});
    setVariable(shown, {"Volumetric Fog"}, "Scattering", kFloat, {{"v", 30.0}});
    graph["components"].push_back({{"id", 61},
                                   {"name", "Voxelizer"},
                                   {"type", "Voxelizer"},
                                   {"parent_id", 0},
                                   {"outputs", json::array()},
                                   {"variables", {{"branch_name", "Voxelizer"}, {"variables", json::array()}}},
                                   {"visual", {{"position", {{"x", 0.0}, {"y", 600.0}}}}}});
  }
  if (torus) addTwistingTorus(graph);
  if (edit) edit(graph);
  testpaths::write_file(file, graph.dump(2));
}

// ---- the CPU ray cast ----------------------------------------------------------------------------

// What a pixel shows, as far as these tests tell them apart.
enum class Seen { Other, Cube, MirrorShowsCube, MirrorShowsNoCube };

Seen castPixel(const Camera& camera, float u, float v, const Matrix& cube, const Matrix& smallCube) {
  Ray ray;
  viewWorldRay(camera, float(kWidth) / float(kHeight), u, v, &ray.o, &ray.d);
  const float hitCube = hitBox(ray, cube, 1.0f);
  const float hitSmall = hitBox(ray, smallCube, 1.0f);
  const float floor = ray.d.y < 0.0f ? -ray.o.y / ray.d.y : -1.0f;
  if (hitCube > 0.0f && (floor <= 0.0f || hitCube < floor) && !(hitSmall > 0.0f && hitSmall < hitCube))
    return Seen::Cube;
  if (floor <= 0.0f) return Seen::Other;
  const Vector p(ray.o.x + ray.d.x * floor, 0.0f, ray.o.z + ray.d.z * floor);
  if (std::fabs(p.x) > 8.0f || std::fabs(p.z) > 8.0f) return Seen::Other;
  if ((hitCube > 0.0f && hitCube < floor) || (hitSmall > 0.0f && hitSmall < floor)) return Seen::Other;
  const Ray mirrored{p, Vector(ray.d.x, -ray.d.y, ray.d.z)};
  return hitBox(mirrored, cube, 1.0f) > 0.0f ? Seen::MirrorShowsCube : Seen::MirrorShowsNoCube;
}

// Each pixel's class, kept only where its neighbours 2 pixels away are of the same (away from
// outlines, which the reduced sizes soften); Other elsewhere.
std::vector<Seen> classify(const Camera& camera, const Matrix& cube, const Matrix& smallCube) {
  std::vector<Seen> seen(size_t(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      seen[size_t(y) * kWidth + x] = castPixel(camera, (x + 0.5f) / kWidth, (y + 0.5f) / kHeight, cube, smallCube);
  std::vector<Seen> inner(seen.size(), Seen::Other);
  const int m = 2;
  for (int y = m; y + m < kHeight; ++y)
    for (int x = m; x + m < kWidth; ++x) {
      const Seen s = seen[size_t(y) * kWidth + x];
      bool alike = true;
      for (int dy = -m; dy <= m && alike; dy += m)
        for (int dx = -m; dx <= m && alike; dx += m) alike = seen[size_t(y + dy) * kWidth + (x + dx)] == s;
      if (alike) inner[size_t(y) * kWidth + x] = s;
    }
  return inner;
}

float luma(const std::vector<float>& rgb, size_t pixel) {
  return 0.2126f * rgb[3 * pixel] + 0.7152f * rgb[3 * pixel + 1] + 0.0722f * rgb[3 * pixel + 2];
}
bool reddish(const std::vector<float>& rgb, size_t pixel) {
  const float* p = &rgb[3 * pixel];
  return p[0] > 0.08f && p[0] > 2.5f * p[1] && p[0] > 2.5f * p[2];
}

// One presented frame and where things were in it.
struct Frame {
  std::vector<float> rgb;
  Camera camera;
  Matrix cube, smallCube;
};

class KeptWorkShow : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    savedWidth = referenceWidth, savedHeight = referenceHeight;
    referenceWidth = kWidth;
    referenceHeight = kHeight;
  }
  void TearDown() override {
    gpu_finish();
    if (depthReader) shaderProgramRelease(depthReader);
    renderQuality.fullCost = false;
    leaveLoadedProjects();
    referenceWidth = savedWidth, referenceHeight = savedHeight;
    GpuTest::TearDown();
  }

  // A fresh copy of the show, loaded as the player loads it (new renderer, nothing kept).
  void load(bool mirror = true, bool instanced = false, bool volumes = false,
            const std::vector<std::string>& projects = {"sample"}, bool torus = false,
            const std::function<void(json&)>& edit = {}) {
    gpu_finish();
    leaveLoadedProjects();
    copies.push_back(std::make_unique<testpaths::TempDir>());
    const fs::path folder = copies.back()->path;
    fs::copy(fs::path(DREVLIN_SOURCE_DIR) / "assets", folder, fs::copy_options::recursive);
    writeShow(folder, mirror, instanced, volumes, torus, edit);
    dataSetBasePath(copies.back()->str().c_str());
    loadProjectsAsThePlayerDoes(projects);
  }

  static EngineComponent* node(const std::string& name) {
    for (EngineComponent* c : *currentProject->components)
      if (c->name == name) return c;
    return nullptr;
  }
  static sceneplayerfx* player() { return static_cast<sceneplayerfx*>(node("Sceneplayer")); }

  // The partition and voxel volume of `p` made in every frame, and `more` too.
  static void updateEveryFrame(sceneplayerfx* p, std::initializer_list<Cvar*> more = {}) {
    p->partitionUpdateInterval.value[0] = 1.0f;
    for (Cvar* once : more) once->value[0] = 1.0f;
  }

  // The player's prewarm, as the player runs it before the show: its frames at an eighth of a size
  // (2048 x 1152, so 256 x 144) other than the tests' own, which the show's frames then follow.
  static void prewarmAtAnotherSize() {
    referenceWidth = 2048;
    referenceHeight = 1152;
    prewarmAsThePlayer();
    referenceWidth = kWidth;
    referenceHeight = kHeight;
  }

  // Puts the cube at (x, kCubeY, z), as a keyed position would.
  static void placeCube(float x, float z) {
    Cvar *position = nullptr, *rotation = nullptr, *scale = nullptr;
    ASSERT_TRUE(node("Cube")->GetTransformVariables(position, rotation, scale));
    position->value[0] = x;
    position->value[1] = kCubeY;
    position->value[2] = z;
  }

  // Renders the frame at `t` and reads back what the window is handed.
  Frame render(float t) {
    RenderFrame(t, false);
    gpu_finish();
    Frame f;
    f.camera.CopyFrom(&currentProject->renderer->camera);
    f.cube = static_cast<meshrendererfx*>(node("Cube"))->LocalMatrix();
    f.smallCube = static_cast<meshrendererfx*>(node("Cube Small"))->LocalMatrix();
    const TextureDesc* image = presentColorImage();
    EXPECT_NE(image, nullptr);
    if (image) f.rgb = readRgb(image);
    return f;
  }

  // Puts the replicator's one instance at (x, 0, z) of the cube's space, as a keyed position would.
  static void placeInstance(float x, float z) {
    EngineComponent* mover = node("Mover");
    ASSERT_NE(mover, nullptr);
    Cvar* position = CvarTreeFindVariable("instance position", mover->GetCvarTree());
    ASSERT_NE(position, nullptr);
    position->value[0] = x;
    position->value[2] = z;
    mover->VariableChanged(position);
  }

  // What slides: the cube node, or (its node still) the one instance it draws.
  enum class Slides { Cube, Instance };

  // The cube sliding across the mirror at 8 frames a second from 1 s on, after `still` frames at
  // its first place: the frames of the slide.
  std::vector<Frame> slide(int still = 6, int frames = 8, Slides what = Slides::Cube) {
    std::vector<Frame> out;
    float t = 1.0f;
    placeCube(-2.0f, -0.5f);
    for (int i = 0; i < still; ++i, t += kStep) render(t);
    for (int i = 0; i < frames; ++i, t += kStep) {
      const float dx = 0.45f * float(i + 1), dz = 0.2f * float(i + 1);
      if (what == Slides::Cube) placeCube(-2.0f + dx, -0.5f + dz);
      else placeInstance(dx, dz);
      out.push_back(render(t));
    }
    return out;
  }

  // The view panning from 1 s on at 8 frames a second, the cube still: the camera moves and turns
  // a little every frame (no cut). The frames of the pan.
  std::vector<Frame> pan(int frames = 8) {
    std::vector<Frame> out;
    EngineComponent* camera = node("Camera");
    EXPECT_NE(camera, nullptr);
    if (!camera) return out;
    Cvar* position = CvarTreeFindVariable("Position", camera->GetCvarTree());
    Cvar* rotation = CvarTreeFindVariable("Rotation", camera->GetCvarTree());
    EXPECT_TRUE(position && rotation);
    if (!position || !rotation) return out;
    const float x = position->value[0], yaw = rotation->value[1];
    placeCube(0.0f, 0.0f);
    float t = 1.0f;
    for (int i = 0; i < frames; ++i, t += kStep) {
      position->value[0] = x + 0.3f * float(i);
      rotation->value[1] = yaw + 2.5f * float(i);
      camera->VariableChanged(position);
      out.push_back(render(t));
    }
    position->value[0] = x;
    rotation->value[1] = yaw;
    return out;
  }

  // The torus twisting over the mirror at 8 frames a second from 1 s on, its angle set between
  // frames as a keyed angle would be, after `still` frames untwisted: the frames of the twist.
  std::vector<Frame> twist(int still = 6, int frames = 8) {
    std::vector<Frame> out;
    Cvar* angle = node("Twist") ? CvarTreeFindVariable("Angle", node("Twist")->GetCvarTree()) : nullptr;
    EXPECT_NE(angle, nullptr);
    if (!angle) return out;
    float t = 1.0f;
    placeCube(0.0f, 0.0f);
    angle->value[0] = 0.0f;
    for (int i = 0; i < still; ++i, t += kStep) render(t);
    for (int i = 0; i < frames; ++i, t += kStep) {
      angle->value[0] = 12.0f * float(i + 1);
      out.push_back(render(t));
    }
    return out;
  }

  // The first channel of every texel of a depth texture, rows as stored.
  std::vector<float> readDepth(const TextureDesc* t) {
    const std::string rel = "shaders/kept_work_read_depth.comp";
    if (!depthReader) {
      testpaths::write_file(copies.back()->path / rel, kDepthReaderSource);
      depthReader = shaderProgramCompute(rel, {});
    }
    EXPECT_EQ(depthReader->error, 0u);
    return readDepthTexelsWith(depthReader, t);
  }

  // The spot light's kept maps.
  const sceneplayerfx::KeptShadowMaps* spotMaps() {
    for (const auto& [light, kept] : player()->keptShadowMaps)
      if (light->ownerComponent == node("Spot")) return &kept;
    return nullptr;
  }

  // The slots of the frame's partition `owner` took, and how many of them.
  static uint32_t slotsOf(const RaytracePartition& partition, const EngineComponent* owner) {
    return uint32_t(std::count_if(partition.slotRecords.begin(), partition.slotRecords.end(),
                                  [owner](const RaytracePartition::SlotRecord& r) { return r.owner == owner; }));
  }

  int savedWidth = 0, savedHeight = 0;
  std::vector<std::unique_ptr<testpaths::TempDir>> copies;
  ShaderProgram* depthReader = nullptr;
};

// The mirror around a sliding cube shows no black holes where the cube has just been, and the
// cube's reflection is where the ray cast puts it in every frame (not where it was a frame ago):
// the reused reflections are reprojected, and traced anew where they no longer hold.
TEST_F(KeptWorkShow, TheMirrorReflectsTheSlidingCubeWhereItIsWithoutHoles) {
  // Near-black floor pixels of each frame at full cost, and at the project's reduced cost.
  struct Run {
    const char* name;
    bool fullCost;
    std::vector<Frame> frames;
  };
  Run runs[2] = {{"full_cost", true, {}}, {"reduced", false, {}}};
  for (Run& run : runs) {
    load();
    renderQuality.fullCost = run.fullCost;
    run.frames = slide();
    renderQuality.fullCost = false;
    ASSERT_FALSE(HasFatalFailure());
  }
  for (size_t i = 0; i < runs[1].frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const Frame& reduced = runs[1].frames[i];
    const Frame& full = runs[0].frames[i];
    writeRgbPng("kept_work_mirror_" + std::to_string(i) + ".png", reduced.rgb, kWidth, kHeight);
    const std::vector<Seen> seen = classify(reduced.camera, reduced.cube, reduced.smallCube);
    int floorPixels = 0, holes = 0, fullHoles = 0, cubeInMirror = 0, redThere = 0, fullRedThere = 0, noCube = 0,
        redElsewhere = 0, fullRedElsewhere = 0;
    for (size_t p = 0; p < seen.size(); ++p) {
      if (seen[p] != Seen::MirrorShowsCube && seen[p] != Seen::MirrorShowsNoCube) continue;
      ++floorPixels;
      holes += luma(reduced.rgb, p) < 0.01f ? 1 : 0;
      fullHoles += luma(full.rgb, p) < 0.01f ? 1 : 0;
      if (seen[p] == Seen::MirrorShowsCube) {
        ++cubeInMirror;
        redThere += reddish(reduced.rgb, p) ? 1 : 0;
        fullRedThere += reddish(full.rgb, p) ? 1 : 0;
      } else {
        ++noCube;
        redElsewhere += reddish(reduced.rgb, p) ? 1 : 0;
        fullRedElsewhere += reddish(full.rgb, p) ? 1 : 0;
      }
    }
    ASSERT_GT(floorPixels, 2000) << "the camera sees the mirror";
    EXPECT_LE(holes, fullHoles + floorPixels / 200)
        << holes << " near-black mirror pixels of " << floorPixels << " (full cost: " << fullHoles << ")";
    // Where the ray cast puts the cube's reflection, all of it but what the half-size trace's
    // outline softens (a frame in which the cube moved traces every pixel); elsewhere, no copy of
    // it left behind.
    EXPECT_GE(redThere, fullRedThere * 9 / 10)
        << redThere << " of " << cubeInMirror << " predicted pixels are red (" << fullRedThere << " at full cost)";
    EXPECT_LE(redElsewhere, fullRedElsewhere + noCube / 100)
        << redElsewhere << " of " << noCube << " other mirror pixels are red (" << fullRedElsewhere << " at full cost)";
  }
  validation_expect_none_taken();
}

// The reflections of what changes, in every frame of a run played as the player plays it: loaded
// and prewarmed as the player does (at a fraction of the size), then frames 0.2 to 0.7 s of show
// time apart, a few still, then between every two frames the cube sliding over the mirror and the
// torus twisting beside it; or, with the view and everything in it still, the spot light's colour
// switching as on a beat. Against the same frames traced at full cost (full size, every pixel in
// every frame), the mirror keeps within 30 dB in every frame, and the picture adds no edge to that
// one's: the reflections are whole and show things where and as they are, with no rows left from
// an earlier frame (2-row teeth, steps along their outlines, a copy trailing behind, bands of the
// last colour).
TEST_F(KeptWorkShow, ReflectionsOfWhatChangesAreWholeAndInPlaceInEveryFrameAtThePlayersSteps) {
  constexpr float kSteps[] = {0.2f, 0.45f, 0.7f, 0.3f, 0.6f, 0.25f, 0.5f, 0.35f, 0.65f, 0.4f, 0.55f};
  constexpr int kStillFrames = 3;
  enum class Changes { CubeAndTorus, LightColour };
  const struct Case {
    const char* name;
    Changes changes;
  } cases[] = {{"moving", Changes::CubeAndTorus}, {"light", Changes::LightColour}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Frame> runs[2];  // the full-cost trace, the project's own
    for (int own = 0; own < 2; ++own) {
      // The torus, bent on the GPU, only where things move: a show that holds still draws nothing
      // that may change where the CPU does not see it.
      const bool torus = c.changes == Changes::CubeAndTorus;
      load(true, false, false, {"sample"}, torus);
      ASSERT_FALSE(HasFatalFailure());
      auto* rt = static_cast<raytracerfx*>(node("Raytracer"));
      Cvar* angle = node("Twist") ? CvarTreeFindVariable("Angle", node("Twist")->GetCvarTree()) : nullptr;
      Cvar* light = node("Spot") ? CvarTreeFindVariable("color", node("Spot")->GetCvarTree()) : nullptr;
      ASSERT_TRUE(rt && (angle || !torus) && light);
      if (!own) {
        for (Cvar* full : {&rt->resolutionRatio, &rt->traceInterleave, &rt->updateRate}) full->value[0] = 1.0f;
        rt->reducedCostShadowedSegments.value[0] = 6.0f;
      }
      PlayerPrewarm prewarmed;
      placeCube(-1.2f, -0.2f);
      float t = 1.0f;
      for (size_t i = 0; i < std::size(kSteps); ++i) {
        const float k = float(std::max(0, int(i) + 1 - kStillFrames));
        switch (c.changes) {
          case Changes::CubeAndTorus:
            placeCube(-2.0f + 0.45f * k, -0.5f + 0.2f * k);
            angle->value[0] = 12.0f * k;
            break;
          case Changes::LightColour: {
            // White and deep blue by turns, as on a beat.
            const bool blue = int(k) % 2 == 1;
            light->value[0] = light->value[1] = blue ? 0.1f : 1.0f;
            light->value[2] = 1.0f;
            node("Spot")->VariableChanged(light);
            break;
          }
        }
        runs[own].push_back(render(t));
        t += kSteps[i];
      }
    }
    for (size_t i = 0; i < runs[1].size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      const Frame& own = runs[1][i];
      const Frame& full = runs[0][i];
      ASSERT_EQ(own.rgb.size(), size_t(kWidth) * kHeight * 3);
      ASSERT_EQ(full.rgb.size(), own.rgb.size());
      // The mirror, outlines and all, by the ray cast.
      std::vector<uint8_t> mirror(size_t(kWidth) * kHeight, 0);
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          const Seen s = castPixel(own.camera, (x + 0.5f) / kWidth, (y + 0.5f) / kHeight, own.cube, own.smallCube);
          mirror[size_t(y) * kWidth + x] = s == Seen::MirrorShowsCube || s == Seen::MirrorShowsNoCube;
        }
      const std::string name = std::string("kept_work_reflections_") + c.name + "_" + std::to_string(i);
      writeRgbPng(name + ".png", own.rgb, kWidth, kHeight);
      writeRgbPng(name + "_full_cost.png", full.rgb, kWidth, kHeight);
      const double db = psnrWhere(own.rgb, full.rgb, mirror);
      std::vector<float> added;
      const double share = addedEdges(own.rgb, full.rgb, kWidth, kHeight, 3, 0.02f, 2, &added);
      std::vector<float> shown;
      for (float a : added) shown.insert(shown.end(), {a, a, a});
      writeRgbPng(name + "_added_edges.png", shown, kWidth, kHeight);
      RecordProperty(name + "_psnr_db", std::to_string(db));
      RecordProperty(name + "_added_edges", std::to_string(share));
      EXPECT_GE(db, 30.0) << "PSNR of the mirror against the full-cost trace";
      EXPECT_LE(share, 0.001) << "share of the picture's edge pixels with no edge within two pixels in the full-cost "
                                 "trace's";
    }
  }
  validation_expect_none_taken();
}

// A caster sliding under the still spot light (on the plain floor), the cube in the mirror, and a
// torus that a keyed twist bends in the mirror (its placement and its own variables still): kept
// shadow maps and a kept partition give the picture of frames that keep nothing (interval 1) in
// every frame. Every other reuse is off in both runs, so only what the interval keeps tells them
// apart. The shadow's caster is the cube, the cube drawn as an instance (no bounds) whose node
// slides, and that instance sliding with its node still.
TEST_F(KeptWorkShow, KeptShadowMapsAndPartitionFollowTheSlidingCubeInTheSameFrame) {
  struct Case {
    const char* name;
    bool mirror, instanced;
    Slides slides;
    Cvar sceneplayerfx::*interval;
    bool twist;
  };
  for (const Case& c :
       {Case{"shadow", false, false, Slides::Cube, &sceneplayerfx::shadowMapUpdateInterval, false},
        Case{"instanced_shadow", false, true, Slides::Cube, &sceneplayerfx::shadowMapUpdateInterval, false},
        Case{"instance_shadow", false, true, Slides::Instance, &sceneplayerfx::shadowMapUpdateInterval, false},
        Case{"partition", true, false, Slides::Cube, &sceneplayerfx::partitionUpdateInterval, false},
        Case{"partition_twist", true, false, Slides::Cube, &sceneplayerfx::partitionUpdateInterval, true}}) {
    SCOPED_TRACE(c.name);
    std::vector<Frame> runs[2];
    for (int keep = 0; keep < 2; ++keep) {
      load(c.mirror, c.instanced, false, {"sample"}, c.twist);
      sceneplayerfx* p = player();
      ASSERT_NE(p, nullptr);
      updateEveryFrame(p, {&p->shadowMapUpdateInterval});
      (p->*c.interval).value[0] = keep ? 8.0f : 1.0f;
      auto* rt = static_cast<raytracerfx*>(node("Raytracer"));
      ASSERT_NE(rt, nullptr);
      rt->updateRate.value[0] = 1.0f;
      rt->traceInterleave.value[0] = 1.0f;
      runs[keep] = c.twist ? twist() : slide(6, 8, c.slides);
      ASSERT_FALSE(HasFatalFailure());
    }
    ASSERT_FALSE(runs[0].empty());
    // What moved is not where it was.
    ASSERT_LT(psnr(runs[0].front().rgb, runs[0].back().rgb), 40.0);
    for (size_t i = 0; i < runs[0].size(); ++i) {
      const double db = psnr(runs[1][i].rgb, runs[0][i].rgb);
      EXPECT_GE(db, 40.0) << "frame " << i << ": kept work against none kept";
      writeRgbPng(std::string("kept_work_") + c.name + "_" + std::to_string(i) + ".png", runs[1][i].rgb, kWidth,
                  kHeight);
    }
  }
  validation_expect_none_taken();
}

// The torus bent by a keyed twist (a caster that changes where the CPU does not see it) shares the
// spot light's maps and the capture's map with still casters (floor, cubes): those maps keep an
// image of the still casters and draw only the moving ones over a copy of it. Over frames in which
// the torus twists, the presented picture and the capture's map equal those of frames that draw
// every caster into every map: while nothing else moves (the still images drawn once), when the
// cube, still until then, slides (its new shadow at once), and when the spot light turns (both
// drawn again).
TEST_F(KeptWorkShow, ShadowMapsKeepTheirStillCastersAndDrawTheMovingOnesOverThem) {
  enum class Moves { Twist, Cube, Light };
  constexpr int kStill = 3, kFrames = 6;
  struct Case {
    const char* name;
    Moves moves;
    int spotStillDrawn, captureStillDrawn;  // frames that draw the still images
  };
  for (const Case& c :
       {Case{"twist", Moves::Twist, 0, 0}, Case{"cube", Moves::Cube, 2, 2}, Case{"light", Moves::Light, kFrames, 1}}) {
    SCOPED_TRACE(c.name);
    std::vector<Frame> runs[2];
    std::vector<std::vector<float>> captured[2];
    int split = 0, stillDrawn[2] = {0, 0};  // the spot light's, the capture's
    for (int keep = 0; keep < 2; ++keep) {
      load(false, false, false, {"sample"}, true, [](json& graph) { addCapture(graph); });
      sceneplayerfx* p = player();
      ASSERT_NE(p, nullptr);
      updateEveryFrame(p);
      // Maps with moving casters are drawn in every frame; the still images are kept up to 8.
      p->shadowMapUpdateInterval.value[0] = 8.0f;
      p->keepStillShadowCasters = keep == 1;
      Cvar* angle = CvarTreeFindVariable("Angle", node("Twist")->GetCvarTree());
      Cvar *lightPosition = nullptr, *lightRotation = nullptr, *scale = nullptr;
      ASSERT_TRUE(node("Spot")->GetTransformVariables(lightPosition, lightRotation, scale));
      auto* capture = node("Capture");
      ASSERT_TRUE(angle && capture);
      placeCube(0.0f, 0.0f);
      float t = 1.0f;
      for (int i = 0; i < kStill + kFrames; ++i, t += kStep) {
        angle->value[0] = 12.0f * float(i + 1);
        // The cube slides for three frames, then stands again.
        const int slid = std::min(i - kStill + 1, 3);
        if (i >= kStill && c.moves == Moves::Cube) placeCube(-0.35f * float(slid), 0.2f * float(slid));
        if (i >= kStill && c.moves == Moves::Light) {
          lightRotation->value[1] += 2.0f;
          node("Spot")->VariableChanged(lightRotation);
        }
        Frame f = render(t);
        if (i < kStill) continue;
        runs[keep].push_back(std::move(f));
        const TextureDesc* map = static_cast<shadowmapcapturefx*>(capture)->depthRecord->texture;
        ASSERT_NE(map, nullptr);
        captured[keep].push_back(readDepth(map));
        if (keep)
          for (const auto& [light, kept] : p->keptShadowMaps) {
            split += kept.split ? 1 : 0;
            stillDrawn[light->ownerComponent == capture ? 1 : 0] += kept.stillDue ? 1 : 0;
          }
      }
      ASSERT_FALSE(HasFatalFailure());
    }
    // Both maps split in every frame; their still images drawn again only when what they show
    // changed: for both when the cube starts and when it stops (in between it is drawn with the
    // moving casters), for the spot light in every frame it turns (and once for the capture, whose
    // casters then lose the spot light's own registration, which turns with it); besides, at most
    // once on each light's turn within the interval of 8.
    EXPECT_EQ(split, 2 * kFrames) << "maps drawn as still images and moving casters";
    EXPECT_GE(stillDrawn[0], c.spotStillDrawn) << "the spot light's still images drawn";
    EXPECT_LE(stillDrawn[0], std::min(c.spotStillDrawn + 1, kFrames)) << "the spot light's still images drawn";
    EXPECT_GE(stillDrawn[1], c.captureStillDrawn) << "the capture's still images drawn";
    EXPECT_LE(stillDrawn[1], c.captureStillDrawn + 1) << "the capture's still images drawn";
    ASSERT_LT(psnr(runs[0].front().rgb, runs[0].back().rgb), 45.0) << "the shadows moved";
    for (size_t i = 0; i < runs[0].size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      EXPECT_GE(psnr(runs[1][i].rgb, runs[0][i].rgb), 60.0) << "split maps against maps drawn whole";
      EXPECT_EQ(captured[1][i], captured[0][i]) << "the capture's map";
      writeRgbPng(std::string("kept_work_split_") + c.name + "_" + std::to_string(i) + ".png", runs[1][i].rgb, kWidth,
                  kHeight);
    }
  }
  validation_expect_none_taken();
}

// The torus bent by a keyed twist reaches the spot light but not the capture, which looks down
// on the floor away from it: the twist, which the CPU does not see, is bounded by what its turns
// may sweep, so the capture's map is kept while the torus twists (drawn again only on its turns)
// and equals a map drawn whole in every frame, as the picture does.
TEST_F(KeptWorkShow, ATwistingCasterLeavesTheMapsItCannotReachKept) {
  constexpr int kStill = 3, kFrames = 6;
  constexpr float kAway[3] = {3.5f, 6.0f, 3.0f};
  std::vector<Frame> runs[2];
  std::vector<std::vector<float>> captured[2];
  int captureDrawn = 0, spotDrawn = 0;
  for (int keep = 0; keep < 2; ++keep) {
    load(false, false, false, {"sample"}, true, [&](json& graph) { addCapture(graph, kAway); });
    sceneplayerfx* p = player();
    ASSERT_NE(p, nullptr);
    updateEveryFrame(p);
    p->shadowMapUpdateInterval.value[0] = keep ? 8.0f : 1.0f;
    p->keepStillShadowCasters = keep == 1;
    Cvar* angle = CvarTreeFindVariable("Angle", node("Twist")->GetCvarTree());
    auto* capture = node("Capture");
    ASSERT_TRUE(angle && capture);
    placeCube(0.0f, 0.0f);
    float t = 1.0f;
    for (int i = 0; i < kStill + kFrames; ++i, t += kStep) {
      angle->value[0] = 12.0f * float(i + 1);
      Frame f = render(t);
      if (i < kStill) continue;
      runs[keep].push_back(std::move(f));
      const TextureDesc* map = static_cast<shadowmapcapturefx*>(capture)->depthRecord->texture;
      ASSERT_NE(map, nullptr);
      captured[keep].push_back(readDepth(map));
      if (keep)
        for (const auto& [light, kept] : p->keptShadowMaps)
          (light->ownerComponent == capture ? captureDrawn : spotDrawn) += kept.due ? 1 : 0;
    }
    ASSERT_FALSE(HasFatalFailure());
  }
  EXPECT_EQ(spotDrawn, kFrames) << "the spot light's maps, which the torus reaches";
  // (drawn again on its turns alone, once in an interval of 8 although the partition is made in
  // every frame)
  EXPECT_LE(captureDrawn, 1) << "the capture's map, which it does not";
  ASSERT_LT(psnr(runs[0].front().rgb, runs[0].back().rgb), 45.0) << "the torus twisted";
  for (size_t i = 0; i < runs[0].size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_GE(psnr(runs[1][i].rgb, runs[0][i].rgb), 60.0) << "kept maps against maps drawn whole";
    EXPECT_EQ(captured[1][i], captured[0][i]) << "the capture's map";
  }
  validation_expect_none_taken();
}

// A panning view moves no shadow: while only the camera moves, the spot light's and the capture's
// maps are kept (drawn again only on their turns) and the pictures equal those of maps drawn
// whole in every frame.
TEST_F(KeptWorkShow, APanningViewLeavesTheShadowMapsKept) {
  constexpr int kFrames = 6;
  std::vector<Frame> runs[2];
  std::vector<std::vector<float>> captured[2];
  int drawn[2] = {0, 0};  // frames that draw the spot light's maps, the capture's
  for (int keep = 0; keep < 2; ++keep) {
    load(true, false, false, {"sample"}, false, [](json& graph) { addCapture(graph); });
    sceneplayerfx* p = player();
    ASSERT_NE(p, nullptr);
    updateEveryFrame(p);
    p->shadowMapUpdateInterval.value[0] = keep ? 8.0f : 1.0f;
    auto* capture = node("Capture");
    ASSERT_NE(capture, nullptr);
    render(0.75f);  // the maps made before the view moves
    std::vector<Frame> frames = pan(kFrames);
    ASSERT_EQ(frames.size(), size_t(kFrames));
    runs[keep] = std::move(frames);
    const TextureDesc* map = static_cast<shadowmapcapturefx*>(capture)->depthRecord->texture;
    ASSERT_NE(map, nullptr);
    captured[keep].push_back(readDepth(map));
    ASSERT_FALSE(HasFatalFailure());
  }
  // The maps drawn in the kept run, counted frame by frame again (the same frames).
  load(true, false, false, {"sample"}, false, [](json& graph) { addCapture(graph); });
  sceneplayerfx* p = player();
  ASSERT_NE(p, nullptr);
  updateEveryFrame(p);
  p->shadowMapUpdateInterval.value[0] = 8.0f;
  EngineComponent* camera = node("Camera");
  Cvar* position = CvarTreeFindVariable("Position", camera->GetCvarTree());
  Cvar* rotation = CvarTreeFindVariable("Rotation", camera->GetCvarTree());
  ASSERT_TRUE(position && rotation);
  placeCube(0.0f, 0.0f);
  render(0.75f);
  const float x = position->value[0], yaw = rotation->value[1];
  float t = 1.0f;
  for (int i = 0; i < kFrames; ++i, t += kStep) {
    position->value[0] = x + 0.3f * float(i);
    rotation->value[1] = yaw + 2.5f * float(i);
    camera->VariableChanged(position);
    render(t);
    if (i == 0) continue;  // (the first frame of the pan places the cube where the pan puts it)
    for (const auto& [light, kept] : p->keptShadowMaps)
      drawn[light->ownerComponent == node("Capture") ? 1 : 0] += kept.due ? 1 : 0;
  }
  // (drawn again on their turns alone: with the partition made in every frame, at most every
  // third frame)
  EXPECT_LE(drawn[0], (kFrames - 1) / 3 + 1) << "the spot light's maps";
  EXPECT_LE(drawn[1], (kFrames - 1) / 3 + 1) << "the capture's map";
  ASSERT_LT(psnr(runs[0].front().rgb, runs[0].back().rgb), 45.0) << "the view moved";
  for (size_t i = 0; i < runs[0].size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_GE(psnr(runs[1][i].rgb, runs[0][i].rgb), 60.0) << "kept maps against maps drawn whole";
  }
  EXPECT_EQ(captured[1][0], captured[0][0]) << "the capture's map";
  validation_expect_none_taken();
}

// Fog and voxel light (and occlusion) seen from a panning view: the frames drawn with what the
// renderer keeps give the picture of the same frames drawn fresh (nothing taken from a frame
// before), not what was computed as the view was before. Every other reuse is off in both runs.
TEST_F(KeptWorkShow, FogAndVoxelLightFollowAPanningView) {
  std::vector<Frame> runs[2];
  for (int keep = 0; keep < 2; ++keep) {
    load(false, false, true);
    sceneplayerfx* p = player();
    ASSERT_NE(p, nullptr);
    updateEveryFrame(p, {&p->shadowMapUpdateInterval});
    auto* rt = static_cast<raytracerfx*>(node("Raytracer"));
    ASSERT_NE(rt, nullptr);
    rt->updateRate.value[0] = 1.0f;
    rt->traceInterleave.value[0] = 1.0f;
    renderQuality.fresh = keep == 0;
    runs[keep] = pan();
    renderQuality.fresh = false;
    ASSERT_FALSE(HasFatalFailure());
  }
  ASSERT_EQ(runs[0].size(), runs[1].size());
  ASSERT_FALSE(runs[0].empty());
  ASSERT_LT(psnr(runs[0].front().rgb, runs[0].back().rgb), 30.0) << "the view moved";
  for (size_t i = 0; i < runs[0].size(); ++i) {
    const double db = psnr(runs[1][i].rgb, runs[0][i].rgb);
    EXPECT_GE(db, 40.0) << "frame " << i << ": kept against drawn fresh";
    writeRgbPng("kept_work_pan_" + std::to_string(i) + ".png", runs[1][i].rgb, kWidth, kHeight);
  }
  validation_expect_none_taken();
}

// While nothing moves, the partition is kept for its interval and no frame counts as one in which
// the traced geometry moved, whether the show is drawn alone or after the titles (a project without
// a ray tracer, drawn first in every frame). So it is with the voxel volume read and a reflected
// grid whose instances are made by a replicator and factors that publish from their variables
// alone (a wave transfer among them), or the torus a twist bends at a still angle: the volume is
// kept with the grid, not made again in the frame after each one that keeps it. So it is, once
// two frames have passed, while the show is held still (every frame at the same time) with motes
// that particles carry: what moves with time alone has not moved. A grid with a factor of a kind
// not known to publish from its variables alone may change unseen in any frame: its partition and
// volume are made in every frame, as its shadow maps are.
TEST_F(KeptWorkShow, AStillSceneKeepsItsPartitionAloneAndAfterTheTitles) {
  struct Show {
    const char* name;
    std::vector<std::string> projects;
    bool volumes;  // the voxel volume read
    std::function<void(json&)> edit;
    bool held;   // every frame at the same time, after two frames (the show held still)
    bool still;  // what the partition holds cannot have changed
  };
  const auto torus = [](json& graph) { addTwistingTorus(graph); };
  const Show shows[] = {{"alone", {"sample"}, false, {}, false, true},
                        {"after the titles", {"titles", "sample"}, false, {}, false, true},
                        {"volume and a grid with a wave factor",
                         {"sample"},
                         true,
                         [](json& graph) { addGrid(graph, "ModifierFactorWaveTransfer"); },
                         false,
                         true},
                        {"volume and the torus twisted at a still angle", {"sample"}, true, torus, false, true},
                        {"volume and motes, held still", {"sample"}, true, addMotes, true, true},
                        {"volume and a grid with a factor not known",
                         {"sample"},
                         true,
                         [](json& graph) { addGrid(graph, "ModifierFactorClamp"); },
                         false,
                         false}};
  for (const Show& show : shows) {
    SCOPED_TRACE(show.name);
    load(true, false, show.volumes, show.projects, false, show.edit);
    sceneplayerfx* p = player();
    ASSERT_NE(p, nullptr);
    placeCube(0.0f, 0.0f);
    float t = 1.0f;
    for (int i = 0; i < 4; ++i, t += kStep) render(t);
    const float step = show.held ? 0.0f : kStep;
    if (show.held)
      for (int i = 0; i < 2; ++i) render(t);
    constexpr int kFrames = 16;
    int made = 0, moved = 0;
    for (int i = 0; i < kFrames; ++i, t += step) {
      render(t);
      made += p->partitionMadeThisFrame ? 1 : 0;
      moved += p->partitionMovedThisFrame ? 1 : 0;
    }
    if (show.still) {
      EXPECT_EQ(moved, 0) << "frames in which the still scene's partition was made for a move";
      EXPECT_LE(made, kFrames / 8 + 1) << "frames that made the partition (interval 8)";
    } else {
      EXPECT_EQ(made, kFrames) << "frames that made the partition";
      EXPECT_EQ(moved, kFrames) << "frames that made it for what may have moved";
    }
  }
  validation_expect_none_taken();
}

// The grid spans what the camera's paths can reach: the small cube placed 20 km along x lies far
// beyond them and out of the grid, which a still scene keeps. The camera moved out there, the
// scene still, has the grid made again in that frame, over what its paths reach there: the small
// cube.
TEST_F(KeptWorkShow, AViewThatReachesPastTheKeptGridHasItMadeAgain) {
  static constexpr float kFarX = 20000.0f;
  load(true, false, false, {"sample"}, false, [](json& graph) {
    json& small = *component(graph, "Cube Small");
    setVariable(small, {}, "position", 5, {{"x", kFarX}, {"y", 0.5}, {"z", -1.6}});
    setVariable(small, {}, "reflect", kBool, {{"v", 1.0}});
  });
  sceneplayerfx* p = player();
  EngineComponent* camera = node("Camera");
  ASSERT_TRUE(p && camera);
  Cvar* position = CvarTreeFindVariable("Position", camera->GetCvarTree());
  ASSERT_NE(position, nullptr);
  const float homeX = position->value[0];
  placeCube(0.0f, 0.0f);
  // The grid's extent along x, from the partition's bounds (origin at byte 48, cell at 64).
  const auto gridX = [] {
    const std::vector<uint8_t> bytes = gpu_read_buffer(currentRaytracePartition->bboxBuffer, 0, 192);
    float origin = 0.0f, cell = 0.0f;
    std::memcpy(&origin, &bytes[48], 4);
    std::memcpy(&cell, &bytes[64], 4);
    return std::pair<float, float>(origin, origin + cell * float(kPartitionGridX));
  };
  const auto frameAt = [&](float x, float t) {
    position->value[0] = x;
    camera->VariableChanged(position);
    render(t);
  };
  float t = 1.0f;
  for (int i = 0; i < 4; ++i, t += kStep) frameAt(homeX, t);
  ASSERT_NE(currentRaytracePartition, nullptr);
  // A frame that made the grid: the next one is not due for the interval's sake.
  for (int i = 0; i < 12 && !p->partitionMadeThisFrame; ++i, t += kStep) frameAt(homeX, t);
  ASSERT_TRUE(p->partitionMadeThisFrame);
  EXPECT_LT(gridX().second, 100.0f) << "the grid spans the far cube";

  frameAt(kFarX - 10.0f, t);
  EXPECT_TRUE(p->partitionMadeThisFrame);
  const auto [lo, hi] = gridX();
  EXPECT_LE(lo, kFarX - 0.5f);
  EXPECT_GE(hi, kFarX + 0.5f);
  validation_expect_none_taken();
}

// The partition's buffers as far as the frame's surfaces reach: their slots, the vertices they
// use (positions, normals, uvs), their face records, the bounds and counts, and the faces each
// cell of the grid lists (sorted: a list's order is that of the binning's atomics). (The faces'
// vertex indices are not read: their buffer is no copy source; they show in the picture.)
struct PartitionBytes {
  std::vector<uint8_t> slots, positions, normals, uvs, faces, bounds;
  std::vector<std::vector<uint32_t>> cells;
};

PartitionBytes readPartition(const RaytracePartition& p) {
  PartitionBytes b;
  const uint64_t n = p.surfaceCount;
  b.slots = gpu_read_buffer(p.transformedDataLocation, 0, n * 64);
  uint64_t vertices = 0, faces = 0;
  for (uint64_t s = 0; s < n && b.slots.size() >= (s + 1) * 64; ++s) {
    uint32_t v[16];
    std::memcpy(v, &b.slots[s * 64], sizeof v);
    vertices = std::max<uint64_t>(vertices, uint64_t(v[0]) + v[1]);
    faces = std::max<uint64_t>(faces, uint64_t(v[2]) + v[3]);
  }
  b.positions = gpu_read_buffer(p.geometryRaytrace, 0, vertices * 12);
  b.normals = gpu_read_buffer(p.geometryRaytrace, uint64_t(p.capacity.normalsOffset()) * 4, vertices * 8);
  b.uvs = gpu_read_buffer(p.geometryRaytrace, uint64_t(p.capacity.uvOffset()) * 4, vertices * 8);
  b.faces = gpu_read_buffer(p.transformedDataFaces, 0, faces * 4);
  b.bounds = gpu_read_buffer(p.bboxBuffer, 0, 192);
  const std::vector<uint8_t> heads = gpu_read_buffer(p.geometryIndicesListTails, 0, uint64_t(kPartitionGridCells) * 4);
  const std::vector<uint8_t> list = gpu_read_buffer(p.geometryIndicesList, 0, p.geometryIndicesList->size);
  const auto word = [](const std::vector<uint8_t>& bytes, uint64_t i) {
    uint32_t w = 0;
    if ((i + 1) * 4 <= bytes.size()) std::memcpy(&w, &bytes[i * 4], 4);
    return w;
  };
  b.cells.resize(kPartitionGridCells);
  for (uint32_t cell = 0; cell < kPartitionGridCells; ++cell) {
    const uint32_t head = word(heads, cell);
    if (head == 0) continue;
    for (uint32_t k = 0, n = word(list, head); k < n; ++k) b.cells[cell].push_back(word(list, uint64_t(head) + 1 + k));
    std::sort(b.cells[cell].begin(), b.cells[cell].end());
  }
  return b;
}

// Whether the last partition step remade only a region of the grid (the rest kept as it was).
bool partitionRegionOnly(const RaytracePartition& p) {
  PartitionRegionRemade region;
  return raytracePartitionLastRegion(&p, &region) && region.partial;
}

// Frames that make the partition again for what moved write only that: the surfaces of the meshes
// that stand still (the floor before the sliding cube, the small cube after it) stay in the buffers
// as they were written, and the buffers and the picture are those of frames that write every
// surface. So do those of the torus that a twist bends on the GPU while the twist's angle stays;
// it is written when the angle changes. A mesh whose vertex count changes has every slot from its
// own on written, and a change of the registrations (the torus drawn blended) every slot.
TEST_F(KeptWorkShow, APartitionMadeForWhatMovedWritesOnlyThatAndHoldsWhatWritingAllWould) {
  enum class Moves { Cube, Twist, CubeCount, TorusKind };
  enum class Writes { Moved, FromMoved, All };
  struct Case {
    const char* name;
    Moves moves;
    Writes writes;
  };
  // The floor and both cubes put surfaces in, around the moving one.
  const auto edit = [](json& graph) {
    for (const char* mesh : {"Floor", "Cube Small"})
      setVariable(*component(graph, mesh), {}, "reflect", kBool, {{"v", 1.0}});
  };
  for (const Case& c :
       {Case{"slide", Moves::Cube, Writes::Moved}, Case{"twist", Moves::Twist, Writes::Moved},
        Case{"count", Moves::CubeCount, Writes::FromMoved}, Case{"kind", Moves::TorusKind, Writes::All}}) {
    SCOPED_TRACE(c.name);
    struct Seen {
      std::vector<float> rgb;
      PartitionBytes bytes;
    };
    std::vector<Seen> runs[2];
    for (int writeAll = 0; writeAll < 2; ++writeAll) {
      load(true, false, false, {"sample"}, true, edit);
      sceneplayerfx* p = player();
      ASSERT_NE(p, nullptr);
      // The partition made in every frame, so that each compares with the one before.
      updateEveryFrame(p, {&p->shadowMapUpdateInterval});
      auto* rt = static_cast<raytracerfx*>(node("Raytracer"));
      ASSERT_NE(rt, nullptr);
      rt->updateRate.value[0] = 1.0f;
      rt->traceInterleave.value[0] = 1.0f;
      EngineComponent* torus = node("Torus");
      EngineComponent* cube = node("Cube");
      ASSERT_TRUE(torus && cube);
      Cvar* angle = CvarTreeFindVariable("Angle", node("Twist")->GetCvarTree());
      Cvar* transparent = CvarTreeFindVariable("transparent", torus->GetCvarTree());
      Cvar* mesh = CvarTreeFindVariable("object", cube->GetCvarTree());
      ASSERT_TRUE(angle && transparent && mesh);
      const std::string cubeMesh = mesh->text;
      placeCube(-2.0f, -0.5f);
      float t = 1.0f;
      for (int i = 0; i < 4; ++i, t += kStep) render(t);
      for (int i = 0; i < 6; ++i, t += kStep) {
        const float k = float(i + 1);
        switch (c.moves) {
          case Moves::Cube:
            placeCube(-2.0f + 0.45f * k, -0.5f + 0.2f * k);
            break;
          case Moves::Twist:
            angle->value[0] = 12.0f * k;
            break;
          case Moves::CubeCount:  // the cube's mesh and the floor's in turn
            mesh->text = i % 2 ? cubeMesh : std::string("scene.gltf/mesh/0/Floor");
            cube->VariableChanged(mesh);
            break;
          case Moves::TorusKind:
            transparent->value[0] = float((i + 1) % 2);
            torus->VariableChanged(transparent);
            break;
        }
        // Nothing kept: the frame writes every surface.
        if (writeAll) currentRaytracePartition->keptSlots.clear();
        const Frame f = render(t);
        const RaytracePartition* partition = currentRaytracePartition;
        ASSERT_NE(partition, nullptr);
        ASSERT_TRUE(p->partitionMadeThisFrame) << "frame " << i;
        runs[writeAll].push_back({f.rgb, readPartition(*partition)});
        // Only the cells the moved surfaces reach, now and before, are made again when the rest of
        // the scene stays where it was; else the whole grid.
        EXPECT_EQ(partitionRegionOnly(*partition), !writeAll && c.writes == Writes::Moved) << "frame " << i;
        if (writeAll) continue;
        // The slots each case writes.
        const EngineComponent* moved = c.moves == Moves::Cube || c.moves == Moves::CubeCount ? cube : torus;
        const uint32_t n = partition->surfaceCount;
        ASSERT_EQ(partition->slotRecords.size(), n);
        ASSERT_GE(n, 4u) << "the floor, both cubes and the torus put surfaces in";
        uint32_t expected = 0, first = n;
        for (uint32_t s = 0; s < n; ++s) {
          const void* owner = partition->slotRecords[s].owner;
          if (owner == moved) first = std::min(first, s);
          if (c.writes == Writes::All || (c.writes == Writes::FromMoved && first <= s) ||
              (c.writes == Writes::Moved && owner == moved))
            ++expected;
        }
        ASSERT_LT(first, n);
        if (c.writes != Writes::All) {
          ASSERT_LT(expected, n) << "a still mesh comes first";
        }
        EXPECT_EQ(partition->surfacesWritten, expected) << "frame " << i << ": surfaces written of " << n;
      }
      ASSERT_FALSE(HasFatalFailure());
    }
    ASSERT_EQ(runs[0].size(), runs[1].size());
    for (size_t i = 0; i < runs[0].size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      const PartitionBytes &a = runs[0][i].bytes, &b = runs[1][i].bytes;
      EXPECT_GT(a.faces.size(), 0u);
      EXPECT_TRUE(a.slots == b.slots) << "slots";
      EXPECT_TRUE(a.positions == b.positions) << "positions";
      EXPECT_TRUE(a.normals == b.normals) << "normals";
      EXPECT_TRUE(a.uvs == b.uvs) << "uvs";
      EXPECT_TRUE(a.faces == b.faces) << "faces";
      EXPECT_TRUE(a.bounds == b.bounds) << "bounds";
      EXPECT_TRUE(a.cells == b.cells) << "cell lists";
      EXPECT_GE(psnr(runs[0][i].rgb, runs[1][i].rgb), 60.0) << "the picture";
      writeRgbPng(std::string("kept_work_moved_only_") + c.name + "_" + std::to_string(i) + ".png", runs[0][i].rgb,
                  kWidth, kHeight);
    }
  }
  validation_expect_none_taken();
}

// The instanced grid under the spot light, its replicator and modifiers left alone, counts as still
// as a plain mesh would: while the cube stands the spot light's maps are kept for their interval,
// and while the cube slides they are its still image (grid included) with the cube drawn over it,
// and the partition, made for the cube, keeps the grid's surfaces. The maps and the picture are
// those of frames that draw every map whole. So does the mirrored copy of a mesh (geometry another
// node makes on the GPU from a still source). A factor of a kind not known to publish from its
// variables alone keeps the grid moving: its maps drawn, the partition made for it and its
// surfaces written in every frame.
TEST_F(KeptWorkShow, AnInstancedGridWhoseInstancesStayCountsAsStill) {
  constexpr int kSettle = 4, kStand = 4, kSlide = 4;
  struct Case {
    const char* name;
    std::function<void(json&)> edit;
    const char* object;  // the node whose drawing is made upstream
    bool still;
  };
  for (const Case& c :
       {Case{"grid", [](json& graph) { addGrid(graph); }, "Grid Cubes", true},
        Case{"unknown", [](json& graph) { addGrid(graph, "ModifierFactorClamp"); }, "Grid Cubes", false},
        Case{"mirrored", [](json& graph) { addMirroredCube(graph); }, "Mirrored Cube", true}}) {
    SCOPED_TRACE(c.name);
    std::vector<Frame> runs[2];
    std::vector<std::vector<float>> maps[2];
    int drawnStanding = 0, movedStanding = 0, written = 0, made = 0;
    for (int keep = 0; keep < 2; ++keep) {
      load(false, false, false, {"sample"}, false, c.edit);
      sceneplayerfx* p = player();
      ASSERT_NE(p, nullptr);
      updateEveryFrame(p);
      p->shadowMapUpdateInterval.value[0] = 8.0f;
      p->keepStillShadowCasters = keep == 1;
      const EngineComponent* object = node(c.object);
      ASSERT_NE(object, nullptr);
      placeCube(-2.0f, -0.5f);
      float t = 1.0f;
      for (int i = 0; i < kSettle + kStand + kSlide; ++i, t += kStep) {
        const int slid = i - kSettle - kStand + 1;
        if (slid > 0) placeCube(-2.0f + 0.45f * float(slid), -0.5f + 0.2f * float(slid));
        Frame f = render(t);
        if (i < kSettle) continue;
        const sceneplayerfx::KeptShadowMaps* spot = spotMaps();
        ASSERT_NE(spot, nullptr);
        ASSERT_NE(spot->depth[0], nullptr);
        maps[keep].push_back(readDepth(spot->depth[0]));
        runs[keep].push_back(std::move(f));
        if (!keep) continue;
        if (slid <= 0) drawnStanding += spot->due ? 1 : 0;
        if (slid <= 0) movedStanding += p->partitionMovedThisFrame ? 1 : 0;
        const RaytracePartition* partition = currentRaytracePartition;
        ASSERT_NE(partition, nullptr);
        if (slid > 0 && p->partitionMadeThisFrame) {
          ++made;
          ASSERT_GT(slotsOf(*partition, object), 0u) << "the object puts surfaces in";
          written += partition->surfacesWritten > slotsOf(*partition, node("Cube")) ? 1 : 0;
        }
      }
      ASSERT_FALSE(HasFatalFailure());
    }
    EXPECT_EQ(made, kSlide) << "the partition made for the sliding cube";
    if (c.still) {
      EXPECT_LE(drawnStanding, 1) << "frames of the standing cube that drew the spot light's maps (interval 8)";
      EXPECT_EQ(movedStanding, 0) << "frames of the standing cube that made the partition for a move";
      EXPECT_EQ(written, 0) << "frames that wrote the object's surfaces";
    } else {
      EXPECT_EQ(drawnStanding, kStand) << "frames of the standing cube that drew the spot light's maps";
      EXPECT_EQ(movedStanding, kStand) << "frames of the standing cube that made the partition for what may move";
      EXPECT_EQ(written, kSlide) << "frames that wrote the object's surfaces";
    }
    ASSERT_LT(psnr(runs[0].front().rgb, runs[0].back().rgb), 45.0) << "the cube and its shadow moved";
    for (size_t i = 0; i < runs[0].size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      EXPECT_GE(psnr(runs[1][i].rgb, runs[0][i].rgb), 60.0) << "kept and split maps against maps drawn whole";
      EXPECT_TRUE(maps[1][i] == maps[0][i]) << "the spot light's map";
      writeRgbPng(std::string("kept_work_still_") + c.name + "_" + std::to_string(i) + ".png", runs[1][i].rgb, kWidth,
                  kHeight);
    }
  }
  validation_expect_none_taken();
}

// The grid's keyed spacing, a keyed colour of its tint, or the keyed plane of the mirrored copy
// change in one frame while the cube slides over the mirror: the spot light's map, the partition's
// buffers and the picture (the grid or the copy, and its reflection) are those of frames that draw
// every map whole and write every surface, in that frame and after. The object's surfaces are
// written in the frame what makes it changes (and the next), and kept in the others.
TEST_F(KeptWorkShow, AKeyedChangeUpstreamShowsInItsFrame) {
  constexpr int kSettle = 4, kFrames = 6, kChange = 2;
  struct Case {
    const char* name;
    const char* node;
    const char* variable;
    float value[3];
    std::function<void(json&)> edit;
    const char* object;  // the node whose drawing is made upstream
  };
  const auto grid = [](json& graph) { addGrid(graph); };
  const auto mirrored = [](json& graph) { addMirroredCube(graph); };
  for (const Case& c : {Case{"spacing", "Grid", "instance position", {1.5f, 0.0f, 1.5f}, grid, "Grid Cubes"},
                        Case{"tint", "Tint", "Color", {0.9f, 0.1f, 0.1f}, grid, "Grid Cubes"},
                        Case{"mirror_plane", "Mirror", "Position", {0.0f, 1.6f, 0.0f}, mirrored, "Mirrored Cube"}}) {
    SCOPED_TRACE(c.name);
    struct Seen {
      std::vector<float> rgb, map;
      PartitionBytes bytes;
    };
    std::vector<Seen> runs[2];
    for (int keep = 0; keep < 2; ++keep) {
      load(true, false, false, {"sample"}, false, c.edit);
      sceneplayerfx* p = player();
      ASSERT_NE(p, nullptr);
      updateEveryFrame(p);
      p->shadowMapUpdateInterval.value[0] = keep ? 8.0f : 1.0f;
      p->keepStillShadowCasters = keep == 1;
      auto* rt = static_cast<raytracerfx*>(node("Raytracer"));
      ASSERT_NE(rt, nullptr);
      rt->updateRate.value[0] = 1.0f;
      rt->traceInterleave.value[0] = 1.0f;
      EngineComponent* keyed = node(c.node);
      const EngineComponent* object = node(c.object);
      ASSERT_TRUE(keyed && object);
      Cvar* variable = CvarTreeFindVariable(c.variable, keyed->GetCvarTree());
      ASSERT_NE(variable, nullptr);
      placeCube(-2.0f, -0.5f);
      float t = 1.0f;
      for (int i = 0; i < kSettle; ++i, t += kStep) render(t);
      for (int i = 0; i < kFrames; ++i, t += kStep) {
        placeCube(-2.0f + 0.3f * float(i + 1), -0.5f + 0.15f * float(i + 1));
        if (i == kChange) {
          for (int k = 0; k < 3; ++k) variable->value[k] = c.value[k];
          keyed->VariableChanged(variable);
        }
        // Nothing kept: the frame writes every surface.
        if (!keep) currentRaytracePartition->keptSlots.clear();
        Frame f = render(t);
        const RaytracePartition* partition = currentRaytracePartition;
        ASSERT_NE(partition, nullptr);
        ASSERT_TRUE(p->partitionMadeThisFrame) << "frame " << i;
        const sceneplayerfx::KeptShadowMaps* spot = spotMaps();
        ASSERT_TRUE(spot && spot->depth[0]);
        runs[keep].push_back({std::move(f.rgb), readDepth(spot->depth[0]), readPartition(*partition)});
        if (!keep) continue;
        const uint32_t cube = slotsOf(*partition, node("Cube")), own = slotsOf(*partition, object);
        ASSERT_GT(own, 0u) << "the object puts surfaces in";
        const bool changed = i == kChange || i == kChange + 1;
        EXPECT_EQ(partition->surfacesWritten, cube + (changed ? own : 0u)) << "frame " << i << ": surfaces written";
      }
      ASSERT_FALSE(HasFatalFailure());
    }
    ASSERT_LT(psnr(runs[0][kChange - 1].rgb, runs[0][kChange].rgb), 45.0) << "the grid changed";
    for (size_t i = 0; i < runs[0].size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      const PartitionBytes &a = runs[1][i].bytes, &b = runs[0][i].bytes;
      EXPECT_TRUE(a.slots == b.slots) << "slots";
      EXPECT_TRUE(a.positions == b.positions) << "positions";
      EXPECT_TRUE(a.normals == b.normals) << "normals";
      EXPECT_TRUE(a.faces == b.faces) << "faces";
      EXPECT_TRUE(a.bounds == b.bounds) << "bounds";
      EXPECT_TRUE(runs[1][i].map == runs[0][i].map) << "the spot light's map";
      EXPECT_GE(psnr(runs[1][i].rgb, runs[0][i].rgb), 60.0) << "the picture";
      writeRgbPng(std::string("kept_work_grid_change_") + c.name + "_" + std::to_string(i) + ".png", runs[1][i].rgb,
                  kWidth, kHeight);
    }
  }
  validation_expect_none_taken();
}

// The first frame after a cut to the second camera shows nothing of the first camera's shot: it
// is as close to the settled picture of the new shot as a first frame of it can be. The cut comes
// after an even and after an odd number of frames, so that it lands once on a frame that a
// reduced update rate would leave between two runs of the reflections, the fog and the voxel
// light (all turned up to be seen).
TEST_F(KeptWorkShow, TheFirstFrameAfterACutShowsOnlyTheNewShot) {
  for (int before : {8, 9}) {
    SCOPED_TRACE(testing::Message() << before << " frames before the cut");
    load(true, false, true);
    sceneplayerfx* p = player();
    ASSERT_NE(p, nullptr);
    placeCube(0.0f, 0.0f);
    float t = 1.0f;
    for (int i = 0; i < before; ++i, t += kStep) render(t);
    p->cameraIdx.value[0] = 2.0f;
    const Frame cut = render(t);
    t += kStep;
    Frame settled;
    for (int i = 0; i < 8; ++i, t += kStep) settled = render(t);
    const std::string suffix = std::to_string(before);
    writeRgbPng("kept_work_cut_first_" + suffix + ".png", cut.rgb, kWidth, kHeight);
    writeRgbPng("kept_work_cut_settled_" + suffix + ".png", settled.rgb, kWidth, kHeight);
    const double db = psnr(cut.rgb, settled.rgb);
    RecordProperty("cut_psnr_db_" + suffix, std::to_string(db));
    EXPECT_GE(db, 30.0) << "the first frame after the cut against the settled new shot";
  }
  validation_expect_none_taken();
}

// A cube that moves far between two frames leaves no copy of itself where it was: the pixels it
// left are red no more often than in frames whose temporal resolve keeps no history at all (its
// new-frame blend at 1), so the history's rejection, not the picture's other reductions, is judged.
TEST_F(KeptWorkShow, ASlidingCubeLeavesNoGhostWhereItWas) {
  std::vector<Frame> runs[2];
  for (int history = 0; history < 2; ++history) {
    load();
    if (!history) player()->taaNewFrameBlend.value[0] = 1.0f;
    runs[history] = slide(6, 4);
    ASSERT_FALSE(HasFatalFailure());
  }
  for (size_t i = 1; i < runs[1].size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const Frame& now = runs[1][i];
    const Frame& before = runs[1][i - 1];
    // Pixels that saw the cube a frame ago and see something else now, by the ray cast.
    const std::vector<Seen> seenNow = classify(now.camera, now.cube, now.smallCube);
    const std::vector<Seen> seenBefore = classify(now.camera, before.cube, now.smallCube);
    int left = 0, ghosts = 0;
    for (size_t p = 0; p < seenNow.size(); ++p) {
      if (seenBefore[p] != Seen::Cube) continue;
      if (seenNow[p] != Seen::MirrorShowsNoCube && seenNow[p] != Seen::Other) continue;
      ++left;
      ghosts += reddish(now.rgb, p) && !reddish(runs[0][i].rgb, p) ? 1 : 0;
    }
    writeRgbPng("kept_work_ghost_" + std::to_string(i) + ".png", now.rgb, kWidth, kHeight);
    ASSERT_GT(left, 50) << "the cube moved off pixels";
    EXPECT_LE(ghosts, left / 50) << ghosts << " of " << left << " pixels the cube left are red only with a history";
  }
  validation_expect_none_taken();
}

// A change of shot drops every history in its first frame however near the new view lies: a
// switch to the second camera placed 6.3 units from the first and turned by 33 degrees from it,
// and a seek (the cube where the new time puts it, the flown camera back where the time puts it),
// each after frames of the first camera flying slowly, give the picture of the show loaded anew
// and drawn first at that moment, with nothing kept (resolve, reflections and their fill, fog,
// voxel light and occlusion, ambient occlusion, all at the project's own update rates). So does
// the first frame after the prewarm. The flying camera's frames keep their history.
TEST_F(KeptWorkShow, ASwitchOrASeekCutsHoweverNearAndAFlyingCameraKeepsItsHistory) {
  constexpr float kPlayerStep = 0.3f;  // the player's frame step on a slow machine
  constexpr int kFlown = 6;
  enum class Change { Switch, Seek };
  const auto setUp = [this](bool secondCamera) {
    load(true, false, true);
    sceneplayerfx* p = player();
    EngineComponent* two = node("Camera Two");
    ASSERT_TRUE(p && two);
    p->ssaoEnabled.value[0] = 1.0f;
    Cvar* position = CvarTreeFindVariable("Position", two->GetCvarTree());
    Cvar* rotation = CvarTreeFindVariable("Rotation", two->GetCvarTree());
    ASSERT_TRUE(position && rotation);
    // The first camera stands at (5.5, 4.5, -7.5) looking at the origin (yaw -36.3).
    const float at[3] = {0.6f, 4.5f, -11.5f}, turned[3] = {21.4f, -3.0f, 0.0f};
    for (int k = 0; k < 3; ++k) position->value[k] = at[k], rotation->value[k] = turned[k];
    two->VariableChanged(position);
    if (secondCamera) p->cameraIdx.value[0] = 2.0f;  // (the show's own camera is the first)
    placeCube(0.0f, 0.0f);
    prewarmAtAnotherSize();
  };
  for (const Change change : {Change::Switch, Change::Seek}) {
    SCOPED_TRACE(change == Change::Switch ? "switch" : "seek");
    const float tChange = change == Change::Switch ? 1.0f + kFlown * kPlayerStep : 4.6f;
    const float cubeAfter[2] = {-1.4f, 0.9f};
    // The reference: the show loaded anew and drawn first at the moment after the change.
    setUp(change == Change::Switch);
    ASSERT_FALSE(HasFatalFailure());
    if (change == Change::Seek) placeCube(cubeAfter[0], cubeAfter[1]);
    const Frame reference = render(tChange);
    EXPECT_TRUE(currentProject->renderer->cameraCut) << "the first frame after the prewarm";
    // The run: the first camera flies, then the change.
    setUp(false);
    ASSERT_FALSE(HasFatalFailure());
    EngineComponent* camera = node("Camera");
    Cvar* position = CvarTreeFindVariable("Position", camera->GetCvarTree());
    Cvar* rotation = CvarTreeFindVariable("Rotation", camera->GetCvarTree());
    const float x = position->value[0], yaw = rotation->value[1];
    float t = 1.0f;
    for (int i = 0; i < kFlown; ++i, t += kPlayerStep) {
      position->value[0] = x + 0.25f * float(i);
      rotation->value[1] = yaw + 2.0f * float(i);
      camera->VariableChanged(position);
      render(t);
      EXPECT_EQ(currentProject->renderer->cameraCut, i == 0) << "flown frame " << i << " cuts";
    }
    if (change == Change::Switch) {
      player()->cameraIdx.value[0] = 2.0f;
    } else {
      sequencerGet().SetCurrentFrame(int(tChange * 100.0f));
      position->value[0] = x;
      rotation->value[1] = yaw;
      camera->VariableChanged(position);
      placeCube(cubeAfter[0], cubeAfter[1]);
    }
    const Frame changed = render(tChange);
    EXPECT_TRUE(currentProject->renderer->cameraCut) << "the frame after the change";
    const std::string name = change == Change::Switch ? "switch" : "seek";
    writeRgbPng("kept_work_change_" + name + ".png", changed.rgb, kWidth, kHeight);
    writeRgbPng("kept_work_change_" + name + "_reference.png", reference.rgb, kWidth, kHeight);
    const double db = psnr(changed.rgb, reference.rgb);
    RecordProperty("change_psnr_db_" + name, std::to_string(db));
    EXPECT_GE(db, 42.0) << "the first frame after the change against the show drawn first then";
  }
  validation_expect_none_taken();
}

}  // namespace

// ---- the voxel volume remade where things moved --------------------------------------------------

namespace {
// Every texel of one mip of a 3D texture packed as rgba8, x fastest.
const char* const kVolumeReaderSource = R"(#version 460
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
uniform sampler3D s_volume;
layout(std430) buffer ReadOut { uint texels[]; };
layout(std140) uniform ReadParams { int mip; };
void main() {
  ivec3 size = textureSize(s_volume, mip);
  ivec3 p = ivec3(gl_GlobalInvocationID);
  if (all(lessThan(p, size))) texels[p.x + size.x * (p.y + size.y * p.z)] = packUnorm4x8(texelFetch(s_volume, p, mip));
}
)";

// The voxel textures of one frame: colour and occupancy, mips `first` to 4.
struct VoxelMips {
  std::vector<std::vector<uint32_t>> color, occupancy;
  int first = 0;
};
}  // namespace

class VoxelRegionShow : public KeptWorkShow {
 protected:
  void TearDown() override {
    gpu_finish();
    if (volumeReader) shaderProgramRelease(volumeReader);
    volumeReader = nullptr;
    KeptWorkShow::TearDown();
  }

  std::vector<uint32_t> readMip(TextureDesc* volume, int mip) {
    const std::string rel = "shaders/voxel_region_read_volume.comp";
    if (!volumeReader) {
      testpaths::write_file(copies.back()->path / rel, kVolumeReaderSource);
      volumeReader = shaderProgramCompute(rel, {});
    }
    EXPECT_EQ(volumeReader->error, 0u);
    const std::vector<uint8_t> raw = readVolumeMipBytes(volumeReader, volume, mip, 4);
    std::vector<uint32_t> texels(raw.size() / 4);
    std::memcpy(texels.data(), raw.data(), raw.size());
    return texels;
  }

  VoxelMips readVoxels(int first) {
    VoxelMips m;
    m.first = first;
    RaytracePartition* partition = currentRaytracePartition;
    EXPECT_TRUE(partition && partition->voxelColorsTexture && partition->voxelOccupancy);
    if (!partition || !partition->voxelColorsTexture || !partition->voxelOccupancy) return m;
    for (int mip = first; mip <= 4; ++mip) {
      m.color.push_back(readMip(partition->voxelColorsTexture, mip));
      m.occupancy.push_back(readMip(partition->voxelOccupancy, mip));
    }
    return m;
  }

  ShaderProgram* volumeReader = nullptr;
};

// Texels of `a` and `b` whose channels differ by more than one step of 8 bits, and the first one.
size_t texelsApart(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, size_t* first) {
  size_t apart = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    for (int c = 0; c < 4; ++c)
      if (std::abs(int((a[i] >> (8 * c)) & 0xFF) - int((b[i] >> (8 * c)) & 0xFF)) > 1) {
        if (!apart) *first = i;
        ++apart;
        break;
      }
  return apart + (a.size() != b.size() ? 1 : 0);
}

// The voxel volume is made in every frame in which a caster moved: with the materials laid out as
// they were, only the voxels within the caster's boxes (where it is, where it was) are drawn
// again, and every voxel is lit again. Frame by frame the voxel textures (colour and occupancy,
// every mip) and the voxels' surface words equal those of a run that draws the whole volume every
// time: while the cube slides high over the floor, its shadow far below it (and each frame out of
// where it was), while the show's torus twists (its surfaces bent where the CPU does not see them)
// beside the still cube, and while the spot light moves too, which lights the volume anew.
TEST_F(VoxelRegionShow, AVolumeRemadeWhereThingsMovedEqualsOneMadeWhole) {
  enum class Moves { HighCube, Twist, CubeAndLight };
  struct Case {
    const char* name;
    Moves moves;
  };
  constexpr int kStill = 3, kFrames = 5;
  for (const Case& c :
       {Case{"high_cube", Moves::HighCube}, Case{"twist", Moves::Twist}, Case{"cube_and_light", Moves::CubeAndLight}}) {
    SCOPED_TRACE(c.name);
    // Per run and frame: mips 1 to 4 (a difference in mip 0 shows there), and the last frame whole.
    std::vector<VoxelMips> runs[2];
    std::vector<uint64_t> words[2];  // a hash of the surface words, frame by frame
    VoxelMips last[2];
    uint32_t regions[2] = {};
    for (int regionOnly = 0; regionOnly < 2; ++regionOnly) {
      load(false, false, true, {"sample"}, c.moves == Moves::Twist);
      sceneplayerfx* p = player();
      ASSERT_NE(p, nullptr);
      updateEveryFrame(p, {&p->shadowMapUpdateInterval});
      p->voxelizeRegionOnly = regionOnly == 1;
      Cvar* angle = node("Twist") ? CvarTreeFindVariable("Angle", node("Twist")->GetCvarTree()) : nullptr;
      Cvar *spot = nullptr, *spotRotation = nullptr, *spotScale = nullptr;
      ASSERT_TRUE(node("Spot") && node("Spot")->GetTransformVariables(spot, spotRotation, spotScale));
      const float spotX = spot->value[0];
      const float y = c.moves == Moves::HighCube || c.moves == Moves::CubeAndLight ? 4.0f : kCubeY;
      auto place = [&](int i) {
        if (c.moves == Moves::Twist) {
          ASSERT_NE(angle, nullptr);
          angle->value[0] = 15.0f * float(i);
          return;
        }
        // Each step farther than the cube is wide: it leaves where it was.
        placeCube(-2.5f + 1.2f * float(i), -0.5f + 0.3f * float(i));
        Cvar *position = nullptr, *rotation = nullptr, *scale = nullptr;
        ASSERT_TRUE(node("Cube")->GetTransformVariables(position, rotation, scale));
        position->value[1] = y;
        if (c.moves == Moves::CubeAndLight) spot->value[0] = spotX + 0.4f * float(i);
      };
      RaytracePartition* partition = nullptr;
      float t = 1.0f;
      for (int i = 0; i < kStill + kFrames; ++i, t += kStep) {
        place(std::max(i - kStill + 1, 0));
        ASSERT_FALSE(HasFatalFailure());
        RenderFrame(t, false);
        gpu_finish();
        partition = currentRaytracePartition;
        ASSERT_NE(partition, nullptr);
        if (i == kStill) regions[regionOnly] = partition->voxelRegionsMade;
        if (i >= kStill) {
          runs[regionOnly].push_back(readVoxels(1));
          const std::vector<uint8_t> bytes =
              gpu_read_buffer(partition->voxelOcclusion, 0, partition->voxelOcclusion->size);
          uint64_t h = 1469598103934665603ull;
          for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
          words[regionOnly].push_back(h);
        }
      }
      regions[regionOnly] = partition->voxelRegionsMade - regions[regionOnly];
      last[regionOnly] = readVoxels(0);
    }
    // The frames took the region's way (but the first of the moves, counted before it), the light
    // moving or not.
    EXPECT_EQ(regions[0], 0u);
    EXPECT_EQ(regions[1], uint32_t(kFrames - 1));
    EXPECT_EQ(words[0], words[1]) << "the surface words differ from those drawn whole";
    // Something moved in the volume.
    ASSERT_FALSE(runs[0].empty());
    size_t first = 0;
    EXPECT_GT(texelsApart(runs[0].front().color[0], runs[0].back().color[0], &first), 0u);
    for (size_t f = 0; f < runs[0].size(); ++f)
      for (size_t m = 0; m < runs[0][f].color.size(); ++m) {
        for (const auto& [whole, region, what] :
             {std::tuple{&runs[0][f].color[m], &runs[1][f].color[m], "colour"},
              std::tuple{&runs[0][f].occupancy[m], &runs[1][f].occupancy[m], "occupancy"}}) {
          const size_t apart = texelsApart(*whole, *region, &first);
          EXPECT_EQ(apart, 0u) << "frame " << f << " mip " << m + 1 << " " << what << ": first at texel " << first;
        }
      }
    for (size_t m = 0; m < last[0].color.size(); ++m) {
      EXPECT_EQ(texelsApart(last[0].color[m], last[1].color[m], &first), 0u) << "mip " << m << " colour";
      EXPECT_EQ(texelsApart(last[0].occupancy[m], last[1].occupancy[m], &first), 0u) << "mip " << m << " occupancy";
    }
  }
  validation_expect_none_taken();
}

// A light that changes while nothing moves lights the kept voxel volume anew in its own frame,
// without drawing a surface: frame by frame the voxel textures (every mip) equal those of a run
// that makes the grid and draws the whole volume in every frame, while the spot light's colour
// changes, and while it slides.
TEST_F(VoxelRegionShow, ALightThatChangesAloneLightsTheKeptVolumeInItsFrame) {
  enum class Change { Colour, Place };
  constexpr int kStill = 3, kFrames = 4;
  for (const Change change : {Change::Colour, Change::Place}) {
    SCOPED_TRACE(change == Change::Colour ? "colour" : "place");
    std::vector<VoxelMips> runs[2];
    uint32_t relights[2] = {};
    for (int kept = 0; kept < 2; ++kept) {
      load(false, false, true, {"sample"});
      sceneplayerfx* p = player();
      ASSERT_NE(p, nullptr);
      // The reference makes the grid whenever the scene changed, and draws the whole volume.
      if (!kept) {
        updateEveryFrame(p, {&p->shadowMapUpdateInterval});
        p->voxelizeRegionOnly = false;
      }
      Cvar* colour = node("Spot") ? CvarTreeFindVariable("color", node("Spot")->GetCvarTree()) : nullptr;
      Cvar *spot = nullptr, *spotRotation = nullptr, *spotScale = nullptr;
      ASSERT_TRUE(colour && node("Spot")->GetTransformVariables(spot, spotRotation, spotScale));
      const float spotX = spot->value[0];
      float t = 1.0f;
      for (int i = 0; i < kStill + kFrames; ++i, t += kStep) {
        const int step = std::max(i - kStill + 1, 0);
        if (change == Change::Colour) {
          // (dim: the lit voxels do not reach white)
          colour->value[0] = 0.05f + 0.1f * float(step);
          colour->value[1] = 0.05f;
          colour->value[2] = 0.3f - 0.05f * float(step);
          node("Spot")->VariableChanged(colour);  // as a keyed value tells its component
        } else {
          spot->value[0] = spotX + 0.3f * float(step);
          node("Spot")->VariableChanged(spot);
        }
        RenderFrame(t, false);
        gpu_finish();
        RaytracePartition* partition = currentRaytracePartition;
        ASSERT_NE(partition, nullptr);
        if (i == kStill) relights[kept] = partition->voxelRelights;
        if (i >= kStill) runs[kept].push_back(readVoxels(0));
        if (i + 1 == kStill + kFrames) relights[kept] = partition->voxelRelights - relights[kept];
      }
    }
    EXPECT_EQ(relights[0], 0u);
    EXPECT_GE(relights[1], 1u) << "the kept volume was never lit again";
    ASSERT_EQ(runs[0].size(), size_t(kFrames));
    ASSERT_EQ(runs[1].size(), size_t(kFrames));
    size_t first = 0;
    EXPECT_GT(texelsApart(runs[0].front().color[0], runs[0].back().color[0], &first), 0u)
        << "the light changed nothing";
    for (size_t f = 0; f < runs[0].size(); ++f)
      for (size_t m = 0; m < runs[0][f].color.size(); ++m) {
        EXPECT_EQ(texelsApart(runs[0][f].color[m], runs[1][f].color[m], &first), 0u)
            << "frame " << f << " mip " << m << " colour: first at texel " << first;
        EXPECT_EQ(texelsApart(runs[0][f].occupancy[m], runs[1][f].occupancy[m], &first), 0u)
            << "frame " << f << " mip " << m << " occupancy: first at texel " << first;
      }
  }
  validation_expect_none_taken();
}

// Colours that nothing reads are not lit. While only the voxel occlusion reads the volume (the
// voxel light and the fog at 0), the spot changes colour and the cube slides: no voxel is lit (the
// voxels drawn are black, the others keep their colours). In the first frame that reads the voxel
// light again the colours are those of a run that read them all along: when nothing moves in that
// frame (the kept voxels are lit again) and when the cube moves in it (its region drawn and every
// voxel lit). The occupancy, every mip, is the same in every frame.
TEST_F(VoxelRegionShow, ColoursNothingReadsStayUnlitUntilAFrameReadsThem) {
  constexpr int kLit = 2, kUnread = 3, kAfter = 2;
  for (const bool movesWhenRead : {false, true}) {
    SCOPED_TRACE(movesWhenRead ? "the cube moves when they are read" : "nothing moves when they are read");
    std::vector<VoxelMips> runs[2];
    uint32_t relit = 0, regionsWhenRead = 0;
    for (int unread = 0; unread < 2; ++unread) {
      load(false, false, true, {"sample"});
      sceneplayerfx* p = player();
      ASSERT_NE(p, nullptr);
      Cvar* colour = node("Spot") ? CvarTreeFindVariable("color", node("Spot")->GetCvarTree()) : nullptr;
      ASSERT_NE(colour, nullptr);
      float t = 1.0f;
      for (int i = 0; i < kLit + kUnread + kAfter; ++i, t += kStep) {
        const bool dark = i >= kLit && i < kLit + kUnread;
        p->vxIlluminationStrength.value[0] = unread && dark ? 0.0f : 1.0f;
        p->volumetricFogStrength.value[0] = unread && dark ? 0.0f : 2.0f;
        if (dark) {
          colour->value[0] = 0.05f + 0.1f * float(i);  // dim: the lit voxels do not reach white
          colour->value[1] = 0.05f;
          colour->value[2] = 0.3f - 0.05f * float(i);
          node("Spot")->VariableChanged(colour);
          placeCube(-2.5f + 1.2f * float(i - kLit), -0.5f);
        }
        if (movesWhenRead && i == kLit + kUnread) placeCube(1.5f, 1.0f);
        RaytracePartition* before = currentRaytracePartition;
        const uint32_t relights = before ? before->voxelRelights : 0, regions = before ? before->voxelRegionsMade : 0;
        RenderFrame(t, false);
        gpu_finish();
        RaytracePartition* partition = currentRaytracePartition;
        ASSERT_NE(partition, nullptr);
        if (unread && i == kLit + kUnread && partition == before) {
          relit = partition->voxelRelights - relights;
          regionsWhenRead = partition->voxelRegionsMade - regions;
        }
        runs[unread].push_back(readVoxels(0));
      }
    }
    // The frame that read them again took the way asked for.
    EXPECT_EQ(relit, movesWhenRead ? 0u : 1u);
    EXPECT_EQ(regionsWhenRead, movesWhenRead ? 1u : 0u);
    ASSERT_EQ(runs[0].size(), runs[1].size());
    size_t first = 0;
    for (size_t f = 0; f < runs[0].size(); ++f) {
      const bool dark = int(f) >= kLit && int(f) < kLit + kUnread;
      for (size_t m = 0; m < runs[0][f].color.size(); ++m)
        EXPECT_EQ(texelsApart(runs[0][f].occupancy[m], runs[1][f].occupancy[m], &first), 0u)
            << "frame " << f << " mip " << m << " occupancy: first at texel " << first;
      if (dark) {
        // Unread, every colour stays as it was or turns black, while the light changes those of
        // the run that reads them.
        size_t lit[2] = {};
        for (int run = 0; run < 2; ++run) {
          const std::vector<uint32_t>& now = runs[run][f].color[0];
          const std::vector<uint32_t>& before = runs[run][f - 1].color[0];
          for (size_t i = 0; i < std::min(now.size(), before.size()); ++i)
            lit[run] += (now[i] & 0xFFFFFFu) != 0u && now[i] != before[i] ? 1 : 0;
        }
        EXPECT_GT(lit[0], 0u) << "frame " << f;
        EXPECT_EQ(lit[1], 0u) << "frame " << f << ": colours nothing reads were lit";
        continue;
      }
      for (size_t m = 0; m < runs[0][f].color.size(); ++m)
        EXPECT_EQ(texelsApart(runs[0][f].color[m], runs[1][f].color[m], &first), 0u)
            << "frame " << f << " mip " << m << " colour: first at texel " << first;
    }
  }
  validation_expect_none_taken();
}

// Particles that carry cubes (instances the GPU places on the live particles, which move, are born
// and die in every frame's step, unseen by the CPU) are in the partition and the voxel volume of
// every frame they are in, at the project's partition update interval (8): both are made again in
// each such frame, the voxels hold the motes while they live, and once the emitter has stopped and
// they have died nothing of them stays: the voxel occupancy and the presented picture are again
// those of the frames before the first was born. Played at the player's frame step after its
// prewarm. (The particles' own steps are not the same from run to run, so a run is compared with
// itself.)
TEST_F(VoxelRegionShow, ParticlesThatMoveAndDieLeaveNothingInTheVoxelsOrReflections) {
  constexpr float kPlayerStep = 0.3f;
  constexpr int kSettle = 3, kEmitting = 5, kDying = 4, kDead = 4;  // (a particle lives 1 s)
  load(true, false, true, {"sample"}, false, addMotes);
  sceneplayerfx* p = player();
  ASSERT_NE(p, nullptr);
  placeCube(1.6f, 0.8f);
  EngineComponent* emitter = node("Emitter");
  ASSERT_NE(emitter, nullptr);
  Cvar* rate = CvarTreeFindVariable("emission rate", emitter->GetCvarTree());
  ASSERT_NE(rate, nullptr);
  const auto emit = [&](float perSecond) {
    rate->value[0] = perSecond;
    emitter->VariableChanged(rate);
  };
  emit(0.0f);
  prewarmAtAnotherSize();
  updateEveryFrame(p, {&p->shadowMapUpdateInterval});
  p->partitionUpdateInterval.value[0] = 8.0f;
  auto* rt = static_cast<raytracerfx*>(node("Raytracer"));
  ASSERT_NE(rt, nullptr);
  rt->updateRate.value[0] = 1.0f;
  rt->traceInterleave.value[0] = 1.0f;
  float t = 1.0f;
  Frame before;
  VoxelMips empty;
  for (int i = 0; i < kSettle; ++i, t += kPlayerStep) before = render(t);
  empty = readVoxels(1);
  size_t first = 0;
  int made = 0, holding = 0;
  for (int i = 0; i < kEmitting + kDying + kDead; ++i, t += kPlayerStep) {
    SCOPED_TRACE("frame " + std::to_string(i));
    if (i == 0) emit(40.0f);
    if (i == kEmitting) emit(0.0f);
    const Frame f = render(t);
    made += p->partitionMadeThisFrame ? 1 : 0;
    const VoxelMips now = readVoxels(1);
    writeRgbPng("kept_work_motes_" + std::to_string(i) + ".png", f.rgb, kWidth, kHeight);
    if (i >= 2 && i < kEmitting) holding += texelsApart(now.occupancy[0], empty.occupancy[0], &first) > 0 ? 1 : 0;
    if (i < kEmitting + kDying) continue;
    // Dead: nothing of them stays.
    for (size_t m = 0; m < now.occupancy.size(); ++m)
      EXPECT_EQ(texelsApart(now.occupancy[m], empty.occupancy[m], &first), 0u)
          << "mip " << m + 1 << " occupancy: first at texel " << first;
    // (the temporal histories let go of them over the first frames)
    if (i + 2 >= kEmitting + kDying + kDead) {
      EXPECT_GE(psnr(f.rgb, before.rgb), 45.0) << "the picture after the particles died against before they were born";
    }
  }
  EXPECT_EQ(made, kEmitting + kDying + kDead) << "frames that made the partition";
  EXPECT_EQ(holding, kEmitting - 2) << "frames whose voxels hold the motes";
  validation_expect_none_taken();
}

// ---- what moves where the CPU does not see it ----------------------------------------------------

namespace {
// The show's beads (a sphere drawn at every place the light-instancing node "Rim" lays along the
// edge of the capture's mask, which rings the cube's top), larger, marked for the ray tracer and
// the voxelizer; the cube they ring is neither, so that nothing the grid holds moves where the CPU
// sees it while the cube slides: the beads follow it on the GPU.
void addBeads(json& graph) {
  // The show's capture, above the cube, reaching down to below its top alone.
  addCapture(graph, {0.0f, 6.0f, 0.0f});
  setVariable(*component(graph, "Capture"), {}, "far", kFloat, {{"v", 4.5}});
  json show = json::parse(testpaths::read_file(fs::path(DREVLIN_SOURCE_DIR) / "assets/projects/sample/graph.json"));
  json* beads = component(show, "Beads");
  ASSERT_NE(beads, nullptr);
  setVariable(*beads, {}, "radius 1", kFloat, {{"v", 0.12}});
  setVariable(*beads, {}, "reflect", kBool, {{"v", 1.0}});
  setVariable(*beads, {}, "voxelize", kBool, {{"v", 1.0}});
  graph["components"].push_back(*beads);
  // The beads are placed and drawn below a scene group, as in the show.
  json* group = component(show, "Show Group");
  ASSERT_NE(group, nullptr);
  (*group)["inputs"] = json::array({json{{"name", "child"}, {"outputs", json::array({(*beads)["outputs"][1]["id"]})}}});
  graph["components"].push_back(*group);
  for (json& in : (*component(graph, "Sceneplayer"))["inputs"])
    if (in["name"] == "fx") in["outputs"].push_back((*group)["outputs"][0]["id"]);
  for (const char* mark : {"reflect", "voxelize"})
    setVariable(*component(graph, "Cube"), {}, mark, kBool, {{"v", 0.0}});
}

// A skinned glTF of our own, "puppet.gltf" (with "puppet.bin") in the sample's project folder,
// loaded at start-up as the scene resource "puppet": mesh 0 "puppet", two stacked boxes 0.6 wide
// (y 0 to 1 and 1 to 2), the lower one on joint "root", the upper one on joint "upper" (at y 1,
// a child of the root). Its one animation, over 4 s, slides the root from x -1.5 to 1.5 and turns
// the upper joint a quarter turn about z.
void writePuppet(const fs::path& assets) {
  std::vector<float> positions, normals, weights;
  std::vector<uint8_t> joints;
  std::vector<uint16_t> indices;
  for (int box = 0; box < 2; ++box) {
    // (normal, the two axes spanning the face, u x v along the normal)
    const float faces[6][3][3] = {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                                  {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
                                  {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}};
    const float half[3] = {0.3f, 0.5f, 0.3f};
    for (const auto& f : faces) {
      const uint16_t base = uint16_t(positions.size() / 3);
      for (const auto& [su, sv] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}) {
        for (int k = 0; k < 3; ++k) {
          positions.push_back(half[k] * (f[0][k] + float(su) * f[1][k] + float(sv) * f[2][k]) +
                              (k == 1 ? 0.5f + float(box) : 0.0f));
          normals.push_back(f[0][k]);
        }
        joints.insert(joints.end(), {uint8_t(box), 0, 0, 0});
        weights.insert(weights.end(), {1.0f, 0.0f, 0.0f, 0.0f});
      }
      for (int k : {0, 1, 2, 0, 2, 3}) indices.push_back(uint16_t(base + k));
    }
  }
  const float inverseBind[32] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0,  0, 1,
                                 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1};
  const float times[2] = {0.0f, 4.0f};
  const float slide[6] = {-1.5f, 0.0f, 0.0f, 1.5f, 0.0f, 0.0f};
  const float turn[8] = {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.70710678f, 0.70710678f};
  std::string bin;
  json views = json::array(), accessors = json::array();
  const auto add = [&](const void* data, size_t bytes, int componentType, size_t count, const char* type) {
    views.push_back({{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", bytes}});
    bin.append(static_cast<const char*>(data), bytes);
    bin.resize((bin.size() + 3) / 4 * 4, '\0');
    accessors.push_back(
        {{"bufferView", views.size() - 1}, {"componentType", componentType}, {"count", count}, {"type", type}});
    return int(accessors.size() - 1);
  };
  const int position = add(positions.data(), positions.size() * 4, 5126, positions.size() / 3, "VEC3");
  accessors[position]["min"] = {-0.3, 0.0, -0.3};
  accessors[position]["max"] = {0.3, 2.0, 0.3};
  const int normal = add(normals.data(), normals.size() * 4, 5126, normals.size() / 3, "VEC3");
  const int joint = add(joints.data(), joints.size(), 5121, joints.size() / 4, "VEC4");
  const int weight = add(weights.data(), weights.size() * 4, 5126, weights.size() / 4, "VEC4");
  const int index = add(indices.data(), indices.size() * 2, 5123, indices.size(), "SCALAR");
  const int bind = add(inverseBind, sizeof inverseBind, 5126, 2, "MAT4");
  const int time = add(times, sizeof times, 5126, 2, "SCALAR");
  accessors[time]["min"] = {0.0};
  accessors[time]["max"] = {4.0};
  const int slid = add(slide, sizeof slide, 5126, 2, "VEC3");
  const int turned = add(turn, sizeof turn, 5126, 2, "VEC4");
  const json gltf = {
      {"asset", {{"version", "2.0"}}},
      {"buffers", json::array({{{"byteLength", bin.size()}, {"uri", "puppet.bin"}}})},
      {"bufferViews", views},
      {"accessors", accessors},
      {"materials", json::array({{{"name", "puppet"}}})},
      {"meshes",
       json::array(
           {{{"name", "puppet"},
             {"primitives",
              json::array({{{"attributes",
                             {{"POSITION", position}, {"NORMAL", normal}, {"JOINTS_0", joint}, {"WEIGHTS_0", weight}}},
                            {"indices", index},
                            {"material", 0}}})}}})},
      {"nodes", json::array({{{"name", "puppet"}, {"mesh", 0}, {"skin", 0}},
                             {{"name", "root"}, {"children", {2}}},
                             {{"name", "upper"}, {"translation", {0.0, 1.0, 0.0}}}})},
      {"skins", json::array({{{"joints", {1, 2}}, {"inverseBindMatrices", bind}}})},
      {"animations",
       json::array({{{"name", "move"},
                     {"samplers", json::array({{{"input", time}, {"output", slid}, {"interpolation", "LINEAR"}},
                                               {{"input", time}, {"output", turned}, {"interpolation", "LINEAR"}}})},
                     {"channels", json::array({{{"sampler", 0}, {"target", {{"node", 1}, {"path", "translation"}}}},
                                               {{"sampler", 1}, {"target", {{"node", 2}, {"path", "rotation"}}}}})}}})},
      {"scenes", json::array({{{"nodes", {0, 1}}}})},
      {"scene", 0}};
  const fs::path folder = assets / "projects/sample";
  testpaths::write_file(folder / "puppet.gltf", gltf.dump(1));
  testpaths::write_file(folder / "puppet.bin", bin);
  json resources = json::parse(testpaths::read_file(folder / "resources.json"));
  resources["scene_uri_resources"].push_back(
      {{"load_on_startup", true}, {"name", "puppet"}, {"path", "projects/sample/puppet.gltf"}});
  testpaths::write_file(folder / "resources.json", resources.dump(2));
}

// The puppet drawn by a mesh renderer ("Puppet", green, a caster) beside the cube, over the
// mirror, marked for the ray tracer and the voxelizer.
void addPuppet(json& graph) {
  json puppet = *component(graph, "Cube Small");
  puppet["id"] = 90;
  puppet["name"] = puppet["variables"]["branch_name"] = "Puppet";
  puppet.erase("uuid");
  puppet["outputs"] = json::array({json{{"id", 9001}}, json{{"id", 9002}}});
  for (json& v : puppet["variables"]["variables"]) v.erase("uuid");
  setVariable(puppet, {}, "object", kResource, {{"resource_name", "puppet.gltf/mesh/0/puppet"}, {"resource_type", 5}});
  setVariable(puppet, {}, "position", 5, {{"x", 1.6}, {"y", 0.0}, {"z", 1.2}});
  setVariable(puppet, {}, "rotation", 5, {{"x", 0.0}, {"y", 0.0}, {"z", 0.0}});
  setVariable(puppet, {}, "scale", 5, {{"x", 1.0}, {"y", 1.0}, {"z", 1.0}});
  setVariable(puppet, {"materials", "Material 0"}, "diffuse", kColor, {{"r", 0.1}, {"g", 0.9}, {"b", 0.2}, {"a", 1.0}});
  for (const char* mark : {"reflect", "voxelize", "shadow cast"}) setVariable(puppet, {}, mark, kBool, {{"v", 1.0}});
  graph["components"].push_back(puppet);
  for (json& in : (*component(graph, "Sceneplayer"))["inputs"])
    if (in["name"] == "fx") in["outputs"].push_back(9001);
}

// The torus of addTwistingTorus bent instead by a texture displace modifier ("Ripple", its whole
// box the torus's) that reads the show's "Pattern" by name: a keyed change of the pattern's
// "Param1" moves the torus's vertices, and neither the torus nor anything linked into it changes.
void addRipplingTorus(json& graph) {
  addTwistingTorus(graph);
  json show = json::parse(testpaths::read_file(fs::path(DREVLIN_SOURCE_DIR) / "assets/projects/sample/graph.json"));
  json* pattern = component(show, "Pattern");
  ASSERT_NE(pattern, nullptr);
  graph["components"].push_back(*pattern);
  graph["components"].push_back({{"id", 96},
                                 {"name", "Ripple"},
                                 {"type", "VertexModifierTextureDisplace"},
                                 {"parent_id", 0},
                                 {"outputs", json::array({json{{"id", 9601}}, json{{"id", 9602}}})},
                                 {"variables", {{"branch_name", "Ripple"}, {"variables", json::array()}}},
                                 {"visual", {{"position", {{"x", -900.0}, {"y", 400.0}}}}}});
  json& ripple = graph["components"].back();
  setVariable(ripple, {}, "Texture", kResource,
              {{"resource_name", "texgencustomfx/Pattern/Color"}, {"resource_type", 15}});
  setVariable(ripple, {}, "Radius", 5, {{"x", 4.0}, {"y", 4.0}, {"z", 4.0}});
  setVariable(ripple, {}, "Strength", 5, {{"x", 0.5}, {"y", 0.5}, {"z", 0.5}});
  for (json& in : (*component(graph, "Torus"))["inputs"])
    if (in["name"] == "vm") in["outputs"] = json::array({9601});
}
}  // namespace

// What moves where the CPU does not see it is in the mirror and the voxels of the frame it moves
// in, as its shadow is: the beads a light-instancing node lays on the GPU around the top of the
// sliding cube (their instances made from the capture's map), a skinned glTF model posed at its
// node's "animation time" (which a linked value moves from frame to frame), and the torus a
// texture displace modifier bends by a pattern that a keyed value of the pattern's node moves.
// Played at the player's frame step after its prewarm, with the partition kept for its interval
// (8) and the shadow maps for theirs (8), the presented picture and the voxel volume (its
// occupancy, every mip) equal those of frames that make the partition, the volume and the maps
// anew every time; every other reuse is off in both. Once the model holds its pose it counts as
// still: neither its shadow maps nor the partition are made again for it (after the two frames its
// pose may take to settle), as for a plain mesh.
TEST_F(VoxelRegionShow, WhatMovesUnseenIsInTheMirrorAndTheVoxelsOfItsFrame) {
  constexpr float kPlayerStep = 0.3f;
  constexpr int kStill = 3, kFrames = 6, kHeld = 6, kSettle = 2;
  enum class Moves { Beads, Puppet, Ripple };
  struct Case {
    const char* name;
    Moves moves;
  };
  for (const Case& c : {Case{"beads", Moves::Beads}, Case{"puppet", Moves::Puppet}, Case{"ripple", Moves::Ripple}}) {
    SCOPED_TRACE(c.name);
    std::vector<Frame> runs[2];
    std::vector<VoxelMips> voxels[2];
    int heldMoved = 0, heldDrawn = 0;  // held frames (after settling) that made the partition for a move, drew the maps
    for (int keep = 0; keep < 2; ++keep) {
      load(true, false, true, {"sample"}, false, [&](json& graph) {
        if (c.moves == Moves::Beads) {
          addBeads(graph);
        } else if (c.moves == Moves::Puppet) {
          writePuppet(copies.back()->path);
          addPuppet(graph);
        } else {
          addRipplingTorus(graph);
        }
      });
      sceneplayerfx* p = player();
      ASSERT_NE(p, nullptr);
      EngineComponent* puppet = node("Puppet");
      Cvar* pose = puppet ? CvarTreeFindVariable("animation time", puppet->GetCvarTree()) : nullptr;
      if (c.moves == Moves::Puppet) {
        ASSERT_NE(pose, nullptr);
        auto* renderer = static_cast<meshrendererfx*>(puppet);
        ASSERT_TRUE(renderer->object && renderer->object->animation) << "the puppet is loaded with its animation";
      }
      EngineComponent* pattern = node("Pattern");
      Cvar* phase = pattern ? CvarTreeFindVariable("Param1", pattern->GetCvarTree()) : nullptr;
      if (c.moves == Moves::Ripple) {
        ASSERT_NE(phase, nullptr);
      }
      placeCube(-1.0f, -0.5f);
      prewarmAtAnotherSize();
      updateEveryFrame(p);
      p->partitionUpdateInterval.value[0] = keep ? 8.0f : 1.0f;
      p->shadowMapUpdateInterval.value[0] = keep ? 8.0f : 1.0f;
      auto* rt = static_cast<raytracerfx*>(node("Raytracer"));
      ASSERT_NE(rt, nullptr);
      rt->updateRate.value[0] = 1.0f;
      rt->traceInterleave.value[0] = 1.0f;
      float t = 1.0f;
      for (int i = 0; i < kStill + kFrames + kHeld; ++i, t += kPlayerStep) {
        const int moved = std::clamp(i - kStill + 1, 0, kFrames);
        if (c.moves == Moves::Beads) {
          placeCube(-1.0f + 0.35f * float(moved), -0.5f + 0.15f * float(moved));
        } else if (c.moves == Moves::Puppet) {
          pose->value[0] = 40.0f * float(moved);  // hundredths of a second into the animation
          puppet->VariableChanged(pose);
        } else {
          phase->value[0] = 1.1f * float(moved);  // the pattern's phase, as a key would set it
          pattern->VariableChanged(phase);
        }
        Frame f = render(t);
        if (i < kStill) continue;
        if (keep && i >= kStill + kFrames + kSettle) {
          heldMoved += p->partitionMovedThisFrame ? 1 : 0;
          const sceneplayerfx::KeptShadowMaps* spot = spotMaps();
          ASSERT_NE(spot, nullptr);
          heldDrawn += spot->due ? 1 : 0;
        }
        runs[keep].push_back(std::move(f));
        voxels[keep].push_back(readVoxels(1));
        if (keep)
          writeRgbPng("kept_work_unseen_" + std::string(c.name) + "_" + std::to_string(i - kStill) + ".png",
                      runs[keep].back().rgb, kWidth, kHeight);
      }
      ASSERT_FALSE(HasFatalFailure());
    }
    ASSERT_EQ(runs[0].size(), runs[1].size());
    // The moving frame that differs most from the first (the pattern's phase comes round again).
    size_t far = 1;
    for (size_t k = 2; k < size_t(kFrames); ++k)
      if (psnr(runs[0].front().rgb, runs[0][k].rgb) < psnr(runs[0].front().rgb, runs[0][far].rgb)) far = k;
    ASSERT_LT(psnr(runs[0].front().rgb, runs[0][far].rgb), 40.0) << "what moved is not where it was";
    size_t first = 0;
    EXPECT_GT(texelsApart(voxels[0].front().occupancy[0], voxels[0][far].occupancy[0], &first), 0u)
        << "the voxels hold what moved";
    for (size_t i = 0; i < runs[0].size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      EXPECT_GE(psnr(runs[1][i].rgb, runs[0][i].rgb), 40.0) << "the partition and maps kept against made anew";
      for (size_t m = 0; m < voxels[0][i].occupancy.size(); ++m)
        EXPECT_EQ(texelsApart(voxels[1][i].occupancy[m], voxels[0][i].occupancy[m], &first), 0u)
            << "mip " << m + 1 << " occupancy: first at texel " << first;
    }
    if (c.moves == Moves::Puppet) {
      EXPECT_EQ(heldMoved, 0) << "frames of the held pose that made the partition for a move";
      EXPECT_LE(heldDrawn, 1) << "frames of the held pose that drew the spot light's maps (interval 8)";
    }
  }
  validation_expect_none_taken();
}
