// The voxel volumes of the current project's partition, with zeroed stand-ins.
#include "fx/instancing/partition_inputs.h"

#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_texture.h"
#include "engine/renderer/raytrace/partition.h"
#include "fx/common/raytrace_bindings.h"

namespace {
// A 2 x 2 x 2 volume of one mip, cleared to zero.
TextureDesc* zeroVolume(const char* name, int type) {
  auto* desc = new TextureDesc();
  txtDescInit(*desc, TEXTURE_3D);
  desc->width = desc->height = desc->depth = 2;
  desc->type = type;
  desc->name = name;
  txtCreateGPU(*desc);
  txtSetDebugName(desc->id, name);
  const float zero[4] = {0, 0, 0, 0};
  txtClearColor(desc->id, zero);
  return desc;
}
}  // namespace

PartitionInputs instancingPartitionInputs() {
  PartitionInputs inputs;
  inputs.partition = sceneProjectPartition();
  if (inputs.partition && inputs.partition->voxelColorsTexture && inputs.partition->voxelOccupancy) {
    inputs.voxelColors = inputs.partition->voxelColorsTexture;
    inputs.voxelOccupancy = inputs.partition->voxelOccupancy;
    return inputs;
  }
  static TextureDesc* colors = zeroVolume("InstancingVoxelColorsStandIn", IMAGE_TYPE_RGBA8);
  static TextureDesc* occupancy = zeroVolume("InstancingVoxelOccupancyStandIn", IMAGE_TYPE_R8);
  inputs.voxelColors = colors;
  inputs.voxelOccupancy = occupancy;
  return inputs;
}
