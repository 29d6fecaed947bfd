# The shadow-map capture node and the custom ray-marcher.
engine_test(fx_scene_capture_test LABEL fx GPU
  SOURCES capture_test.cpp
  DEPS draw_test_support fx_scene)
engine_test(fx_scene_raymarch_logic_test LABEL fx
  SOURCES raymarch_logic_test.cpp
  DEPS fx_scene)
engine_test(fx_scene_raymarch_without_flat_test LABEL fx
  SOURCES raymarch_without_flat_test.cpp
  DEPS fx_scene)
engine_test(fx_scene_raymarch_test LABEL fx GPU
  SOURCES raymarch_test.cpp
  DEPS draw_test_support fx_scene)
engine_test(fx_scene_capture_frame_test LABEL fx GPU
  SOURCES capture_frame_test.cpp
  DEPS draw_test_support fx_scene)
# The ray-marcher without depth output against the sky, through a project file, the scene player
# and the image output node.
engine_test(fx_scene_raymarch_show_test LABEL fx GPU SOURCES raymarch_show_test.cpp
  DEPS app_lib draw_test_support fx_scene TIMEOUT 600)
target_compile_definitions(fx_scene_raymarch_show_test PRIVATE DREVLIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
