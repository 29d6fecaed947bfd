# The sample show's composite and the timing of its passes, loaded as the player loads it.
engine_test(fx_scene_composite_show_test LABEL fx GPU SOURCES ${CMAKE_CURRENT_LIST_DIR}/composite_show_test.cpp
  DEPS app_lib draw_test_support fx_scene)
target_compile_definitions(fx_scene_composite_show_test PRIVATE DREVLIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
