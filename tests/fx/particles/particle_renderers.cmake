# The particle renderers and the particle instancing node played through a project's scene
# player: the picture, the G-buffer and a shadow-map capture, with particles from a real emitter
# and from slots written by hand.
engine_test(fx_particles_renderers_scene_test LABEL fx GPU
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/particle_renderers_scene_test.cpp
  DEPS app_lib draw_test_support fx_particles fx_instancing TIMEOUT 600)
target_compile_definitions(fx_particles_renderers_scene_test PRIVATE DREVLIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
# The colour particles are drawn in by each renderer kind, from an emitter and from the colorize
# modifier, in a project played as the player plays it.
engine_test(fx_particles_colour_show_test LABEL fx GPU
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/particle_colour_show_test.cpp
  DEPS app_lib draw_test_support fx_particles TIMEOUT 600)
target_compile_definitions(fx_particles_colour_show_test PRIVATE DREVLIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
