#pragma once
// Pipeline layouts and pipelines, built from shader reflection and cached by a 64-bit key.
//
// No pass creates a Vulkan pipeline itself. A graphics or compute Begin computes the key of its
// program (stage identifiers) and, for graphics, of its RenderState and attachment formats, and
// looks it up in pipelineCache. A miss builds a PipelineRecord: one descriptor-set layout per
// shader stage (vertex 0, fragment 1, geometry 2, compute 0), the pipeline layout, the resource
// locations that binding by name uses, and the pipeline (graphics records make one pipeline per
// DrawTopology, on the first draw that needs it). Records are never removed and never move.
//
// Start-up installs this layer as the render contexts' pipeline provider (grd_pipeline.h) with
// grdPipelinesInstall, once the device exists; until then graphics and compute Begins refuse.
//
// Sections: keys; the cache; building; descriptor sets. Attachments and rendering instances are
// in grd_rendering.h.
#include <cstdint>
#include <unordered_map>

#include "engine/api/grd_pipeline.h"

struct RenderContext;
struct RenderState;
struct ShaderProgram;
namespace GFXAPI {
struct Framebuffer;
}

// ---- keys -----------------------------------------------------------------------------------

inline constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
inline constexpr uint64_t kFnvPrime = 0x100000001b3ull;

// Continues an FNV-1 hash over the 56 bytes of a RenderState, each byte widened with its sign.
uint64_t hashRenderState(const RenderState& state, uint64_t hash);
// The key of a context whose program is set: the program's stage identifiers; for a graphics
// context also its render state and its attachments' kinds and image types (colour attachments
// in order, then depth, then stencil).
uint64_t pipelineKey(const RenderContext& context);

// ---- the cache ------------------------------------------------------------------------------

// Key -> record; node-based, so records keep their addresses for the life of the program.
std::unordered_map<uint64_t, PipelineRecord>& pipelineCache();

// ---- building -------------------------------------------------------------------------------

// Fills the record's set layouts, extents, locations, required names and pipeline layout from
// the program's reflection. False when a layout cannot be made.
bool vk_build_pipeline_layout(PipelineRecord& record, const ShaderProgram& program);
// Creates the record's pipeline for one topology from the program, the context's render state
// and its attachment formats. False (and a report) when the pipeline cannot be made.
bool vk_build_graphics_pipeline(PipelineRecord& record, int topology, const ShaderProgram& program,
                                const RenderContext& context);
bool vk_build_compute_pipeline(PipelineRecord& record, const ShaderProgram& program);

// The begins' lookups (installed as the pipeline provider): the cached record, built on a miss;
// null refuses the Begin (unsupported program, or a record whose layout or pipeline failed).
PipelineRecord* grdGraphicsPipelineFor(RenderContext& context, ShaderProgram* program);
PipelineRecord* grdComputePipelineFor(RenderContext& context, ShaderProgram* program);
void grdPipelinesInstall();

// ---- descriptor sets ------------------------------------------------------------------------

// Fresh descriptor sets for the context's record from the current frame slot; clears the renew
// flag. False when the sets could not be had (the context then holds none).
bool vk_allocate_descriptor_sets(RenderContext& context);
