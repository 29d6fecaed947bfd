// CPU cost of a frame's ring work: 1,000 small constant blocks into the per-frame constant
// ring, then the ring advance; and the same with the whole frame advance (fence, pool resets,
// timing read-back, releases).
#include <benchmark/benchmark.h>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_context.h"

namespace {
void ensureDevice() {
  if (!gfxReady()) SetupVulkan(VulkanSetupOptions{});
}

void writeConstants(benchmark::State& state) {
  struct Block {
    float values[16];
  } block{};
  for (int i = 0; i < 1000; ++i) {
    block.values[0] = (float)i;
    BufferBinding b = gpubufferAllocConstant(&block, sizeof(block));
    benchmark::DoNotOptimize(b);
  }
}

void BM_ConstantRing1000Updates(benchmark::State& state) {
  ensureDevice();
  for (auto _ : state) {
    writeConstants(state);
    gpubufferAdvanceFrameRings();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ConstantRing1000Updates);

void BM_ConstantRing1000UpdatesWithFrameAdvance(benchmark::State& state) {
  ensureDevice();
  for (auto _ : state) {
    writeConstants(state);
    gfxAdvanceFrame();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ConstantRing1000UpdatesWithFrameAdvance);
}  // namespace
