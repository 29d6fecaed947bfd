# The ray tracer in whole frames: a scene player's frames, and the program playing a copy of the
# sample show with the ray tracer on and a mirror floor, checked on the presented picture.
engine_test(fx_scene_rt_scene_test LABEL fx GPU
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rt_scene_test.cpp
  DEPS draw_test_support fx_scene)
engine_test(fx_scene_rt_show_test LABEL fx GPU WINDOW SOURCES rt_show_test.cpp DEPS app_lib draw_test_support)
target_compile_definitions(fx_scene_rt_show_test PRIVATE DREVLIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
