// Fuzz target of the resources file: the input is read as a project's resources file and as the
// gradient file, then saved back into text. The asset loads are replaced by stand-ins that add
// records without files, so no input reaches a file outside the fuzzer's own.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/scene/atlas.h"
#include "engine/scene/loaders/resources_file.h"
#include "engine/scene/resource_records.h"
#include "engine/scene/scene_resource.h"

namespace {

Object* noMesh(const char*) { return nullptr; }
bool noScene(const char*) { return false; }
void emptyEnvMap(ResourceManager* manager, const std::string& name, const std::string& path) {
  add_envmap_resource(manager, name, nullptr, nullptr)->path = path;
}
void emptyTexture(ResourceManager* manager, const std::string& name, const std::string& path) {
  add_texture_resource(manager, name, nullptr)->path = path;
}

// Records are never freed by the manager; the fuzz target frees what each input made.
void release(ResourceManager& manager, std::vector<Resource*>& made) {
  for (auto& [name, record] : manager.resources) made.push_back(record);
  manager.resources.clear();
}

const std::string& folder() {
  static const std::string base = [] {
    std::string dir = (std::filesystem::temp_directory_path() / ("drevlin_resources_fuzz_" + std::to_string(getpid())))
                          .string();
    std::filesystem::create_directories(dir);
    return dir + "/";
  }();
  return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  consoleLogging = false;
  dataSetBasePath(folder().c_str());
  resourcesFileLoaders = {noMesh, noScene, emptyEnvMap, emptyTexture};
  {
    std::ofstream out(folder() + "resources.json", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  ResourceManager manager;
  ResourceManager* previous = currentResources;
  currentResources = &manager;
  LoadResources(&manager, "resources.json");
  LoadGradientResources("resources.json");
  const std::string text = ResourcesFileText(&manager, true, true);
  (void)text;
  dataRememberBroken(folder() + "resources.json", false);
  currentResources = previous;

  std::vector<Resource*> made;
  release(manager, made);
  for (Resource* record : made) {
    if (record->type == ResourceType_Gradient) delete static_cast<GradientResource*>(record)->gradient;
    delete record;
  }
  return 0;
}
