set(BENCH_DEPS_post_chain fx_image)
