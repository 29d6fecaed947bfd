// The animation baker node. Sections: the copy and the sample times; creation; the sources and
// the baked objects; per-frame processing and sampling.
#include "fx/geometry/geometryanimationbakerfx.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_buffer.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/registry.h"
#include "engine/renderer/skinning.h"
#include "engine/scene/entity.h"
#include "engine/scene/geometry.h"
#include "engine/scene/resource_records.h"

void install_geometryanimationbakerfx() {
  component_registry_install(geometryanimationbakerfx::kTypeIndex, &geometryanimationbakerfx::Create);
}

namespace {
constexpr const char* kClassName = "geometryanimationbakerfx";

// An object around a baked copy of `source`'s geometry; an object without geometry for a source
// without one.
Object* bakeObject(const Object* source) {
  Object* baked = entCreateObjectFromGeometry(source->geometry ? geometryBakeCopy(source->geometry) : nullptr);
  baked->name = source->name;
  if (source->geometry) std::copy(source->bounds, source->bounds + 6, baked->bounds);
  return baked;
}

void destroyBaked(Object*& object) {
  if (!object) return;
  GeometryDestroy(object->geometry);  // buffers go once the frames in flight are done with them
  delete object;
  object = nullptr;
}
}  // namespace

// ---- the copy and the sample times -------------------------------------------------------------

Geometry* geometryBakeCopy(const Geometry* g) {
  if (!g) return nullptr;
  Geometry* copy = GeometryCreate(g->vertexCount, bakeSampleCount, 1024, uint32_t(g->surfaces.size()), g->attributes);
  if (!copy) return nullptr;
  // The source's buffers hold one copy: they fill copy 0 of the larger ones.
  for (size_t i = 0; i < copy->attributeBuffers.size() && i < g->attributeBuffers.size(); ++i)
    if (g->attributeBuffers[i] && copy->attributeBuffers[i])
      gpubufferCopy(g->attributeBuffers[i], copy->attributeBuffers[i]);
  for (size_t j = 0; j < copy->surfaces.size() && j < g->surfaces.size(); ++j) {
    const GeometrySurface* from = g->surfaces[j];
    if (!from) continue;
    SurfaceReserve(copy->surfaces[j], from->triangleCount);
    if (from->indexBuffer) gpubufferCopy(from->indexBuffer, copy->surfaces[j]->indexBuffer);
  }
  return copy;
}

std::array<float, bakeSampleCount> geometryBakeSampleTimes(float time, float delta, float repeat) {
  std::array<float, bakeSampleCount> times{};
  for (int i = 0; i < bakeSampleCount; ++i) {
    float t = float(i) * delta + time;
    if (repeat != 0.0f) t = t - std::floor(t / repeat) * repeat;
    times[size_t(i)] = t;
  }
  return times;
}

// ---- creation ----------------------------------------------------------------------------------

EngineComponent* geometryanimationbakerfx::Create(const std::string& name) {
  return new geometryanimationbakerfx(name);
}

geometryanimationbakerfx::geometryanimationbakerfx(const std::string& name) : EngineComponent(kTypeIndex, name) {
  tree = new CvarTreeNode(name, nullptr);
  cvarTreeCurrent = tree;
  CvarTreeRegisterBool(&exportOutput, "Export", 0);
  CvarTreeRegisterResource(&objectName, "Object", "", ResourceType_Object);
  CvarTreeRegisterInt(&replicas, "Replicas", bakeSampleCount);
  CvarTreeRegisterFloat(&time, "Time", 0, 0, 100);
  CvarTreeRegisterFloat(&timeRepeat, "Time Repeat", 10, 1, 100);
  CvarTreeRegisterFloat(&timeDelta, "Time Delta", 0, 0, 10);
  for (Cvar* keyable : {&time, &timeRepeat, &timeDelta}) keyable->animatable = true;
  CvarTreePopBranch();  // back to the root
  tree->owner = this;

  objOut = AddOutputPin("obj", ResourceType_Object);
  objIn = AddInputPin("obj", {ResourceType_Object}, false);
  record = new ObjectResource(recordName());
  objOut->record = record;
}

geometryanimationbakerfx::~geometryanimationbakerfx() {
  delete tree;  // the registered variables are members; the branch only points at them
  tree = nullptr;
  if (objOut) objOut->record = nullptr;
  remove_resource(record);
  releaseBaked();
  delete record;
}

std::string geometryanimationbakerfx::recordName() const { return fmt::format("{0}/{1}/Object", kClassName, name); }

// ---- the sources and the baked objects ---------------------------------------------------------

std::pair<Object*, Object*> geometryanimationbakerfx::ResolveSourceObjects() {
  ObjectResource* source = nullptr;
  if (objIn && !objIn->links.empty()) {
    OutputPin* linked = find_output_pin_by_id(objIn->links.front());
    if (linked && linked->record && linked->record->type == ResourceType_Object)
      source = dynamic_cast<ObjectResource*>(linked->record);
  } else if (!objectName.text.empty()) {
    source = dynamic_cast<ObjectResource*>(get_by_name_type(objectName.text, ResourceType_Object));
  }
  // Our own record fed back is no source: its objects are the ones a rebuild frees.
  if (!source || source == record) return {nullptr, nullptr};
  Object* object = source->object;
  // An object without a geometry has nothing to bake: no source.
  if (!object || !object->geometry) return {nullptr, nullptr};
  return {object, source->simplifiedObject.get()};
}

void geometryanimationbakerfx::releaseBaked() {
  if (record) {
    record->object = nullptr;
    record->simplifiedObject = nullptr;
  }
  destroyBaked(bakedObject);
  destroyBaked(bakedSecondObject);
}

void geometryanimationbakerfx::Rebuild(Object* object, Object* second) {
  releaseBaked();
  if (object && object->geometry) {
    bakedObject = bakeObject(object);
    bakedSecondObject = second ? bakeObject(second) : nullptr;
    record->object = bakedObject;
    record->simplifiedObject = bakedSecondObject;
    if (exportOutput.value[0] > 0.5f) {
      if (currentResources) resInsert(currentResources, record);
    } else {
      remove_resource(record);
    }
  } else {
    remove_resource(record);
  }
  if (objOut) graphNotifyInputChanged(objOut->id);
}

void geometryanimationbakerfx::Refresh() {
  const auto [object, second] = ResolveSourceObjects();
  Rebuild(object, second);
  if (objOut) objOut->record = record;
}

void geometryanimationbakerfx::VariableChanged(Cvar* variable) {
  if (variable == &objectName) Refresh();
}

void geometryanimationbakerfx::NameChanged() {
  rename_resource(record, recordName());
  record->name = recordName();  // also when the record is not in the map
  if (objOut) graphNotifyInputChanged(objOut->id);
}

// ---- per-frame processing and sampling -----------------------------------------------------------

void geometryanimationbakerfx::Process(RenderRegistry* registry, const FrameContext*) {
  if (!registry) return;
  Matrix identity;
  MatrixIdentity(&identity);
  PassRegistration registration(
      [this](Camera*, Matrix const*, Renderer::Pass pass, const FrameContext&) { EvaluateSkeletons(pass); }, this,
      identity);
  registry->passes.push_back(std::move(registration));
}

void geometryanimationbakerfx::EvaluateSkeletons(Renderer::Pass pass) {
  const auto [source, second] = ResolveSourceObjects();
  (void)second;
  if (!bakedObject) return;
  // The baked objects borrow the source's animation for this call only.
  ObjectAnimation* animation = source ? source->animation : nullptr;
  bakedObject->animation = animation;
  if (bakedSecondObject) bakedSecondObject->animation = animation;
  const std::string marker = fmt::format("{0}:{1}:EvaluateSkeletons", kClassName, name);
  gpuMarkerBegin(marker.c_str());
  if (pass == Renderer::Geometry) {
    // Copies not uploaded yet would be overwritten by their upload after the skinning.
    for (Object* baked : {bakedObject, bakedSecondObject})
      if (baked && GeometryNeedsUpload(baked->geometry)) GeometryUpdate(baked->geometry);
    const auto times = geometryBakeSampleTimes(time.value[0], timeDelta.value[0], timeRepeat.value[0]);
    for (int i = 0; i < bakeSampleCount; ++i) {
      apply_skinning(bakedObject, uint32_t(i), times[size_t(i)]);
      if (bakedSecondObject) apply_skinning(bakedSecondObject, uint32_t(i), times[size_t(i)]);
    }
  }
  gpuMarkerEnd();
  bakedObject->animation = nullptr;
  if (bakedSecondObject) bakedSecondObject->animation = nullptr;
}
