// Matrix products and Euler/quaternion conversions, as the scene transforms use them per frame.
#include <benchmark/benchmark.h>

#include "engine/core/math.h"

static void BM_MatrixMultiply(benchmark::State& state) {
  Matrix a, b, out;
  MatrixFromEulerDegrees(&a, 10, 20, 30);
  MatrixFromEulerDegrees(&b, -40, 50, 60);
  for (auto _ : state) {
    MatrixMultiply(a, &out, b);
    benchmark::DoNotOptimize(out);
    // Nudging one element of `a` each iteration changes the product's input, so the multiply
    // cannot be computed once and reused across iterations.
    a[3] += 0.001f;
  }
}
BENCHMARK(BM_MatrixMultiply);

static void BM_QuaternionFromEulerDegrees(benchmark::State& state) {
  Quaternion q;
  float x = 0;
  for (auto _ : state) {
    QuaternionFromEulerDegrees(&q, x, 2 * x, -x);
    benchmark::DoNotOptimize(q);
    // Advancing `x` by 0.37 gives every call new angles, which keeps the conversion from being
    // folded into a constant.
    x += 0.37f;
  }
}
BENCHMARK(BM_QuaternionFromEulerDegrees);

static void BM_QuaternionSlerp(benchmark::State& state) {
  Quaternion a, b, out;
  QuaternionFromEulerDegrees(&a, 10, 20, 30);
  QuaternionFromEulerDegrees(&b, 100, -20, 75);
  float t = 0;
  for (auto _ : state) {
    QuaternionSlerp(&out, t, a, b);
    benchmark::DoNotOptimize(out);
    // `t` climbs by 0.01 and returns to 0 only after it exceeds 1, so each sweep also passes one
    // `t` just above 1.
    t = t > 1 ? 0 : t + 0.01f;
  }
}
BENCHMARK(BM_QuaternionSlerp);
