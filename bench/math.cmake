set(BENCH_DEPS_math engine_core)
