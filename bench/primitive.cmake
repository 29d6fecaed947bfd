set(BENCH_DEPS_primitive fx_geometry fx_scene)
