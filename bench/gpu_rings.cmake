set(BENCH_DEPS_gpu_rings engine_api)
