engine_test(fx_scene_nodes_test LABEL fx SOURCES ${CMAKE_CURRENT_LIST_DIR}/scene_nodes_test.cpp DEPS fx_scene)
