# The GPU instance generators (geometry, image, light): their counts on the host, and the three
# nodes played through a project's scene player.
engine_test(fx_instancing_generator_counts_test LABEL fx
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/inst_gen_counts_test.cpp
  DEPS fx_instancing)
engine_test(fx_instancing_generators_scene_test LABEL fx GPU
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/inst_gen_scene_test.cpp
  DEPS app_lib draw_test_support fx_instancing TIMEOUT 600)
target_compile_definitions(fx_instancing_generators_scene_test PRIVATE DREVLIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
