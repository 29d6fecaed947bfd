# The scene player: its frame schedule, settings, records and its own GPU steps.
engine_test(fx_scene_sceneplayer_test LABEL fx GPU
  SOURCES sceneplayer/sceneplayer_test.cpp
  DEPS draw_test_support fx_scene)
engine_test(fx_scene_sceneplayer_graph_test LABEL fx GPU
  SOURCES sceneplayer/sceneplayer_graph_test.cpp
  DEPS app_lib gpu_test_support)
