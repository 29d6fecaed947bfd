set(BENCH_DEPS_log engine_core)
