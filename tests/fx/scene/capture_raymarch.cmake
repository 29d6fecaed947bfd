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
