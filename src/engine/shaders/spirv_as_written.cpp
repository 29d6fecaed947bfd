/*
 * Compiles GLSL text to SPIR-V words with shaderc in a single call, after mapping the engine's
 * stage type to a shaderc shader kind. The call runs with fixed Vulkan and SPIR-V targets, and the
 * text goes through no preprocessing or caching here. Compiler messages come back through an
 * optional string.
 */
#include "engine/shaders/spirv_as_written.h"

#include <shaderc/shaderc.hpp>

#include "engine/shaders/shader_compile.h"
#include "engine/shaders/shader_files.h"

std::vector<uint32_t> shaderCompileAsWritten(const std::string& name, const std::string& text, ShaderStageType type,
                                             std::string* messages) {
  // Any stage the switch does not name, the vertex stage included, compiles as a vertex shader.
  shaderc_shader_kind kind = shaderc_vertex_shader;
  switch (type) {
    case SHADER_STAGE_FRAGMENT:
      kind = shaderc_fragment_shader;
      break;
    case SHADER_STAGE_GEOMETRY:
      kind = shaderc_geometry_shader;
      break;
    case SHADER_STAGE_TESS_EVAL:
      kind = shaderc_tess_evaluation_shader;
      break;
    case SHADER_STAGE_TESS_CONTROL:
      kind = shaderc_tess_control_shader;
      break;
    case SHADER_STAGE_COMPUTE:
      kind = shaderc_compute_shader;
      break;
    default:
      break;
  }
  shaderc::Compiler compiler;
  shaderc::CompileOptions options;
  options.SetTargetSpirv(shaderc_spirv_version_1_5);
  options.SetTargetEnvironment(shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_3);
  // The counter goes up for every attempt, including failed ones.
  ++shaderCompilerInvocations;
  shaderc::SpvCompilationResult result = compiler.CompileGlslToSpv(text, kind, name.c_str(), "main", options);
  // The messages are filled even on success, where they hold warnings or nothing.
  if (messages) *messages = shaderValidUtf8(result.GetErrorMessage());
  // Failure gives an empty vector; callers tell failure by emptiness.
  if (result.GetCompilationStatus() != shaderc_compilation_status_success) return {};
  return std::vector<uint32_t>(result.cbegin(), result.cend());
}
