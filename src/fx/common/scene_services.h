#pragma once
// What node libraries may ask of the current scene player without naming its class: the
// ray-trace partition its frame fills, the voxel textures of that partition, and the two calls
// that hand a drawing node's object to that partition. The scene nodes'
// library fills the hooks at install (fx_scene_install); before that, or with no scene player,
// every answer is empty. Main thread only.
#include <cstdint>

struct InstancingBuffers;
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

struct SceneServiceHooks {
  // The partition the current scene player's frame fills, or null.
  RaytracePartition* (*partition)() = nullptr;
  // The voxel textures of that partition while the player's graph voxelizes; else all null.
  SceneVoxelTextures (*voxelTextures)() = nullptr;
  // Transforms the object's vertices through `program` with the caller's bindings into the
  // partition's world-space geometry.
  void (*transformObject)(ShaderProgram* program, const ResourceSet& bindings, Object* object,
                          RaytracePartition* partition, InstancingBuffers* instancing) = nullptr;
  // Records one surface in the partition: its index among the frame's submitted surfaces, or -1.
  int32_t (*submitSurface)(Object* object, const char* label, int surfaceIndex, RaytracePartition* partition,
                           uint32_t materialIndex, InstancingBuffers* instancing, bool voxelize,
                           bool reflect) = nullptr;
};

// Makes `hooks` the ones answering from now on; returns the previous ones (for a test to put back).
SceneServiceHooks sceneServicesInstall(const SceneServiceHooks& hooks);

// The answers of the installed hooks; null / all null where a hook is missing.
RaytracePartition* sceneCurrentPartition();
SceneVoxelTextures sceneCurrentVoxelTextures();
// The installed submission calls; without them nothing is transformed and every surface gets -1.
void sceneTransformObject(ShaderProgram* program, const ResourceSet& bindings, Object* object,
                          RaytracePartition* partition, InstancingBuffers* instancing);
int32_t sceneSubmitSurface(Object* object, const char* label, int surfaceIndex, RaytracePartition* partition,
                           uint32_t materialIndex, InstancingBuffers* instancing, bool voxelize, bool reflect);
