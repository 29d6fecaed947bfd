// The ribbon particle renderer. Sections: the CPU tables; creation; notifications; buffers;
// per-frame processing and the shader rebuild; snapshots; drawing.
#include "fx/particles/particlerendererribbonfx.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_context.h"
#include "engine/core/log.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/registry.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/pipeline/program_library.h"
#include "engine/pipeline/program_release.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/deferred/params.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/render_quality.h"
#include "engine/scene/material.h"
#include "engine/shaders/shader.h"
#include "fx/common/object_draw_blocks.h"
#include "fx/particles/particlecontainerfx.h"

void install_particlerendererribbonfx() {
  component_registry_install(particlerendererribbonfx::kTypeIndex, &particlerendererribbonfx::Create);
}

namespace {
// The ribbons face the camera: the vertex stage finds it in the node's space from the inverse of
// the model-view matrix, made once here into the block's spare matrix (offset 384) instead of
// inverting the matrix at every vertex.
void putInverseModelView(uint8_t* block, const Matrix& world, const Camera* camera) {
  Matrix view;
  MatrixIdentity(&view);
  if (camera) view = camera->view;
  Matrix inverseView, inverseWorld, inverseModelView;
  inverse_orthogonal_transform(view, &inverseView);
  inverse_orthogonal_transform(world, &inverseWorld);
  MatrixMultiply(inverseView, &inverseModelView, inverseWorld);  // inverse(world) x inverse(view)
  std::memcpy(block + 384, inverseModelView.m, 64);
}

bool on(const Cvar& c) { return c.value[0] > 0.5f; }

Matrix identityMatrix() {
  Matrix m;
  MatrixIdentity(&m);
  return m;
}

// Bytes a ribbon buffer may hold: one storage binding's range (lavapipe: 128 MiB).
constexpr uint64_t kMaxRibbonBufferBytes = 128ull << 20;

}  // namespace

// ---- the CPU tables --------------------------------------------------------------------------

RibbonLayout ribbonLayout(int particles, int segments) {
  RibbonLayout layout;
  if (particles <= 0 || segments < 2) return layout;
  const uint64_t p = uint64_t(particles), s = uint64_t(segments);
  const uint64_t positions = p * s * 12u;
  const uint64_t indices = (s * 384u - 384u) * 4u;
  // A ring too large for one binding could never be read whole: make none.
  if (positions > kMaxRibbonBufferBytes || indices > kMaxRibbonBufferBytes) return layout;
  layout.particles = particles;
  layout.segments = segments;
  layout.positionBytes = positions;
  layout.stateBytes = p * 8u;
  layout.indexCount = uint32_t(s * 384u - 384u);
  return layout;
}

std::vector<uint32_t> ribbonIndexPattern(int segments) {
  std::vector<uint32_t> indices;
  if (segments < 2) return indices;
  const uint32_t s = uint32_t(segments);
  indices.reserve(size_t(s) * 384u - 384u);
  for (uint32_t r = 0; r < uint32_t(kRibbonParticlesPerInstance); ++r) {
    const uint32_t b = r * 2u * s;
    for (uint32_t j = 0; j + 1 < s; ++j) {
      const uint32_t v = b + 2u * j;
      indices.insert(indices.end(), {v, v + 1u, v + 3u, v, v + 3u, v + 2u});
    }
  }
  return indices;
}

bool RibbonClock::Advance(float delta, float sampling, bool force) {
  const float dt = std::min(delta, sampling);
  float a = timer + dt;
  bool newRow = false;
  if (a >= sampling || force) {
    ++counter;
    newRow = true;
    a -= sampling;
  }
  timer = a;
  return newRow;
}

float RibbonClock::RowFraction(float sampling) const { return sampling > 0.0f ? timer / sampling : 0.0f; }

float ribbonStraightTolerance(float thickness, bool fullCost, bool vertexModifiers, bool textured) {
  if (fullCost || vertexModifiers || textured || !(thickness >= 0.0f)) return -1.0f;
  return kRibbonStraightTolerance * thickness;
}

RibbonDrawListHeader ribbonDrawListHeader(int segments, bool strips, int count) {
  RibbonDrawListHeader header;
  if (segments < 2) return header;
  // Strips: (vertices, instances, first vertex, first instance); indexed: (indices, instances,
  // first index, vertex offset, first instance).
  header.words[0] = strips ? 4u : 384u;
  header.words[kRibbonDrawListFullRecord] = strips ? uint32_t(2 * segments) : uint32_t(segments) * 384u - 384u;
  header.words[14] = uint32_t(count > 0 ? count : 0);
  return header;
}

// ---- creation --------------------------------------------------------------------------------

EngineComponent* particlerendererribbonfx::Create(const std::string& name) {
  return new particlerendererribbonfx(name);
}

particlerendererribbonfx::particlerendererribbonfx(const std::string& name) : EngineComponent(kTypeIndex, name) {
  tree = new CvarTreeNode(name, nullptr);
  cvarTreeCurrent = tree;
  CvarTreeRegisterInt(&segments, "segments", 16);
  CvarTreeRegisterFloat(&samplingTime, "sampling time", 1.0f / 30.0f, 0.01f, 0.5f);
  CvarTreeRegisterFloat(&thickness, "thickness", 1.0f, 0.0f, 5.0f);
  thickness.animatable = true;
  CvarTreeRegisterBool(&transparent, "transparent", 0);
  CvarTreeRegisterBool(&conservativeRaster, "conservative raster", 0);
  CvarTreeRegisterBool(&shadowCasting, "shadow casting", 1);
  CvarTreeRegisterBool(&shadowReceiving, "shadow receiving", 1);
  CvarTreeRegisterBool(&strips, "render as strips (debug)", 1);
  CvarTreeRegisterBool(&externalUpdate, "external update", 0);
  CvarTreePushBranch("materials");
  materialsBranch = cvarTreeCurrent;
  MaterialSlotSetDefaults(&slot, 0);
  if (Material* root = findRootMaterial(kRootMaterial)) {
    slot.material = deriveMaterial(root);
    slot.material->programsOwned = true;  // the clones are the node's own to release
  }
  keepPrograms();
  MaterialSlotRegisterCvars(&slot);
  CvarTreePopBranch();
  tree->owner = this;
  CvarTreePopBranch();  // back to the root

  particlesPin = AddInputPin("particles", {ResourceType_Particles}, false);
  vmPin = AddInputPin("vm", {ResourceType_VertexModifier, ResourceType_ModifierFactor}, true);
  // The shared programs, built by the first ribbon renderer.
  SnapshotProgram();
  DrawListProgram();
}

ShaderProgram* particlerendererribbonfx::SnapshotProgram() { return programLibraryCompute(kSnapshotProgram); }

ShaderProgram* particlerendererribbonfx::DrawListProgram() { return programLibraryCompute(kDrawListProgram); }

particlerendererribbonfx::~particlerendererribbonfx() {
  delete tree;  // the registered variables are members; the branch only points at them
  tree = nullptr;
  RebuildBuffers(0, 0);
  keepPrograms();
  for (ShaderProgram* p : ownPrograms) grdProgramRelease(p);
  delete slot.material;
}

bool particlerendererribbonfx::GetTransformVariables(Cvar*& p, Cvar*& r, Cvar*& s) {
  p = r = s = nullptr;
  return true;
}

void particlerendererribbonfx::keepPrograms() {
  const Material* m = slot.material;
  if (!m || !m->programsOwned) return;
  for (ShaderProgram* p : {m->mainProgram, m->shadowProgram, m->geometryPassProgram})
    if (p && std::find(ownPrograms.begin(), ownPrograms.end(), p) == ownPrograms.end()) ownPrograms.push_back(p);
}

// ---- notifications ---------------------------------------------------------------------------

std::vector<particlecontainerfx*> particlerendererribbonfx::LinkedContainers() const {
  std::vector<particlecontainerfx*> containers;
  for (Resource* record : pinLinkedRecords(particlesPin)) {
    auto* particles =
        record && record->type == ResourceType_Particles ? dynamic_cast<ParticlesResource*>(record) : nullptr;
    containers.push_back(particles ? particles->container : nullptr);
  }
  return containers;
}

void particlerendererribbonfx::RebuildDependencies() {
  if (particlesPin && !particlesPin->links.empty()) {
    int total = 0;
    for (particlecontainerfx* c : LinkedContainers())
      if (c) total += std::max(c->Buffers().count, 0);
    RebuildBuffers(total, int(segments.value[0]));
  }
  shaderCountdown = kSettleFrames;
}

void particlerendererribbonfx::VariablesLoaded() {
  RebuildDependencies();
  shaderCountdown = 1;
}

void particlerendererribbonfx::InputChanged(int inputPinId) {
  if ((particlesPin && inputPinId == particlesPin->id) || (vmPin && inputPinId == vmPin->id)) {
    RebuildDependencies();
    shaderCountdown = 1;
  }
}

void particlerendererribbonfx::VariableChanged(Cvar* variable) {
  if (variable == &segments) RebuildDependencies();
  else if (variable == &transparent) shaderCountdown = 1;
}

// ---- buffers ---------------------------------------------------------------------------------

void particlerendererribbonfx::RebuildBuffers(int particles, int segmentsWanted) {
  for (GpuBuffer** b : {&positionsBuffer, &statesBuffer, &indexBuffer, &straightIndexBuffer}) {
    if (*b) gpubufferDestroy(*b);
    *b = nullptr;
  }
  clock = RibbonClock{};
  const RibbonLayout layout = ribbonLayout(particles, segmentsWanted);
  if (layout.empty() && particles > 0 && segmentsWanted >= 2)
    LOG_WARN("Ribbon renderer <%s>: %d particles x %d segments exceed one buffer binding; nothing is drawn",
             name.c_str(), particles, segmentsWanted);
  segmentCount = layout.segments;
  particleTotal = layout.particles;
  if (layout.empty()) return;
  positionsBuffer = gpubufferCreateStorage("SnapshotPositions", layout.positionBytes);
  statesBuffer = gpubufferCreateStorage("SnapshotStates", layout.stateBytes);
  indexBuffer = gpubufferCreateIndex("Indices", uint64_t(layout.indexCount) * 4u);
  const std::vector<uint32_t> pattern = ribbonIndexPattern(layout.segments);
  gpubufferUpdate(indexBuffer, 0, pattern.size() * sizeof(uint32_t), pattern.data());
  const std::vector<uint32_t> straight = ribbonIndexPattern(2);
  straightIndexBuffer = gpubufferCreateIndex("StraightIndices", straight.size() * sizeof(uint32_t));
  gpubufferUpdate(straightIndexBuffer, 0, straight.size() * sizeof(uint32_t), straight.data());
}

// ---- per-frame processing and the shader rebuild ---------------------------------------------

void particlerendererribbonfx::Process(RenderRegistry* registry, const FrameContext*) {
  // The material into the frame's table (bounded: a full table gives the default entry).
  SurfaceMaterial record;
  MaterialSlotCollect(uuid, &slot, &record);
  record.shadowReceive = on(shadowReceiving);
  record.shadowCast = on(shadowCasting);
  // The record's transparent bit follows "transparency"; "transparent" picks the target instead.
  materialIndex = materialTableAppend(record);
  // The programs.
  RebuildShader();
  // The draw registration.
  if (!registry) return;
  PassRegistration registration(
      [this](Camera* camera, Matrix const* world, Renderer::Pass pass, const FrameContext& frame) {
        if (pass == Renderer::Geometry && !on(externalUpdate)) {
          // The containers take this frame's step first, whichever of their renderers draws
          // first: the new row holds the positions the frame draws.
          for (particlecontainerfx* container : LinkedContainers())
            if (container) container->UpdateForRendering(false);
          Snapshot(frame.timestep, false);
          PrepareDraws();
        }
        Draw(camera, world, pass, frame);
      },
      this, identityMatrix());
  registration.kind = on(transparent) ? kPassKindBlendedParticles : kPassKindDefault;
  // The ribbons follow particles that move on the GPU every frame the show's time moves on (a
  // frame whose time stands records no new row of their trails).
  registration.changesUnseen = on(shadowCasting);
  registration.unseenFollowsInputs = registration.changesUnseen;
  registry->passes.push_back(std::move(registration));
}

void particlerendererribbonfx::RebuildShader() {
  if (shaderCountdown > 0) {
    const int before = shaderCountdown--;
    if (before == 1) {
      injectVertexModifiers(pinLinkedRecords(vmPin), &vertexModifiers);
      if (Material* material = slot.material) {
        if (ShaderProgram* shadow = material->shadowProgram) {
          static const std::string kTransparentDefine = "RIBBON_MATERIAL_TRANSPARENT";
          static const std::string kOne = "1";
          if (on(transparent)) shadow->defines.insert_or_assign(kTransparentDefine, kOne);
          else shadow->defines.erase(kTransparentDefine);
        }
        pasteModifierBlocks(material, vertexModifiers, nullptr);
      }
    }
  }
  if (vertexModifiers.failed) componentReportStatus(this, kComponentStatusError, vertexModifiers.errorText);
}

// ---- snapshots -------------------------------------------------------------------------------

void particlerendererribbonfx::Snapshot(Timestep timestep, bool force) {
  // Nothing to record into.
  if (!positionsBuffer || !statesBuffer || particleTotal <= 0 || segmentCount < 2) return;
  // A new row when the sampling time has passed or the caller forces one.
  RibbonSnapshotParams params;
  params.newRow = clock.Advance(timestep.delta, samplingTime.value[0], force) ? 1 : 0;
  // The row's first element.
  int32_t rowBase = (clock.counter % segmentCount) * particleTotal;
  // One dispatch per container, each writing its own particle range of the row.
  for (particlecontainerfx* container : LinkedContainers()) {
    const std::string scopeName = fmt::format("{0}:{1}:Snapshot", kClassName, name);
    GpuProfilerScope timing(scopeName.c_str(), false);
    if (!container) continue;
    const int count = std::max(container->Buffers().count, 0);
    if (rowBase + count > (clock.counter % segmentCount + 1) * particleTotal) break;  // relinked, not rebuilt yet
    const std::string marker = fmt::format("{0}:{1}:ParticleSnapshot", kClassName, name);
    gpuMarkerBegin(marker.c_str());
    RenderContext context;
    if (count > 0 && BeginRenderCompute(context, SnapshotProgram())) {
      params.rowBase = rowBase;
      params.count = count;
      ResourceSet set = bindSceneMaterialsAndLights();
      bindParticleBuffers(&set, container->Buffers());
      set["RibbonStatesData"] = BufferBinding::whole(statesBuffer);
      set["RibbonPositionsData"] = BufferBinding::whole(positionsBuffer);
      set["ParticleSnapshotParamsBuffer"] = BufferBinding::constants(&params, sizeof params);
      BindBuffers(context, set);
      if (Dispatch(context, uint32_t((count + 63) / 64), 1, 1)) ++snapshotDispatches;
      BarrierUsedResources(context);
      EndRender(context);
    }
    gpuMarkerEnd();
    rowBase += count;
  }
}

// ---- drawing ---------------------------------------------------------------------------------

BufferBinding particlerendererribbonfx::DrawList(size_t link, particlecontainerfx* container, int offset, int count) {
  if (drawLists.size() <= link) drawLists.resize(link + 1);
  DrawListRecord& record = drawLists[link];
  const bool stripsOn = on(strips);
  const uint64_t frameNumber = gfxReady() ? gfxContext().frameNumber : 0;
  const SurfaceMaterial& entry =
      materialTable[materialIndex > 0 && materialIndex < kMaterialTableSize ? materialIndex : 0];
  const float tolerance =
      ribbonStraightTolerance(thickness.value[0], renderQuality.fullCost, !vertexModifiers.transformBlock.empty(),
                              materialTextureLayout(entry) != 0);
  // Still this frame's, with the same particles and rows behind it.
  if (record.binding.buffer() && record.frame == frameNumber && record.steps == container->stepsDispatched &&
      record.snapshots == snapshotDispatches && record.offset == offset && record.count == count &&
      record.strips == stripsOn && record.tolerance == tolerance)
    return record.binding;
  record = DrawListRecord{};
  // The header from the host, the entries and instance count from the program.
  BufferBinding list = gpubufferAllocFrameStorage(ribbonDrawListBytes(count));
  auto* words = static_cast<uint8_t*>(gpubufferMapped(list));
  if (!words) return {};
  const RibbonDrawListHeader header = ribbonDrawListHeader(segmentCount, stripsOn, count);
  std::memcpy(words, header.words, sizeof header.words);
  RibbonDrawListParams params;
  params.particleOffset = offset;
  params.count = count;
  params.perInstance = stripsOn ? 1 : kRibbonParticlesPerInstance;
  params.segments = segmentCount;
  params.currentRow = clock.counter % segmentCount;
  params.particleTotal = particleTotal;
  params.tolerance = tolerance;
  RenderContext context;
  if (!BeginRenderCompute(context, DrawListProgram())) return {};
  ResourceSet set;
  bindParticleBuffers(&set, container->Buffers());
  set["RibbonStatesData"] = BufferBinding::whole(statesBuffer);
  set["RibbonPositionsData"] = BufferBinding::whole(positionsBuffer);
  set["RibbonDrawList"] = list;
  set["RibbonDrawListParamsBuffer"] = BufferBinding::constants(&params, sizeof params);
  BindBuffers(context, set);
  const bool dispatched = Dispatch(context, uint32_t((count + 63) / 64), 1, 1);
  BarrierUsedResources(context);
  EndRender(context);
  if (!dispatched) return {};
  ++drawListsMade;
  record.frame = frameNumber;
  record.steps = container->stepsDispatched;
  record.snapshots = snapshotDispatches;
  record.offset = offset;
  record.count = count;
  record.strips = stripsOn;
  record.tolerance = tolerance;
  record.binding = list;
  return list;
}

template <class Visit>
void particlerendererribbonfx::ForEachLinkedContainer(Visit&& visit) {
  int particleOffset = 0;
  const std::vector<particlecontainerfx*> containers = LinkedContainers();
  for (size_t i = 0; i < containers.size(); ++i) {
    // The container, stepped when nobody did yet this frame.
    particlecontainerfx* container = containers[i];
    if (!container) continue;
    container->UpdateForRendering(false);
    const int count = std::max(container->Buffers().count, 0);
    if (count == 0) continue;
    if (particleOffset + count > particleTotal) break;  // relinked, not rebuilt yet
    visit(i, container, particleOffset, count);
    particleOffset += count;
  }
}

void particlerendererribbonfx::PrepareDraws() {
  if (!slot.material || !indexBuffer || !straightIndexBuffer || segmentCount < 2 || particleTotal <= 0) return;
  // The walk Draw makes: the same offsets, so its look-ups find these lists.
  ForEachLinkedContainer([&](size_t i, particlecontainerfx* container, int particleOffset, int count) {
    DrawList(i, container, particleOffset, count);
  });
}

void particlerendererribbonfx::Draw(Camera* camera, Matrix const* world, Renderer::Pass pass,
                                    const FrameContext& frame) {
  // Which passes draw.
  if (!slot.material || !indexBuffer || !straightIndexBuffer || segmentCount < 2 || particleTotal <= 0) return;
  const bool see = on(transparent);
  if (see ? pass != Renderer::Deferred
          : !(pass == Renderer::Deferred || (pass == Renderer::Shadowmap && on(shadowCasting))))
    return;
  GFXAPI::Framebuffer* framebuffer = frame.target;
  if (!framebuffer) return;
  // The scope over every link.
  const std::string scopeName = fmt::format("{0}:{1}:{2}", kClassName, name, renderPassName(pass));
  GpuProfilerScope timing(scopeName.c_str(), false);
  fillTransformParams(transformParams, world ? *world : identityMatrix(), camera, false);
  putInverseModelView(transformParams, world ? *world : identityMatrix(), camera);
  BaseMaterialProperties base;
  base.param[0] = 1;
  base.materialIndex = materialIndex;
  base.tagMask = GetTagMask();
  const std::vector<Resource*> records = pinLinkedRecords(particlesPin);
  ForEachLinkedContainer([&](size_t i, particlecontainerfx* container, int particleOffset, int count) {
    // The particles with a ribbon to draw, listed before the draw's context opens.
    const BufferBinding list = DrawList(i, container, particleOffset, count);
    if (!list.buffer()) return;
    // Render state.
    RenderState state = currentRenderState();
    state.cull = 2;  // none: a ribbon is seen from both sides
    if (see) {
      state.srcBlend = 1;
      state.dstBlend = 1;
      state.blendOp = 1;
      state.depthTest = 1;
      state.depthWrite = pass == Renderer::Shadowmap ? 1 : 0;
      state.conservativeRaster = 0;
    } else {
      state.blendOp = 0;
      state.depthTest = 1;
      state.depthWrite = 1;
      state.conservativeRaster = on(conservativeRaster) && pass != Renderer::Shadowmap ? 1 : 0;
    }
    // The material's program for the pass; in the G-buffer pass the variant of the entry's texture
    // layout, whose fragment stage reads only the textures the material has.
    const SurfaceMaterial& entry =
        materialTable[materialIndex > 0 && materialIndex < kMaterialTableSize ? materialIndex : 0];
    RenderContext context;
    const bool begun =
        BeginRenderGfx(context, slot.material, int(pass), materialTextureLayout(entry), framebuffer, state);
    keepPrograms();
    if (!begun) return;
    // Marker.
    const std::string marker = fmt::format("{0}:{1} from {2}", kClassName, name,
                                           i < records.size() && records[i] ? records[i]->name : std::string());
    gpuMarkerBeginInContext(context, marker.c_str());
    // Bindings.
    RibbonRenderParams params;
    params.segments = segmentCount;
    params.particleOffset = particleOffset;
    params.currentRow = clock.counter % segmentCount;
    params.particleTotal = particleTotal;
    params.thickness = thickness.value[0];
    params.lightCount = int32_t(lightList.size());
    params.materialIndex = materialIndex;
    params.rowFraction = clock.RowFraction(samplingTime.value[0]);
    params.strips = on(strips) ? 1 : 0;
    ResourceSet set = bindSceneMaterialsAndLights();
    bindParticleBuffers(&set, container->Buffers());
    ResourceSetInsertAll(&set, vertexModifiers.params);
    const float pair[2] = {frame.timestep.time, frame.timestep.delta};
    bindGlobalVariables(&set, pair);
    set["RibbonStatesData"] = BufferBinding::whole(statesBuffer);
    set["RibbonPositionsData"] = BufferBinding::whole(positionsBuffer);
    set["RibbonDrawList"] = list;
    set["RibbonRenderParamsBuffer"] = BufferBinding::constants(&params, sizeof params);
    set["TransformParamsBuffer"] = BufferBinding::constants(transformParams, sizeof transformParams);
    set["BaseMaterialPropertiesBuffer"] = BufferBinding::constants(&base, sizeof base);
    instancingBindDefaultBuffers(&set, "");
    BindLightSamplers(context, lightSamplerEntries());
    materialBindTextures(context, entry);
    // One strip per listed particle, or 64 listed ribbons per instance, the records in the
    // list's header: the straight ribbons as one segment each (a list that stays empty when the
    // list program marks none), then the others through every row.
    const bool anyStraight = drawLists[i].tolerance >= 0.0f;
    bool drawn = false;
    for (const int straightList : {1, 0}) {
      if (straightList && !anyStraight) continue;
      params.straightList = straightList;
      set["RibbonRenderParamsBuffer"] = BufferBinding::constants(&params, sizeof params);
      BindBuffers(context, set);
      const uint32_t record = straightList ? 0u : kRibbonDrawListFullRecord * 4u;
      BufferBinding arguments = list;
      arguments.offset += record;
      drawn |= on(strips)
                   ? DrawIndirect(context, arguments, DRAW_TRIANGLE_STRIP)
                   : DrawIndexedIndirect(context, straightList ? straightIndexBuffer : indexBuffer, list, record);
    }
    if (drawn) ++draws;
    // Done with this container.
    gpuMarkerEndInContext(context);
    EndRender(context);
  });
}
