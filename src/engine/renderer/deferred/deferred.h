#pragma once
// The deferred renderer as the frame loop sees it, and the frame driver that renders one layer.
//
// Sections:
//   renderer and targets  - the record and its targets (deferred_renderer.h, targets.h); start-up
//   frame driver          - deferredRenderBegin and its steps (hierarchy, build, order, execute)
//   per-frame state       - the hierarchy matrices, the processing count, the editor's labels
//   seams                 - what later stages of the renderer fill in (partition, tables)
//
// deferredRenderBegin resets the per-layer state, processes the graph's roots (which push
// registrations, engine/renderer/render_registry.h), resolves the scene hierarchy, builds the
// pass instances, orders them by their dependencies, labels them when the labels are shown and
// executes them in one render context. Building, ordering and resolving make no GPU call; the executor
// only moves framebuffers and render states and calls the callbacks. Main thread only.
#include <cstdint>
#include <string>
#include <vector>

#include <tsl/robin_map.h>
#include <tsl/robin_set.h>

#include "engine/graph/frame_context.h"
#include "engine/renderer/cached_textures.h"
#include "engine/renderer/deferred/deferred_renderer.h"
#include "engine/renderer/deferred/targets.h"
#include "engine/renderer/render_registry.h"
#include "engine/renderer/renderer_shared.h"
#include "engine/scene/entity.h"

struct RaytracePartition;

// ---- renderer and targets --------------------------------------------------------------------

// The renderer record (DeferredRenderer, currentDeferredRenderer, the reference size) is
// deferred_renderer.h's; its targets are made, bound and released by targets.h.

// "deferred_particles" (rendererShared.particlesFramebuffer) is where the Deferred instances of
// blended-particle registrations draw.

// Shared targets, once at start-up after the device exists, then the shared records and the
// renderer's programs (deferredCreateSharedTargets, then deferredCreateSharedRecords; the
// records are made again when released).
void deferredCreateGlobalTargets();

// ---- frame driver ----------------------------------------------------------------------------

// Renders the current project's graph with currentDeferredRenderer for the frame's time. The
// frame's context (engine/graph/frame_context.h) is filled here and handed to Process and the
// callbacks: the renderer, the layer's target, the partition, the current project, the time step.
// Every call is a new processing pass, numbered by one count for the whole process (the first
// pass is 1): components compare their frame stamp with it, and a project drawn by another
// layer's renderer than in the previous frame must never meet a number it has already seen.
void deferredRenderBegin(Timestep timestep);
void deferredRenderBegin(const Timestep* timestep);
// Processing passes run so far in this process.
extern int processingPassCount;

// Gives the last registration of every owner with a transform the world matrix of its owner:
// parent world x local, parents first. A root keeps its local matrix.
void renderResolveSceneHierarchy(RenderRegistry* registry);
// The recursive step: resolves `component` (and its parents) unless already in `resolved`.
void process_engine_component_for_scene_hierarchy(EngineComponent* component,
                                                  tsl::robin_set<EngineComponent*>& resolved);
// The registry's appended passes join its passes; every component adds its instances, every
// function registration becomes a Function instance (those that set `beforeDraws` and have no
// dependencies ahead of the components' instances, the others after them); the result is
// ordered. The order of a component list is kept across builds and made again only when what the
// instances are (owner, pass, function or registration, dependencies) changes.
std::vector<PassInstance> renderBuildPassInstances(const std::vector<EngineComponent*>& components,
                                                   RenderRegistry* registry);
// Orders made so far in this process (builds that took a kept order do not count).
uint64_t renderOrderingsBuilt();
// Places `instance` (after what it depends on) into `ordered`; depth first.
void renderOrderPassInstance(PassInstance& instance, std::vector<PassInstance>& all,
                             std::vector<PassInstance>& ordered);
// Whether `instance` may draw into its layer's G-buffer surfaces (depth and stencil, albedo,
// normals, material tags): a function whose registration says it may, a Deferred or Geometry
// instance of a registration that neither only places its owner nor leaves the G-buffer alone.
bool renderMayDrawSurfaces(const PassInstance& instance);
// Runs the callbacks in order: Function instances, and draw instances of passes 0 (into the
// G-buffer or the particles target), 1 (once per shadow face) and 3; other passes do nothing.
// Each pass runs inside a GPU timing scope named as the pass (see renderPassRunName).
// Each callback gets a copy of `frame` whose target is the framebuffer it draws into (the G-buffer
// or the particles target, the shadow face, else the one current when it runs).
void renderExecutePassInstances(const std::vector<PassInstance>& ordered, const FrameContext& frame);
// The instances that share a timing scope with `first` end at the returned index: consecutive
// function instances of one pass, or consecutive draw instances of any passes (the scene player's
// Geometry instances and then each light's Shadowmap instances form one run: scopes of their own
// would be one a pass and light, timestamps costing more than most of the draws they time).
size_t renderPassRunEnd(const std::vector<PassInstance>& ordered, size_t first);
// The scope's name: the passes of the instances [first, end) in the order they first come, joined
// by "+" ("Lighting", "Deferred", "Geometry+Shadowmap"). The profiler numbers a name met again in
// the frame ("Deferred_1").
std::string renderPassRunName(const std::vector<PassInstance>& ordered, size_t first, size_t end);
// The editor's text for an instance: "RPI:{owner} / {pass}   {x} {y} {z}" for a draw
// instance (its registration's world translation), "RFI:{owner} / {pass}" for a function.
std::string renderPassLabelText(const PassInstance& instance);
// Makes the two "This should not happen!" reports of the hierarchy start their countdowns
// again, as at the start of the run (the first occurrence is logged, then every 50th).
void renderHierarchyReportsReset();

// ---- per-frame state -------------------------------------------------------------------------

// Owner -> the world matrix the hierarchy gave the owner's last registration. Entries are
// kept as positions in the registry's `passes`, so appending registrations cannot leave them
// dangling; the registry forgets them when it is destroyed. Filled after processing; read
// while the frame's callbacks run.
struct SceneHierarchyMatrices {
  RenderRegistry* registry = nullptr;
  tsl::robin_map<EngineComponent*, size_t> entries;

  // The matrix of the owner's entry, or null (no entry, or the registry is gone).
  Matrix* find(EngineComponent* owner) const;
  void clear();
};
extern SceneHierarchyMatrices sceneHierarchyMatrices;
// The world matrices of the drawing nodes the output feeds, directly or through other nodes,
// in the walk's order: the frame's scene-hierarchy entry of each that has one. Valid only while
// the frame's instances run.
std::vector<Matrix> graphCollectRendererTransforms(int outputPinId);

struct RenderPassLabel {
  EngineComponent* owner = nullptr;  // null for Function instances (not tinted)
  std::string label;
};
// The last layer's instances in execution order, for the editor's pass list; built only while
// renderPassLabelsShown is set (by whatever shows them), else left empty: formatting a label
// for every instance of every frame costs more than ordering them.
extern std::vector<RenderPassLabel> renderPassLabels;
extern bool renderPassLabelsShown;

// ---- seams -----------------------------------------------------------------------------------

// The frame's ray-trace partition; kept when the project has no ray tracer.
extern RaytracePartition* currentRaytracePartition;

// What the frame driver asks of the node libraries above it. The scene nodes' library installs
// them (fx_scene_install); until then, or with a hook missing, the answer is empty.
struct RendererHooks {
  // The ray-trace partition the current graph's frame fills (its first ray tracer's), or null
  // when the graph has none.
  RaytracePartition* (*framePartition)() = nullptr;
};
// Makes `hooks` the ones answering from now on; returns the previous ones (for a test to put back).
RendererHooks rendererHooksInstall(const RendererHooks& hooks);
// The installed hook's answer now: the current project's partition, or null without a ray tracer.
RaytracePartition* rendererFramePartition();
// Entry count of the global material table; every layer starts again at 1.
extern int materialCount;
