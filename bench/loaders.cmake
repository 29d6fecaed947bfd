set(BENCH_DEPS_loaders engine_scene PkgConfig::ASSIMP)
