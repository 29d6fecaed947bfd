# The audio loopback spectrogram: its arithmetic on the host (transform, window cases, half
# floats, the capture ring); the node without a capture (scroll, "R8", sizes, notification); and
# the node capturing the test server's null sink (a tone's bin, a sweep's picture).
engine_test(fx_image_audio_spectrum_test LABEL fx
  SOURCES audio_spectrum_test.cpp
  DEPS fx_image engine_core)
engine_test(fx_image_loopback_test LABEL fx GPU
  SOURCES texgenloopbackfx_test.cpp
  DEPS app_lib draw_test_support)
engine_test(fx_image_loopback_capture_test LABEL fx GPU AUDIO
  SOURCES texgenloopbackfx_capture_test.cpp
  DEPS app_lib draw_test_support PkgConfig::PULSE)
# The spectrogram in a graph file loaded as the player loads it, presented through a post step.
engine_test(fx_image_loopback_show_test LABEL fx GPU
  SOURCES texgenloopbackfx_show_test.cpp
  DEPS app_lib draw_test_support)
target_compile_definitions(fx_image_loopback_show_test PRIVATE DREVLIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
