# The post effects on the picture the player presents: a project file with the sample scene's
# floor, the scene player and the image output node's chain, at a small reference size.
engine_test(fx_image_post_effects_show_test LABEL fx GPU SOURCES post_effects_show_test.cpp DEPS app_lib draw_test_support)
target_compile_definitions(fx_image_post_effects_show_test PRIVATE DREVLIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
