#include "editor/ui_textures.h"

#include <imgui.h>

#include "engine/api/format_info.h"
#include "engine/api/grd_texture.h"

namespace {

void drawTexture(ImDrawList* drawList, uint32_t textureId, int viewFlags, const ImVec2& topLeft,
                 const ImVec2& bottomRight, const ImVec2& uv0, const ImVec2& uv1) {
  if (!drawList || !textureId) return;
  // The interface samples a float 2D view: integer images and volumes cannot be shown, and of
  // layered images (arrays, cubes) the first layer is.
  const TextureGpuRecord* record = txtTableFind(textureId);
  if (!record || !record->image || record->is3D || fmtIsInteger(record->format)) return;
  const int layer = (record->layers > 1 || record->cube) ? 0 : -1;
  const VkDescriptorSet set =
      txtGetUIDescriptor(textureId, {0, 1, layer, viewFlags}, smpGetBuiltin(SAMPLER_NEAREST_CLAMP));
  if (!set) return;
  // AddImage pushes the texture only when it differs from the list's current one, and pops it.
  drawList->AddImage(reinterpret_cast<ImTextureID>(set), topLeft, bottomRight, ImVec2(uv0.x, 1.0f - uv0.y),
                     ImVec2(uv1.x, 1.0f - uv1.y), IM_COL32_WHITE);
}

}  // namespace

void ui_draw_texture(ImDrawList* drawList, const TextureDesc* texture, const ImVec2& topLeft, const ImVec2& bottomRight,
                     const ImVec2& uv0, const ImVec2& uv1) {
  if (!texture) return;
  drawTexture(drawList, texture->id, VIEW_ALPHA_ONE, topLeft, bottomRight, uv0, uv1);
}

void ui_draw_texture_by_id(ImDrawList* drawList, uint32_t textureId, const ImVec2& topLeft, const ImVec2& bottomRight,
                           const ImVec2& uv0, const ImVec2& uv1) {
  drawTexture(drawList, textureId, 0, topLeft, bottomRight, uv0, uv1);
}
