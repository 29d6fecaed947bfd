#pragma once
// The trace-bounce instancing node ("InstancingTraceBounces", shown as "Instancing: Trace
// Bounces"): follows a ray from every instance of a source set through the ray tracer's grid and
// puts an instance on each surface it bounces off ("shaders/instancing/trace_bounces_instancing.comp"),
// publishing them on "inst".
//
// The source is the set linked on "inst", else the project's instancing record named by "Source
// Instances". Source instance s starts a ray at its position along its y axis, both carried by
// the node's world matrix (the translation by "Position" under the scene hierarchy); up to
// "Bounces" hits each place an instance at the hit point, its y axis the surface normal facing
// the ray, its scale the source instance's, its colour the hit surface's diffuse colour; the ray
// then continues mirrored. "Max Distance" is stored and shown but not read.
//
// Work happens in the Deferred pass of its registration, and only with a source and a voxelizer
// in the current project; the partition and grid markers are the current project's ray
// tracer's, or zeroed stand-ins without one (no ray hits). "Bounces" is kept within 1 .. 1048576
// and the reserved count, "Bounces" x the source count, is formed in 64 bits and kept at most
// Main thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/math.h"
#include "engine/renderer/render_registry.h"
#include "fx/common/transform_variables.h"
#include "fx/instancing/instancing_generator.h"

struct Camera;
struct InstancingBuffers;

// Puts the class's create function into the component registry.
void install_instancingtracebouncesfx();

class instancingtracebouncesfx : public InstancingGeneratorNode {
 public:
  static constexpr int kTypeIndex = 41;

  // "InstancingTraceBouncesParamsBuffer", 68 bytes: the world matrix (row-major, translation in
  // elements 3, 7 and 11) and the source count (at least 1).
  struct BouncesBlock {
    float world[16];
    int32_t sourceCount = 1;
  };
  static_assert(sizeof(BouncesBlock) == 68, "the trace-bounce block is 68 bytes");

  static EngineComponent* Create(const std::string& name);
  explicit instancingtracebouncesfx(const std::string& name);

  bool GetTransformVariables(Cvar*& p, Cvar*& r, Cvar*& s) override { return transform.Get(p, r, s); }
  // No modifier inputs: the countdown is armed but nothing reads it.
  void RebuildDependencies() override;
  // Only "inst" is heard: rebuild, tell the consumers, countdown 1.
  void InputChanged(int inputPinId) override;
  void Process(RenderRegistry* registry, const FrameContext* frame) override;
  bool IsProcessedOnDemand() override { return true; }
  std::vector<int> GetObjectIds() override { return {}; }

  // The registration's callback; generates in the Deferred pass only.
  void Draw(Camera* camera, Matrix const* world, Renderer::Pass pass);
  // The frame's generation; true when the dispatch was recorded.
  bool Generate(Camera* camera, const Matrix& world);
  // The linked set on "inst", else the record named by "Source Instances"; only instancing
  // records count. Null without either.
  InstancingBuffers* Source() const;
  // max(1, "Bounces") x max(1, sourceCount), in 64 bits, at most 1048576.
  uint32_t ReservedCount(uint32_t sourceCount) const;

  // Variables, in registration order.
  Cvar position, sourceInstances, bounces, maxDistance;
  TransformVariables transform{&position, nullptr, nullptr};
  InputPin* sourcePin = nullptr;  // "inst"
  bool dispatched = false;        // the last generation recorded the dispatch
};
