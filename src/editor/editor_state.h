#pragma once
// The editor state file's JSON helper.
#include <nlohmann/json_fwd.hpp>

// False when `value` has no member `key` (also when it is not an object); the member when it is
// a boolean; otherwise the JSON library's type error 302 ("type must be boolean, but is ...").
bool ui_json_get_bool(const nlohmann::json& value, const char* key);
