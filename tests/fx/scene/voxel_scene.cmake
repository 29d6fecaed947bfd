# A voxel-lit scene end to end: scene player, mesh renderers, light, ray tracer and voxelizer
# through the frame driver.
engine_test(fx_scene_voxel_scene_test LABEL fx GPU
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/voxel_scene_test.cpp
  DEPS draw_test_support fx_scene)
