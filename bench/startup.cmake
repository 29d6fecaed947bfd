set(BENCH_DEPS_startup app_lib)
