#pragma once
// Project files a test writes for itself:
// - graphjson: the pieces of a graph.json text (a variable, an input with its linked output ids, a
//   component with inputs, outputs and variables), joined as the graph loader reads them;
// - loadOneProjectOnce: one such project written beside a copy of the repository's "shaders" and
//   "internal" folders, that folder made the asset base, and the project loaded the way start-up
//   loads it ("-project <name> -record"), once per process.
// Tests that include it define DREVLIN_SOURCE_DIR (the repository's root).
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data.h"
#include "support/command_line.h"
#include "support/gpu/program_run.h"
#include "support/test_paths.h"

namespace graphjson {

inline std::string vec3(const char* name, float x, float y, float z) {
  char text[200];
  std::snprintf(text, sizeof text, R"({"name": "%s", "type": 5, "value": {"x": %g, "y": %g, "z": %g}})", name, x, y, z);
  return text;
}
inline std::string scalar(const char* name, int type, float v) {
  char text[160];
  std::snprintf(text, sizeof text, R"({"name": "%s", "type": %d, "value": {"v": %g}})", name, type, v);
  return text;
}
inline std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}
// An input pin: its name and the ids of the outputs linked to it.
inline std::string input(const char* name, const std::vector<int>& outputs) {
  std::vector<std::string> ids;
  for (int o : outputs) ids.push_back(std::to_string(o));
  return R"({"name": ")" + std::string(name) + R"(", "outputs": [)" + join(ids) + "]}";
}
// One component: its inputs, output ids and variables (`children`: further branch members, each
// followed by ", ").
inline std::string node(int id, const char* type, const char* name, const std::vector<std::string>& inputs,
                        const std::vector<int>& outputs, const std::vector<std::string>& variables,
                        const std::string& children = "") {
  std::vector<std::string> outs;
  for (int o : outputs) outs.push_back(R"({"id": )" + std::to_string(o) + "}");
  return R"({"id": )" + std::to_string(id) + R"(, "name": ")" + name + R"(", "type": ")" + type +
         R"(", "parent_id": 0, "inputs": [)" + join(inputs) + R"(], "outputs": [)" + join(outs) +
         R"(], "variables": {"branch_name": ")" + name + R"(", )" + children + R"("variables": [)" + join(variables) +
         "]}}";
}

}  // namespace graphjson

// Project `name` with graph.json `graph` and resources.json `resources`, its sequencer one range
// over the whole timeline, and the sample project's `sampleFiles` copied beside them; loaded the
// first time it is asked for, in a folder kept for the process (the loaded project reads from it).
// Returns the project's folder.
inline std::filesystem::path loadOneProjectOnce(const std::string& name, const std::string& graph,
                                                const std::string& resources = R"({"scene_uri_resources": []})",
                                                std::initializer_list<const char*> sampleFiles = {}) {
  namespace fs = std::filesystem;
  static std::map<std::string, fs::path>* loaded = new std::map<std::string, fs::path>();
  if (auto found = loaded->find(name); found != loaded->end()) return found->second;
  // Kept for the process, reachable from here: the loaded project reads from the folder.
  static std::vector<std::unique_ptr<testpaths::TempDir>>* folders =
      new std::vector<std::unique_ptr<testpaths::TempDir>>();
  static std::vector<std::unique_ptr<TestCommandLine>>* lines = new std::vector<std::unique_ptr<TestCommandLine>>();
  testpaths::TempDir* folder = folders->emplace_back(std::make_unique<testpaths::TempDir>()).get();
  testpaths::copy_engine_assets(folder->path);
  const fs::path project = folder->path / "projects" / name;
  fs::create_directories(project);
  const fs::path sample = fs::path(DREVLIN_SOURCE_DIR) / "assets" / "projects" / "sample";
  for (const char* f : sampleFiles) fs::copy(sample / f, project / f);
  testpaths::write_file(project / "resources.json", resources);
  testpaths::write_file(project / "sequencer.json",
                        R"({"global": {"frame_current": 0, "frame_end": 100000, "frame_start": 0},
                           "projects": [{"name": ")" +
                            name + R"(", "ranges": [{"frame_end": 100000, "frame_start": 0}]}]})");
  testpaths::write_file(project / "graph.json", graph);
  dataSetBasePath(folder->str().c_str());
  TestCommandLine* line =
      lines->emplace_back(std::make_unique<TestCommandLine>(std::vector<std::string>{"-project", name, "-record"}))
          .get();
  line->use();
  loadProjectAsThePlayerDoes(name);
  (*loaded)[name] = project;
  return project;
}
