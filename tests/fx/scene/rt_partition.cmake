# The ray-trace partition and surface submission.
engine_test(fx_scene_rt_partition_test LABEL fx GPU
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rt_partition_test.cpp
  DEPS draw_test_support fx_scene engine_renderer)
