#pragma once
// The frame's partition step: the face-list grid of the surfaces submitted this frame
// (raytracerfx::PartitionGeometry runs it with the node's settings). Main thread only.
#include <cstdint>

#include "engine/graph/frame_context.h"

struct Camera;
struct Material;
struct RaytracePartition;
struct RaytraceObjectTable;

// What the step takes from its ray tracer.
struct PartitionStepSettings {
  bool enabled = true;                    // "enabled": off leaves the grid cleared and initialised, empty
  int voxelizationMethod = 0;             // "voxelization_method": 2 or more rasterises conservatively (draws only)
  Material* countMaterial = nullptr;      // "raytrace_partitioning_count" (or one derived from it)
  Material* partitionMaterial = nullptr;  // "raytrace_partitioning"
  // The faces go into the cells by the two draws with the materials above (each face's projection
  // rasterised, the method choosing conservative rasterisation) instead of the compute binning.
  // The draws list the same faces, except in cells a face only touches at a column's border,
  // which their pixel coverage may miss; they are kept to check the binning against.
  bool rasterise = false;
};

// The sphere (centre x, y, z, radius) that the ray-traced paths of a frame drawn for `camera`
// stay within: they start on a surface the camera shows (no farther than a corner of its far
// plane), run at most `primaryRange`, then at most `bounces` - 1 segments of `secondaryRange`,
// and the last hit's shadow ray no longer than one of those; each starts off its surface by
// `startDistance` thousandths of the camera's distance. All zero (everywhere) without a camera
// or when that is not finite.
void raytraceReach(const Camera* camera, float primaryRange, float secondaryRange, int bounces, float startDistance,
                   float out[4]);

// Clear, bounds, initialise, count, allocate, partition and read back, in that order, inside the
// GPU timing scope "Raytracer:Partition". A null partition does nothing.
void raytracePartitionStep(RaytracePartition* partition, Timestep timestep, const PartitionStepSettings& settings);

// Whether the partition draws rasterise conservatively for this method on this device; when
// they do not, the geometry stage widens each face by half a pixel instead.
bool partitionRasterisesConservatively(int voxelizationMethod);

// The host copies the step leaves behind (valid once the GPU has finished that frame):
// "BBoxBufferReadback" (192 bytes) and "TransformedDataLocationReadbackBuffer" (64 bytes per
// surface slot). Null when the record has none.
const uint8_t* raytracePartitionBoundsReadback(const RaytracePartition* partition);
const uint8_t* raytracePartitionLocationReadback(const RaytracePartition* partition);
// The region of the grid the last step remade, once the GPU has finished it ("PartitionRegion",
// host-mapped): its first and last cell on each axis, and whether only that region was remade
// (the rest of the grid kept). False when the record has none.
struct PartitionRegionRemade {
  int32_t first[3] = {}, last[3] = {};
  bool partial = false;
  // Blocks of 4 x 4 x 4 cells in the region.
  uint32_t blocks() const {
    uint32_t n = 1;
    for (int a = 0; a < 3; ++a) n *= uint32_t(last[a] >= first[a] ? last[a] - first[a] + 1 : 0) / 4;
    return n;
  }
};
bool raytracePartitionLastRegion(const RaytracePartition* partition, PartitionRegionRemade* region);

// The object table of the surfaces submitted this frame (names, and per surface the four rows the
// GPU queries window reads: running last face and vertex count, the ray-traced and voxelized
// flags, and the bounds, whole units), from the host copy of the surface slots as the last
// finished frame left it. Empty without that copy.
void raytracePartitionFillObjectTable(const RaytracePartition* partition, RaytraceObjectTable& table);
