#pragma once
// The ribbon particle renderer ("ParticleRendererRibbon"): draws every particle of the linked
// containers as a camera-facing ribbon through its recent positions.
//
// A ring of S rows of positions per particle lives on the GPU ("SnapshotPositions"); every
// "sampling time" of frame time (or on every forced call of the accelerator) Snapshot starts the
// next row, and the snapshot program writes each particle's position into the current row and
// keeps its ribbon state ("SnapshotStates": rows recorded since the particle was born). Before a
// frame's first draw the draw-list program lists each container's particles that have a ribbon
// (alive, two rows or more), the straight ones apart; the draws then build 2S vertices per listed
// particle from the rows, or 4 for a straight one, so dead slots cost nothing. A ribbon needs two
// rows: "segments" below 2, or no particles, makes no buffers, and then nothing is snapshot or
// drawn.
//
// The "vm" records are pasted into the node's material ("flat_ribbon_particle") like the mesh
// renderer's. Main thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/api/grd_buffer.h"
#include "engine/core/math.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/renderer/material_slot.h"
#include "engine/renderer/render_registry.h"
#include "engine/renderer/snippet_injection.h"

struct Camera;
struct Material;
struct ShaderProgram;
class particlecontainerfx;

// Puts the class's create function into the component registry.
void install_particlerendererribbonfx();

// ---- the CPU tables ------------------------------------------------------------------------

// Particles one instance of the indexed draw covers.
inline constexpr int kRibbonParticlesPerInstance = 64;

// Buffer sizes for P particles and S segments. Segments below 2 or no particles: all zero.
struct RibbonLayout {
  int particles = 0;
  int segments = 0;            // 0 when no ribbon can be made
  uint64_t positionBytes = 0;  // P * S * 12
  uint64_t stateBytes = 0;     // P * 8
  uint32_t indexCount = 0;     // S * 384 - 384
  bool empty() const { return positionBytes == 0; }
};
RibbonLayout ribbonLayout(int particles, int segments);

// The indices of 64 ribbons of S - 1 quads: ribbon r starts at vertex b = 2rS, quad j is
// (b + 2j, b + 2j + 1, b + 2j + 3) and (b + 2j, b + 2j + 3, b + 2j + 2). Empty below 2 segments.
std::vector<uint32_t> ribbonIndexPattern(int segments);

// The draw list of one container ("RibbonDrawList", shaders/particles/ribbon_renderer_draw_list.comp):
// sixteen header words, then two lists of drawable particles, each with its indirect-draw record
// whose instance count the list program counts from 0:
//   words 0 to 4    the record of the straight ribbons, drawn as one segment (strips: 4 vertices;
//                   indexed: 384 indices, 64 ribbons of one quad); word 5 counts their entries,
//                   which start at entry 0
//   words 8 to 12   the record of the other ribbons (strips: 2S vertices; indexed: S x 384 - 384
//                   indices); word 13 counts their entries, which start at entry word 14 (the
//                   container's particle count)
inline constexpr uint32_t kRibbonDrawListHeaderWords = 16;
inline constexpr uint32_t kRibbonDrawListFullRecord = 8;  // the word of the second record
struct RibbonDrawListHeader {
  uint32_t words[kRibbonDrawListHeaderWords] = {};
};
// The header before the list program runs, for S segments, the draw kind and the container's
// particle count; all zero below 2 segments.
RibbonDrawListHeader ribbonDrawListHeader(int segments, bool strips, int count);
// Bytes of a list for `count` particles: the header and room for each in either list.
inline uint64_t ribbonDrawListBytes(int count) {
  return uint64_t(kRibbonDrawListHeaderWords) * 4u + uint64_t(count > 0 ? count : 0) * 8u;
}

// "RibbonDrawListParamsBuffer".
struct RibbonDrawListParams {
  int32_t particleOffset = 0;  // the container's first ribbon slot
  int32_t count = 0;           // its particles
  int32_t perInstance = 1;     // ribbons per draw instance: 1 for strips, 64 indexed
  int32_t segments = 0;
  int32_t currentRow = 0;
  int32_t particleTotal = 0;  // particles of all linked containers
  float tolerance = -1.0f;    // straightness tolerance; negative: every ribbon in the second list
  int32_t reserved = 0;
};
static_assert(sizeof(RibbonDrawListParams) == 32, "the draw-list block is 32 bytes");

// How far a ribbon's rows may lie off the line between its newest and oldest row, as a share of
// its thickness, for the draws to take it as one straight segment.
inline constexpr float kRibbonStraightTolerance = 0.02f;
// The straightness tolerance of a frame's draw list: the share of `thickness`, or -1 (every row
// drawn) under the full-cost switch, with vertex modifiers that move the vertices between the rows,
// or with material textures that the rows' uv spacing would place.
float ribbonStraightTolerance(float thickness, bool fullCost, bool vertexModifiers, bool textured);

// When a snapshot starts a new row: the timer collects frame time (each delta capped at the
// sampling time); a full sampling time, or a forced call, starts the next row.
struct RibbonClock {
  float timer = 0.0f;  // seconds since the last new row
  int counter = 0;     // rows started so far
  // Returns whether a new row starts.
  bool Advance(float delta, float samplingTime, bool force);
  // The timer as a fraction of the sampling time; 0 when that is not positive.
  float RowFraction(float samplingTime) const;
};

// "ParticleSnapshotParamsBuffer".
struct RibbonSnapshotParams {
  int32_t rowBase = 0;  // row index times P plus the particles of the containers before
  int32_t count = 0;    // this container's particles
  int32_t newRow = 0;   // 1 when a new row was started by this snapshot
};
static_assert(sizeof(RibbonSnapshotParams) == 12, "the snapshot block is 12 bytes");

// "RibbonRenderParamsBuffer".
struct RibbonRenderParams {
  int32_t segments = 0;
  int32_t particleOffset = 0;
  int32_t currentRow = 0;
  int32_t particleTotal = 0;
  float thickness = 0.0f;
  int32_t lightCount = 0;
  int32_t materialIndex = 0;
  float rowFraction = 0.0f;
  int32_t strips = 0;
  int32_t straightList = 0;  // 1: the draw of the list's straight ribbons, one segment each
  int32_t reserved[2] = {0, 0};
};
static_assert(sizeof(RibbonRenderParams) == 48, "the ribbon draw block is 48 bytes");

// ---- the node --------------------------------------------------------------------------------

class particlerendererribbonfx : public EngineComponent {
 public:
  static constexpr int kTypeIndex = 18;
  static constexpr const char* kClassName = "particlerendererribbonfx";
  static constexpr const char* kRootMaterial = "flat_ribbon_particle";
  static constexpr const char* kSnapshotProgram = "shaders/particles/ribbon_renderer_new_frame.comp";
  static constexpr const char* kDrawListProgram = "shaders/particles/ribbon_renderer_draw_list.comp";
  // Frames a plain dependency rebuild waits before the material is rebuilt.
  static constexpr int kSettleFrames = 50;

  static EngineComponent* Create(const std::string& name);
  explicit particlerendererribbonfx(const std::string& name);
  ~particlerendererribbonfx() override;

  CvarTreeNode* GetCvarTree() override { return tree; }
  // True with no variables: the node gets the "entity" output through which the accelerator finds it.
  bool GetTransformVariables(Cvar*& p, Cvar*& r, Cvar*& s) override;
  void InputConnected(int inputPinId) override { InputChanged(inputPinId); }
  void InputDisconnected(int inputPinId) override { InputChanged(inputPinId); }
  void RebuildDependencies() override;
  void VariablesLoaded() override;
  void Process(RenderRegistry* registry, const FrameContext* frame) override;
  void VariableChanged(Cvar* variable) override;
  void InputChanged(int inputPinId) override;

  // Starts a new row when the sampling time has passed (or `force`), then records every linked
  // container's positions into the current row. Nothing without buffers.
  void Snapshot(Timestep timestep, bool force);
  // Draws the ribbons of every linked container in the Deferred pass and, when casting shadows
  // and opaque, the Shadowmap pass: one indirect draw per container over its draw list, so only
  // the particles with a ribbon to show cost vertex work.
  void Draw(Camera* camera, Matrix const* world, Renderer::Pass pass, const FrameContext& frame);
  // The Geometry pass's preparation of the frame's draws: each linked container stepped (when
  // nobody did yet this frame) and its draw list made, so that the draws into the shadow maps and
  // the G-buffer find them ready and record no compute step or barrier between other draws.
  void PrepareDraws();
  // The draw list of link `link` (container particles from `offset`, `count` of them), made by
  // the list program once per frame and again after the container stepped or a snapshot was
  // taken since; an empty binding when it cannot be made.
  BufferBinding DrawList(size_t link, particlecontainerfx* container, int offset, int count);
  // The draw list made last for link `link` (a range of its frame's ring), for tests.
  BufferBinding LastDrawList(size_t link) const {
    return link < drawLists.size() ? drawLists[link].binding : BufferBinding{};
  }
  // Counts the shader countdown down and pastes the "vm" blocks into the material when it fires;
  // reports failed modifier wiring.
  void RebuildShader();

  // The containers of the "particles" links in link order (null for a link without one).
  std::vector<particlecontainerfx*> LinkedContainers() const;
  // Calls visit(link index, container, first particle, particle count) for each linked container
  // with particles, stepped first, while they fit the particle total, in link order.
  template <class Visit>
  void ForEachLinkedContainer(Visit&& visit);
  // Releases the buffers and makes them for P particles and S segments (none below 2 segments).
  void RebuildBuffers(int particles, int segments);

  // Variables, in registration order.
  Cvar segments, samplingTime, thickness, transparent, conservativeRaster, shadowCasting, shadowReceiving, strips,
      externalUpdate;
  MaterialSlot slot;
  CvarTreeNode* tree = nullptr;
  CvarTreeNode* materialsBranch = nullptr;
  InputPin* particlesPin = nullptr;
  InputPin* vmPin = nullptr;

  ModifierCodeBlocks vertexModifiers;
  int shaderCountdown = 0;
  RibbonClock clock;
  int segmentCount = 0;                      // S of the buffers
  int particleTotal = 0;                     // P of the buffers
  GpuBuffer* positionsBuffer = nullptr;      // "SnapshotPositions"
  GpuBuffer* statesBuffer = nullptr;         // "SnapshotStates"
  GpuBuffer* indexBuffer = nullptr;          // "Indices"
  GpuBuffer* straightIndexBuffer = nullptr;  // "StraightIndices": 64 ribbons of one quad
  int materialIndex = 0;
  // Snapshot dispatches recorded (one per container per call), for tests and the editor.
  uint64_t snapshotDispatches = 0;
  uint64_t draws = 0;
  // Draw lists made (one per container whenever its list was out of date), for tests.
  uint64_t drawListsMade = 0;

  // The snapshot and draw-list programs, shared by all ribbon renderers (from the program library).
  static ShaderProgram* SnapshotProgram();
  static ShaderProgram* DrawListProgram();

 private:
  std::vector<ShaderProgram*> ownPrograms;  // clones the derived material held, released with the node
  void keepPrograms();
  uint8_t transformParams[528] = {};
  // What each link's list was made from: it is made again when any of these changed.
  struct DrawListRecord {
    uint64_t frame = 0, steps = 0, snapshots = 0;
    int offset = 0, count = 0;
    bool strips = false;
    float tolerance = -1.0f;
    BufferBinding binding;
  };
  std::vector<DrawListRecord> drawLists;
};
