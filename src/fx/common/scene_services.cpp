/*
 * Forwards each scene question to one file-level SceneServiceHooks set that starts with every hook
 * null. Each forwarder tests its hook first and otherwise returns an empty answer: null, an
 * all-null struct, false or -1, or makes no call. sceneServicesInstall swaps the whole set at
 * once, so hooks left null in a new set fall back to those defaults.
 */
#include "fx/common/scene_services.h"

namespace {
SceneServiceHooks installed;
}  // namespace

SceneServiceHooks sceneServicesInstall(const SceneServiceHooks& hooks) {
  // Copied before assigning so the caller gets back exactly the set it replaces, which a test can
  // reinstall afterwards.
  const SceneServiceHooks previous = installed;
  installed = hooks;
  return previous;
}

RaytracePartition* sceneCurrentPartition() { return installed.partition ? installed.partition() : nullptr; }

SceneVoxelTextures sceneCurrentVoxelTextures() {
  return installed.voxelTextures ? installed.voxelTextures() : SceneVoxelTextures{};
}

bool sceneObjectWritten(ShaderProgram* program, Object* object, RaytracePartition* partition,
                        InstancingBuffers* instancing) {
  return installed.objectWritten && installed.objectWritten(program, object, partition, instancing);
}

void sceneTransformObject(ShaderProgram* program, const ResourceSet& bindings, Object* object,
                          RaytracePartition* partition, InstancingBuffers* instancing) {
  if (installed.transformObject) installed.transformObject(program, bindings, object, partition, instancing);
}

int32_t sceneSubmitSurface(Object* object, const char* label, int surfaceIndex, RaytracePartition* partition,
                           uint32_t materialIndex, InstancingBuffers* instancing, bool voxelize, bool reflect) {
  // Without the hook every surface gets -1, the same value the hook gives for a surface it does
  // not record.
  return installed.submitSurface ? installed.submitSurface(object, label, surfaceIndex, partition, materialIndex,
                                                           instancing, voxelize, reflect)
                                 : -1;
}

bool sceneProjectTraces() { return installed.projectTraces && installed.projectTraces(); }

bool sceneProjectVoxelizes() { return installed.projectVoxelizes && installed.projectVoxelizes(); }

SceneShadowCapture sceneShadowCaptureOf(const EngineComponent* node) {
  SceneShadowCapture capture;
  // A null node never reaches the hook; the hook's boolean is ignored because it leaves the
  // capture untouched for other nodes, which keeps the default all-null capture.
  if (node && installed.shadowCapture) installed.shadowCapture(node, &capture);
  return capture;
}
