// Instance sets and the instance modifier program.
#include "engine/renderer/instancing.h"

#include <cmath>
#include <cstring>

#include <algorithm>

#include <fmt/format.h>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/api/render_context.h"
#include "engine/core/half.h"
#include "engine/graph/component.h"
#include "engine/graph/graph_walks.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/raytrace/partition.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/snippet_injection.h"
#include "engine/shaders/shader.h"

// ---- counts ---------------------------------------------------------------------------------

uint32_t instancingClampCount(double value) {
  // The negated test also catches NaN, because every comparison with NaN is false; zero returns 0
  // here as well.
  if (!(value > 0.0)) return 0;  // NaN and negatives
  // Values at or past the cap, infinity included, are settled before the cast, since converting a
  // double beyond the uint32_t range is undefined. A value of 2.9 reaches the last line and
  // truncates to 2.
  if (value >= (double)kInstancingMaxCount) return kInstancingMaxCount;
  return (uint32_t)value;
}

// ---- InstancingBuffers ----------------------------------------------------------------------

namespace {
// Capacity after growth to `count`: 110% in 64 bits, so no count wraps.
uint32_t grownCapacity(uint32_t count) { return (uint32_t)(((uint64_t)count * 110u) / 100u); }

// The four per-instance buffers for `capacity` instances; at least one element each, so a set
// for no instances still binds valid buffers.
void makeInstanceBuffers(InstancingBuffers* b, uint32_t capacity) {
  // Byte sizes are computed in 64 bits from the element count. For capacity 1100 that gives 52800
  // bytes of transforms and 8800 of colours; capacity 0 still sizes each buffer as one element.
  const uint64_t elements = std::max<uint64_t>(capacity, 1);
  b->transforms = gpubufferCreate("InstancingTransforms", elements * kInstanceTransformBytes);
  b->colors = gpubufferCreate("InstancingColors", elements * kInstanceColorBytes);
  b->hash = gpubufferCreate("InstancingHash", elements * kInstanceHashBytes);
  b->flipbook = gpubufferCreate("InstancingFlipbookCard", elements * kInstanceFlipbookBytes);
}

void releaseSources(InstancingBuffers* b) {
  // Nulling the slots matters: PrepareRecords tests sources[0] to decide whether to create the
  // kept copies again.
  for (GpuBuffer*& source : b->sources) {
    gpubufferDestroy(source);
    source = nullptr;
  }
}

void releaseInstanceBuffers(InstancingBuffers* b) {
  for (GpuBuffer** buffer : {&b->transforms, &b->colors, &b->hash, &b->flipbook}) {
    gpubufferDestroy(*buffer);
    *buffer = nullptr;
  }
  releaseSources(b);
  // Fresh buffers hold none of the host records, so the next uploadChanged sends all `capacity`
  // records, and no GPU rewrite is assumed any longer.
  b->instancesRewritten = false;
  b->uploadAll = true;
}

// The record streams the host writes: buffer and bytes an instance.
struct RecordStream {
  GpuBuffer* buffer;
  uint64_t stride;
};
}  // namespace

InstancingBuffers::~InstancingBuffers() {
  releaseInstanceBuffers(this);
  gpubufferDestroy(paramsBuffer);
  gpubufferDestroy(readback);
}

InstancingBuffers* InstancingBuffers::Create(uint32_t requested) {
  auto* b = new InstancingBuffers();
  // Create gives no headroom: count and capacity are equal. A request of 2,000,000 becomes 1048576
  // for both.
  b->count = b->capacity = std::min(requested, kInstancingMaxCount);
  makeInstanceBuffers(b, b->capacity);
  b->paramsBuffer = gpubufferCreate("InstanceParams", sizeof(b->params));
  b->paramsBinding = BufferBinding::range(b->paramsBuffer, 0, sizeof(b->params));
  b->readback = gpubufferCreateStaging("InstancingParamsReadback", sizeof(b->params));
  // Staging memory starts undefined: until the first run copies into it, it reads as nothing placed.
  const uint32_t zero[4] = {};
  // Zeroing the readback makes ReadParams report a placed count of 0 before any run.
  gpubufferUpdate(b->readback, 0, sizeof(zero), zero);
  // paramsBinding already points at paramsBuffer, so this upload fills the block that Bind
  // exposes: {count, 3, 0, 0}.
  b->SetParams(b->count, 0);
  return b;
}

void InstancingBuffers::Reserve(uint32_t requested) {
  requested = std::min(requested, kInstancingMaxCount);
  // With capacity 500, a request for 1000 grows the set to capacity 1100, with params {1000, 3, 0,
  // 0}. A later request for 800 only sets count, and params[0] still reads 1000. At the cap,
  // capacity becomes 1153433.
  if (capacity < requested) {
    capacity = grownCapacity(requested);
    releaseInstanceBuffers(this);
    makeInstanceBuffers(this, capacity);
    SetParams(requested, 0);
  }
  count = requested;
}

// A null set is ignored; callers may pass one unconditionally.
void InstancingBuffers::Bind(ResourceSet* set, const std::string& prefix) const {
  if (!set) return;
  (*set)[prefix + "InstanceParamsBuffer"] = paramsBinding;
  (*set)[prefix + "InstanceTransformBuffer"] = bindWholeBuffer(transforms);
  (*set)[prefix + "InstanceColorBuffer"] = bindWholeBuffer(colors);
  (*set)[prefix + "InstanceHashBuffer"] = bindWholeBuffer(hash);
  (*set)[prefix + "InstanceFlipbookCardBuffer"] = bindWholeBuffer(flipbook);
}

void InstancingBuffers::UploadParams() {
  // Sets without a params buffer, such as the default set with its inline block, upload nothing.
  if (paramsBuffer) gpubufferUpdate(paramsBuffer, 0, sizeof(params), params);
}

void InstancingBuffers::SetParams(uint32_t requested, uint32_t placed) {
  params[0] = requested;
  // Words 1 and 2 are fixed at 3 and 0 here; only the requested and placed counts vary between
  // calls.
  params[1] = 3;
  params[2] = 0;
  params[3] = placed;
  UploadParams();
}

void InstancingBuffers::ReadParams(uint32_t out[4]) const {
  // Zeros go out first, so a set without a readback buffer, or one that is not mapped, reads as
  // nothing requested and nothing placed.
  std::memset(out, 0, 4 * sizeof(uint32_t));
  if (!readback || !readback->id) return;
  const GpuBufferInfo* info = gpubufferFind(readback->id);
  if (info && info->mapped) std::memcpy(out, info->mapped, 4 * sizeof(uint32_t));
}

void InstancingBuffers::WriteRecord(uint32_t index, const Matrix& transform, uint32_t hashValue) {
  // An out-of-range index is dropped without any change to the host copies or to the changed
  // range.
  if (index >= capacity || !transforms || !transforms->hostCopy) return;
  const uint16_t one = FloatToHalf(1.0f);
  const uint16_t white[4] = {one, one, one, one};
  uint8_t* rows = transforms->hostCopy + uint64_t(index) * kInstanceTransformBytes;
  uint8_t* color = colors->hostCopy + uint64_t(index) * kInstanceColorBytes;
  uint8_t* hashed = hash->hostCopy + uint64_t(index) * kInstanceHashBytes;
  // A record identical to the host copy leaves the changed range alone, so placing the same
  // instances again uploads nothing.
  if (std::memcmp(rows, transform.m, kInstanceTransformBytes) == 0 && std::memcmp(color, white, sizeof(white)) == 0 &&
      std::memcmp(hashed, &hashValue, sizeof(hashValue)) == 0)
    return;
  std::memcpy(rows, transform.m, kInstanceTransformBytes);
  std::memcpy(color, white, sizeof(white));
  std::memcpy(hashed, &hashValue, sizeof(hashValue));
  // An empty range (both ends 0 after an upload) starts at this index. Otherwise the range widens:
  // writes at 7 and then 3 give [3, 8), which also uploads the unchanged records 4 to 6.
  if (changedFirst >= changedEnd) {
    changedFirst = index;
    changedEnd = index + 1;
  } else {
    changedFirst = std::min(changedFirst, index);
    changedEnd = std::max(changedEnd, index + 1);
  }
}

void InstancingBuffers::UploadRecords() {
  // Set by PrepareRecords(true): the instance buffers may now hold the program's output rather
  // than the host records, so the whole host set must be sent again.
  if (instancesRewritten) {
    // The last run rewrote the instance buffers: the host records go up whole, and the kept
    // sources are no longer needed.
    releaseSources(this);
    instancesRewritten = false;
    uploadAll = true;
  }
  GpuBuffer* const targets[3] = {transforms, colors, hash};
  // Here the host records go straight into the instance buffers, not into kept copies.
  uploadChanged(targets);
}

void InstancingBuffers::PrepareRecords(bool rewritten) {
  if (!rewritten) {
    UploadRecords();
    return;
  }
  const RecordStream streams[3] = {
      {transforms, kInstanceTransformBytes}, {colors, kInstanceColorBytes}, {hash, kInstanceHashBytes}};
  if (!sources[0]) {
    const char* names[3] = {"InstancingTransformsSource", "InstancingColorsSource", "InstancingHashSource"};
    // The kept copies match the instance buffers in size. Being new, they must receive every
    // record, which is why uploadAll is set.
    for (int i = 0; i < 3; ++i) sources[i] = gpubufferCreateStorage(names[i], streams[i].buffer->size);
    uploadAll = true;
  }
  // Changes go into the kept copies; the instance buffers are refreshed by the GPU copies below.
  uploadChanged(sources);
  // With no instances nothing is copied, and instancesRewritten keeps its previous value.
  if (count == 0) return;
  // Each run starts from the records as placed: a copy on the GPU, no upload.
  RenderContext context;
  BeginRender(context);
  for (int i = 0; i < 3; ++i)
    gpubufferCopyRange(context, sources[i], uint64_t(count) * streams[i].stride, streams[i].buffer);
  EndRender(context);
  instancesRewritten = true;
}

void InstancingBuffers::uploadChanged(GpuBuffer* const targets[3]) {
  const RecordStream streams[3] = {
      {transforms, kInstanceTransformBytes}, {colors, kInstanceColorBytes}, {hash, kInstanceHashBytes}};
  // uploadAll covers [0, capacity). Otherwise the changed range is used, and an empty range such
  // as [0, 0) skips the loop.
  const uint32_t first = uploadAll ? 0 : changedFirst;
  const uint32_t end = std::min(uploadAll ? capacity : changedEnd, capacity);
  for (int i = 0; i < 3 && first < end; ++i) {
    const RecordStream& s = streams[i];
    if (!s.buffer || !s.buffer->hostCopy || !targets[i]) continue;
    // `first` is widened by the 64-bit stride, so the offsets cannot wrap.
    gpubufferUpdate(targets[i], first * s.stride, uint64_t(end - first) * s.stride,
                    s.buffer->hostCopy + first * s.stride);
  }
  // The range is cleared even for streams skipped for a missing buffer or target; those records
  // are not sent again later.
  uploadAll = false;
  changedFirst = changedEnd = 0;
}

// ---- default set ----------------------------------------------------------------------------

namespace {
// Requested 1 and placed 1; unlike the words SetParams writes, words 1 and 2 are 0.
const uint32_t kDefaultInstanceParams[4] = {1, 0, 0, 1};
InstancingBuffers* defaultSet = nullptr;

// A per-instance buffer of the default set with its one element written.
GpuBuffer* defaultBuffer(const char* name, uint64_t size, const void* data) {
  GpuBuffer* b = gpubufferCreate(name, size);
  // With no data the buffer is left as gpubufferCreate made it, and no upload is made.
  if (data) {
    std::memcpy(b->hostCopy, data, size);
    gpubufferUpdate(b, 0, size, data);
  }
  b->dirty = 0;
  return b;
}
}  // namespace

void instancingCreateDefaultBuffers() {
  // Later calls find the set already made and change nothing.
  if (defaultSet) return;
  auto* b = new InstancingBuffers();
  b->count = b->capacity = 1;
  const float rows[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  const uint16_t white[4] = {0x3C00, 0x3C00, 0x3C00, 0x3C00};
  b->transforms = defaultBuffer("InstancingTransforms", sizeof(rows), rows);
  b->colors = defaultBuffer("InstancingColors", sizeof(white), white);
  b->hash = defaultBuffer("InstancingHash", kInstanceHashBytes, nullptr);
  b->flipbook = defaultBuffer("InstancingFlipbookCard", kInstanceFlipbookBytes, nullptr);
  std::memcpy(b->params, kDefaultInstanceParams, sizeof(b->params));
  // The default set gets no paramsBuffer or readback: UploadParams does nothing, ReadParams
  // returns zeros, and instancingArgumentParams hands back its `single` argument.
  b->paramsBinding = BufferBinding::constants(kDefaultInstanceParams, sizeof(kDefaultInstanceParams));
  defaultSet = b;
}

InstancingBuffers* instancingDefaultBuffers() {
  instancingCreateDefaultBuffers();
  return defaultSet;
}

// Declared with the other binding helpers in render_helpers.h.
void instancingBindDefaultBuffers(ResourceSet* set, const std::string& prefix) {
  if (set) instancingDefaultBuffers()->Bind(set, prefix);
}

// ---- consumers ------------------------------------------------------------------------------

InstancingBuffers* instancingLinkedBuffers(const InputPin* pin) {
  if (!pin || pin->links.empty()) return nullptr;
  // Only the first link is followed; further links on the pin are ignored.
  const OutputPin* output = find_output_pin_by_id(pin->links.front());
  // The dynamic_cast rejects records of any other type, which then count as no linked set.
  const auto* record = output ? dynamic_cast<const InstancingResource*>(output->record) : nullptr;
  return record ? record->buffers : nullptr;
}

InstancingBuffers* instancingBindLinkedBuffers(const InputPin* pin, ResourceSet* set, const std::string& prefix) {
  InstancingBuffers* buffers = instancingLinkedBuffers(pin);
  // Because of this fallback the function never returns null.
  if (!buffers) buffers = instancingDefaultBuffers();
  buffers->Bind(set, prefix);
  return buffers;
}

BufferBinding instancingArgumentParams(const InstancingBuffers* buffers, const BufferBinding& single) {
  // A set without its own params buffer, or whose binding is not of kind 1, returns `single`
  // unchanged. Otherwise it returns a new 16-byte range over the params buffer.
  if (!buffers || !buffers->paramsBuffer || buffers->paramsBinding.kind != 1) return single;
  return BufferBinding::range(buffers->paramsBuffer, 0, uint32_t(sizeof(buffers->params)));
}

// ---- modifier text --------------------------------------------------------------------------

InstanceModifierCodeBlocks::InstanceModifierCodeBlocks() = default;
InstanceModifierCodeBlocks::~InstanceModifierCodeBlocks() = default;

std::string instancingReplaceNamePlaceholder(const std::string& text, const std::string& name) {
  if (name.empty()) return text;
  return replaceNamePlaceholder(text, name);
}

void instancingGenerateModifierCode(const std::vector<Resource*>& spawnRecords, const std::vector<Resource*>& imRecords,
                                    InstanceModifierCodeBlocks* blocks) {
  if (!blocks) return;
  // Every output is cleared first, so nothing from an earlier generation survives a failure.
  // runFailed and runMessage are left as they were.
  blocks->bindings.clear();
  blocks->paramsBlock.clear();
  blocks->preSpawnBlock.clear();
  blocks->postSpawnBlock.clear();
  blocks->generationError = 0;
  blocks->generationMessage.clear();
  // The counter spans both lists. Two spawn records with parameter buffers become VM0 and VM1, and
  // the first such "im" record becomes VM2.
  int n = 0;
  // Appends one record's declarations and code (to `code`) under its generated name.
  auto append = [&](const ModifierResource* record, std::string& code) {
    // Records without a parameter buffer get an empty name, so their declarations and code keep
    // their placeholders and add no binding.
    const std::string name = record->params ? fmt::format("VM{0}", n) : std::string();
    blocks->paramsBlock += instancingReplaceNamePlaceholder(record->declarations, name);
    code += instancingReplaceNamePlaceholder(record->code, name);
    if (record->params) {
      blocks->bindings[name] = bindWholeBuffer(record->params);
      ++n;
    }
  };
  auto fail = [&](const Resource* record, const char* what) {
    blocks->generationError = 1;
    // Blocks already appended from earlier records stay in place next to the error.
    blocks->generationMessage = fmt::format("Resource <{0}> in not {1} resource", record->name, what);
  };

  for (Resource* record : spawnRecords) {
    if (!record) continue;
    const auto* modifier =
        record->type == ResourceType_ModifierFactor ? dynamic_cast<const ModifierResource*>(record) : nullptr;
    if (!modifier) return fail(record, "a ModifierFactor");
    append(modifier, blocks->preSpawnBlock);
  }
  bool afterInstanceModifier = false;
  for (Resource* record : imRecords) {
    if (!record) continue;
    const bool accepted = record->type == ResourceType_InstanceModifier || record->type == ResourceType_ModifierFactor;
    const auto* modifier = accepted ? dynamic_cast<const ModifierResource*>(record) : nullptr;
    if (!modifier) return fail(record, "an InstanceModifier or ModifierFactor");
    // The prefix goes before a factor only when an instance modifier came before it. For [IM, MF,
    // MF] it appears once; for [IM, MF, IM, MF] it appears before each MF.
    if (modifier->type == ResourceType_ModifierFactor && afterInstanceModifier) {
      blocks->postSpawnBlock += kInstanceModifierFactorPrefix;
      afterInstanceModifier = false;
    }
    append(modifier, blocks->postSpawnBlock);
    if (modifier->type == ResourceType_InstanceModifier) afterInstanceModifier = true;
  }
}

bool instancingApplyModifierCode(ShaderProgram* program, const InstanceModifierCodeBlocks& blocks) {
  if (!program) return false;
  // All three defines are replaced even when they are empty, so removed links also drop their
  // code.
  program->defines["INLINE_MODIFIERS_PARAMS_BLOCK"] = blocks.paramsBlock;
  program->defines["INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK"] = blocks.preSpawnBlock;
  program->defines["INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK"] = blocks.postSpawnBlock;
  return shaderReloadProgram(program);
}

// ---- modifier run ---------------------------------------------------------------------------

namespace {
// Zeroed stand-ins for the partition's buffers when the current project has no ray tracer: a
// program that reads them sees an empty partition (no surfaces, no faces), and another project's
// partition is never bound. Sized past the largest fixed block a shader declares there.
const RaytracePartition* emptyPartition() {
  static RaytracePartition* empty = nullptr;
  if (empty) return empty;
  constexpr uint64_t kBytes = 4096;
  empty = new RaytracePartition();
  empty->voxelOcclusion = gpubufferCreate("InstancingEmptyPartition", kBytes);
  // All nine partition fields alias the one 4096-byte buffer.
  empty->bboxBuffer = empty->geometryRaytrace = empty->transformedDataFaces = empty->voxelOcclusion;
  empty->transformedDataIndices = empty->rtPartitioning = empty->geometryIndicesList = empty->voxelOcclusion;
  empty->geometryIndicesListTails = empty->transformedDataLocation = empty->voxelOcclusion;
  return empty;
}
}  // namespace

bool instancingRunModifiers(InstancingBuffers* buffers, ShaderProgram* program, uint32_t dispatchCount,
                            const ResourceSet& extra, const TextureSet& textures, InstanceModifierCodeBlocks* blocks) {
  // A generation error makes the run return false without setting runFailed, so runMessage keeps
  // its cleared or previous text.
  if (!buffers || !blocks || blocks->generationError) return false;
  blocks->runFailed = 0;
  blocks->runMessage.clear();
  RenderContext context;
  if (!program || program->error || !BeginRenderCompute(context, program)) {
    blocks->runFailed = 1;
    const ShaderStage* stage = program ? program->compute.get() : nullptr;
    // The compute stage's first compiler message is used when there is one; otherwise a fixed
    // text.
    blocks->runMessage = stage && !stage->output.messages.empty() && !stage->output.messages.front().empty()
                             ? stage->output.messages.front()
                             : std::string("Shader generated from modifiers could not be executed");
    // The context is ended even on failure, so a compute pass that was begun does not stay open.
    EndRender(context);
    return false;
  }
  ResourceSet set = bindSceneMaterialsAndLights();
  buffers->Bind(&set, std::string());
  const RaytracePartition* partition = rendererFramePartition();
  bindRaytracePartitionBuffers(&set, partition ? partition : emptyPartition());
  const uint32_t count = buffers->count;
  set["ProcessInstanceModifiersParamsBuffer"] = BufferBinding::constants(&count, sizeof(count));
  BindBuffers(context, set);
  BindBuffers(context, blocks->bindings);
  BindBuffers(context, extra);
  BindImages(context, textures);
  // The rounding is done in 64 bits. A dispatchCount of 100 gives 2 groups; 0 gives none, yet the
  // barrier and readback copy still run and the function returns true.
  const uint32_t groups = (uint32_t)(((uint64_t)dispatchCount + 63u) / 64u);
  if (groups > 0) Dispatch(context, groups, 1, 1);
  // The barrier comes before the copy, so the readback receives the params as the program left
  // them, including the placed count in word 3.
  BarrierUsedResources(context);
  if (buffers->paramsBuffer && buffers->readback)
    gpubufferCopyRange(context, buffers->paramsBuffer, sizeof(buffers->params), buffers->readback);
  EndRender(context);
  return true;
}
