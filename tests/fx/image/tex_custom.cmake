# The custom texture generator and processor: programs typed in the nodes, on the GPU.
engine_test(fx_image_texcustom_test LABEL fx GPU
  SOURCES texcustomfx_test.cpp
  DEPS app_lib draw_test_support)
# Both in the sample project's graph, laid over the picture, played as the player plays it.
engine_test(fx_image_texcustom_show_test LABEL fx GPU
  SOURCES texcustomfx_show_test.cpp
  DEPS app_lib draw_test_support nlohmann_json::nlohmann_json)
target_compile_definitions(fx_image_texcustom_show_test PRIVATE DREVLIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
