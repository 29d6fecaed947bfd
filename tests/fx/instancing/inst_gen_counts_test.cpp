// The image node's instance count: its two "Replicas" floats reach the GPU as a grid of at most
// 1048576 cells, whatever they hold.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/renderer/instancing.h"
#include "fx/instancing/gpu_generators.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The image node's grid: each side truncated and at least 1, the product clamped in 64 bits.
TEST(GeneratorCounts, GridSidesAndTheirProduct) {
  struct Case {
    float x, y;
    uint32_t columns, rows, count;
  };
  const Case cases[] = {
      {8, 8, 8, 8, 64},
      {2.9f, 3.9f, 2, 3, 6},
      {0, 5, 1, 5, 5},  // no columns still lays one
      {-4, 2, 1, 2, 2},
      {kNaN, 3, 1, 3, 3},
      {3000, 3000, 3000, 3000, kInstancingMaxCount},              // 9,000,000 cells
      {1048576, 1048576, 1048576, 1048576, kInstancingMaxCount},  // 2^40 in 64 bits, not wrapped to 0
      {1e30f, 2, kInstancingMaxCount, 2, kInstancingMaxCount},
      {kInf, kInf, kInstancingMaxCount, kInstancingMaxCount, kInstancingMaxCount},
      {65536, 65536, 65536, 65536, kInstancingMaxCount},  // 2^32: a 32-bit product would give 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " x " << c.y);
    uint32_t columns = 0, rows = 0;
    EXPECT_EQ(instancingGeneratorGridCount(c.x, c.y, &columns, &rows), c.count);
    EXPECT_EQ(columns, c.columns);
    EXPECT_EQ(rows, c.rows);
  }
}

}  // namespace
