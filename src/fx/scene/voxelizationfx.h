#pragma once
// The voxelizer node: a voxelised copy of the scene's submitted surfaces in the partition's voxel
// textures, which voxel lighting and volumetric fog sample. The scene player caches the first
// voxelizer of a graph, gives it a material-table entry every frame, runs Voxelize while
// "enabled" is on and publishes its settings to the fog and voxel-lighting passes.
#include <cstdint>

#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/renderer/deferred_params.h"

struct Camera;
struct RaytracePartition;

class voxelizationfx : public EngineComponent {
 public:
  static constexpr int kTypeIndex = 5;

  // Rasterises this frame's submitted surfaces into the voxel grid and builds its mips.
  void Voxelize(RaytracePartition* partition);
  // Draws the voxel grid into the current framebuffer while "render_debug" is 1 or more.
  void DebugRender(Camera* camera, RaytracePartition* partition);
  // Copies the node's cvars into `settings` (the factors, ranges and flag bytes it owns).
  void RefreshSettings();

  VoxelVolumeSettings settings;  // published to the fog and voxel-lighting passes
  uint32_t materialIndex = 0;    // the entry the scene player appended this frame
  Cvar enabled;                  // "enabled"
  Cvar renderDebug;              // "render_debug"

 protected:
  using EngineComponent::EngineComponent;
};
