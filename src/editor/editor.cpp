#include "editor/editor.h"

#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_vulkan.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/core/timer.h"
#include "engine/graph/graph.h"
#include "engine/graph/project.h"
#include "engine/graph/registry.h"
#include "sequencer/sequencer.h"

std::vector<std::string> droppedFiles;

void uiSetup() {
  saveHandlerAdd(ui_save_state);
  saveHandlerAdd(ui_save_project_files);
  if (ImGui::GetCurrentContext()) {
    std::string font = dataFullPath("fonts/ui/ProggyTiny.ttf");
    ImGuiIO& io = ImGui::GetIO();
    FILE* probe = std::fopen(font.c_str(), "rb");
    if (probe) {
      std::fclose(probe);
      io.Fonts->AddFontFromFileTTF(font.c_str(), 10.0f);
    } else {
      io.Fonts->AddFontDefault();
    }
  }
}

void uiTogglePause() {
  using namespace System::Timer;
  if (syncToAudio) {
    audioPaused = !audioPaused;
    return;
  }
  if (!timeSource.paused) {
    timeSource.paused = 1;
    timeSource.pauseTime = timerCounterSeconds();
  } else {
    timeSource.startTime += timerCounterSeconds() - timeSource.pauseTime;
    timeSource.paused = 0;
  }
}

void uiFrame() {
  ImGui_ImplVulkan_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();
  if (!ImGui::GetIO().WantTextInput && ImGui::IsKeyPressed(ImGuiKey_Space, false)) uiTogglePause();
}

// The editor state file keeps what the editor's windows show; it is written once they exist.
void ui_save_state() {}

namespace {

// Type names of the graph file's entries that this build has no node class for. The loader
// skips those entries, so a save would drop them. A file that is not a graph at all failed to
// load and is moved aside by Graph::Save itself.
std::vector<std::string> graphTypesNotCreatable(const std::string& fullPath) {
  std::vector<std::string> types;
  size_t size = 0;
  char* data = dataLoadFileAbsolute(fullPath, &size);
  if (!data) return types;
  const nlohmann::json root = nlohmann::json::parse(data, data + size, nullptr, false);
  std::free(data);
  if (!root.is_object()) return types;
  const auto components = root.find("components");
  if (components == root.end() || !components->is_array()) return types;
  for (const nlohmann::json& entry : *components) {
    const auto type = entry.is_object() ? entry.find("type") : entry.end();
    if (type == entry.end() || !type->is_string()) continue;
    const std::string name = type->get<std::string>();
    const ComponentTypeInfo* info = component_registry_find(name);
    if ((!info || !info->create) && std::find(types.begin(), types.end(), name) == types.end())
      types.push_back(name);
  }
  return types;
}

// Keeps a graph file whose nodes were not all loaded: it is moved aside before the save writes
// what was loaded. False when it holds such nodes and cannot be moved (then it must not be
// written over).
bool keepGraphWithNodesNotLoaded(const std::string& fullPath) {
  const std::vector<std::string> types = graphTypesNotCreatable(fullPath);
  if (types.empty()) return true;
  std::string list;
  for (const std::string& type : types) list += (list.empty() ? "" : ", ") + type;

  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
  std::error_code ec;
  std::string aside = fullPath + ".broken-" + stamp;
  for (int n = 1; std::filesystem::exists(aside, ec); ++n) aside = fullPath + ".broken-" + stamp + "-" + std::to_string(n);
  std::filesystem::rename(fullPath, aside, ec);
  if (ec) {
    LOG_ERROR("Graph file <%s> holds nodes this build cannot create (%s) and cannot be moved aside: %s; not saved",
              fullPath.c_str(), list.c_str(), ec.message().c_str());
    return false;
  }
  LOG_WARN("Graph file <%s> holds nodes this build cannot create (%s); moved aside to <%s> before saving",
           fullPath.c_str(), list.c_str(), aside.c_str());
  return true;
}

}  // namespace

void ui_save_project_files() {
  if (!currentProject) return;
  const std::string path = dataFullPath(fmt::format("{0}/graph.json", currentProject->path));
  if (keepGraphWithNodesNotLoaded(path)) Graph::Save(path);
}
