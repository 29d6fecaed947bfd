#pragma once
// The geometry instancing node ("InstancingGeometry", shown as "Instancing: Geometry"): scatters
// its instances over the surfaces of the node linked on "fx_ent" (a mesh renderer or a primitive
// that submits its surfaces to the frame's ray-trace partition) and publishes them on "inst".
//
// Once a frame (a function registration that runs after the source's Geometry pass) it reserves
// "replicas" instances (clamped to 0 .. 1048576), resets the set's parameter words to
// {N, 3, 0, 0} and, when the source reports partition ids and the project has a ray tracer, runs
// two passes: "shaders/instancing/geometry_instancing_areas.comp" sums the source's face areas
// into a table, then "shaders/instancing/geometry_instancing.comp" places area-weighted random
// points on those faces, lifted along their normals, counted into word 3 on the GPU. The "spawn_mf" and
// "im" records are spliced into that program when the regeneration countdown runs out. Without a
// source, or a source without ids (no ray tracer in the project), nothing is dispatched and word
// 3 stays 0, so consumers draw nothing. Main thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/renderer/render_registry.h"
#include "fx/instancing/instancing_generator.h"

struct GpuBuffer;
struct RaytracePartition;

// Puts the class's create function into the component registry.
void install_instancinggeometryfx();

class instancinggeometryfx : public InstancingGeneratorNode {
 public:
  static constexpr int kTypeIndex = 36;
  // Runs of faces the area table holds (one face a run up to this many faces).
  static constexpr uint32_t kAreaTableRuns = 65536;
  // Bytes of the table's header before its running sums.
  static constexpr uint32_t kAreaTableHeader = 2096;

  // "InstancingGeneratorParamsBuffer", 36 bytes of inline constants.
  struct GeneratorBlock {
    int32_t seed = 0;
    int32_t firstObject = 0;
    int32_t objectCount = 0;
    float surfaceDistance = 0.0f;
    float scale[3] = {1.0f, 1.0f, 1.0f};
    int32_t alphaToModifierFactor = 0;
    float minFaceSize = 0.0f;
  };
  static_assert(sizeof(GeneratorBlock) == 36, "the geometry generator block is 36 bytes");

  static EngineComponent* Create(const std::string& name);
  explicit instancinggeometryfx(const std::string& name);
  ~instancinggeometryfx() override;

  bool GetTransformVariables(Cvar*&, Cvar*&, Cvar*&) override { return false; }
  // One function registration (the generation), after the source's Geometry pass.
  void Process(RenderRegistry* registry, const FrameContext* frame) override;
  bool IsProcessedOnDemand() override { return true; }
  std::vector<int> GetObjectIds() override { return {}; }

  // The frame's generation (the registration's callback).
  void Generate();
  // Both passes over the source's faces in `partition` (null: nothing); true when the placing
  // dispatch was recorded. The set must be reserved and reset first.
  bool Place(RaytracePartition* partition, const std::vector<int>& objectIds);
  // The first pass: the area table of the source's faces in `partition` into `areas`; false
  // when its program cannot run.
  bool BuildAreaTable(RaytracePartition* partition, const GeneratorBlock& block);
  // The block for the source's ids (first id and count; none gives 0 and 0).
  GeneratorBlock Block(const std::vector<int>& objectIds) const;

  // Variables, in registration order.
  Cvar replicas, scale, surfaceDistance, minFaceSize, seed, alphaToModifierFactor;
  InputPin* sourcePin = nullptr;  // "fx_ent"
  GpuBuffer* areas = nullptr;     // "GeometryInstancingAreas": the area table
  bool dispatched = false;        // the last generation ran the program
};
