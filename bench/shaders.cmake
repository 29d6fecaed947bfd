# The compiler-alone reference calls shaderc directly, as engine_shaders does.
set(BENCH_DEPS_shaders engine_shaders engine_shaderc)
