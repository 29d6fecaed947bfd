# The custom texture generator and processor: programs typed in the nodes, on the GPU.
engine_test(fx_image_texcustom_test LABEL fx GPU
  SOURCES texcustomfx_test.cpp
  DEPS app_lib draw_test_support)
