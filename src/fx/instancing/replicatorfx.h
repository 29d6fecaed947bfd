#pragma once
// The replicator ("Replicator", shown as "Instancing: Replicator"): lays instances out on the CPU
// as a grid, a radial fan or a circle, and runs only its "im" modifiers on the GPU over them
// (shaders/instance_modifiers/process_modifiers.comp).
//
// It lays out again only after one of its variables changed (and once after creation); every
// frame it uploads the laid-out records again, so the modifiers start from them each frame.
// Main thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/graph/cvar.h"
#include "engine/renderer/render_registry.h"
#include "fx/instancing/instancing_generator.h"

// Puts the class's create function into the component registry.
void install_replicatorfx();

// What a layout reads of the replicator's variables.
struct ReplicatorSettings {
  float type = 0;  // below 1 grid, below 2 radial, below 3 circular; else nothing
  float position[3] = {0, 0, 0};
  float scale[3] = {1, 1, 1};
  float rotation[3] = {0, 0, 0};  // degrees
  float replicas[3] = {1, 1, 1};
  bool exteriorOnly = false;
  float radius = 0;
};

// One laid-out instance: its transform (rows 0 to 2 are what the set stores) and hash.
struct ReplicatorInstance {
  Matrix transform;
  uint32_t hash = 0;
};

// Lays the instances out into `out` (cleared first); at most kInstancingMaxCount. False for a
// type that lays out nothing (`out` is then left alone).
bool replicatorLayOut(const ReplicatorSettings& settings, std::vector<ReplicatorInstance>& out);

class replicatorfx : public InstancingGeneratorNode {
 public:
  static constexpr int kTypeIndex = 35;
  static const char* const kTypeOptions[4];  // "grid", "radial", "circular", null

  static EngineComponent* Create(const std::string& name);
  explicit replicatorfx(const std::string& name);

  void VariableChanged(Cvar*) override { layout = true; }
  // Laid out from its variables, its modifiers run over the layout: the same instances again while
  // no modifier text waits to be spliced in.
  bool PublishesFromVariables() override { return regenerate == 0; }
  void Process(RenderRegistry* registry, const FrameContext* frame) override;

  // The variables as a layout reads them.
  ReplicatorSettings Settings() const;
  // The frame's work: lay out when asked, upload, regenerate the modifier text when due, run.
  void Generate();

  Cvar type, instancePosition, instanceScale, instanceRotation, replicas, exteriorOnly, radius;
  bool layout = true;                       // lay the instances out again at the next generation
  std::vector<ReplicatorInstance> laidOut;  // scratch of the last layout
};
