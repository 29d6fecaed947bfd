# Work kept from frame to frame (partition, shadow maps, reflections, temporal histories) on the
# presented picture of a show whose cube moves, loaded as the player loads it.
engine_test(fx_scene_kept_work_show_test LABEL fx GPU SOURCES ${CMAKE_CURRENT_LIST_DIR}/kept_work_show_test.cpp
  DEPS app_lib draw_test_support fx_scene)
target_compile_definitions(fx_scene_kept_work_show_test PRIVATE DREVLIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
