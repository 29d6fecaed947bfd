// Primitive nodes at the largest counts a project can hold, played the way the player plays a
// project: a project folder whose scene holds one primitive of each shape (and the torus of a
// fuzzed graph file, 40000 x 16), each reflected and voxelized beside a ray tracer, run through
// the player's start-up, prewarm and frames in a window with validation on. Every node's mesh is
// built within the vertex limit (reported as lowered when asked for more), and the run ends
// cleanly with no validation message.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/window.h"
#include "engine/graph/project.h"
#include "engine/scene/entity.h"
#include "engine/scene/geometry.h"
#include "engine/scene/mesh_gen.h"
#include "fx/geometry/primitivefx.h"
#include "status_log.h"
#include "support/gpu/program_run.h"
#include "support/gpu/project_files.h"
#include "support/test_paths.h"
#include "support/vulkan_validation.h"

namespace {
using namespace graphjson;
namespace fs = std::filesystem;

// One primitive node to place in the scene, with the values written into its variables and whether
// the node must report that it lowered them.
struct Shape {
  // Used as the node's name in the graph file and again as the key that matches live nodes back to
  // this entry, so each name must be distinct.
  const char* name;
  int type;
  float subdivisions1, subdivisions2;
  float bevel;
  bool lowered;  // asked for more vertices than the limit
};
// 1e9: the largest count a "subdivisions" field is read as.
const Shape kShapes[] = {
    {"Torus", primitivefx::Torus, 1e9f, 1e9f, 0, true},
    {"Fuzzed torus", primitivefx::Torus, 40000, 16, 0, false},
    {"Smooth cube", primitivefx::Cube, 1e9f, 1, 0, true},
    {"Bevelled cube", primitivefx::Cube, 1e9f, 1, 0.1f, true},
    {"Split cube", primitivefx::CubeSplitFaces, 1e9f, 1, 0, true},
    {"Sphere", primitivefx::Sphere, 1e9f, 1, 0, true},
    {"Plane XY", primitivefx::PlaneXY, 1e9f, 1, 0, true},
    {"Double plane XY", primitivefx::DoublesidedPlaneXY, 1e9f, 1, 0, true},
    {"Plane XZ", primitivefx::PlaneXZ, 1e9f, 1, 0, true},
    {"Double plane XZ", primitivefx::DoublesidedPlaneXZ, 1e9f, 1, 0, true},
    {"Triangle cloud", primitivefx::TriangleCloud, 1e9f, 1, 0, true},
    {"Icosphere", primitivefx::IcoSphere, 1e9f, 1, 0, false},
    {"Ground", primitivefx::InfiniteGroundPlane, 1e9f, 1, 0, false},
    {"Z cube", primitivefx::CubeZSeparate, 1e9f, 1e9f, 0, true},
};
// Node ids for the shapes start here, clear of the fixed ids 1 to 9; the 14 shapes take ids 10 to
// 23.
constexpr int kFirstShapeId = 10;

// Builds one Primitive component as JSON text, with outputs id*100+1 and id*100+2 (for id 10: 1001
// and 1002) and a single empty material branch.
std::string primitive(int id, const Shape& s) {
  // The type enum is written as a float like every other scalar, and reflect and voxelize are set
  // on every shape.
  const std::vector<std::string> variables = {scalar("type", 6, float(s.type)),
                                              scalar("subdivisions 1", 1, s.subdivisions1),
                                              scalar("subdivisions 2", 1, s.subdivisions2),
                                              scalar("radius 1", 0, 0.5f),
                                              scalar("radius 2", 0, 0.2f),
                                              scalar("bevel size", 0, s.bevel),
                                              scalar("reflect", 9, 1),
                                              scalar("voxelize", 9, 1),
                                              vec3("position", 0, 1, 0)};
  // The variables are joined into the node's variable list.
  return R"({"id": )" + std::to_string(id) + R"(, "name": ")" + s.name + R"(", "outputs": [{"id": )" +
         std::to_string(id * 100 + 1) + R"(}, {"id": )" + std::to_string(id * 100 + 2) +
         R"(}], "parent_id": 0, "type": "Primitive", "variables": {"branch_name": ")" + s.name +
         R"(", "children": [{"branch_name": "materials", "children": [{"branch_name": "Material 0", "variables": []}], "variables": []}], "variables": [)" +
         join(variables) + "]}}";
}

// Scene player 1, camera 2, light 3, group 4 (holding every shape), output 8, ray tracer 9.
std::string graphFile() {
  // Output id*100+2 of each shape, which the group node takes as its children: 1002, 1102, up to
  // 2302.
  std::vector<int> children;
  std::vector<std::string> components;
  for (size_t i = 0; i < std::size(kShapes); ++i) {
    const int id = kFirstShapeId + int(i);
    children.push_back(id * 100 + 2);
    components.push_back(primitive(id, kShapes[i]));
  }
  // The scene player takes the light (301) and the group (401) as effects and the camera's first
  // output (201) as its camera; its own first output 101 feeds the output node.
  components.push_back(node(1, "Sceneplayer", "Sceneplayer", {input("fx", {301, 401}), input("cmr", {201})},
                            {101, 102, 103, 104, 105, 106}, {scalar("camera_idx", 0, 1), scalar("far", 0, 100)}));
  components.push_back(node(2, "Camera", "Camera", {}, {201, 202},
                            {scalar("FOV", 0, 50), scalar("Near", 0, 0.1f), scalar("Far", 0, 100),
                             vec3("Position", 0, 3, -4), vec3("Rotation", 35, 0, 0)}));
  components.push_back(
      node(3, "Light", "Spot", {}, {301, 302},
           {scalar("type", 6, 1), scalar("shadowcasting", 9, 1), vec3("position", 0, 4, -0.5f),
            vec3("rotation", 75, 0, 0), scalar("intensity", 0, 20), scalar("range", 0, 30), scalar("fov", 0, 90)}));
  // The group's single output 401 is how every shape reaches the scene player.
  components.push_back(node(4, "SceneGroup", "Group", {input("child", children)}, {401}, {}));
  components.push_back(node(8, "OutputBuffer", "Output", {input("img", {101})}, {801}, {}));
  components.push_back(node(9, "Raytracer", "Raytracer", {}, {}, {}));
  return R"({"components": [)" + join(components) + "]}";
}

// Builds a project folder in a fresh asset root, runs the program on it, samples every primitive
// node on frame 2, then checks each shape's mesh size and status reports.
TEST(PrimitiveLimits, EveryShapeAtItsLargestCountsIsBuiltWithinTheLimitAndPlays) {
  testpaths::TempDir assets;
  // The run is given this temporary root through -assets, so it reads only the copied engine
  // assets and the files written below.
  testpaths::copy_engine_assets(assets.path);
  // The folder name must match the "-project limits" argument and the project name in
  // sequencer.json.
  const fs::path project = assets.path / "projects" / "limits";
  fs::create_directories(project);
  testpaths::write_file(project / "resources.json", R"({"scene_uri_resources": []})");
  testpaths::write_file(project / "sequencer.json",
                        R"({"global": {"auto_keyframe_enabled": false, "export_time_to_global": false,
                           "export_variables": true, "frame_current": 0, "frame_end": 100000, "frame_start": 0,
                           "loop_enabled": false, "loop_end": 0, "loop_start": 0, "preview_selected_layer": false,
                           "view_frame_range": 0.3, "view_frame_start": 0},
                           "projects": [{"name": "limits", "ranges": [{"frame_end": 100000, "frame_start": 0}]}]})");
  testpaths::write_file(project / "graph.json", graphFile());

  // What the frame callback found for one shape; vertices stays 0 when the node has no object or
  // geometry, which the "no mesh" check then catches.
  struct Seen {
    bool found = false;
    uint64_t uuid = 0;
    uint64_t vertices = 0;
  };
  std::vector<Seen> seen(std::size(kShapes));
  StatusLog status;
  // A global override, held at 160 by 90 only for this run and zeroed again right after it so that
  // other tests see the default.
  referenceSizeOverride[0] = 160, referenceSizeOverride[1] = 90;
  const ProgramRun run = runProgram({"-assets", assets.str(), "-project", "limits", "-record", "-win"},
                                    assets.path / "app_log.txt", 2, 0.5f, false, 1.0f / 60.0f, [&](int frame) {
                                      // The nodes are read once, on frame 2; run.frames is later
                                      // required to be 2, so this frame is reached.
                                      if (frame != 2 || !currentProject || !currentProject->components) return;
                                      for (EngineComponent* c : *currentProject->components) {
                                        // Components that are not primitive nodes are skipped.
                                        auto* p = dynamic_cast<primitivefx*>(c);
                                        if (!p) continue;
                                        for (size_t i = 0; i < std::size(kShapes); ++i) {
                                          // Matching is by name, so a node whose name is in no
                                          // entry is ignored and leaves no slot filled.
                                          if (p->name != kShapes[i].name) continue;
                                          seen[i].found = true;
                                          seen[i].uuid = p->uuid;
                                          if (p->object && p->object->geometry)
                                            seen[i].vertices = p->object->geometry->vertexCount;
                                        }
                                      }
                                    });
  // Reset before the expectations, since a failed EXPECT does not stop the test.
  referenceSizeOverride[0] = referenceSizeOverride[1] = 0;
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.frames, 2);
  validation_expect_none_taken();

  for (size_t i = 0; i < std::size(kShapes); ++i) {
    const Shape& s = kShapes[i];
    SCOPED_TRACE(s.name);
    // ASSERT stops at the first missing shape, because its uuid and vertex count would be
    // meaningless to check.
    ASSERT_TRUE(seen[i].found);
    EXPECT_GT(seen[i].vertices, 0u) << "no mesh";
    // Holds even for lowered shapes: asking for 1e9 subdivisions must still give a mesh within the
    // limit.
    EXPECT_LE(seen[i].vertices, kMeshGenVertexLimit);
    bool reported = false;
    // An entry counts only if its uuid is this node's, its code is the clamp code, and its message
    // holds the limit written in decimal.
    for (const StatusLog::Entry& e : status.entries)
      reported |= e.uuid == seen[i].uuid && e.code == primitivefx::kStatusClamped &&
                  e.message.find(std::to_string(kMeshGenVertexLimit)) != std::string::npos;
    // Checked both ways: a shape marked not lowered, such as the fuzzed torus or the icosphere,
    // fails if it has such an entry.
    EXPECT_EQ(reported, s.lowered) << "the lowering is reported on the node, naming the limit";
  }
}

}  // namespace
