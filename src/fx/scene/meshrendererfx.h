#pragma once
// The mesh renderer node ("Meshrenderer"): puts one Object into the scene.
//
// The object comes from the first link of "obj" or, without a link, from the resource the
// "object" variable names. Each surface of the object has a material slot (a branch
// "materials/Material {i}" of 27 variables) drawn with a material of its own derived from the
// built-in "flat"; the slots only grow (4 at creation), and those beyond the surface count stay,
// hidden and unsaved. The shader text of the "vm" and "fm" modifier inputs is pasted into the
// slot materials when the rebuild countdown fires (50 frames after a relink or a "shader" edit,
// the next frame after a "Material Override" change or loading).
//
// Every frame Process appends one material-table entry per enabled surface and pushes one
// registration whose callback draws: Geometry (skinning, the per-surface indexed-draw arguments
// computed on the GPU, the ray-trace submission when voxelized or reflected), then Deferred and
// Shadowmap (one DrawIndexedIndirect per surface). Main thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/api/grd_buffer.h"
#include "engine/core/math.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/renderer/indirect_builders.h"
#include "engine/renderer/material_slot.h"
#include "engine/renderer/render_registry.h"
#include "engine/renderer/snippet_injection.h"
#include "fx/common/material_slot_set.h"
#include "fx/common/transform_variables.h"

struct Camera;
struct Geometry;
struct Material;
struct Object;
struct ShaderProgram;

// Puts the class's create function into the component registry.
void install_meshrendererfx();

class meshrendererfx : public EngineComponent {
 public:
  static constexpr int kTypeIndex = 1;
  // Surfaces an object may have here; further surfaces are neither drawn nor given a slot.
  static constexpr int kMaxSurfaces = 256;
  static constexpr int kSlotsAtCreation = 4;
  // Frames a relink or a "shader" edit waits before the programs are rebuilt.
  static constexpr int kSettleFrames = 50;
  // Bytes of one surface's indexed-draw arguments.
  static constexpr uint32_t kArgumentStride = 20;

  static EngineComponent* Create(const std::string& name);
  explicit meshrendererfx(const std::string& name);
  ~meshrendererfx() override;

  CvarTreeNode* GetCvarTree() override { return tree; }
  bool GetTransformVariables(Cvar*& p, Cvar*& r, Cvar*& s) override { return transform.Get(p, r, s); }
  void InputConnected(int inputPinId) override { InputChanged(inputPinId); }
  void InputDisconnected(int inputPinId) override { InputChanged(inputPinId); }
  void RebuildDependencies() override;
  void VariablesLoaded() override;
  void Process(RenderRegistry* registry, const FrameContext* frame) override;
  void VariableChanged(Cvar* variable) override;
  bool VariableResourceReplaced(Cvar* variable, Resource* oldResource, Resource* newResource) override;
  void InputChanged(int inputPinId) override;
  // The partition indices of the surfaces submitted in this frame's Geometry pass.
  std::vector<int> GetObjectIds() override;

  // The object of the first "obj" link, else of the "object" variable; null when there is none.
  Object* ResolveObject();
  // The same record's simplified copy, or null.
  Object* ResolveSimplifiedObject();
  // At creation and on rewiring: the first 4 slots, a material and a branch for every slot.
  void CreateMaterialCvars();
  // Grows the slots to the object's surface count; shows, saves and labels exactly those.
  void RegisterMaterialCvars() { RebuildMaterialCvars(false); }
  // As RegisterMaterialCvars; with `copy`, each surface's colours and properties are first
  // taken from the surface's own material values.
  void RebuildMaterialCvars(bool copy);
  // Counts the rebuild down and, when it fires, pastes the modifier text into the slot
  // materials; reports failed modifier wiring every call.
  void RebuildShaders();
  // The registration's callback.
  void Draw(Camera* camera, Matrix const* world, Renderer::Pass pass, const FrameContext& frame);
  // Scale, then rotation (Euler degrees), then position.
  Matrix LocalMatrix() const;
  // The slot's shader text (its own "shader", or the overriding material node's) to its material.
  void SetSlotShaderText(size_t slot);

  // Variables, in registration order below the node's branch.
  Cvar scale, rotation, position, voxelize, reflect, shadowCast, shadowReceive, hidden, animationTime, objectName,
      simplifiedForReflections, boundingBox;
  TransformVariables transform{&position, &rotation, &scale};

  Object* object = nullptr;
  int shaderCountdown = 0;  // 0 idle; fires at 1
  ModifierCodeBlocks vertexModifiers;    // "vm"
  ModifierCodeBlocks fragmentModifiers;  // "fm"
  MaterialSlotSet slots;                 // capacity kMaxSurfaces: registered variables never move
  CvarTreeNode* tree = nullptr;
  CvarTreeNode* materialsBranch = nullptr;
  int surfaceMaterialIndices[kMaxSurfaces];
  int raytraceSurfaceIds[kMaxSurfaces];
  BufferBinding indirectArguments;   // this frame's per-surface arguments (Geometry pass)
  KeptDrawElementsArguments keptArguments;  // where they are kept across frames
  uint32_t argumentCount = 0;        // surfaces those arguments cover
  int argumentsPass = -1;            // processing pass in which they were built
  InputPin* objPin = nullptr;
  InputPin* targetObjPin = nullptr;
  InputPin* instPin = nullptr;
  InputPin* vmPin = nullptr;
  InputPin* fmPin = nullptr;

 private:
  // A slot material: "flat" as a root of the slot's own, and the instance derived from it.
  // Null when "flat" does not exist.
  Material* makeSlotMaterial(size_t slot);
  // Remembers the programs a slot material holds now, to release them with the node.
  void keepPrograms(size_t slot);
  // The surfaces this node handles for the geometry (at most kMaxSurfaces; warned once).
  uint32_t surfaceCount(const Geometry* geometry);
  void drawSurfaces(Camera* camera, Matrix const* world, Renderer::Pass pass, const FrameContext& frame);
  void reportMissingMaterials();

  struct SlotMaterials {
    Material* base = nullptr;  // shares the root's programs
    std::vector<ShaderProgram*> programs;  // every program the derived material held
  };
  std::vector<SlotMaterials> slotMaterials;
  uint8_t transformParams[528] = {};
  bool tableFullWarned = false;
  const Geometry* warnedSurfaceCount = nullptr;
};
