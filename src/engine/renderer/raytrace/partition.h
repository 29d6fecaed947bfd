#pragma once
// The process-wide record of the scene's world-space triangles that the ray tracer and the
// voxelizer trace instead of the meshes: per-frame submission counters and the buffers and
// textures that the partition passes fill and the ray-trace, voxel and instancing passes bind
// by name (bindRaytracePartitionBuffers, bindVoxelLightBuffers). The buffers' layout is
// described once, for C++ and GLSL alike, in
// assets/shaders/geometry_partitioning/partition_common.glsl.
//
// The first ray tracer node creates the one record (raytracePartitionCreate) and keeps it; the
// frame driver makes it the frame's currentRaytracePartition and starts its counters again.
//
//   capacities ...... RaytracePartitionCapacity, raytracePartitionCapacityFor (from the device)
//   record .......... RaytracePartition
//   lifetime ........ raytracePartitionCreate, raytracePartitionDestroy
//   reach ........... raytracePartitionGridReach, raytracePartitionReachHeld
//   programs ........ raytracePartitionProgramsReady, raytracerProgramsReady
//   indirect draws .. partitionGenerateDrawIndirect, generateDrawElementsIndirectRaytrace/Voxelize
//
// Main thread only.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/renderer/refresh_schedule.h"
#include "engine/renderer/renderer_shared.h"

struct BufferBinding;
struct GpuBuffer;
struct ShaderProgram;
struct TextureDesc;
namespace GFXAPI {
struct Framebuffer;
}

// ---- capacities ------------------------------------------------------------------------------

// Sizes of the partition's large buffers. A device that can hold them gets the full sizes
// (about 840 MB); a smaller one gets sizes that fit its storage-buffer range and a share of its
// memory (raytracePartitionCapacityFor).
struct RaytracePartitionCapacity {
  uint64_t geometryBytes = 320'000'000;    // "GeometryRaytrace": 32 bytes per vertex
  uint64_t indexBytes = 72'000'000;        // "TransformedDataIndices": 12 bytes per face
  uint64_t faceBytes = 24'000'000;         // "TransformedDataFaces": 4 bytes per face
  uint64_t listBytes = 192'000'004;        // "GeometryIndicesList": one word per list entry + 1
  uint64_t tailsBytes = 67'108'864;        // "GeometryIndicesListTails": one word per cell
  uint64_t voxelBufferBytes = 67'108'864;  // "VoxelColorsBuffer", "VoxelOcclusionBuffer"
  uint32_t voxelResolution = 256;          // "VoxelColors", "VoxelOccupancy", "VoxelBounceColors"
  bool reduced = false;                    // below the full sizes

  // Vertices and faces the buffers hold; the float offsets of the normal and uv regions of the
  // transformed geometry (3 and 5 times the vertex capacity: 30,000,000 and 50,000,000 at full
  // size).
  uint32_t vertexCapacity() const { return uint32_t(geometryBytes / 32); }
  uint32_t faceCapacity() const { return uint32_t(std::min(indexBytes / 12, faceBytes / 4)); }
  // The binning's working buffers: a header and a word per 64 faces, a word per face.
  uint64_t binGroupBytes() const { return 16 + (uint64_t(faceCapacity()) + 63) / 64 * 4; }
  uint64_t binFaceBytes() const { return std::max<uint64_t>(faceCapacity(), 1) * 4; }
  uint32_t normalsOffset() const { return 3 * vertexCapacity(); }
  uint32_t uvOffset() const { return 5 * vertexCapacity(); }
  uint64_t totalBytes() const;
};

// Full sizes when every buffer fits the storage-buffer range and the whole takes at most a
// quarter of the memory heap; else each buffer is cut to the range and the scalable ones
// (geometry, indices, faces, list) shrink together until the whole fits that quarter.
RaytracePartitionCapacity raytracePartitionCapacityFor(uint64_t maxStorageBufferRange, uint64_t heapBytes);

// ---- record ----------------------------------------------------------------------------------

inline constexpr uint32_t kRaytraceMaxSurfaces = 8192;  // submission slots of a frame
inline constexpr uint32_t kPartitionGridX = 64, kPartitionGridY = 64, kPartitionGridZ = 128;
inline constexpr uint32_t kPartitionGridCells = kPartitionGridX * kPartitionGridY * kPartitionGridZ;
// Blocks of 4 x 4 x 4 cells (mip 2 of "GridMarkers").
inline constexpr uint32_t kPartitionGridBlocks = kPartitionGridCells / 64;
inline constexpr uint32_t kPartitionFramebufferSize = 256;  // "raytracer_partitioning"
// Voxels a side of a tile of "VoxelTileBuffer" (kVoxelTileSize in voxel_common.glsl).
inline constexpr uint32_t kVoxelTileSize = 4;

struct RaytracePartition {
  // Surfaces submitted this frame (two counters, each raised once per submitted surface) and
  // the same counts of the previous frame.
  uint32_t surfaceCount = 0;
  uint32_t submissionCount = 0;
  uint32_t previousSurfaceCount = 0;
  uint32_t previousSubmissionCount = 0;

  // Buffers, by debug name.
  GpuBuffer* bboxBuffer = nullptr;              // "BBoxBuffer"
  GpuBuffer* bboxReadback = nullptr;            // "BBoxBufferReadback"
  GpuBuffer* geometryRaytrace = nullptr;        // "GeometryRaytrace"
  GpuBuffer* transformedDataIndices = nullptr;  // "TransformedDataIndices"
  GpuBuffer* transformedDataFaces = nullptr;    // "TransformedDataFaces"
  GpuBuffer* rtPartitioning = nullptr;          // "RTPartitioning"
  GpuBuffer* voxelColors = nullptr;             // "VoxelColorsBuffer" (16 bytes, unused: see partition.cpp)
  GpuBuffer* voxelOcclusion = nullptr;          // "VoxelOcclusionBuffer": the voxels' surface words
  // "VoxelTileBuffer": for each tile of kVoxelTileSize voxels a side the stamp of the last
  // voxelization that wrote into it and the signature of what its texels were written from, and
  // two lists of tiles, each with its length: those written by the voxelizations of even stamps
  // and of odd ones (voxel_common.glsl). The copy into the voxel textures visits the tiles of
  // both lists, the only ones that can have work.
  GpuBuffer* voxelTiles = nullptr;
  uint32_t voxelStamp = 0;                               // the last voxelization's stamp (0: none yet)
  GpuBuffer* geometryIndicesList = nullptr;              // "GeometryIndicesList"
  GpuBuffer* geometryIndicesListTails = nullptr;         // "GeometryIndicesListTails"
  GpuBuffer* transformedDataLocation = nullptr;          // "TransformedDataLocationBuffer"
  GpuBuffer* transformedDataLocationReadback = nullptr;  // "TransformedDataLocationReadbackBuffer"
  // "VoxelRegionBuffer": the voxels the last voxelization remade and the volume it was made in
  // (voxel_common.glsl).
  GpuBuffer* voxelRegionBuffer = nullptr;
  // What the next voxelization may remake, set by the scene player before it: everything
  // (`whole`), or the voxels within the boxes of what moved (world space, min x, y, z then max x,
  // y, z) when the materials and volume are laid out as at the last voxelization
  // (voxel_region.comp). The voxels hold their surfaces unlit: every voxel is lit again whatever
  // the region.
  struct VoxelRegionRequest {
    bool whole = true;
    std::vector<float> boxes;  // 6 floats a box
  };
  VoxelRegionRequest voxelRegion;
  uint32_t voxelRegionsMade = 0;  // voxelizations that remade a region only (not the whole volume)
  uint32_t voxelRelights = 0;     // voxel volumes lit again without a voxelization
  // The binning's working buffers (raytrace_partition_binning.comp), sized from the face
  // capacity: "PartitionBinGroups" and "PartitionBinFaces" (binGroupBytes, binFaceBytes).
  GpuBuffer* binGroups = nullptr;
  GpuBuffer* binFaces = nullptr;
  // "PartitionOccupiedBlocks" ("PartitionBlockBuffer" in partition_common.glsl): the blocks of
  // 4 x 4 x 4 cells the partition counted faces in, and the allocation's indirect dispatch.
  GpuBuffer* occupiedBlocks = nullptr;
  // "PartitionRegion" ("PartitionRegionBuffer" in partition_common.glsl): the cells the frame's
  // partition remakes and the dispatch of their clear, written by the finalise pass.
  GpuBuffer* region = nullptr;
  // "PartitionGridSlots": the submission slots as the grid was last made (a copy of
  // "TransformedDataLocationBuffer"), where the surfaces written since were then.
  GpuBuffer* gridSlots = nullptr;

  // 3D textures.
  TextureDesc* gridMarkers = nullptr;         // "GridMarkers"
  TextureDesc* voxelColorsTexture = nullptr;  // "VoxelColors"
  TextureDesc* voxelOccupancy = nullptr;      // "VoxelOccupancy"
  TextureDesc* voxelBounceColors = nullptr;   // "VoxelBounceColors"

  // Bounding-box parameters. The first two give the grid a unit box around the origin when no
  // surface brings bounds (min = bboxParams[0], max = -bboxParams[1]); the voxelizer writes the
  // third and fourth every frame (the corners of its manual volume).
  float bboxParams[4][3] = {{-0.5f, -0.5f, -0.5f}, {-0.5f, -0.5f, -0.5f}, {-0.5f, -0.5f, -0.5f}, {-0.5f, -0.5f, -0.5f}};
  uint8_t flagUnused = 1;
  // 1: every submission also computes its surface's bounds, and the voxel volume follows the
  // scene; the voxelizer sets it from its "Automatic Bounding Box".
  uint8_t automaticBounds = 1;

  GFXAPI::Framebuffer* framebuffer = nullptr;      // "raytracer_partitioning", 256 x 256, no attachments
  std::string surfaceNames[kRaytraceMaxSurfaces];  // label of each surface submitted this frame

  // When the grid (bounds, cell lists) and the voxel volume were last made, and from what: both
  // are kept while the scene's surfaces stay where they were (the scene player's signature of
  // them). The grid is made anew with its buffers, and when the number of submitted surfaces
  // differs from `gridSurfaceCount`, the count it was made with.
  RefreshSchedule gridSchedule;
  uint32_t gridSurfaceCount = 0;
  uint64_t gridStructure = 0;  // the owners of the registrations the grid was made from
  uint64_t gridPlacement = 0;  // the placements and variables of the components it holds
  // Those components (`submitters` of the frame that made the grid). Kept with the grid rather
  // than taken from the frame before: a frame may begin more than once (a project without a ray
  // tracer drawn first empties the record), and what the grid holds is compared with where the
  // same components stand now.
  std::vector<const void*> gridSubmitters;
  std::vector<uint64_t> keptPlacements;  // the placement of each of them then
  RefreshSchedule voxelSchedule;
  // Where the frame's ray-traced paths can go: a sphere around its camera (centre x, y, z,
  // radius; raytracerfx::TraceReach), set by the scene player before the geometry passes. A
  // radius that is not above 0 or not finite reaches everywhere, as does a frame that sets none.
  // The grid spans only the surfaces within `gridReach` (the frame's sphere, widened, when the
  // grid was made): a surface beyond it cannot be hit from what the picture shows, and a grid
  // spanning it would put the shown scene into a few cells whose lists every ray then walks. The
  // grid is kept only while the frame's sphere stays inside `gridReach`
  // (raytracePartitionReachHeld).
  float reach[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float gridReach[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  // Whether this frame's surfaces are written into the buffers. While the grid is kept they are
  // only counted: their slots, vertices and faces stay those of the frame that made the grid,
  // which the kept grid lists.
  bool submitting = true;
  // Whether this frame made the grid anew because what it holds moved, came or went (the scene
  // player's partition step): work kept from the last frame no longer shows it.
  bool gridMovedThisFrame = false;
  // The components whose geometry instances submitted or counted surfaces this frame (each once,
  // in order).
  std::vector<const void*> submitters;
  void noteSubmitter(const void* owner) {
    if (std::find(submitters.begin(), submitters.end(), owner) == submitters.end()) submitters.push_back(owner);
  }

  // ---- surfaces kept where they are while the grid is made again
  // What the CPU knows of one submission slot: who submitted it, what fixes its vertex and face
  // ranges (the `shape`s: the object's vertex count and instancing, the surface's triangles and
  // its place in the object) and what fixes the rest of what it writes (the `content`s: geometry
  // and its uploads, program, material, flags). A slot whose earlier slots kept their ranges
  // and whose record is that of the frame that wrote it is written alike; one whose shapes are
  // those kept, wherever it is written from, leaves the later slots' ranges where they were.
  struct SlotRecord {
    const void* owner = nullptr;
    uint64_t objectShape = 0, objectContent = 0;
    uint32_t inObject = 0;
    uint64_t surfaceShape = 0, surfaceContent = 0;
    bool operator==(const SlotRecord& o) const {
      return owner == o.owner && objectShape == o.objectShape && objectContent == o.objectContent &&
             inObject == o.inObject && surfaceShape == o.surfaceShape && surfaceContent == o.surfaceContent;
    }
    bool sameRanges(const SlotRecord& o) const {
      return objectShape == o.objectShape && inObject == o.inObject && surfaceShape == o.surfaceShape;
    }
  };
  std::vector<SlotRecord> slotRecords;  // this frame's, one per counted or submitted surface
  // The records of the frame that last made the grid, which the buffers still hold; empty when
  // nothing is known to be held (buffers made anew, another scene's surfaces written since).
  std::vector<SlotRecord> keptSlots;
  uint64_t keptWrites = 0;  // `writes` when keptSlots were taken
  uint64_t writes = 0;      // raised by every submission that writes into the buffers
  // The frame makes the grid again writing only what moved (the scene player's partition step
  // sets it with `stillSubmitters`): a component listed there keeps the surfaces it wrote, checked
  // slot by slot against keptSlots; from the first slot whose ranges may differ on, every
  // surface is written (`writingRest`).
  bool writingMovedOnly = false;
  bool writingRest = false;
  std::vector<const void*> stillSubmitters;
  // The slots written this frame (in order). A frame that wrote only what moved, into the ranges
  // the grid's surfaces had, may remake the grid over the region those surfaces reach, now and
  // when the grid was made (raytracePartitionStep); the finalise pass checks the rest.
  std::vector<uint32_t> writtenSlots;
  // Whether the buffers hold a whole grid made by the binning from `gridSlots`, of
  // `regionSurfaces` surfaces: what a frame may keep outside its region.
  bool regionReady = false;
  uint32_t regionSurfaces = 0;
  const void* currentSubmitter = nullptr;  // the owner whose geometry pass runs
  SlotRecord currentObject;                // the object it hands in (its owner and object fields)
  uint32_t surfacesWritten = 0;            // surfaces written this frame
  // Before and after the geometry pass of `owner`'s registration: whether it writes this frame.
  void beginSubmitter(const void* owner) {
    currentSubmitter = owner;
    currentObject = SlotRecord{};
    currentObject.owner = owner;
    if (writingMovedOnly)
      submitting =
          writingRest || std::find(stillSubmitters.begin(), stillSubmitters.end(), owner) == stillSubmitters.end();
  }
  void endSubmitter() {
    currentSubmitter = nullptr;
    if (writingMovedOnly) submitting = true;
  }
  // From here on every surface is written: their ranges may no longer be those kept.
  void writeRest() {
    writingRest = true;
    if (writingMovedOnly) submitting = true;
  }
  // The kept record of `slot`, or null past them.
  const SlotRecord* keptSlot(uint32_t slot) const { return slot < keptSlots.size() ? &keptSlots[slot] : nullptr; }

  RaytracePartitionCapacity capacity;
  // The most the device can hold (raytracePartitionCapacityFor): how far the buffers may grow.
  RaytracePartitionCapacity maxCapacity;

  // Starts a frame: this frame's counters become the previous frame's and start from 0; the
  // surfaces are submitted unless the frame's scene player keeps the grid.
  void beginFrame() {
    submitting = true;
    std::fill(reach, reach + 4, 0.0f);
    gridMovedThisFrame = false;
    submitters.clear();
    slotRecords.clear();
    writingMovedOnly = writingRest = false;
    stillSubmitters.clear();
    writtenSlots.clear();
    currentSubmitter = nullptr;
    surfacesWritten = 0;
    previousSurfaceCount = surfaceCount;
    previousSubmissionCount = submissionCount;
    surfaceCount = 0;
    submissionCount = 0;
  }
};

// ---- lifetime --------------------------------------------------------------------------------

// A new record with every buffer, texture and the framebuffer made (storage buffers zeroed).
// Without `capacity` the geometry, face and list buffers start at a few MB and the rest is
// sized from the device (raytracePartitionCapacityFor; a reduced size is logged once with its
// figures); with it, `capacity` gives the sizes. Either way the device's sizes are the most the
// buffers grow to. Null without a GPU.
RaytracePartition* raytracePartitionCreate(const RaytracePartitionCapacity* capacity = nullptr);
// Grows the geometry, face and list buffers when the last partition read back (the bounds
// read-back) had to drop vertices, faces or cell entries, to what that frame wanted and a
// quarter more (at most the device's sizes). The old buffers go with the release ring; the
// frame that runs next uses the new ones. True when the buffers grew.
bool raytracePartitionGrowToFit(RaytracePartition* partition);
// How much wider than the frame's reach the grid's is made (RaytracePartition::gridReach): the
// camera may move by half its reach before a kept grid no longer serves it.
inline constexpr float kGridReachWidening = 1.5f;
// The frame's reach widened for a grid made now (all zero: everywhere).
void raytracePartitionGridReach(const float reach[4], float out[4]);
// Whether the grid last made serves the frame's reach: every point the frame's paths can reach
// lies within the grid's reach (true when the grid's reaches everywhere).
bool raytracePartitionReachHeld(const RaytracePartition& partition);
// Releases everything the record holds and the record; null does nothing. The running program
// keeps its one record to the end; tests release theirs.
void raytracePartitionDestroy(RaytracePartition* partition);

// ---- programs --------------------------------------------------------------------------------
// Entries of shaders/geometry_partitioning/raytrace_partition_geometry.comp and
// raytrace_allocate_cells.comp: RendererProgram::Partition* (renderer_programs.h), from the
// program library.
// Asks the library for the partition programs, with `retry` building again those whose last
// build failed (without it only looking: an edit the file watches saw rebuilds them); true when
// the submit, initialise, finalise and surface-bounds programs are built.
bool raytracePartitionProgramsReady(bool retry = true);
// raytracePartitionProgramsReady, then the draw-indirect generator; true when that one is built.
bool raytracerProgramsReady(bool retry = true);

// ---- indirect draws --------------------------------------------------------------------------

// One indexed-draw record of 20 bytes per submitted surface into `range` (surface i at i x 20):
// its face range of the partition's index buffer, one instance. `raytrace` keeps the surfaces
// submitted with reflect, `voxelize` those submitted with voxelize; the others draw nothing.
void partitionGenerateDrawIndirect(RaytracePartition* partition, const BufferBinding& range, bool raytrace,
                                   bool voxelize);
void generateDrawElementsIndirectRaytrace(RaytracePartition* partition, const BufferBinding& range);
void generateDrawElementsIndirectVoxelize(RaytracePartition* partition, const BufferBinding& range);
