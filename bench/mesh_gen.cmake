set(BENCH_DEPS_mesh_gen engine_scene)
