set(BENCH_DEPS_post_effects app_lib fx_image)
