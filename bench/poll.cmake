set(BENCH_DEPS_poll engine_core)
