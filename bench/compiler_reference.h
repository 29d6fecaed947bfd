#pragma once
// The compiler-alone reference of the shader benchmarks: the full texts the pipeline hands shaderc
// for each stage (version line, line-directive extension, defines, then the preprocessed source
// with its own version line commented out), compiled with the engine's options and nothing else.
#include <benchmark/benchmark.h>
#include <shaderc/shaderc.hpp>

#include <string>
#include <vector>

#include "engine/shaders/shader.h"
#include "engine/shaders/shader_preprocess.h"

struct ReferenceStage {
  std::string text;
  shaderc_shader_kind kind;
};

// Adds the stage of `path` with `defines`; false when it does not load.
inline bool addReferenceStage(std::vector<ReferenceStage>& stages, const std::string& path, shaderc_shader_kind kind,
                              const ShaderDefines& defines) {
  std::vector<std::string> included, notes;
  std::string source;
  if (!shaderLoadPreprocessInclude(path, defines, included, notes, source)) return false;
  const size_t version = source.find("#version");
  if (version != std::string::npos) source[version] = source[version + 1] = '/';
  stages.push_back(
      {"#version 460\n#extension GL_GOOGLE_cpp_style_line_directive : require\n" + shaderBuildDefines(defines) + source,
       kind});
  return true;
}

// Each iteration compiles every stage once with the options the engine gives shaderc.
inline void compileReferenceStages(benchmark::State& state, const std::vector<ReferenceStage>& stages) {
  shaderc::Compiler compiler;
  shaderc::CompileOptions options;
  options.SetAutoBindUniforms(true);
  options.SetGenerateDebugInfo();
  options.SetTargetSpirv(shaderc_spirv_version_1_5);
  options.SetAutoMapLocations(true);
  options.SetTargetEnvironment(shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_3);
  for (auto _ : state) {
    for (const ReferenceStage& stage : stages) {
      shaderc::SpvCompilationResult result =
          compiler.CompileGlslToSpv(stage.text, stage.kind, "reference", "main", options);
      if (result.GetCompilationStatus() != shaderc_compilation_status_success)
        state.SkipWithError("a reference stage failed to compile");
      benchmark::DoNotOptimize(result.cbegin());
    }
  }
}
