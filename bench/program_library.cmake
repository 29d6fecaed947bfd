# The compiler-alone reference calls shaderc directly, as engine_shaders does.
set(BENCH_DEPS_program_library engine_renderer engine_pipeline engine_shaders engine_shaderc)
