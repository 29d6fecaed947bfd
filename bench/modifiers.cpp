// Splicing 16 modifier factors into the surface material's fragment stage (argument 0: noise,
// distance plane and distance radial in turn; argument 1: all thirteen factor classes in turn): injectModifierFactors, then the stage built from its file
// with the blocks as defines (preprocessing and compiling, the on-disk and in-memory caches
// emptied each time). The reference beside it is the compiler alone on the same final text,
// compiled once by shaderc directly with the pipeline's options. The splice alone is measured too.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "compiler_reference.h"
#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/core/poll.h"
#include "engine/graph/registry.h"
#include "engine/shaders/shader.h"
#include "engine/shaders/shader_compile.h"
#include "fx/modifiers/modifierfactorclampfx.h"
#include "fx/modifiers/modifierfactorcurvetransferfx.h"
#include "fx/modifiers/modifierfactordistanceplanefx.h"
#include "fx/modifiers/modifierfactordistanceradialfx.h"
#include "fx/modifiers/modifierfactorhashfx.h"
#include "fx/modifiers/modifierfactorinstanceidfx.h"
#include "fx/modifiers/modifierfactormuladdfx.h"
#include "fx/modifiers/modifierfactornoisefx.h"
#include "fx/modifiers/modifierfactornormalfx.h"
#include "fx/modifiers/modifierfactorquantizepositionfx.h"
#include "fx/modifiers/modifierfactorrangeremapfx.h"
#include "fx/modifiers/modifierfactorwavetransferfx.h"
#include "fx/modifiers/modifierfactorwrapfx.h"

namespace fs = std::filesystem;

namespace {

// Resolved against the data base path that Assets sets to the scratch folder, so it names the
// copied fragment stage and not the repository's own file.
constexpr const char* kFragment = "shaders/materials/0texture.fsh";

// Each benchmark builds one of these, so every run starts from an empty scratch folder holding a
// copy of the repository's shaders. It also owns 16 modifier factor nodes, whose records are what
// injectModifierFactors reads.
struct Assets {
  fs::path dir = fs::temp_directory_path() / "drevlin_bench_modifiers";
  std::vector<std::unique_ptr<EngineComponent>> nodes;
  std::vector<Resource*> records;
  explicit Assets(bool allClasses) {
    // The folder is removed before copying so that files left by an earlier run are not there when
    // the recursive copy writes into it.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // __FILE__ is relative to the build folder (the executable's folder's parent) with Ninja.
    fs::path source = __FILE__;
    // Reading /proc/self/exe ties this path lookup to Linux.
    if (source.is_relative()) source = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / source;
    // The source sits two levels below the repository root (bench/modifiers.cpp), so two
    // parent_path calls reach the root.
    const fs::path repository = fs::weakly_canonical(source).parent_path().parent_path();
    fs::copy(repository / "assets/shaders", dir / "shaders", fs::copy_options::recursive);
    // Logging goes to a file in the scratch folder with console output off, so the benchmark's own
    // output stays readable.
    consoleLogging = false;
    log_reset((dir / "app_log.txt").c_str());
    dataSetBasePath((dir.string() + "/").c_str());
    shaderResetCacheFolder();
    const std::vector<ComponentCreateFn> spatial = {&modifierfactornoisefx::Create,
                                                    &modifierfactordistanceplanefx::Create,
                                                    &modifierfactordistanceradialfx::Create};
    const std::vector<ComponentCreateFn> all = {&modifierfactormuladdfx::Create,
                                                &modifierfactorclampfx::Create,
                                                &modifierfactornoisefx::Create,
                                                &modifierfactorwrapfx::Create,
                                                &modifierfactorwavetransferfx::Create,
                                                &modifierfactorcurvetransferfx::Create,
                                                &modifierfactordistanceradialfx::Create,
                                                &modifierfactordistanceplanefx::Create,
                                                &modifierfactorinstanceidfx::Create,
                                                &modifierfactorhashfx::Create,
                                                &modifierfactorquantizepositionfx::Create,
                                                &modifierfactorrangeremapfx::Create,
                                                &modifierfactornormalfx::Create};
    // Example: with the three spatial classes, factor i gets class i % 3, so factors 0 to 15 cycle
    // noise, plane, radial and factor 15 is noise. With all thirteen, factors 13 to 15 repeat
    // muladd, clamp and noise.
    const std::vector<ComponentCreateFn>& classes = allClasses ? all : spatial;
    for (size_t i = 0; i < 16; ++i) {
      // The nodes vector owns each factor node, and each one is named "factor0" to "factor15".
      nodes.emplace_back(classes[i % classes.size()]("factor" + std::to_string(i)));
      // The cast assumes every Create above returns a ModifierNode; records holds non-owning
      // pointers that stay valid only while nodes is alive.
      records.push_back(static_cast<ModifierNode*>(nodes.back().get())->record);
    }
  }
  // Teardown runs in reverse of setup: the nodes go first, then the resources and the stage cache,
  // then the log, and the scratch folder last.
  ~Assets() {
    nodes.clear();
    resReset();
    shaderStageCacheClear();
    log_reset();
    fs::remove_all(dir);
  }
};

// Both spliced blocks reach the stage as define values, beside the two fixed defines the surface
// material's fragment stage is built with.
ShaderDefines splicedDefines(const ModifierCodeBlocks& blocks) {
  return {{"MATERIAL_PROPERTIES_BINDING", "1"},
          {"DEFERRED_PASS", "1"},
          {"INLINE_FRAGMENT_MODIFIERS_PARAMS_BLOCK", blocks.paramsBlock},
          {"INLINE_FRAGMENT_MODIFIERS_TRANSFORM_LOCAL_BLOCK", blocks.transformBlock}};
}

void BM_SpliceSixteenFactorsOnly(benchmark::State& state) {
  // A nonzero argument selects all thirteen factor classes; zero selects the three spatial ones.
  Assets assets(state.range(0) != 0);
  for (auto _ : state) {
    ModifierCodeBlocks blocks;
    injectModifierFactors(assets.records, 0, &blocks);
    // Passing the result to DoNotOptimize keeps the compiler from discarding the splice as unused
    // work.
    benchmark::DoNotOptimize(blocks.transformBlock.data());
  }
}
BENCHMARK(BM_SpliceSixteenFactorsOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_SpliceSixteenFactorsAndBuild(benchmark::State& state) {
  Assets assets(state.range(0) != 0);
  for (auto _ : state) {
    // Emptying the on-disk and in-memory caches is kept out of the timing, so each timed build
    // preprocesses and compiles from nothing.
    state.PauseTiming();
    fs::remove_all(assets.dir / "shaders_cache");
    shaderStageCacheClear();
    state.ResumeTiming();
    ModifierCodeBlocks blocks;
    injectModifierFactors(assets.records, 0, &blocks);
    ShaderStagePtr stage = shaderBuildFromFile(kFragment, SHADER_STAGE_FRAGMENT, splicedDefines(blocks));
    if (!stage || stage->error) state.SkipWithError("the spliced stage failed to build");
  }
}
BENCHMARK(BM_SpliceSixteenFactorsAndBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CompilerAloneReference(benchmark::State& state) {
  Assets assets(state.range(0) != 0);
  // The splice runs once, outside any timing, so this reference measures only shaderc compiling
  // the same final text.
  ModifierCodeBlocks blocks;
  injectModifierFactors(assets.records, 0, &blocks);
  const ShaderDefines defines = splicedDefines(blocks);
  std::vector<ReferenceStage> stages;
  if (!addReferenceStage(stages, kFragment, shaderc_fragment_shader, defines))
    state.SkipWithError("the spliced stage failed to preprocess");
  compileReferenceStages(state, stages);
}
BENCHMARK(BM_CompilerAloneReference)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
