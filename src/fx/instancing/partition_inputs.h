#pragma once
// What the voxel instancing node reads of the current project's ray tracer besides its buffers
// and grid markers (fx/common/raytrace_bindings.h): the voxel colour and occupancy volumes.
// Without a ray tracer in the current project they are small zeroed stand-ins, so the program
// reads an empty voxel volume; another project's volumes are never bound. Main thread only.
struct RaytracePartition;
struct TextureDesc;

struct PartitionInputs {
  RaytracePartition* partition = nullptr;  // the current project's, or null
  TextureDesc* voxelColors = nullptr;      // rgba8
  TextureDesc* voxelOccupancy = nullptr;   // r8
};

// The current project's partition and voxel volumes, or null and the stand-ins (made on first
// use and kept for the process).
PartitionInputs instancingPartitionInputs();
