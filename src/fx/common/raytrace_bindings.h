#pragma once
// The ray tracer's data for the programs of nodes that read it (the particle lifecycle step, the
// voxel instancer): the partition buffers and the grid-marker volume of the current project's
// ray tracer, or small zero-filled stand-ins when the current project has none, so a program
// that declares them always finds them bound, and never reads another project's partition.
// The stand-ins are made on first use and live for the process. Main thread only.
#include "engine/pipeline/grd_binding.h"

struct RaytracePartition;

// The scene player's partition (sceneCurrentPartition) when the current project holds a ray
// tracer node, else null.
RaytracePartition* sceneProjectPartition();

// Binds the buffers of `partition` (bindRaytracePartitionBuffers) into `buffers`, and its grid
// markers under `gridMarkerName` (all mips, `samplerType`) into `images` when both are given;
// for a null partition the stand-ins under the same names. Null sets are skipped.
void bindPartitionOrStandIns(const RaytracePartition* partition, ResourceSet* buffers, TextureSet* images,
                             const char* gridMarkerName, int samplerType);
