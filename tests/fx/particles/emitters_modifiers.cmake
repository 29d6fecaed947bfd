# The particle emitters and modifiers stepped by a container: counts, places and effects read back.
engine_test(fx_particles_emitters_test LABEL fx GPU
  SOURCES emitters_modifiers_test.cpp
  DEPS fx_particles draw_test_support)
