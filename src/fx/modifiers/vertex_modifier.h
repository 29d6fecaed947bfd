#pragma once
// What the vertex modifier nodes share (output "vm", record type 16), on top of ModifierNode:
//
//   class description .. vertexModifierClass
//   transform block .... ModifierTransformBlock: the six matrices that open the spatial nodes' blocks
//   local transform .... vertexModifierLocalTransform: L from "Position" and "Rotation"
//   plain nodes ........ PlainVertexModifier: write, upload and republish in Process, no draw item
//   spatial nodes ...... SpatialVertexModifier: Process queues the draw item with L; its callback
//                        writes the block from W and L, uploads, republishes, registers the box
//
// Every record is complete from creation (buffer and both snippets), so a consumer that
// generates its program before the node's first draw callback splices a block that compiles.
// Main thread only.
#include <memory>
#include <string>

#include "fx/modifiers/modifier_base.h"

struct CvarCurve;

// The description of a vertex modifier (record 16 on "vm") from its parts; a uniform block.
ModifierClass vertexModifierClass(const char* className, int typeIndex, uint32_t blockSize, const std::string& call,
                                  std::initializer_list<const char*> includes, const char* paramsStruct);

// The first 384 bytes of the spatial nodes' blocks, for the world matrix W the renderer hands
// the draw callback (L composed with the parent's world matrix, or L without a parent) and the
// node's local transform L. The shaders reach the node's local space from the consumer's object
// space through inverse(W) and the consumer's world matrix.
struct ModifierTransformBlock {
  static constexpr uint32_t kInverseWorld = 0;
  static constexpr uint32_t kWorld = 64;
  static constexpr uint32_t kLocal = 128;
  static constexpr uint32_t kInverseLocal = 192;
  static constexpr uint32_t kRelative = 256;  // P = inverse(L) x W (W acts first); identity unparented
  static constexpr uint32_t kInverseRelative = 320;
  static constexpr uint32_t kBytes = 384;

  Matrix inverseWorld, world, local, inverseLocal, relative, inverseRelative;

  // The six matrices from W and L (inverses of orthogonal transforms).
  static ModifierTransformBlock From(const Matrix& world, const Matrix& local);
  // Writes the six matrices at `offset` of the node's host copy.
  void Write(ModifierNode& node, uint32_t offset = 0) const;
};

// L: the rotation of `rotationDegrees` (Euler, degrees) with `position` as its translation.
Matrix vertexModifierLocalTransform(const float* position, const float* rotationDegrees);

// A vertex modifier that writes its block in Process (displace, quantize, ...): no draw item.
class PlainVertexModifier : public ModifierNode {
 public:
  // Write the block (WriteBlock), upload it whether it changed or not, republish.
  void Process(RenderRegistry* registry, const FrameContext* frame) override;

 protected:
  PlainVertexModifier(const ModifierClass& cls, const std::string& name) : ModifierNode(cls, name) {}
};

// A vertex modifier with a volume of its own in the scene. Derived classes register "Position"
// (and mostly "Rotation") and write their fields after the transform block in WriteFields.
class SpatialVertexModifier : public ModifierNode {
 public:
  ~SpatialVertexModifier() override;
  bool GetTransformVariables(Cvar*& position_, Cvar*& rotation_, Cvar*& scale) override;

  // L of the node (rotation and position; see LocalTransform overrides).
  virtual Matrix LocalTransform() const;

  // The draw callback's work for a given W, callable from tests: the transform block (when the
  // class has one), the fields, upload, republish, debug box.
  void WriteForWorld(const Matrix& world);

  Cvar position;  // "Position"
  Cvar rotation;  // "Rotation", Euler degrees (registered by every spatial class)

 protected:
  SpatialVertexModifier(const ModifierClass& cls, const std::string& name) : ModifierNode(cls, name) {}

  // The gizmo's rotation and scale targets (null when absent).
  virtual Cvar* RotationVariable() { return &rotation; }
  virtual Cvar* ScaleVariable() { return nullptr; }
  // False for a class whose block does not open with the transform block (UV).
  virtual bool HasTransformBlock() const { return true; }
  // The class's fields after the transform block, from its variables (W and L given).
  virtual void WriteFields(const Matrix& world, const Matrix& local) = 0;
  // The debug box (min x, y, z then max x, y, z) and its shape; debugBoxUnit, style 1 by default.
  virtual void DebugBox(float (&box)[6], int& shape) const;
  // debugBoxUnit scaled by a float3 (for the classes with a "Radius").
  static void ScaledUnitBox(const float* scale, float (&box)[6]);
  // "Position" and "Rotation" (both float3 at zero) into the current branch.
  void RegisterPosition();
  void RegisterRotation();
  // A "Falloff Curve" with a curve of its own: (0, 0), (1, 1), linear; never animatable.
  void RegisterFalloffCurve(Cvar* cvar);
  // The curve's row in this frame's atlas (a new row each call), -1 without a curve or a row.
  static int FalloffRow(Cvar& cvar);

  Matrix RegistrationMatrix() const override { return LocalTransform(); }
  void DrawCallback(Camera* camera, const Matrix& world, Renderer::Pass pass) override;

  std::unique_ptr<CvarCurve> ownedCurve;
};
