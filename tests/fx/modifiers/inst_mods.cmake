# The instance modifier nodes: classes, draw items and blocks, and their GLSL spliced and run
# over instance sets.
engine_test(fx_inst_mods_test LABEL fx GPU
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/inst_mods_test.cpp
  DEPS gpu_test_support fx_modifiers)
engine_test(fx_inst_mods_run_test LABEL fx GPU
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/inst_mods_run_test.cpp
  DEPS fx_modifiers engine_renderer draw_test_support spirv-cross-core)
engine_test(fx_inst_mods_scene_test LABEL fx GPU
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/inst_mods_scene_test.cpp
  DEPS fx_modifiers fx_instancing fx_scene draw_test_support)
