#include "fx/common/scene_services.h"

namespace {
SceneServiceHooks installed;
}  // namespace

SceneServiceHooks sceneServicesInstall(const SceneServiceHooks& hooks) {
  const SceneServiceHooks previous = installed;
  installed = hooks;
  return previous;
}

RaytracePartition* sceneCurrentPartition() { return installed.partition ? installed.partition() : nullptr; }

SceneVoxelTextures sceneCurrentVoxelTextures() {
  return installed.voxelTextures ? installed.voxelTextures() : SceneVoxelTextures{};
}
