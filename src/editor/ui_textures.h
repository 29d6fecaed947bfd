#pragma once
// The editor windows' way of showing a GPU texture: one textured, white-tinted rectangle added to
// a draw list, sampled with the nearest-clamp sampler through a descriptor set that lasts the
// frame (txtGetUIDescriptor). Both texture coordinates are flipped in v (v becomes 1 - v), so
// uv0 (0, 1) and uv1 (1, 0) put the texture's row 0 at the top. The set differs from the draw
// list's current texture, so the rectangle gets its own draw command and the current texture is
// the same afterwards. A texture that cannot be shown (null, no GPU image, an integer format, a
// volume) adds nothing; of an array or a cube the first layer is shown.
#include <cstdint>

struct ImDrawList;
struct ImVec2;
struct TextureDesc;

// Shows the texture's mip 0 with its alpha forced to one.
void ui_draw_texture(ImDrawList* drawList, const TextureDesc* texture, const ImVec2& topLeft, const ImVec2& bottomRight,
                     const ImVec2& uv0, const ImVec2& uv1);
// Shows the texture of a bare id with its alpha as stored.
void ui_draw_texture_by_id(ImDrawList* drawList, uint32_t textureId, const ImVec2& topLeft, const ImVec2& bottomRight,
                           const ImVec2& uv0, const ImVec2& uv1);
