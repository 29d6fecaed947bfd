#pragma once
// The voxel instancing node ("InstancingVoxelizer", shown as "Instancing: Voxelizer"): puts an
// instance on every occupied cell of a grid laid over the scene's voxel volume
// ("shaders/instancing/voxelizer_instancing.comp") and publishes them on "inst".
//
// The grid is "Resolution" cells per axis over the boundary box: the voxel volume itself while
// "Boundary From Voxelizer" is on, else "Boundary Position" +- half "Boundary Dimensions". A cell
// gets an instance when the voxel occupancy at its centre (read at "Occupancy Sampling LOD") is
// above "Occupancy Threshold"; the instance is coloured from the voxel colours (at "Color
// Sampling LOD") and scaled by "Base Scale" times "Scale Factor" raised to the occupancy. At most
// "Max Instances" are placed, counted into word 3 on the GPU.
//
// Work happens in the Deferred pass of its registration, and only while the current project
// holds a voxelizer; the textures and partition are the current project's ray tracer's, or
// zeroed stand-ins (nothing is placed) without one. Counts: each "Resolution" axis and "Max
// Instances" are kept within 1 .. 1048576, and the cells visited are at most 1048576 (the
// product is formed in 64 bits). Main thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/math.h"
#include "engine/renderer/render_registry.h"
#include "fx/instancing/instancing_generator.h"

struct Camera;

// Puts the class's create function into the component registry.
void install_instancingvoxelizerfx();

class instancingvoxelizerfx : public InstancingGeneratorNode {
 public:
  static constexpr int kTypeIndex = 39;

  // "InstancingGeneratorParamsBuffer", 96 bytes (std140).
  struct GeneratorBlock {
    float colorLod = 1.0f;
    float occupancyLod = 1.0f;
    float occupancyThreshold = 0.0f;
    int32_t boundaryFromVoxelizer = 1;
    int32_t resolution[3] = {64, 64, 64};
    int32_t pad0 = 0;
    float boundaryMin[3] = {};
    float pad1 = 0.0f;
    float boundaryDimensions[3] = {};
    float pad2 = 0.0f;
    float baseScale[3] = {};
    float pad3 = 0.0f;
    float scaleFactor[3] = {};
    float pad4 = 0.0f;
  };
  static_assert(sizeof(GeneratorBlock) == 96, "the voxel generator block is 96 bytes");

  static EngineComponent* Create(const std::string& name);
  explicit instancingvoxelizerfx(const std::string& name);

  // "Boundary Position" and "Boundary Dimensions" while the boundary is the node's own.
  bool GetTransformVariables(Cvar*& position, Cvar*& rotation, Cvar*& scale) override;
  // Only "im" and "spawn_mf" are heard.
  void InputChanged(int inputPinId) override;
  // One pass registration carrying the boundary matrix; the work is in its Deferred call.
  void Process(RenderRegistry* registry, const FrameContext* frame) override;
  bool IsProcessedOnDemand() override { return true; }
  std::vector<int> GetObjectIds() override { return {}; }

  // The registration's callback; generates in the Deferred pass only.
  void Draw(Camera* camera, Matrix const* world, Renderer::Pass pass);
  // The frame's generation; true when the dispatch was recorded.
  bool Generate(Camera* camera, const Matrix& world);
  // The block from the current values (resolution clamped per axis).
  GeneratorBlock Block() const;
  // Rows (dx, 0, 0, px), (0, dy, 0, py), (0, 0, dz, pz), (0, 0, 0, 1).
  Matrix BoundaryMatrix() const;
  // Cells the dispatch visits: the product of the block's axes, at most 1048576.
  static uint32_t CellCount(const GeneratorBlock& block);

  // Variables, in registration order.
  Cvar sampleColor, boundaryFromVoxelizer, boundaryPosition, boundaryDimensions, colorLod, occupancyLod,
      occupancyThreshold, baseScale, scaleFactor, resolution, maxInstances;
  bool dispatched = false;  // the last generation recorded the dispatch
};
