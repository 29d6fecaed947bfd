// The ray-trace partition record: capacities, creation and release, the partition programs and
// the indirect draws of the partition and voxel passes.
//
//   capacities ...... raytracePartitionCapacityFor
//   lifetime ........ raytracePartitionCreate, raytracePartitionDestroy
//   reach ........... raytracePartitionGridReach, raytracePartitionReachHeld
//   bindings ........ bindRaytracePartitionBuffers, bindVoxelLightBuffers
//   programs ........ raytracePartitionProgramsReady, raytracerProgramsReady
//   indirect draws .. partitionGenerateDrawIndirect and its two labelled forms
#include "engine/renderer/raytrace/partition.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include <vulkan/vulkan.h>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_context.h"
#include "engine/core/log.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/renderer_programs.h"
#include "engine/shaders/shader.h"
#include "system/vulkan/VulkanDevice.h"

namespace {
constexpr uint64_t kBBoxBytes = 192;
constexpr uint64_t kBucketBytes = 1280;
constexpr uint64_t kLocationBytes = uint64_t(kRaytraceMaxSurfaces) * 64;
constexpr uint64_t kMiB = 1024 * 1024;

uint64_t floorTo(uint64_t value, uint64_t unit) { return value / unit * unit; }

// Bytes of a 3D texture of edge n with its mips, at `texel` bytes.
uint64_t volumeBytes(uint32_t n, uint64_t texel) {
  uint64_t total = 0;
  for (uint64_t e = n; e >= 1; e /= 2) total += e * e * e * texel;
  return total;
}
}  // namespace

// ---- capacities ------------------------------------------------------------------------------

uint64_t RaytracePartitionCapacity::totalBytes() const {
  const uint64_t textures = volumeBytes(voxelResolution, 4) * 2 + volumeBytes(voxelResolution, 1) +
                            volumeBytes(kPartitionGridX, 4) * 2;  // markers 64 x 64 x 128 and mips
  return geometryBytes + indexBytes + faceBytes + listBytes + tailsBytes + 2 * voxelBufferBytes + kBBoxBytes * 2 +
         kBucketBytes + kLocationBytes * 2 + textures + binGroupBytes() + binFaceBytes();
}

RaytracePartitionCapacity raytracePartitionCapacityFor(uint64_t range, uint64_t heapBytes) {
  RaytracePartitionCapacity c;
  const uint64_t budget = heapBytes / 4;
  const bool fitsRange = c.geometryBytes <= range && c.indexBytes <= range && c.faceBytes <= range &&
                         c.listBytes <= range && c.tailsBytes <= range && c.voxelBufferBytes <= range;
  if (fitsRange && c.totalBytes() <= budget) return c;

  c.reduced = true;
  // The grid has 64 x 64 x 128 cells: one head word each is all the tails need.
  c.tailsBytes = uint64_t(kPartitionGridCells) * 4;
  // Voxel buffers hold one word per voxel: the largest power-of-two edge within the range.
  while (c.voxelResolution > 16 && uint64_t(c.voxelResolution) * c.voxelResolution * c.voxelResolution * 4 > range)
    c.voxelResolution /= 2;
  c.voxelBufferBytes = uint64_t(c.voxelResolution) * c.voxelResolution * c.voxelResolution * 4;
  // Below that, the voxel grid halves while it takes more than half of the budget.
  auto voxelShare = [&] {
    return 2 * c.voxelBufferBytes + volumeBytes(c.voxelResolution, 4) * 2 + volumeBytes(c.voxelResolution, 1);
  };
  while (c.voxelResolution > 16 && voxelShare() > budget / 2) {
    c.voxelResolution /= 2;
    c.voxelBufferBytes = uint64_t(c.voxelResolution) * c.voxelResolution * c.voxelResolution * 4;
  }
  c.geometryBytes = std::min(c.geometryBytes, floorTo(range, 32));
  c.indexBytes = std::min(c.indexBytes, floorTo(range, 12));
  c.faceBytes = std::min(c.faceBytes, floorTo(range, 4));
  c.listBytes = std::min(c.listBytes, floorTo(range, 4));

  // The scalable buffers shrink together until the whole fits the budget (never below 1 MiB).
  // (The binning's buffers follow the faces; their few words that do not scale are set aside.)
  const uint64_t scalable =
      c.geometryBytes + c.indexBytes + c.faceBytes + c.listBytes + c.binGroupBytes() + c.binFaceBytes();
  const uint64_t fixed = c.totalBytes() - scalable + 64;
  if (c.totalBytes() > budget) {
    const double scale = budget > fixed + 4 * kMiB ? double(budget - fixed) / double(scalable) : 0.0;
    auto shrink = [&](uint64_t bytes, uint64_t unit) {
      return std::max(floorTo(uint64_t(double(bytes) * scale), unit), floorTo(kMiB, unit));
    };
    c.geometryBytes = shrink(c.geometryBytes, 32);
    c.indexBytes = shrink(c.indexBytes, 12);
    c.faceBytes = shrink(c.faceBytes, 4);
    c.listBytes = shrink(c.listBytes, 4);
  }
  // Index and face records describe the same faces.
  const uint64_t faces = std::min(c.indexBytes / 12, c.faceBytes / 4);
  c.indexBytes = faces * 12;
  c.faceBytes = faces * 4;
  return c;
}

// ---- lifetime --------------------------------------------------------------------------------

namespace {
// The device's storage-buffer range and its largest device-local heap.
void deviceLimits(uint64_t* range, uint64_t* heap) {
  *range = UINT32_MAX;
  *heap = 0;
  VulkanDevice* device = gfxContext().device;
  if (!device) return;
  *range = device->properties.limits.maxStorageBufferRange;
  const VkPhysicalDeviceMemoryProperties& m = device->memoryProperties;
  for (uint32_t i = 0; i < m.memoryHeapCount; ++i)
    if (m.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)
      *heap = std::max<uint64_t>(*heap, m.memoryHeaps[i].size);
}

// An index buffer the partition draws take their indices from, also bound as a storage buffer:
// device-only, no host copy, zeroed.
GpuBuffer* createIndexStorage(const char* name, uint64_t size) {
  GpuBufferInfo info = gpubufferCreateVkIndex(size);
  auto* buffer = new GpuBuffer();
  buffer->size = size;
  buffer->dirty = 0;
  if (!info.id) {
    LOG_ERROR("Could not create buffer <%s> of %llu bytes", name, (unsigned long long)size);
    return buffer;
  }
  info.name = name;
  buffer->id = info.id;
  gpubufferRegister(std::move(info));
  gpubufferSetDebugName(buffer->id, name);
  gpubufferFill(buffer);
  return buffer;
}

// A 3D texture with its full mip chain.
TextureDesc* createVolume(const char* name, uint32_t width, uint32_t height, uint32_t depth, int type) {
  if (width != height || height != depth)
    LOG_WARN_AS("GFXAPI::txtCreateWithMips3D", "3d textures with non-equal dimensions might be problematic!");
  auto* desc = new TextureDesc();
  txtDescInit(*desc, TEXTURE_3D);
  desc->width = width;
  desc->height = height;
  desc->depth = depth;
  desc->type = type;
  desc->name = name;
  desc->mips = uint32_t(std::floor(std::log2(double(std::max(width, std::max(height, depth)))))) + 1;
  txtCreateGPU(*desc);
  txtSetDebugName(desc->id, name);
  return desc;
}
}  // namespace

namespace {
// The scalable buffers of a new partition hold this many vertices, faces and list words (about
// 20 MB in all): enough for a scene of some hundred thousand triangles, and grown to what the
// frames submit (raytracePartitionGrowToFit).
constexpr uint64_t kStartVertices = 1u << 18;
constexpr uint64_t kStartFaces = 1u << 18;
constexpr uint64_t kStartListWords = 1u << 21;

RaytracePartitionCapacity startCapacity(const RaytracePartitionCapacity& device) {
  RaytracePartitionCapacity c = device;
  c.geometryBytes = std::min(device.geometryBytes, kStartVertices * 32);
  c.indexBytes = std::min(device.indexBytes, kStartFaces * 12);
  c.faceBytes = std::min(device.faceBytes, kStartFaces * 4);
  c.listBytes = std::min(device.listBytes, kStartListWords * 4 + 4);
  // One head word per cell is all the tails need.
  c.tailsBytes = std::min(device.tailsBytes, uint64_t(kPartitionGridCells) * 4);
  return c;
}

// The scalable buffers (geometry, indices, faces, lists and their heads), made at the record's
// capacity; the previous ones, if any, go with the release ring.
void makeScalableBuffers(RaytracePartition* p) {
  const RaytracePartitionCapacity& c = p->capacity;
  for (GpuBuffer* b : {p->geometryRaytrace, p->transformedDataIndices, p->transformedDataFaces, p->geometryIndicesList,
                       p->geometryIndicesListTails, p->binGroups, p->binFaces})
    gpubufferDestroy(b);
  p->geometryRaytrace = gpubufferCreateStorage("GeometryRaytrace", c.geometryBytes);
  p->transformedDataIndices = createIndexStorage("TransformedDataIndices", c.indexBytes);
  p->transformedDataFaces = gpubufferCreateStorage("TransformedDataFaces", c.faceBytes);
  p->geometryIndicesList = gpubufferCreateStorage("GeometryIndicesList", c.listBytes);
  p->geometryIndicesListTails = gpubufferCreateStorage("GeometryIndicesListTails", c.tailsBytes);
  p->binGroups = gpubufferCreateStorage("PartitionBinGroups", c.binGroupBytes());
  p->binFaces = gpubufferCreateStorage("PartitionBinFaces", c.binFaceBytes());
  p->gridSchedule.Invalidate();  // the grid lived in the old buffers
  p->regionReady = false;        // and its cell lists
  p->keptSlots.clear();          // and so did the surfaces
}

// The smallest power of two times `from` that reaches `need`, at least twice `from`, at most
// `most`.
uint64_t grownTo(uint64_t from, uint64_t need, uint64_t most) {
  uint64_t size = std::max<uint64_t>(from, 1);
  need = std::max(need, size * 2);
  while (size < need && size < most) size *= 2;
  return std::min(size, most);
}
}  // namespace

RaytracePartition* raytracePartitionCreate(const RaytracePartitionCapacity* capacity) {
  if (!gfxReady()) return nullptr;
  auto* p = new RaytracePartition();
  uint64_t range = 0, heap = 0;
  deviceLimits(&range, &heap);
  p->maxCapacity = raytracePartitionCapacityFor(range, heap);
  if (capacity) {
    p->capacity = *capacity;
  } else {
    p->capacity = startCapacity(p->maxCapacity);
    static bool reported = false;
    if (p->maxCapacity.reduced && !reported) {
      reported = true;
      const RaytracePartitionCapacity& c = p->maxCapacity;
      LOG_WARN(
          "Ray-trace partition reduced to this device (storage range %llu bytes, heap %llu bytes): "
          "%u vertices (%llu bytes), %u faces (%llu + %llu bytes), %llu list entries, voxel grid %u^3; "
          "%llu bytes in all",
          (unsigned long long)range, (unsigned long long)heap, c.vertexCapacity(), (unsigned long long)c.geometryBytes,
          c.faceCapacity(), (unsigned long long)c.indexBytes, (unsigned long long)c.faceBytes,
          (unsigned long long)(c.listBytes / 4 - 1), c.voxelResolution, (unsigned long long)c.totalBytes());
    }
  }
  const RaytracePartitionCapacity& c = p->capacity;
  p->bboxBuffer = gpubufferCreateStorage("BBoxBuffer", kBBoxBytes);
  p->bboxReadback = gpubufferCreateStaging("BBoxBufferReadback", kBBoxBytes);
  makeScalableBuffers(p);
  p->rtPartitioning = gpubufferCreateStorage("RTPartitioning", kBucketBytes);
  // The voxels keep their surfaces unlit in "VoxelOcclusionBuffer" and are lit straight into the
  // voxel textures (voxel_common.glsl): the colour words are bound under their name but hold
  // nothing, so they take no room. (The capacity still counts them.)
  p->voxelColors = gpubufferCreateStorage("VoxelColorsBuffer", 16);
  p->voxelOcclusion = gpubufferCreateStorage("VoxelOcclusionBuffer", c.voxelBufferBytes);
  const uint64_t tilesASide = std::max<uint32_t>(c.voxelResolution / kVoxelTileSize, 1);
  // Per tile its stamp, signature and a slot in each of the two lists, then the lists' lengths.
  p->voxelTiles = gpubufferCreateStorage("VoxelTileBuffer", tilesASide * tilesASide * tilesASide * 4 * 4 + 16);
  // The region, then the dispatch of the mips' pass over it (read as indirect arguments).
  p->voxelRegionBuffer = gpubufferCreateIndirect("VoxelRegionBuffer", 80);
  p->transformedDataLocation = gpubufferCreateStorage("TransformedDataLocationBuffer", kLocationBytes);
  p->occupiedBlocks = gpubufferCreateIndirect("PartitionOccupiedBlocks", 16 + uint64_t(kPartitionGridBlocks) * 4);
  p->region = gpubufferCreateIndirect("PartitionRegion", 64);
  p->gridSlots = gpubufferCreateStorage("PartitionGridSlots", kLocationBytes);
  p->transformedDataLocationReadback = gpubufferCreateStaging("TransformedDataLocationReadbackBuffer", kLocationBytes);
  for (GpuBuffer* readback : {p->bboxReadback, p->transformedDataLocationReadback})
    if (readback->hostCopy) std::memset(readback->hostCopy, 0, readback->size);

  const uint32_t v = c.voxelResolution;
  p->gridMarkers = createVolume("GridMarkers", kPartitionGridX, kPartitionGridY, kPartitionGridZ, IMAGE_TYPE_R32UI);
  p->voxelColorsTexture = createVolume("VoxelColors", v, v, v, IMAGE_TYPE_RGBA8);
  p->voxelOccupancy = createVolume("VoxelOccupancy", v, v, v, IMAGE_TYPE_R8);
  p->voxelBounceColors = createVolume("VoxelBounceColors", v, v, v, IMAGE_TYPE_RGBA8);

  p->framebuffer = fbCreate("raytracer_partitioning");
  if (p->framebuffer) {
    p->framebuffer->dirty = 0;
    p->framebuffer->width = kPartitionFramebufferSize;
    p->framebuffer->height = kPartitionFramebufferSize;
  }
  return p;
}

bool raytracePartitionGrowToFit(RaytracePartition* p) {
  if (!p || !p->bboxReadback || !p->bboxReadback->id) return false;
  const GpuBufferInfo* info = gpubufferFind(p->bboxReadback->id);
  if (!info || !info->mapped) return false;
  // counts (byte 32): faces, list words used, cells dropped, faces dropped; stats (byte 160):
  // surfaces, vertices, occupied cells, vertices dropped; geometry_layout (byte 176): the
  // vertex and face capacity the frame ran with.
  uint32_t counts[4], stats[4], layout[4];
  uint8_t* bytes = static_cast<uint8_t*>(info->mapped);
  std::memcpy(counts, bytes + 32, sizeof counts);
  std::memcpy(stats, bytes + 160, sizeof stats);
  std::memcpy(layout, bytes + 176, sizeof layout);
  RaytracePartitionCapacity& c = p->capacity;
  // A read-back of a frame made with other buffers than these says nothing about them.
  if (layout[2] != c.vertexCapacity() || layout[3] != c.faceCapacity()) return false;
  const bool verticesShort = stats[3] > 0, facesShort = counts[3] > 0, listShort = counts[2] > 0;
  if (!verticesShort && !facesShort && !listShort) return false;
  const RaytracePartitionCapacity& most = p->maxCapacity;
  const RaytracePartitionCapacity before = c;
  // Room for what the frame wanted and a quarter more, so that a scene that grows a little
  // does not grow the buffers every frame.
  if (verticesShort) {
    const uint64_t need = (uint64_t(stats[1]) + stats[3]) * 5 / 4 * 32;
    c.geometryBytes = grownTo(c.geometryBytes, need, std::max(most.geometryBytes, c.geometryBytes));
  }
  if (facesShort) {
    const uint64_t faces = (uint64_t(counts[0]) + counts[3]) * 5 / 4;
    const uint64_t mostFaces = std::max<uint64_t>(most.faceCapacity(), c.faceCapacity());
    const uint64_t grown = grownTo(c.faceCapacity(), faces, mostFaces);
    c.indexBytes = grown * 12;
    c.faceBytes = grown * 4;
  }
  if (listShort)
    c.listBytes = grownTo(c.listBytes - 4, (c.listBytes - 4) * 2, std::max(most.listBytes, c.listBytes) - 4) + 4;
  if (c.geometryBytes == before.geometryBytes && c.indexBytes == before.indexBytes && c.listBytes == before.listBytes)
    return false;  // at the device's maximum already
  makeScalableBuffers(p);
  // Read-backs still in flight come from the old buffers; this one is used up.
  std::memset(bytes + 32, 0, sizeof counts);
  std::memset(bytes + 160, 0, sizeof stats);
  LOG_INFO("Ray-trace partition grown to %u vertices, %u faces and %llu list entries (%llu bytes in all)",
           c.vertexCapacity(), c.faceCapacity(), (unsigned long long)(c.listBytes / 4 - 1),
           (unsigned long long)c.totalBytes());
  return true;
}

void raytracePartitionDestroy(RaytracePartition* p) {
  if (!p) return;
  for (GpuBuffer* b :
       {p->bboxBuffer, p->bboxReadback, p->geometryRaytrace, p->transformedDataIndices, p->transformedDataFaces,
        p->rtPartitioning, p->voxelColors, p->voxelOcclusion, p->voxelTiles, p->voxelRegionBuffer,
        p->geometryIndicesList, p->geometryIndicesListTails, p->transformedDataLocation,
        p->transformedDataLocationReadback, p->binGroups, p->binFaces, p->occupiedBlocks, p->region, p->gridSlots})
    gpubufferDestroy(b);
  for (TextureDesc* t : {p->gridMarkers, p->voxelColorsTexture, p->voxelOccupancy, p->voxelBounceColors}) txtRelease(t);
  delete p->framebuffer;
  delete p;
}

// ---- reach -------------------------------------------------------------------------------------

namespace {
bool reachesEverywhere(const float reach[4]) {
  for (int i = 0; i < 4; ++i)
    if (!std::isfinite(reach[i])) return true;
  return !(reach[3] > 0.0f);
}
}  // namespace

void raytracePartitionGridReach(const float reach[4], float out[4]) {
  std::fill(out, out + 4, 0.0f);
  if (reachesEverywhere(reach)) return;
  const float radius = reach[3] * kGridReachWidening;
  if (!std::isfinite(radius)) return;
  std::copy(reach, reach + 3, out);
  out[3] = radius;
}

bool raytracePartitionReachHeld(const RaytracePartition& p) {
  if (reachesEverywhere(p.gridReach)) return true;
  if (reachesEverywhere(p.reach)) return false;
  double d2 = 0.0;
  for (int a = 0; a < 3; ++a) {
    const double d = double(p.reach[a]) - double(p.gridReach[a]);
    d2 += d * d;
  }
  return std::sqrt(d2) + double(p.reach[3]) <= double(p.gridReach[3]);
}

// ---- bindings (declared with the other binding helpers in render_helpers.h) -------------------

namespace {
// The partition's buffers in binding order.
void bindPartition(ResourceSet& set, const RaytracePartition* p) {
  for (const auto& [name, buffer] : {std::pair<const char*, GpuBuffer*>{"VoxelOcclusionBuffer", p->voxelOcclusion},
                                     {"VoxelTileBuffer", p->voxelTiles},
                                     {"VoxelRegionBuffer", p->voxelRegionBuffer},
                                     {"BBoxBuffer", p->bboxBuffer},
                                     {"InVertexBuffer", p->geometryRaytrace},
                                     {"TransformedDataFacesBuffer", p->transformedDataFaces},
                                     {"TransformedDataIndexBuffer", p->transformedDataIndices},
                                     {"TransformedDataGeometryBuffer", p->geometryRaytrace},
                                     {"BucketData", p->rtPartitioning},
                                     {"FacesLinkedListBuffer", p->geometryIndicesList},
                                     {"FacesLinkedListTailsBuffer", p->geometryIndicesListTails},
                                     {"TransformedDataLocationBuffer", p->transformedDataLocation}})
    set[name] = bindWholeBuffer(buffer);
}
}  // namespace

ResourceSet* bindRaytracePartitionBuffers(ResourceSet* set, const RaytracePartition* partition) {
  if (set && partition) bindPartition(*set, partition);
  return set;
}

ResourceSet* bindVoxelLightBuffers(ResourceSet* set, const RaytracePartition* partition) {
  if (!set || !partition) return set;
  (*set)["VoxelLightBuffer"] = bindWholeBuffer(partition->voxelColors);
  bindPartition(*set, partition);
  return set;
}

// ---- programs --------------------------------------------------------------------------------

bool raytracePartitionProgramsReady(bool retry) {
  auto built = [retry](ShaderProgram* program) { return retry ? programLibraryRetry(program) : !program->error; };
  bool ready = true;
  for (RendererProgram which : {RendererProgram::PartitionSubmitProlog, RendererProgram::PartitionSubmit,
                                RendererProgram::PartitionSurfaceBounds, RendererProgram::PartitionFinalizeBounds,
                                RendererProgram::PartitionAllocateCells, RendererProgram::PartitionClearRegion}) {
    const bool needed = which != RendererProgram::PartitionSubmitProlog &&
                        which != RendererProgram::PartitionAllocateCells &&
                        which != RendererProgram::PartitionClearRegion;
    if (!built(rendererProgram(which)) && needed) ready = false;
  }
  return ready;
}

bool raytracerProgramsReady(bool retry) {
  raytracePartitionProgramsReady(retry);
  ShaderProgram* generator = rendererProgram(RendererProgram::PartitionDrawIndirect);
  return retry ? programLibraryRetry(generator) : !generator->error;
}

// ---- indirect draws --------------------------------------------------------------------------

void partitionGenerateDrawIndirect(RaytracePartition* partition, const BufferBinding& range, bool raytrace,
                                   bool voxelize) {
  if (!partition) return;
  RenderContext context;
  if (!BeginRenderCompute(context, rendererProgram(RendererProgram::PartitionDrawIndirect))) return;
  // 144 bytes: 32 surface count, 40 voxelize flag, 44 ray-trace flag; the rest zero.
  uint32_t params[36] = {};
  params[8] = partition->surfaceCount;
  params[10] = voxelize ? 1u : 0u;
  params[11] = raytrace ? 1u : 0u;
  ResourceSet set = bindSceneMaterialsAndLights();
  bindVoxelLightBuffers(&set, partition);
  set["TransformGeometryParamsBuffer"] = BufferBinding::constants(params, sizeof params);
  set["TransformedDataDrawIndirectParamsBuffer"] = range;
  BindBuffers(context, set);
  Dispatch(context, 1, 1, 1);
  BarrierUsedResources(context);
  EndRender(context);
}

void generateDrawElementsIndirectRaytrace(RaytracePartition* partition, const BufferBinding& range) {
  gpuMarkerBegin("GenerateDrawElementsIndirectRaytrace");
  partitionGenerateDrawIndirect(partition, range, true, false);
  gpuMarkerEnd();
}

void generateDrawElementsIndirectVoxelize(RaytracePartition* partition, const BufferBinding& range) {
  gpuMarkerBegin("GenerateDrawElementsIndirectVoxelize");
  partitionGenerateDrawIndirect(partition, range, false, true);
  gpuMarkerEnd();
}
