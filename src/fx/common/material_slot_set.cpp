/*
 * Keeps the slots in a vector addressed by index. RegisterBranch and ShowBranch build the same
 * branch name from that index, so both reach one branch "Material {i}" below the given parent.
 * Edits are matched by comparing a variable's address against each slot's shader and override
 * variables, which relies on the slots never moving after registration.
 */
#include "fx/common/material_slot_set.h"

#include <fmt/format.h>

#include <string>

#include "engine/graph/cvar.h"
#include "engine/graph/resource.h"
#include "engine/scene/geometry.h"

namespace {
std::string branchName(size_t i) { return fmt::format("Material {0}", i); }
}  // namespace

// Defaults are set here, before any registration, so registering later takes the values a loaded
// file left in the branch.
MaterialSlot& MaterialSlotSet::Add() {
  slots_.emplace_back();
  MaterialSlotSetDefaults(&slots_.back(), kMaterialSlotShowTerminateRaytracing);
  return slots_.back();
}

void MaterialSlotSet::RegisterBranch(size_t i, CvarTreeNode* parent, EngineComponent* owner) {
  // The push changes the current branch, and the owner is set on the branch it made current.
  // Restoring `previous` then leaves the caller's current branch unchanged.
  CvarTreeNode* previous = cvarTreeCurrent;
  CvarTreePushBranch(branchName(i), 2, parent);
  MaterialSlotRegisterCvars(&slots_[i]);
  cvarTreeCurrent->owner = owner;
  cvarTreeCurrent = previous;
}

void MaterialSlotSet::CopySurface(size_t i, const GeometrySurface& surface) {
  MaterialSlot& s = slots_[i];
  // Diffuse and emissive copy all four components; the three scalars go to value[0].
  for (int k = 0; k < 4; ++k) {
    s[MATERIAL_SLOT_DIFFUSE].value[k] = surface.diffuse[k];
    s[MATERIAL_SLOT_EMISSIVE].value[k] = surface.emissive[k];
  }
  s[MATERIAL_SLOT_TRANSPARENCY].value[0] = surface.transparency;
  s[MATERIAL_SLOT_ROUGHNESS].value[0] = surface.roughness;
  s[MATERIAL_SLOT_METALNESS].value[0] = surface.metalness;
}

void MaterialSlotSet::ShowBranch(size_t i, CvarTreeNode* parent, const GeometrySurface* surface) {
  CvarTreeNode* branch = CvarTreeFindBranch(branchName(i), 2, parent);
  if (!branch) return;
  // Visibility and saving both follow whether a surface is given.
  branch->visible = surface != nullptr;
  branch->save = surface != nullptr;
  branch->label = surface ? surface->name : std::string();
}

void MaterialSlotSet::ApplyShaderText(size_t i) {
  // An index past the end is ignored.
  if (i >= slots_.size()) return;
  const MaterialSlot& slot = slots_[i];
  std::string text = slot[MATERIAL_SLOT_SHADER].text;
  const std::string& overrideName = slot[MATERIAL_SLOT_OVERRIDE].text;
  // The override's text is used only when the named material exists, overrides the shader and has
  // a slot; otherwise the slot's own text goes to its material.
  if (!overrideName.empty()) {
    auto* resource = dynamic_cast<MaterialResource*>(get_by_name_type(overrideName, ResourceType_Material));
    if (resource && resource->overrideShader && resource->slot) text = (*resource->slot)[MATERIAL_SLOT_SHADER].text;
  }
  MaterialSlotSetShaderCode(slot.material, text);
}

int MaterialSlotSet::ShaderVariableChanged(const Cvar* variable, int countdown, int settleFrames) {
  for (size_t i = 0; i < slots_.size(); ++i) {
    // An edit of "shader" restarts the wait at settleFrames. An edit of "Material Override" makes
    // the countdown 1 and applies the text at once.
    if (variable == &slots_[i][MATERIAL_SLOT_SHADER]) {
      countdown = settleFrames;
      ApplyShaderText(i);
    } else if (variable == &slots_[i][MATERIAL_SLOT_OVERRIDE]) {
      countdown = 1;
      ApplyShaderText(i);
    }
  }
  return countdown;
}

SurfaceMaterial MaterialSlotSet::Record(uint64_t owner, size_t i, bool voxelize, bool reflect, bool shadowCast,
                                        bool shadowReceive) const {
  SurfaceMaterial record;
  // The collected record is then given the caller's four switches, which overwrite whatever
  // MaterialSlotCollect set for them.
  MaterialSlotCollect(owner, &slots_[i], &record);
  record.voxelize = voxelize;
  record.reflect = reflect;
  record.shadowCast = shadowCast;
  record.shadowReceive = shadowReceive;
  return record;
}
