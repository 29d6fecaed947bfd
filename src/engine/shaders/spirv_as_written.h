#pragma once
// GLSL to SPIR-V for the few modules that live outside the engine's binding conventions (the
// user interface's renderer owns its pipeline layout): the text is compiled once, as written,
// with its own set and binding qualifiers, no preprocessing, no renumbering, no cache.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/shaders/shader.h"

// The module's words, or empty when the text does not compile; `messages` (when given) then
// receives the compiler's text. Targets Vulkan 1.3, SPIR-V 1.5, like every other stage.
std::vector<uint32_t> shaderCompileAsWritten(const std::string& name, const std::string& text, ShaderStageType type,
                                             std::string* messages = nullptr);
