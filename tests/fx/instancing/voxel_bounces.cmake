# The voxel and trace-bounce instance generators played through a project's scene player, and
# their counts on the host.
engine_test(fx_instancing_voxel_bounces_scene_test LABEL fx GPU
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/voxel_bounces_scene_test.cpp
  DEPS app_lib draw_test_support fx_instancing TIMEOUT 600)
target_compile_definitions(fx_instancing_voxel_bounces_scene_test PRIVATE DREVLIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
# Two projects on one timeline, the second without a ray tracer.
engine_test(fx_instancing_voxel_bounces_layers_test LABEL fx GPU
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/voxel_bounces_layers_test.cpp
  DEPS app_lib draw_test_support fx_instancing TIMEOUT 600)
target_compile_definitions(fx_instancing_voxel_bounces_layers_test PRIVATE DREVLIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
