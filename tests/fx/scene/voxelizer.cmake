# The voxelizer: its settings and manual volume, and the copy of the voxel words into the voxel
# textures with their mips.
engine_test(fx_scene_voxelizer_test LABEL fx GPU
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/voxelizer_test.cpp
  DEPS draw_test_support fx_scene)
