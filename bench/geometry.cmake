set(BENCH_DEPS_geometry engine_scene meshoptimizer::meshoptimizer)
