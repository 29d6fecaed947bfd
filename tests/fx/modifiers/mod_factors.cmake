# The value modifier factors: their blocks and variables, their GLSL spliced and run.
engine_test(fx_mod_factors_block_test LABEL fx GPU
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mod_factors_block_test.cpp
  DEPS gpu_test_support fx_modifiers)
engine_test(fx_mod_factors_run_test LABEL fx GPU
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mod_factors_run_test.cpp
  DEPS fx_modifiers engine_renderer draw_test_support)
engine_test(fx_mod_factors_scene_test LABEL fx GPU
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mod_factors_scene_test.cpp
  DEPS fx_modifiers fx_scene draw_test_support)
