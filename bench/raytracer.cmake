set(BENCH_DEPS_raytracer fx_scene)
