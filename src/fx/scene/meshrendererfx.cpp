// The mesh renderer node. Sections: creation; object and material slots; notifications;
// per-frame processing and the shader rebuild; drawing.
#include "fx/scene/meshrendererfx.h"

#include <fmt/format.h>

#include <algorithm>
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
#include "engine/pipeline/program_release.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/deferred/params.h"
#include "engine/renderer/indirect_builders.h"
#include "engine/renderer/instancing.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/raytrace/partition.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/skinning.h"
#include "engine/scene/debug_draw.h"
#include "engine/scene/geometry.h"
#include "engine/scene/material.h"
#include "engine/scene/resource_records.h"
#include "engine/scene/transform.h"
#include "engine/shaders/shader.h"
#include "fx/common/object_draw_blocks.h"
#include "fx/scene/object_submission.h"

// Puts Create under kTypeIndex so the graph can build this node by its index.
void install_meshrendererfx() { component_registry_install(meshrendererfx::kTypeIndex, &meshrendererfx::Create); }

namespace {

constexpr const char* kSlotRootMaterial = "flat";

// Boolean variables hold floats; above 0.5 counts as on.
bool on(const Cvar& c) { return c.value[0] > 0.5f; }

// A surface is drawn only when enabled, with an index buffer and at least one triangle.
bool drawable(const GeometrySurface* s) { return s && s->enabled && s->indexBuffer && s->triangleCount > 0; }

}  // namespace

// ---- creation --------------------------------------------------------------------------------

EngineComponent* meshrendererfx::Create(const std::string& name) { return new meshrendererfx(name); }

meshrendererfx::meshrendererfx(const std::string& name) : EngineComponent(kTypeIndex, name) {
  tree = new CvarTreeNode(name, nullptr);
  cvarTreeCurrent = tree;
  TransformVariables::Registration placement;
  placement.scaleFirst = true;
  transform.Register(placement);
  CvarTreeRegisterBool(&voxelize, "voxelize", 0);
  CvarTreeRegisterBool(&reflect, "reflect", 0);
  CvarTreeRegisterBool(&shadowCast, "shadow cast", 1);
  CvarTreeRegisterBool(&shadowReceive, "shadow receive", 1);
  CvarTreeRegisterBool(&hidden, "hidden", 0);
  CvarTreeRegisterFloat(&animationTime, "animation time", 0, 0, 1000);
  CvarTreeRegisterResource(&objectName, "object", "", ResourceType_Object);
  CvarTreeRegisterBool(&simplifiedForReflections, "simplified for reflections", 1);
  // Only these seven variables can be keyed; the others stay static.
  for (Cvar* keyable : {&scale, &rotation, &position, &voxelize, &shadowCast, &shadowReceive, &hidden})
    keyable->animatable = true;
  CvarTreePushBranch("Debug");
  CvarTreeRegisterText(&boundingBox, "Bounding Box", "");
  // Applies to the "Debug" branch just pushed, so "Bounding Box" is not written when the variables
  // are saved.
  cvarTreeCurrent->save = false;
  CvarTreePopBranch();
  CvarTreePushBranch("materials");
  // Kept so slots can later register, show or hide their branches under it.
  materialsBranch = cvarTreeCurrent;
  CvarTreePopBranch();
  tree->owner = this;
  CvarTreePopBranch();  // back to the root

  std::fill(std::begin(surfaceMaterialIndices), std::end(surfaceMaterialIndices), 0);
  // Nothing is submitted before the first Geometry pass.
  std::fill(std::begin(raytraceSurfaceIds), std::end(raytraceSurfaceIds), -1);
  slots.reserve(kMaxSurfaces);
  slotMaterials.reserve(kMaxSurfaces);

  objPin = AddInputPin("obj", {ResourceType_Object}, false);
  targetObjPin = AddInputPin("target obj", {ResourceType_Entity}, false);
  instPin = AddInputPin("inst", {ResourceType_Instancing}, false);
  vmPin = AddInputPin("vm", {ResourceType_VertexModifier, ResourceType_ModifierFactor}, true);
  fmPin = AddInputPin("fm", {ResourceType_ModifierFactor}, true);
  CreateMaterialCvars();
}

meshrendererfx::~meshrendererfx() {
  delete tree;  // the registered variables are members; the branch only points at them
  tree = nullptr;
  // The derived materials' programs are their own clones; the bases share the root's.
  std::set<const ShaderProgram*> shared;
  for (const SlotMaterials& m : slotMaterials)
    if (m.base) shared.insert({m.base->mainProgram, m.base->shadowProgram, m.base->geometryPassProgram});
  std::set<ShaderProgram*> released;
  // keepPrograms runs first so the slot's current programs are in its list. A program is released
  // only when it is not a base's and was not already released for another slot, so a program
  // listed by two slots is released once.
  for (size_t i = 0; i < slots.size() && i < slotMaterials.size(); ++i) {
    keepPrograms(i);
    for (ShaderProgram* p : slotMaterials[i].programs)
      if (p && !shared.count(p) && released.insert(p).second) grdProgramRelease(p);
    delete slots[i].material;
    delete slotMaterials[i].base;
  }
}

// ---- object and material slots ---------------------------------------------------------------

namespace {
// A link on "obj" wins over the name. A link whose output has no record, or a record that is not
// an object, gives null instead of falling back to the name.
ObjectResource* linkedOrNamedRecord(const InputPin* objPin, const Cvar& objectName) {
  if (objPin && !objPin->links.empty()) {
    OutputPin* output = find_output_pin_by_id(objPin->links.front());
    if (!output || !output->record || output->record->type != ResourceType_Object) return nullptr;
    return dynamic_cast<ObjectResource*>(output->record);
  }
  if (objectName.text.empty()) return nullptr;
  return dynamic_cast<ObjectResource*>(get_by_name_type(objectName.text, ResourceType_Object));
}
}  // namespace

Object* meshrendererfx::ResolveObject() {
  ObjectResource* record = linkedOrNamedRecord(objPin, objectName);
  return record ? record->object : nullptr;
}

Object* meshrendererfx::ResolveSimplifiedObject() {
  ObjectResource* record = linkedOrNamedRecord(objPin, objectName);
  return record ? record->simplifiedObject.get() : nullptr;
}

Material* meshrendererfx::makeSlotMaterial(size_t slot) {
  // Grows slotMaterials to cover the index; slots must already hold this index, since slots[slot]
  // is written below.
  if (slotMaterials.size() <= slot) slotMaterials.resize(slot + 1);
  Material* root = findRootMaterial(kSlotRootMaterial);
  // On a missing root, slots[slot].material keeps whatever it had.
  if (!root) return nullptr;  // reported while the node draws
  // The base shares the root's main and shadow programs; the destructor gathers the bases'
  // programs into its shared set so these are never released by this node.
  auto* base = new Material(root->name, root->kind, root->mainProgram, root->shadowProgram);
  base->root = root;
  delete slotMaterials[slot].base;
  slotMaterials[slot].base = base;
  Material* derived = deriveMaterial(base);
  // The list is rebuilt from the new derived material's programs.
  slotMaterials[slot].programs.clear();
  slots[slot].material = derived;
  keepPrograms(slot);
  return derived;
}

// Adds each program the slot's material now uses, without duplicates. It runs before and after
// calls that may give the material new programs, so the destructor can release every one of them.
void meshrendererfx::keepPrograms(size_t slot) {
  if (slot >= slots.size() || slot >= slotMaterials.size()) return;
  const Material* m = slots[slot].material;
  if (!m) return;
  std::vector<ShaderProgram*>& kept = slotMaterials[slot].programs;
  for (ShaderProgram* p : {m->mainProgram, m->shadowProgram, m->geometryPassProgram})
    if (p && std::find(kept.begin(), kept.end(), p) == kept.end()) kept.push_back(p);
}

void meshrendererfx::CreateMaterialCvars() {
  // A fresh node gets kSlotsAtCreation slots before any object is known.
  if (slots.empty()) {
    for (int i = 0; i < kSlotsAtCreation; ++i) slots.Add();
  }
  for (size_t i = 0; i < slots.size(); ++i) {
    if (!slots[i].material) makeSlotMaterial(i);
    slots.RegisterBranch(i, materialsBranch, this);
  }
  CvarTreePrune(materialsBranch);
}

uint32_t meshrendererfx::surfaceCount(const Geometry* geometry) {
  if (!geometry) return 0;
  const size_t n = geometry->surfaces.size();
  // Warns once per geometry pointer; a geometry with more surfaces than kMaxSurfaces draws only
  // the first kMaxSurfaces of them.
  if (n > size_t(kMaxSurfaces) && warnedSurfaceCount != geometry) {
    warnedSurfaceCount = geometry;
    LOG_WARN("Mesh renderer <%s>: the object has %d surfaces; only the first %d are drawn", name.c_str(), int(n),
             kMaxSurfaces);
  }
  return uint32_t(std::min(n, size_t(kMaxSurfaces)));
}

void meshrendererfx::RebuildMaterialCvars(bool copy) {
  if (!object || !object->geometry) return;
  const Geometry* geometry = object->geometry;
  const size_t n = surfaceCount(geometry);
  while (slots.size() < n) {
    const size_t i = slots.size();
    slots.Add();
    makeSlotMaterial(i);
    slots.RegisterBranch(i, materialsBranch, this);
  }
  for (size_t i = 0; i < slots.size(); ++i) {
    const GeometrySurface* surface = i < n ? geometry->surfaces[i] : nullptr;
    // With copy set (the object name changed) the surface's settings overwrite the slot; without
    // it (the record was replaced) the slot keeps its values.
    if (surface && copy) slots.CopySurface(i, *surface);
    slots.ShowBranch(i, materialsBranch, surface);
  }
}

void meshrendererfx::SetSlotShaderText(size_t i) { slots.ApplyShaderText(i); }

// ---- notifications ---------------------------------------------------------------------------

void meshrendererfx::RebuildDependencies() {
  // Cleared first so the object is resolved again from the current link or name.
  object = nullptr;
  CreateMaterialCvars();
  object = ResolveObject();
  RegisterMaterialCvars();
}

void meshrendererfx::VariablesLoaded() {
  object = ResolveObject();
  RegisterMaterialCvars();
  for (size_t i = 0; i < slots.size(); ++i) SetSlotShaderText(i);
  // A countdown of 1 makes the next RebuildShaders inject the modifiers.
  shaderCountdown = 1;
}

void meshrendererfx::VariableChanged(Cvar* variable) {
  if (!variable) return;
  // The name is used only while "obj" has no link; a linked object ignores it.
  if (variable == &objectName && objPin->links.empty()) {
    object = ResolveObject();
    RebuildMaterialCvars(true);
  }
  // The slot set decides, from the variable, whether the countdown restarts at kSettleFrames or
  // keeps its value.
  shaderCountdown = slots.ShaderVariableChanged(variable, shaderCountdown, kSettleFrames);
}

bool meshrendererfx::VariableResourceReplaced(Cvar* variable, Resource*, Resource*) {
  LOG_INFO("Resource modified. Rebuilding materials");
  // The record's new object is read without copying its surfaces, so the slot values stay.
  if (variable == &objectName && objPin->links.empty()) {
    object = ResolveObject();
    RebuildMaterialCvars(false);
  }
  return true;
}

void meshrendererfx::InputChanged(int inputPinId) {
  if (inputPinId == objPin->id) {
    RebuildDependencies();
    // The entity pin, when present, is reported as changed as well.
    if (entityPin) graphNotifyInputChanged(entityPin->id);
  } else if (inputPinId == vmPin->id || inputPinId == fmPin->id) {
    // A change of the linked modifiers waits kSettleFrames frames before they are injected.
    shaderCountdown = kSettleFrames;
  }
}

std::vector<int> meshrendererfx::GetObjectIds() {
  std::vector<int> ids;
  // Only ids written by the last Geometry pass that reached a partition.
  for (int id : raytraceSurfaceIds)
    if (id != -1) ids.push_back(id);
  return ids;
}

// ---- per-frame processing and the shader rebuild ---------------------------------------------

Matrix meshrendererfx::LocalMatrix() const { return transform.LocalMatrix(); }

void meshrendererfx::reportMissingMaterials() {
  const Geometry* g = object->geometry;
  const uint32_t n = std::min<uint32_t>(surfaceCount(g), uint32_t(slots.size()));
  int missing = 0;
  // Counts enabled surfaces whose slot has no material: 3 such surfaces of 4 report "3 surface(s)
  // not drawn".
  for (uint32_t i = 0; i < n; ++i)
    if (g->surfaces[i]->enabled && !slots[i].material) ++missing;
  if (missing)
    componentReportStatus(this, kComponentStatusError,
                          fmt::format("Material \"{0}\" is missing: {1} surface(s) not drawn", kSlotRootMaterial, missing));
}

void meshrendererfx::Process(RenderRegistry* registry, const FrameContext*) {
  const Matrix local = LocalMatrix();
  // Read before RebuildShaders decrements it: a countdown of 1 becomes 0 there, yet this frame
  // still counts as unsettled, since the programs change in it.
  const bool programsSettled = shaderCountdown == 0;  // (not rebuilt in this frame either)
  RebuildShaders();
  if (registry) {
    PassRegistration registration([this](Camera* camera, Matrix const* world, Renderer::Pass pass,
                                         const FrameContext& frame) { Draw(camera, world, pass, frame); },
                                  this, local);
    registration.kind = kPassKindDefault;
    // The object's box holds what is drawn unless the vertices move on the GPU (skinning, vertex
    // modifiers, instances) or come from another node, which may not keep the box up to date.
    if (object && object->geometry && !objectSkinned(object) && objPin->links.empty() && vmPin->links.empty() &&
        vertexModifiers.transformBlock.empty() && !instancingLinkedBuffers(instPin)) {
      // Fixed bounds: the node's own mesh, posed by no skinning, vertex modifier or instance set.
      registration.SetBounds(object->bounds);
      registration.surfacesFollowVariables = true;
    } else if (object && object->geometry) {
      // Unseen changes are reported only when the node casts shadows.
      registration.changesUnseen = on(shadowCast);
      // Skinning poses the vertices at the node's "animation time"; instances, vertex modifiers and
      // another node's geometry are made by the components linked in, once the programs are
      // rebuilt for them.
      registration.unseenFollowsInputs = programsSettled;
      // Its own mesh moved by vertex modifiers alone, with the programs made for those linked now:
      // bounded once the frame places the modifiers.
      if (!objectSkinned(object) && objPin->links.empty() && !instancingLinkedBuffers(instPin) && programsSettled)
        registration.placedBounds = vertexModifiedBounds(pinLinkedRecords(vmPin), object->bounds);
    }
    registry->passes.push_back(std::move(registration));
  }
  // The object may appear after loading; it then gets the same setup as in VariablesLoaded.
  if (!object) {
    object = ResolveObject();
    if (object) {
      RegisterMaterialCvars();
      for (size_t i = 0; i < slots.size(); ++i) SetSlotShaderText(i);
      shaderCountdown = 1;
    }
  }
  if (!object || !object->geometry) return;
  Geometry* g = object->geometry;
  if (GeometryNeedsUpload(g)) GeometryUpdate(g);
  const uint32_t n = surfaceCount(g);
  // The slots grow to cover the added surfaces.
  if (slots.size() < n) RegisterMaterialCvars();  // the geometry gained surfaces

  bool full = false;
  for (uint32_t i = 0; i < n && i < slots.size(); ++i) {
    if (!g->surfaces[i]->enabled) {
      surfaceMaterialIndices[i] = 0;
      continue;
    }
    SurfaceMaterial record = slots.Record(uuid, i, on(voxelize), on(reflect), on(shadowCast), on(shadowReceive));
    record.spareFlag = 0;
    // Entry 0 is the default; surfaces past the full table share it.
    if (materialCount >= kMaterialTableSize) {
      // No entry left: the surface draws with the default entry.
      full = true;
      surfaceMaterialIndices[i] = 0;
      continue;
    }
    surfaceMaterialIndices[i] = materialTableAppend(record);
  }
  if (full && !tableFullWarned)
    LOG_WARN("Mesh renderer <%s>: the material table is full (%d entries); surfaces without an entry draw with "
             "the default material",
             name.c_str(), kMaterialTableSize);
  // Reset on a frame with room, so a table that fills again is warned about again.
  tableFullWarned = full;
  reportMissingMaterials();
}

void meshrendererfx::RebuildShaders() {
  if (!object) {
    object = ResolveObject();
    if (object) RegisterMaterialCvars();
  }
  if (object && object->geometry && shaderCountdown > 0) {
    // With countdown 3 the frames see 3, then 2, then 1; only the third injects, leaving 0.
    const int before = shaderCountdown--;
    if (before == 1) {
      ui_event_log_add(event_log(), "Rebuild shader. Inject modifiers\n");
      injectVertexModifiers(pinLinkedRecords(vmPin), &vertexModifiers);
      // Fragment factors are injected after the vertex modifiers and are given their parameter
      // count.
      injectModifierFactors(pinLinkedRecords(fmPin), int(vertexModifiers.params.size()), &fragmentModifiers);
      const uint32_t n = std::min<uint32_t>(surfaceCount(object->geometry), uint32_t(slots.size()));
      for (uint32_t i = 0; i < n; ++i) {
        // Only slots of surfaces that are drawn get the blocks.
        pasteModifierBlocks(slots[i].material, vertexModifiers, &fragmentModifiers);
      }
    }
  }
  // Reported on every frame while the injection stays failed.
  if (vertexModifiers.failed) componentReportStatus(this, kComponentStatusError, vertexModifiers.errorText);
  if (fragmentModifiers.failed) componentReportStatus(this, kComponentStatusError, fragmentModifiers.errorText);
}

// ---- drawing ---------------------------------------------------------------------------------

void meshrendererfx::Draw(Camera* camera, Matrix const* world, Renderer::Pass pass, const FrameContext& frame) {
  if (!object || !object->geometry || !world) return;
  // Deferred always draws; Shadowmap only with "shadow cast"; Geometry goes on below; other passes
  // draw nothing.
  if (pass == Renderer::Deferred || (pass == Renderer::Shadowmap && on(shadowCast))) {
    drawSurfaces(camera, world, pass, frame);
    return;
  }
  if (pass != Renderer::Geometry) return;

  // Skinning; a simplified copy is posed with the object's animation.
  const float time = animationTime.value[0];
  apply_skinning(object, 0, time);
  Object* simplified = on(simplifiedForReflections) ? ResolveSimplifiedObject() : nullptr;
  if (simplified && !simplified->geometry) simplified = nullptr;
  // The copy borrows the object's animation just for this pose at the same time, then gets its own
  // back.
  if (simplified && object->animation) {
    ObjectAnimation* own = simplified->animation;
    simplified->animation = object->animation;
    apply_skinning(simplified, 0, time);
    simplified->animation = own;
  }

  // The per-surface indexed-draw arguments, counted on the GPU (kept while their sources hold).
  Geometry* g = object->geometry;
  if (GeometryNeedsUpload(g)) GeometryUpdate(g);
  const uint32_t n = surfaceCount(g);
  // Cleared on every Geometry pass, so arguments from an earlier pass are never used.
  argumentCount = 0;
  indirectArguments = {};
  if (n && g->information) {
    const BufferBinding instanceParams =
        instancingArgumentParams(instancingLinkedBuffers(instPin), defaultInstanceParams());
    // An instance set's asked-for count, all the records read of its block, is only uploaded.
    indirectArguments = keptDrawElementsIndirect(keptArguments, g->information, n, instanceParams, true);
    argumentCount = n;
  }
  // drawSurfaces uses the arguments only while the pass count still matches this stamp.
  argumentsPass = processingPassCount;

  const Matrix local = LocalMatrix();
  debugDrawRegister(this, camera, local, *world, object->bounds, DebugDrawShape_Box);

  Object* target = simplified ? simplified : object;
  // This frame's ids only: none when there is no partition to submit to.
  std::fill(std::begin(raytraceSurfaceIds), std::end(raytraceSurfaceIds), -1);
  RaytracePartition* partition = frame.partition;
  if (!partition) return;
  if (GeometryNeedsUpload(target->geometry)) GeometryUpdate(target->geometry);
  // The geometry is uploaded even when neither voxelize nor reflect is on; nothing is submitted
  // then.
  if (!on(voxelize) && !on(reflect)) return;

  ShaderProgram* program = nullptr;
  if (!slots.empty() && slots[0].material) {
    // getMaterialProgram may give the material new programs; the calls around it record them for
    // release.
    keepPrograms(0);
    program = getMaterialProgram(slots[0].material, MaterialPassGeometry);
    keepPrograms(0);
  }
  // While the partition keeps its grid, or keeps this object's surfaces where they are, the
  // surfaces are only counted (their vertices and faces stay those written before): nothing goes
  // to the GPU, and nothing is timed either.
  const bool submitting = objectSurfacesWritten(program, target, partition, instancingLinkedBuffers(instPin));
  const std::string geometryLabel =
      submitting ? fmt::format("MeshRenderer:{0}:GEOM:{1}", name, renderPassName(pass)) : std::string();
  if (submitting) gpuMarkerBegin(geometryLabel.c_str());
  {
    // Optional so the timer exists only while submitting and ends with the block, before the
    // marker closes.
    std::optional<GpuProfilerScope> timing;
    if (submitting) timing.emplace(geometryLabel.c_str(), false);
    if (program && submitting) {
      ResourceSet set = bindSceneMaterialsAndLights();
      bindGeometryAttributes(target->geometry, &set);
      instancingBindLinkedBuffers(instPin, &set, "");
      for (const auto& [bindingName, binding] : vertexModifiers.params) set[bindingName] = binding;
      fillTransformParams(transformParams, *world, camera, true);
      set["TransformParamsBuffer"] = BufferBinding::constants(transformParams, sizeof transformParams);
      transformObjectGeometry(program, set, target, partition, instancingLinkedBuffers(instPin));
    }
  }
  if (submitting) gpuMarkerEnd();

  const std::string surfaceLabel =
      submitting ? fmt::format("MeshRenderer:{0}:SURF:{1}", name, renderPassName(pass)) : std::string();
  if (submitting) gpuMarkerBegin(surfaceLabel.c_str());
  // Surfaces are drawn with a program even when only counted, so this frame's ids are written
  // either way.
  if (program) {
    std::optional<GpuProfilerScope> timing;
    if (submitting) timing.emplace(surfaceLabel.c_str(), false);
    const uint32_t targetSurfaces = surfaceCount(target->geometry);
    for (uint32_t i = 0; i < targetSurfaces; ++i) {
      if (!drawable(target->geometry->surfaces[i])) continue;
      const std::string label = fmt::format("{0} SRF:{1}", name, i);
      raytraceSurfaceIds[i] =
          drawObjectSurfaces(target, label.c_str(), int(i), partition, uint32_t(surfaceMaterialIndices[i]),
                             instancingLinkedBuffers(instPin), on(voxelize), on(reflect));
    }
  }
  if (submitting) gpuMarkerEnd();
}

void meshrendererfx::drawSurfaces(Camera* camera, Matrix const* world, Renderer::Pass pass, const FrameContext& frame) {
  const std::string label = fmt::format("MeshRenderer:{0}:{1}", name, renderPassName(pass));
  GpuProfilerScope timing(label.c_str(), false);
  gpuMarkerBegin(label.c_str());
  Geometry* g = object->geometry;
  if (GeometryNeedsUpload(g)) GeometryUpdate(g);
  GFXAPI::Framebuffer* framebuffer = frame.target;
  // Arguments are valid in the frame whose Geometry pass built them. A linked set's placed count is
  // counted on the GPU by its generation, which may run after that pass: the records are looked at
  // again before its draws (kept while its block is not uploaded again).
  if (argumentsPass == processingPassCount && indirectArguments.source && argumentCount && g->information)
    if (InstancingBuffers* instances = instancingLinkedBuffers(instPin))
      indirectArguments = keptDrawElementsIndirect(keptArguments, g->information, argumentCount,
                                                   instancingArgumentParams(instances, defaultInstanceParams()), true);
  const bool arguments = argumentsPass == processingPassCount && indirectArguments.source && argumentCount;
  if (!framebuffer) {
    // Static: reported once per process, shared by every mesh renderer.
    static bool reported = false;
    if (!reported) {
      reported = true;
      LOG_ERROR("Mesh renderer <%s>: no current framebuffer in the %s pass; nothing drawn", name.c_str(),
                renderPassName(pass).c_str());
    }
  } else if (arguments) {
    fillTransformParams(transformParams, *world, camera, false);
    const uint32_t n = std::min({surfaceCount(g), argumentCount, uint32_t(slots.size())});
    for (uint32_t i = 0; i < n; ++i) {
      // With kArgumentStride as the size of one record, surface 2 reads at 2 * kArgumentStride
      // even when surface 1 is skipped.
      const uint32_t offset = i * kArgumentStride;  // every surface keeps its place, drawn or not
      GeometrySurface* surface = g->surfaces[i];
      if (!drawable(surface) || !slots[i].material) continue;
      const int index = surfaceMaterialIndices[i];
      // A surface without an entry of its own (index 0) keeps its slot's visibility and sidedness.
      const bool own = index > 0 && index < kMaterialTableSize;
      const bool visible = own ? materialTable[index].visible != 0 : on(slots[i][MATERIAL_SLOT_VISIBLE]);
      const bool doublesided = own ? materialTable[index].doublesided != 0 : on(slots[i][MATERIAL_SLOT_DOUBLESIDED]);
      if (!visible) continue;
      RenderState state = currentRenderState();
      // Double-sided surfaces set cull to 2; others keep the current state's culling.
      if (doublesided) state.cull = 2;
      RenderContext context;
      // The G-buffer program reads only the textures the surface's entry has.
      const SurfaceMaterial& entry = materialTable[own ? index : 0];
      const uint32_t layout = materialTextureLayout(entry);
      keepPrograms(i);
      // BeginRenderGfx may give the material new programs, so they are recorded before and after.
      const bool begun = BeginRenderGfx(context, slots[i].material, int(pass), layout, framebuffer, state);
      keepPrograms(i);
      if (!begun) continue;
      ResourceSet set = bindSceneMaterialsAndLights();
      bindGeometryAttributes(g, &set);
      instancingBindLinkedBuffers(instPin, &set, "");
      for (const auto& [bindingName, binding] : vertexModifiers.params) set[bindingName] = binding;
      for (const auto& [bindingName, binding] : fragmentModifiers.params) set[bindingName] = binding;
      // The frame's time and its delta, in that order.
      const float pair[2] = {frame.timestep.time, frame.timestep.delta};
      bindGlobalVariables(&set, pair);
      set["TransformParamsBuffer"] = BufferBinding::constants(transformParams, sizeof transformParams);
      BaseMaterialProperties base;
      // Surfaces without an entry of their own read the default entry 0.
      base.materialIndex = own ? index : 0;
      base.tagMask = GetTagMask();
      set["BaseMaterialPropertiesBuffer"] = BufferBinding::constants(&base, sizeof base);
      materialBindTextures(context, entry);
      BindBuffers(context, set);
      DrawIndexedIndirect(context, surface->indexBuffer, indirectArguments, offset);
      EndRender(context);
    }
  }
  gpuMarkerEnd();
  GpuProfilerEnd(timing);
}
