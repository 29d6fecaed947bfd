// Building a set of 20 programs (10 vertex/fragment, 10 compute, each with its own defines):
// cold (empty on-disk cache, two compilations per stage) against warm (a fresh process's view: the
// in-memory stage cache emptied, every stage read from the on-disk cache). The reference beside
// them is the compiler alone: the same 30 preprocessed stages compiled once each by shaderc
// directly, with one compiler and the pipeline's options.
#include <benchmark/benchmark.h>
#include <shaderc/shaderc.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compiler_reference.h"
#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/core/poll.h"
#include "engine/shaders/shader.h"
#include "engine/shaders/shader_compile.h"
#include "engine/shaders/shader_preprocess.h"

namespace fs = std::filesystem;

namespace {

const char* kCommon = R"(layout(std140) uniform FrameParams { vec4 time; };
float fixtureScale() { return 1.0 + time.x * 0.0; }
)";

const char* kVertex = R"(#version 460
#include "common.glsl"
layout(std430) readonly buffer VTXCoords { float coords[]; };
out vec2 v_uv;
void main() {
  uint i = uint(gl_VertexIndex);
  vec3 p = vec3(coords[i * 3], coords[i * 3 + 1], coords[i * 3 + 2]);
  v_uv = p.xy;
  gl_Position = vec4(p * fixtureScale() * float(VARIANT), 1.0);
}
)";

const char* kFragment = R"(#version 460
#include "common.glsl"
uniform sampler2D s_layers[4];
uniform sampler2D s_albedo;
layout(rgba8) uniform readonly image2D img_in;
layout(std140) uniform MaterialParams { vec4 tint; };
in vec2 v_uv;
out vec4 o_color;
void main() {
  vec4 c = texture(s_albedo, v_uv) + texture(s_layers[0], v_uv) + texture(s_layers[3], v_uv);
  c += imageLoad(img_in, ivec2(0));
  o_color = c * tint * fixtureScale() * float(VARIANT);
}
)";

const char* kCompute = R"(#version 460
layout(local_size_x = 8, local_size_y = 8) in;
layout(rgba16f) uniform writeonly image2D outImage;
layout(std430) readonly buffer FillParams { vec4 color; };
void main() { imageStore(outImage, ivec2(gl_GlobalInvocationID.xy), color * float(VARIANT)); }
)";

struct Assets {
  fs::path dir = fs::temp_directory_path() / "drevlin_bench_shaders";
  Assets() {
    fs::remove_all(dir);
    fs::create_directories(dir / "shaders");
    std::ofstream(dir / "shaders/common.glsl") << kCommon;
    std::ofstream(dir / "shaders/bench.vert") << kVertex;
    std::ofstream(dir / "shaders/bench.frag") << kFragment;
    std::ofstream(dir / "shaders/bench.comp") << kCompute;
    consoleLogging = false;
    log_reset((dir / "app_log.txt").c_str());
    dataSetBasePath((dir.string() + "/").c_str());
    shaderResetCacheFolder();
  }
  ~Assets() {
    resReset();
    shaderStageCacheClear();
    log_reset();
    fs::remove_all(dir);
  }
};

void build_set(benchmark::State& state) {
  std::vector<ShaderProgram*> programs;
  for (int i = 1; i <= 10; ++i) {
    ShaderDefines defines{{"VARIANT", std::to_string(i)}};
    programs.push_back(shaderProgramFromFiles("shaders/bench.vert", "shaders/bench.frag", defines));
    programs.push_back(shaderProgramCompute("shaders/bench.comp", defines));
  }
  for (ShaderProgram* p : programs) {
    if (p->error) state.SkipWithError("a fixture program failed to build");
    shaderProgramRelease(p);
  }
}

void BM_BuildProgramsCold(benchmark::State& state) {
  Assets assets;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(assets.dir / "shaders_cache");
    shaderStageCacheClear();
    state.ResumeTiming();
    build_set(state);
  }
}
BENCHMARK(BM_BuildProgramsCold)->Unit(benchmark::kMillisecond);

void BM_BuildProgramsWarm(benchmark::State& state) {
  Assets assets;
  build_set(state);  // fills the on-disk cache
  for (auto _ : state) {
    state.PauseTiming();
    shaderStageCacheClear();
    state.ResumeTiming();
    build_set(state);
  }
}
BENCHMARK(BM_BuildProgramsWarm)->Unit(benchmark::kMillisecond);

// The full texts the pipeline hands to the compiler for the set: version line, line-directive
// extension, defines, then the preprocessed source with its own version line commented out.
std::vector<ReferenceStage> reference_stages() {
  std::vector<ReferenceStage> stages;
  const std::pair<const char*, shaderc_shader_kind> files[] = {{"shaders/bench.vert", shaderc_vertex_shader},
                                                               {"shaders/bench.frag", shaderc_fragment_shader},
                                                               {"shaders/bench.comp", shaderc_compute_shader}};
  for (int i = 1; i <= 10; ++i)
    for (const auto& [path, kind] : files)
      if (!addReferenceStage(stages, path, kind, {{"VARIANT", std::to_string(i)}})) return {};
  return stages;
}

void BM_CompilerAloneReference(benchmark::State& state) {
  Assets assets;
  const std::vector<ReferenceStage> stages = reference_stages();
  if (stages.size() != 30) state.SkipWithError("the fixture stages failed to load");
  compileReferenceStages(state, stages);
}
BENCHMARK(BM_CompilerAloneReference)->Unit(benchmark::kMillisecond);

}  // namespace
