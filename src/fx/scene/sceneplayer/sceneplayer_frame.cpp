// The scene player's frame work and the pass bodies that do GPU work of their own.
//
//   shared objects ....... the picking program, the overlay objects, the picking buffers
//   Process .............. lights, camera, shadow maps, light list, material table, registration
//   shadow maps .......... ShadowmapCombine, ShadowmapFinalize, ShadowmapCleanup
//   ambient occlusion .... ScreenSpaceAmbientOcclusion (GTAO, or the target cleared to 1)
//   background ........... Background (the fallback cube; the light pass draws the background)
//   picking .............. ComponentPicking (material index under the pick position)
// Main thread only.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <tsl/robin_map.h>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_context.h"
#include "engine/core/hash.h"
#include "engine/core/log.h"
#include "engine/graph/project.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/pipeline/program_library.h"
#include "engine/renderer/cached_textures.h"
#include "engine/renderer/deferred/composite.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/deferred/params.h"
#include "engine/renderer/deferred/targets.h"
#include "engine/renderer/deferred/volumes.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/raytrace/partition.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/render_quality.h"
#include "engine/scene/camera_controller.h"
#include "engine/scene/entity.h"
#include "engine/scene/geometry.h"
#include "engine/scene/helper_mesh.h"
#include "engine/scene/mesh_gen.h"
#include "engine/scene/resource_records.h"
#include "engine/scene/scene_resource.h"
#include "engine/scene/transform.h"
#include "engine/shaders/build_counts.h"
#include "engine/shaders/shader.h"
#include "fx/scene/depth_copy.h"
#include "fx/scene/raytracerfx.h"
#include "fx/scene/sceneplayer/sceneplayer_internal.h"
#include "fx/scene/voxelizationfx.h"

// ---- shared objects --------------------------------------------------------------------------

SceneHelperObjects sceneHelperObjects;

ShaderProgram* sceneFetchProgram() {
  return programLibraryCompute("shaders/deferred/fetch_material_for_position.comp");
}

namespace {
GpuBuffer* fetchParams = nullptr;    // "FetchMaterialForPositionParams"
GpuBuffer* fetchReadback = nullptr;  // "FetchMaterialForPositionParamsReadback"

void setFirstSurfaceWhite(Object* object) {
  if (!object || !object->geometry || object->geometry->surfaces.empty()) return;
  float* d = object->geometry->surfaces[0]->diffuse;
  d[0] = d[1] = d[2] = d[3] = 1.0f;
}

// Applies `f` to every position of the geometry and marks the positions changed.
template <class F>
void editPositions(Geometry* g, F&& f) {
  if (!g || g->coordsIndex < 0) return;
  GpuBuffer* coords = g->attributeBuffers[g->coordsIndex];
  auto* p = reinterpret_cast<float*>(coords->hostCopy);
  for (uint32_t v = 0; v < g->vertexCount; ++v) f(p + 3 * v);
  coords->dirty = 1;
}

TextureDesc* slotTexture(const GFXAPI::Framebuffer* fb, int slot) { return fb ? fb->slots[slot].texture : nullptr; }
}  // namespace

void sceneHelperObjectsInit() {
  static bool built = false;
  if (built) return;
  built = true;
  // Unit cube with white albedo, scaled to span exactly 1 on each axis
  Object* cube = entCreateObjectFromGeometry(meshGenCubeSplitFaces(1.0f, 1));
  Geometry* g = cube->geometry;
  if (g->albedoIndex < 0) GeometryAddAttribute(g, kGeometryAlbedo);
  auto* albedo = reinterpret_cast<float*>(g->attributeBuffers[g->albedoIndex]->hostCopy);
  std::fill(albedo, albedo + 3 * g->vertexCount, 1.0f);
  g->attributeBuffers[g->albedoIndex]->dirty = 1;
  float extent[3];
  for (int i = 0; i < 3; ++i) {
    extent[i] = cube->bounds[3 + i] - cube->bounds[i];
    if (!(extent[i] > 0.0f)) extent[i] = 1.0f;
  }
  editPositions(g, [&](float* p) {
    for (int i = 0; i < 3; ++i) p[i] /= extent[i];
  });
  GeometryComputeBounds(g, cube->bounds);
  GeometryUpdate(g);
  setFirstSurfaceWhite(cube);
  sceneHelperObjects.unitCube = cube;
  // Circles and frustum at twice their size
  for (Object** slot : {&sceneHelperObjects.circles, &sceneHelperObjects.frustum}) {
    Geometry* mesh = slot == &sceneHelperObjects.circles ? helperMeshCreateCircles() : helperMeshCreateFrustum();
    Object* object = entCreateObjectFromGeometry(mesh);
    editPositions(mesh, [](float* p) {
      for (int i = 0; i < 3; ++i) p[i] *= 2.0f;
    });
    GeometryComputeBounds(mesh, object->bounds);
    GeometryUpdate(mesh);
    setFirstSurfaceWhite(object);
    *slot = object;
  }
  // Box moved to span 0 .. 1 (uploaded at its first use)
  Geometry* box = helperMeshCreateBox();
  Object* boxObject = entCreateObjectFromGeometry(box);
  editPositions(box, [](float* p) {
    for (int i = 0; i < 3; ++i) p[i] += 0.5f;
  });
  GeometryComputeBounds(box, boxObject->bounds);
  setFirstSurfaceWhite(boxObject);
  sceneHelperObjects.box = boxObject;
  // Rings unchanged
  sceneHelperObjects.rings = entCreateObjectFromGeometry(helperMeshCreateRings());
  setFirstSurfaceWhite(sceneHelperObjects.rings);
}

// ---- Process ---------------------------------------------------------------------------------

void sceneplayerfx::Process(RenderRegistry* registry, const FrameContext* frame) {
  if (!scene) return;
  if (frame) signatureTime = frame->timestep.time;
  // Area lights take the unit cube as their shape
  for (Light* light : scene->lights) {
    if (!light) continue;
    if (light->area) {
      light->areaShape = sceneHelperObjects.unitCube;
      if (light->areaShape && GeometryNeedsUpload(light->areaShape->geometry))
        GeometryUpdate(light->areaShape->geometry);
    } else {
      light->areaShape = nullptr;
    }
  }
  // The chosen camera
  Camera* chosen = nullptr;
  if (!scene->cameras.empty()) {
    const int i = ChooseCameraIndex(cameraIdx.value[0], scene->cameras.size());
    chosen = scene->cameras[size_t(i)];
    scene->activeCamera = chosen;
    if (controller) controller->linkedCamera = chosen;
    if (i == 0 && chosen) {
      chosen->fov = fov.value[0];
      chosen->nearPlane = nearPlane.value[0];
      chosen->farPlane = farPlane.value[0];
    }
    if (chosen) chosen->splitBlend = shadowSplit.value[0];
  }
  // Another camera, or a time that does not continue the frame before's (a seek, a loop, the
  // first frame after the prewarm), starts a new shot: every history is dropped, however near the
  // new view lies to the last. It holds until a frame draws from the camera (RenderBegin).
  timeJumped = frame && (frame->timestep.flag & kTimestepJumped);
  timeStood = frame && !timeJumped && frame->timestep.delta == 0.0f;
  newShot = newShot || (lastChosenCamera && chosen != lastChosenCamera) || timeJumped;
  lastChosenCamera = chosen;
  // The project's camera controller is this player's
  if (currentProject) currentProject->cameraController = controller;
  // The chosen camera's name for the debug text
  debugString.text = "Camera:" + (chosen ? chosen->name : std::string());
  // From here on the controller's camera is the frame's camera
  sceneUpdateTransforms(scene);
  if (controller) {
    controller->Update();
    scene->activeCamera = controller->camera;
  }
  sceneUpdateShadowProjections(scene, scene->activeCamera);

  // The lights that light (their shadow maps are taken and cleared at RenderBegin, in the frames
  // that draw them)
  std::vector<Light*> lit;
  for (Light* light : scene->lights)
    if (light && light->intensity > 0.0f) lit.push_back(light);
  // The lights that light into the frame's light list
  deferredCollectLights(lit);
  // The voxelizer's material entry, bounded like every append to the table
  if (voxelizationfx* voxelizer = FindVoxelizer()) {
    SurfaceMaterial entry;
    for (int i = 0; i < 3; ++i) {
      entry.diffuse[i] = 0.3f;
      entry.emissive[i] = 0.1f;
      entry.triplanarScale[i] = 1.0f;
    }
    entry.transparency = 0.0f;
    entry.roughness = 0.1f;
    entry.shadowmapBias = 0.0f;
    entry.emissiveFactor = 1.0f;
    entry.temporalFactor = 1.0f;
    entry.mappingMode = 0;
    entry.visible = 1;
    entry.flat = 1;
    entry.shadowCast = 1;
    entry.shadowReceive = 1;
    entry.specularVX = 1;
    entry.diffuseVX = 1;
    entry.reproject = 1;
    voxelizer->materialIndex = uint32_t(materialTableAppend(entry));
  }
  // The material table to the GPU
  deferredUpdateMaterialTable();
  // The ray tracer's info text: the frame's surfaces and materials
  if (raytracerfx* raytracer = FindRaytracer()) {
    RaytracePartition* partition = raytracer->partition;
    if (!partition && frame) partition = frame->partition;
    char info[96];
    std::snprintf(info, sizeof info, "entities:%d materials:%d", partition ? int(partition->surfaceCount) : 0,
                  materialCount);
    raytracer->info.text = info;
  }
  // The player's own (empty) registration
  if (registry) {
    Matrix identity;
    MatrixIdentity(&identity);
    PassRegistration own([](Camera*, Matrix const*, Renderer::Pass, const FrameContext&) {}, this, identity);
    own.kind = kPassKindDefault;
    own.drawsSurfaces = false;
    registry->passes.push_back(own);
  }
}

// ---- shadow maps -----------------------------------------------------------------------------

namespace {
// 64-bit FNV-1a over what a light's shadow maps are drawn with.
uint64_t shadowSignature(const Light& light, uint32_t faces) {
  Fnv1a h;
  h.add(light.view);
  h.bytes(light.cascadeProjection, sizeof(Matrix) * faces);
  h.add(light.shadowWidth);
  h.add(light.shadowHeight);
  h.add(faces);
  return h.value;
}

uint32_t shadowFaces(const Light& light) { return std::min<uint32_t>(light.shadowFaceCount, 4); }

bool castsShadowMaps(const Light* light) {
  return light && light->castsShadow && light->shadowWidth > 0 && light->shadowHeight > 0;
}

// `texture` when it is a depth map of the light's size, else a new one from the pool (held across
// frames when `hold`; the one it replaces goes back).
TextureDesc* shadowTexture(TextureDesc* texture, const Light& light, bool hold) {
  if (texture && texture->width == light.shadowWidth && texture->height == light.shadowHeight &&
      texture->type == IMAGE_TYPE_DEPTH32)
    return texture;
  cachedTextureHandBack(texture);
  texture = get_cached_texture(light.shadowWidth, light.shadowHeight, IMAGE_TYPE_DEPTH32);
  if (hold) cachedTextureHold(texture);
  return texture;
}

// Makes `depth` the depth attachment the light's shadow draws of face `fb` go to.
void attachShadowDepth(GFXAPI::Framebuffer* fb, TextureDesc* depth) {
  if (!fb) return;
  fbAttach(fb, FB_SLOT_DEPTH, depth);
  fb->slots[FB_SLOT_DEPTH].mipShift = 0;
  fb->dirty = 1;
  if (fb == currentFramebuffer) setcurrent(fb);
}

// The drawn copy of a still image into a light's map, for images that take no transfer copy
// (depth_copy.h), drawn into the light's own framebuffer, whose draws of the moving casters then
// follow in the same rendering instance.
ShaderProgram* stillCopyProgram() { return drawnDepthCopyProgram(); }
}  // namespace

int sceneplayerfx::ShadowRedrawOffset(int index, int count, int interval, bool partitioned) {
  if (interval <= 1 || count <= 0 || index < 0) return 0;
  // With a partition its frame (offset 0) is left out.
  const int slots = partitioned ? interval - 1 : interval;
  const int first = partitioned ? 1 : 0;
  return first + int((int64_t(index) * slots / count) % slots);
}

int sceneplayerfx::ShadowFramesToNextRedraw(int offset, int interval, int partitionAge) {
  if (interval <= 0) return 0;
  const int frames = ((offset - partitionAge) % interval + interval) % interval;
  return frames == 0 ? interval : frames;
}

void sceneplayerfx::PlanShadowMaps(const RenderRegistry* registry) {
  if (!scene) return;
  // Lights gone from the scene hand their maps back.
  for (auto it = keptShadowMaps.begin(); it != keptShadowMaps.end();) {
    const bool present = std::find(scene->lights.begin(), scene->lights.end(), it->first) != scene->lights.end();
    if (present && castsShadowMaps(it->first)) {
      ++it;
      continue;
    }
    for (TextureDesc* t : it->second.depth) cachedTextureHandBack(t);
    ReleaseStillShadowImages(it->second);
    it = keptShadowMaps.erase(it);
  }
  // Which casters move this frame: those whose drawing changes unseen (but those whose instances
  // are made from inputs that stayed, TrackUnseenChanges), and those placed otherwise or drawn from
  // other variables (theirs or those of what is linked into them) than in the frame before (a
  // caster keyed along a path, a ray-marched shape whose parameter is keyed). A caster seen for
  // the first time counts as still.
  shadowCasterMoves.assign(registry ? registry->passes.size() : 0, 0);
  const auto changesUnseen = [this, registry](size_t i) {
    return registry->passes[i].changesUnseen && !(i < unseenKept.size() && unseenKept[i] == 1);
  };
  shadowCasterPlacesBefore.swap(shadowCasterPlaces);
  shadowCasterPlaces.clear();
  // Each caster's variables, summed up once a frame (not the player's own registration, which
  // draws nothing and has the whole scene linked into it).
  tsl::robin_map<const EngineComponent*, uint64_t> variables;
  const auto drawnFrom = [this, &variables](EngineComponent* owner) -> uint64_t {
    if (owner == this) return 0;
    auto found = variables.find(owner);
    if (found == variables.end()) found = variables.emplace(owner, DrawingVariables(owner)).first;
    return found->second;
  };
  if (registry) {
    tsl::robin_map<const EngineComponent*, uint32_t> ordinals;
    for (size_t i = 0; i < registry->passes.size(); ++i) {
      const PassRegistration& r = registry->passes[i];
      if (r.placesOnly) continue;
      Fnv1a key, place;
      key.add(r.owner);
      key.add(ordinals[r.owner]++);
      place.bytes(&r.matrix, sizeof r.matrix);
      place.add(r.bounded);
      if (r.bounded) place.bytes(r.bounds, sizeof r.bounds);
      place.add(drawnFrom(r.owner));
      shadowCasterPlaces[key.value] = place.value;
      auto before = shadowCasterPlacesBefore.find(key.value);
      const bool moved = before != shadowCasterPlacesBefore.end() && before->second != place.value;
      shadowCasterMoves[i] = changesUnseen(i) || moved ? 1 : 0;
    }
  }
  const int interval = renderRefreshInterval(int(std::lround(shadowMapUpdateInterval.value[0])));
  // The lights' turns are counted from the frame the partition was last made in (its age this
  // frame, PlanPartitionFrame deciding after this), or without one from the first light's redraws.
  const RaytracePartition* partition = currentRaytracePartition;
  const bool partitioned =
      partition && FindRaytracer() && partition->gridSchedule.valid && partition->gridSchedule.owner == this;
  int age = partitioned ? int(std::min<uint32_t>(partition->gridSchedule.framesSince, 1u << 20) + 1) : 0;
  const int count = int(std::count_if(scene->lights.begin(), scene->lights.end(), castsShadowMaps));
  // Whether the still images can be copied into the maps (asked once, when a light would split).
  int copies = -1;
  auto copiesStill = [&copies] {
    if (copies < 0) {
      const ShaderProgram* program = stillCopyProgram();
      copies = program && program->error == 0 ? 1 : 0;
    }
    return copies == 1;
  };
  int index = -1;
  for (Light* light : scene->lights) {
    if (!castsShadowMaps(light)) continue;
    ++index;
    KeptShadowMaps& kept = keptShadowMaps[light];
    const uint32_t faces = shadowFaces(*light);
    // What the maps show: the light's view and the casters drawn into them, where they are (an
    // unbounded one, which may reach any light, by its owner and matrix) and the variables they
    // are drawn from (a change of one draws the maps in its frame). A caster whose drawing
    // changes unseen by the CPU (instances, particles) may have moved in any frame: while one may
    // reach the light its maps are drawn in every frame. The still casters alone make the
    // signature of the still images.
    const uint64_t view = shadowSignature(*light, faces);
    Fnv1a casters, still;
    casters.add(view);
    still.add(view);
    bool unseen = false, moving = false, anyStill = false;
    if (registry)
      for (size_t i = 0; i < registry->passes.size(); ++i) {
        const PassRegistration& r = registry->passes[i];
        if (r.placesOnly) continue;
        if (!light->excludedTags.empty() && r.owner && r.owner->HasTag(light->excludedTags)) continue;
        if (!ShadowCasterReachesLight(r, *light)) continue;
        casters.add(r.owner);
        casters.bytes(&r.matrix, sizeof r.matrix);
        if (r.bounded) casters.bytes(r.bounds, sizeof r.bounds);
        casters.add(drawnFrom(r.owner));
        if (!shadowCasterMoves[i]) {
          still.add(r.owner);
          still.bytes(&r.matrix, sizeof r.matrix);
          if (r.bounded) still.bytes(r.bounds, sizeof r.bounds);
          still.add(drawnFrom(r.owner));
        }
        unseen = unseen || changesUnseen(i);
        moving = moving || shadowCasterMoves[i];
        anyStill = anyStill || !shadowCasterMoves[i];
      }
    const uint64_t signature = casters.value;
    // The maps must be drawn now when they were drawn for another view, size or casters, were never
    // made for these framebuffers, or (for a light the light pass reads) are no longer attached.
    bool force = buildPrewarming() || renderQuality.fresh || signature != kept.signature || unseen;
    for (uint32_t f = 0; f < faces; ++f) {
      const GFXAPI::Framebuffer* fb = light->shadowFramebuffers[f];
      if (!kept.depth[f] || kept.framebuffers[f] != fb) force = true;
      if (light->intensity > 0.0f && fb && fb->slots[FB_SLOT_DEPTH].texture != kept.depth[f]) force = true;
    }
    if (kept.framesSince < UINT32_MAX) ++kept.framesSince;
    // The light's turn: what the signatures do not see (a caster's variables) is drawn anew then.
    const bool turn = interval <= 0 || kept.framesSince >= uint32_t(interval);
    kept.due = force || turn;
    if (kept.due) kept.signature = signature;
    // Drawn as the still images plus the moving casters when both kinds reach the light; the still
    // images are drawn again when what they show changed, on the light's turn, or when they are
    // missing or of another size. An interval of 1 (or the full cost) draws them in every frame:
    // the maps are then drawn whole.
    kept.split = kept.due && moving && anyStill && interval > 1 && keepStillShadowCasters && copiesStill();
    kept.stillDue = false;
    if (kept.split) {
      bool fresh = still.value == kept.stillSignature && !turn && !renderQuality.fresh;
      for (uint32_t f = 0; f < faces; ++f) {
        const TextureDesc* t = kept.still[f];
        fresh = fresh && t && t->width == light->shadowWidth && t->height == light->shadowHeight;
      }
      kept.stillDue = !fresh;
      kept.stillSignature = still.value;
    } else if (kept.due || !moving) {
      ReleaseStillShadowImages(kept);
    }
    if (kept.due) {
      // Kept until the light's turn comes again: a whole interval after a turn, so the turns keep
      // their step however often the partition is made; after a redraw a change asked for, at the
      // light's own frame of the interval. A redraw of the moving casters over still images that
      // are kept leaves the step alone: those images wait for the turn.
      if (turn) {
        kept.framesSince = 0;
      } else if (!kept.split || kept.stillDue) {
        const int offset = ShadowRedrawOffset(index, count, interval, partitioned);
        kept.framesSince = interval <= 0 ? 0u : uint32_t(interval - ShadowFramesToNextRedraw(offset, interval, age));
      }
    }
    if (!partitioned && index == 0) age = int(kept.framesSince);
  }
}

bool sceneplayerfx::ShadowMapsDue(const Light* light) const {
  auto it = keptShadowMaps.find(light);
  return it == keptShadowMaps.end() || it->second.due;
}

void sceneplayerfx::ReleaseShadowMaps() {
  for (auto& [light, kept] : keptShadowMaps) {
    for (TextureDesc* t : kept.depth) cachedTextureHandBack(t);
    ReleaseStillShadowImages(kept);
  }
  keptShadowMaps.clear();
}

void sceneplayerfx::ReleaseStillShadowImages(KeptShadowMaps& kept) {
  for (TextureDesc*& t : kept.still) {
    cachedTextureHandBack(t);
    t = nullptr;
  }
  kept.stillSignature = 0;
  kept.split = kept.stillDue = false;
}

void sceneplayerfx::DropShadowSplit(const Light* light) {
  auto it = keptShadowMaps.find(light);
  if (it != keptShadowMaps.end() && it->second.split) ReleaseStillShadowImages(it->second);
}

void sceneplayerfx::ClearDueShadowMaps() {
  if (!scene) return;
  // The maps drawn this frame: the kept ones when their size still fits, else new ones from the
  // pool, held across frames; attached to the light's framebuffers and cleared. A split light's
  // maps are filled by ShadowmapCombine instead; its still images, when they are drawn this frame,
  // are what its framebuffers hold (and what is cleared) until then.
  std::vector<uint32_t> cleared;
  for (Light* light : scene->lights) {
    if (!castsShadowMaps(light) || !ShadowMapsDue(light)) continue;
    auto it = keptShadowMaps.find(light);
    KeptShadowMaps* kept = it == keptShadowMaps.end() ? nullptr : &it->second;
    const bool split = kept && kept->split;
    const uint32_t faces = shadowFaces(*light);
    for (uint32_t f = 0; f < faces; ++f) {
      RenderState state;
      state.depthTest = 0;
      pushRenderState(state);
      // Without a record to keep it in (PlanShadowMaps did not run) the texture is the frame's.
      TextureDesc* depth = shadowTexture(kept ? kept->depth[f] : nullptr, *light, kept != nullptr);
      if (kept) {
        kept->depth[f] = depth;
        kept->framebuffers[f] = light->shadowFramebuffers[f];
      }
      TextureDesc* drawn = depth;
      if (split) {
        kept->still[f] = shadowTexture(kept->still[f], *light, true);
        drawn = kept->stillDue ? kept->still[f] : nullptr;
      }
      attachShadowDepth(light->shadowFramebuffers[f], drawn ? drawn : depth);
      if (drawn) {
        txtClearDepth(drawn->id, 1.0f);
        cleared.push_back(drawn->id);
      }
      popRenderState();
    }
  }
  // The cleared shadow maps made ready for their passes
  RenderContext context;
  BeginRender(context);
  if (!cleared.empty()) BarrierImages(context, cleared);
  EndRender(context);
}

void sceneplayerfx::ShadowmapCombine() {
  if (!scene) return;
  for (Light* light : scene->lights) {
    if (!castsShadowMaps(light) || !ShadowMapsDue(light)) continue;
    auto it = keptShadowMaps.find(light);
    if (it == keptShadowMaps.end() || !it->second.split) continue;
    KeptShadowMaps& kept = it->second;
    for (uint32_t f = 0; f < shadowFaces(*light); ++f) {
      GFXAPI::Framebuffer* fb = light->shadowFramebuffers[f];
      if (!fb || !kept.depth[f] || !kept.still[f]) continue;
      attachShadowDepth(fb, kept.depth[f]);
      // A transfer where the images take one (a CPU driver copies the rows), else drawn.
      {
        RenderContext context;
        BeginRender(context);
        const bool copied = CopyImage(context, kept.still[f]->id, kept.depth[f]->id);
        EndRender(context);
        if (copied) continue;
      }
      drawDepthCopy(fb, kept.still[f]);
    }
  }
}

void sceneplayerfx::ShadowmapFinalize() {
  if (!scene) return;
  std::vector<uint32_t> ids;
  for (Light* light : scene->lights) {
    if (!light || !light->castsShadow || !ShadowMapsDue(light)) continue;  // kept maps are ready
    // A split light's framebuffers hold its maps from ShadowmapCombine on, never its still images
    // (also when the combine did not run): the maps are what the light pass reads.
    auto it = keptShadowMaps.find(light);
    const bool split = it != keptShadowMaps.end() && it->second.split;
    for (uint32_t f = 0; f < shadowFaces(*light); ++f) {
      if (split && it->second.depth[f] &&
          slotTexture(light->shadowFramebuffers[f], FB_SLOT_DEPTH) != it->second.depth[f])
        attachShadowDepth(light->shadowFramebuffers[f], it->second.depth[f]);
      if (TextureDesc* t = slotTexture(light->shadowFramebuffers[f], FB_SLOT_DEPTH)) ids.push_back(t->id);
    }
  }
  RenderContext context;
  BeginRender(context);
  if (!ids.empty()) BarrierImages(context, ids);
  EndRender(context);
}

void sceneplayerfx::ShadowmapCleanup() {
  if (!scene) return;
  // Kept maps (and still images) stay held for the next frames; a map taken for the frame alone
  // goes back.
  for (Light* light : scene->lights) {
    if (!light || !light->castsShadow) continue;
    auto it = keptShadowMaps.find(light);
    const KeptShadowMaps* kept = it != keptShadowMaps.end() ? &it->second : nullptr;
    for (uint32_t f = 0; f < shadowFaces(*light); ++f) {
      TextureDesc* t = slotTexture(light->shadowFramebuffers[f], FB_SLOT_DEPTH);
      if (t && !(kept && (kept->depth[f] == t || kept->still[f] == t))) cachedTextureHandBack(t);
    }
  }
}

// ---- ambient occlusion -----------------------------------------------------------------------

void sceneplayerfx::ScreenSpaceAmbientOcclusion(const FrameContext& frame) {
  DeferredRenderer* r = frame.renderer;
  if (!r) return;
  TextureDesc* hbao = slotTexture(r->fbHbao, FB_SLOT_COLOR0);
  if (!hbao) hbao = r->hbao;
  // An occlusion whose intensity is 0 does not show: it is not computed either.
  if (ssaoEnabled.value[0] > 0.5f && ssaoIntensity.value[0] > 0.0f) {
    AmbientOcclusionCost cost;
    cost.resolutionDivisor = renderResolutionDivisor(int(std::lround(ssaoResolutionDivisor.value[0])));
    cost.slices = renderSampleCount(int(std::lround(ssaoSlices.value[0])), 4);
    cost.steps = renderSampleCount(int(std::lround(ssaoSteps.value[0])), 6);
    cost.upsample = false;  // the light pass reads a reduced grid itself
    RenderGTAO(r->fbDeep, hbao, ssaoRadius.value[0], cost);
    return;
  }
  r->hbaoReduced = nullptr;
  r->gtaoGridStamp = 0;  // no grid to show when the occlusion is on again
  if (!hbao) return;
  // No occlusion: the target reads 1 everywhere.
  RenderContext context;
  BeginRender(context);
  const float one[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  ClearColorMip(context, hbao->id, 0, one);
  BarrierImage(context, hbao->id);
  EndRender(context);
  if (hbao == slotTexture(r->fbHbao, FB_SLOT_COLOR0)) r->hbaoNeutral = true;
}

// ---- background ------------------------------------------------------------------------------

// What lies behind the scene where nothing was drawn is written by the light pass, through the
// environment sample its reflections take anyway; this step only makes sure the fallback cube
// (the light pass's "no environment map") exists.
void sceneplayerfx::Background(const FrameContext&) { deferredEnvMapFallback(); }

// ---- picking ---------------------------------------------------------------------------------

void sceneplayerfx::ComponentPicking(const FrameContext& frame) {
  // Only for the project the timeline shows
  if (!compositeHooks().timelineProject || compositeTimelineProject() != currentProject) return;
  // The request: the picked pixel
  pickedComponent = nullptr;
  // Nothing asked about, or a pixel outside the picture (the player never asks): nothing picked,
  // and nothing fetched.
  if (!(pickX >= 0 && pickX < referenceWidth && pickY >= 0 && pickY < referenceHeight)) {
    pickedMaterialIndex = -1;
    return;
  }
  // The request and read-back buffers, made once
  if (!fetchParams) fetchParams = gpubufferCreate("FetchMaterialForPositionParams", 16);
  if (!fetchReadback) fetchReadback = gpubufferCreateStaging("FetchMaterialForPositionParamsReadback", 16);
  const int32_t request[4] = {pickX, pickY, -1, 0};
  DeferredRenderer* r = frame.renderer;
  TextureDesc* tags = r ? slotTexture(r->fbDeep, FB_SLOT_COLOR2) : nullptr;
  // The material tags under the pixel, copied to the read-back
  {
    RenderContext context;
    if (tags && !sceneFetchProgram()->error && BeginRenderCompute(context, sceneFetchProgram())) {
      gpuMarkerBeginInContext(context, "FetchMaterialForPosition");
      gpubufferUpdateRange(context, fetchParams, 0, sizeof request, request);
      BarrierBuffers(context, {BufferBinding::range(fetchParams, 0, 16)});
      ResourceSet buffers;
      buffers["FetchMaterialParamsBuffer"] = BufferBinding::range(fetchParams, 0, 16);
      TextureSet images;
      images["imMetalnessRoughnessMaterialTags"] = ImageBinding::fromTextureMip(tags, 0);
      BindBuffers(context, buffers);
      BindImages(context, images);
      Dispatch(context, 1, 1, 1);
      BarrierUsedResources(context);
      gpubufferCopyRange(context, fetchParams, 16, fetchReadback);
      gpuMarkerEndInContext(context);
      EndRender(context);
    }
  }
  // Whatever the read-back holds now (the GPU is not waited for)
  int32_t found = -1;
  if (GpuBufferInfo* info = gpubufferFind(fetchReadback->id); info && info->mapped)
    std::memcpy(&found, static_cast<const uint8_t*>(info->mapped) + 8, sizeof found);
  pickedMaterialIndex = found;
  // Only entries of this frame's table (never index -1 or past the entries in use)
  if (found < 0 || found >= materialCount || found >= kMaterialTableSize) return;
  const uint64_t owner = materialTable[found].owner;
  if (!owner || !currentComponents) return;
  for (EngineComponent* component : *currentComponents)
    if (component->uuid == owner) {
      pickedComponent = component;
      break;
    }
}
