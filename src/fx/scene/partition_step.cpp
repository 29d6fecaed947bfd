// The frame's partition step of the ray tracer: the surfaces submitted during the geometry
// passes become a grid of per-cell face lists over the scene's box (layout:
// assets/shaders/geometry_partitioning/partition_common.glsl).
//
//   1 bindings   2 clear the markers and heads   3 scene bounds, the grid started over the
//   surfaces the frame's paths can reach (RaytracePartition::gridReach)
//   4 count (bin every face into the cells it overlaps, count per cell, list the occupied
//   blocks)   5 allocate the cell lists   6 partition (bin again, append faces)   7 read back
//   bounds and slots, keep the slots the grid was made from
//
// A frame that wrote only the surfaces that moved, into the slots and ranges they had
// (RaytracePartition::writingMovedOnly), may remake only a region of a grid the binning made: the
// bounds pass keeps the cells outside the blocks the moved surfaces reach, now and when the grid
// was made, when the grid's bounds are those it had to the bit, the last grid dropped no cell and
// the list buffer has room for a second copy of that grid's lists after what it holds (the old
// lists of the cells remade stay in it unused until the grid is made whole again, compact); the
// clear then runs after it, over the region it chose
// (the whole grid otherwise), and the count, allocation and partition reach only the region's
// cells, appending its lists after those the buffer holds. The cells come out as a whole remake
// makes them (the faces of a list in another order, which the walk's nearest-hit test does not
// depend on beyond exact ties, whose order the binning's atomics never fixed).
//
// The allocation follows the grid's occupied part: the counting lists each block of 4 x 4 x 4
// cells it counts into, and the allocation visits the listed blocks only
// (raytrace_allocate_cells.comp).
//
// The binning runs in compute (raytrace_partition_binning.comp): sized per face first, then
// handed out in chunks of a few cell columns, so that a floor spanning thousands of cells does
// not hold up the faces that span a handful. The draws that rasterise each face's projection
// (partition_geometry.gsh, partition_raytrace.fsh) stay selectable
// (PartitionStepSettings::rasterise): they test the same cells of the columns they reach, but a
// column the face only touches (an edge or corner on its border) is a tie their pixel coverage
// may lose, which the binning keeps; and a device that runs its geometry stage and rasteriser on
// the CPU spends far longer in them.
#include "fx/scene/partition_step.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_context.h"
#include "engine/core/log.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/renderer/raytrace/object_table.h"
#include "engine/renderer/raytrace/partition.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/renderer_programs.h"
#include "engine/scene/entity.h"
#include "engine/scene/material.h"
#include "engine/shaders/build_counts.h"
#include "fx/scene/raytracerfx.h"

namespace {
// "TransformParamsBuffer": eight 4 x 4 matrices, a float3 and a float; the partition draws
// need only identities where the vertex stage multiplies.
struct PartitionTransformParams {
  float m[8][16] = {};
  float tail[4] = {};
  PartitionTransformParams() {
    for (int i : {0, 3, 4, 5, 7})
      for (int d = 0; d < 4; ++d) m[i][d * 5] = 1.0f;
  }
};
static_assert(sizeof(PartitionTransformParams) == 528, "TransformParamsBuffer is 528 bytes");

RenderState partitionRenderState(int voxelizationMethod) {
  RenderState state;
  state.cull = 2;
  state.depthTest = 0;
  state.depthWrite = 0;
  state.depthClipRange = 1;
  state.conservativeRaster = voxelizationMethod >= 2 ? 1 : 0;
  return state;
}

// One graphics pass over every submitted surface with `material`: the surface's face range,
// drawn indirectly from `records`.
void drawSurfaces(RaytracePartition* r, Material* material, const RenderState& state, const BufferBinding& records,
                  const ResourceSet& partitionSet, int widen) {
  RenderContext context;
  if (!BeginRenderGfx(context, material, MaterialPassDeferred, r->framebuffer, state)) return;
  static const PartitionTransformParams transform;
  ResourceSet b = bindSceneMaterialsAndLights();
  b["TransformParamsBuffer"] = BufferBinding::constants(&transform, sizeof transform);
  TextureSet images;
  images["imGridMarkers0"] = ImageBinding::fromTextureMip(r->gridMarkers, 0);
  images["imGridMarkers2"] = ImageBinding::fromTextureMip(r->gridMarkers, 2);
  const bool labels = gfxCommandLabels();
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  for (uint32_t i = 0; i < r->surfaceCount; ++i) {
    if (labels) gfxCmdBeginLabel(context.cmd(), fmt::format("Instance {0}", i).c_str(), white);
    const int32_t drawParams[4] = {int32_t(i), widen, 0, 0};
    ResourceSet perDraw = partitionSet;
    perDraw["PartitionGeometryDrawParamsBuffer"] = BufferBinding::constants(drawParams, sizeof drawParams);
    BindBuffers(context, b);
    BindImages(context, images);
    BindBuffers(context, perDraw);
    DrawIndexedIndirect(context, r->transformedDataIndices, records, i * 20);
    if (labels) gfxCmdEndLabel(context.cmd());
  }
  BarrierUsedResources(context);
  EndRender(context);
}

// A fresh range of indirect records for this frame's surfaces, filled for the ray tracer.
BufferBinding raytraceRecords(RaytracePartition* r) {
  BufferBinding records = gpubufferAllocIndirect(uint64_t(r->surfaceCount) * 20);
  generateDrawElementsIndirectRaytrace(r, records);
  return records;
}

// What the binning's passes share: their bindings and their indirect dispatches (from the frame's
// indirect ring: the size pass's at byte 0 of `arguments`, the binning's at byte 16).
struct Binning {
  BufferBinding arguments;
  ResourceSet set;
};

void runBinPass(RendererProgram which, const Binning& work, const TextureSet* images, const BufferBinding* indirect) {
  RenderContext context;
  if (!BeginRenderCompute(context, rendererProgram(which))) return;
  BindBuffers(context, work.set);
  if (images) BindImages(context, *images);
  if (indirect) DispatchIndirect(context, *indirect);
  else Dispatch(context, 1, 1, 1);
  BarrierUsedResources(context);
  EndRender(context);
}

// The binning's bindings, its arguments from the frame's indirect ring, and the faces sized and
// their chunks counted (prepare, size, scan).
Binning prepareBinning(RaytracePartition* r, const ResourceSet& partitionSet, uint32_t surfaces) {
  Binning work;
  work.arguments = gpubufferAllocIndirect(32);
  work.set = partitionSet;
  const uint32_t params[4] = {surfaces, 0, 0, 0};
  work.set["PartitionBinParamsBuffer"] = BufferBinding::constants(params, sizeof params);
  work.set["PartitionBinGroupBuffer"] = bindWholeBuffer(r->binGroups);
  work.set["PartitionBinFaceBuffer"] = bindWholeBuffer(r->binFaces);
  work.set["PartitionBinArgumentsBuffer"] = work.arguments;
  runBinPass(RendererProgram::PartitionBinPrepare, work, nullptr, nullptr);
  runBinPass(RendererProgram::PartitionBinSize, work, nullptr, &work.arguments);
  runBinPass(RendererProgram::PartitionBinScan, work, nullptr, nullptr);
  return work;
}

// One binning pass over every chunk: counting (markers) or filling (lists).
void binFaces(RaytracePartition* r, const Binning& work, bool counting) {
  TextureSet images;
  images["imGridMarkers0"] = ImageBinding::fromTextureMip(r->gridMarkers, 0);
  if (counting) images["imGridMarkers2"] = ImageBinding::fromTextureMip(r->gridMarkers, 2);
  BufferBinding second = work.arguments;
  second.offset += 16;
  runBinPass(counting ? RendererProgram::PartitionBinCount : RendererProgram::PartitionBinFill, work, &images, &second);
}

const uint8_t* mappedReadback(const GpuBuffer* buffer) {
  if (!buffer || !buffer->id) return nullptr;
  const GpuBufferInfo* info = gpubufferFind(buffer->id);
  return info ? (const uint8_t*)info->mapped : nullptr;
}
}  // namespace

bool partitionRasterisesConservatively(int voxelizationMethod) {
  return voxelizationMethod >= 2 && gfxReady() && gfxContext().conservativeRasterization;
}

void raytracePartitionStep(RaytracePartition* r, Timestep timestep, const PartitionStepSettings& settings) {
  (void)timestep;
  if (!r) return;
  GpuProfilerScope scope("Raytracer:Partition", true);
  const uint32_t n = std::min(r->surfaceCount, kRaytraceMaxSurfaces);

  // The partition set
  ResourceSet f = bindSceneMaterialsAndLights();
  bindRaytracePartitionBuffers(&f, r);
  f["PartitionBlockBuffer"] = bindWholeBuffer(r->occupiedBlocks);  // the blocks the counting lists
  f["PartitionRegionBuffer"] = bindWholeBuffer(r->region);         // the cells remade

  const bool binning = settings.enabled && n > 0 && !settings.rasterise;
  // Only what moved was written, into the ranges the grid's surfaces had, and the buffers hold
  // the grid the binning made of them: the finalise pass may keep the cells the moved surfaces
  // cannot reach, and the clear then follows the region it chooses.
  const bool regionTry = binning && r->regionReady && r->regionSurfaces == n && r->writingMovedOnly &&
                         !r->writingRest && rendererProgram(RendererProgram::PartitionClearRegion)->error == 0;
  r->regionReady = false;

  // The markers and the cell heads back to 0
  if (!regionTry) {
    GpuProfilerScope clear("Raytracer:Partition:Clear", true);
    RenderContext context;
    BeginRender(context);
    const uint32_t zero[4] = {0, 0, 0, 0};
    ClearColorMipUint(context, r->gridMarkers->id, 0, zero);
    ClearColorMipUint(context, r->gridMarkers->id, 2, zero);
    BarrierImage(context, r->gridMarkers->id);
    gpubufferFill(context, r->geometryIndicesListTails);
    EndRender(context);
  }

  // Scene bounds and the grid over those the frame's paths can reach; the list allocator, the
  // counters and the block list started again
  raytracePartitionGridReach(r->reach, r->gridReach);
  {
    GpuProfilerScope bounds("Raytracer:Partition:BoundingBox", true);
    RenderContext context;
    if (BeginRenderCompute(context, rendererProgram(RendererProgram::PartitionFinalizeBounds))) {
      int32_t params[36] = {};
      params[8] = int32_t(n);
      params[16] = 1;
      params[17] = r->automaticBounds;
      params[18] = regionTry ? 1 : 0;
      for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 3; ++c) std::memcpy(&params[20 + 4 * k + c], &r->bboxParams[k][c], 4);
      // The slots written this frame, a bit each.
      uint32_t written[kRaytraceMaxSurfaces / 32] = {};
      if (regionTry)
        for (uint32_t slot : r->writtenSlots)
          if (slot < kRaytraceMaxSurfaces) written[slot / 32] |= 1u << (slot % 32);
      ResourceSet set = f;
      set["TransformedDataGeometryBuffer"] = bindWholeBuffer(r->geometryRaytrace);
      set["TransformGeometryParamsBuffer"] = BufferBinding::constants(params, sizeof params);
      set["PartitionWrittenSlotsBuffer"] = BufferBinding::constants(written, sizeof written);
      set["PartitionGridSlotsBuffer"] = bindWholeBuffer(r->gridSlots);
      set["PartitionReachBuffer"] = BufferBinding::constants(r->gridReach, sizeof r->gridReach);
      BindBuffers(context, set);
      Dispatch(context, 1, 1, 1);
      BarrierUsedResources(context);
      EndRender(context);
    }
  }

  // The markers and heads of the region the finalise pass chose back to 0 (the whole grid when
  // it makes the grid anew). The prewarm, whose frames make the grid whole, dispatches it too
  // (with no work: the step has cleared the grid), so that its pipeline is made then.
  if (regionTry || (binning && buildPrewarming())) {
    GpuProfilerScope clear("Raytracer:Partition:Clear", true);
    RenderContext context;
    if (BeginRenderCompute(context, rendererProgram(RendererProgram::PartitionClearRegion))) {
      TextureSet images;
      images["imGridMarkers0"] = ImageBinding::fromTextureMip(r->gridMarkers, 0);
      images["imGridMarkers2"] = ImageBinding::fromTextureMip(r->gridMarkers, 2);
      BindBuffers(context, f);
      BindImages(context, images);
      DispatchIndirect(context, bindWholeBuffer(r->region));
      BarrierUsedResources(context);
      EndRender(context);
    }
  }

  const RenderState state = partitionRenderState(settings.voxelizationMethod);
  const int widen = partitionRasterisesConservatively(settings.voxelizationMethod) ? 0 : 1;
  Binning work;

  // Count the faces of each cell
  if (binning) {
    gpuMarkerBegin("Raytracer:Partition:Count");
    GpuProfilerScope count("Raytracer:Partition:Count", true);
    // One recording for the four passes: a device that runs shaders on the CPU takes longer over
    // a submission than over these small dispatches.
    RenderContext recording;
    BeginRender(recording);
    work = prepareBinning(r, f, n);
    binFaces(r, work, true);
    EndRender(recording);
    gpuMarkerEnd();
  } else if (settings.enabled && settings.rasterise) {
    fbPush();
    currentFramebuffer = r->framebuffer;
    setcurrent(r->framebuffer);
    if (n > 0) {
      BufferBinding records = raytraceRecords(r);
      gpuMarkerBegin("Raytracer:Partition:Count");
      GpuProfilerScope count("Raytracer:Partition:Count", true);
      drawSurfaces(r, settings.countMaterial, state, records, f, widen);
      gpuMarkerEnd();
    }
    fbPop();
  }

  // One list per occupied cell
  if (settings.enabled && n > 0) {
    GpuProfilerScope allocate("Raytracer:Partition:Allocate", true);
    gpuMarkerBegin("Raytracer:Partition:Allocate");
    RenderContext context;
    if (BeginRenderCompute(context, rendererProgram(RendererProgram::PartitionAllocateCells))) {
      ResourceSet set = bindSceneMaterialsAndLights();
      ResourceSetInsertAll(&set, f);
      TextureSet images;
      images["s_grid_marker"] = ImageBinding::fromTexture(r->gridMarkers, SAMPLER_NEAREST_BORDER_MIPS);
      BindBuffers(context, set);
      BindImages(context, images);
      // One invocation per listed block of 4 x 4 x 4 cells.
      DispatchIndirect(context, bindWholeBuffer(r->occupiedBlocks));
      BarrierUsedResources(context);
      EndRender(context);
    }
    gpuMarkerEnd();
  }

  // The faces into their cells' lists
  if (binning) {
    gpuMarkerBegin("raytracerfxPartitionGeometryBuffer");
    GpuProfilerScope render("Raytracer:Partition:Render", true);
    binFaces(r, work, false);
    gpuMarkerEnd();
  } else if (settings.enabled && settings.rasterise) {
    fbPush();
    currentFramebuffer = r->framebuffer;
    setcurrent(r->framebuffer);
    gpuMarkerBegin("raytracerfxPartitionGeometryBuffer");
    if (n > 0) {
      GpuProfilerScope render("Raytracer:Partition:Render", true);
      BufferBinding records = raytraceRecords(r);
      drawSurfaces(r, settings.partitionMaterial, state, records, f, widen);
    }
    gpuMarkerEnd();
    fbPop();
  }

  // Host copies of the slots and the bounds
  {
    RenderContext context;
    BeginRender(context);
    gpubufferCopyRange(context, r->transformedDataLocation, 0, r->transformedDataLocation->size,
                       r->transformedDataLocationReadback);
    gpubufferCopyRange(context, r->bboxBuffer, 0, r->bboxBuffer->size, r->bboxReadback);
    // The slots the binned grid was made from, for the next frame that remakes a region of it.
    if (binning) gpubufferCopyRange(context, r->transformedDataLocation, 0, uint64_t(n) * 64, r->gridSlots);
    EndRender(context);
  }
  r->regionReady = binning;
  r->regionSurfaces = n;
}

const uint8_t* raytracePartitionBoundsReadback(const RaytracePartition* partition) {
  return partition ? mappedReadback(partition->bboxReadback) : nullptr;
}

const uint8_t* raytracePartitionLocationReadback(const RaytracePartition* partition) {
  return partition ? mappedReadback(partition->transformedDataLocationReadback) : nullptr;
}

bool raytracePartitionLastRegion(const RaytracePartition* partition, PartitionRegionRemade* region) {
  const uint8_t* bytes = partition ? mappedReadback(partition->region) : nullptr;
  if (!bytes || !region) return false;
  // PartitionRegionBuffer: the clear's dispatch, then first (xyz, w: only the region) and last.
  int32_t first[4], last[4];
  std::memcpy(first, bytes + 16, sizeof first);
  std::memcpy(last, bytes + 32, sizeof last);
  for (int a = 0; a < 3; ++a) {
    region->first[a] = first[a];
    region->last[a] = last[a];
  }
  region->partial = first[3] != 0;
  return true;
}

namespace {

// The shaders' order-preserving float encoding of the surface bounds, undone.
float floatFromOrdered(uint32_t u) {
  const uint32_t bits = (u & 0x80000000u) ? (u & 0x7FFFFFFFu) : ~u;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

int32_t boundCoordinate(uint32_t ordered) {
  const float f = floatFromOrdered(ordered);
  return std::isfinite(f) ? int32_t(std::clamp(f, -2.0e9f, 2.0e9f)) : 0;
}

}  // namespace

void raytracePartitionFillObjectTable(const RaytracePartition* partition, RaytraceObjectTable& table) {
  table.names.clear();
  table.rows.clear();
  const uint8_t* slots = raytracePartitionLocationReadback(partition);
  if (!slots) return;
  const uint32_t count = std::min<uint32_t>(partition->surfaceCount, kRaytraceMaxSurfaces);
  table.names.reserve(count);
  table.rows.reserve(size_t(count) * 16);
  // The slot as the shaders write it (partition_common.glsl, SurfaceLocation): first vertex,
  // vertex count, first face, face count, material, flags, surface in object, instances,
  // bounds minimum (3), triangles, bounds maximum (3), surface in geometry.
  constexpr uint32_t kVoxelize = 1u, kReflect = 2u, kBounds = 4u;
  for (uint32_t s = 0; s < count; ++s) {
    uint32_t v[16];
    std::memcpy(v, slots + size_t(s) * sizeof v, sizeof v);
    const bool bounded = (v[5] & kBounds) != 0;
    table.names.push_back(partition->surfaceNames[s]);
    const int32_t row[16] = {int32_t(v[0]),
                             int32_t(v[2] + v[3]) - 1,  // the last face so far
                             int32_t(v[0] + v[1]),      // the vertices so far
                             0,
                             (v[5] & kReflect) ? 1 : 0,
                             (v[5] & kVoxelize) ? 1 : 0,
                             0,
                             0,
                             bounded ? boundCoordinate(v[8]) : 0,
                             bounded ? boundCoordinate(v[9]) : 0,
                             bounded ? boundCoordinate(v[10]) : 0,
                             0,
                             bounded ? boundCoordinate(v[12]) : 0,
                             bounded ? boundCoordinate(v[13]) : 0,
                             bounded ? boundCoordinate(v[14]) : 0,
                             0};
    table.rows.insert(table.rows.end(), row, row + 16);
  }
}

void raytraceReach(const Camera* camera, float primaryRange, float secondaryRange, int bounces, float startDistance,
                   float out[4]) {
  std::fill(out, out + 4, 0.0f);
  if (!camera) return;
  // The farthest point the camera shows: a corner of its far plane, whose half size is depth / p[0]
  // by depth / p[5] through a perspective projection (w = depth) and 1 / p[0] by 1 / p[5]
  // through an orthographic one.
  const Matrix& p = camera->projection;
  const double depth = std::max(std::fabs(double(camera->farPlane)), std::fabs(double(camera->nearPlane)));
  const double sizeDepth = p[14] != 0.0f ? depth : 1.0;  // what the plane's size grows with
  const double halfX = sizeDepth / std::fabs(double(p[0])), halfY = sizeDepth / std::fabs(double(p[5]));
  const double shown = std::sqrt(depth * depth + halfX * halfX + halfY * halfY);
  const double segments =
      std::max(double(primaryRange), 0.0) + double(std::max(bounces, 1)) * std::max(double(secondaryRange), 0.0);
  const double offsets =
      double(std::max(bounces, 1) + 1) * 1e-3 * std::max(double(startDistance), 0.0) * std::max(shown, 1.0);
  const double radius = shown + segments + offsets;
  const double centre[3] = {camera->world[3], camera->world[7], camera->world[11]};
  if (!std::isfinite(radius) || radius > double(FLT_MAX) || !(radius > 0.0)) return;
  for (double c : centre)
    if (!std::isfinite(c)) return;
  for (int a = 0; a < 3; ++a) out[a] = float(centre[a]);
  // Rounded up, so that the float holds at least the reach.
  out[3] = std::nextafter(float(radius), FLT_MAX);
}

void raytracerfx::TraceReach(const Camera* camera, float out[4]) {
  raytraceReach(camera, primaryTraceRange.value[0], secondaryTraceRange.value[0], GetMaxBounces(),
                startSurfaceDistance.value[0], out);
}

void raytracerfx::PartitionGeometry(RaytracePartition* partition, Timestep timestep) {
  if (!partition) return;  // no ray tracer made a partition: nothing to partition
  PartitionStepSettings settings;
  settings.enabled = enabled.value[0] > 0.5f;
  settings.voxelizationMethod = int(voxelizationMethod.value[0]);
  settings.countMaterial = countMaterial;  // null (root missing): the draws are skipped
  settings.partitionMaterial = partitionMaterial;
  raytracePartitionStep(partition, timestep, settings);
  // The editor's GPU queries window shows the surfaces as the last finished read-back holds them.
  raytracePartitionFillObjectTable(partition, raytraceObjectTable());
}
