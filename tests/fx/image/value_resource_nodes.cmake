# The value nodes (formulas, the mask a bound variable is fed through, the noise tables) and the
# texture and image-buffer resource nodes (pins, notifications, producers that rename, re-create
# or delete what they name).
engine_test(fx_image_value_nodes_test LABEL fx
  SOURCES value_nodes_test.cpp
  DEPS app_lib)
engine_test(fx_image_resource_nodes_test LABEL fx GPU
  SOURCES resource_nodes_test.cpp
  DEPS app_lib draw_test_support)
# A value node feeding a post effect's exposed variable, as the player loads and plays the project.
engine_test(fx_image_value_show_test LABEL fx GPU
  SOURCES value_show_test.cpp
  DEPS app_lib draw_test_support)
target_compile_definitions(fx_image_value_show_test PRIVATE DREVLIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
