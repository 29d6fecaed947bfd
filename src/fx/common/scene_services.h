#pragma once
// What node libraries may ask of the scene nodes without naming their classes: the ray-trace
// partition the current scene player's frame fills, the voxel textures of that partition, the two
// calls that hand a drawing node's object to that partition, whether the current project traces
// rays or voxelizes, and what a shadow-map capture node publishes. The scene nodes' library fills
// the hooks at install (fx_scene_install); before that, or with no scene player, every answer is
// empty. Main thread only.
#include <cstdint>

class EngineComponent;
struct InstancingBuffers;
struct Light;
struct Object;
struct RaytracePartition;
struct ResourceSet;
struct ShaderProgram;
struct TextureDesc;

// The voxel volume's 3D textures ("VoxelColors", "VoxelOccupancy", "VoxelBounceColors").
struct SceneVoxelTextures {
  TextureDesc* colors = nullptr;
  TextureDesc* occupancy = nullptr;
  TextureDesc* bounceColors = nullptr;
};

// What a shadow-map capture node publishes: the light it captures from, its depth map ("smap")
// and its mask ("smask"); null where the node has none yet.
struct SceneShadowCapture {
  Light* light = nullptr;
  TextureDesc* depth = nullptr;
  TextureDesc* mask = nullptr;
};

struct SceneServiceHooks {
  // The partition the current scene player's frame fills, or null.
  RaytracePartition* (*partition)() = nullptr;
  // The voxel textures of that partition while the player's graph voxelizes; else all null.
  SceneVoxelTextures (*voxelTextures)() = nullptr;
  // Whether the object's surfaces are written into the partition this frame (else only counted).
  bool (*objectWritten)(ShaderProgram* program, Object* object, RaytracePartition* partition,
                        InstancingBuffers* instancing) = nullptr;
  // Transforms the object's vertices through `program` with the caller's bindings into the
  // partition's world-space geometry.
  void (*transformObject)(ShaderProgram* program, const ResourceSet& bindings, Object* object,
                          RaytracePartition* partition, InstancingBuffers* instancing) = nullptr;
  // Records one surface in the partition: its index among the frame's submitted surfaces, or -1.
  int32_t (*submitSurface)(Object* object, const char* label, int surfaceIndex, RaytracePartition* partition,
                           uint32_t materialIndex, InstancingBuffers* instancing, bool voxelize,
                           bool reflect) = nullptr;
  // Whether the current project holds a ray tracer node / a voxelizer node.
  bool (*projectTraces)() = nullptr;
  bool (*projectVoxelizes)() = nullptr;
  // Fills `out` from `node` when it is a shadow-map capture node; false (and `out` untouched) for
  // any other node or null.
  bool (*shadowCapture)(const EngineComponent* node, SceneShadowCapture* out) = nullptr;
};

// Makes `hooks` the ones answering from now on; returns the previous ones (for a test to put back).
SceneServiceHooks sceneServicesInstall(const SceneServiceHooks& hooks);

// The answers of the installed hooks; null / all null where a hook is missing.
RaytracePartition* sceneCurrentPartition();
SceneVoxelTextures sceneCurrentVoxelTextures();
// The installed submission calls; without them nothing is written, nothing is transformed and
// every surface gets -1.
bool sceneObjectWritten(ShaderProgram* program, Object* object, RaytracePartition* partition,
                        InstancingBuffers* instancing);
void sceneTransformObject(ShaderProgram* program, const ResourceSet& bindings, Object* object,
                          RaytracePartition* partition, InstancingBuffers* instancing);
int32_t sceneSubmitSurface(Object* object, const char* label, int surfaceIndex, RaytracePartition* partition,
                           uint32_t materialIndex, InstancingBuffers* instancing, bool voxelize, bool reflect);
// The installed questions about the current project; false without them.
bool sceneProjectTraces();
bool sceneProjectVoxelizes();
// What `node` publishes as a shadow-map capture: all null when it is none or the hook is missing.
SceneShadowCapture sceneShadowCaptureOf(const EngineComponent* node);
