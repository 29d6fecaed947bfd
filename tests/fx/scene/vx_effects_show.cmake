# Voxel light, fog and ambient occlusion on the presented picture of a project loaded as the
# player loads one.
engine_test(fx_scene_vx_effects_show_test LABEL fx GPU SOURCES ${CMAKE_CURRENT_LIST_DIR}/vx_effects_show_test.cpp
  DEPS app_lib draw_test_support fx_scene TIMEOUT 600)
target_compile_definitions(fx_scene_vx_effects_show_test PRIVATE DREVLIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
engine_test(fx_scene_vx_light_bands_test LABEL fx GPU SOURCES ${CMAKE_CURRENT_LIST_DIR}/vx_light_bands_test.cpp
  DEPS app_lib draw_test_support fx_scene TIMEOUT 600)
target_compile_definitions(fx_scene_vx_light_bands_test PRIVATE DREVLIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
engine_test(fx_scene_vx_views_show_test LABEL fx GPU SOURCES ${CMAKE_CURRENT_LIST_DIR}/vx_views_show_test.cpp
  DEPS app_lib draw_test_support fx_scene TIMEOUT 600)
target_compile_definitions(fx_scene_vx_views_show_test PRIVATE DREVLIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
