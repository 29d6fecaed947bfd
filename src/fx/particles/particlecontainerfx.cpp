// The particle container. Sections: sizes; creation and slots; buffers; the step; the rebuild.
#include "fx/particles/particlecontainerfx.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_texture.h"
#include "engine/api/render_context.h"
#include "engine/core/event_log.h"
#include "engine/core/log.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/registry.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/pipeline/program_library.h"
#include "engine/pipeline/program_release.h"
#include "engine/renderer/snippet_injection.h"
#include "engine/shaders/shader.h"
#include "fx/common/raytrace_bindings.h"
#include "fx/particles/particle_family.h"
#include "system/vulkan/VulkanDevice.h"

void install_particlecontainerfx() {
  component_registry_install(particlecontainerfx::kTypeIndex, &particlecontainerfx::Create);
}

// ---- sizes -----------------------------------------------------------------------------------

uint32_t particleElementCount(int count) {
  return std::max<uint32_t>(count < 0 ? 0u : uint32_t(count), kParticleMinElements);
}

int particleMaxCountForRange(uint64_t maxStorageRange) {
  const uint64_t slots = maxStorageRange / std::max(kParticlePositionStride, kParticleStateStride);
  return int(std::min<uint64_t>(slots, uint64_t(std::numeric_limits<int32_t>::max())));
}

int particleClampCount(double value, uint64_t maxStorageRange) {
  if (!(value > 0.0)) return 0;  // negative, zero and NaN
  const int limit = particleMaxCountForRange(maxStorageRange);
  return value >= double(limit) ? limit : int(value);
}

void particleDispatchGroups(int count, uint32_t workgroupX, uint32_t workgroupY, uint32_t maxGroupsX,
                            uint32_t (&groups)[2]) {
  const uint64_t perGroup = std::max<uint64_t>(uint64_t(workgroupX) * workgroupY, 1);
  const uint64_t needed = (uint64_t(count < 0 ? 0 : count) + perGroup - 1) / perGroup;
  const uint64_t x = std::min<uint64_t>(needed, std::max(maxGroupsX, 1u));
  groups[0] = uint32_t(x);
  groups[1] = x ? uint32_t((needed + x - 1) / x) : 0u;
}

uint32_t particleDeviceMaxGroups() {
  if (gfxReady() && gfxContext().device) return gfxContext().device->properties.limits.maxComputeWorkGroupCount[0];
  return 65535;
}

uint64_t particleDeviceStorageRange() {
  if (gfxReady() && gfxContext().device) return gfxContext().device->properties.limits.maxStorageBufferRange;
  return uint64_t(128) << 20;
}

// ---- creation and slots ----------------------------------------------------------------------

namespace {
// The lifecycle program's workgroup, read once from the first container that dispatches.
uint32_t workgroupX = 0, workgroupY = 0;

bool usable(const ShaderProgram* program) { return program && !program->error && program->compute; }
}  // namespace

ShaderProgram* particlecontainerfx::StatisticsProgram() { return programLibraryCompute(kStatisticsPath); }

EngineComponent* particlecontainerfx::Create(const std::string& name) { return new particlecontainerfx(name); }

particlecontainerfx::particlecontainerfx(const std::string& name) : EngineComponent(kTypeIndex, name) {
  rebuildCountdown = 1;
  updated = 0;
  stepTime = Timestep{};
  program = shaderProgramCompute(kLifecyclePath, {});
  if (program && program->error) {
    // A file that cannot be built leaves no program: updates still count down, but step nothing.
    shaderProgramRelease(program);
    program = nullptr;
  }
  StatisticsProgram();
  CreateBuffers(kParticleDefaultCount);

  cvarBranch = new CvarTreeNode(name, nullptr);
  CvarTreeNode* previous = cvarTreeCurrent;
  cvarTreeCurrent = cvarBranch;
  CvarTreeRegisterInt(&maxParticles, "max particles", kParticleDefaultCount);
  CvarTreeRegisterFloat(&maxLifetime, "max lifetime", 10.0f, 0.0f, 1000.0f);
  CvarTreeRegisterBool(&positionHistory, "Position History", 0);
  CvarTreeRegisterBool(&externalUpdate, "External Update", 0);
  cvarTreeCurrent = previous ? previous : &cvarTreeRoot;
  cvarBranch->owner = this;

  modifierPin = AddInputPin("modifier", {ResourceType_ParticleModifier, ResourceType_ModifierFactor}, true);
  particlesPin = AddOutputPin("particles", ResourceType_Particles);
  record = new ParticlesResource(name + "/internal/output", this);
  particlesPin->record = record;
  UpdatePinLists();
}

particlecontainerfx::~particlecontainerfx() {
  if (particlesPin && particlesPin->record == record) particlesPin->record = nullptr;
  delete record;
  grdProgramRelease(program);
  DestroyBuffers();
  delete cvarBranch;
}

void particlecontainerfx::RebuildDependencies() {
  if (rebuildCountdown == 0) rebuildCountdown = 10;
}

namespace {
// "max particles" as a slot count, written back into the cvar when it had to change (a negative
// value becomes 0, one past the device's storage range that range's count).
int settleMaxParticles(Cvar& cvar) {
  const float value = cvar.value[0];
  const int count = particleClampCount(value, particleDeviceStorageRange());
  if (float(count) != value) {
    if (value > float(count))
      LOG_WARN_AS("particlecontainerfx", "max particles %.0f exceeds the device's storage range; using %d",
                  double(value), count);
    cvar.value[0] = float(count);
  }
  return count;
}
}  // namespace

void particlecontainerfx::VariablesLoaded() {
  CreateBuffers(settleMaxParticles(maxParticles));
  rebuildCountdown = 1;
}

void particlecontainerfx::Process(RenderRegistry*, const FrameContext* frame) {
  updated = 0;
  stepTime = frame ? frame->timestep : Timestep{};
  if (externalUpdate.value[0] > 0.5f) updated = 1;
}

void particlecontainerfx::VariableChanged(Cvar* variable) {
  if (variable != &maxParticles && variable != &positionHistory) return;
  CreateBuffers(settleMaxParticles(maxParticles));
  if (particlesPin) graphNotifyInputChanged(particlesPin->id);
}

void particlecontainerfx::InputChanged(int inputPinId) {
  if (!modifierPin || inputPinId != modifierPin->id) return;
  RebuildDependencies();
  if (particlesPin) graphNotifyInputChanged(particlesPin->id);
  ui_event_log_add(event_log(), "Rebuild program initiated\n");
  rebuildCountdown = 1;
}

// ---- buffers -----------------------------------------------------------------------------------

void particlecontainerfx::DestroyBuffers() {
  gpubufferDestroy(buffers.positions);
  gpubufferDestroy(buffers.prevPositions);
  gpubufferDestroy(buffers.states);
  buffers.positions = buffers.prevPositions = buffers.states = nullptr;
}

void particlecontainerfx::CreateBuffers(int count) {
  DestroyBuffers();
  buffers.count = particleClampCount(double(count), particleDeviceStorageRange());
  const uint64_t n = particleElementCount(buffers.count);
  buffers.positions = gpubufferCreateStorage("ParticlePositions", n * kParticlePositionStride);
  if (positionHistory.value[0] > 0.5f)
    buffers.prevPositions = gpubufferCreateStorage("ParticlePositionsPrev", n * kParticlePositionStride);
  buffers.states = gpubufferCreateStorage("ParticleStates", n * kParticleStateStride);
}

// ---- the step ----------------------------------------------------------------------------------

void particlecontainerfx::UpdateForRendering(bool reset) {
  // Once per frame unless a driver cleared the flag.
  if (updated) return;
  const std::string label = fmt::format("ParticleContainerLifecycle:{0}", name);
  GpuProfilerScope timing(label.c_str());
  updated = 1;
  gpuMarkerBegin(label.c_str());

  // The countdown; the rebuild runs in the update that brings it from 1 to 0.
  if (rebuildCountdown > 0) {
    const int was = rebuildCountdown--;
    if (was == 1) Rebuild();
  }

  // The history swap: the previous positions are those of the step before.
  if (buffers.prevPositions && stepTime.delta > 0.0f) std::swap(buffers.positions, buffers.prevPositions);

  // - 9. The dispatch.
  RenderContext context;
  if (usable(program) && !spliceFailed && buffers.count > 0 && BeginRenderCompute(context, program)) {
    TextureSet images;
    ResourceSet set = bindSceneMaterialsAndLights();
    bindParticleBuffers(&set, buffers);
    for (size_t n = 0; n < paramsBuffers.size(); ++n)
      if (paramsBuffers[n]) set[fmt::format("VM{0}", n)] = bindWholeBuffer(paramsBuffers[n]);
    bindPartitionOrStandIns(sceneProjectPartition(), &set, &images, "s_grid_marker", SAMPLER_NEAREST_BORDER_MIPS);
    const float pair[2] = {stepTime.time, stepTime.delta};
    bindGlobalVariables(&set, pair);
    const ParticleLifecycleParams params{stepTime.delta, maxLifetime.value[0], reset ? 1u : 0u,
                                         uint32_t(buffers.count)};
    set["ParticleLifecycleParamsBuffer"] = BufferBinding::constants(&params, sizeof params);

    // Records with buffers of their own bind them as a set before the main one.
    if (modifierPin)
      for (int link : modifierPin->links) {
        const auto numbered = spliceNumbers.find(link);
        const OutputPin* pin = find_output_pin_by_id(link);
        if (numbered == spliceNumbers.end() || !pin || !pin->record) continue;
        const std::string vm = fmt::format("VM{0}", numbered->second);
        if (pin->record->type == ResourceType_ModifierFactor) {
          if (auto* factor = static_cast<ModifierResource*>(pin->record); factor->params)
            set[vm] = bindWholeBuffer(factor->params);
        } else if (pin->record->type == ResourceType_ParticleModifier) {
          const auto* particle = static_cast<ParticleModifierResource*>(pin->record);
          if (particle->extraBuffers.empty()) continue;
          ResourceSet extra;
          for (const auto& [entry, binding] : particle->extraBuffers)
            extra[replaceNamePlaceholder(entry, vm)] = binding;
          BindBuffers(context, extra);
        }
      }
    BindImages(context, images);
    BindBuffers(context, set);

    if (workgroupX == 0) {
      workgroupX = std::max(program->compute->local_size_x, 1u);
      workgroupY = std::max(program->compute->local_size_y, 1u);
    }
    uint32_t groups[2];
    particleDispatchGroups(buffers.count, workgroupX, workgroupY, particleDeviceMaxGroups(), groups);
    if (Dispatch(context, groups[0], groups[1], 1)) ++stepsDispatched;
    BarrierUsedResources(context);
  }
  EndRender(context);
  gpuMarkerEnd();
}

// ---- the rebuild -------------------------------------------------------------------------------

void particlecontainerfx::Rebuild() {
  // The modifiers' blocks and buffers are gathered afresh.
  paramsBuffers.clear();
  spliceNumbers.clear();
  ui_event_log_add(event_log(), "Rebuild shader. Inject particle modifiers\n");
  std::string paramsBlock;
  // The emitters' code runs before every modifier's, each part in link order: a birth lives
  // through the rest of its step, so every modifier moves it over that part (prt_step_time),
  // whether it is linked above or below the emitter. A modifier that ran before the emitter
  // would leave the step's births where they were born, and the births of one step would go on
  // together, a step apart from the next step's.
  std::string emitting, transform;

  // Records of type 11 and 22 in link order, numbered from 0.
  if (modifierPin)
    for (int link : modifierPin->links) {
      const OutputPin* pin = find_output_pin_by_id(link);
      if (!pin || !pin->record) continue;
      const int type = pin->record->type;
      if (type != ResourceType_ParticleModifier && type != ResourceType_ModifierFactor) continue;
      const auto* modifier = static_cast<const ModifierResource*>(pin->record);
      const int n = int(paramsBuffers.size());
      const std::string vm = fmt::format("VM{0}", n);
      paramsBlock += replaceNamePlaceholder(modifier->declarations, vm);
      const bool emits =
          type == ResourceType_ParticleModifier && static_cast<const ParticleModifierResource*>(pin->record)->emitter;
      (emits ? emitting : transform) += replaceNamePlaceholder(modifier->code, vm);
      paramsBuffers.push_back(modifier->params);
      spliceNumbers.emplace(link, n);
    }

  transform = emitting + transform;

  // The program with the blocks pasted.
  if (!program) return;
  program->defines["INLINE_PARTICLE_MODIFIERS_PARAMS_BLOCK"] = paramsBlock;
  program->defines["INLINE_PARTICLE_MODIFIERS_TRANSFORM_BLOCK"] = transform;
  // A failed build keeps the previous stages, whose "VM{n}" names no longer match the list:
  // no step runs until a rebuild succeeds.
  spliceFailed = !shaderReloadProgram(program);
  if (spliceFailed)
    componentReportStatus(this, 2, "The lifecycle program does not build with the linked emitters and modifiers");
  ++rebuildsRun;
  transformBlock = transform;
  LOG_INFO_AS("particlecontainerfx::UpdateForRendering", "current modifier block:<%s>", transform.c_str());
}
