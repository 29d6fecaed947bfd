// The voxelizer's GPU passes: Voxelize (choose the region it remakes, the whole grid unless the
// scene player asked for less; empty the region's surface words and rasterise the frame's
// submitted surfaces that reach it into them; light every voxel that holds a surface into mips 0
// to 2 of the voxel textures where they changed, build mips 3 and 4), Relight (the lighting and
// the mips alone, over the words kept) and DebugRender (one cube per voxel into the target it is
// handed).
#include <algorithm>
#include <cstring>
#include <string>

#include <vulkan/vulkan_core.h>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_pipeline.h"
#include "engine/api/render_context.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/pipeline/program_library.h"
#include "engine/renderer/deferred/targets.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/raytrace/partition.h"
#include "engine/renderer/render_helpers.h"
#include "engine/scene/entity.h"
#include "engine/scene/material.h"
#include "engine/shaders/build_counts.h"
#include "fx/scene/partition_step.h"
#include "fx/scene/voxelizationfx.h"

namespace {
constexpr uint32_t kIndirectRecordBytes = 20;  // one indexed draw record per surface

// "TransformParamsBuffer": eight matrices, the camera position and one spare float.
struct TransformParamsGPU {
  Matrix matrices[8];
  float cameraPosition[3] = {};
  float spare = 0.0f;
};
static_assert(sizeof(TransformParamsGPU) == 528, "TransformParamsBuffer is 528 bytes");

// "BaseMaterialPropertiesBuffer".
struct BaseMaterialPropertiesGPU {
  float color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  int32_t a = 1, b = 0, c = 1;
  uint32_t materialIndex = 0;
  uint32_t tagMask = 0;
};
static_assert(sizeof(BaseMaterialPropertiesGPU) == 36, "BaseMaterialPropertiesBuffer is 36 bytes");

Matrix identity() {
  Matrix m;
  m[0] = m[5] = m[10] = m[15] = 1.0f;
  return m;
}

BufferBinding inlineBlock(const void* data, uint32_t size) { return BufferBinding::constants(data, size); }

BufferBinding whole(GpuBuffer* buffer) { return BufferBinding::whole(buffer); }

ImageBinding storageMip(const TextureDesc* texture, int mip) { return ImageBinding::fromTextureMip(texture, mip); }

// Tiles of kVoxelTileSize voxels a side in the partition's grid.
uint32_t voxelTileCount(const RaytracePartition* r) {
  const uint32_t tiles = std::max<uint32_t>(r->capacity.voxelResolution / kVoxelTileSize, 1);
  return tiles * tiles * tiles;
}

// "VoxelRegionParams" (voxel_region.comp).
constexpr int kRegionBoxes = 16;
struct VoxelRegionParamsGPU {
  int32_t counts[4] = {};  // boxes, unused, surfaces, 1: the whole volume
  int32_t grid[4] = {};    // resolution
  float boxes[2 * kRegionBoxes][4] = {};
};
static_assert(sizeof(VoxelRegionParamsGPU) == 32 + 32 * 16, "VoxelRegionParams is 544 bytes");

// The region this voxelization remakes into "VoxelRegionBuffer" (the whole grid unless
// `request` asks for less), and the draw records of the surfaces that touch none of its voxels
// emptied.
void chooseRegion(RenderContext& parent, RaytracePartition* r, const BufferBinding& records,
                  const RaytracePartition::VoxelRegionRequest* request) {
  VoxelRegionParamsGPU params;
  params.counts[2] = int32_t(r->surfaceCount);
  params.counts[3] = 1;
  params.grid[0] = int32_t(r->capacity.voxelResolution);
  if (request) {
    params.counts[3] = 0;
    const size_t boxes = request->boxes.size() / 6;
    for (size_t b = 0; b < boxes; ++b) {
      // More boxes than the block holds: the last one grows to hold the rest.
      const size_t at = std::min<size_t>(b, kRegionBoxes - 1);
      const float* box = &request->boxes[6 * b];
      for (int a = 0; a < 3; ++a) {
        float& lo = params.boxes[2 * at][a];
        float& hi = params.boxes[2 * at + 1][a];
        lo = b == at ? box[a] : std::min(lo, box[a]);
        hi = b == at ? box[a + 3] : std::max(hi, box[a + 3]);
      }
    }
    params.counts[0] = int32_t(std::min<size_t>(boxes, kRegionBoxes));
  }
  RenderContext context;
  context.initWithParent(parent);
  if (!BeginRenderCompute(context, programLibraryCompute(kVoxelRegionShader))) return;
  ResourceSet set;
  set["BBoxBuffer"] = whole(r->bboxBuffer);
  set["TransformedDataLocationBuffer"] = whole(r->transformedDataLocation);
  set["TransformedDataDrawIndirectParamsBuffer"] = records;
  set["VoxelRegionBuffer"] = whole(r->voxelRegionBuffer);
  set["VoxelRegionParams"] = inlineBlock(&params, sizeof params);
  BindBuffers(context, set);
  BarrierBuffers(context, {set["VoxelRegionBuffer"]});  // read by the last copy
  Dispatch(context, 1, 1, 1);
  BarrierUsedResources(context);
  EndRender(context);
}

// "VoxelCopyParams" (copy_voxel_color_to_texture.comp).
struct VoxelCopyParamsGPU {
  uint32_t stamp = 0;
  uint32_t resolution = 0;
  uint32_t carry = 0;  // 1: the carry runs before the copy
  int32_t lightCount = 0;
};

// The buffers of every variant of the copy program.
ResourceSet copyBuffers(RaytracePartition* r, const VoxelCopyParamsGPU& params) {
  ResourceSet buffers;
  buffers["SurfaceInputData"] = whole(r->voxelOcclusion);
  buffers["VoxelTileBuffer"] = whole(r->voxelTiles);
  buffers["VoxelCopyParams"] = inlineBlock(&params, sizeof params);
  buffers["VoxelRegionBuffer"] = whole(r->voxelRegionBuffer);
  return buffers;
}

// The sizes of the copy's indirect dispatch over the two lists (`arguments`) and of one over the
// last stamp's list (`lastArguments`: the carry and the clearing), from the lists' lengths.
bool copyArguments(RenderContext& parent, const ResourceSet& buffers, BufferBinding* arguments,
                   BufferBinding* lastArguments) {
  RenderContext context;
  context.initWithParent(parent);
  if (!BeginRenderCompute(context, programLibraryCompute(kVoxelCopyShader, voxelCopyArgumentsDefines()))) return false;
  *arguments = gpubufferAllocIndirect(16);
  *lastArguments = gpubufferAllocIndirect(16);
  ResourceSet set = buffers;
  set["VoxelCopyArguments"] = *arguments;
  set["VoxelCarryArguments"] = *lastArguments;
  BindBuffers(context, set);
  BarrierBuffers(context, {buffers.at("VoxelTileBuffer")});  // the lists' lengths written before
  Dispatch(context, 1, 1, 1);
  BarrierUsedResources(context);
  EndRender(context);
  return true;
}

// One of the copy program's variants over the last stamp's list, dispatched indirectly.
void overLastList(RenderContext& parent, const ResourceSet& buffers, const ShaderDefines& defines,
                  const BufferBinding& lastArguments) {
  RenderContext context;
  context.initWithParent(parent);
  if (!BeginRenderCompute(context, programLibraryCompute(kVoxelCopyShader, defines))) return;
  BindBuffers(context, buffers);
  BarrierBuffers(context,
                 {buffers.at("SurfaceInputData"), buffers.at("VoxelTileBuffer"), buffers.at("VoxelRegionBuffer")});
  DispatchIndirect(context, lastArguments);
  BarrierUsedResources(context);
  EndRender(context);
}

// Before the draws of stamp `r->voxelStamp`: the words of the last stamp's tiles within the region
// emptied, so that the draws write the region anew.
void clearRegionWords(RenderContext& parent, RaytracePartition* r) {
  VoxelCopyParamsGPU params;
  params.stamp = r->voxelStamp;
  params.resolution = r->capacity.voxelResolution;
  const ResourceSet buffers = copyBuffers(r, params);
  BufferBinding arguments, lastArguments;
  if (copyArguments(parent, buffers, &arguments, &lastArguments))
    overLastList(parent, buffers, voxelCopyClearDefines(), lastArguments);
}

// Mips 0 to 2 from the surface words, lit with the frame's lights and materials, one invocation a
// tile: the tiles of this stamp's list and those of the last one (every tile that may hold a
// texel), in a dispatch whose size the GPU writes from their lengths; with `allTiles` every tile
// of the grid (the textures' first copy: their texels are nobody's yet). After a voxelization of
// a region only (`regionOnly`), the tiles outside it that the last stamp listed are first listed
// again with this one: they keep their words, which later copies light. Without `lit` the listed
// tiles' voxels are written black (the first copy, over every tile, always lights).
void copyToTexture(RenderContext& parent, RaytracePartition* r, bool allTiles, bool regionOnly, bool lit) {
  if (!r->voxelTiles || !r->voxelOcclusion) return;
  VoxelCopyParamsGPU params;
  params.stamp = r->voxelStamp;
  params.resolution = r->capacity.voxelResolution;
  params.carry = regionOnly ? 1u : 0u;
  params.lightCount = int32_t(lightList.size());
  const ResourceSet buffers = copyBuffers(r, params);
  BufferBinding arguments, lastArguments;
  if (!allTiles) {
    if (!copyArguments(parent, buffers, &arguments, &lastArguments)) return;
    // (Under the prewarm too, where the region is the whole grid and it keeps nothing: its
    // pipeline is made there.)
    if (regionOnly || buildPrewarming()) overLastList(parent, buffers, voxelCopyCarryDefines(), lastArguments);
  }
  RenderContext context;
  context.initWithParent(parent);
  ShaderProgram* program = allTiles ? programLibraryCompute(kVoxelCopyShader, voxelCopyAllTilesDefines())
                           : lit    ? programLibraryCompute(kVoxelCopyShader)
                                    : programLibraryCompute(kVoxelCopyShader, voxelCopyUnlitDefines());
  // A later frame may take the other of the listed tiles' variants: the prewarm makes its pipeline.
  if (buildPrewarming() && !allTiles) {
    RenderContext warm;
    if (BeginRenderCompute(warm, lit ? programLibraryCompute(kVoxelCopyShader, voxelCopyUnlitDefines())
                                     : programLibraryCompute(kVoxelCopyShader)))
      EndRender(warm);
  }
  if (!BeginRenderCompute(context, program)) return;
  gpuMarkerBeginInContext(context, "VX Partitioning:CopyToTexture");
  GpuProfilerScope scope;
  GpuProfilerBeginInContext(scope, context, "VXPartition:CopyToTexture");
  BarrierUsedResources(context);
  TextureSet images;
  for (int mip = 0; mip < 3; ++mip) {
    images["imTarget" + std::to_string(mip) + "Color"] = storageMip(r->voxelColorsTexture, mip);
    images["imTarget" + std::to_string(mip) + "Occupancy"] = storageMip(r->voxelOccupancy, mip);
  }
  BindImages(context, images);
  ResourceSet scene = bindSceneMaterialsAndLights();
  for (const auto& [name, binding] : buffers) scene[name] = binding;
  if (!allTiles && !lit) scene["VoxelCopyArguments"] = arguments;  // the tiles the draws listed
  BindBuffers(context, scene);
  BindLightSamplers(context, lightSamplerEntries());
  BarrierBuffers(context, {buffers.at("SurfaceInputData"), buffers.at("VoxelTileBuffer")});
  if (allTiles) Dispatch(context, (voxelTileCount(r) + 63) / 64, 1, 1);  // 64 tiles a group
  else DispatchIndirect(context, arguments);
  BarrierImages(context, {r->voxelColorsTexture->id, r->voxelOccupancy->id});
  GpuProfilerEnd(scope);
  gpuMarkerEndInContext(context);
  EndRender(context);
}

// Mips 3 and 4 from mip 2, then both textures to the shader-read-only layout: over the whole
// volume, or with `regionOnly` over the region the voxelization drew (an unlit copy after a region
// writes no tile outside it).
void downsample(RenderContext& parent, RaytracePartition* r, bool regionOnly) {
  auto program = [](bool region) {
    return region ? programLibraryCompute(kVoxelMipShader, voxelMipsRegionDefines())
                  : programLibraryCompute(kVoxelMipShader);
  };
  // A later frame may take the other: the prewarm makes its pipeline.
  if (buildPrewarming()) {
    RenderContext warm;
    if (BeginRenderCompute(warm, program(!regionOnly))) EndRender(warm);
  }
  RenderContext context;
  context.initWithParent(parent);
  if (!BeginRenderCompute(context, program(regionOnly))) return;
  gpuMarkerBeginInContext(context, "VX Partitioning:Downsample");
  GpuProfilerScope scope;
  GpuProfilerBeginInContext(scope, context, "VXPartition:Downsample");
  TextureSet images;
  images["imSourceColor"] = storageMip(r->voxelColorsTexture, 2);
  images["imTarget0Color"] = storageMip(r->voxelColorsTexture, 3);
  images["imTarget1Color"] = storageMip(r->voxelColorsTexture, 4);
  images["imSourceOccupancy"] = storageMip(r->voxelOccupancy, 2);
  images["imTarget0Occupancy"] = storageMip(r->voxelOccupancy, 3);
  images["imTarget1Occupancy"] = storageMip(r->voxelOccupancy, 4);
  BindImages(context, images);
  // Mip 3 has resolution / 8 voxels a side; 8 x 8 x 4 invocations a group.
  const uint32_t mip3 = r->capacity.voxelResolution / 8;
  if (regionOnly) {
    ResourceSet set;
    set["VoxelRegionBuffer"] = whole(r->voxelRegionBuffer);
    BindBuffers(context, set);
    BarrierBuffers(context, {set.at("VoxelRegionBuffer")});
    BufferBinding arguments = whole(r->voxelRegionBuffer);
    arguments.offset += 64;  // the groups voxel_region.comp wrote
    DispatchIndirect(context, arguments);
  } else {
    Dispatch(context, (mip3 + 7) / 8, (mip3 + 7) / 8, (mip3 + 3) / 4);
  }
  BarrierImages(context, {r->voxelColorsTexture->id, r->voxelOccupancy->id});
  for (TextureDesc* t : {r->voxelOccupancy, r->voxelColorsTexture})
    ImageTransition(context, txtTableGet(t->id), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_SHADER_READ_BIT);
  GpuProfilerEnd(scope);
  gpuMarkerEndInContext(context);
  EndRender(context);
}
}  // namespace

void voxelizationfx::Voxelize(RaytracePartition* r, bool lit) {
  if (!r || !r->voxelColorsTexture || !r->voxelOccupancy) return;
  RenderContext P;
  BeginRender(P);
  gpuMarkerBeginInContext(P, "VX Partitioning");
  const uint32_t n = r->surfaceCount;
  bool regionMips = false;  // only the region's tiles were written
  if (n > 0) {
    // This voxelization's stamp marks the tiles it writes (0 is never a stamp). The first copy
    // into the partition's textures visits every tile.
    r->voxelStamp = r->voxelStamp == UINT32_MAX ? 1 : r->voxelStamp + 1;
    const bool allTiles = r->voxelStamp == 1;
    // Only a region when the scene player asked for it and the textures hold a whole volume.
    const bool regionOnly = !allTiles && !r->voxelRegion.whole && r->voxelRegionBuffer;
    // The words and tiles were read by an earlier copy, possibly in this same command buffer (a
    // second scene drawn in the frame): the passes below write them after it. The draws list the
    // tiles they write from the start of this stamp's list.
    if (r->voxelOcclusion && r->voxelTiles) {
      BarrierBuffers(P, {whole(r->voxelOcclusion), whole(r->voxelTiles)});
      const uint32_t empty = 0;
      gpubufferUpdateRange(P, r->voxelTiles, 4 * (uint64_t(4) * voxelTileCount(r) + (r->voxelStamp & 1)), 4, &empty);
    }
    // One indexed draw record per surface, kept only for the surfaces submitted to voxelize
    BufferBinding records = gpubufferAllocIndirect(uint64_t(n) * kIndirectRecordBytes);
    generateDrawElementsIndirectVoxelize(r, records);
    if (r->voxelRegionBuffer) chooseRegion(P, r, records, regionOnly ? &r->voxelRegion : nullptr);
    // The words of the region's listed tiles emptied (the textures' first copy finds them all
    // empty: nothing has been listed yet).
    if (!allTiles && r->voxelRegionBuffer) clearRegionWords(P, r);
    // A marker and a profiler scope around the draws
    gpuMarkerBeginInContext(P, "VX Partitioning:GeometryRender");
    GpuProfilerScope scope;
    GpuProfilerBeginInContext(scope, P, "VXPartition:GeometryRender");
    // The buffers: identity transforms, the light count, materials and lights, bound for every
    // draw as the voxelization material expects them (its stages no longer read the lights: the
    // copy lights the voxels)
    TransformParamsGPU transform;
    for (int i : {0, 3, 4, 5, 7}) transform.matrices[i] = identity();
    const int32_t lightCount = int32_t(lightList.size());
    ResourceSet B = bindSceneMaterialsAndLights();
    bindVoxelLightBuffers(&B, r);
    B["TransformParamsBuffer"] = inlineBlock(&transform, sizeof transform);
    B["VoxelizationDispatchParamsBuffer"] = inlineBlock(&lightCount, sizeof lightCount);
    // The voxelization material's vertex stage declares the base material record; without it
    // bound every draw is refused and no voxel is written.
    BaseMaterialPropertiesGPU base;
    base.materialIndex = materialIndex;
    base.tagMask = GetTagMask();
    B["BaseMaterialPropertiesBuffer"] = inlineBlock(&base, sizeof base);
    // Every surface drawn once, conservatively rasterised, without depth
    RenderState state;
    state.cull = 2;
    state.depthTest = 0;
    state.depthWrite = 0;
    state.conservativeRaster = 1;
    state.depthClipRange = 1;
    {
      RenderContext gfx;
      gfx.initWithParent(P);
      if (voxelizationMaterial &&
          BeginRenderGfx(gfx, voxelizationMaterial, MaterialPassDeferred, framebuffer, state)) {
        const std::vector<LightSamplerEntry> lights = lightSamplerEntries();
        const std::vector<MaterialTextureEntry> textures = materialTextureEntries();
        // Without conservative rasterisation the geometry stage widens each face so that every
        // voxel column it touches gets a fragment; the fragment stage's exact test keeps it exact.
        const int32_t widen = partitionRasterisesConservatively(2) ? 0 : 1;
        const int32_t resolution = int32_t(r->capacity.voxelResolution);
        for (uint32_t i = 0; i < n; ++i) {
          const std::string label = "Instance " + std::to_string(i);
          gpuMarkerBeginInContext(gfx, label.c_str());
          BindLightSamplers(gfx, lights);
          BindMaterialTextures(gfx, textures);
          const int32_t drawParams[4] = {int32_t(i), widen, resolution, int32_t(r->voxelStamp)};
          B["PartitionGeometryDrawParamsBuffer"] = inlineBlock(drawParams, sizeof drawParams);
          BindBuffers(gfx, B);
          DrawIndexedIndirect(gfx, r->transformedDataIndices, records, i * kIndirectRecordBytes);
          gpuMarkerEndInContext(gfx);
        }
        EndRender(gfx);
      }
    }
    GpuProfilerEnd(scope);
    gpuMarkerEndInContext(P);
    // The surface words, lit, into mips 0 to 2
    copyToTexture(P, r, allTiles, regionOnly, lit);
    regionMips = regionOnly && !lit;
    if (regionOnly) ++r->voxelRegionsMade;
  }
  r->voxelRegion = RaytracePartition::VoxelRegionRequest{};  // asked for this voxelization only
  // Whatever n is
  downsample(P, r, regionMips);
  gpuMarkerEndInContext(P);
  EndRender(P);
}

void voxelizationfx::Relight(RaytracePartition* r) {
  if (!r || !r->voxelColorsTexture || !r->voxelOccupancy || r->voxelStamp == 0) return;
  RenderContext P;
  BeginRender(P);
  gpuMarkerBeginInContext(P, "VX Partitioning");
  BarrierBuffers(P, {whole(r->voxelOcclusion), whole(r->voxelTiles)});
  copyToTexture(P, r, false, false, true);
  downsample(P, r, false);
  ++r->voxelRelights;
  gpuMarkerEndInContext(P);
  EndRender(P);
}

void voxelizationfx::DebugRender(Camera* camera, RaytracePartition* r, GFXAPI::Framebuffer* target) {
  if (renderDebug.value[0] < 1.0f || !r || !camera || !target || !visualizeMaterial) return;
  RenderState state;
  state.cull = 2;
  state.blendOp = renderDebug.value[0] > 1.95f ? 1 : 0;
  RenderContext context;
  // It draws into the G-buffer: the light pass shades what it marks.
  if (!BeginRenderGfx(context, visualizeMaterial, MaterialPassDeferred, target, deferredGBufferWriterState(state)))
    return;
  if (r->surfaceCount > 0) {
    GpuProfilerScope scope;
    GpuProfilerBeginInContext(scope, context, "VX:Debug Render");
    gpuMarkerBeginInContext(context, "VX Debug Visualization");
    TextureDesc* colors = renderDebugBounce.value[0] > 0.5f ? r->voxelBounceColors : r->voxelColorsTexture;
    TextureSet images;
    images["s_voxel_colors"] = ImageBinding::fromTexture(colors, 3);
    images["s_voxel_colors_filtered"] = ImageBinding::fromTexture(colors, 4);
    images["s_voxel_occupancy"] = ImageBinding::fromTexture(r->voxelOccupancy, 3);
    images["s_voxel_occupancy_filtered"] = ImageBinding::fromTexture(r->voxelOccupancy, 4);
    TransformParamsGPU transform;
    transform.matrices[0] = identity();
    transform.matrices[1] = camera->view;
    transform.matrices[2] = identity();
    transform.matrices[3] = camera->view;
    transform.matrices[4] = identity();
    transform.matrices[5] = camera->projection;
    transform.matrices[7] = camera->world;
    transform.cameraPosition[0] = camera->world[3];
    transform.cameraPosition[1] = camera->world[7];
    transform.cameraPosition[2] = camera->world[11];
    BaseMaterialPropertiesGPU base;
    base.materialIndex = materialIndex;
    base.tagMask = GetTagMask();
    ResourceSet buffers = bindSceneMaterialsAndLights();
    bindVoxelLightBuffers(&buffers, r);
    buffers["TransformParamsBuffer"] = inlineBlock(&transform, sizeof transform);
    buffers["BaseMaterialPropertiesBuffer"] = inlineBlock(&base, sizeof base);
    BindMaterialTextures(context, materialTextureEntries());
    BindBuffers(context, buffers);
    BindImages(context, images);
    const uint32_t voxels = r->capacity.voxelResolution;
    Draw(context, DRAW_TRIANGLE_STRIP, 0, 14, voxels * voxels * voxels);
    gpuMarkerEndInContext(context);
    GpuProfilerEnd(scope);
  }
  EndRender(context);
}
