set(BENCH_DEPS_editor_launch app_lib)
