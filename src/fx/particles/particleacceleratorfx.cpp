// The particle accelerator. Sections: the step plan; creation; processing and the run.
#include "fx/particles/particleacceleratorfx.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "engine/api/gpu_profiler.h"
#include "engine/core/log.h"
#include "engine/graph/registry.h"
#include "fx/particles/particlecontainerfx.h"
#include "fx/particles/particlerendererribbonfx.h"

// Registers Create under type index 12, so the component registry can build this node by its type.
void install_particleacceleratorfx() {
  component_registry_install(particleacceleratorfx::kTypeIndex, &particleacceleratorfx::Create);
}

// ---- the step plan ---------------------------------------------------------------------------

std::vector<AcceleratorStep> acceleratorPlan(const Timestep& frame, float timeStep, int stepsPerSnapshot,
                                             int additionalIterations, int ribbonSegments) {
  std::vector<AcceleratorStep> plan;
  // A paused frame gets an empty plan, so neither the container nor the ribbon is touched.
  if (frame.delta == 0.0f) return plan;
  // Compared unsigned: 0 gives 1, a negative value the most.
  const uint32_t wanted = uint32_t(stepsPerSnapshot);
  // For example, 5 stays 5 and 40 becomes 16.
  const int steps = int(std::clamp<uint32_t>(wanted, 1u, uint32_t(particleacceleratorfx::kMaxStepsPerSnapshot)));
  // Both terms bounded, added wide: a huge count must neither overflow nor stall the frame.
  const int64_t additional = std::clamp(additionalIterations, 0, particleacceleratorfx::kMaxAdditionalIterations);
  // Ribbon segments of 32 and 10 additional iterations give 42 snapshots; 0 segments still give 1
  // plus the additional ones; the total never passes 4096.
  const int snapshots = int(std::min<int64_t>(int64_t(std::max(1, ribbonSegments)) + additional,
                                              particleacceleratorfx::kMaxSnapshotsPerFrame));
  // The plan's exact size, at most 4096 × 16 = 65,536 steps.
  plan.reserve(size_t(snapshots) * size_t(steps));
  for (int i = 0; i < snapshots; ++i) {
    for (int j = 0; j < steps; ++j) {
      AcceleratorStep step;
      // k numbers the steps across the whole frame. With 4 steps per snapshot, group i = 1 and j =
      // 3 give k = 7: time T + 7 × timeStep, no reset, and a snapshot, since it is the last step
      // of its group.
      const int k = i * steps + j;
      step.time = frame.time + float(k) * timeStep;
      step.reset = k == 0;
      step.snapshot = j == steps - 1;
      plan.push_back(step);
    }
  }
  return plan;
}

// ---- creation --------------------------------------------------------------------------------

EngineComponent* particleacceleratorfx::Create(const std::string& name) { return new particleacceleratorfx(name); }

particleacceleratorfx::particleacceleratorfx(const std::string& name) : EngineComponent(kTypeIndex, name) {
  tree = new CvarTreeNode(name, nullptr);
  // The Register calls below add to whatever branch is current, so the node's own branch must be
  // current before them.
  cvarTreeCurrent = tree;
  CvarTreeRegisterFloat(&timeStep, "Time Step", 0.1f, 0.0f, 1.0f);
  CvarTreeRegisterInt(&stepsPerSnapshot, "Steps Per Snapshot", 1);
  CvarTreeRegisterInt(&additionalIterations, "Additional Iterations", 0);
  tree->owner = this;
  CvarTreePopBranch();  // back to the root
  particlesPin = AddInputPin("particles", {ResourceType_Particles}, false);
  ribbonPin = AddInputPin("ribbon renderer", {ResourceType_EngineComponent}, false);
}

particleacceleratorfx::~particleacceleratorfx() {
  delete tree;  // the registered variables are members; the branch only points at them
  tree = nullptr;
}

// ---- processing and the run ------------------------------------------------------------------

void particleacceleratorfx::Process(RenderRegistry* registry, const FrameContext*) {
  // Only a function registration is pushed, with no pass. The callback captures this, and Run
  // reads the time step from the callback's frame rather than from Process's.
  if (!registry) return;
  FunctionRegistration registration;
  registration.owner = this;
  registration.callback = [this](Camera*, const FrameContext& frame) { Run(frame.timestep); };
  registry->functions.push_back(std::move(registration));
}

bool particleacceleratorfx::ResolveLinks(particlecontainerfx*& container, particlerendererribbonfx*& ribbon) const {
  // Both outputs are nulled first, so a false return always leaves both null.
  container = nullptr;
  ribbon = nullptr;
  // Only the first link of each pin is used.
  if (!particlesPin || !ribbonPin || particlesPin->links.empty() || ribbonPin->links.empty()) return false;
  const OutputPin* particlesOut = find_output_pin_by_id(particlesPin->links.front());
  const OutputPin* ribbonOut = find_output_pin_by_id(ribbonPin->links.front());
  if (!particlesOut || !ribbonOut || !particlesOut->record || !ribbonOut->record) return false;
  if (particlesOut->record->type != ResourceType_Particles || ribbonOut->record->type != ResourceType_EngineComponent)
    return false;
  auto* particles = dynamic_cast<ParticlesResource*>(particlesOut->record);
  auto* entity = dynamic_cast<ECResource*>(ribbonOut->record);
  if (!particles || !particles->container || !entity || !entity->component) return false;
  // The type index is checked before the cast, so a component of another kind is rejected even
  // when the record's type matches.
  if (entity->component->typeIndex != particlerendererribbonfx::kTypeIndex) return false;
  auto* renderer = dynamic_cast<particlerendererribbonfx*>(entity->component);
  if (!renderer) return false;
  container = particles->container;
  ribbon = renderer;
  return true;
}

int particleacceleratorfx::SettleAdditionalIterations() {
  const float value = additionalIterations.value[0];
  int count = 0;
  // 300 gives 256 and a warning; 3.7 gives 3, written back without a warning; -2 and NaN give 0,
  // also written back. Exactly 256 matches, so nothing is written.
  if (value >= float(kMaxAdditionalIterations)) count = kMaxAdditionalIterations;
  else if (value > 0.0f) count = int(value);  // NaN and negatives give 0
  if (float(count) != value) {
    if (value > float(kMaxAdditionalIterations))
      LOG_WARN_AS("particleacceleratorfx", "<%s>: Additional Iterations %.0f is more than %d; using %d", name.c_str(),
                  double(value), kMaxAdditionalIterations, count);
    additionalIterations.value[0] = float(count);
  }
  return count;
}

int particleacceleratorfx::Run(Timestep timestep) {
  // A paused frame runs nothing.
  if (timestep.delta == 0.0f) return 0;
  // 2-3. Both links, of the right kinds.
  particlecontainerfx* container = nullptr;
  particlerendererribbonfx* ribbon = nullptr;
  if (!ResolveLinks(container, ribbon)) return 0;
  // The scope.
  const std::string scopeName = fmt::format("ParticleAccelerator:{0}", name);
  GpuProfilerScope timing(scopeName.c_str(), false);
  // 5-7. The steps, a forced snapshot after each group.
  const float step = timeStep.value[0];
  const std::vector<AcceleratorStep> plan = acceleratorPlan(
      timestep, step, int(stepsPerSnapshot.value[0]), SettleAdditionalIterations(), int(ribbon->segments.value[0]));
  for (const AcceleratorStep& s : plan) {
    container->SetStepTime(Timestep{s.time, step, timestep.flag});
    // Clearing the flag lets UpdateForRendering step again, though it otherwise steps once per
    // frame.
    container->ClearUpdated();
    // Only the first step passes reset as true.
    container->UpdateForRendering(s.reset);
    // The snapshot gets the same time as the step it follows, with force on.
    if (s.snapshot) ribbon->Snapshot(Timestep{s.time, step, timestep.flag}, true);
  }
  // The scope closes with `timing`.
  return int(plan.size());
}
