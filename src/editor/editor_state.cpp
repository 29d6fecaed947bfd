// The editor state file: which windows are open and how the viewport shows the scene.
#include "editor/editor_state.h"

#include <nlohmann/json.hpp>

bool ui_json_get_bool(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return false;
  auto it = value.find(key);
  if (it == value.end()) return false;
  return it->get<bool>();
}
