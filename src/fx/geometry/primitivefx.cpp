// The primitive node. Sections: creation; building the meshes; material slots; notifications;
// per-frame processing and the shader rebuild; drawing.
#include "fx/geometry/primitivefx.h"

#include <fmt/format.h>
#include <tsl/robin_map.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_context.h"
#include "engine/core/event_log.h"
#include "engine/core/log.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/registry.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/deferred/params.h"
#include "engine/renderer/indirect_builders.h"
#include "engine/renderer/instancing.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/raytrace/partition.h"
#include "engine/renderer/render_helpers.h"
#include "engine/scene/debug_draw.h"
#include "engine/scene/entity.h"
#include "engine/scene/geometry.h"
#include "engine/scene/material.h"
#include "engine/scene/mesh_gen.h"
#include "engine/scene/resource_records.h"
#include "engine/scene/shape_mesh.h"
#include "engine/scene/transform.h"
#include "engine/shaders/shader.h"
#include "fx/common/object_draw_blocks.h"
#include "fx/common/scene_services.h"

void install_primitivefx() { component_registry_install(primitivefx::kTypeIndex, &primitivefx::Create); }

const char* const primitivefx::kTypeOptions[13] = {"Torus",
                                                   "Cube",
                                                   "Cube with Split Faces",
                                                   "Sphere",
                                                   "Plane XY",
                                                   "Doublesided Plane XY",
                                                   "Plane XZ",
                                                   "Doublesided Plane XZ",
                                                   "Triangle Cloud",
                                                   "IcoSphere",
                                                   "Infinite Ground Plane",
                                                   "Cube (Z-Axis Separate Subdivision)",
                                                   nullptr};

namespace {

constexpr const char* kFlatMaterial = "flat";
constexpr const char* kGroundMaterial = "flat_infinite_plane";

bool on(const Cvar& c) { return c.value[0] > 0.5f; }

const char* rootFor(int shape) { return shape == primitivefx::InfiniteGroundPlane ? kGroundMaterial : kFlatMaterial; }

bool drawable(const GeometrySurface* s) { return s && s->enabled && s->indexBuffer && s->triangleCount > 0; }

// A subdivision variable as a whole number of at least `lo`: NaN and values below give `lo`,
// values past any sensible size are cut before the conversion so it never overflows.
int whole(const Cvar& c, int lo) {
  const float v = c.value[0];
  if (!(v >= float(lo))) return lo;
  return int(std::min(v, 1.0e9f));
}

// The geometry's positions, three floats a vertex in vertex order; null without vertices.
float* positions(Geometry* g) {
  return g->vertexCount ? reinterpret_cast<float*>(GeometryAttributeData(g, "VTXCoords", 0)) : nullptr;
}

// ---- the two mesh caches -----------------------------------------------------------------------

int cacheBuilds = 0;

tsl::robin_map<int, Geometry*>& primitiveCubeCache() {
  static auto* cache = new tsl::robin_map<int, Geometry*>();
  return *cache;
}

tsl::robin_map<int, Geometry*>& primitiveIcoSphereCache() {
  static auto* cache = new tsl::robin_map<int, Geometry*>();
  return *cache;
}

// A clone of the cached geometry for `key` (made by `make` on a miss) with every position
// multiplied by `factor`.
template <class Make>
Geometry* cachedClone(tsl::robin_map<int, Geometry*>& cache, int key, float factor, Make make) {
  auto it = cache.find(key);
  if (it == cache.end()) {
    ++cacheBuilds;
    it = cache.emplace(key, make()).first;
  }
  Geometry* g = GeometryClone(it->second);
  if (!g) return nullptr;
  if (float* p = positions(g))
    for (size_t i = 0; i < size_t(g->vertexCount) * 3; ++i) p[i] *= factor;
  return g;
}

// ---- vertex counts -------------------------------------------------------------------------------

// Vertices of the full mesh of `shape` at subdivisions (a, b).
uint64_t fullVertexCount(int shape, bool bevelled, int a, int b) {
  switch (shape) {
    case primitivefx::Torus:
      return meshGenTorusVertices(a, b);
    case primitivefx::Cube:
      return bevelled ? meshGenCubeBevelVertices(a) : meshGenCubeVertices(a);
    case primitivefx::PlaneXY:
    case primitivefx::DoublesidedPlaneXY:
    case primitivefx::PlaneXZ:
    case primitivefx::DoublesidedPlaneXZ:
      return meshGenPlaneVertices(a);
    case primitivefx::TriangleCloud:
      return meshGenTriangleCloudVertices(a);
    case primitivefx::IcoSphere:
    case primitivefx::InfiniteGroundPlane:
      return 0;  // fixed sizes well below the limit
    case primitivefx::CubeZSeparate:
      return meshGenCubeZSeparateVertices(a, b);
    default:  // the split-faces cube
      return meshGenCubeSplitFacesVertices(a);
  }
}

// Lowers (a, b) so that the full mesh stays within the vertex limit: the larger values are cut
// to the largest common bound that fits. True when anything changed.
bool clampToVertexLimit(int shape, bool bevelled, int lo, int* a, int* b) {
  const uint64_t limit = kMeshGenVertexLimit;
  if (fullVertexCount(shape, bevelled, *a, *b) <= limit) return false;
  int good = lo, bad = std::max(*a, *b);
  while (bad - good > 1) {
    const int mid = good + (bad - good) / 2;
    if (fullVertexCount(shape, bevelled, std::min(*a, mid), std::min(*b, mid)) <= limit) good = mid;
    else bad = mid;
  }
  *a = std::min(*a, good);
  *b = std::min(*b, good);
  return true;
}

// ---- drawing helpers -----------------------------------------------------------------------------

}  // namespace

int primitivefx::CachedBuilds() { return cacheBuilds; }

// ---- creation --------------------------------------------------------------------------------

EngineComponent* primitivefx::Create(const std::string& name) { return new primitivefx(name); }

primitivefx::primitivefx(const std::string& name) : EngineComponent(kTypeIndex, name) {
  // The variables, in table order, in a branch of the node's own.
  tree = new CvarTreeNode(name, nullptr);
  cvarTreeCurrent = tree;
  const float zero[3] = {0, 0, 0}, one[3] = {1, 1, 1};
  CvarTreeRegisterInt(&subdivisions1, "subdivisions 1", 10);
  CvarTreeRegisterInt(&subdivisions2, "subdivisions 2", 10);
  CvarTreeRegisterFloat(&radius1, "radius 1", 10, 0.01f, 100);
  CvarTreeRegisterFloat(&radius2, "radius 2", 10, 0.01f, 100);
  CvarTreeRegisterFloat(&bevelSize, "bevel size", 0.01f, 0, 1);
  CvarTreeRegisterFloat3(&translation, "translation", zero);
  CvarTreeRegisterFloat3(&dimensions, "dimensions", one);
  CvarTreeRegisterBool(&flipFaces, "flip faces", 0);
  CvarTreeRegisterEnum(&type, "type", const_cast<const char**>(kTypeOptions), 0);
  TransformVariables::Registration placement;
  placement.scaleFirst = true;  // scale, rotation, position
  transform.Register(placement);
  CvarTreeRegisterBool(&voxelize, "voxelize", 0);
  CvarTreeRegisterBool(&reflect, "reflect", 0);
  CvarTreeRegisterBool(&shadowCast, "shadow cast", 1);
  CvarTreeRegisterBool(&shadowReceive, "shadow receive", 1);
  CvarTreeRegisterBool(&hidden, "hidden", 0);
  CvarTreeRegisterBool(&transparent, "transparent", 0);
  CvarTreeRegisterBool(&simplifiedForReflections, "simplified for reflections", 1);

  // The conditional variables and the keyable ones.
  auto shownFor = [this](std::initializer_list<int> shapes) {
    CvarVisibilityCondition condition;
    condition.enabled = true;
    const std::vector<int> listed(shapes);
    condition.rule = CvarVisibilityCondition::Function([this, listed] {
      const int t = CvarValueToInt(type.value[0]);
      return std::find(listed.begin(), listed.end(), t) != listed.end() ? CvarVisibilityCondition::Shown
                                                                        : CvarVisibilityCondition::Disabled;
    });
    return condition;
  };
  radius2.visibility = shownFor({Torus, TriangleCloud});
  subdivisions2.visibility = shownFor({Torus, CubeZSeparate});
  bevelSize.visibility = shownFor({Cube});
  for (Cvar* keyable :
       {&translation, &dimensions, &scale, &rotation, &position, &voxelize, &shadowCast, &shadowReceive, &hidden})
    keyable->animatable = true;

  // 4, 5. "materials", and the owners.
  CvarTreePushBranch("materials");
  materialsBranch = cvarTreeCurrent;
  CvarTreePopBranch();
  CvarTreePopBranch();  // back to the root
  tree->owner = this;
  materialsBranch->owner = this;

  std::fill(std::begin(surfaceMaterialIndices), std::end(surfaceMaterialIndices), 0);
  // Nothing is submitted before the first Geometry pass.
  std::fill(std::begin(surfaceObjectIds), std::end(surfaceObjectIds), -1);

  // The two objects around the first meshes.
  object = entCreateObjectFromGeometry(BuildMesh(false));
  simplifiedObject = entCreateObjectFromGeometry(BuildMesh(true));

  // 7, 8. Pins, and the output record under the first name.
  targetObjPin = AddInputPin("target obj", {ResourceType_Entity}, false);
  instPin = AddInputPin("inst", {ResourceType_Instancing}, false);
  vmPin = AddInputPin("vm", {ResourceType_VertexModifier, ResourceType_ModifierFactor}, true);
  fmPin = AddInputPin("fm", {ResourceType_ModifierFactor}, true);
  objPin = AddOutputPin("obj", ResourceType_Object);
  output = new ObjectResource(fmt::format("{0}/internal/output_obj", name));
  output->object = object;
  objPin->record = output;

  // Slots, and their values from the first mesh's surfaces.
  CreateMaterialCvars();
  CopySurfaceMaterials();
}

primitivefx::~primitivefx() {
  delete tree;  // the registered variables are members; the branch only points at them
  tree = nullptr;
  if (objPin) objPin->record = nullptr;
  delete output;
  for (Object* o : {object, simplifiedObject}) {
    if (!o) continue;
    GeometryDestroy(o->geometry);
    delete o;
  }
  // The derived materials' programs are their own clones; the roots' are never released.
  std::set<ShaderProgram*> released;
  for (size_t i = 0; i < slots.size(); ++i) keepPrograms(i);
  for (const std::vector<ShaderProgram*>& programs : slotPrograms)
    for (ShaderProgram* p : programs)
      if (p && released.insert(p).second) shaderProgramRelease(p);
  for (MaterialSlot& slot : slots) delete slot.material;
  for (Material* m : retiredMaterials) delete m;
}

// ---- building the meshes ---------------------------------------------------------------------

int primitivefx::ShapeType() const {
  const int t = CvarValueToInt(type.value[0]);
  return t >= Torus && t <= CubeZSeparate ? t : CubeSplitFaces;
}

Geometry* primitivefx::BuildMesh(bool simplified) {
  const int shape = ShapeType();
  const float r1 = radius1.value[0], r2 = radius2.value[0];
  auto reduce = [simplified](int n) { return simplified ? std::max(n / 4, 1) : n; };
  const bool bevelled = shape == Cube && bevelSize.value[0] > 0;

  // Subdivisions as whole numbers of the generator's minimum, lowered to the vertex limit.
  const int lo = shape == Torus ? 3 : 1;
  int n1 = whole(subdivisions1, lo), n2 = whole(subdivisions2, lo);
  const int requested1 = n1, requested2 = n2;
  clampedText.clear();
  if (clampToVertexLimit(shape, bevelled, lo, &n1, &n2))
    clampedText = fmt::format("Subdivisions {0} x {1} pass the limit of {2} vertices; lowered to {3} x {4}", requested1,
                              requested2, kMeshGenVertexLimit, n1, n2);

  Geometry* g = nullptr;
  switch (shape) {
    case Torus: {
      const int a = simplified ? std::max(n1 / 2, 3) : n1, b = simplified ? std::max(n2 / 2, 3) : n2;
      g = meshGenTorus(r1, r2, a, b);
      break;
    }
    case Cube: {
      if (!simplified && bevelled) {
        g = meshGenCubeBevel(2 * r1, bevelSize.value[0], n1);
        break;
      }
      const int e = reduce(n1);
      g = cachedClone(primitiveCubeCache(), e, 2 * r1, [e] { return meshGenCube(1, e); });
      break;
    }
    case PlaneXY:
    case DoublesidedPlaneXY:
    case PlaneXZ:
    case DoublesidedPlaneXZ:
      g = meshGenPlane(2 * r1, reduce(n1), shape == DoublesidedPlaneXY || shape == DoublesidedPlaneXZ,
                       shape == PlaneXY || shape == DoublesidedPlaneXY ? 0 : 1);
      break;
    case TriangleCloud:
      g = meshGenTriangleCloud(2 * r1, r2, n1, 0);
      break;
    case IcoSphere: {
      int d = std::min(whole(subdivisions1, 0), kMaxSphereSubdivisions);
      if (simplified) d = std::max(d - 2, 0);
      g = cachedClone(primitiveIcoSphereCache(), d, 2 * r1, [d] {
        ShapeMesh* sphere = shapeCreateSubdividedSphere(d);
        Geometry* made = meshFromShape(sphere);
        shapeDestroy(sphere);
        return made;
      });
      break;
    }
    case InfiniteGroundPlane:
      g = meshGenInfinitePlane(std::max(r1, 0.0f));
      break;
    case CubeZSeparate:
      g = meshGenCubeZSeparate(2 * r1, reduce(n1), reduce(n2));
      break;
    default:  // CubeSplitFaces and Sphere
      g = meshGenCubeSplitFaces(2 * r1, reduce(n1));
      break;
  }
  if (!g) return nullptr;

  // 1-3. Translation, the winding, then the dimensions (which scale the translation too).
  const float* move = translation.value;
  const float* size = dimensions.value;
  float* p = positions(g);
  if (p)
    for (size_t i = 0; i < size_t(g->vertexCount) * 3; ++i) p[i] += move[i % 3];
  if (on(flipFaces)) {
    for (GeometrySurface* s : g->surfaces) {
      if (!s->indexBuffer || !s->indexBuffer->hostCopy) continue;
      auto* indices = reinterpret_cast<uint32_t*>(s->indexBuffer->hostCopy);
      for (uint32_t t = 0; t < s->triangleCount; ++t) std::swap(indices[3 * t], indices[3 * t + 2]);
      s->indexBuffer->dirty = 1;
    }
  }
  if (p)
    for (size_t i = 0; i < size_t(g->vertexCount) * 3; ++i) p[i] *= size[i % 3];
  // The positions go up with the next update.
  if (g->coordsIndex >= 0) g->attributeBuffers[size_t(g->coordsIndex)]->dirty = 1;
  if (!clampedText.empty()) componentReportStatus(this, kStatusClamped, clampedText);
  return g;
}

void primitivefx::RebuildMeshes() {
  Geometry* full = BuildMesh(false);
  const std::string fullClamp = clampedText;
  Geometry* reduced = BuildMesh(true);
  clampedText = fullClamp;
  if (object) {
    GeometryDestroy(object->geometry);
    object->geometry = full;
    if (full) GeometryComputeBounds(full, object->bounds);
  } else {
    GeometryDestroy(full);
  }
  if (simplifiedObject) {
    GeometryDestroy(simplifiedObject->geometry);
    simplifiedObject->geometry = reduced;
    if (reduced) GeometryComputeBounds(reduced, simplifiedObject->bounds);
  } else {
    GeometryDestroy(reduced);
  }
  UpdateMaterialBranches();
  SwitchDefaultMaterials();
}

// ---- material slots --------------------------------------------------------------------------

Material* primitivefx::makeSlotMaterial(size_t slot, int shape) {
  if (slotPrograms.size() <= slot) slotPrograms.resize(slot + 1);
  Material* root = findRootMaterial(rootFor(shape));
  if (!root) return nullptr;  // reported while the node draws
  if (slots[slot].material) {
    keepPrograms(slot);
    retiredMaterials.push_back(slots[slot].material);
  }
  slots[slot].material = deriveMaterial(root);
  keepPrograms(slot);
  return slots[slot].material;
}

void primitivefx::keepPrograms(size_t slot) {
  if (slot >= slots.size()) return;
  if (slotPrograms.size() <= slot) slotPrograms.resize(slot + 1);
  const Material* m = slots[slot].material;
  if (!m) return;
  std::vector<ShaderProgram*>& kept = slotPrograms[slot];
  for (ShaderProgram* p : {m->mainProgram, m->shadowProgram, m->geometryPassProgram})
    if (p && std::find(kept.begin(), kept.end(), p) == kept.end()) kept.push_back(p);
}

void primitivefx::CreateMaterialCvars() {
  if (slots.empty()) {
    slots.reserve(kSlotCount);
    for (int i = 0; i < kSlotCount; ++i) slots.Add();
    for (size_t i = 0; i < slots.size(); ++i) makeSlotMaterial(i, ShapeType());
  }
  for (size_t i = 0; i < slots.size(); ++i) slots.RegisterBranch(i, materialsBranch, this);
  CvarTreePrune(materialsBranch);
}

void primitivefx::refreshBranches(bool copy) {
  const Geometry* g = object ? object->geometry : nullptr;
  const size_t surfaces = g ? g->surfaces.size() : 0;
  for (size_t i = 0; i < slots.size(); ++i) {
    const GeometrySurface* surface = i < surfaces ? g->surfaces[i] : nullptr;
    if (surface && copy) slots.CopySurface(i, *surface);
    slots.ShowBranch(i, materialsBranch, surface);
  }
}

void primitivefx::UpdateMaterialBranches() { refreshBranches(false); }

void primitivefx::CopySurfaceMaterials() { refreshBranches(true); }

void primitivefx::SwitchDefaultMaterials() {
  if (slots.empty() || !slots[0].material) return;
  const int shape = ShapeType();
  const std::string& current = slots[0].material->name;
  const bool ground = shape == InfiniteGroundPlane;
  if (!((ground && current == kFlatMaterial) || (!ground && current == kGroundMaterial))) return;
  for (size_t i = 0; i < slots.size(); ++i) {
    makeSlotMaterial(i, shape);
    SetSlotShaderText(i);
  }
  // The new materials have not seen the modifier text yet.
  if (shaderCountdown == 0) shaderCountdown = 1;
}

void primitivefx::SetSlotShaderText(size_t i) { slots.ApplyShaderText(i); }

// ---- notifications ---------------------------------------------------------------------------

void primitivefx::RebuildDependencies() {
  ui_event_log_add(event_log(), "Rebuild program initiated\n");
  shaderCountdown = kSettleFrames;
}

void primitivefx::InputChanged(int inputPinId) {
  if (inputPinId == vmPin->id || inputPinId == fmPin->id) RebuildDependencies();
}

void primitivefx::VariablesLoaded() {
  RebuildMeshes();
  for (size_t i = 0; i < slots.size(); ++i) SetSlotShaderText(i);
  shaderCountdown = 1;
}

void primitivefx::VariableChanged(Cvar* variable) {
  if (!variable) return;
  for (const Cvar* shapeVariable :
       {&type, &radius1, &radius2, &subdivisions1, &subdivisions2, &translation, &dimensions, &bevelSize, &flipFaces}) {
    if (variable != shapeVariable) continue;
    RebuildMeshes();
    graphNotifyInputChanged(objPin->id);
    break;
  }
  shaderCountdown = slots.ShaderVariableChanged(variable, shaderCountdown, kSettleFrames);
}

std::vector<int> primitivefx::GetObjectIds() {
  std::vector<int> ids;
  for (int id : surfaceObjectIds)
    if (id != -1) ids.push_back(id);
  return ids;
}

// ---- per-frame processing and the shader rebuild ---------------------------------------------

Matrix primitivefx::ComputeLocalMatrix() const { return transform.LocalMatrix(); }

void primitivefx::Process(RenderRegistry* registry, const FrameContext*) {
  // Only a child of another component, with a mesh, takes part in the frame.
  if (!find_parent_engine_component(this) || !object || !object->geometry) return;
  Geometry* g = object->geometry;
  // Upload what changed.
  if (GeometryNeedsUpload(g)) GeometryUpdate(g);
  // One material-table entry per enabled surface (the table refuses when full: entry 0).
  const uint32_t n = uint32_t(std::min<size_t>({g->surfaces.size(), slots.size(), size_t(kMaxSurfaceMaterials)}));
  for (uint32_t i = 0; i < n; ++i) {
    if (!g->surfaces[i]->enabled) {
      surfaceMaterialIndices[i] = 0;
      continue;
    }
    surfaceMaterialIndices[i] =
        materialTableAppend(slots.Record(uuid, i, on(voxelize), on(reflect), on(shadowCast), on(shadowReceive)));
  }
  if (!clampedText.empty()) componentReportStatus(this, kStatusClamped, clampedText);
  // The local matrix and the shader rebuild.
  const Matrix local = ComputeLocalMatrix();
  const bool programsSettled = shaderCountdown == 0;  // (not rebuilt in this frame either)
  RebuildShaders();
  // The draw item.
  if (registry) {
    PassRegistration registration([this](Camera* camera, Matrix const* world, Renderer::Pass pass,
                                         const FrameContext& frame) { Draw(camera, world, pass, frame); },
                                  this, local);
    registration.kind = on(transparent) ? kPassKindBlendedParticles : kPassKindDefault;
    // The mesh's box holds what is drawn unless vertex modifiers or instances move the vertices
    // on the GPU; the infinite ground plane is drawn depth-clamped beyond its box.
    const bool movesOnGpu =
        !vmPin->links.empty() || !vertexModifiers.transformBlock.empty() || instancingLinkedBuffers(instPin);
    if (!movesOnGpu && ShapeType() != InfiniteGroundPlane) registration.SetBounds(object->bounds);
    // Moved by vertex modifiers alone, with the programs made for those linked now: bounded once
    // the frame places the modifiers, by what each says it makes of the box before it (in link
    // order, as the programs apply them).
    if (movesOnGpu && programsSettled && !instancingLinkedBuffers(instPin) && ShapeType() != InfiniteGroundPlane)
      registration.placedBounds = vertexModifiedBounds(pinLinkedRecords(vmPin), object->bounds);
    registration.changesUnseen = movesOnGpu && on(shadowCast);
    registration.surfacesFollowVariables = !movesOnGpu;
    // What moves them is made by the components linked in, once the programs are rebuilt for them.
    registration.unseenFollowsInputs = movesOnGpu && programsSettled;
    registry->passes.push_back(std::move(registration));
  }
}

void primitivefx::RebuildShaders() {
  if (!object || !object->geometry) return;
  if (shaderCountdown > 0 && shaderCountdown-- == 1) {
    ui_event_log_add(event_log(), "Rebuild shader. Inject vertex modifiers\n");
    injectVertexModifiers(pinLinkedRecords(vmPin), &vertexModifiers);
    injectModifierFactors(pinLinkedRecords(fmPin), int(vertexModifiers.params.size()), &fragmentModifiers);
    const size_t n = std::min(object->geometry->surfaces.size(), slots.size());
    for (size_t i = 0; i < n; ++i) {
      pasteModifierBlocks(slots[i].material, vertexModifiers, &fragmentModifiers);
    }
  }
  if (vertexModifiers.failed) componentReportStatus(this, kComponentStatusError, vertexModifiers.errorText);
  if (fragmentModifiers.failed) componentReportStatus(this, kComponentStatusError, fragmentModifiers.errorText);
}

// ---- drawing ---------------------------------------------------------------------------------

void primitivefx::Draw(Camera* camera, Matrix const* world, Renderer::Pass pass, const FrameContext& frame) {
  if (!object || !object->geometry || !world) return;
  const std::string marker = fmt::format("PrimitiveFX:{0}:{1}", name, renderPassName(pass));
  gpuMarkerBegin(marker.c_str());
  if (pass == Renderer::Geometry) {
    drawGeometryPass(camera, world, pass, frame);
  } else if ((pass == Renderer::Deferred && !on(hidden)) || (pass == Renderer::Shadowmap && on(shadowCast))) {
    drawSurfaces(camera, world, pass, frame);
  }
  gpuMarkerEnd();
}

void primitivefx::drawGeometryPass(Camera* camera, Matrix const* world, Renderer::Pass pass,
                                   const FrameContext& frame) {
  // The per-surface indexed-draw arguments, counted on the GPU from the triangle counts (kept
  // while their sources hold).
  Geometry* g = object->geometry;
  if (GeometryNeedsUpload(g)) GeometryUpdate(g);
  const uint32_t n = uint32_t(g->surfaces.size());
  argumentCount = 0;
  indirectArguments = {};
  if (n && g->information) {
    const BufferBinding instanceParams =
        instancingArgumentParams(instancingLinkedBuffers(instPin), defaultInstanceParams());
    indirectArguments = keptDrawElementsIndirect(keptArguments, g->information, n, instanceParams, true);
    argumentCount = n;
  }
  argumentsPass = processingPassCount;

  // The editor's wireframe box.
  const Matrix local = ComputeLocalMatrix();
  debugDrawRegister(this, camera, local, *world, object->bounds, DebugDrawShape_Box);

  // 3, 4. The object for reflections, into the frame's partition when there is one.
  Object* target =
      on(simplifiedForReflections) && simplifiedObject && simplifiedObject->geometry ? simplifiedObject : object;
  RaytracePartition* partition = frame.partition;
  if (!partition) return;
  if (GeometryNeedsUpload(target->geometry)) GeometryUpdate(target->geometry);
  std::fill(std::begin(surfaceObjectIds), std::end(surfaceObjectIds), -1);
  if (ShapeType() == InfiniteGroundPlane || (!on(voxelize) && !on(reflect))) return;

  ShaderProgram* program = nullptr;
  if (!slots.empty() && slots[0].material) {
    program = getMaterialProgram(slots[0].material, MaterialPassGeometry);
    keepPrograms(0);
  }
  // While the partition keeps its grid, or keeps this object's surfaces where they are, the
  // surfaces are only counted (their vertices and faces stay those written before): nothing goes
  // to the GPU, and nothing is timed either.
  const bool submitting = sceneObjectWritten(program, target, partition, instancingLinkedBuffers(instPin));
  {
    std::optional<GpuProfilerScope> timing;
    if (submitting) timing.emplace(fmt::format("PrimitiveFX:{0}:GEOM:{1}", name, renderPassName(pass)).c_str(), false);
    if (program && submitting) {
      ResourceSet set = bindSceneMaterialsAndLights();
      bindGeometryAttributes(target->geometry, &set);
      instancingBindLinkedBuffers(instPin, &set, "");
      for (const auto& [bindingName, binding] : vertexModifiers.params) set[bindingName] = binding;
      fillTransformParams(transformParams, *world, camera, true);
      set["TransformParamsBuffer"] = BufferBinding::constants(transformParams, sizeof transformParams);
      sceneTransformObject(program, set, target, partition, instancingLinkedBuffers(instPin));
    }
  }
  if (!program) return;
  std::optional<GpuProfilerScope> timing;
  if (submitting) timing.emplace(fmt::format("PrimitiveFX:{0}:SURF:{1}", name, renderPassName(pass)).c_str(), false);
  const uint32_t targetSurfaces = uint32_t(std::min<size_t>(target->geometry->surfaces.size(), kMaxSurfaceMaterials));
  for (uint32_t i = 0; i < targetSurfaces; ++i) {
    if (!drawable(target->geometry->surfaces[i])) continue;
    const std::string label = fmt::format("{0} SRF:{1}", name, i);
    surfaceObjectIds[i] =
        sceneSubmitSurface(target, label.c_str(), int(i), partition, uint32_t(surfaceMaterialIndices[i]),
                           instancingLinkedBuffers(instPin), on(voxelize), on(reflect));
  }
}

void primitivefx::drawSurfaces(Camera* camera, Matrix const* world, Renderer::Pass pass, const FrameContext& frame) {
  const std::string label = fmt::format("PrimitiveFX:{0}:{1}", name, renderPassName(pass));
  GpuProfilerScope timing(label.c_str(), false);
  Geometry* g = object->geometry;
  if (GeometryNeedsUpload(g)) GeometryUpdate(g);
  GFXAPI::Framebuffer* framebuffer = frame.target;
  // Arguments are valid in the frame whose Geometry pass built them.
  if (!framebuffer || argumentsPass != processingPassCount || !indirectArguments.source || !argumentCount) return;
  // A linked set's placed count is counted on the GPU by its generation, which may run after the
  // Geometry pass: the records are looked at again before its draws (kept while its block is not
  // uploaded again).
  if (InstancingBuffers* instances = instancingLinkedBuffers(instPin))
    indirectArguments = keptDrawElementsIndirect(keptArguments, g->information, argumentCount,
                                                 instancingArgumentParams(instances, defaultInstanceParams()), true);
  if (!indirectArguments.source) return;
  fillTransformParams(transformParams, *world, camera, false);
  const uint32_t n =
      std::min({uint32_t(g->surfaces.size()), argumentCount, uint32_t(slots.size()), uint32_t(kMaxSurfaceMaterials)});
  for (uint32_t i = 0; i < n; ++i) {
    GeometrySurface* surface = g->surfaces[i];
    if (!drawable(surface) || !slots[i].material) continue;
    const int index = surfaceMaterialIndices[i];
    const bool own = index > 0 && index < kMaterialTableSize;
    const SurfaceMaterial& entry = materialTable[own ? index : 0];
    // A surface without an entry of its own keeps its slot's visibility and sidedness.
    const bool visible = own ? entry.visible != 0 : on(slots[i][MATERIAL_SLOT_VISIBLE]);
    const bool doublesided = own ? entry.doublesided != 0 : on(slots[i][MATERIAL_SLOT_DOUBLESIDED]);
    if (!visible) continue;
    RenderState state = currentRenderState();
    if (doublesided) state.cull = 2;
    if (ShapeType() == InfiniteGroundPlane) state.depthClamp = 1;
    RenderContext context;
    const uint32_t layout = materialTextureLayout(entry);
    const bool begun = BeginRenderGfx(context, slots[i].material, int(pass), layout, framebuffer, state);
    keepPrograms(i);
    if (!begun) continue;
    ResourceSet set = bindSceneMaterialsAndLights();
    bindGeometryAttributes(g, &set);
    instancingBindLinkedBuffers(instPin, &set, "");
    for (const auto& [bindingName, binding] : vertexModifiers.params) set[bindingName] = binding;
    for (const auto& [bindingName, binding] : fragmentModifiers.params) set[bindingName] = binding;
    const float pair[2] = {frame.timestep.time, frame.timestep.delta};
    bindGlobalVariables(&set, pair);
    set["TransformParamsBuffer"] = BufferBinding::constants(transformParams, sizeof transformParams);
    BaseMaterialProperties base;
    base.materialIndex = own ? index : 0;
    base.tagMask = GetTagMask();
    set["BaseMaterialPropertiesBuffer"] = BufferBinding::constants(&base, sizeof base);
    materialBindTextures(context, entry);
    BindBuffers(context, set);
    DrawIndexedIndirect(context, surface->indexBuffer, indirectArguments, i * kArgumentStride);
    EndRender(context);
  }
}
