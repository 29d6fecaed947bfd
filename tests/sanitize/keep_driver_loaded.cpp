// Linked into GPU tests of the sanitizer build only. The Vulkan loader unloads the driver when
// the last instance goes; what the driver still holds in its own globals then reads as leaked,
// with no module name a suppression could match. Keeping the driver loaded for the whole
// process leaves those blocks reachable, and names the driver in any report that remains.
#include <dlfcn.h>

namespace {
struct KeepDriverLoaded {
  KeepDriverLoaded() { dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE); }
} keepDriverLoaded;
}  // namespace
