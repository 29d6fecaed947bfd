# The external-shader post effect: what its shader is given, what it leaves alone, its rebuilds
# (post_external_test), and the template's outline on the picture a project presents
# (post_external_show_test).
engine_test(fx_image_post_external_test LABEL fx GPU
  SOURCES post_external_test.cpp
  DEPS app_lib draw_test_support)
engine_test(fx_image_post_external_show_test LABEL fx GPU SOURCES post_external_show_test.cpp DEPS app_lib draw_test_support)
target_compile_definitions(fx_image_post_external_show_test PRIVATE DREVLIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
