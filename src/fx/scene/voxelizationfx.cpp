// The voxelizer node. Until its passes exist voxelization and its visualisation do nothing.
#include "fx/scene/voxelizationfx.h"

void voxelizationfx::Voxelize(RaytracePartition* partition) {}

void voxelizationfx::DebugRender(Camera* camera, RaytracePartition* partition) {}

void voxelizationfx::RefreshSettings() {}
