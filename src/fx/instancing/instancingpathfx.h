#pragma once
// The path generator ("InstancingPath", shown as "Instancing: Path"): strings replicas along the
// path its own keyed position, rotation and scale describe over time. Replica i samples the keys
// at t = i * "Time Step" + "Time Base" seconds, faces along the path (towards where the position
// is 0.05 s later) and carries the keyed rotation and scale. Placed on the CPU in its Geometry
// pass every frame, then its "im" modifiers run on the GPU
// (shaders/instance_modifiers/process_modifiers.comp). Main thread only.
#include <cstdint>
#include <string>

#include "engine/graph/cvar.h"
#include "engine/renderer/render_registry.h"
#include "fx/common/transform_variables.h"
#include "fx/instancing/instancing_generator.h"

// Puts the class's create function into the component registry.
void install_instancingpathfx();

class instancingpathfx : public InstancingGeneratorNode {
 public:
  static constexpr int kTypeIndex = 42;

  static EngineComponent* Create(const std::string& name);
  explicit instancingpathfx(const std::string& name);

  bool GetTransformVariables(Cvar*& p, Cvar*& r, Cvar*& s) override { return transform.Get(p, r, s); }
  void Process(RenderRegistry* registry, const FrameContext* frame) override;

  // Places the replicas from the keys into the set's host records; returns the placed count.
  uint32_t PlaceReplicas();
  // The Geometry pass's work: outline, placement, modifier text when due, run, status.
  void Generate(const Matrix& world);

  Cvar position, rotation, scale, replicas, timeBase, timeStep;
  TransformVariables transform{&position, &rotation, &scale};
};
