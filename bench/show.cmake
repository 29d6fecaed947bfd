set(BENCH_DEPS_show app_lib fx_scene)
