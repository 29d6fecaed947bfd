set(BENCH_DEPS_draw engine_pipeline)
