set(BENCH_DEPS_scene engine_scene)
