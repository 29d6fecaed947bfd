#pragma once
// The project of the voxel and trace-bounce scene tests: a scene player and camera node, a
// voxelised crate and two walls facing each other across z (all submitted to the ray tracer), a
// replicator whose instances are the trace-bounce node's sources, the voxel and trace-bounce
// generators, a voxelizer with a manual volume, a ray tracer, a lamp and the image output node.
#include <string>

#include "support/graph_file_writer.h"

namespace voxelbounces {
using namespace graphfile;

inline constexpr int kWidth = 64;
inline constexpr int kHeight = 48;
// The crate: a cube of side 1 centred at (-1.5, 1, 0); the walls: boxes 0.2 thick whose inner
// faces stand at z = -2.9 and z = 2.9.
inline constexpr float kCrateCentre[3] = {-1.5f, 1.0f, 0.0f};
inline constexpr float kWallFace = 2.9f;

// ---- the project file ----------------------------------------------------------------------------

// A box primitive of those dimensions (radius 0.5: a unit cube scaled by them) with a diffuse
// colour.
inline json box(int id, const char* name, const float (&at)[3], const float (&size)[3], const float (&rgb)[3],
                bool voxelize) {
  json n = node(id, "Primitive", name, 2,
                {scalar("type", kEnum, 1), scalar("radius 1", kFloat, 0.5f),
                 vec3("dimensions", size[0], size[1], size[2]), vec3("position", at[0], at[1], at[2]),
                 scalar("reflect", kBool, 1), scalar("voxelize", kBool, voxelize ? 1 : 0)});
  materialSlot(n, json::array({color("diffuse", rgb[0], rgb[1], rgb[2])}));
  return n;
}

inline constexpr float kCellCubesLift = 2.0f;
inline json cellCubes() {
  json n = node(14, "Primitive", "CellCubes", 2,
                {scalar("type", kEnum, 1), scalar("radius 1", kFloat, 2.5f), vec3("position", 0, kCellCubesLift, 0),
                 scalar("hidden", kBool, 1), scalar("shadow cast", kBool, 0), scalar("reflect", kBool, 0),
                 scalar("voxelize", kBool, 0)},
                {{"inst", {901}}});
  materialSlot(n, json::array({color("diffuse", 0.9f, 0.9f, 0.1f)}));
  return n;
}

// Player 1, camera 2, group 3 (the crate, the walls, the two generators and the cell cubes as
// children), crate 4 (entity 402), walls 5 and 6, replicator 7, trace bounces 8, voxel instancing
// 9, voxelizer 10, ray tracer 11, output 12, light 13, cell cubes 14 (hidden until a test shows
// them).
// Without `raytracer` the project has no ray tracer node (11).
inline std::string graphFile(bool raytracer) {
  json player = node(1, "Sceneplayer", "Sceneplayer", 6, {scalar("camera_idx", kFloat, 1), scalar("far", kFloat, 100)},
                     {{"fx", {301, 1301}}, {"cmr", {201}}});
  player["variables"]["children"] = {{{"branch_name", "controller"}, {"variables", {scalar("detached", kBool, 0)}}}};
  const json components = {
      player,
      node(2, "Camera", "Camera", 2,
           {scalar("FOV", kFloat, 60), scalar("Near", kFloat, 0.1f), scalar("Far", kFloat, 100),
            vec3("Position", 0, 6, -8), vec3("Rotation", 35, 0, 0)}),
      node(3, "SceneGroup", "Group", 1, json::array(), {{"child", {402, 502, 602, 802, 902, 1302, 1402}}}),
      box(4, "Crate", kCrateCentre, {1, 1, 1}, {0.9f, 0.1f, 0.1f}, true),
      box(5, "NearWall", {0, 1, -(kWallFace + 0.1f)}, {8, 2, 0.2f}, {0.1f, 0.9f, 0.1f}, false),
      box(6, "FarWall", {0, 1, kWallFace + 0.1f}, {8, 2, 0.2f}, {0.1f, 0.1f, 0.9f}, false),
      // Three instances at the origin, turned about x.
      node(7, "Replicator", "Rays", 1,
           {vec3("instance position", 0, 0, 0), vec3("instance rotation", 90, 0, 0), vec3("replicas", 3, 1, 1)}),
      node(8, "InstancingTraceBounces", "Bounces", 2, {vec3("Position", 0, 1, 0), scalar("Bounces", kInt, 3)},
           {{"inst", {701}}}),
      node(9, "InstancingVoxelizer", "Cells", 2,
           {vec3("Resolution", 16, 16, 16), scalar("Occupancy Sampling LOD", kFloat, 3),
            scalar("Color Sampling LOD", kFloat, 3)}),
      node(10, "Voxelizer", "Voxelizer", 0,
           {vec3("Position", 0, 1, 0), vec3("Scale", 8, 8, 8), scalar("Automatic Bounding Box", kBool, 0)}),
      node(12, "OutputBuffer", "Output", 1, json::array(), {{"img", {101}}}),
      // A point light above the crate: the voxel colours are the lit colours.
      node(13, "Light", "Lamp", 2,
           {scalar("type", kEnum, 0), vec3("position", -1.5f, 3, -1.5f), scalar("intensity", kFloat, 5)}),
      // The voxel node's cells drawn as cubes (half a unit, a cell's spacing), lifted by
      // kCellCubesLift above where the cells lie, so the crate does not hide them.
      cellCubes(),
  };
  json all = components;
  if (raytracer) all.push_back(node(11, "Raytracer", "Raytracer", 0, json::array()));
  return json{{"components", all}}.dump(2);
}

}  // namespace voxelbounces
