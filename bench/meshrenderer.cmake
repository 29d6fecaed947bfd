set(BENCH_DEPS_meshrenderer fx_scene)
