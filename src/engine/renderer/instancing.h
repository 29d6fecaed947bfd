#pragma once
// Instance sets: the per-instance GPU buffers an instance generator publishes on its "inst" output,
// the record on that pin, the one-instance default set, and the modifier program every generator
// splices its "spawn_mf" and "im" records into and runs over its set.
//
//   counts ............ kInstancingMaxCount, instancingClampCount (saturating float conversion)
//   InstancingBuffers . Create, Reserve (10% headroom, never shrinks), Bind, UploadParams
//   record ............ InstancingResource (pin type 12)
//   default set ....... instancingCreateDefaultBuffers, instancingDefaultBuffers
//   consumers ......... instancingLinkedBuffers, instancingBindLinkedBuffers
//   modifier text ..... InstanceModifierCodeBlocks, instancingReplaceNamePlaceholder,
//                       instancingGenerateModifierCode, instancingApplyModifierCode
//   modifier run ...... instancingRunModifiers
//
// Binding names (the contract with the shaders, see shaders/instance_modifiers/):
//   "InstanceParamsBuffer"        16 bytes: requested count, 3, 0, placed count
//   "InstanceTransformBuffer"     48 bytes per instance: rows m0, m1, m2 of a 3 x 4 matrix
//   "InstanceColorBuffer"         8 bytes per instance: four halves, rgba
//   "InstanceHashBuffer"          4 bytes per instance
//   "InstanceFlipbookCardBuffer"  4 bytes per instance
//
// Main thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/math.h"
#include "engine/graph/resource.h"
#include "engine/pipeline/grd_binding.h"

struct GpuBuffer;
struct InputPin;
struct ShaderProgram;

// ---- counts ---------------------------------------------------------------------------------

// Every generator places at most this many instances.
inline constexpr uint32_t kInstancingMaxCount = 1048576;

// Bytes per instance of the four per-instance buffers.
inline constexpr uint64_t kInstanceTransformBytes = 48;
inline constexpr uint64_t kInstanceColorBytes = 8;
inline constexpr uint64_t kInstanceHashBytes = 4;
inline constexpr uint64_t kInstanceFlipbookBytes = 4;

// A count variable as an instance count: truncated toward zero, NaN and negatives give 0, values
// past kInstancingMaxCount (infinity included) give kInstancingMaxCount.
uint32_t instancingClampCount(double value);

// ---- InstancingBuffers ----------------------------------------------------------------------

// One generator's instance set; the generator owns it (delete releases the buffers).
struct InstancingBuffers {
  // CPU copy of "InstanceParams": asked-for count, 3, 0, placed count.
  uint32_t params[4] = {0, 3, 0, 0};
  // What "InstanceParamsBuffer" binds: the GPU buffer, or inline data for the default set.
  BufferBinding paramsBinding;
  uint32_t count = 0;     // asked for by the last Reserve (or Create)
  uint32_t capacity = 0;  // instances the per-instance buffers hold (they hold at least one)

  GpuBuffer* paramsBuffer = nullptr;  // "InstanceParams", 16 bytes
  GpuBuffer* transforms = nullptr;    // "InstancingTransforms"
  GpuBuffer* colors = nullptr;        // "InstancingColors"
  GpuBuffer* hash = nullptr;          // "InstancingHash"
  GpuBuffer* flipbook = nullptr;      // "InstancingFlipbookCard"
  GpuBuffer* readback = nullptr;      // "InstancingParamsReadback", host-mapped, 16 bytes

  InstancingBuffers() = default;
  InstancingBuffers(const InstancingBuffers&) = delete;
  InstancingBuffers& operator=(const InstancingBuffers&) = delete;
  ~InstancingBuffers();

  // A new set for `count` instances (clamped to kInstancingMaxCount); params {count, 3, 0, 0}
  // uploaded at once. A set for 0 instances still holds one element in each buffer.
  static InstancingBuffers* Create(uint32_t count);
  // Makes room for `count` instances (clamped) and sets the count. Growth: capacity becomes
  // count * 110 / 100 (64-bit arithmetic), the per-instance buffers are made anew (zeroed) and
  // params {count, 3, 0, 0} uploaded; a set never shrinks and, when it does not grow, params
  // are left alone.
  void Reserve(uint32_t count);
  // The five bindings under prefix + the names above; entries of the same names are replaced.
  void Bind(ResourceSet* set, const std::string& prefix) const;
  // Uploads `params` into "InstanceParams" (no context needed).
  void UploadParams();
  // Sets params to {requested, 3, 0, placed} and uploads them.
  void SetParams(uint32_t requested, uint32_t placed);
  // The four words last copied into the readback buffer (by a run three frames back or more).
  void ReadParams(uint32_t out[4]) const;

  // CPU placement: writes instance `index` (below capacity) into the host copies: the first three
  // rows of `transform`, opaque white, `hash`. The flipbook card is left as it is. A record that
  // differs from what the host copy held joins the changed range.
  void WriteRecord(uint32_t index, const Matrix& transform, uint32_t hash);
  // Uploads the host records that the GPU copies lack: the changed range, or every record after
  // the buffers were made anew or rewritten on the GPU. Nothing when nothing changed.
  void UploadRecords();
  // Readies the records for a run of the modifier program. A program that rewrites the records in
  // place (`rewritten`: modifiers are spliced in) starts each run from the host records: they are
  // uploaded (when changed) into kept copies on the GPU, copied from there into the instance
  // buffers by the GPU each run. Otherwise as UploadRecords.
  void PrepareRecords(bool rewritten);

  // Uploads the changed host records (all `capacity` of them when uploadAll) into `targets`
  // (transforms, colours, hashes).
  void uploadChanged(GpuBuffer* const targets[3]);

  // The host records [changedFirst, changedEnd) differ from the GPU's; uploadAll: all of them.
  uint32_t changedFirst = 0, changedEnd = 0;
  bool uploadAll = true;
  // Kept GPU copies of the transforms, colours and hashes while the records are rewritten in
  // place; null otherwise.
  GpuBuffer* sources[3] = {nullptr, nullptr, nullptr};
  bool instancesRewritten = false;  // a run may have rewritten the instance buffers
};

// ---- record ---------------------------------------------------------------------------------

// The record on every generator's "inst" output: "{node}/internal" and the node's set. The node
// builds it once, owns it and never replaces it.
struct InstancingResource : Resource {
  InstancingResource(std::string name_, InstancingBuffers* buffers_)
      : Resource(ResourceType_Instancing, std::move(name_)), buffers(buffers_) {}
  InstancingBuffers* buffers = nullptr;
};

// ---- default set ----------------------------------------------------------------------------

// Makes the one-instance default set on the first call; nothing afterwards. Identity transform,
// opaque white, hash and card 0; "InstanceParamsBuffer" is inline data {1, 0, 0, 1}.
void instancingCreateDefaultBuffers();
// The default set (made on first use).
InstancingBuffers* instancingDefaultBuffers();

// ---- consumers ------------------------------------------------------------------------------

// The set published on the output linked first to `pin`, found among the current project's
// components; null without a link, without such an output or when its record is no instance set.
InstancingBuffers* instancingLinkedBuffers(const InputPin* pin);
// Binds the linked set, or the default set when there is none; returns what was bound.
InstancingBuffers* instancingBindLinkedBuffers(const InputPin* pin, ResourceSet* set, const std::string& prefix);
// What the indirect-argument builders read as the instance parameters (a storage buffer): the
// set's "InstanceParams" block, or `single` for a null set or one whose block is inline data.
BufferBinding instancingArgumentParams(const InstancingBuffers* buffers, const BufferBinding& single);

// ---- modifier text --------------------------------------------------------------------------

// What a generator splices into its program from its modifier records, and how the last
// generation and run went.
struct InstanceModifierCodeBlocks {
  ResourceSet bindings;           // "VM{n}" -> parameter buffers of the linked records
  std::string paramsBlock;        // INLINE_MODIFIERS_PARAMS_BLOCK
  std::string preSpawnBlock;      // INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK
  std::string postSpawnBlock;     // INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK
  uint8_t runFailed = 0;          // the last run could not start
  std::string runMessage;         // why
  uint8_t generationError = 0;    // a linked record has a wrong type
  std::string generationMessage;  // which

  InstanceModifierCodeBlocks();
  ~InstanceModifierCodeBlocks();
};

// Seeds a factor that follows instance modifiers with the instance's translation as they left it.
inline constexpr const char* kInstanceModifierFactorPrefix =
    "\n\n\tmodifier_factor.position = vec3(instance.m0.w, instance.m1.w, instance.m2.w);\n\n";

// `text` with every "{Name}" replaced by `name`, left to right (an inserted name is not scanned
// again); an empty name leaves the text as it is.
std::string instancingReplaceNamePlaceholder(const std::string& text, const std::string& name);

// Fills the blocks from the "spawn_mf" records (factors only) and the "im" records (instance
// modifiers and factors), in link order; null entries are skipped. Records with a parameter
// buffer are named "VM0", "VM1", ... across both lists. A record of a wrong type sets the
// generation error and stops.
void instancingGenerateModifierCode(const std::vector<Resource*>& spawnRecords, const std::vector<Resource*>& imRecords,
                                    InstanceModifierCodeBlocks* blocks);

// Puts the three blocks into the program's defines and rebuilds it; a failed rebuild keeps the
// previous program. Returns the rebuild's result.
bool instancingApplyModifierCode(ShaderProgram* program, const InstanceModifierCodeBlocks& blocks);

// ---- modifier run ---------------------------------------------------------------------------

// One dispatch of the generator's program over its set ((dispatchCount + 63) / 64 groups of 64),
// then the params copied into the readback buffer. Binds the scene materials and lights, the set,
// the current project's ray-trace partition (small zeroed stand-ins without one), the count as
// "ProcessInstanceModifiersParamsBuffer", the blocks' bindings, `extra` and `textures`. Skipped
// while the generation error stands; a program that cannot begin sets runFailed and runMessage.
// Returns true when the dispatch was recorded.
bool instancingRunModifiers(InstancingBuffers* buffers, ShaderProgram* program, uint32_t dispatchCount,
                            const ResourceSet& extra, const TextureSet& textures, InstanceModifierCodeBlocks* blocks);
