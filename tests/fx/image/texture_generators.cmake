# The texture generators that read the G-buffer: their frame and blocks, and their pictures over a
# synthetic G-buffer at a small reference size.
engine_test(fx_image_texture_generators_test LABEL fx GPU
  SOURCES texture_generators_test.cpp
  DEPS app_lib draw_test_support spirv-cross-core)
# The four generators over the sample scene's floor and a tagged cube, in a project loaded as the
# player loads it; each texture written as a PNG beside the test.
engine_test(fx_image_texture_generators_show_test LABEL fx GPU
  SOURCES texture_generators_show_test.cpp
  DEPS app_lib draw_test_support)
target_compile_definitions(fx_image_texture_generators_show_test PRIVATE DREVLIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
