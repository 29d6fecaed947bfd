#pragma once
// The ray tracer node: reflections and glass traced through the partition of the scene's
// world-space triangles. The first ray tracer of a graph owns the process-wide partition; the
// scene player calls PartitionGeometry once a frame and schedules the node's Deferred
// registration after picking.
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/renderer/timestep.h"

struct RaytracePartition;

class raytracerfx : public EngineComponent {
 public:
  static constexpr int kTypeIndex = 4;

  // The frame's partition step: the face-list grid of this frame's submitted surfaces.
  void PartitionGeometry(RaytracePartition* partition, Timestep timestep);

  Cvar info;  // "info": read-only text the scene player writes every frame

 protected:
  using EngineComponent::EngineComponent;
};
