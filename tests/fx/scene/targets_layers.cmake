# The bundled show's two layers through the frame processing and the scene player: which layer
# positions hold deferred targets, and when they give them back.
engine_test(fx_scene_targets_layers_test LABEL fx GPU SOURCES targets_layers_test.cpp DEPS app_lib draw_test_support)
target_compile_definitions(fx_scene_targets_layers_test PRIVATE DREVLIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
