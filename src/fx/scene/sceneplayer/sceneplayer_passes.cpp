// The scene player's frame layout: which registration is drawn for which camera or light in which
// pass, where the renderer's own steps come, and the pass functions that run those steps.
//
//   pass functions ....... the 15 process-wide FunctionRegistrations and their dispatch
//   CollectRenderPasses .. the instance list of the frame
//   pass bodies .......... RenderBegin, GeometryPartition, Voxelization, fog, voxel lighting,
//                          voxel debug, lighting, wireframe, composite
// The bodies that do GPU work of their own (shadow maps, ambient occlusion, background, picking)
// are in sceneplayer_frame.cpp. Main thread only.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include <tsl/robin_map.h>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/core/hash.h"
#include "engine/core/log.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar_hash.h"
#include "engine/graph/project.h"
#include "engine/pipeline/program_library.h"
#include "engine/renderer/deferred/composite.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/deferred/lights.h"
#include "engine/renderer/deferred/params.h"
#include "engine/renderer/deferred/volumes.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/raytrace/partition.h"
#include "engine/renderer/render_quality.h"
#include "engine/renderer/view_space.h"
#include "engine/scene/entity.h"
#include "engine/scene/resource_records.h"
#include "engine/scene/transform.h"
#include "engine/shaders/build_counts.h"
#include "fx/scene/raytracerfx.h"
#include "fx/scene/sceneplayer/sceneplayer_internal.h"
#include "fx/scene/sceneplayer/sceneplayer_wireframe.h"
#include "fx/scene/voxelizationfx.h"

// ---- pass functions --------------------------------------------------------------------------

namespace {
constexpr int kScenePassCount = 16;
// In the order the schedule appends them (the Shadowmap function, which copies the still shadow
// images into the maps, only in frames that split a light's maps).
constexpr Renderer::Pass kScenePasses[kScenePassCount] = {
    Renderer::RenderBegin,       Renderer::Shadowmap,         Renderer::ShadowmapFinalize,
    Renderer::GeometryPartition, Renderer::Voxelization,      Renderer::ComponentPicking,
    Renderer::VolumetricFog,     Renderer::VoxelLighting,     Renderer::ScreenSpaceAmbientOcclusion,
    Renderer::Background,        Renderer::VoxelizationDebug, Renderer::Lighting,
    Renderer::RenderEnd,         Renderer::RenderWireframe,   Renderer::Composite,
    Renderer::ShadowmapCleanup};

// Instances point at these records, so they outlive every frame's registry.
FunctionRegistration* scenePassFunctions() {
  static FunctionRegistration functions[kScenePassCount];
  return functions;
}

FunctionRegistration* scenePassFunction(Renderer::Pass pass) {
  for (int i = 0; i < kScenePassCount; ++i)
    if (kScenePasses[i] == pass) return &scenePassFunctions()[i];
  return nullptr;
}

// One line a pass: the table reads better than the formatter's three.
// clang-format off
void runScenePass(sceneplayerfx* player, Renderer::Pass pass, Camera* camera, const FrameContext& frame) {
  switch (pass) {
    case Renderer::RenderBegin: player->RenderBegin(camera, frame); break;
    case Renderer::Shadowmap: player->ShadowmapCombine(); break;
    case Renderer::ShadowmapFinalize: player->ShadowmapFinalize(); break;
    case Renderer::GeometryPartition: player->GeometryPartition(frame); break;
    case Renderer::Voxelization: player->Voxelization(frame); break;
    case Renderer::ComponentPicking: player->ComponentPicking(frame); break;
    case Renderer::VolumetricFog: player->VolumetricFog(frame); break;
    case Renderer::VoxelLighting: player->VoxelLighting(frame); break;
    case Renderer::ScreenSpaceAmbientOcclusion: player->ScreenSpaceAmbientOcclusion(frame); break;
    case Renderer::Background: player->Background(frame); break;
    case Renderer::VoxelizationDebug: player->VoxelizationDebug(camera, frame); break;
    case Renderer::Lighting: player->Lighting(frame); break;
    case Renderer::RenderEnd: break;
    case Renderer::RenderWireframe: player->RenderWireframe(camera, frame); break;
    case Renderer::Composite: player->Composite(); break;
    case Renderer::ShadowmapCleanup: player->ShadowmapCleanup(); break;
    default: break;
  }
}
// clang-format on

// `voxelDebug`: the voxelizer's debug view is drawn into the G-buffer this frame; the other steps
// draw into the renderer's other targets only.
void bindScenePassFunctions(sceneplayerfx* player, bool voxelDebug) {
  for (int i = 0; i < kScenePassCount; ++i) {
    const Renderer::Pass pass = kScenePasses[i];
    FunctionRegistration& f = scenePassFunctions()[i];
    f = FunctionRegistration{};
    f.callback = [player, pass](Camera* camera, const FrameContext& frame) {
      runScenePass(player, pass, camera, frame);
    };
    f.owner = player;
    f.drawsSurfaces = pass == Renderer::VoxelizationDebug && voxelDebug;
  }
}

Matrix identity() {
  Matrix m;
  MatrixIdentity(&m);
  return m;
}

PassInstance functionInstance(Renderer::Pass pass, Camera* camera, bool cameraMatrices) {
  PassInstance instance;
  instance.function = scenePassFunction(pass);
  instance.pass = pass;
  instance.camera = camera;
  if (cameraMatrices && camera) {
    instance.view = camera->view;
    instance.projection = camera->projection;
  } else {
    instance.view = identity();
    instance.projection = identity();
  }
  return instance;
}

PassInstance drawInstance(PassRegistration* registration, Renderer::Pass pass, Camera* camera) {
  PassInstance instance;
  instance.registration = registration;
  instance.pass = pass;
  instance.camera = camera;
  if (camera) {
    instance.view = camera->view;
    instance.projection = camera->projection;
  }
  return instance;
}
}  // namespace

void scenePassFunctionsForget(sceneplayerfx* player) {
  for (int i = 0; i < kScenePassCount; ++i) {
    FunctionRegistration& f = scenePassFunctions()[i];
    if (f.owner == player) f = FunctionRegistration{};
  }
}

// ---- CollectRenderPasses ---------------------------------------------------------------------

void sceneplayerfx::CollectRenderPasses(RenderRegistry* registry, std::vector<PassInstance>& passes) {
  if (!registry || !scene) return;
  Camera* C = scene->activeCamera;
  EngineComponent* raytracer = FindRaytracerComponent();

  // The pass functions bound to this player; the frame begins
  const voxelizationfx* voxelizer = FindVoxelizer();
  bindScenePassFunctions(this, voxelizer && voxelizer->renderDebug.value[0] > 0.0f);
  passes.push_back(functionInstance(Renderer::RenderBegin, C, false));

  // Each light's owner's last registration
  tsl::robin_map<EngineComponent*, PassRegistration*> lastOfOwner;
  for (PassRegistration& r : registry->passes)
    if (r.owner) lastOfOwner[r.owner] = &r;
  // (a light's children are placed through it)
  tsl::robin_map<Light*, PassRegistration*> lightOwner;
  for (Light* light : scene->lights) {
    if (!light || !light->ownerComponent) continue;
    auto it = lastOfOwner.find(light->ownerComponent);
    if (it == lastOfOwner.end()) continue;
    lightOwner[light] = it->second;
    for (Light* child : light->children)
      if (child) lightOwner[child] = it->second;
  }

  // Each light's view from its owner's transform, its children's from it; a light without one
  // this frame draws no shadow.
  for (Light* light : scene->lights) {
    if (!light || !light->ownerComponent) continue;
    auto it = lightOwner.find(light);
    if (it == lightOwner.end()) continue;
    const Matrix& world = it->second->matrix;
    inverse_orthogonal_transform(world, &light->view);
    light->world = world;
    entPlaceChildLights(light);
  }
  // The registrations bounded only once every one is placed (what vertex modifiers make of a
  // mesh), bounded now, before anything is culled or planned by its bounds.
  for (PassRegistration& r : registry->passes) {
    float box[6];
    if (!r.bounded && r.placedBounds && r.placedBounds(box)) r.SetBounds(box);
  }
  // Which lights draw their shadow maps this frame; the others keep the maps they have.
  TrackUnseenChanges(registry);
  PlanShadowMaps(registry);

  // Geometry for the camera, then shadows light by light: every caster of one light after the
  // other, so that nothing the geometry passes record (uploads, compute steps and their barriers)
  // comes between two draws into the same map. A caster whose bounds reach none of a light's
  // shadow faces is not drawn into its maps, nor one the camera cannot see into the G-buffer; a
  // registration that only places its owner draws in neither. The prewarm draws every one (their
  // pipelines are made then, never later). A light whose maps are split (PlanShadowMaps) draws its still casters only when its still
  // images are drawn this frame; its moving casters follow the Shadowmap function, which copies
  // the still images into the maps, after every light's other draws.
  const bool cull = !buildPrewarming();
  for (PassRegistration& r : registry->passes) passes.push_back(drawInstance(&r, Renderer::Geometry, C));
  std::vector<PassInstance> moving;
  bool split = false;
  for (Light* light : scene->lights) {
    if (!light) continue;
    if (lightOwner.find(light) == lightOwner.end()) {  // no transform for the light's view this frame
      DropShadowSplit(light);
      continue;
    }
    if (light->castsShadow && !ShadowMapsDue(light)) continue;  // its kept maps serve
    auto kept = keptShadowMaps.find(light);
    const KeptShadowMaps* parts = kept != keptShadowMaps.end() && kept->second.split ? &kept->second : nullptr;
    split = split || parts;
    for (size_t i = 0; i < registry->passes.size(); ++i) {
      PassRegistration& r = registry->passes[i];
      if (r.placesOnly) continue;
      if (!light->excludedTags.empty() && r.owner && r.owner->HasTag(light->excludedTags)) continue;
      const uint8_t faces = cull && r.bounded ? ShadowCasterFaces(r, *light) : uint8_t(0xF);
      if (!faces) continue;
      const bool moves = parts && i < shadowCasterMoves.size() && shadowCasterMoves[i];
      if (parts && !moves && !parts->stillDue) continue;  // its kept still images hold it
      PassInstance shadow;
      shadow.registration = &r;
      shadow.pass = Renderer::Shadowmap;
      shadow.camera = light;
      shadow.view = light->view;
      shadow.projection = light->cascadeProjection[0];
      shadow.shadowFaces = faces;
      (moves ? moving : passes).push_back(shadow);
    }
  }
  if (split) {
    passes.push_back(functionInstance(Renderer::Shadowmap, C, false));
    passes.insert(passes.end(), moving.begin(), moving.end());
  }

  // The shadow maps finished, the geometry partitioned, then voxelized
  passes.push_back(functionInstance(Renderer::ShadowmapFinalize, C, false));
  passes.push_back(functionInstance(Renderer::GeometryPartition, C, false));
  passes.push_back(functionInstance(Renderer::Voxelization, C, false));
  // The G-buffer writers but the ray tracer, then the blended particles: these draw into their
  // own target, tested against the finished G-buffer depth, and the G-buffer's draws follow one
  // another without a change of target between them.
  for (const bool blended : {false, true})
    for (PassRegistration& r : registry->passes) {
      if ((raytracer && r.owner == raytracer) || r.placesOnly) continue;
      if ((r.kind == kPassKindBlendedParticles) != blended) continue;
      if (cull && r.bounded && C && !viewBoxMayShow(r.bounds, r.matrix, C->view, C->projection)) continue;
      passes.push_back(drawInstance(&r, Renderer::Deferred, C));
    }
  // Picking
  passes.push_back(functionInstance(Renderer::ComponentPicking, C, true));
  // The ray tracer after every other G-buffer writer and after picking
  if (raytracer)
    for (PassRegistration& r : registry->passes)
      if (r.owner == raytracer) passes.push_back(drawInstance(&r, Renderer::Deferred, C));
  // The screen passes, lighting and composite, in this order
  for (Renderer::Pass pass :
       {Renderer::VolumetricFog, Renderer::VoxelLighting, Renderer::ScreenSpaceAmbientOcclusion, Renderer::Background,
        Renderer::VoxelizationDebug, Renderer::Lighting, Renderer::RenderEnd, Renderer::RenderWireframe,
        Renderer::Composite, Renderer::ShadowmapCleanup})
    passes.push_back(functionInstance(pass, C, false));

  voxelVolumeReadByPass = std::any_of(registry->passes.begin(), registry->passes.end(),
                                      [](const PassRegistration& r) { return r.readsVoxelVolume; });
  PlanPartitionFrame(registry);

  // The lights that light into the frame's light list
  std::vector<Light*> lit;
  for (Light* light : scene->lights)
    if (light && light->intensity > 0.0f) lit.push_back(light);
  deferredCollectLights(lit);
}

bool sceneplayerfx::ShadowCasterReachesLight(const PassRegistration& caster, const Light& light) {
  return ShadowCasterFaces(caster, light) != 0;
}

uint8_t sceneplayerfx::ShadowCasterFaces(const PassRegistration& caster, const Light& light) {
  if (!caster.bounded) return 0xF;
  // Every face the shadow pass draws (runShadowmap: the light's view, each face's projection).
  const uint32_t faces = std::min<uint32_t>(light.shadowFaceCount, 4);
  uint8_t reached = 0;
  for (uint32_t f = 0; f < faces; ++f)
    if (viewBoxMayShow(caster.bounds, caster.matrix, light.view, light.cascadeProjection[f]))
      reached = uint8_t(reached | (1u << f));
  // A light that draws no face draws nothing either way; keep its instance as before.
  return faces == 0 ? uint8_t(0xF) : reached;
}

// ---- the scene's signature -------------------------------------------------------------------

namespace {

// Each component linked into `component`'s inputs (a vertex modifier into a primitive, an instance
// generator and its modifiers behind a mesh) and those linked into theirs, depth first, each once
// (`seen`), so a cycle ends: keyed or set, their variables change the surfaces the component
// submits while its placement and its own variables stay.
template <typename Visit>
void forEachUpstreamSource(EngineComponent* component, std::vector<const EngineComponent*>& seen, Visit&& visit) {
  for (const InputPin* pin : component->inputs) {
    if (pin->boundVariable) continue;  // its value is already one of the component's variables
    for (int link : pin->links) {
      EngineComponent* source = find_component_by_pin_id(link);
      if (!source || std::find(seen.begin(), seen.end(), source) != seen.end()) continue;
      seen.push_back(source);
      visit(source);
      forEachUpstreamSource(source, seen, visit);
    }
  }
}

// The variables of those components into `h`.
void hashUpstreamVariables(Fnv1a& h, EngineComponent* component, std::vector<const EngineComponent*>& hashed) {
  forEachUpstreamSource(component, hashed, [&h](EngineComponent* source) {
    h.add(source);
    hashVariables(h, source->GetCvarTree());
  });
}
}  // namespace

uint64_t sceneplayerfx::SceneSignature(const RenderRegistry* registry, bool withVariables) const {
  Fnv1a h;
  h.add(signatureTime);
  if (registry)
    for (const PassRegistration& r : registry->passes) {
      h.add(r.owner);
      h.add(r.kind);
      h.bytes(&r.matrix, sizeof r.matrix);
    }
  if (scene)
    for (const Light* light : scene->lights) {
      if (!light) continue;
      h.add(light);
      h.bytes(&light->view, sizeof light->view);
      h.bytes(light->cascadeProjection, sizeof light->cascadeProjection);
    }
  if (withVariables && currentComponents)
    for (EngineComponent* component : *currentComponents) {
      if (!component) continue;
      h.add(component);
      hashVariables(h, component->GetCvarTree());
    }
  return h.value;
}

// ---- pass bodies -----------------------------------------------------------------------------

namespace {
TextureDesc* slotTexture(const GFXAPI::Framebuffer* fb, int slot) { return fb ? fb->slots[slot].texture : nullptr; }
}  // namespace

uint64_t sceneplayerfx::ContentSignature(const FrameContext& frame) const {
  WordHash h;
  if (plannedRegistry)
    for (const PassRegistration& r : plannedRegistry->passes) {
      h.pointer(r.owner);
      h.word(uint64_t(uint32_t(r.kind)) | (r.bounded ? 1ull << 32 : 0ull) | (r.placesOnly ? 1ull << 33 : 0ull));
      h.bytes(&r.matrix, sizeof r.matrix);
      h.bytes(r.bounds, sizeof r.bounds);
    }
  const std::vector<EngineComponent*>* components = frame.project ? frame.project->components : currentComponents;
  if (components)
    for (EngineComponent* component : *components) {
      if (!component) continue;
      h.pointer(component);
      hashVariables(h, component->GetCvarTree());
    }
  hashFrameShading(h);
  // A program built again (a shader edited) draws otherwise with everything else the same.
  h.word(programLibraryCount());
  return h.nonZero();
}

bool sceneplayerfx::ContentChangedUnseen(const FrameContext& frame) const {
  if (frame.timestep.time == contentTime) return false;
  if (!plannedRegistry) return true;
  for (const PassRegistration& r : plannedRegistry->passes)
    if (r.changesUnseen || r.unseenFollowsInputs || r.kind == kPassKindBlendedParticles) return true;
  for (const MaterialTextureKey& key : materialTextureSet)
    if (key.texture && !key.texture->sampledOnly) return true;
  return false;
}

void sceneplayerfx::RenderBegin(Camera* camera, const FrameContext& frame) {
  deferredSetCamera(camera, newShot);
  newShot = false;
  ClearDueShadowMaps();
  frameShadingSettings = GetShadingSettings();
  if (frame.renderer == currentDeferredRenderer) {
    deferredSetContent(ContentSignature(frame), ContentChangedUnseen(frame));
    contentTime = frame.timestep.time;
  }
  DeferredRenderer* r = frame.renderer;
  if (!r) return;
  TextureDesc* colour = r->finalComposite[r->pingPong];
  TextureDesc* depth = r->currentDepth();
  if (outputImage) {
    outputImage->colour = colour;
    outputImage->depth = depth;
    if (camera) {
      outputImage->camera.CopyFrom(camera);
      outputImage->activeCamera = &outputImage->camera;
    }
  }
  if (outputDepth) outputDepth->texture = depth;
  if (outputTags) outputTags->texture = slotTexture(r->fbDeep, FB_SLOT_COLOR2);
  if (outputColor) outputColor->texture = colour;
  if (outputNormal) outputNormal->texture = slotTexture(r->fbDeep, FB_SLOT_COLOR1);
}

void sceneplayerfx::PlanPartitionFrame(const RenderRegistry* registry) {
  plannedRegistry = registry;
  partitionMadeThisFrame = partitionMovedThisFrame = false;
  surfacesSubmittedThisFrame = true;
  RaytracePartition* partition = currentRaytracePartition;
  if (partition) partition->submitting = true;
  if (!partition || !FindRaytracer()) {
    // No grid to plan: the voxel volume, made every frame then, keeps the whole signature.
    sceneSignature = SceneSignature(registry, true);
    return;
  }
  // The grid is kept while the surfaces stay where it put them, and so are the submitted
  // surfaces it lists: the geometry passes only count them then. Other registrations lay the
  // surfaces out anew, and a voxel volume wanted but not made from this scene needs them
  // submitted: the grid is made at once then.
  Fnv1a structure;
  if (registry)
    for (const PassRegistration& r : registry->passes) {
      structure.add(r.owner);
      structure.add(r.kind);
    }
  voxelizationfx* voxelizer = FindVoxelizer();
  const bool voxelsWanted = voxelizer && voxelizer->enabled.value[0] >= 0.5f && VoxelVolumeWanted(*voxelizer);
  const RefreshSchedule& voxels = partition->voxelSchedule;
  const bool voxelsMissing = voxelsWanted && !(voxels.valid && voxels.owner == this);
  // What the grid holds moved (the placement or a variable of a component that put surfaces into
  // it), or may have changed where the CPU does not see it: the grid, and the voxel volume with
  // it, are made in this same frame, so that reflections and voxel light follow at once, as the
  // shadow maps do. The interval holds only for what nothing can have changed in.
  const std::vector<uint64_t> placements = SubmitterPlacements(registry, partition->gridSubmitters);
  const uint64_t placement = CombinedPlacement(placements);

  // A component whose surfaces do not follow from its variables alone (instances, skinning, vertex
  // modifiers, another node's geometry, particles) may submit others now than when the grid was
  // made, unless TrackUnseenChanges counts it still (what makes them stayed).
  bool settling = false;
  if (registry)
    for (size_t i = 0; i < registry->passes.size() && !settling; ++i) {
      const PassRegistration& r = registry->passes[i];
      settling = !r.surfacesFollowVariables && !(i < unseenKept.size() && unseenKept[i] == 1) &&
                 std::find(partition->gridSubmitters.begin(), partition->gridSubmitters.end(), r.owner) !=
                     partition->gridSubmitters.end();
    }
  const bool structureKept = partition->gridStructure == structure.value;
  const bool moved = !structureKept || placement != partition->gridPlacement || settling;
  // The grid spans what the frame's paths can reach from the camera: a camera whose paths reach
  // past where the kept grid's could has it made again. (A frame whose time does not continue the
  // last one's may find anything changed.)
  FindRaytracer()->TraceReach(scene ? scene->activeCamera : nullptr, partition->reach);
  const bool beyondReach = !raytracePartitionReachHeld(*partition);
  const bool force = buildPrewarming() || renderQuality.fresh || voxelsMissing || moved || beyondReach || timeJumped;
  const int interval = renderRefreshInterval(int(std::lround(partitionUpdateInterval.value[0])));
  // Within the interval the grid is kept whatever changed, and Due does not look at the signature:
  // the project's variables, its costly part, are summed up only in a frame that may make the grid.
  RefreshSchedule& grid = partition->gridSchedule;
  sceneSignature = SceneSignature(registry, grid.MayRun(this, interval, force));
  partitionMadeThisFrame = grid.Due(sceneSignature, this, interval, force);
  partition->submitting = surfacesSubmittedThisFrame = partitionMadeThisFrame;
  partitionMovedThisFrame = partitionMadeThisFrame && moved;
  if (!partitionMadeThisFrame) return;
  partition->gridStructure = structure.value;
  // The components that kept still since the grid was last made, and whose surfaces follow from
  // nothing else (or from instances made of what stayed, unseenKept), keep the surfaces they wrote
  // then while the buffers still hold them: only the
  // others write theirs again (each slot is checked against what the buffers hold as it is
  // counted). The prewarm, a change of the registrations and buffers written by another scene
  // since write them all.
  partition->writingMovedOnly = false;
  if (buildPrewarming() || !structureKept || partition->keptSlots.empty() ||
      partition->keptWrites != partition->writes || partition->keptPlacements.size() != placements.size())
    return;
  for (size_t i = 0; i < placements.size(); ++i) {
    const void* owner = partition->gridSubmitters[i];
    if (placements[i] != partition->keptPlacements[i] || !registry) continue;
    bool follows = true, registered = false;
    for (size_t k = 0; k < registry->passes.size(); ++k) {
      const PassRegistration& r = registry->passes[k];
      if (r.owner != owner) continue;
      registered = true;
      follows = follows && (r.surfacesFollowVariables || (k < unseenKept.size() && unseenKept[k] == 1));
    }
    if (registered && follows) partition->stillSubmitters.push_back(owner);
  }
  partition->writingMovedOnly = true;
}

uint64_t sceneplayerfx::DrawingVariables(EngineComponent* component) {
  Fnv1a h;
  if (!component) return h.value;
  h.add(component);
  hashVariables(h, component->GetCvarTree());
  std::vector<const EngineComponent*> hashed(1, component);
  hashUpstreamVariables(h, component, hashed);
  return h.value;
}

std::vector<uint64_t> sceneplayerfx::SubmitterPlacements(const RenderRegistry* registry,
                                                         const std::vector<const void*>& submitters) {
  std::vector<uint64_t> placements;
  placements.reserve(submitters.size());
  for (const void* submitter : submitters) {
    Fnv1a h;
    bool variables = false;  // the owner's variables, with its first registration
    if (registry)
      for (const PassRegistration& r : registry->passes) {
        if (!r.owner || r.owner != submitter) continue;
        h.add(r.owner);
        h.bytes(&r.matrix, sizeof r.matrix);
        if (variables) continue;
        variables = true;
        h.add(DrawingVariables(r.owner));
      }
    placements.push_back(h.value);
  }
  return placements;
}

namespace {
// The components linked into `component`'s inputs and into theirs in turn (each once, `seen`):
// each one's variables and the matrices of its registrations (`places`, by owner) into `h`;
// `pure` stays true while each publishes from its variables, `holds` while each holds while the
// show's time stands.
void hashUpstreamSources(Fnv1a& h, bool& pure, bool& holds, EngineComponent* component,
                         const tsl::robin_map<const EngineComponent*, uint64_t>& places,
                         std::vector<const EngineComponent*>& seen) {
  forEachUpstreamSource(component, seen, [&](EngineComponent* source) {
    pure = pure && source->PublishesFromVariables();
    holds = holds && source->HoldsWhileTimeStands();
    h.add(source);
    hashVariables(h, source->GetCvarTree());
    auto place = places.find(source);
    h.add(place == places.end() ? uint64_t(0) : place->second);
  });
}
}  // namespace

void sceneplayerfx::TrackUnseenChanges(const RenderRegistry* registry) {
  unseenKept.assign(registry ? registry->passes.size() : 0, 0);
  if (!registry) return;
  const auto follows = [](const PassRegistration& r) { return r.unseenFollowsInputs && r.owner; };
  if (std::none_of(registry->passes.begin(), registry->passes.end(), follows)) {
    unseenSources.clear();
    return;
  }
  // The matrices of each owner's registrations, in order.
  tsl::robin_map<const EngineComponent*, uint64_t> places;
  for (const PassRegistration& r : registry->passes) {
    if (!r.owner) continue;
    Fnv1a h;
    auto it = places.find(r.owner);
    if (it != places.end()) h.value = it->second;
    h.bytes(&r.matrix, sizeof r.matrix);
    places[r.owner] = h.value;
  }
  // A generator may run after the frame's draws: the instances drawn in a frame are then those made
  // from what its inputs were in the frame before. What is drawn stays only once the hash stayed
  // over two frames.
  std::unordered_map<const EngineComponent*, UnseenSources> now;
  std::vector<const EngineComponent*> seen;
  for (size_t i = 0; i < registry->passes.size(); ++i) {
    const PassRegistration& r = registry->passes[i];
    if (!follows(r)) continue;
    auto known = now.find(r.owner);
    if (known == now.end()) {
      UnseenSources sources;
      Fnv1a h;
      h.add(places[r.owner]);
      // (the owner's own variables pose what it draws too: a skinned mesh's "animation time")
      hashVariables(h, r.owner->GetCvarTree());
      seen.assign(1, r.owner);
      sources.pure = sources.holds = true;
      hashUpstreamSources(h, sources.pure, sources.holds, r.owner, places, seen);
      sources.hash = h.value;
      sources.stamp = r.owner->frameStamp;
      // What it draws stays while the hash does and nothing upstream changes otherwise: with the
      // variables alone, or with the show's time too while that stands.
      const bool unchanged = sources.pure || (sources.holds && timeStood);
      auto before = unseenSources.find(r.owner);
      if (before != unseenSources.end() && before->second.stamp == sources.stamp) {
        sources.stayed = before->second.stayed;  // the same processing pass planned again
      } else if (before != unseenSources.end() && before->second.hash == sources.hash && unchanged) {
        sources.stayed = std::min<uint32_t>(before->second.stayed + 1, 2);
      }
      if (!unchanged) sources.stayed = 0;
      known = now.emplace(r.owner, sources).first;
    }
    if (known->second.pure || known->second.holds) unseenKept[i] = known->second.stayed >= 2 ? 1 : 2;
  }
  unseenSources.swap(now);
}

uint64_t sceneplayerfx::CombinedPlacement(const std::vector<uint64_t>& placements) {
  Fnv1a h;
  for (uint64_t p : placements) h.add(p);
  return h.value;
}

void sceneplayerfx::GeometryPartition(const FrameContext& frame) {
  raytracerfx* raytracer = FindRaytracer();
  RaytracePartition* partition = frame.partition;
  if (!partition) return;
  partition->submitting = true;  // the geometry passes are over: later submissions are written
  if (!raytracer) return;
  if (!partitionMadeThisFrame) {
    // Counted surfaces of another number than the grid's: its layout no longer holds, the next
    // frame submits them and makes the grid.
    if (partition->surfaceCount != partition->gridSurfaceCount) partition->gridSchedule.Invalidate();
    return;
  }
  partition->gridSurfaceCount = partition->surfaceCount;
  partition->gridMovedThisFrame = partitionMovedThisFrame;
  // What it holds, where it is: the placements the next frames compare theirs with, and what each
  // slot of the buffers holds.
  partition->gridSubmitters = partition->submitters;
  partition->keptPlacements = SubmitterPlacements(plannedRegistry, partition->gridSubmitters);
  partition->gridPlacement = CombinedPlacement(partition->keptPlacements);
  partition->keptSlots = partition->slotRecords;
  partition->keptWrites = partition->writes;
  raytracer->PartitionGeometry(partition, frame.timestep);
}

namespace {
// `bounds` (min x, y, z then max x, y, z) placed by `m` (rows; translation in the last column),
// as a world box grown into `box`.
void growByPlacedBox(float box[6], bool& empty, const float bounds[6], const Matrix& m) {
  for (int corner = 0; corner < 8; ++corner) {
    const float p[3] = {bounds[(corner & 1) ? 3 : 0], bounds[(corner & 2) ? 4 : 1], bounds[(corner & 4) ? 5 : 2]};
    for (int r = 0; r < 3; ++r) {
      const float w = m[4 * r] * p[0] + m[4 * r + 1] * p[1] + m[4 * r + 2] * p[2] + m[4 * r + 3];
      box[r] = empty ? w : std::min(box[r], w);
      box[r + 3] = empty ? w : std::max(box[r + 3], w);
    }
    empty = false;
  }
}
}  // namespace

sceneplayerfx::VoxelKeptState sceneplayerfx::PlanVoxelRegion(const voxelizationfx& voxelizer,
                                                             RaytracePartition* partition, bool drawing) {
  VoxelKeptState now;
  RaytracePartition::VoxelRegionRequest& request = partition->voxelRegion;
  request = RaytracePartition::VoxelRegionRequest{};
  const RenderRegistry* registry = plannedRegistry;
  if (!registry) return now;
  now.resolution = partition->capacity.voxelResolution;
  now.textures[0] = partition->voxelColorsTexture;
  now.textures[1] = partition->voxelOccupancy;
  // The lights as the copy lights the voxels with them.
  Fnv1a lights;
  lights.add(lightList.size());
  bool known = true;
  for (size_t i = 0; i < lightList.size() && i < lightRecords.size(); ++i) {
    lights.add(lightList[i]);
    lights.add(lightRecords[i]);
  }
  now.lights = lights.value;
  // The voxels keep material-table indices: which material sits at each index is the layout, what
  // it holds only lights them.
  const size_t used = size_t(std::clamp<int>(materialCount, 0, int(materialRecords.size())));
  Fnv1a layout, materials;
  layout.add(used);
  materials.add(used);
  for (size_t i = 0; i < used && i < size_t(kMaterialTableSize); ++i) {
    layout.add(materialTable[i].owner);
    layout.add(materialTable[i].voxelize);
  }
  if (used) materials.bytes(materialRecords.data(), used * sizeof materialRecords[0]);
  now.materialLayout = layout.value;
  now.materials = materials.value;
  Fnv1a settings;
  hashVariables(settings, voxelizer.cvarBranch);
  settings.add(voxelizer.materialIndex);
  now.voxelizer = settings.value;

  // Every component that draws (into the shadow maps among others) or submits surfaces: where it
  // stands, its registrations' world box, and whether what it draws may change unseen. A caster
  // moves for the voxels as it does for the shadow maps (its matrices or bounds, or drawing what
  // changes unseen); one that submits surfaces also when they may change (its variables and those
  // upstream of it, as for the partition, or surfaces made where the CPU does not see them).
  std::vector<const void*> owners, submitting;
  std::unordered_map<const void*, bool> unseen;
  std::unordered_map<const void*, Fnv1a> places;
  for (size_t k = 0; k < registry->passes.size(); ++k) {
    const PassRegistration& r = registry->passes[k];
    if (r.placesOnly || r.owner == this) continue;  // (the player's own passes draw no scene)
    if (!r.owner) known = false;
    const bool submits =
        std::find(partition->submitters.begin(), partition->submitters.end(), r.owner) != partition->submitters.end();
    const uint8_t kept = k < unseenKept.size() ? unseenKept[k] : 0;
    const bool changes =
        kept == 2 || (r.changesUnseen && kept != 1) || (submits && !r.surfacesFollowVariables && kept != 1);
    auto [it, added] = unseen.emplace(r.owner, changes);
    if (added) owners.push_back(r.owner);
    if (added && submits) submitting.push_back(r.owner);
    it->second = it->second || changes;
    Fnv1a& place = places[r.owner];
    place.bytes(&r.matrix, sizeof r.matrix);
    place.add(r.bounded);
    place.bytes(r.bounds, sizeof r.bounds);
    VoxelKeptOwner& o = now.owners[r.owner];
    if (added) o.bounded = true;
    o.submits = o.submits || submits;
    bool empty = added;
    if (r.bounded && o.bounded) growByPlacedBox(o.box, empty, r.bounds, r.matrix);
    else o.bounded = false;
  }
  for (const void* submitter : partition->submitters)
    if (!now.owners.count(submitter)) known = false;  // surfaces of no registration
  for (const void* owner : owners) now.owners[owner].placement = places[owner].value;
  const std::vector<uint64_t> placements = SubmitterPlacements(registry, submitting);
  for (size_t i = 0; i < submitting.size(); ++i) {
    Fnv1a h;
    h.value = now.owners[submitting[i]].placement;
    h.add(placements[i]);
    now.owners[submitting[i]].placement = h.value;
  }
  now.valid = true;

  const VoxelKeptState& kept = voxelKept;
  auto submitters = [](const VoxelKeptState& state) {
    return std::count_if(state.owners.begin(), state.owners.end(), [](const auto& o) { return o.second.submits; });
  };
  bool whole = !voxelizeRegionOnly || !known || !kept.valid || buildPrewarming() || renderQuality.fresh ||
               (drawing && voxelizer.renderDebug.value[0] > 0.0f) || kept.stamp != partition->voxelStamp ||
               kept.resolution != now.resolution || kept.textures[0] != now.textures[0] ||
               kept.textures[1] != now.textures[1] || kept.materialLayout != now.materialLayout ||
               kept.voxelizer != now.voxelizer || submitters(kept) != submitters(now);
  // A component that came or went changes at least the light.
  bool moved = kept.owners.size() != now.owners.size();
  for (size_t i = 0; i < owners.size() && !whole; ++i) {
    const VoxelKeptOwner& o = now.owners[owners[i]];
    auto before = kept.owners.find(owners[i]);
    if (before == kept.owners.end()) {
      moved = true;
      if (!o.submits) continue;
      whole = true;
      break;
    }
    if (o.placement == before->second.placement && !unseen[owners[i]]) continue;
    moved = true;
    // A caster that submits nothing changes only the light the voxels get. So, in a frame that
    // keeps the grid, does a submitter whose surfaces may change unseen while it stays in place:
    // the voxels hold what the grid holds, and take its surfaces again when the grid is made on
    // its interval.
    if (!o.submits && !before->second.submits) continue;
    if (!drawing && o.placement == before->second.placement) continue;
    if (!o.bounded || !before->second.bounded) {
      whole = true;
      break;
    }
    request.boxes.insert(request.boxes.end(), o.box, o.box + 6);
    request.boxes.insert(request.boxes.end(), before->second.box, before->second.box + 6);
  }
  request.whole = whole;
  if (whole) request.boxes.clear();
  now.surfacesChanged = whole || !request.boxes.empty();
  now.lightingChanged = now.surfacesChanged || moved || kept.lights != now.lights || kept.materials != now.materials;
  return now;
}

void sceneplayerfx::Voxelization(const FrameContext& frame) {
  voxelizationfx* voxelizer = FindVoxelizer();
  if (!voxelizer) return;
  voxelizer->settings.enabled = 0;
  // The volume is made only for a pass that reads it this frame.
  const bool needed = VoxelVolumeWanted(*voxelizer);
  voxelsMadeThisFrame = false;
  RaytracePartition* partition = frame.partition;
  // Lit only for a reader of the colours: the voxel occlusion reads the occupancy alone.
  const bool lit = VoxelColoursRead(*voxelizer);
  if (voxelizer->enabled.value[0] >= 0.5f && needed && partition) {
    // The volume is made with the grid, from the surfaces submitted with it, and kept with it.
    if (surfacesSubmittedThisFrame) {
      partition->voxelSchedule.Due(sceneSignature, this, 0);
      voxelsMadeThisFrame = true;
      VoxelKeptState state = PlanVoxelRegion(*voxelizer, partition, true);
      GpuProfilerScope scope("VXPartition", true);
      voxelizer->Voxelize(partition, lit);
      // What the volume now holds; nothing known when no surface was voxelised.
      state.stamp = partition->voxelStamp;
      state.valid = state.valid && partition->surfaceCount > 0;
      state.lit = lit;
      voxelKept = std::move(state);
    } else if (voxelKept.valid && voxelKept.stamp == partition->voxelStamp) {
      // The grid is kept, and the surfaces the voxels hold with it: they are lit again in the
      // frame their light may have changed (a light, a material, a caster that moved) or their
      // colours are read again after frames that left them black, and only while they are read.
      // Unread, the kept state stays what the colours were last lit with.
      VoxelKeptState state = PlanVoxelRegion(*voxelizer, partition, false);
      partition->voxelRegion = RaytracePartition::VoxelRegionRequest{};
      if (state.surfacesChanged) {
        // What the voxels hold changed with no surface submitted to draw it (the material
        // table's layout, the voxelizer's variables): the next frame makes the grid and them.
        partition->voxelSchedule.Invalidate();
        voxelKept.valid = false;
      } else if (lit && (state.lightingChanged || !voxelKept.lit)) {
        GpuProfilerScope scope("VXPartition", true);
        voxelizer->Relight(partition);
        voxelsMadeThisFrame = true;
        state.stamp = partition->voxelStamp;
        voxelKept = std::move(state);
      }
    }
  } else if (partition) {
    // Not made this frame: the next frame that needs the volume makes it.
    partition->voxelSchedule.Invalidate();
    voxelKept.valid = false;
  }
  voxelizer->RefreshSettings();
}

VoxelVolumeSettings sceneplayerfx::HandedVolumeSettings(const VoxelVolumeSettings& voxelizerCopy) const {
  VoxelVolumeSettings s = voxelizerCopy;
  s.temporalAccumulationFactor = fogTemporalAccumulation.value[0];
  s.scattering = fogScattering.value[0];
  s.traceStep = fogTraceStep.value[0];
  s.samplingMip = fogSamplingMip.value[0];
  s.fogOn = volumetricFogStrength.value[0] > 0.0f ? 1 : 0;
  for (int i = 0; i < 3; ++i) {
    s.noiseOffset[i] = fogNoiseOffset.value[i];
    s.tintColor[i] = fogTintColor.value[i];
  }
  s.noiseBase = fogNoiseBase.value[0];
  s.noiseStrength = fogNoiseStrength.value[0];
  s.lightingResolutionDivisor = renderResolutionDivisor(int(std::lround(vxResolutionDivisor.value[0])));
  s.coneSteps = renderSampleCount(int(std::lround(vxConeSteps.value[0])), 64);
  s.diffuseCones = renderSampleCount(int(std::lround(vxDiffuseCones.value[0])), 6);
  s.fogResolutionDivisor = renderResolutionDivisor(int(std::lround(fogResolutionDivisor.value[0])));
  s.fogMaxSteps = renderSampleCount(int(std::lround(fogMaxSteps.value[0])), 256);
  s.lighting = VoxelLightRead() ? 1 : 0;
  s.occlusionResolutionDivisor = renderResolutionDivisor(int(std::lround(vxOcclusionResolutionDivisor.value[0])));
  s.occlusionConeSteps = renderSampleCount(int(std::lround(vxOcclusionConeSteps.value[0])), 64);
  return s;
}

void sceneplayerfx::NoteFogStepCap(const VoxelVolumeSettings& settings) {
  // A ray across the whole volume takes "Trace Step" steps (the march's own limit is 256);
  // "Max Steps" may cut them to fewer, longer ones. Said once for each stored value and cap.
  const float traceStep = settings.traceStep;
  const int asked = int(std::ceil(std::clamp(traceStep, 1.0f, 256.0f)));
  const int cap = std::min(asked, std::clamp(settings.fogMaxSteps, 1, 256));
  const bool beyondMarch = traceStep > 256.0f;
  if (cap >= asked && !beyondMarch) return;
  const std::pair<float, int> key{traceStep, cap};
  if (fogStepCapLogged == key) return;
  fogStepCapLogged = key;
  if (cap < asked)
    LOG_INFO_AS("sceneplayerfx", "%s: \"Trace Step\" %g asks up to %d steps a ray; \"Max Steps\" caps them at %d",
                name.c_str(), double(traceStep), asked, cap);
  else
    LOG_INFO_AS("sceneplayerfx", "%s: \"Trace Step\" %g asks more steps a ray than the fog marches (256)", name.c_str(),
                double(traceStep));
}

bool sceneplayerfx::VoxelLightingContributes() const {
  return vxIlluminationStrength.value[0] + vxIlluminationBaseStrength.value[0] > 0.0f ||
         vxOcclusionStrength.value[0] > 0.0f;
}

namespace {
// The composite's debug views of the voxel images (the editor's viewport choices).
constexpr int kViewVoxelLighting = 5, kViewLightingAndVoxelLighting = 6, kViewVoxelOcclusion = 7;
}  // namespace

bool sceneplayerfx::VoxelLightShown() {
  const int view = compositeShownDebugView();
  return view == kViewVoxelLighting || view == kViewLightingAndVoxelLighting;
}

bool sceneplayerfx::VoxelOcclusionShown() { return compositeShownDebugView() == kViewVoxelOcclusion; }

bool sceneplayerfx::VoxelLightingTraced() const {
  return VoxelLightingContributes() || VoxelLightShown() || VoxelOcclusionShown();
}

bool sceneplayerfx::VoxelLightRead() const {
  return vxIlluminationStrength.value[0] + vxIlluminationBaseStrength.value[0] > 0.0f || VoxelLightShown();
}

bool sceneplayerfx::VoxelColoursRead(const voxelizationfx& voxelizer) const {
  return VoxelLightRead() || volumetricFogStrength.value[0] > 0.0f || voxelizer.renderDebug.value[0] > 0.0f ||
         voxelVolumeReadByPass;
}

bool sceneplayerfx::VoxelVolumeWanted(const voxelizationfx& voxelizer) const {
  return VoxelColoursRead(voxelizer) || VoxelLightingTraced();
}

void sceneplayerfx::VolumetricFog(const FrameContext& frame) {
  // Without a voxelizer there are no settings to hand over: the fog target stays as cleared.
  voxelizationfx* voxelizer = FindVoxelizer();
  if (!voxelizer) return;
  const VoxelVolumeSettings settings = HandedVolumeSettings(voxelizer->settings);
  if (settings.fogOn) NoteFogStepCap(settings);
  RenderVolumetricFog(frame.partition, &settings);
}

void sceneplayerfx::VoxelLighting(const FrameContext& frame) {
  screenSpaceReflectionsEnabled = ssrEnabled.value[0] > 0.5f;
  voxelizationfx* voxelizer = FindVoxelizer();
  if (!voxelizer || !VoxelLightingTraced()) {
    // No voxel lighting (no voxelizer, or neither its light nor its occlusion counts in this
    // frame's picture or is shown): its targets hold their cleared values, which the light pass
    // then need not read (cleared once, kept while nothing writes them).
    DeferredRenderer* r = frame.renderer;
    if (r && !r->voxelOcclusionNeutral[r->pingPong & 1]) deferredClearVoxelLighting(r);
    return;
  }
  const VoxelVolumeSettings settings = HandedVolumeSettings(voxelizer->settings);
  RenderVoxelizationLighting(frame.partition, &settings);
}

void sceneplayerfx::VoxelizationDebug(Camera* camera, const FrameContext& frame) {
  voxelizationfx* voxelizer = FindVoxelizer();
  DeferredRenderer* r = frame.renderer;
  if (!voxelizer || !r || !(voxelizer->renderDebug.value[0] > 0.0f)) return;
  // Its registration made the renderer's surface images its own for this frame; the shared
  // cleared ones are never drawn into.
  if (!deferredOwnsSurfaces(r)) return;
  fbPush();
  currentFramebuffer = r->fbDeep;
  setcurrent(r->fbDeep);
  voxelizer->DebugRender(camera, frame.partition, r->fbDeep);
  fbPop();
}

void sceneplayerfx::Lighting(const FrameContext& frame) {
  DeferredRenderer* r = frame.renderer;
  if (!r) return;
  const SceneShadingSettings settings = GetShadingSettings();
  deferredRenderLights(envmap.text.c_str(), &settings, r->fbDeep);
}

void sceneplayerfx::RenderWireframe(Camera* camera, const FrameContext& frame) {
  GpuProfilerScope scope("UI: Wireframe", true);
  sceneplayerRenderWireframe(this, camera, frame.timestep);
}

void sceneplayerfx::Composite() {
  const SceneShadingSettings settings = GetShadingSettings();
  DeferredComposite(&settings);
}
