include(${PROJECT_SOURCE_DIR}/tests/support/audio_sink_probe.cmake)
set(BENCH_DEPS_audio_clock system_audio audio_sink_probe)
