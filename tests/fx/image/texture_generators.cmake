# The texture generators that read the G-buffer: their frame and blocks, and their pictures over a
# synthetic G-buffer at a small reference size.
engine_test(fx_image_texture_generators_test LABEL fx GPU
  SOURCES texture_generators_test.cpp
  DEPS app_lib draw_test_support spirv-cross-core)
