engine_test(fx_scene_wireframe_test LABEL fx GPU
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sceneplayer/scene_wireframe_test.cpp
  DEPS draw_test_support fx_scene)
