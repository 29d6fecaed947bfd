// The ray tracer node (its partition step, PartitionGeometry, is in partition_step.cpp).
#include "fx/scene/raytracerfx.h"

// Sections: process-wide objects; create and destroy; materials and bounce variants; per-frame
// registration; Render (debug box, environment map, the two trace passes, the fill of the bands);
// install.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/image.h"
#include "engine/api/render_context.h"
#include "engine/api/texture_upload.h"
#include "engine/core/hash.h"
#include "engine/core/log.h"
#include "engine/core/timer.h"
#include "engine/graph/cvar_hash.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/project.h"
#include "engine/graph/registry.h"
#include "engine/graph/resource.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/program_library.h"
#include "engine/pipeline/program_release.h"
#include "engine/renderer/deferred/composite.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/deferred/draw_quad.h"
#include "engine/renderer/deferred/params.h"
#include "engine/renderer/deferred/target_contents.h"
#include "engine/renderer/deferred/volumes.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/raytrace/object_table.h"
#include "engine/renderer/raytrace/partition.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/render_quality.h"
#include "engine/renderer/renderer_programs.h"
#include "engine/renderer/view_space.h"
#include "engine/scene/debug_draw.h"
#include "engine/scene/entity.h"
#include "engine/scene/material.h"
#include "engine/scene/resource_records.h"
#include "engine/shaders/build_counts.h"
#include "engine/shaders/shader.h"
#include "fx/scene/sceneplayer/sceneplayerfx.h"

// ---- process-wide objects -------------------------------------------------------------------------

TextureDesc* rtGlassReflectionTexture = nullptr;
TextureDesc* rtCompositeTexture = nullptr;

namespace {
RaytracePartition* sharedPartition = nullptr;

// "Nothing traced": the cleared value of the renderer's Raytrace targets.
constexpr float kNothingTraced[4] = {0, 0, 0, 1};
constexpr float kZero[4] = {0, 0, 0, 0};

// The most recent scene player's "envmap intensity"; its default while there is none.
float sceneEnvmapIntensity() { return lastScenePlayer ? lastScenePlayer->envmapIntensity.value[0] : 1.0f; }

Matrix identity() {
  Matrix m;
  MatrixIdentity(&m);
  return m;
}

// The 2 x 2 rgba16f cube that stands in for a missing environment map: black on every face, so
// rays that leave the scene bring back nothing rather than whatever the memory held.
TextureDesc* createFallbackEnvMap() {
  TextureDesc* cube = txtCreate("FallbackEnvMap", TEXTURE_CUBE, 2, 2, IMAGE_TYPE_RGBA16F);
  if (CpuImage* face = imgCreate(2, 2, IMAGE_TYPE_RGBA16F)) {
    for (uint32_t layer = 0; layer < 6; ++layer) txtUpdate(cube, face, layer);
    imgFree(face);
  }
  return cube;
}

// The shared glass and composite images at the size the trace runs at: made by the first trace,
// made again when the size changes (cleared to what a pass that draws nothing leaves).
void sizeTraceImages(uint32_t width, uint32_t height) {
  if (rtCompositeTexture && rtGlassReflectionTexture && rtCompositeTexture->width == width &&
      rtCompositeTexture->height == height)
    return;
  txtRelease(rtGlassReflectionTexture);
  txtRelease(rtCompositeTexture);
  rtGlassReflectionTexture = txtCreate("raytrace_glass_reflection", TEXTURE_2D, width, height, IMAGE_TYPE_RGBA16F);
  rtCompositeTexture = txtCreate("raytrace_composite", TEXTURE_2D, width, height, IMAGE_TYPE_RGBA16F);
  RenderContext context;
  if (BeginRender(context)) {
    ClearColor(context, rtGlassReflectionTexture->id, kZero);
    ClearColor(context, rtCompositeTexture->id, kNothingTraced);
    BarrierImage(context, rtGlassReflectionTexture->id);
    BarrierImage(context, rtCompositeTexture->id);
    EndRender(context);
  }
}

// Drops a material made by deriveMaterial and the programs it owns (never its root's).
void releaseDerived(Material* m) {
  if (!m) return;
  const Material* root = m->root;
  auto shared = [&](const ShaderProgram* p) {
    return root && (p == root->mainProgram || p == root->shadowProgram || p == root->geometryPassProgram);
  };
  ShaderProgram* programs[3] = {m->mainProgram, m->shadowProgram, m->geometryPassProgram};
  for (int i = 0; i < 3; ++i) {
    ShaderProgram* p = programs[i];
    if (!p || shared(p)) continue;
    bool seen = false;
    for (int j = 0; j < i; ++j) seen = seen || programs[j] == p;
    if (!seen) grdProgramRelease(p);
  }
  delete m;
}

// A material of this node's own from a root; null (the lookup logs it) when the root is missing.
// The clones deriveMaterial makes are the material's own from the start, so the rebuild that
// applies its defines reloads them in place instead of cloning again.
Material* deriveOwned(const Material* from) {
  Material* m = deriveMaterial(from);
  if (m) m->programsOwned = true;
  return m;
}

}  // namespace

// ---- create and destroy ---------------------------------------------------------------------------

EngineComponent* raytracerfx::Create(const std::string& name) {
  // Without the draw-indirect generator no ray tracer can partition. The node is made all the
  // same, so that the project keeps it with its place, variables and links; it traces nothing
  // until the generator builds.
  const bool built = raytracerProgramsReady(true);
  if (!built)
    LOG_ERROR("Ray tracer \"%s\": its partition programs did not build; it traces nothing until they do", name.c_str());
  auto* node = new raytracerfx(kTypeIndex, name);
  node->programsBuilt = built;
  node->cvarTree = new CvarTreeNode(name, nullptr);
  CvarTreeNode* saved = cvarTreeCurrent;
  cvarTreeCurrent = node->cvarTree;

  node->raytraceMaterial = deriveOwned(findRootMaterial("raytrace_simple"));
  node->glassReflectionMaterial = deriveOwned(findRootMaterial("raytrace_simple"));
  node->visualizeMaterial = deriveOwned(findRootMaterial("raytrace_partitioning_visualize"));
  node->countMaterial = deriveOwned(findRootMaterial("raytrace_partitioning_count"));
  node->partitionMaterial = deriveOwned(findRootMaterial("raytrace_partitioning"));

  node->raytraceFramebuffer = fbCreate("raytracer_raytrace");

  if (!sharedPartition) sharedPartition = raytracePartitionCreate();
  node->partition = sharedPartition;
  node->fallbackEnvMap = createFallbackEnvMap();

  CvarTreeRegisterFloat(&node->scale, "scale", 1.0f, 0.0f, 100.0f);
  CvarTreeRegisterFloat(&node->gridSize, "grid size", 0.25f, 0.0f, 10.0f);
  CvarTreeRegisterBool(&node->reflections, "reflections", 1.0f);
  CvarTreeRegisterBool(&node->transparencies, "transparencies", 1.0f);
  CvarTreeRegisterFloat(&node->primaryTraceRange, "primary trace range", 1000.0f, 50.0f, 5000.0f);
  CvarTreeRegisterFloat(&node->secondaryTraceRange, "secondary trace range", 1000.0f, 50.0f, 5000.0f);
  CvarTreeRegisterFloat(&node->startSurfaceDistance, "start surface distance", 7.5f, 0.0f, 10.0f);
  CvarTreeRegisterFloat(&node->roughnessClamp, "roughness clamp", 0.0f, 0.0f, 1.0f);
  CvarTreeRegisterInt(&node->maxBounces, "max bounces", 4);
  CvarTreeRegisterMaterial(&node->materialRaytrace, "material_raytrace", node->raytraceMaterial);
  node->envMapName = "env_texture::default";
  CvarTreeRegisterResource(&node->envmap, "envmap", node->envMapName, ResourceType_EnvMap);
  CvarTreeRegisterFloat(&node->renderDebug, "render_debug", 0.0f, 0.0f, 2.0f);
  CvarTreeRegisterBool(&node->renderDebugBounce, "render_debug_bounce", 0.0f);
  CvarTreeRegisterFloat(&node->voxelizationMethod, "voxelization_method", 2.0f, 0.0f, 2.0f);
  CvarTreeRegisterFloat(&node->info, "info", 0.0f, 0.0f, 0.0f);
  CvarTreeRegisterBool(&node->primaryRayFresnel, "primary ray fresnel", 1.0f);
  CvarTreeRegisterBool(&node->halfResolution, "half resolution", 0.0f);
  CvarTreeRegisterBool(&node->enabled, "enabled", 1.0f);
  CvarTreeRegisterFloat(&node->resolutionRatio, "resolution ratio", 0.5f, 0.25f, 1.0f);
  CvarTreeRegisterInt(&node->reducedCostBounces, "reduced cost bounces", 6);
  CvarTreeRegisterInt(&node->traceInterleave, "trace interleave", 4);
  CvarTreeRegisterInt(&node->reducedCostShadowedSegments, "reduced cost shadowed segments", 1);
  CvarTreeRegisterInt(&node->updateRate, "update rate", 2);
  node->info.read_only = true;
  node->startSurfaceDistance.animatable = true;
  node->primaryRayFresnel.animatable = true;
  node->halfResolution.animatable = true;
  node->primaryRayFresnel.label = "primary ray glass reflections";

  cvarTreeCurrent = saved;
  node->cvarTree->owner = node;
  node->buildVariants();
  return node;
}

raytracerfx::~raytracerfx() {
  releaseMaterials();
  // No ray tracer, no object table to show.
  raytraceObjectTable() = RaytraceObjectTable();
  if (raytraceFramebuffer) {
    if (currentFramebuffer == raytraceFramebuffer) currentFramebuffer = nullptr;
    delete raytraceFramebuffer;
  }
  txtRelease(fallbackEnvMap);
  delete cvarTree;
}

void raytracerfx::releaseMaterials() {
  for (auto& [key, m] : albedoSlotMaterials) releaseDerived(m);
  albedoSlotMaterials.clear();
  for (auto& [count, m] : maxBounceMaterials) releaseDerived(m);
  maxBounceMaterials.clear();
  for (auto& [count, m] : opaqueBounceMaterials) releaseDerived(m);
  opaqueBounceMaterials.clear();
  for (auto& [key, m] : shadowedSegmentMaterials) releaseDerived(m);
  shadowedSegmentMaterials.clear();
  // The glass material is derived from raytraceMaterial once variables are loaded: it goes first,
  // while the material it came from is still there to tell its programs from its own.
  for (Material* m : {glassReflectionMaterial, raytraceMaterial, visualizeMaterial, countMaterial, partitionMaterial})
    releaseDerived(m);
  raytraceMaterial = glassReflectionMaterial = visualizeMaterial = countMaterial = partitionMaterial = nullptr;
}

// ---- materials and bounce variants ----------------------------------------------------------------

int raytracerfx::GetMaxBounces() {
  const int n = CvarValueToInt(maxBounces.value[0]);
  return n < 2 ? 2 : (n > 6 ? 6 : n);
}

int raytracerfx::TracedBounces() {
  const int reduced = std::clamp(CvarValueToInt(reducedCostBounces.value[0]), 2, 6);
  const int traced = std::max(2, renderSampleCount(reduced, GetMaxBounces()));
  // A stored count that is not traced as stored is said once for each count and cap.
  const int wanted = CvarValueToInt(maxBounces.value[0]);
  if (traced < wanted && cappedBouncesLogged != wanted * 8 + traced) {
    cappedBouncesLogged = wanted * 8 + traced;
    if (traced < GetMaxBounces())
      LOG_INFO_AS("raytracerfx", "%s: \"max bounces\" %d is traced as %d (\"reduced cost bounces\")", name.c_str(),
                  wanted, traced);
    else
      LOG_INFO_AS("raytracerfx", "%s: \"max bounces\" %d is traced as %d (the most bounces a path takes)", name.c_str(),
                  wanted, traced);
  }
  return traced;
}

Material* raytracerfx::get_material_for_max_bounces(int count) {
  auto found = maxBounceMaterials.find(count);
  if (found != maxBounceMaterials.end()) return found->second;
  if (!raytraceMaterial || !raytraceMaterial->mainProgram) {
    // Nothing to derive from (the built-in root is missing): no variant, the passes are skipped.
    if (!missingMaterialReported) {
      missingMaterialReported = true;
      LOG_WARN("No ray-trace material to derive the %d-bounce variant from; ray tracing is off", count);
      componentReportStatus(this, kComponentStatusError, "Ray-trace material \"raytrace_simple\" is missing");
    }
    return nullptr;
  }
  Material* variant = deriveOwned(raytraceMaterial);
  maxBounceMaterials[count] = variant;
  if (raytraceMaterial->mainProgram->error) {
    std::string message;
    for (const ShaderStagePtr& stage : {raytraceMaterial->mainProgram->vertex, raytraceMaterial->mainProgram->fragment})
      if (stage && stage->error)
        for (const std::string& line : stage->output.messages) message += line;
    LOG_WARN_AS("get_material_for_max_bounces", "Compilation error:%s", message.c_str());
  }
  variant->mainProgram->defines["PROXY_PASS_STENCIL_PRIMID"] = "1";
  variant->mainProgram->defines["MAX_BOUNCES"] = std::to_string(count);
  variant->rebuildCountdown = 1;
  return variant;
}

Material* raytracerfx::get_opaque_material_for_max_bounces(int count) {
  auto found = opaqueBounceMaterials.find(count);
  if (found != opaqueBounceMaterials.end()) return found->second;
  if (!raytraceMaterial || !raytraceMaterial->mainProgram) return nullptr;
  Material* variant = deriveOwned(raytraceMaterial);
  opaqueBounceMaterials[count] = variant;
  variant->mainProgram->defines["PROXY_PASS_STENCIL_PRIMID"] = "1";
  variant->mainProgram->defines["MAX_BOUNCES"] = std::to_string(count);
  variant->mainProgram->defines["OPAQUE_ONLY"] = "1";
  variant->rebuildCountdown = 1;
  return variant;
}

Material* raytracerfx::get_material_for_shadowed_segments(int count, int shadowed, bool opaqueOnly) {
  if (shadowed >= count)
    return opaqueOnly ? get_opaque_material_for_max_bounces(count) : get_material_for_max_bounces(count);
  const int key = (count * 8 + shadowed) * 2 + (opaqueOnly ? 1 : 0);
  auto found = shadowedSegmentMaterials.find(key);
  if (found != shadowedSegmentMaterials.end()) return found->second;
  if (!raytraceMaterial || !raytraceMaterial->mainProgram) return nullptr;
  Material* variant = deriveOwned(raytraceMaterial);
  shadowedSegmentMaterials[key] = variant;
  variant->mainProgram->defines["PROXY_PASS_STENCIL_PRIMID"] = "1";
  variant->mainProgram->defines["MAX_BOUNCES"] = std::to_string(count);
  variant->mainProgram->defines["SHADOWED_SEGMENTS"] = std::to_string(shadowed);
  if (opaqueOnly) variant->mainProgram->defines["OPAQUE_ONLY"] = "1";
  variant->rebuildCountdown = 1;
  return variant;
}

Material* raytracerfx::WithAlbedoSlots(Material* variant, uint32_t slots) {
  constexpr uint32_t kEverySlot = (1u << kMaterialTextureSlots) - 1u;
  if (!variant || !variant->mainProgram || (slots & kEverySlot) == kEverySlot || !raytraceMaterial ||
      !raytraceMaterial->mainProgram)
    return variant;
  slots &= kEverySlot;
  const auto key = std::make_pair(static_cast<const Material*>(variant), slots);
  auto found = albedoSlotMaterials.find(key);
  if (found != albedoSlotMaterials.end()) return found->second;
  Material* limited = deriveOwned(raytraceMaterial);
  albedoSlotMaterials[key] = limited;
  limited->mainProgram->defines = variant->mainProgram->defines;
  std::string entries;
  for (int slot = 0; slot < kMaterialTextureSlots; ++slot)
    if (slots & (1u << slot)) entries += "RT_ALBEDO_SLOT(" + std::to_string(slot) + ") ";
  limited->mainProgram->defines["RT_ALBEDO_SLOTS"] = entries;
  limited->rebuildCountdown = 1;
  return limited;
}

int raytracerfx::ShadowedSegments(int bounces) {
  return renderSampleCount(CvarValueToInt(reducedCostShadowedSegments.value[0]), bounces);
}

// A node made for the default graph is never loaded: its variants are built at creation, and
// again after a load, from the material as loaded.
void raytracerfx::VariablesLoaded() { buildVariants(); }

void raytracerfx::buildVariants() {
  for (auto& [key, m] : albedoSlotMaterials) releaseDerived(m);
  albedoSlotMaterials.clear();
  for (auto& [count, m] : maxBounceMaterials) releaseDerived(m);
  maxBounceMaterials.clear();
  for (auto& [count, m] : opaqueBounceMaterials) releaseDerived(m);
  opaqueBounceMaterials.clear();
  for (auto& [key, m] : shadowedSegmentMaterials) releaseDerived(m);
  shadowedSegmentMaterials.clear();
  for (int count = 2; count <= 6; ++count) get_material_for_max_bounces(count);
  releaseDerived(glassReflectionMaterial);
  glassReflectionMaterial = nullptr;
  if (!raytraceMaterial || !raytraceMaterial->mainProgram) return;  // reported by the variants
  glassReflectionMaterial = deriveOwned(raytraceMaterial);
  glassReflectionMaterial->mainProgram->defines["PROXY_PASS_STENCIL_PRIMID"] = "1";
  glassReflectionMaterial->mainProgram->defines["GLASS_REFLECTION_PASS"] = "1";
  glassReflectionMaterial->rebuildCountdown = 1;
}

// ---- per-frame registration ------------------------------------------------------------------------

void raytracerfx::Process(RenderRegistry* registry, const FrameContext* frame) {
  // Programs that failed at creation are looked at again each frame (an edit of their files
  // rebuilds them); until then the node stands aside, shown failed on the node.
  if (!programsBuilt) programsBuilt = raytracerProgramsReady(false);
  if (!programsBuilt) {
    componentReportStatus(this, kComponentStatusError,
                          "The ray tracer's partition programs did not build: nothing is traced");
    return;
  }
  if (!registry) return;
  // The callback runs within this frame, while the registry holds every registration of it.
  PassRegistration r(
      [this, registry](Camera* camera, Matrix const* matrix, Renderer::Pass pass, const FrameContext& frame) {
        frameRegistry = registry;
        Render(camera, matrix, pass, frame);
        frameRegistry = nullptr;
      },
      this, identity());
  r.kind = kPassKindDefault;
  // It traces from the surfaces the frame's other registrations drew, and writes the G-buffer's
  // stencil only over them.
  r.drawsSurfaces = false;
  registry->passes.push_back(std::move(r));
}

// ---- Render ---------------------------------------------------------------------------------------

namespace {
// "TransformParamsBuffer": eight matrices, the camera position and a float.
struct TransformParamsGPU {
  float matrices[8][16];
  float cameraPosition[3];
  float unused;
};
static_assert(sizeof(TransformParamsGPU) == 528, "TransformParamsBuffer is 528 bytes");

// "RTResolveParamsBuffer": the interleave phase of the frame (the bands traced; -1 one strip over
// the whole target), the count of phases, the traced height in rows and whether the traced
// geometry moved.
struct RTResolveParamsGPU {
  int32_t phase = 0;
  int32_t count = 2;
  int32_t rows = 0;
  int32_t geometryMoved = 0;  // 1: the traced geometry moved this frame (the partition was made)
};
static_assert(sizeof(RTResolveParamsGPU) == 16, "RTResolveParamsBuffer is 16 bytes");

void copyMatrix(float* out, const Matrix& m) { std::memcpy(out, m.m, sizeof m.m); }

ImageBinding sampled(const TextureDesc* t, int sampler, bool allMips) {
  return allMips ? ImageBinding::fromTexture(t, sampler) : ImageBinding::fromTextureMip0(t, sampler);
}

// Whether a material of the frame's table has one of `flags`; a table not begun this frame
// counts as one that may.
bool frameHasMaterialFlags(uint32_t flags) {
  if (materialCount < 0) return true;
  for (int i = 0; i < materialCount && i < kMaterialTableSize; ++i)
    if (materialRecordFor(materialTable[i]).flags & flags) return true;
  return false;
}

// The elements of "material_textures" that the uploaded material records name as albedo (bit i
// element i), over every record the trace can read; every element while no table was begun.
uint32_t frameAlbedoSlots() {
  if (materialCount < 0 || materialRecords.empty()) return (1u << kMaterialTextureSlots) - 1u;
  uint32_t slots = 0;
  for (const GpuMaterialRecord& record : materialRecords)
    if (record.albedoTexture >= 0 && record.albedoTexture < kMaterialTextureSlots) slots |= 1u << record.albedoTexture;
  return slots;
}

// Whether a material of the frame's table makes its pixels ask for a trace (reflective or
// transparent).
bool frameHasTracedMaterial() { return frameHasMaterialFlags(GPU_MATERIAL_REFLECTIVE | GPU_MATERIAL_TRANSPARENT); }

// The fill of the bands an interleaved frame left out, from the traced ones and the previous
// result.
ShaderProgram* rtFillProgram() {
  return programLibraryGraphics("shaders/deferred/rt_fill.vsh", "shaders/deferred/rt_fill.fsh");
}

// The bands of two rows of a picture `rows` high, and how many of them an interleaved frame of
// `count` phases traces at `phase` (those with band % count == phase).
uint32_t bandsOf(uint32_t rows) { return (rows + 1) / 2; }
uint32_t tracedBands(uint32_t rows, int phase, int count) {
  const uint32_t bands = bandsOf(rows);
  return uint32_t(phase) < bands ? (bands - uint32_t(phase) + uint32_t(count) - 1) / uint32_t(count) : 0;
}

// The texture in colour 0 (or another slot) of a framebuffer, or null.
TextureDesc* slotTexture(const GFXAPI::Framebuffer* fb, int slot) { return fb ? fb->slots[slot].texture : nullptr; }

// What the project draws, as far as the CPU sees it: its registrations (owner, kind, placement,
// bounds) and every variable of its components but `own` (the ray tracer, whose variables
// TraceInputs sums up). Never 0.
uint64_t projectDrawing(const RenderRegistry* registry, const Project* project, const EngineComponent* own) {
  WordHash h;
  if (registry)
    for (const PassRegistration& r : registry->passes) {
      h.pointer(r.owner);
      h.word(uint64_t(uint32_t(r.kind)) | (r.bounded ? 1ull << 32 : 0ull));
      h.bytes(&r.matrix, sizeof r.matrix);
      h.bytes(r.bounds, sizeof r.bounds);
    }
  const std::vector<EngineComponent*>* components = project ? project->components : currentComponents;
  if (components)
    for (EngineComponent* component : *components) {
      if (!component || component == own) continue;
      h.pointer(component);
      hashVariables(h, component->GetCvarTree());
    }
  return h.nonZero();
}

// Whether something the frame draws may change with the show's time where the CPU does not see
// it: a registration whose surfaces move on the GPU (vertex modifiers, instances, skinning, another
// node's geometry, particles; every registration when they are not known) or an albedo texture
// the trace reads (`slots`) that is drawn on the GPU rather than uploaded. The environment map is
// made once, when it is loaded.
bool movesUnseenWithTime(const RenderRegistry* registry, uint32_t slots) {
  if (!registry) return true;
  for (const PassRegistration& r : registry->passes)
    if (r.changesUnseen || r.unseenFollowsInputs || r.kind == kPassKindBlendedParticles) return true;
  for (size_t slot = 0; slot < materialTextureSet.size() && slot < 32; ++slot) {
    const TextureDesc* texture = materialTextureSet[slot].texture;
    if ((slots & (1u << slot)) && texture && !texture->sampledOnly) return true;
  }
  return false;
}

}  // namespace

uint64_t raytracerfx::TraceInputs(const TextureDesc* reflectionSource, uint32_t width, uint32_t height) {
  WordHash h;
  hashFrameShading(h);
  h.pointer(reflectionSource);
  h.word(reflectionSource ? reflectionSource->id : 0u);
  const float envmap = sceneEnvmapIntensity();
  h.bytes(&envmap, sizeof envmap);
  h.word(renderQuality.fullCost ? 1u : 0u);
  hashVariables(h, cvarTree, {&traceInterleave, &updateRate});
  h.word(uint64_t(width) << 32 | height);
  return h.nonZero();
}

bool raytracerfx::StillSinceTrace(const DeferredRenderer* r, const FrameContext& frame, uint64_t inputs,
                                  uint64_t* drawing) {
  *drawing = 0;
  const bool viewStill = std::memcmp(historyView.m, r->camera.view.m, sizeof historyView.m) == 0 &&
                         std::memcmp(historyProjection.m, r->camera.projection.m, sizeof historyProjection.m) == 0;
  // A grid made again for what it holds moved holds those surfaces where they are now. (One made
  // again for the show's time alone holds what moves with time, which the check below sees.)
  const bool surfacesMoved = partition && partition->gridMovedThisFrame;
  if (!viewStill || surfacesMoved || inputs != historyInputs) return false;
  if (frame.timestep.time != historyTime && movesUnseenWithTime(frameRegistry, frameAlbedoSlots())) return false;
  // Summed up last: the project's variables are the costly part, and a frame that moved needs none.
  *drawing = projectDrawing(frameRegistry, frame.project, this);
  return *drawing == historyDrawing;
}

void raytracerfx::Render(Camera* camera, const Matrix* matrix, Renderer::Pass pass, const FrameContext& frame) {
  if (enabled.value[0] < 0.5f) return;
  DeferredRenderer* r = frame.renderer;

  // Debug box: the partition's bounds as the last read-back holds them.
  float bounds[6] = {};
  if (partition && partition->bboxReadback)
    if (GpuBufferInfo* info = gpubufferFind(partition->bboxReadback->id); info && info->mapped) {
      const uint8_t* bytes = (const uint8_t*)info->mapped;
      std::memcpy(bounds, bytes + 96, 12);
      std::memcpy(bounds + 3, bytes + 112, 12);
    }
  debugDrawRegister(this, camera, identity(), identity(), bounds, DebugDrawShape_Box);
  if (pass != Renderer::Deferred && pass != Renderer::Shadowmap) return;

  envMapName = envmap.text;
  TextureDesc* reflectionSource = fallbackEnvMap;
  if (auto* env = static_cast<EnvMapResource*>(get_by_name_type(envMapName, ResourceType_EnvMap)); env && env->cubeMap)
    reflectionSource = env->cubeMap;

  if (pass != Renderer::Deferred || renderDebug.value[0] >= 1.0f) return;
  if (!r || !camera || !r->fbDeep) return;
  // A renderer on the shared cleared surface images drew no surface this frame: no pixel asks for
  // a trace, and nothing may be written into those images.
  if (!deferredOwnsSurfaces(r)) return;
  // No material of the frame reflects or is transparent: no pixel can ask for a trace, and the
  // Raytrace target keeps the "nothing traced" value it was cleared to at the frame's start.
  if (!frameHasTracedMaterial()) return;
  // The first trace makes the images, at the size it runs at (half the picture's when reduced).
  const bool half = TracesAtHalfSize();
  const int cur = r->pingPong & 1;
  const uint32_t pictureW = fbGetWidth(r->fbDeep), pictureH = fbGetHeight(r->fbDeep);
  const uint32_t traceW = half ? pictureW / 2 : pictureW, traceH = half ? pictureH / 2 : pictureH;
  deferredMakeRaytraceTargets(r, traceW, traceH);
  sizeTraceImages(traceW, traceH);
  if (!rtCompositeTexture || !rtGlassReflectionTexture) return;
  const int prev = cur ^ 1;
  // Interleaved tracing and the reduced update rate need the previous frame's result of this
  // size in the renderer's other Raytrace target; without it this frame traces every pixel.
  TextureDesc* previousTarget = slotTexture(r->fbRaytrace[prev], FB_SLOT_COLOR0);
  // After a cut the previous frame's reflections belong to another shot: none is taken.
  const bool haveHistory = !r->cameraCut && historyRenderer == r && previousTarget && historyTarget == previousTarget &&
                           historyWidth == traceW && historyHeight == traceH && !r->raytraceNeutral[prev];
  // At a reduced update rate a frame between two traces shows the last one where it still holds
  // all it shows: when nothing the trace is drawn from changed since (StillSinceTrace: the view,
  // the traced surfaces, lights, materials and the rest; no cut). The renderer's two Raytrace
  // targets and half-resolution depths are swapped then, so that the current ones hold that trace
  // and the depth it traced with (the next trace's history). A frame in which anything moved
  // traces, so that reflections follow at once and nothing the last trace left (the cleared
  // pixels beside what moved) shows. A full-size trace's depth is the frame's own and cannot be
  // kept: it traces every frame, as does the prewarm.
  const bool geometryMoved = partition && partition->gridMovedThisFrame;
  const uint64_t inputs = TraceInputs(reflectionSource, traceW, traceH);
  uint64_t drawing = 0;
  bool still = false;
  if (haveHistory) {
    still = StillSinceTrace(r, frame, inputs, &drawing);
  } else {
    // The first frame of what may be a still run: what it draws is summed up for the next.
    drawing = projectDrawing(frameRegistry, frame.project, this);
  }
  if (half && still && UpdateRate() > 1 && framesSinceTrace + 1 < UpdateRate() && !buildPrewarming()) {
    std::swap(r->fbRaytrace[0], r->fbRaytrace[1]);
    std::swap(r->depthHalfRes[0], r->depthHalfRes[1]);
    std::swap(r->raytraceNeutral[0], r->raytraceNeutral[1]);
    ++framesSinceTrace;
    return;
  }
  targetContentsDrawn(slotTexture(r->fbRaytrace[cur], FB_SLOT_COLOR0));
  GFXAPI::Framebuffer* deferredRaytrace = r->fbRaytrace[cur];
  r->raytraceNeutral[cur] = false;  // traced below
  TextureDesc* raytraceTarget = slotTexture(deferredRaytrace, FB_SLOT_COLOR0);
  TextureDesc* hitInfoTarget = slotTexture(deferredRaytrace, FB_SLOT_COLOR1);

  // A frame without transparent materials has no pixel for the glass pass and none that looks
  // through its surface: the glass pass is left out and the reflections draw the variant without
  // that path. The prewarm draws the full pair first as well, so that a later frame with glass
  // finds its pipelines made.
  const bool opaqueOnly = !frameHasMaterialFlags(GPU_MATERIAL_TRANSPARENT);
  const int bounces = TracedBounces();
  const int shadowed = ShadowedSegments(bounces);
  Material* fullPair[2] = {glassReflectionMaterial, get_material_for_shadowed_segments(bounces, shadowed, false)};
  Material* opaquePair[2] = {nullptr, get_material_for_shadowed_segments(bounces, shadowed, true)};
  if (opaqueOnly && !opaquePair[1]) opaquePair[1] = fullPair[1];
  // A hit samples only the albedo textures that some material of the frame names.
  const uint32_t albedoSlots = frameAlbedoSlots();
  for (Material** m : {&fullPair[0], &fullPair[1], &opaquePair[1]}) *m = WithAlbedoSlots(*m, albedoSlots);

  {
    // A trace at half size reads the half-resolution depth and mask alone (made in one pass where
    // the device lets a fragment stage write the stencil), one at full size the full mask alone.
    GpuProfilerScope timing("RT Depth And Stencil");
    if (!half) {
      CopyRTMaterialPropertyToStencil(true, false);
    } else if (!GenerateDownsampledDepthAndMask()) {
      GenerateDownsampledDept();
      CopyRTMaterialPropertyToStencil(false);
    }
  }
  // The trace passes sample the depth that the G-buffer writers and the stencil copy just wrote,
  // in the layout those attachments left it in: no transition stands between them, so the writes
  // are made visible here.
  {
    RenderContext barrier;
    if (BeginRender(barrier)) {
      for (TextureDesc* depth : {r->depth[cur], r->depthHalfRes[cur]})
        if (depth) BarrierImage(barrier, depth->id);
      EndRender(barrier);
    }
  }

  TextureDesc* traceDepth = half ? r->depthHalfRes[cur] : r->depth[cur];

  // Parameter blocks of both passes.
  static RTSetupGPU setup;
  std::memset(&setup, 0, sizeof setup);
  copyMatrix(setup.projection, camera->projection);
  copyMatrix(setup.world, camera->world);
  setup.cameraPosition[0] = camera->world.m[3];
  setup.cameraPosition[1] = camera->world.m[7];
  setup.cameraPosition[2] = camera->world.m[11];
  setup.resolutionDivisor = half ? 2 : 1;
  // The image plane as the light pass sees it (view_space.h): the renderer's output proportions,
  // 16:9 before it has a size.
  float plane[4];
  viewPlaneParams(camera->fov, r->outputHeight ? float(r->outputWidth) / float(r->outputHeight) : 1.7777778f, plane);
  setup.viewWidthAt1 = plane[0];
  setup.viewHeightAt1 = plane[1];
  const float n = camera->nearPlane, f = camera->farPlane;
  setup.nearFar[0] = n;
  setup.nearFar[1] = f;
  setup.nearFar[2] = 2.0f * n * f;
  setup.nearFar[3] = f - n;
  setup.primaryTraceRange = primaryTraceRange.value[0];
  setup.secondaryTraceRange = secondaryTraceRange.value[0];
  setup.roughnessClamp = roughnessClamp.value[0];
  setup.envmapIntensity = sceneEnvmapIntensity();
  setup.lightCount = (int32_t)lightList.size();
  setup.startSurfaceDistance = startSurfaceDistance.value[0];

  // Interleaved only while still: the bands left out then show the last trace as it stands now.
  // A frame in which anything the reflections may show moved traces every pixel, so that no band
  // shows where something was a frame or more ago.
  const int phases = TraceInterleave();
  const bool interleaved = phases > 1 && still;
  const int phase = interleaved ? int(interleavedFrames++ % uint32_t(phases)) : -1;
  setup.interleavePhase = phase;
  setup.interleaveCount = interleaved ? phases : 1;
  setup.traceRows = int32_t(traceH);
  // Both passes draw one strip per traced band of rows (the whole picture when not interleaved):
  // the pixels of the bands left out are not shaded at all.
  const uint32_t strips = interleaved ? tracedBands(traceH, phase, phases) : 1;
  // The reflections go straight into the Raytrace target and a copy of them into the composite
  // image, from which the fill of an interleaved frame reads the traced rows. Both are cleared to
  // alpha 0 first, so a traced pixel (alpha 1) is told from the others: the fill finds the traced
  // rows by it, and the light pass's upsample the traced texels (alpha 1, or 0.5 filled). The
  // colour of a pixel left untraced is black either way.
  TextureDesc* const reflectionTarget = raytraceTarget;
  historyRenderer = nullptr;  // set again once this frame has written its target

  static TransformParamsGPU transform;
  std::memset(&transform, 0, sizeof transform);
  const Matrix one = identity();
  copyMatrix(transform.matrices[0], one);
  copyMatrix(transform.matrices[1], camera->view);
  copyMatrix(transform.matrices[2], one);
  copyMatrix(transform.matrices[3], camera->view);
  copyMatrix(transform.matrices[4], one);
  copyMatrix(transform.matrices[5], camera->projection);
  copyMatrix(transform.matrices[7], camera->world);
  std::memcpy(transform.cameraPosition, setup.cameraPosition, sizeof transform.cameraPosition);

  RenderState state;
  state.cull = 2;
  state.depthTest = 0;
  state.depthWrite = 0;
  state.stencilTest = 1;
  state.stencilCompare = 6;
  state.stencilReference = 1;
  state.stencilMask = 1;
  state.colorWrite = 1;

  TextureDesc* previousDepth = half ? r->depthHalfRes[prev] : r->depth[prev];

  // An empty partition (or none) traces nothing.
  const bool haveGeometry = partition && partition->surfaceCount > 0;
  bool drew[2] = {false, false};
  static const char* const kPassLabels[2] = {"RT", "RTReflections"};
  auto tracePasses = [&](Material* const(&materials)[2]) {
    drew[0] = drew[1] = false;
    for (int i = 0; i < 2; ++i) {
      Material* material = materials[i];
      if (!material || !haveGeometry) continue;
      TextureDesc* target = i == 0 ? rtGlassReflectionTexture : reflectionTarget;
      if (!target) continue;

      fbPush();
      GFXAPI::Framebuffer* fb = raytraceFramebuffer;
      fbAttach(fb, FB_SLOT_COLOR1, nullptr);
      fbAttach(fb, FB_SLOT_COLOR2, nullptr);
      fbAttach(fb, FB_SLOT_COLOR3, nullptr);
      fbAttach(fb, FB_SLOT_COLOR0, target);
      fbAttach(fb, FB_SLOT_COLOR1, hitInfoTarget);
      if (i == 1) fbAttach(fb, FB_SLOT_COLOR2, rtCompositeTexture);
      fbAttach(fb, FB_SLOT_DEPTH, traceDepth);
      fbAttach(fb, FB_SLOT_STENCIL, traceDepth);
      currentFramebuffer = fb;
      setcurrent(fb);
      if (deferredRaytrace) {
        deferredRaytrace->widthLimit = fbGetWidth(fb);
        deferredRaytrace->heightLimit = fbGetHeight(fb);
      }

      RenderContext context;
      if (BeginRenderGfx(context, material, MaterialPassDeferred, fb, state)) {
        const std::string label = renderPassName(Renderer::Deferred) + " " + kPassLabels[i];
        gpuMarkerBeginInContext(context, ("Raytracer:" + label).c_str());
        GpuProfilerScope timing(("Raytracer:Render:" + label).c_str());

        TextureSet images;
        images["s_reflection"] = sampled(reflectionSource, SAMPLER_LINEAR_CLAMP_MIPS, true);
        if (partition->gridMarkers)
          images["s_grid_marker"] = sampled(partition->gridMarkers, SAMPLER_NEAREST_BORDER_MIPS, true);
        images["imNormalMaterial"] = ImageBinding::fromTextureMip(r->normalAttribute, 0);
        images["imMetalnessRoughnessMaterialTags"] = ImageBinding::fromTextureMip(r->metalnessRoughnessMaterialTags, 0);
        images["imAlbedo"] = ImageBinding::fromTextureMip(r->color[cur], 0);
        images["sTextureDepth"] = ImageBinding::fromTextureMip(traceDepth, 0);
        if (i == 1)
          images["sFresnelReflection"] = sampled(rtGlassReflectionTexture, SAMPLER_NEAREST_BORDER_MIPS, false);

        ResourceSet buffers = bindSceneMaterialsAndLights();
        bindRaytracePartitionBuffers(&buffers, partition);
        const float pair[2] = {frame.timestep.time, frame.timestep.delta};
        bindGlobalVariables(&buffers, pair);
        buffers["RTSetupBuffer"] = BufferBinding::constants(&setup, sizeof setup);
        buffers["DeferredCompositeSetupBuffer"] =
            BufferBinding::constants(&frameShadingSettings, sizeof(SceneShadingSettings));
        buffers["TransformParamsBuffer"] = BufferBinding::constants(&transform, sizeof transform);
        BindBuffers(context, buffers);
        BindImages(context, images);
        BindMaterialTextures(context, materialTextureEntries());
        BindLightSamplers(context, lightSamplerEntries());

        const bool fresnel = primaryRayFresnel.value[0] >= 0.5f;
        if (i == 0 && !fresnel) {
          ClearColor(context, rtGlassReflectionTexture->id, kZero);
          BarrierImage(context, rtGlassReflectionTexture->id);
        }
        // The first pass drawn waits for the partition's lists.
        if (i == 0 || !materials[0]) {
          std::vector<BufferBinding> lists;
          if (partition->geometryIndicesList) lists.push_back(bindWholeBuffer(partition->geometryIndicesList));
          if (partition->geometryIndicesListTails)
            lists.push_back(bindWholeBuffer(partition->geometryIndicesListTails));
          if (!lists.empty()) BarrierBuffers(context, lists);
        }
        if (i == 1) {
          ClearColor(context, reflectionTarget->id, kZero);
          ClearColor(context, rtCompositeTexture->id, kZero);
          BarrierImage(context, reflectionTarget->id);
          BarrierImage(context, rtCompositeTexture->id);
        }
        if (i == 1 || fresnel) drew[i] = DrawQuadInstances(context, strips);
        gpuMarkerEndInContext(context);
      }
      EndRender(context);
      fbPop();
    }
  };
  if (opaqueOnly && buildPrewarming()) tracePasses(fullPair);
  tracePasses(opaqueOnly ? opaquePair : fullPair);

  // A pass that did not draw leaves "nothing traced" in its target, so neither the Raytrace
  // target nor the reflection pass picks up an earlier frame's image.
  if (!drew[0] || !drew[1]) {
    RenderContext context;
    if (BeginRender(context)) {
      if (!drew[0]) ClearColor(context, rtGlassReflectionTexture->id, kZero);
      if (!drew[1]) {
        ClearColor(context, rtCompositeTexture->id, kNothingTraced);
        if (raytraceTarget) ClearColor(context, raytraceTarget->id, kNothingTraced);
      }
      EndRender(context);
    }
  }
  if (!raytraceTarget) return;

  // "RT TAA Resolve": an interleaved frame fills the bands it did not trace, drawn as strips
  // under the trace's stencil mask, from the traced rows (the copy in the composite image) and
  // the previous target. The prewarm makes the program whether or not this frame fills: drawn
  // with no strips, it writes nothing.
  const bool fill = interleaved && drew[1];
  if ((fill || buildPrewarming()) && previousTarget && traceDepth && previousDepth) {
    static RTResolveParamsGPU resolveParams;
    resolveParams.phase = std::max(phase, 0);
    resolveParams.count = std::max(phases, 2);
    resolveParams.rows = int32_t(traceH);
    resolveParams.geometryMoved = geometryMoved ? 1 : 0;
    const uint32_t filledStrips = fill ? bandsOf(traceH) - strips : 0;

    fbPush();
    GFXAPI::Framebuffer* fb = raytraceFramebuffer;
    fbAttach(fb, FB_SLOT_COLOR2, nullptr);
    fbAttach(fb, FB_SLOT_COLOR0, raytraceTarget);
    fbAttach(fb, FB_SLOT_COLOR1, hitInfoTarget);
    fbAttach(fb, FB_SLOT_DEPTH, traceDepth);
    fbAttach(fb, FB_SLOT_STENCIL, traceDepth);
    currentFramebuffer = fb;
    setcurrent(fb);
    RenderContext context;
    if (BeginRenderGfx(context, rtFillProgram(), fb, state)) {
      gpuMarkerBeginInContext(context, "RT TAA Resolve");
      GpuProfilerScope timing("RT TAA Resolve");
      static DeferredParamsGPU params;
      deferredFillParams(r, traceW, traceH, &params);
      ResourceSet buffers;
      buffers["DeferredParams"] = BufferBinding::constants(&params, sizeof params);
      buffers["RTResolveParamsBuffer"] = BufferBinding::constants(&resolveParams, sizeof resolveParams);
      TextureSet images;
      images["sTraced"] = sampled(rtCompositeTexture, SAMPLER_NEAREST_CLAMP, false);
      images["sTargetPrevious"] = sampled(previousTarget, SAMPLER_NEAREST_CLAMP, false);
      images["sTextureDepth"] = sampled(traceDepth, SAMPLER_NEAREST_CLAMP, false);
      images["sTextureDepthPrevious"] = sampled(previousDepth, SAMPLER_NEAREST_CLAMP, false);
      BarrierImage(context, rtCompositeTexture->id);
      BindBuffers(context, buffers);
      BindImages(context, images);
      DrawQuadInstances(context, filledStrips);
      gpuMarkerEndInContext(context);
    }
    EndRender(context);
    fbPop();
  }
  historyRenderer = r;
  historyTarget = raytraceTarget;
  historyWidth = traceW;
  historyHeight = traceH;
  historyView = r->camera.view;
  historyProjection = r->camera.projection;
  historyInputs = inputs;
  historyDrawing = drawing;
  historyTime = frame.timestep.time;
  framesSinceTrace = 0;
}

int raytracerfx::UpdateRate() const {
  // A paused show renders the same show time frame after frame, and an edit made then shows in
  // the next frames: those trace every frame, so the picture settles on them as fast as at the
  // full rate instead of holding still on every frame between two traces.
  if (System::Timer::timeSource.paused) return 1;
  return renderUpdateRate(CvarValueToInt(updateRate.value[0]));
}

int raytracerfx::TraceInterleave() const {
  return renderResolutionDivisor(CvarValueToInt(traceInterleave.value[0]), 4);
}

bool raytracerfx::TracesAtHalfSize() const {
  if (renderQuality.fullCost) return false;
  return halfResolution.value[0] >= 0.5f || renderResolutionRatio(resolutionRatio.value[0]) <= 0.5f;
}

// ---- install --------------------------------------------------------------------------------------

namespace {
// The renderer's frame partition: the first ray tracer's, or null without one. A ray tracer
// whose programs have not built counts as none, as the scene player counts it.
RaytracePartition* firstRaytracerPartition() {
  for (EngineComponent* c : find_engine_components_of_type(raytracerfx::kTypeIndex)) {
    auto* raytracer = dynamic_cast<raytracerfx*>(c);
    if (!raytracer) return nullptr;
    if (raytracer->programsBuilt) return raytracer->partition;
  }
  return nullptr;
}
}  // namespace

void install_raytracerfx() {
  component_registry_install(raytracerfx::kTypeIndex, &raytracerfx::Create);
  rendererHooksInstall({&firstRaytracerPartition});
}
