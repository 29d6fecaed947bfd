# The mesh renderer node.
engine_test(fx_scene_meshrenderer_test LABEL fx_scene
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/meshrenderer_test.cpp
  DEPS fx_scene)
engine_test(fx_scene_meshrenderer_gpu_test LABEL fx_scene GPU
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/meshrenderer_gpu_test.cpp
  DEPS draw_test_support fx_scene)
# A process of its own: the built-in materials must not exist there.
engine_test(fx_scene_meshrenderer_noflat_gpu_test LABEL fx_scene GPU
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/meshrenderer_noflat_gpu_test.cpp
  DEPS draw_test_support fx_scene)
engine_test(fx_scene_meshrenderer_scene_test LABEL fx_scene GPU
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/meshrenderer_scene_test.cpp
  DEPS draw_test_support fx_scene)
