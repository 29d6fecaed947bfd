#pragma once
// Draws and dispatches on a begun context.
//
// Every draw and dispatch first checks that each name the program references has been bound
// (else it reports "Missing:<name>" and records nothing, since the shader would read unwritten
// descriptors), binds the pipeline and the context's descriptor sets and marks them for renewal,
// so the next bind starts fresh sets. Draw and DrawIndexed also forget the bound names: every
// direct draw binds its names again. A graphics context opens its rendering instance at its
// first draw and keeps it open across draws; the viewport is flipped so that y grows upwards.
//
// There are no vertex buffers: shaders read their vertices from storage buffers bound by name.
// The only buffer a draw binds is a 32-bit index buffer, from offset 0.
//
// Each operation returns whether it recorded its command.
#include <cstdint>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_pipeline.h"

struct RenderContext;

// `topology` is a DrawTopology; its pipeline is made by the first draw that needs it.
bool Draw(RenderContext& context, int topology, uint32_t firstVertex, uint32_t vertexCount, uint32_t instanceCount);
// Triangle list. A null index buffer draws with the index buffer bound last on the command buffer.
bool DrawIndexed(RenderContext& context, GpuBuffer* indexBuffer, uint32_t indexCount, uint32_t instanceCount);
// Point list unless `topology` says otherwise (a DrawTopology); the arguments (a kind-1 binding)
// hold one VkDrawIndirectCommand at their offset.
bool DrawIndirect(RenderContext& context, const BufferBinding& arguments, int topology = DRAW_POINT_LIST);
// Triangle list; one VkDrawIndexedIndirectCommand at the arguments' offset plus `extraOffset`.
bool DrawIndexedIndirect(RenderContext& context, GpuBuffer* indexBuffer, const BufferBinding& arguments,
                         uint32_t extraOffset);
// Work-group counts, not invocations.
bool Dispatch(RenderContext& context, uint32_t x, uint32_t y, uint32_t z);
// One VkDispatchIndirectCommand at the arguments' offset.
bool DispatchIndirect(RenderContext& context, const BufferBinding& arguments);
