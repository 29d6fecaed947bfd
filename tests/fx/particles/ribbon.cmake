# The ribbon renderer, the particle accelerator and the geometry attractor: their CPU tables, the
# nodes in a project on lavapipe, and an accelerated trail through a project's scene player.
engine_test(fx_particles_ribbon_tables_test LABEL fx
  SOURCES ribbon_tables_test.cpp
  DEPS fx_particles)
engine_test(fx_particles_ribbon_nodes_test LABEL fx GPU
  SOURCES ribbon_nodes_test.cpp
  DEPS fx_particles fx_scene draw_test_support)
engine_test(fx_particles_ribbon_trail_show_test LABEL fx GPU
  SOURCES ribbon_trail_show_test.cpp
  DEPS app_lib draw_test_support fx_particles TIMEOUT 600)
target_compile_definitions(fx_particles_ribbon_trail_show_test PRIVATE DREVLIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
engine_test(fx_particles_attractor_show_test LABEL fx GPU
  SOURCES attractor_show_test.cpp
  DEPS app_lib draw_test_support fx_particles TIMEOUT 600)
target_compile_definitions(fx_particles_attractor_show_test PRIVATE DREVLIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
