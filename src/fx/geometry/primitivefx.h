#pragma once
// The primitive node ("Primitive", shown as "Renderer: Primitive"): makes a procedural shape
// (torus, cubes, planes, an icosphere, a triangle cloud, an infinite ground plane) and draws it
// the way the mesh renderer draws an object.
//
// The node owns two objects made once at creation, the full mesh and a simplified one (reduced
// subdivisions, for reflections); a change of a shape variable replaces their geometries, never
// the objects, and tells the consumers of "obj". Position, rotation and scale only enter the
// local matrix. Sixteen material slots ("materials/Material {i}") derive from "flat", or from
// "flat_infinite_plane" for the ground plane unless a user chose another material. The "vm" and
// "fm" modifier text is pasted into the slot materials when the rebuild countdown fires (50
// frames after a relink or a "shader" edit, the next frame after loading or a "Material
// Override" change).
//
// Every frame (only while parented) Process appends one material-table entry per enabled
// surface and pushes one registration whose callback draws: Geometry (the per-surface
// indexed-draw arguments computed on the GPU, the ray-trace submission when voxelized or
// reflected), then Deferred and Shadowmap (one DrawIndexedIndirect per surface). Main thread only.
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
struct ObjectResource;
struct ShaderProgram;

// Puts the class's create function into the component registry.
void install_primitivefx();

class primitivefx : public EngineComponent {
 public:
  static constexpr int kTypeIndex = 44;
  static constexpr int kSlotCount = 16;
  // Surfaces whose partition ids the node keeps.
  static constexpr int kMaxSurfaceIds = 256;
  static constexpr int kMaxSurfaceMaterials = 32;
  // Frames a relink or a "shader" edit waits before the programs are rebuilt.
  static constexpr int kSettleFrames = 50;
  // Bytes of one surface's indexed-draw arguments.
  static constexpr uint32_t kArgumentStride = 20;
  // Largest icosphere subdivision.
  static constexpr int kMaxSphereSubdivisions = 8;
  // Status code of a mesh whose subdivisions were lowered to stay within the vertex limit.
  static constexpr int kStatusClamped = 1;

  // "type" values, in option order.
  enum Shape : int {
    Torus = 0,
    Cube = 1,
    CubeSplitFaces = 2,
    Sphere = 3,
    PlaneXY = 4,
    DoublesidedPlaneXY = 5,
    PlaneXZ = 6,
    DoublesidedPlaneXZ = 7,
    TriangleCloud = 8,
    IcoSphere = 9,
    InfiniteGroundPlane = 10,
    CubeZSeparate = 11,
  };
  static const char* const kTypeOptions[13];  // null-terminated

  static EngineComponent* Create(const std::string& name);
  explicit primitivefx(const std::string& name);
  ~primitivefx() override;

  CvarTreeNode* GetCvarTree() override { return tree; }
  bool GetTransformVariables(Cvar*& p, Cvar*& r, Cvar*& s) override { return transform.Get(p, r, s); }
  void InputConnected(int inputPinId) override { InputChanged(inputPinId); }
  void InputDisconnected(int inputPinId) override { InputChanged(inputPinId); }
  // Logs "Rebuild program initiated" and arms the countdown for kSettleFrames.
  void RebuildDependencies() override;
  void InputChanged(int inputPinId) override;
  void VariablesLoaded() override;
  void Process(RenderRegistry* registry, const FrameContext* frame) override;
  void VariableChanged(Cvar* variable) override;
  // The partition indices of the surfaces submitted in the last Geometry pass (none before it).
  std::vector<int> GetObjectIds() override;

  // A new geometry for the current shape variables, owned by the caller. Subdivisions that
  // would pass the vertex limit are lowered (reported with kStatusClamped).
  Geometry* BuildMesh(bool simplified);
  // Builds both meshes, hands them to the two objects (freeing the old ones), recomputes the
  // bounds and brings the material branches up to date.
  void RebuildMeshes();
  // The 16 slots with their materials and branches (once; later calls register again).
  void CreateMaterialCvars();
  // Shows, saves and labels the branches of the slots that have a surface; hides the others.
  void UpdateMaterialBranches();
  // As UpdateMaterialBranches, first copying each surface's material values into its slot.
  void CopySurfaceMaterials();
  // Switches every slot to the root that fits "type" while slot 0 still holds the other
  // built-in default ("flat" <-> "flat_infinite_plane"); a user's material stays.
  void SwitchDefaultMaterials();
  // Translation "position" x rotation (Euler degrees) x scale.
  Matrix ComputeLocalMatrix() const;
  // Counts the rebuild down and, when it fires, pastes the modifier text into the slot
  // materials; reports failed modifier wiring every call.
  void RebuildShaders();
  // The registration's callback.
  void Draw(Camera* camera, Matrix const* world, Renderer::Pass pass, const FrameContext& frame);

  // The shape the variables ask for ((int)"type"; unknown values draw as CubeSplitFaces).
  int ShapeType() const;
  // True when the last BuildMesh had to lower the subdivisions.
  bool Clamped() const { return clampedText.size() > 0; }
  // How many meshes the two caches have built in this process (for tests and benchmarks).
  static int CachedBuilds();

  // Variables, in registration order below the node's branch.
  Cvar subdivisions1, subdivisions2, radius1, radius2, bevelSize, translation, dimensions, flipFaces, type, scale,
      rotation, position, voxelize, reflect, shadowCast, shadowReceive, hidden, transparent, simplifiedForReflections;
  TransformVariables transform{&position, &rotation, &scale};

  Object* object = nullptr;              // full detail; made once, its geometry replaced
  Object* simplifiedObject = nullptr;    // reduced subdivisions
  ObjectResource* output = nullptr;      // "{name}/internal/output_obj" on "obj"; never in the resource map
  int shaderCountdown = 0;               // 0 idle; fires at 1
  ModifierCodeBlocks vertexModifiers;    // "vm"
  ModifierCodeBlocks fragmentModifiers;  // "fm"
  MaterialSlotSet slots;                 // kSlotCount, made once: registered variables never move
  CvarTreeNode* tree = nullptr;
  CvarTreeNode* materialsBranch = nullptr;
  int surfaceMaterialIndices[kMaxSurfaceMaterials];
  int surfaceObjectIds[kMaxSurfaceIds];
  BufferBinding indirectArguments;          // this frame's per-surface arguments (Geometry pass)
  KeptDrawElementsArguments keptArguments;  // where they are kept across frames
  uint32_t argumentCount = 0;               // surfaces those arguments cover
  int argumentsPass = -1;                   // processing pass in which they were built
  std::string clampedText;                  // the clamp message of the last BuildMesh, or empty
  InputPin* targetObjPin = nullptr;
  InputPin* instPin = nullptr;
  InputPin* vmPin = nullptr;
  InputPin* fmPin = nullptr;
  OutputPin* objPin = nullptr;

 private:
  // A new material derived from the root that fits `shape`, for slot `slot`; null without the root.
  Material* makeSlotMaterial(size_t slot, int shape);
  // Remembers the programs a slot material holds now, to release them with the node.
  void keepPrograms(size_t slot);
  // The slot's shader text (its own "shader", or the overriding material node's) to its material.
  void SetSlotShaderText(size_t slot);
  void refreshBranches(bool copy);
  void drawSurfaces(Camera* camera, Matrix const* world, Renderer::Pass pass, const FrameContext& frame);
  void drawGeometryPass(Camera* camera, Matrix const* world, Renderer::Pass pass, const FrameContext& frame);

  std::vector<std::vector<ShaderProgram*>> slotPrograms;  // every program a slot's materials held
  std::vector<Material*> retiredMaterials;                // replaced slot materials, freed with the node
  uint8_t transformParams[528] = {};
};
