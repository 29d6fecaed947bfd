# The simple image 2D, depth of field, displace and aberration post effects: their blocks, and
# their pictures as steps of the image output node's chain at a small reference size.
engine_test(fx_image_post_effects_test LABEL fx GPU
  SOURCES post_effects_blocks_test.cpp post_effects_pixels_test.cpp
  DEPS app_lib draw_test_support)
