#pragma once
// Editing a project's graph.json as a user edits it in the editor: a component found by its name,
// a variable set (or added) in its branch or a branch below it.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace graphedit {

// Variable types as graph.json stores them.
constexpr int kFloat = 0, kColor = 4, kBool = 9, kResource = 10;

// The component named `name`, or null.
inline nlohmann::json* component(nlohmann::json& graph, const std::string& name) {
  for (nlohmann::json& c : graph["components"])
    if (c["name"] == name) return &c;
  return nullptr;
}

// Sets (or adds) a variable of a component's own branch, or of the branch at `path` below it.
inline void setVariable(nlohmann::json& node, const std::vector<std::string>& path, const std::string& name, int type,
                        const nlohmann::json& value) {
  nlohmann::json* branch = &node["variables"];
  for (const std::string& child : path) {
    nlohmann::json* found = nullptr;
    for (nlohmann::json& c : (*branch)["children"])
      if (c["branch_name"] == child) found = &c;
    if (!found) {
      (*branch)["children"].push_back({{"branch_name", child}, {"variables", nlohmann::json::array()}});
      found = &(*branch)["children"].back();
    }
    branch = found;
  }
  for (nlohmann::json& v : (*branch)["variables"])
    if (v["name"] == name) {
      v["value"] = value;
      return;
    }
  (*branch)["variables"].push_back({{"name", name}, {"type", type}, {"value", value}});
}

// The sample's "Floor" made a mirror: white, metal, smooth and reflective.
inline void makeMirror(nlohmann::json& floor) {
  const std::vector<std::string> slot = {"materials", "Material 0"};
  setVariable(floor, slot, "diffuse", kColor, {{"r", 1.0}, {"g", 1.0}, {"b", 1.0}, {"a", 1.0}});
  setVariable(floor, slot, "metalness", kFloat, {{"v", 1.0}});
  setVariable(floor, slot, "roughness", kFloat, {{"v", 0.0}});
  setVariable(floor, slot, "reflective", kBool, {{"v", 1.0}});
}

// The sample's "Cube" painted red through its "Painted" material and glowing a little, so every
// face shows in a mirror, and marked for the ray tracer.
inline void makeRedReflectedCube(nlohmann::json& painted, nlohmann::json& cube) {
  setVariable(painted, {}, "diffuse", kColor, {{"r", 0.9}, {"g", 0.04}, {"b", 0.04}, {"a", 1.0}});
  setVariable(painted, {}, "emmisive", kColor, {{"r", 0.6}, {"g", 0.0}, {"b", 0.0}, {"a", 1.0}});
  setVariable(cube, {}, "reflect", kBool, {{"v", 1.0}});
}

}  // namespace graphedit
