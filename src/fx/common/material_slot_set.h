#pragma once
// The material slots of a node that draws an object's surfaces (the mesh renderer, the
// primitive): one MaterialSlot per surface, each registered in a branch "Material {i}" below the
// node's materials branch, its values taken from the surface's own material on request, its
// branch shown, saved and labelled only while the object has that surface, and its "shader" text
// (or the overriding material node's) handed to the slot's material. The node keeps making and
// releasing the slot materials; the set holds what both nodes say the same way. Main thread only.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/renderer/material_slot.h"
#include "engine/renderer/material_table.h"

class EngineComponent;
struct CvarTreeNode;
struct GeometrySurface;

class MaterialSlotSet {
 public:
  // Registered variables never move: reserve the most slots the node will have before the first Add.
  void reserve(size_t n) { slots_.reserve(n); }
  size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  MaterialSlot& operator[](size_t i) { return slots_[i]; }
  const MaterialSlot& operator[](size_t i) const { return slots_[i]; }
  std::vector<MaterialSlot>::iterator begin() { return slots_.begin(); }
  std::vector<MaterialSlot>::iterator end() { return slots_.end(); }
  std::vector<MaterialSlot>::const_iterator begin() const { return slots_.begin(); }
  std::vector<MaterialSlot>::const_iterator end() const { return slots_.end(); }

  // A new slot at the end with its defaults set ("terminate raytracing" shown), so registering
  // it afterwards takes over the values a loaded file left in its branch.
  MaterialSlot& Add();
  // Registers slot i's variables into the branch "Material {i}" below `parent` (found or made),
  // owned by `owner`; the current branch is left as it was.
  void RegisterBranch(size_t i, CvarTreeNode* parent, EngineComponent* owner);
  // Slot i's diffuse, emissive, transparency, roughness and metalness from the surface's values.
  void CopySurface(size_t i, const GeometrySurface& surface);
  // Shows, saves and labels slot i's branch with the surface's name; hides it (unsaved, no
  // label) for a null surface. Nothing without the branch.
  void ShowBranch(size_t i, CvarTreeNode* parent, const GeometrySurface* surface);
  // Slot i's shader text (its own "shader", or the overriding material node's when that
  // material overrides the shader) to its material.
  void ApplyShaderText(size_t i);
  // An edited variable: a slot's "shader" applies its text and gives `settleFrames`, its
  // "Material Override" applies the text and gives 1; any other variable gives `countdown` back.
  int ShaderVariableChanged(const Cvar* variable, int countdown, int settleFrames);
  // Slot i's material-table entry for `owner` with the node's four switches.
  SurfaceMaterial Record(uint64_t owner, size_t i, bool voxelize, bool reflect, bool shadowCast,
                         bool shadowReceive) const;

 private:
  std::vector<MaterialSlot> slots_;
};
