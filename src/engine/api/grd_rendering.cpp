// Dynamic-rendering instances open on command buffers.
#include "engine/api/grd_rendering.h"

#include <vulkan/vulkan.h>

#include <vector>

#include "engine/api/render_context.h"

namespace {
struct OpenInstance {
  VkCommandBuffer cmd;
  RenderContext* owner;
};
// A handful of command buffers record at once; a flat list is the cheapest lookup.
std::vector<OpenInstance>& openInstances() {
  static std::vector<OpenInstance> list;
  return list;
}
}  // namespace

void grdRenderingOpened(RenderContext& context) {
  VkCommandBuffer cmd = context.cmd();
  if (!cmd) return;
  for (OpenInstance& o : openInstances())
    if (o.cmd == cmd) {
      o.owner = &context;
      return;
    }
  openInstances().push_back({cmd, &context});
}

void grdCloseRendering(VkCommandBuffer cmd) {
  if (!cmd) return;
  auto& list = openInstances();
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].cmd != cmd) continue;
    vkCmdEndRendering(cmd);
    list[i].owner->renderingBegun = 0;
    list[i] = list.back();
    list.pop_back();
    return;
  }
}

RenderContext* grdRenderingOwner(VkCommandBuffer cmd) {
  for (const OpenInstance& o : openInstances())
    if (o.cmd == cmd) return o.owner;
  return nullptr;
}
