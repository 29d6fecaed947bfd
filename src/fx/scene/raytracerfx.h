#pragma once
// The ray tracer node: reflections and glass traced through the partition of the scene's
// world-space triangles. The first ray tracer of a graph owns the process-wide partition; the
// scene player calls PartitionGeometry once a frame and schedules the node's Deferred
// registration after picking.
//
// Sections: the node (create, cvars, materials and bounce variants); the per-frame work (Process
// pushes one registration whose callback is Render); the process-wide objects the first ray
// tracer makes (glass and composite textures, primitive-id texture, the partition).
//
// Render (Deferred pass only) prepares the half-resolution depth and the stencil mask of traced
// pixels, traces a glass pass into the glass texture and the reflection pass into the renderer's
// current Raytrace target (and a copy into the composite texture), both limited to stencil-1
// pixels and, on an interleaved frame, drawn over the traced bands of rows alone; the fill
// ("RT TAA Resolve") then draws the other bands from the traced ones and the previous target.
// Only a frame in which nothing the trace is drawn from changed since the trace it takes as its
// history (StillSinceTrace) is interleaved or shows the last trace: one in which the view, the
// traced surfaces, the lights, the materials or anything else moved traces every pixel, so a
// reflection is whole and where its object is in every frame. A pass that cannot run (no
// material, no program, an empty partition) leaves "nothing traced" behind it, never an earlier
// frame's image.
// Main thread only.
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include <tsl/robin_map.h>

#include "engine/core/math.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/frame_context.h"
#include "engine/renderer/render_registry.h"

struct Camera;
struct DeferredRenderer;
struct Material;
struct RaytracePartition;
struct TextureDesc;
namespace GFXAPI {
struct Framebuffer;
}

class raytracerfx : public EngineComponent {
 public:
  static constexpr int kTypeIndex = 4;

  // The registry's create function. A node whose draw-indirect generator does not build is made
  // all the same, with programsBuilt false.
  static EngineComponent* Create(const std::string& name);
  ~raytracerfx() override;

  CvarTreeNode* GetCvarTree() override { return cvarTree; }
  bool GetTransformVariables(Cvar*& position, Cvar*& rotation, Cvar*& scale) override { return false; }
  void InputConnected(int inputPinId) override {}
  void InputDisconnected(int inputPinId) override {}
  void RebuildDependencies() override {}
  // Builds the bounce variants 2 to 6 and the glass-reflection material.
  void VariablesLoaded() override;
  // Pushes the frame's registration (callback Render), whatever "enabled" says; nothing while
  // programsBuilt is false (the failure is then the node's status).
  void Process(RenderRegistry* registry, const FrameContext* frame) override;
  void CollectRenderPasses(RenderRegistry* registry, std::vector<PassInstance>& passes) override {}
  void VariableChanged(Cvar* variable) override {}
  bool VariableResourceReplaced(Cvar* variable, Resource* oldResource, Resource* newResource) override { return false; }
  void InputChanged(int inputPinId) override {}
  void SetSelected(bool selected) override {}
  void NameChanged() override {}
  bool IsProcessedOnDemand() override { return false; }

  // The frame's partition step: the face-list grid of this frame's submitted surfaces.
  void PartitionGeometry(RaytracePartition* partition, Timestep timestep);
  // Where this node's paths can go in a frame drawn for `camera` (raytraceReach with its trace
  // ranges, "max bounces" and "start surface distance"): centre x, y, z and radius.
  void TraceReach(const Camera* camera, float out[4]);

  // "max bounces" as an int, clamped to 2..6.
  int GetMaxBounces();
  // The bounces a frame traces: "max bounces" (clamped to 2..6), cut to "reduced cost bounces"
  // (clamped to 2..6; 6 by default, so a stored "max bounces" is traced as stored) except under
  // the renderer's full-cost switch. A cut stored count is logged once for each count and cut.
  int TracedBounces();
  // The variant tracing at most `count` bounces, made on first request; null (status reported)
  // when the node has no ray-trace material to derive it from.
  Material* get_material_for_max_bounces(int count);
  // The variant for `count` bounces that leaves out the path through transparent surfaces
  // (OPAQUE_ONLY), for frames whose materials are all opaque; made on first request.
  Material* get_opaque_material_for_max_bounces(int count);
  // The variant for `count` bounces whose hits ask shadow rays on the first `shadowed` segments
  // only (SHADOWED_SEGMENTS), with or without the path through transparent surfaces; the variants
  // above when `shadowed` covers every segment. Made on first request.
  Material* get_material_for_shadowed_segments(int count, int shadowed, bool opaqueOnly);
  // `variant` with its hits sampling only the albedo textures of `slots` (RT_ALBEDO_SLOTS; bit i
  // element i of "material_textures"): `variant` itself when `slots` holds every element; made on
  // first request.
  Material* WithAlbedoSlots(Material* variant, uint32_t slots);
  // The ray segments whose hits ask shadow rays this frame: "reduced cost shadowed segments"
  // (at least 1) up to `bounces`, and `bounces` under the full-cost switch.
  int ShadowedSegments(int bounces);
  // The registration's callback: draws only for the Deferred pass.
  void Render(Camera* camera, const Matrix* matrix, Renderer::Pass pass, const FrameContext& frame);

  // ---- materials (derived from the built-in roots; null when a root is missing) ----
  Material* raytraceMaterial = nullptr;         // "raytrace_simple"
  Material* glassReflectionMaterial = nullptr;  // replaced by buildVariants
  Material* visualizeMaterial = nullptr;        // "raytrace_partitioning_visualize"
  Material* countMaterial = nullptr;            // "raytrace_partitioning_count"
  Material* partitionMaterial = nullptr;        // "raytrace_partitioning"
  tsl::robin_map<int, Material*> maxBounceMaterials;
  tsl::robin_map<int, Material*> opaqueBounceMaterials;  // OPAQUE_ONLY, made as frames ask
  // SHADOWED_SEGMENTS variants, keyed by (count * 8 + shadowed) * 2 + opaque; made as frames ask.
  tsl::robin_map<int, Material*> shadowedSegmentMaterials;
  // The variants above (and the glass material) limited to the albedo textures in use, keyed by
  // the variant and the slots; made as frames ask.
  std::map<std::pair<const Material*, uint32_t>, Material*> albedoSlotMaterials;

  TextureDesc* fallbackEnvMap = nullptr;               // "FallbackEnvMap", 2 x 2 rgba16f cube
  GFXAPI::Framebuffer* raytraceFramebuffer = nullptr;  // "raytracer_raytrace"
  RaytracePartition* partition = nullptr;              // the process-wide record
  // False while the draw-indirect generator that failed at creation has not built since: the
  // node then reports the failure in every frame, and the scene player passes it over as if absent.
  bool programsBuilt = true;

  // ---- cvars, in registration order ----
  Cvar scale;
  Cvar gridSize;
  Cvar reflections;
  Cvar transparencies;
  Cvar primaryTraceRange;
  Cvar secondaryTraceRange;
  Cvar startSurfaceDistance;
  Cvar roughnessClamp;
  Cvar maxBounces;
  Cvar materialRaytrace;
  Cvar envmap;
  Cvar renderDebug;
  Cvar renderDebugBounce;
  Cvar voxelizationMethod;
  Cvar info;  // "info": read-only text the scene player writes every frame
  Cvar primaryRayFresnel;
  Cvar halfResolution;
  Cvar enabled;
  // "resolution ratio": the traced size over the picture's. 0.5 or below traces at half size
  // (the half-resolution depth and stencil), above it at full size; "half resolution" on always
  // traces at half size. The renderer's full-cost switch (render_quality.h) traces at full size.
  Cvar resolutionRatio;
  // "reduced cost bounces": at most this many ray segments per path (6 by default: "max bounces"
  // alone decides), "max bounces" under the full-cost switch.
  Cvar reducedCostBounces;
  // "trace interleave": 1 traces every pixel that asks for a trace in every frame; n (2..4, 4 by
  // default) traces one in n of them a frame, one band of two rows in every n, and the fill
  // draws the others from the previous frame's result. Only a still frame is interleaved
  // (StillSinceTrace); a frame in which something moved, or one without that history (the first,
  // or one after a change of size or a frame that traced nothing), traces them all. 1 under the
  // full-cost switch.
  Cvar traceInterleave;
  // "reduced cost shadowed segments": the ray segments whose hits ask shadow rays (1 by default:
  // the first hit's); hits further along a path are lit without them. Every segment under the
  // full-cost switch.
  Cvar reducedCostShadowedSegments;
  // "update rate": the reflections are traced on every this many frames (1..4, 2 by default)
  // while the frames stay still (StillSinceTrace); the frames between show the last trace, which
  // the next one's fill takes as its history. Only a trace at half size keeps its depth for that:
  // a full-size trace runs every frame, as under the full-cost switch and while the show is paused.
  Cvar updateRate;

  // True when this frame traces at half size.
  bool TracesAtHalfSize() const;
  // The frames over which the traced pixels are spread (1..4; "trace interleave").
  int TraceInterleave() const;
  // The frames from one trace to the next (1..4; "update rate"; 1 while the show is paused).
  int UpdateRate() const;

  std::string envMapName = "env_texture::default";
  CvarTreeNode* cvarTree = nullptr;

  // Drops the materials this node derived (and the programs they own); the node then works as
  // one whose built-in root material is missing.
  void releaseMaterials();

 protected:
  using EngineComponent::EngineComponent;

 private:
  // The bounce variants 2..6 and the glass material, derived anew from the ray-trace material.
  void buildVariants();
  // What the trace reads as the CPU hands it over, besides the view and the partition's surfaces:
  // the lights, the material table and its textures, the scene's shading settings and
  // environment, the full-cost switch, this node's variables that change the picture (all but
  // "trace interleave" and "update rate") and the traced size.
  uint64_t TraceInputs(const TextureDesc* reflectionSource, uint32_t width, uint32_t height);
  // Whether `frame` is still since the last trace, so that it may show that trace or fill from it
  // (interleave) without a row of it out of date: the same view, the partition not made in this
  // frame for what it holds moved, the same TraceInputs, and the same drawing of the project (its
  // registrations' owners, kinds and placements and every variable of its components). When the
  // show's time moved on, also nothing in the frame that may change with time where the CPU does
  // not see it: surfaces moved on the GPU (vertex modifiers, instances, skinning, particles) and
  // albedo textures drawn on the GPU. `inputs` is this frame's TraceInputs; `drawing` is set to
  // the frame's drawing signature when it was summed up (0 when it was not).
  bool StillSinceTrace(const DeferredRenderer* r, const FrameContext& frame, uint64_t inputs, uint64_t* drawing);
  bool missingMaterialReported = false;  // the missing ray-trace material is reported once
  int cappedBouncesLogged = -1;          // the stored and traced counts last logged as cut
  // The Raytrace target the last frame wrote and its renderer: the next frame's history when
  // it is that renderer's previous target.
  const DeferredRenderer* historyRenderer = nullptr;
  const TextureDesc* historyTarget = nullptr;
  uint32_t historyWidth = 0, historyHeight = 0;
  uint32_t interleavedFrames = 0;  // frames traced interleaved: their count modulo n is the phase
  Matrix historyView;              // the camera's view of the frame that wrote historyTarget
  Matrix historyProjection;        // and its projection
  int framesSinceTrace = 0;        // frames that showed historyTarget since it was traced
  // What the frame that wrote historyTarget was drawn from (StillSinceTrace): its TraceInputs, its
  // drawing signature (0: not summed up, as in a frame that moved) and its show time.
  uint64_t historyInputs = 0;
  uint64_t historyDrawing = 0;
  float historyTime = 0.0f;
  // The registrations of the frame whose Render runs (set by the registration's callback around
  // the call); null when Render is called otherwise, which counts as a frame that may move unseen.
  const RenderRegistry* frameRegistry = nullptr;
};

// ---- process-wide objects of the ray tracers ---------------------------------------------------

// Made by the first trace at the size it runs at (the picture's, or half of it), made again when
// that size changes; null until then.
extern TextureDesc* rtGlassReflectionTexture;  // "raytrace_glass_reflection", rgba16f
extern TextureDesc* rtCompositeTexture;        // "raytrace_composite", rgba16f

// Puts the create function into the registry (type index 4) and lets the frame driver reach a
// ray tracer's partition.
void install_raytracerfx();

// The values of "RTSetupBuffer" (204 bytes, padded to 208), filled by Render for its passes.
struct RTSetupGPU {
  float projection[16];        //   0
  float world[16];             //  64
  float cameraPosition[3];     // 128
  int32_t resolutionDivisor;   // 140  2 with "half resolution", else 1
  float viewWidthAt1;          // 144  2 tan(fov / 2) x the renderer's width / height
  float viewHeightAt1;         // 148  2 tan(fov / 2)
  int32_t interleavePhase;     // 152  -1: every pixel; else the bands of two rows traced
  int32_t interleaveCount;     // 156  the phases (TraceInterleave) while interleaved
  float nearFar[4];            // 160  near, far, 2 near far, far - near
  float primaryTraceRange;     // 176
  float secondaryTraceRange;   // 180
  float roughnessClamp;        // 184
  float envmapIntensity;       // 188
  int32_t lightCount;          // 192
  float startSurfaceDistance;  // 196
  int32_t traceRows;           // 200  the traced height (the bands' strips)
  float unused1;               // 204
};
static_assert(sizeof(RTSetupGPU) == 208, "RTSetupBuffer is 204 bytes, padded to 16");
