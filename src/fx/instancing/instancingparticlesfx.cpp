// The particle instancing node. Sections: creation; the frame's generation.
#include "fx/instancing/instancingparticlesfx.h"

#include <fmt/format.h>

#include <algorithm>

#include "engine/api/gpu_profiler.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/registry.h"
#include "engine/renderer/instancing.h"
#include "engine/renderer/render_helpers.h"
#include "fx/common/particle_services.h"

void install_instancingparticlesfx() {
  component_registry_install(instancingparticlesfx::kTypeIndex, &instancingparticlesfx::Create);
}

// ---- creation --------------------------------------------------------------------------------

EngineComponent* instancingparticlesfx::Create(const std::string& name) { return new instancingparticlesfx(name); }

instancingparticlesfx::instancingparticlesfx(const std::string& name) : InstancingGeneratorNode(kTypeIndex, name) {
  // The variables, in a branch of the node's own; "Debug" is shown, never saved.
  OpenVariables();
  CvarTreeRegisterInt(&instances, "Instances", 1000);
  CvarTreeRegisterInt(&firstParticle, "First Particle", 0);
  CvarTreeRegisterInt(&skipParticle, "Skip Particle", 1);
  CvarTreeRegisterFloat(&fadeInOutLifetime, "Fade InOut Lifetime", 1, 0, 10);
  CvarTreeRegisterFloat(&seed, "seed", 50, 0, 100);
  CvarTreeRegisterText(&debug, "Debug", "");
  debug.read_only = true;
  CloseVariables();

  // Pins ("spawn_mf", "im", "particles", then "inst" with the set for "Instances"), the program.
  AddSpawnInput();
  AddModifierInput();
  particlesPin = AddInputPin("particles", {ResourceType_Particles}, false);
  AddInstOutput(instancingClampCount(instances.value[0]));
  UpdatePinLists();
  MakeProgram("shaders/instancing/particles_instancing.comp");
}

// ---- the frame's generation ------------------------------------------------------------------

void instancingparticlesfx::Process(RenderRegistry* registry, const FrameContext*) {
  if (!registry) return;
  FunctionRegistration registration;
  registration.callback = [this](Camera*, const FrameContext&) { Generate(); };
  registration.owner = this;
  registry->functions.push_back(std::move(registration));
}

instancingparticlesfx::GeneratorBlock instancingparticlesfx::Block(int capacity) const {
  GeneratorBlock block;
  const float s = seed.value[0];
  block.seed = s >= 0.0f && s < 2.0e9f ? int32_t(s) : 0;
  block.firstParticle = std::max(0, CvarValueToInt(firstParticle.value[0]));
  block.skipParticle = std::max(1, CvarValueToInt(skipParticle.value[0]));
  block.particleCapacity = std::max(0, capacity);
  block.fadeInOutLifetime = fadeInOutLifetime.value[0];
  return block;
}

bool instancingparticlesfx::Generate() {
  dispatched = false;
  // The container, the count reserved, nothing placed yet.
  const std::string marker = fmt::format("Instancing:Particles: {0}", name);
  gpuMarkerBegin(marker.c_str());
  Resource* record = nullptr;
  if (particlesPin && !particlesPin->links.empty())
    if (OutputPin* linked = find_output_pin_by_id(particlesPin->links.front())) record = linked->record;
  const uint32_t count = instancingClampCount(instances.value[0]);
  buffers->Reserve(count);
  buffers->SetParams(count, 0);

  // The container stepped before it is read.
  ParticleBuffers particles;
  const bool container = particleRecordUpdateForReading(record, &particles);
  if (!container) componentReportStatus(this, kStatusNoContainer, kNoContainerMessage);

  // Countdown and modifier text.
  StepModifierText();

  // The run over N invocations.
  if (container) {
    const GeneratorBlock block = Block(particles.count);
    ResourceSet extra;
    bindParticleBuffers(&extra, particles);
    extra["InstancingGeneratorParamsBuffer"] = BufferBinding::constants(&block, sizeof block);
    dispatched = RunModifiers(extra, TextureSet{});
  }

  // The count an earlier frame placed; the run's status.
  uint32_t words[4] = {};
  buffers->ReadParams(words);
  debug.text = fmt::format("Instances:{0}", words[3]);
  ReportModifierStatus();
  gpuMarkerEnd();
  return dispatched;
}
