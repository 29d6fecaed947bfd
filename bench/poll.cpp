// One poll of the file-change poller on the real file system, by number of watched files: the
// per-frame cost stays bounded by the query budget however many files are registered.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/core/data.h"
#include "engine/core/poll.h"

static void BM_PollRealFiles(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / "drevlin_bench_poll";
  fs::create_directories(dir);
  std::snprintf(assetBasePath, sizeof assetBasePath, "%s/", dir.c_str());
  resReset();
  for (int i = 0; i < state.range(0); ++i) {
    const std::string name = "f" + std::to_string(i) + ".glsl";
    std::ofstream(dir / name) << "void main(){}";
    resRegister(name, [](ResourceWatch*, void*) {}, nullptr);
  }
  for (auto _ : state) resUpdateAll();
  resReset();
  fs::remove_all(dir);
}
BENCHMARK(BM_PollRealFiles)->Arg(8)->Arg(32)->Arg(1024);
