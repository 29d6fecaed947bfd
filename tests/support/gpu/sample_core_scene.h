#pragma once
// The bundled sample show's core scene, for tests that build on a small known scene: the sample's
// own graph file kept to its first nodes (scene player, camera, the "Spot" light, the floor, the
// two cubes, the "Painted" material and the image output node, with the values the file gives
// them) and without what the show adds for its sections (ray tracer, voxelizer, torus, grid,
// orb, sparks, area light, the sky, ambient occlusion, voxel light and fog, the meshes' marks for the ray
// tracer and the voxelizer, the post chain, the titles' overlay and the timeline's keyed tracks).
// Tests that define DREVLIN_SOURCE_DIR (the repository's root) include it.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "support/test_paths.h"

namespace samplecore {

inline const std::set<std::string>& coreNames() {
  static const std::set<std::string> names = {"Sceneplayer", "Camera",     "Spot",    "Floor",
                                              "Cube",        "Cube Small", "Painted", "Output"};
  return names;
}

// The scene player's variables the show turns on for its sections.
inline bool showOnlyPlayerVariable(const std::string& name) {
  return name == "Screen Space Ambient Occlusion" || name == "SSAO Intensity" || name == "SSAO Radius" ||
         name == "VX Illumination Strength" || name == "VX Occlusion Strength" || name == "envmap" ||
         name == "envmap intensity";
}

// The variables the show gives the core's meshes for the ray tracer and the voxelizer, in a
// component's branch and the branches below it.
inline void stripShowOnly(nlohmann::json& branch) {
  if (branch.contains("variables")) {
    nlohmann::json& variables = branch["variables"];
    variables.erase(std::remove_if(variables.begin(), variables.end(),
                                   [](const nlohmann::json& v) {
                                     return v["name"] == "reflect" || v["name"] == "voxelize" ||
                                            v["name"] == "reflective";
                                   }),
                    variables.end());
  }
  if (branch.contains("children"))
    for (nlohmann::json& child : branch["children"]) stripShowOnly(child);
}

// `show` (the sample's graph file) kept to its core: the other components go, with every link to
// their outputs, the output node's post chain and the scene player's section settings.
inline nlohmann::json graph(const nlohmann::json& show) {
  nlohmann::json out = {{"components", nlohmann::json::array()}};
  std::set<int> kept;
  for (const nlohmann::json& c : show["components"])
    if (coreNames().count(c["name"].get<std::string>()))
      for (const nlohmann::json& o : c["outputs"]) kept.insert(o["id"].get<int>());
  for (nlohmann::json c : show["components"]) {
    if (!coreNames().count(c["name"].get<std::string>())) continue;
    if (c.contains("inputs")) {
      nlohmann::json inputs = nlohmann::json::array();
      for (nlohmann::json in : c["inputs"]) {
        if (c["type"] == "OutputBuffer" && in["name"] == "post") continue;
        nlohmann::json links = nlohmann::json::array();
        for (const nlohmann::json& l : in["outputs"])
          if (kept.count(l.get<int>())) links.push_back(l);
        in["outputs"] = links;
        inputs.push_back(in);
      }
      c["inputs"] = inputs;
    }
    if (c["type"] == "Sceneplayer") {
      nlohmann::json& variables = c["variables"]["variables"];
      variables.erase(std::remove_if(variables.begin(), variables.end(),
                                     [](const nlohmann::json& v) { return showOnlyPlayerVariable(v["name"]); }),
                      variables.end());
      nlohmann::json& children = c["variables"]["children"];
      children.erase(std::remove_if(children.begin(), children.end(),
                                    [](const nlohmann::json& b) { return b["branch_name"] == "Volumetric Fog"; }),
                     children.end());
    }
    stripShowOnly(c["variables"]);
    out["components"].push_back(c);
  }
  return out;
}

// The repository's sample graph file, kept to its core.
inline nlohmann::json repositoryGraph() {
  return graph(nlohmann::json::parse(
      testpaths::read_file(std::filesystem::path(DREVLIN_SOURCE_DIR) / "assets/projects/sample/graph.json")));
}

// Links output pin `pin` to the image output node's "post" input of `graph` (the core keeps none).
inline void linkPost(nlohmann::json& graph, int pin) {
  for (nlohmann::json& c : graph["components"])
    if (c["type"] == "OutputBuffer") c["inputs"].push_back({{"name", "post"}, {"outputs", {pin}}});
}

// Rewrites the sample of an assets folder (a test's copy) to its core: the graph file kept to its
// core and the timeline file without its keyed tracks (the variables stay as stored).
inline void reduce(const std::filesystem::path& assets) {
  const std::filesystem::path file = assets / "projects/sample/graph.json";
  testpaths::write_file(file, graph(nlohmann::json::parse(testpaths::read_file(file))).dump(2));
  const std::filesystem::path timeline = assets / "projects/sample/sequencer.json";
  nlohmann::json tracks = nlohmann::json::parse(testpaths::read_file(timeline));
  tracks.erase("components");
  testpaths::write_file(timeline, tracks.dump(2));
}

// A copy of the repository's assets folder, kept for the process, whose sample is the core.
inline std::filesystem::path assetsCopy() {
  static testpaths::TempDir* copy = nullptr;
  if (!copy) {
    copy = new testpaths::TempDir();
    std::filesystem::copy(std::filesystem::path(DREVLIN_SOURCE_DIR) / "assets", copy->path,
                          std::filesystem::copy_options::recursive);
    reduce(copy->path);
  }
  return copy->path;
}

}  // namespace samplecore
