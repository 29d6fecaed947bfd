# The light pass's variants in the frames of the sample show loaded as the player loads it.
engine_test(fx_scene_lights_show_test LABEL fx GPU SOURCES ${CMAKE_CURRENT_LIST_DIR}/lights_show_test.cpp
  DEPS app_lib draw_test_support fx_scene TIMEOUT 600)
target_compile_definitions(fx_scene_lights_show_test PRIVATE DREVLIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
