#pragma once
// The particle container ("Particle Container"): the GPU state of one particle system, a fixed
// number of particle slots in three storage buffers, and the lifecycle program that advances
// every slot by one step per dispatch. The program is generated: the snippets of the emitters,
// particle modifiers and modifier factors linked to "modifier" are spliced into it, so one
// dispatch runs emission, every modifier and the life cycle together (the emitters' code first,
// then the others', each in link order).
//
// Consumers hold the ParticlesResource of the "particles" output, call UpdateForRendering(false)
// before they read particles (the first call of a frame steps, later ones return at once), then
// bind Buffers() with bindParticleBuffers and use Buffers().count as the number of slots. An
// external driver steps it several times a frame: SetStepTime, ClearUpdated, UpdateForRendering.
// With "External Update" on, only such a driver steps it. Main thread only.
//
//   sizes ......... element counts and the device clamp of "max particles"
//   record ........ ParticlesResource
//   node .......... particlecontainerfx: slots, buffers, the step, the rebuild
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/frame_context.h"
#include "engine/renderer/render_helpers.h"

struct GpuBuffer;
struct ShaderProgram;
class particlecontainerfx;

// ---- sizes ---------------------------------------------------------------------------------

inline constexpr int kParticleDefaultCount = 30000;
inline constexpr uint32_t kParticleMinElements = 64;
inline constexpr uint32_t kParticlePositionStride = 12;  // three floats, tightly packed
inline constexpr uint32_t kParticleStateStride = 16;

// Elements of every buffer for a slot count: max(count, 64); a negative count counts as 0.
uint32_t particleElementCount(int count);
// The largest slot count whose buffers fit one storage binding of `maxStorageRange` bytes
// (lavapipe's 128 MiB gives 8,388,608), never below 0 and never above INT32_MAX.
int particleMaxCountForRange(uint64_t maxStorageRange);
// A "max particles" value as a slot count: truncated, negative (and NaN) gives 0, and at most
// particleMaxCountForRange(maxStorageRange).
int particleClampCount(double value, uint64_t maxStorageRange);
// The device's storage-buffer range (lavapipe: 128 MiB); 128 MiB when no device is up.
uint64_t particleDeviceStorageRange();
// The workgroups (x, y) that cover every one of `count` slots: whole groups rounded up, in rows
// of at most `maxGroupsX` (the device's limit, 65535 on lavapipe) so that the largest container
// (8,388,608 slots in 131,072 groups of 64) is one dispatch. The program skips slots at or past
// the count; 0 slots give (0, 0).
void particleDispatchGroups(int count, uint32_t workgroupX, uint32_t workgroupY, uint32_t maxGroupsX,
                            uint32_t (&groups)[2]);
// The device's limit of workgroups along x; 65535 when no device is up.
uint32_t particleDeviceMaxGroups();

// ---- record --------------------------------------------------------------------------------

// The record of a "particles" output (type 9): "{node}/internal/output" with the node's name at
// creation, pointing at the publishing container. The container owns it and never replaces it.
struct ParticlesResource : Resource {
  ParticlesResource(std::string name_, particlecontainerfx* container_)
      : Resource(ResourceType_Particles, std::move(name_)), container(container_) {}
  particlecontainerfx* container = nullptr;
};

// ---- node ----------------------------------------------------------------------------------

// The 16-byte "ParticleLifecycleParamsBuffer" block handed to every step.
struct ParticleLifecycleParams {
  float timeStep = 0.0f;     // the step time's delta (`lifecycle_params.time_step`)
  float maxLifetime = 0.0f;  // "max lifetime"
  uint32_t reset = 0;        // 1: every slot starts again dead at the origin
  uint32_t count = 0;        // the slot count: invocations at or past it do nothing
};
static_assert(sizeof(ParticleLifecycleParams) == 16);

class particlecontainerfx : public EngineComponent {
 public:
  static constexpr int kTypeIndex = 11;
  static constexpr const char* kLifecyclePath = "shaders/particles/particle_buffer_lifecycle.comp";
  static constexpr const char* kStatisticsPath = "shaders/particles/particle_buffer_statistics.comp";

  // The registry's create function.
  static EngineComponent* Create(const std::string& name);
  ~particlecontainerfx() override;

  // 0: the node's branch.
  CvarTreeNode* GetCvarTree() override { return cvarBranch; }
  // 2, 3: forward to InputChanged.
  void InputConnected(int inputPinId) override { InputChanged(inputPinId); }
  void InputDisconnected(int inputPinId) override { InputChanged(inputPinId); }
  // 7: a rebuild in ten updates unless one is already counting.
  void RebuildDependencies() override;
  // 8: buffers for "max particles", then a rebuild at the next update.
  void VariablesLoaded() override;
  // 9: the frame's step time; the updated flag cleared (set with "External Update" on).
  void Process(RenderRegistry* registry, const FrameContext* frame) override;
  // 11: "max particles" and "Position History" recreate the buffers and tell the consumers.
  void VariableChanged(Cvar* variable) override;
  // 14: a change on "modifier" rebuilds the program at the next update.
  void InputChanged(int inputPinId) override;
  bool IsProcessedOnDemand() override { return true; }
  // The particles step by the frame's time: a step of 0 leaves them where they are, unless a
  // rebuild is pending.
  bool HoldsWhileTimeStands() override { return rebuildCountdown == 0; }

  // (Re)creates the buffers, zero-filled, for `count` slots (clamped as particleClampCount).
  void CreateBuffers(int count);
  // One simulation step, unless the updated flag is set; `reset` goes to the program.
  void UpdateForRendering(bool reset);

  // The external-driver contract: the step time of the next step, and the flag to clear.
  void SetStepTime(const Timestep& step) { stepTime = step; }
  void ClearUpdated() { updated = 0; }

  const ParticleBuffers& Buffers() const { return buffers; }
  ParticlesResource* Record() const { return record; }
  ShaderProgram* LifecycleProgram() const { return program; }
  // The process-wide statistics program (built, never dispatched).
  static ShaderProgram* StatisticsProgram();

  int rebuildCountdown = 1;
  uint8_t updated = 0;
  Timestep stepTime;
  ShaderProgram* program = nullptr;  // null when the lifecycle file cannot be built
  ParticleBuffers buffers;
  Cvar maxParticles;     // "max particles"
  Cvar maxLifetime;      // "max lifetime"
  Cvar positionHistory;  // "Position History"
  Cvar externalUpdate;   // "External Update"
  CvarTreeNode* cvarBranch = nullptr;
  InputPin* modifierPin = nullptr;
  OutputPin* particlesPin = nullptr;
  // The params buffers of the spliced records, in splice order (null entries kept), refilled
  // at each rebuild.
  std::vector<GpuBuffer*> paramsBuffers;
  // Output pin id of each spliced link -> its number n ("VM{n}") at the last rebuild.
  std::unordered_map<int, int> spliceNumbers;

  // The last rebuild did not build: no step runs until one does.
  bool spliceFailed = false;
  // What tests and tools read: steps dispatched, rebuilds run, the last transform block.
  uint64_t stepsDispatched = 0;
  uint32_t rebuildsRun = 0;
  std::string transformBlock;

 private:
  explicit particlecontainerfx(const std::string& name);
  void Rebuild();
  void DestroyBuffers();

  ParticlesResource* record = nullptr;
};

void install_particlecontainerfx();
