#pragma once
// Writing a project's graph file in a test: variables of the kinds the loader reads and nodes
// whose outputs are numbered id * 100 + 1, id * 100 + 2, ... in pin order (the record outputs,
// then the "entity" pin of a node with a placement), inputs linked to such output ids.
#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace graphfile {
using json = nlohmann::json;

constexpr int kFloat = 0, kInt = 1, kColor = 4, kFloat3 = 5, kEnum = 6, kBool = 9;

inline json scalar(const char* name, int type, float v) {
  return {{"name", name}, {"type", type}, {"value", {{"v", v}}}};
}
inline json vec3(const char* name, float x, float y, float z) {
  return {{"name", name}, {"type", kFloat3}, {"value", {{"x", x}, {"y", y}, {"z", z}}}};
}
inline json color(const char* name, float r, float g, float b) {
  return {{"name", name}, {"type", kColor}, {"value", {{"r", r}, {"g", g}, {"b", b}, {"a", 1}}}};
}
// A texture variable naming resource `resource` (a texture resource, type 15).
inline json texture(const char* name, const std::string& resource) {
  return {{"name", name}, {"type", 10}, {"value", {{"resource_name", resource}, {"resource_type", 15}}}};
}
// A text variable (a program's source).
inline json text(const char* name, const std::string& value) {
  return {{"name", name}, {"type", 12}, {"value", {{"text", value}}}};
}
inline json node(int id, const char* type, const char* name, int outputs, const json& variables,
                 const std::vector<std::pair<const char*, std::vector<int>>>& inputs = {}) {
  json out = json::array();
  for (int i = 1; i <= outputs; ++i) out.push_back({{"id", id * 100 + i}});
  // A one-element brace list is that element, not an array of it.
  const json list = variables.is_array() ? variables : json::array({variables});
  json in = json::array();
  for (const auto& [pin, links] : inputs) in.push_back({{"name", pin}, {"outputs", links}});
  return {{"id", id},
          {"type", type},
          {"name", name},
          {"parent_id", 0},
          {"outputs", out},
          {"inputs", in},
          {"variables", {{"branch_name", name}, {"variables", list}}}};
}
// Gives the node a child branch "materials" / "Material 0" (or `slot`) with these variables, as
// the nodes that keep a slot per material of their geometry do (the primitive, the mesh renderer).
inline void materialSlot(json& n, const json& variables, const char* slot = "Material 0") {
  json branch = {{"branch_name", slot}, {"variables", variables}};
  n["variables"]["children"] =
      json::array({{{"branch_name", "materials"}, {"variables", json::array()}, {"children", json::array({branch})}}});
}
// Gives the node a child branch "materials" holding these variables itself, as the nodes that keep
// their one slot right in it do (the particle renderers).
inline void materialsBranch(json& n, const json& variables) {
  n["variables"]["children"] = json::array({{{"branch_name", "materials"}, {"variables", variables}}});
}
}  // namespace graphfile
