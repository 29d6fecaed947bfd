// The generators' view of the current project's partition, with zeroed stand-ins.
#include "fx/instancing/partition_inputs.h"

#include <cstdint>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_texture.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/raytrace/partition.h"

namespace {
// A 2 x 2 x 2 volume of one mip of that type, cleared to zero.
TextureDesc* zeroVolume(const char* name, int type, bool integer) {
  auto* desc = new TextureDesc();
  txtDescInit(*desc, TEXTURE_3D);
  desc->width = desc->height = desc->depth = 2;
  desc->type = type;
  desc->name = name;
  txtCreateGPU(*desc);
  txtSetDebugName(desc->id, name);
  if (integer) {
    const uint32_t zero[4] = {0, 0, 0, 0};
    txtClearColorUint(desc, zero);
  } else {
    const float zero[4] = {0, 0, 0, 0};
    txtClearColor(desc->id, zero);
  }
  return desc;
}

const PartitionInputs& standIn() {
  static PartitionInputs inputs;
  if (inputs.partition) return inputs;
  // Sized past the largest fixed block a generator declares there (the 192-byte bounds).
  constexpr uint64_t kBytes = 4096;
  auto* empty = new RaytracePartition();
  empty->voxelOcclusion = gpubufferCreateStorage("InstancingPartitionStandIn", kBytes);  // zero-filled
  for (GpuBuffer** b : {&empty->bboxBuffer, &empty->geometryRaytrace, &empty->transformedDataFaces,
                        &empty->transformedDataIndices, &empty->rtPartitioning, &empty->geometryIndicesList,
                        &empty->geometryIndicesListTails, &empty->transformedDataLocation, &empty->voxelColors})
    *b = empty->voxelOcclusion;
  inputs.gridMarkers = zeroVolume("InstancingGridMarkersStandIn", IMAGE_TYPE_R32UI, true);
  inputs.voxelColors = zeroVolume("InstancingVoxelColorsStandIn", IMAGE_TYPE_RGBA8, false);
  inputs.voxelOccupancy = zeroVolume("InstancingVoxelOccupancyStandIn", IMAGE_TYPE_R8, false);
  inputs.standIn = true;
  inputs.partition = empty;
  return inputs;
}
}  // namespace

PartitionInputs instancingPartitionInputs() {
  const RaytracePartition* partition = rendererFramePartition();
  if (!partition || !partition->gridMarkers || !partition->voxelColorsTexture || !partition->voxelOccupancy)
    return standIn();
  PartitionInputs inputs;
  inputs.partition = partition;
  inputs.gridMarkers = partition->gridMarkers;
  inputs.voxelColors = partition->voxelColorsTexture;
  inputs.voxelOccupancy = partition->voxelOccupancy;
  return inputs;
}
