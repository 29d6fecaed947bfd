// Cost of one log message that reaches only the file.
#include <benchmark/benchmark.h>

#include "engine/core/log.h"

static void BM_LogMessageToFile(benchmark::State& state) {
  consoleLogging = false;
  log_reset("/tmp/drevlin_bench_log.txt");
  for (auto _ : state) LOG_INFO_AS("bench", "value %d of <%s>", 42, "some/path.json");
  log_reset();
}
BENCHMARK(BM_LogMessageToFile);
