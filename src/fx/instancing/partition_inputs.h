#pragma once
// What the voxel and trace-bounce generators read of the current project's ray tracer: its
// partition and the 3D textures beside it (grid markers, voxel colours and occupancy). Without a
// ray tracer in the current project every answer is a small zeroed stand-in, so a program sees an
// empty grid and an empty voxel volume; another project's partition is never bound.
// Main thread only.
struct RaytracePartition;
struct TextureDesc;

struct PartitionInputs {
  const RaytracePartition* partition = nullptr;  // the current project's, or the stand-in
  TextureDesc* gridMarkers = nullptr;            // r32ui, mipmapped
  TextureDesc* voxelColors = nullptr;            // rgba8
  TextureDesc* voxelOccupancy = nullptr;         // r8
  bool standIn = false;                          // the project has no ray tracer
};

// The current project's partition and textures, or the stand-ins (made on first use, kept).
PartitionInputs instancingPartitionInputs();
