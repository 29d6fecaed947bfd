// Cold start of the sample's programs through the program library: the renderer's programs (every
// frame of the sample draws with them) requested from an empty library with an empty on-disk
// cache and an empty stage cache, as a new user's first start builds them. Beside it, in the same
// run: the same programs asked again from the full library (what every later request costs), and
// the reference, the compiler alone: each of their preprocessed stages compiled once by shaderc
// directly, with the pipeline's options (the pipeline compiles each stage twice: once to learn its
// resources, once with their bindings).
//
// The shaders are the repository's ("assets/shaders" under the working directory; bench/run runs
// from the repository), copied to a temporary folder that holds the cache.
#include <benchmark/benchmark.h>
#include <shaderc/shaderc.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "compiler_reference.h"
#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/core/poll.h"
#include "engine/pipeline/program_library.h"
#include "engine/renderer/renderer_programs.h"
#include "engine/shaders/shader.h"
#include "engine/shaders/shader_compile.h"
#include "engine/shaders/shader_preprocess.h"

namespace fs = std::filesystem;

namespace {

struct Assets {
  fs::path dir = fs::temp_directory_path() / "drevlin_bench_program_library";
  bool ok = false;
  Assets() {
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::error_code error;
    fs::copy("assets/shaders", dir / "shaders", fs::copy_options::recursive, error);
    ok = !error;
    consoleLogging = false;
    log_reset((dir / "app_log.txt").c_str());
    dataSetBasePath((dir.string() + "/").c_str());
    shaderResetCacheFolder();
  }
  ~Assets() {
    programLibraryReleaseAll();
    resReset();
    shaderStageCacheClear();
    log_reset();
    fs::remove_all(dir);
  }
};

std::vector<ProgramDesc> samplePrograms() {
  std::vector<ProgramDesc> list;
  for (int i = 0; i < int(RendererProgram::Count); ++i) list.push_back(rendererProgramDesc(RendererProgram(i)));
  return list;
}

void coldStart(benchmark::State& state, const Assets& assets, const std::vector<ProgramDesc>& list) {
  state.PauseTiming();
  programLibraryReleaseAll();
  fs::remove_all(assets.dir / "shaders_cache");
  shaderStageCacheClear();
  state.ResumeTiming();
  programLibraryPrewarm(list);
}

void BM_LibraryColdStart(benchmark::State& state) {
  Assets assets;
  if (!assets.ok) state.SkipWithError("assets/shaders not found (run from the repository)");
  const std::vector<ProgramDesc> list = samplePrograms();
  for (auto _ : state) coldStart(state, assets, list);
  for (const ProgramDesc& desc : list)
    if (programLibraryGet(desc)->error) state.SkipWithError("a program of the list failed to build");
  state.counters["programs"] = double(list.size());
}
BENCHMARK(BM_LibraryColdStart)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LibraryRequestsWhenBuilt(benchmark::State& state) {
  Assets assets;
  const std::vector<ProgramDesc> list = samplePrograms();
  programLibraryPrewarm(list);
  for (auto _ : state)
    for (const ProgramDesc& desc : list) benchmark::DoNotOptimize(programLibraryGet(desc));
  state.counters["programs"] = double(list.size());
}
BENCHMARK(BM_LibraryRequestsWhenBuilt)->Unit(benchmark::kMicrosecond);

// The stages of the list, as the pipeline hands them to the compiler.
std::vector<ReferenceStage> referenceStages(const std::vector<ProgramDesc>& list) {
  std::vector<ReferenceStage> stages;
  for (const ProgramDesc& desc : list) {
    bool loaded = true;
    if (!desc.compute.empty()) {
      loaded = addReferenceStage(stages, desc.compute, shaderc_compute_shader, desc.defines);
    } else {
      loaded = addReferenceStage(stages, desc.vertex, shaderc_vertex_shader, desc.defines) &&
               addReferenceStage(stages, desc.fragment, shaderc_fragment_shader, desc.defines);
    }
    if (!loaded) return {};
  }
  return stages;
}

void BM_CompilerAloneReference(benchmark::State& state) {
  Assets assets;
  const std::vector<ReferenceStage> stages = referenceStages(samplePrograms());
  if (stages.empty()) state.SkipWithError("the stages failed to load");
  compileReferenceStages(state, stages);
  state.counters["stages"] = double(stages.size());
}
BENCHMARK(BM_CompilerAloneReference)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
