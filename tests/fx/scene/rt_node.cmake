# The ray tracer: its depth preparations, the node and its passes.
engine_test(fx_scene_rt_depth_prep_test LABEL fx GPU
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rt_depth_prep_test.cpp
  DEPS draw_test_support fx_scene)
engine_test(fx_scene_rt_node_test LABEL fx GPU
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rt_node_test.cpp
  DEPS draw_test_support fx_scene)
