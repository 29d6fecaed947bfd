#pragma once
// The user interface's renderer: draws the library's draw data inside a render pass the caller
// has begun, binding each draw command's texture.
//
// A command's texture id is a descriptor set of the layout this renderer hands to the texture
// layer (txtSetUiDescriptorLayout): binding 0, a combined image sampler whose image is in the
// shader-read-only layout. The font atlas is a texture of ours with such a set; the editor's
// image widgets get theirs from txtGetUIDescriptor, valid for the frame.
//
// Vertices and indices are written into the frame's host-visible storage ring and read by the
// vertex stage by index; there are no vertex or index buffers. Main thread only.
#include <vulkan/vulkan.h>

struct ImDrawData;
struct TextureDesc;

// The set layout, the shaders and the pipeline layout; hands the layout to the texture layer and
// tells the library's context (when there is one) that draw commands may offset their vertices.
// False (logged) when the device is not up or the shaders do not build.
bool uiRendererInit();
// Makes the font atlas of the library's current context a texture and sets its descriptor set as
// the atlas's texture id. A previous atlas texture is destroyed after the device is idle.
bool uiRendererCreateFontsTexture();
// Records the draw data into `cmd`, inside a render pass begun on `renderPass` (subpass 0, one
// colour attachment, one sample) over the draw data's display size. The pipeline is made for the
// render pass on first use and again when another render pass is given. Commands without a
// texture or with an empty clip rectangle are skipped.
void uiRendererDraw(ImDrawData* drawData, VkCommandBuffer cmd, VkRenderPass renderPass);
// Destroys what uiRendererInit and the font upload made (waits for the device first) and gives
// the texture layer back its own layout.
void uiRendererShutdown();
