// The voxel instancing node. Sections: creation; the frame's generation.
#include "fx/instancing/instancingvoxelizerfx.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_texture.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/registry.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/renderer/instancing.h"
#include "engine/renderer/render_helpers.h"
#include "engine/scene/debug_draw.h"
#include "fx/common/raytrace_bindings.h"
#include "fx/common/scene_services.h"
#include "fx/instancing/partition_inputs.h"

void install_instancingvoxelizerfx() {
  component_registry_install(instancingvoxelizerfx::kTypeIndex, &instancingvoxelizerfx::Create);
}

namespace {
// The unit box about the origin, which BoundaryMatrix stretches onto the boundary for the
// wireframe view.
constexpr float kUnitBox[6] = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};

// A bool variable counts as set above 0.5.
bool on(const Cvar& c) { return c.value[0] > 0.5f; }

// A grid axis: truncated, at least 1, at most kInstancingMaxCount (NaN gives 1).
int32_t axis(float value) {
  // The negated comparison also catches NaN: 64.7 gives 64, 0.3 gives 1 and 2e6 gives
  // kInstancingMaxCount.
  if (!(value >= 1.0f)) return 1;
  return int32_t(std::min(value, float(kInstancingMaxCount)));
}
}  // namespace

// ---- creation --------------------------------------------------------------------------------

EngineComponent* instancingvoxelizerfx::Create(const std::string& name) { return new instancingvoxelizerfx(name); }

instancingvoxelizerfx::instancingvoxelizerfx(const std::string& name) : InstancingGeneratorNode(kTypeIndex, name) {
  // The variables, in a branch of the node's own.
  OpenVariables();
  const float zero[3] = {0, 0, 0}, thousand[3] = {1000, 1000, 1000}, tenth[3] = {0.1f, 0.1f, 0.1f}, one[3] = {1, 1, 1},
              grid[3] = {64, 64, 64};
  CvarTreeRegisterBool(&sampleColor, "Sample Color", 1);
  CvarTreeRegisterBool(&boundaryFromVoxelizer, "Boundary From Voxelizer", 1);
  CvarTreeRegisterFloat3(&boundaryPosition, "Boundary Position", zero);
  CvarTreeRegisterFloat3(&boundaryDimensions, "Boundary Dimensions", thousand);
  CvarTreeRegisterFloat(&colorLod, "Color Sampling LOD", 1, 0, 4);
  CvarTreeRegisterFloat(&occupancyLod, "Occupancy Sampling LOD", 1, 0, 4);
  CvarTreeRegisterFloat(&occupancyThreshold, "Occupancy Threshold", 0, 0, 1);
  CvarTreeRegisterFloat3(&baseScale, "Base Scale", tenth);
  CvarTreeRegisterFloat3(&scaleFactor, "Scale Factor", one);
  CvarTreeRegisterFloat3(&resolution, "Resolution", grid);
  // Max Instances bounds the slots reserved; the dispatch size comes from Resolution instead.
  CvarTreeRegisterInt(&maxInstances, "Max Instances", 100000);
  CloseVariables();

  // Pins ("spawn_mf", "im", then "inst" with a set of 32 that grows on the first generation),
  // the program.
  AddSpawnInput();
  AddModifierInput();
  AddInstOutput(32);
  UpdatePinLists();
  MakeProgram("shaders/instancing/voxelizer_instancing.comp");
}

bool instancingvoxelizerfx::GetTransformVariables(Cvar*& position, Cvar*& rotation, Cvar*& scale) {
  // With the boundary taken from the voxelizer no handles are offered; otherwise Boundary Position
  // and Boundary Dimensions serve as the editor's position and scale, and rotation is never
  // offered.
  const bool own = !on(boundaryFromVoxelizer);
  position = own ? &boundaryPosition : nullptr;
  rotation = nullptr;
  scale = own ? &boundaryDimensions : nullptr;
  return true;
}

void instancingvoxelizerfx::InputChanged(int inputPinId) {
  // Only the spawn and modifier pins reach the base handling; any other pin change is dropped.
  if ((imPin && inputPinId == imPin->id) || (spawnPin && inputPinId == spawnPin->id))
    InstancingGeneratorNode::InputChanged(inputPinId);
}

// ---- the frame's generation ------------------------------------------------------------------

Matrix instancingvoxelizerfx::BoundaryMatrix() const {
  Matrix m;
  MatrixIdentity(&m);
  for (int a = 0; a < 3; ++a) {
    // Dimensions go on the diagonal (elements 0, 5, 10) and the position into 3, 7, 11, so the
    // unit box maps onto the boundary: dimensions 1000 at position 0 span -500 to 500.
    m[a * 5] = boundaryDimensions.value[a];
    m[a * 4 + 3] = boundaryPosition.value[a];
  }
  return m;
}

void instancingvoxelizerfx::Process(RenderRegistry* registry, const FrameContext*) {
  if (!registry) return;
  PassRegistration registration([this](Camera* camera, Matrix const* world, Renderer::Pass pass,
                                       const FrameContext&) { Draw(camera, world, pass); },
                                this, BoundaryMatrix());
  registration.readsVoxelVolume = true;  // the cells are laid out from it
  registry->passes.push_back(std::move(registration));
}

void instancingvoxelizerfx::Draw(Camera* camera, Matrix const* world, Renderer::Pass pass) {
  if (pass != Renderer::Deferred) return;
  // Work happens only in the Deferred pass; a missing world matrix falls back to the boundary's.
  Generate(camera, world ? *world : BoundaryMatrix());
}

instancingvoxelizerfx::GeneratorBlock instancingvoxelizerfx::Block() const {
  GeneratorBlock block;
  block.colorLod = colorLod.value[0];
  block.occupancyLod = occupancyLod.value[0];
  block.occupancyThreshold = occupancyThreshold.value[0];
  block.boundaryFromVoxelizer = on(boundaryFromVoxelizer) ? 1 : 0;
  for (int a = 0; a < 3; ++a) {
    // Each axis goes through axis(), so CellCount never sees a zero, negative or NaN side.
    block.resolution[a] = axis(resolution.value[a]);
    // The block carries the box's lower corner, not its centre: position 10 with dimension 4 gives
    // 8.
    block.boundaryMin[a] = boundaryPosition.value[a] - 0.5f * boundaryDimensions.value[a];
    block.boundaryDimensions[a] = boundaryDimensions.value[a];
    block.baseScale[a] = baseScale.value[a];
    block.scaleFactor[a] = scaleFactor.value[a];
  }
  return block;
}

uint32_t instancingvoxelizerfx::CellCount(const GeneratorBlock& block) {
  uint64_t cells = 1;
  // The product stops once it reaches the cap: 64 x 64 x 64 is 262144 cells, while 128 on each
  // axis is cut to kInstancingMaxCount at the third axis. Sides are at most the cap, so each step
  // stays well inside 64 bits.
  for (int32_t side : block.resolution) {
    cells *= uint64_t(std::max(side, 1));
    if (cells >= kInstancingMaxCount) return kInstancingMaxCount;
  }
  return uint32_t(cells);
}

bool instancingvoxelizerfx::Generate(Camera* camera, const Matrix& world) {
  dispatched = false;
  // Countdown and modifier text, voxelizer or not.
  StepModifierText();
  // The boundary box for the editor's wireframe view.
  debugDrawRegisterNoFlags(this, camera, BoundaryMatrix(), world, kUnitBox);
  // The marker; a voxelizer in the project.
  const std::string marker = fmt::format("Instancing:Voxelizer: {0}", name);
  gpuMarkerBegin(marker.c_str());
  if (sceneProjectVoxelizes()) {
    // The set, the block, the current project's voxels (or the stand-ins) and the run.
    GpuProfilerScope timing(fmt::format("Instancing:Voxelizer:{0}", name).c_str());
    // Max Instances is clamped and raised to at least 1; all slots are offered with none counted
    // placed yet.
    const uint32_t count = std::max<uint32_t>(1, instancingClampCount(maxInstances.value[0]));
    buffers->Reserve(count);
    buffers->SetParams(count, 0);
    const GeneratorBlock block = Block();
    const PartitionInputs inputs = instancingPartitionInputs();
    ResourceSet extra;
    TextureSet images;
    // The voxel light buffers are bound only with a partition; the next call covers the
    // partition's own bindings with or without one.
    if (inputs.partition) bindVoxelLightBuffers(&extra, inputs.partition);
    bindPartitionOrStandIns(inputs.partition, &extra, nullptr, nullptr, 0);
    extra["InstancingGeneratorParamsBuffer"] = BufferBinding::constants(&block, sizeof block);
    // Each voxel texture is bound twice under separate names, point-sampled with clamping and
    // linearly filtered with mips.
    images["s_voxel_colors"] = ImageBinding::fromTexture(inputs.voxelColors, SAMPLER_NEAREST_CLAMP);
    images["s_voxel_colors_filtered"] = ImageBinding::fromTexture(inputs.voxelColors, SAMPLER_LINEAR_CLAMP_MIPS);
    images["s_voxel_occupancy"] = ImageBinding::fromTexture(inputs.voxelOccupancy, SAMPLER_NEAREST_CLAMP);
    images["s_voxel_occupancy_filtered"] = ImageBinding::fromTexture(inputs.voxelOccupancy, SAMPLER_LINEAR_CLAMP_MIPS);
    // One invocation per grid cell, not per instance slot, with the node's modifier code blocks
    // passed along.
    dispatched = instancingRunModifiers(buffers, program, CellCount(block), extra, images, &blocks);
    // Status is reported only on frames where the run was attempted.
    ReportModifierStatus();
  } else {
    // Nothing to read: the set keeps its size with nothing placed.
    buffers->SetParams(buffers->count, 0);
  }
  gpuMarkerEnd();
  return dispatched;
}
