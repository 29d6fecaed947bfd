# The material node: records, announcements, renaming, export requests; its life without "flat".
engine_test(fx_scene_materialnode_test LABEL fx SOURCES materialnode_test.cpp DEPS fx_scene)
engine_test(fx_scene_materialnode_noflat_test LABEL fx SOURCES materialnode_noflat_test.cpp DEPS fx_scene)
# The bundled sample show as scripts/play.sh plays it, in a window.
engine_test(fx_scene_sample_show_test LABEL fx GPU WINDOW SOURCES sample_show_test.cpp DEPS app_lib draw_test_support)
target_compile_definitions(fx_scene_sample_show_test PRIVATE DREVLIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
engine_test(fx_scene_sample_scene_test LABEL fx GPU SOURCES sample_scene_test.cpp DEPS engine_scene gpu_test_support)
target_compile_definitions(fx_scene_sample_scene_test PRIVATE DREVLIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
