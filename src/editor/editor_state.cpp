// The editor state file "{0}/ui_state.json" of a project: which windows are open and how the
// viewport shows the scene, all of it the editor's own state record (uiState).
#include "editor/editor_state.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>

#include "editor/editor.h"
#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/graph/project.h"

using json = nlohmann::json;

namespace {

std::string stateFile(const Project& project) { return fmt::format("{0}/ui_state.json", project.path); }

// `value` takes member `key` of `object` converted to int (a floating-point number truncated),
// when the member is there and the result lies in [0, count); a value outside that range, or not
// finite, is ignored with a warning. A member that is not a number is the library's type error.
void readIndex(const json& object, const char* key, int count, int& value) {
  auto it = object.find(key);
  if (it == object.end()) return;
  const double number = it->get<double>();
  if (!std::isfinite(number) || number < 0.0 || number >= double(count)) {
    LOG_WARN_AS("ui_load_cvar_status", "Ignored \"%s\": %s (expected 0 to %d)", key, it->dump().c_str(), count - 1);
    return;
  }
  value = int(number);
}

}  // namespace

bool ui_json_get_bool(const json& value, const char* key) {
  if (!value.is_object()) return false;
  auto it = value.find(key);
  if (it == value.end()) return false;
  return it->get<bool>();
}

void ui_load_cvar_status() {
  EditorState& ui = uiState();
  if (currentProject) {
    const std::string path = stateFile(*currentProject);
    const std::string full = dataFullPath(path);
    LOG_INFO_AS("ui_load_cvar_status", "Loading ui_state.json file from %s", (assetBasePath + path).c_str());
    DataLoadError readError;
    char* text = dataLoadFile(path.c_str(), nullptr, &readError);
    // A file that is there but does not load is kept: the save moves it aside
    // ("<path>.broken-<time>") before it writes the state over it.
    bool broken = false;
    if (!text) {
      LOG_WARN_AS("ui_load_cvar_status", "Failed to load file. Using Defaults");
      broken = !readError.missing;
      if (broken)
        LOG_ERROR_AS("ui_load_cvar_status", "The editor state file %s did not load: %s", full.c_str(),
                     readError.reason.c_str());
    } else {
      try {
        const json state = json::parse(text);
        // A member that is not an object would read as all false: refused like a type error,
        // stopping the reading there.
        std::string refusal =
            state.is_object() ? "" : std::string("the file is not a JSON object but ") + state.type_name();
        auto member = [&](const char* key) -> const json* {
          if (!refusal.empty() || !state.contains(key)) return nullptr;
          const json& value = state[key];
          if (!value.is_object())
            refusal = std::string("\"") + key + "\" must be an object, but is " + value.type_name();
          return refusal.empty() ? &value : nullptr;
        };
        const json* opengl = member("opengl");
        ui.openglDebug = opengl && ui_json_get_bool(*opengl, "debug");
        if (const json* windows = member("windows")) {
          ui.showEventLog = ui_json_get_bool(*windows, "logger");
          ui.showGpuQueries = ui_json_get_bool(*windows, "gpu_queries");
          ui.showGraphProcessing = ui_json_get_bool(*windows, "graph_processing");
        }
        if (const json* rendering = member("rendering")) {
          readIndex(*rendering, "bbox", kRendererWindowBBoxModes, ui.viewport.bboxMode);
          readIndex(*rendering, "main", kRendererWindowImages, ui.viewport.image);
        }
        if (!refusal.empty()) {
          LOG_ERROR_AS("ui_load_cvar_status", "The editor state file %s did not load: %s", full.c_str(),
                       refusal.c_str());
          broken = true;
        }
      } catch (const json::exception& e) {
        LOG_ERROR_AS("ui_load_cvar_status", "Failed:%s", e.what());
        LOG_ERROR_AS("ui_load_cvar_status", "The editor state file %s did not load: %s", full.c_str(), e.what());
        broken = true;
      }
      std::free(text);
    }
    dataRememberBroken(full, broken);
  }
  saveHandlerAdd(ui_save_state);
}

std::string ui_state_text() {
  const EditorState& ui = uiState();
  json state;
  state["opengl"]["debug"] = ui.openglDebug;
  state["rendering"]["bbox"] = ui.viewport.bboxMode;
  state["rendering"]["main"] = ui.viewport.image;
  state["windows"]["gpu_queries"] = ui.showGpuQueries;
  state["windows"]["graph_processing"] = ui.showGraphProcessing;
  state["windows"]["logger"] = ui.showEventLog;
  return state.dump(4);
}

// Written through a temporary file; a failure is reported ("Not saved: ...") and counted, so
// the program's exit status says something was not saved.
void ui_save_state() {
  if (!currentProject) return;
  const std::string path = dataFullPath(stateFile(*currentProject));
  const DataSaveResult result = dataSaveFile(path, ui_state_text());
  if (result.ok() && !result.aside.empty())
    LOG_WARN_AS("ui_save_state", "The editor state file that did not load was kept as %s", result.aside.c_str());
  if (!result.ok())
    LOG_ERROR_AS("ui_save_state", "The editor state was not saved to %s: %s", path.c_str(), result.reason.c_str());
}
