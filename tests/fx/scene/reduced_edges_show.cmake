# Passes drawn on a reduced grid judged at the silhouettes of the presented picture: the fog and
# the reflections of a mirror floor, against the same frames at full size.
engine_test(fx_scene_reduced_edges_show_test LABEL fx GPU SOURCES ${CMAKE_CURRENT_LIST_DIR}/reduced_edges_show_test.cpp
  DEPS app_lib draw_test_support fx_scene)
target_compile_definitions(fx_scene_reduced_edges_show_test PRIVATE DREVLIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
