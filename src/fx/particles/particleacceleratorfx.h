#pragma once
// The particle accelerator ("ParticleAccelerator"): runs a particle container's simulation many
// fixed steps within one frame and has a ribbon renderer record a snapshot after each group of
// steps, so the ribbon gets at least as many rows per frame as it has segments, at fixed
// simulated intervals.
//
// A root of processing: every frame Process pushes one function registration whose callback runs
// Run with the frame's time step. Run drives the container as an external driver (step time,
// updated flag cleared, UpdateForRendering) and calls the ribbon renderer's Snapshot with force
// on. Whether the container's consumers and the ribbon's own geometry pass also step or snapshot
// is up to their "External Update" / "external update" switches. Main thread only.
#include <string>
#include <vector>

#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/renderer/render_registry.h"

class particlecontainerfx;
class particlerendererribbonfx;

// Puts the class's create function into the component registry.
void install_particleacceleratorfx();

// One simulation step of the accelerated frame.
struct AcceleratorStep {
  float time = 0.0f;      // the step's simulated time
  bool reset = false;     // the lifecycle's reset flag (the frame's first step only)
  bool snapshot = false;  // a ribbon snapshot follows this step
};

// The frame's steps: snapshots = max(1, segments) + max(0, additional), each after `steps` steps
// ("Steps Per Snapshot" clamped to 1..16 as an unsigned number: 0 gives 1, a negative value 16),
// at times T + k * timeStep. Empty for a delta of 0. The additional count is taken within
// 0..kMaxAdditionalIterations and the snapshots stop at kMaxSnapshotsPerFrame, so no setting
// can make a frame run for minutes or reserve gigabytes.
std::vector<AcceleratorStep> acceleratorPlan(const Timestep& frame, float timeStep, int stepsPerSnapshot,
                                             int additionalIterations, int ribbonSegments);

class particleacceleratorfx : public EngineComponent {
 public:
  static constexpr int kTypeIndex = 12;
  static constexpr int kMaxStepsPerSnapshot = 16;
  static constexpr int kMaxAdditionalIterations = 256;
  static constexpr int kMaxSnapshotsPerFrame = 4096;

  static EngineComponent* Create(const std::string& name);
  explicit particleacceleratorfx(const std::string& name);
  ~particleacceleratorfx() override;

  CvarTreeNode* GetCvarTree() override { return tree; }
  bool GetTransformVariables(Cvar*&, Cvar*&, Cvar*&) override { return false; }
  void InputConnected(int inputPinId) override { InputChanged(inputPinId); }
  void InputDisconnected(int inputPinId) override { InputChanged(inputPinId); }
  void Process(RenderRegistry* registry, const FrameContext* frame) override;
  bool IsProcessedOnDemand() override { return false; }
  bool QueryUnused() override { return false; }

  // The accelerated simulation of one frame. Returns the container steps it ran (0 for a paused
  // frame or a missing or mismatched link).
  int Run(Timestep timestep);

  // "Additional Iterations" as a count in 0..kMaxAdditionalIterations, written back into the
  // variable when it had to change (a value past the limit is logged as a warning).
  int SettleAdditionalIterations();

  // The container and ribbon renderer the links name, both or neither.
  bool ResolveLinks(particlecontainerfx*& container, particlerendererribbonfx*& ribbon) const;

  // Variables, in registration order.
  Cvar timeStep, stepsPerSnapshot, additionalIterations;
  CvarTreeNode* tree = nullptr;
  InputPin* particlesPin = nullptr;
  InputPin* ribbonPin = nullptr;
};
