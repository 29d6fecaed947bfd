#pragma once
// What node libraries may ask of the current scene player without naming its class: the
// ray-trace partition its frame fills and the voxel textures of that partition. The scene nodes'
// library fills the hooks at install (fx_scene_install); before that, or with no scene player,
// every answer is empty. Main thread only.
struct RaytracePartition;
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
};

// Makes `hooks` the ones answering from now on; returns the previous ones (for a test to put back).
SceneServiceHooks sceneServicesInstall(const SceneServiceHooks& hooks);

// The answers of the installed hooks; null / all null where a hook is missing.
RaytracePartition* sceneCurrentPartition();
SceneVoxelTextures sceneCurrentVoxelTextures();
