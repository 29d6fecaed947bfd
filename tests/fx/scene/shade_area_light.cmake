# A rectangle area light against a point light on a glossy floor, through a project file, the
# scene player and the image output node, at a small reference size.
engine_test(fx_scene_shade_area_light_test LABEL fx GPU SOURCES shade_area_light_test.cpp DEPS app_lib draw_test_support)
target_compile_definitions(fx_scene_shade_area_light_test PRIVATE DREVLIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
