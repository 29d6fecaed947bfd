# The bundled "titles" project: its card alone and laid over another project, played as the
# player plays them.
engine_test(fx_image_titles_show_test LABEL fx GPU
  SOURCES titles_show_test.cpp
  DEPS app_lib draw_test_support nlohmann_json::nlohmann_json)
target_compile_definitions(fx_image_titles_show_test PRIVATE DREVLIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
