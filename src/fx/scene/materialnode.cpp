/*
 * Derives one material from the root "flat", registers the slot's variables and five override
 * switches on a new tree, and publishes a MaterialResource both in the current resource manager
 * and on the "mat" pin. Variable changes copy the switches into the record and may call Notify,
 * which drops nested calls. Edits of the shader text restart a countdown that Process runs down to
 * one delayed announcement. The destructor removes the record from the manager it was entered
 * into, clears the pins, then frees the record, the tree and the derived material. Export passes
 * the variables to a process-wide sink function pointer.
 */
#include "fx/scene/materialnode.h"

#include <fmt/format.h>

#include "engine/core/log.h"
#include "engine/graph/cvar_file.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/registry.h"
#include "engine/graph/resource.h"
#include "engine/pipeline/program_release.h"
#include "engine/scene/material.h"
#include "engine/shaders/shader.h"

namespace {
// Process-wide and shared by every material node; while it is null, Export only warns.
MaterialExportSink exportSink = nullptr;

// The slot's own material: programs cloned from the root "flat". Null when there is no "flat".
Material* deriveFromFlat() {
  Material* flat = findRootMaterial("flat");
  return flat ? deriveMaterial(flat) : nullptr;
}

// Releases the programs the material cloned (never its root's) and the material.
void releaseDerived(Material* material) {
  if (!material) return;
  const Material* root = material->root;
  // A program counts as shared when it is one of the root's three; those belong to the root and
  // are left alone.
  auto shared = [root](const ShaderProgram* p) {
    return root && (p == root->mainProgram || p == root->shadowProgram || p == root->geometryPassProgram);
  };
  ShaderProgram* programs[] = {material->mainProgram, material->shadowProgram, material->geometryPassProgram};
  for (int i = 0; i < 3; ++i) {
    ShaderProgram* p = programs[i];
    bool seen = false;
    // One program can fill more than one field, so each distinct pointer is released once: with
    // main == shadow, two releases happen at most, not three.
    for (int j = 0; j < i; ++j) seen = seen || programs[j] == p;
    if (p && !seen && !shared(p)) grdProgramRelease(p);
  }
  delete material;
}
}  // namespace

MaterialExportSink materialnodeSetExportSink(MaterialExportSink sink) {
  // Returning the old sink lets a caller put it back afterwards.
  MaterialExportSink previous = exportSink;
  exportSink = sink;
  return previous;
}

std::string materialnode::ResourceName(const std::string& nodeName) {
  return fmt::format("Material Nodes/{0}", nodeName);
}

materialnode::materialnode(const std::string& name) : EngineComponent(kTypeIndex, name) {
  slot.material = deriveFromFlat();

  tree = new CvarTreeNode(name, nullptr);
  // The registration calls below add to cvarTreeCurrent, so it has to point at the new tree before
  // them.
  cvarTreeCurrent = tree;
  CvarTreeRegisterButton(&exportToJson, "Export to JSON");
  CvarTreeRegisterButton(&triggerResourceUpdate, "Trigger Resource Update");
  MaterialSlotSetDefaults(&slot, kMaterialSlotShowTerminateRaytracing);
  MaterialSlotRegisterCvars(&slot);
  CvarTreeRegisterBool(&overrideProperties, "Override Properties", 1.0f);
  CvarTreeRegisterBool(&overrideColor, "Override Color", 1.0f);
  CvarTreeRegisterBool(&overrideTextures, "Override Textures", 1.0f);
  CvarTreeRegisterBool(&overrideTextureMapping, "Override Texture Mapping", 1.0f);
  CvarTreeRegisterBool(&overrideShader, "Override Shader", 1.0f);
  CvarTreePopBranch();
  tree->owner = this;

  OutputPin* out = AddOutputPin("mat", ResourceType_Material);
  resource = new MaterialResource(ResourceName(name));
  resource->slot = &slot;
  out->record = resource;
  // Kept so the destructor removes the record from this manager even if currentResources changes
  // later.
  publishedIn = currentResources;
  // On a name clash the node still publishes on its pin; only lookup by name misses it.
  if (!resInsert(publishedIn, resource))
    LOG_WARN("Material node <%s>: the name <%s> is taken; renderers cannot find this material by it", name.c_str(),
             resource->name.c_str());

  // Without the root there is nothing to derive from: the node stays, publishes its variables and
  // has no material of its own.
  if (!slot.material)
    componentReportStatus(this, kComponentStatusError,
                          "Root material <flat> not found: this material node has no material");
}

materialnode::~materialnode() {
  if (publishedIn) {
    // Erased only while the name still maps to this record, so another record entered under that
    // name stays.
    auto it = publishedIn->resources.find(resource->name);
    if (it != publishedIn->resources.end() && it->second == resource) publishedIn->resources.erase(it);
  }
  // Pins drop the pointer before the delete below, so none keeps a freed record.
  for (OutputPin* pin : outputs)
    if (pin->record == resource) pin->record = nullptr;
  delete resource;
  delete tree;
  releaseDerived(slot.material);
  slot.material = nullptr;
}

EngineComponent* materialnode::Create(const std::string& name) { return new materialnode(name); }

void materialnode::Notify() {
  // A node whose own override names its record, or two nodes naming each other, would announce
  // forever: an announcement that comes back to this node while it is being told is dropped.
  if (notifying || !currentResources) return;
  notifying = true;
  resNotifyModified(currentResources, resource);
  notifying = false;
}

void materialnode::RefreshOverrideFlags() {
  resource->overrideTextures = overrideTextures.value[0] > 0.5f;
  resource->overrideTextureMapping = overrideTextureMapping.value[0] > 0.5f;
  resource->overrideProperties = overrideProperties.value[0] > 0.5f;
  resource->overrideColor = overrideColor.value[0] > 0.5f;
  resource->overrideShader = overrideShader.value[0] > 0.5f;
}

void materialnode::VariablesLoaded() {
  MaterialSlotSetShaderCode(slot.material, slot[MATERIAL_SLOT_SHADER].text);
  RefreshOverrideFlags();
  // With "Override Shader" on, loading announces at once and, through countdown = 1, once more on
  // the next frame.
  if (overrideShader.value[0] > 0.5f) Notify();
  countdown = 1;
}

void materialnode::Process(RenderRegistry*, const FrameContext*) {
  // 0 means idle. An edit sets 50; the frames seeing 50 down to 2 only count, and the frame seeing
  // 1 sets 0 and announces. Another edit meanwhile restarts at 50.
  if (countdown < 1) return;
  const bool due = countdown == 1;
  --countdown;
  if (due) Notify();
}

void materialnode::VariableChanged(Cvar* variable) {
  if (variable == &slot[MATERIAL_SLOT_SHADER]) {
    countdown = kShaderEditSettleFrames;
    // The text reaches the material at once; only the announcement waits.
    MaterialSlotSetShaderCode(slot.material, variable->text);
  } else if (variable == &exportToJson) {
    Export();
  } else if (variable == &triggerResourceUpdate) {
    Notify();
  }
  RefreshOverrideFlags();
  // Switching "Override Shader" off also announces, so renderers naming the record learn of it.
  if (overrideShader.value[0] > 0.5f || variable == &overrideShader) Notify();
}

void materialnode::NameChanged() { rename_resource(resource, ResourceName(name)); }

void materialnode::Export() {
  if (!exportSink) {
    LOG_WARN("Material node <%s>: there is no file-name prompt to export with; nothing written", name.c_str());
    return;
  }
  MaterialExportRequest request;
  request.nodeName = name;
  // A node named "Steel" proposes "Steel.mat.json"; the text is taken now, at the button press.
  request.proposedPath = name + ".mat.json";
  request.text = CvarTreeToString(tree);
  exportSink(request);
}

void install_materialnode() { component_registry_install(materialnode::kTypeIndex, &materialnode::Create); }
