// The trace-bounce instancing node. Sections: creation; the source; the frame's generation.
#include "fx/instancing/instancingtracebouncesfx.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_texture.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/registry.h"
#include "engine/graph/resource.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/renderer/instancing.h"
#include "engine/scene/debug_draw.h"
#include "fx/common/raytrace_bindings.h"
#include "fx/common/scene_services.h"

void install_instancingtracebouncesfx() {
  component_registry_install(instancingtracebouncesfx::kTypeIndex, &instancingtracebouncesfx::Create);
}

// ---- creation --------------------------------------------------------------------------------

EngineComponent* instancingtracebouncesfx::Create(const std::string& name) {
  return new instancingtracebouncesfx(name);
}

instancingtracebouncesfx::instancingtracebouncesfx(const std::string& name)
    : InstancingGeneratorNode(kTypeIndex, name) {
  // The variables, in a branch of the node's own.
  OpenVariables();
  const float zero[3] = {0, 0, 0};
  CvarTreeRegisterFloat3(&position, "Position", zero);
  CvarTreeRegisterResource(&sourceInstances, "Source Instances", "", ResourceType_Instancing);
  CvarTreeRegisterInt(&bounces, "Bounces", 4);
  CvarTreeRegisterFloat(&maxDistance, "Max Distance", 500, 1, 1000);
  bounces.animatable = maxDistance.animatable = true;
  CloseVariables();

  // Pins ("inst" in and out; a set of 32 that grows on the first generation), the program.
  sourcePin = AddInputPin("inst", {ResourceType_Instancing}, false);
  AddInstOutput(32);
  UpdatePinLists();
  MakeProgram("shaders/instancing/trace_bounces_instancing.comp");
}

void instancingtracebouncesfx::RebuildDependencies() {
  // Only an idle countdown (0) is armed to 1; one already running keeps its value.
  if (regenerate == 0) regenerate = 1;
}

void instancingtracebouncesfx::InputChanged(int inputPinId) {
  // Any pin but the source link is ignored; after the rebuild the countdown is set to 1 either
  // way.
  if (!sourcePin || inputPinId != sourcePin->id) return;
  RebuildDependencies();
  if (instPin) graphNotifyInputChanged(instPin->id);
  regenerate = 1;
}

// ---- the source ------------------------------------------------------------------------------

InstancingBuffers* instancingtracebouncesfx::Source() const {
  Resource* record = nullptr;
  // A link wins over the name: a link whose output pin is not found gives no source, without
  // falling back to "Source Instances".
  if (sourcePin && !sourcePin->links.empty()) {
    OutputPin* linked = find_output_pin_by_id(sourcePin->links.front());
    record = linked ? linked->record : nullptr;
  } else if (!sourceInstances.text.empty()) {
    record = get_by_name_type(sourceInstances.text, ResourceType_Instancing);
  }
  // The type check guards the static_cast below; a named record of another type gives no source.
  if (!record || record->type != ResourceType_Instancing) return nullptr;
  InstancingBuffers* source = static_cast<InstancingResource*>(record)->buffers;
  // A set is never its own source: its buffers are written while the source is read.
  return source == buffers ? nullptr : source;
}

uint32_t instancingtracebouncesfx::ReservedCount(uint32_t sourceCount) const {
  // Bounces is clamped and raised to at least 1, then multiplied in 64 bits: Bounces 4 with 1000
  // sources reserves 4000, while 1048576 with 2 sources (2097152) is cut to kInstancingMaxCount.
  const uint64_t perSource = std::max<uint32_t>(1, instancingClampCount(bounces.value[0]));
  const uint64_t total = perSource * std::max<uint64_t>(1, sourceCount);
  return uint32_t(std::min<uint64_t>(total, kInstancingMaxCount));
}

// ---- the frame's generation ------------------------------------------------------------------

void instancingtracebouncesfx::Process(RenderRegistry* registry, const FrameContext*) {
  if (!registry) return;
  PassRegistration registration([this](Camera* camera, Matrix const* world, Renderer::Pass pass,
                                       const FrameContext&) { Draw(camera, world, pass); },
                                this, transform.LocalMatrix());
  registry->passes.push_back(std::move(registration));
}

void instancingtracebouncesfx::Draw(Camera* camera, Matrix const* world, Renderer::Pass pass) {
  // Generation runs only in the Deferred pass; other passes of the same registration do nothing.
  if (pass != Renderer::Deferred) return;
  Generate(camera, world ? *world : transform.LocalMatrix());
}

bool instancingtracebouncesfx::Generate(Camera* camera, const Matrix& world) {
  dispatched = false;
  // The editor's marker at "Position"; the source.
  debugDrawRegister(this, camera, transform.LocalMatrix(), world, nullptr, DebugDrawShape_Box);
  const std::string marker = fmt::format("Instancing:TraceBounces: {0}", name);
  gpuMarkerBegin(marker.c_str());
  InstancingBuffers* source = Source();
  // Both a source and a voxelizing project are needed before anything is reserved or dispatched.
  if (source && sceneProjectVoxelizes()) {
    // One invocation per source instance (at least one), "Bounces" slots for each.
    GpuProfilerScope timing(fmt::format("Instancing:TraceBounces:{0}", name).c_str());
    // An empty source still gets one invocation and max(1, Bounces) slots.
    const uint32_t u = std::max<uint32_t>(1, source->count);
    const uint32_t count = ReservedCount(u);
    buffers->Reserve(count);
    // All reserved slots are offered and none counted placed before the shader runs.
    buffers->SetParams(count, 0);
    BouncesBlock block;
    // The 16 floats are copied as they lie, so the shader gets the matrix in its row-major layout.
    std::memcpy(block.world, world.m, sizeof block.world);
    block.sourceCount = int32_t(u);
    ResourceSet extra;
    TextureSet images;
    bindPartitionOrStandIns(sceneProjectPartition(), &extra, &images, "s_grid_marker", SAMPLER_NEAREST_BORDER_MIPS);
    // The source set is bound under the "Source" prefix and read while this node's own set is
    // written; Source() has already ruled out their being the same set.
    source->Bind(&extra, "Source");
    extra["InstancingTraceBouncesParamsBuffer"] = BufferBinding::constants(&block, sizeof block);
    // No modifier code blocks: the program runs alone over u invocations, one per source instance.
    InstanceModifierCodeBlocks none;
    dispatched = instancingRunModifiers(buffers, program, u, extra, images, &none);
  } else {
    // Nothing to trace: the set keeps its size with nothing placed.
    buffers->SetParams(buffers->count, 0);
  }
  gpuMarkerEnd();
  return dispatched;
}
