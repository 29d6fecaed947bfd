# The custom, UV, Gerstner waves and colorize vertex modifiers on their host copies.
engine_test(fx_vm_values_test LABEL fx GPU
  SOURCES vm_values_test.cpp
  DEPS fx_modifiers engine_renderer gpu_test_support)
# The same four on a plane through the mesh renderer and the scene player, pictures compared.
engine_test(fx_vm_values_scene_test LABEL fx GPU
  SOURCES vm_values_scene_test.cpp
  DEPS fx_modifiers fx_scene draw_test_support)
