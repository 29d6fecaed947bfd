set(BENCH_DEPS_frame app_lib fx_scene)
