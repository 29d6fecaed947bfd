// The geometry instancing node. Sections: creation; the frame's generation.
#include "fx/instancing/instancinggeometryfx.h"

#include <fmt/format.h>

#include <algorithm>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/api/render_context.h"
#include "engine/graph/registry.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/pipeline/program_library.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/instancing.h"
#include "engine/renderer/render_helpers.h"
#include "engine/shaders/shader.h"
#include "fx/instancing/gpu_generators.h"

void install_instancinggeometryfx() {
  // Type index 36 maps to Create, which the registry uses to build this node by type.
  component_registry_install(instancinggeometryfx::kTypeIndex, &instancinggeometryfx::Create);
}

// ---- creation --------------------------------------------------------------------------------

EngineComponent* instancinggeometryfx::Create(const std::string& name) { return new instancinggeometryfx(name); }

instancinggeometryfx::instancinggeometryfx(const std::string& name) : InstancingGeneratorNode(kTypeIndex, name) {
  // The variables, in a branch of the node's own.
  OpenVariables();
  const float one[3] = {1, 1, 1};
  // The default of 1000 also sizes the set built in AddInstOutput below.
  CvarTreeRegisterInt(&replicas, "replicas", 1000);
  CvarTreeRegisterFloat3(&scale, "Scale", one);
  CvarTreeRegisterFloat(&surfaceDistance, "surface distance", 0, 0, 10);
  CvarTreeRegisterFloat(&minFaceSize, "min face size", 0, 0, 100);
  CvarTreeRegisterFloat(&seed, "seed", 50, 0, 100);
  CvarTreeRegisterBool(&alphaToModifierFactor, "alpha to modifier factor", 0);
  // Only these three can be keyed. Changes to replicas, scale and the alpha flag take effect from
  // the next generation instead.
  for (Cvar* keyable : {&surfaceDistance, &minFaceSize, &seed}) keyable->animatable = true;
  CloseVariables();

  // Pins ("spawn_mf", "im", "fx_ent", then "inst" with the record and the instance set, its
  // parameters uploaded), the program.
  AddSpawnInput();
  AddModifierInput();
  sourcePin = AddInputPin("fx_ent", {ResourceType_Entity}, false);
  // This reads the default of 1000, because no saved values have been loaded yet at this point.
  AddInstOutput(instancingClampCount(replicas.value[0]));
  UpdatePinLists();
  MakeProgram("shaders/instancing/geometry_instancing.comp");
  // A header followed by one 4-byte word per run: 2096 + 65536 * 4 = 264240 bytes. It is destroyed
  // in the destructor.
  areas = gpubufferCreate("GeometryInstancingAreas", kAreaTableHeader + uint64_t(kAreaTableRuns) * 4);
}

instancinggeometryfx::~instancinggeometryfx() { gpubufferDestroy(areas); }

namespace {
// The first pass's program, shared by every geometry node.
ShaderProgram* areaProgram() { return programLibraryCompute("shaders/instancing/geometry_instancing_areas.comp"); }
}  // namespace

// ---- the frame's generation ------------------------------------------------------------------

void instancinggeometryfx::Process(RenderRegistry* registry, const FrameContext*) {
  FunctionRegistration registration;
  // Generate runs when the registry calls this function, not inside Process.
  registration.callback = [this](Camera*, const FrameContext&) { Generate(); };
  registration.owner = this;
  // The dependency orders the generation after the source has submitted its surfaces to the
  // partition. Without a linked source, no dependency is added.
  if (EngineComponent* source = instancingLinkedComponent(sourcePin))
    registration.dependencies.push_back({source, Renderer::Geometry});
  registry->functions.push_back(std::move(registration));
}

instancinggeometryfx::GeneratorBlock instancinggeometryfx::Block(const std::vector<int>& objectIds) const {
  GeneratorBlock block;
  const float s = seed.value[0];
  // The seed is truncated toward zero, so 50.7 gives 50. Negative values, NaN (both comparisons
  // fail) and values of 2e9 or more give 0, which keeps the int32_t conversion in range.
  block.seed = s >= 0.0f && s < 2.0e9f ? int32_t(s) : 0;
  // Only the first id and the number of ids are passed, not the list itself. An empty list leaves
  // both at 0.
  if (!objectIds.empty()) {
    block.firstObject = objectIds.front();
    block.objectCount = int32_t(objectIds.size());
  }
  block.surfaceDistance = surfaceDistance.value[0];
  std::copy(scale.value, scale.value + 3, block.scale);
  block.alphaToModifierFactor = alphaToModifierFactor.value[0] > 0.5f ? 1 : 0;
  block.minFaceSize = minFaceSize.value[0];
  return block;
}

bool instancinggeometryfx::BuildAreaTable(RaytracePartition* partition, const GeneratorBlock& block) {
  RenderContext context;
  // EndRender runs even when the begin fails, so every begun context is ended.
  if (!BeginRenderCompute(context, areaProgram())) {
    EndRender(context);
    return false;
  }
  // Word 0 tells the area program how many runs the table holds. The other three words are
  // padding.
  const uint32_t capacity[4] = {kAreaTableRuns, 0, 0, 0};
  ResourceSet set;
  bindRaytracePartitionBuffers(&set, partition);
  set["InstancingGeneratorParamsBuffer"] = BufferBinding::constants(&block, sizeof block);
  set["GeometryInstancingParams"] = BufferBinding::constants(capacity, sizeof capacity);
  set["GeometryInstancingAreas"] = bindWholeBuffer(areas);
  BindBuffers(context, set);
  // The area table is built by a single workgroup.
  const bool recorded = Dispatch(context, 1, 1, 1);
  // The barrier makes the table's writes visible to the placing pass that reads it next.
  BarrierUsedResources(context);
  EndRender(context);
  return recorded;
}

bool instancinggeometryfx::Place(RaytracePartition* partition, const std::vector<int>& objectIds) {
  // A failed modifier generation skips both passes. The error is still reported by
  // ReportModifierStatus afterwards.
  if (!partition || blocks.generationError) return false;
  const GeneratorBlock block = Block(objectIds);
  if (!BuildAreaTable(partition, block)) {
    // This flag is what makes ReportModifierStatus show the message below.
    blocks.runFailed = 1;
    blocks.runMessage = "The area table of geometry instancing could not be built";
    return false;
  }
  ResourceSet extra;
  // The same block and area table are bound again, this time for the placing program that
  // RunModifiers dispatches.
  extra["InstancingGeneratorParamsBuffer"] = BufferBinding::constants(&block, sizeof block);
  extra["GeometryInstancingAreas"] = bindWholeBuffer(areas);
  return RunModifiers(extra, TextureSet{});
}

void instancinggeometryfx::Generate() {
  // The source and the marker.
  EngineComponent* source = instancingLinkedComponent(sourcePin);
  const std::string marker = fmt::format("Instancing:Geometry: {0}", name);
  gpuMarkerBegin(marker.c_str());

  // The count, reserved; word 3 starts at 0 for the program to count into.
  const uint32_t count = instancingClampCount(replicas.value[0]);
  buffers->Reserve(count);
  // Nothing counts as placed yet. If no pass runs this frame, consumers see 0 instances.
  buffers->SetParams(count, 0);

  // The source's partition ids; the modifier text when the countdown runs out.
  const std::vector<int> ids = source ? source->GetObjectIds() : std::vector<int>{};
  // Called before Place, so a countdown that runs out this frame rebuilds the program before it is
  // dispatched.
  StepModifierText();

  // The two passes, only over a source with ids in the project's partition.
  dispatched = !ids.empty() && Place(rendererFramePartition(), ids);

  // What went wrong, and the marker's end.
  ReportModifierStatus();
  gpuMarkerEnd();
}
