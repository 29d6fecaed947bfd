# Third-party packages, all from Debian 12 (scripts/setup.sh installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(tsl-robin-map REQUIRED)
find_package(Vulkan REQUIRED)
find_package(glfw3 REQUIRED)
find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)
find_package(meshoptimizer REQUIRED)
find_package(spirv_cross_core REQUIRED)
find_package(spirv_cross_glsl REQUIRED)
find_package(spirv_cross_reflect REQUIRED)
pkg_check_modules(SHADERC REQUIRED IMPORTED_TARGET shaderc_combined)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse-simple libpulse)
pkg_check_modules(ASSIMP REQUIRED IMPORTED_TARGET assimp)
find_package(TinyGLTF QUIET)

# Dear ImGui 1.86: libimgui.a carries the core; the GLFW and Vulkan back ends are compiled by
# the editor/app folders from /usr/share/doc/libimgui-dev/examples/backends when needed.
# The archive is an imported library that names what its members call (its back ends call GLFW
# and Vulkan), so every link line puts those after it, whichever member a program pulls in.
add_library(imgui_archive STATIC IMPORTED)
set_target_properties(imgui_archive PROPERTIES IMPORTED_LOCATION /usr/lib/x86_64-linux-gnu/libimgui.a)
target_link_libraries(imgui_archive INTERFACE stb glfw Vulkan::Vulkan)  # stb: font rasteriser, packer
add_library(imgui_lib INTERFACE)
target_include_directories(imgui_lib INTERFACE /usr/include/imgui)
target_link_libraries(imgui_lib INTERFACE imgui_archive)

if(DREVLIN_TESTS OR DREVLIN_BENCH)
  find_package(GTest REQUIRED)
endif()
if(DREVLIN_BENCH)
  find_package(benchmark REQUIRED)
endif()
