#pragma once
// What the three spatial modifier factors share (noise, distance plane, distance radial): a
// "Position" and "Rotation" of their own (and for two of them a scale), offered to the gizmo and
// to the scene hierarchy, and a parameter block written in the draw callback, since only there is
// the world matrix of the renderers they feed known. The block opens with the local-space matrix
// (a position in the first downstream renderer's object space to the node's local space) and
// holds "Modifier Function" and "Influence Scope"; until the first callback it is all zero.
// Main thread only.
#include <memory>

#include "fx/common/transform_variables.h"
#include "fx/modifiers/modifier_base.h"

struct CvarCurve;

// Each scale component is kept at least this far from zero (sign kept), so the node transform
// stays invertible and the block finite when "Range" or a "Radius" component is 0.
inline constexpr float kModifierScaleEpsilon = 1e-4f;

// The scale with every component at least kModifierScaleEpsilon away from zero.
void modifierSafeScale(const float (&in)[3], float (&out)[3]);

class SpatialModifierFactor : public ModifierNode {
 public:
  bool GetTransformVariables(Cvar*& position_, Cvar*& rotation_, Cvar*& scale) override;

  // T = rotation * scale with the translation from "Position" (scale kept off zero).
  Matrix NodeTransform() const;

  Cvar modifierFunction;  // "Modifier Function"
  Cvar influenceScope;    // "Influence Scope"
  Cvar position;          // "Position"
  Cvar rotation;          // "Rotation", Euler degrees

 protected:
  SpatialModifierFactor(const ModifierClass& cls, const std::string& name) : ModifierNode(cls, name) {}

  // The gizmo's scale cvar, or null (noise).
  virtual Cvar* ScaleVariable() { return nullptr; }
  // The scale of T (identity when the node has none).
  virtual void NodeScale(float (&scale)[3]) const;

  // "Modifier Function", "Influence Scope", "Position", "Rotation" into the current branch.
  void RegisterPlacement(int defaultFunction);
  // A "Falloff Curve" with a curve of its own: (0, 0), (1, 1), linear.
  void RegisterFalloffCurve(Cvar* cvar);
  // The curve's row in this frame's atlas (a new row each call), -1 without a curve or a row.
  static int FalloffRow(Cvar& cvar);
  // Writes the two shared ints at their offsets.
  void PutShared(uint32_t functionOffset, uint32_t scopeOffset);

  Matrix RegistrationMatrix() const override { return NodeTransform(); }

  std::unique_ptr<CvarCurve> ownedCurve;
};

// The local-space matrix of the noise and plane nodes for a callback's world matrix W and the
// renderers' world matrices L (first R0): an unparented node is placed in R0's object space; the
// result is inverse(inverse(R0) W), or inverse(W) when L is empty. `placed` receives the W
// the wireframe is drawn with.
Matrix modifierRendererLocalMatrix(const Matrix& world, const std::vector<Matrix>& renderers, bool hasParent,
                                   Matrix* placed);
// The radial node's: inverse(P W), P = inverse(R0) when it feeds an instance-modifier input and
// exactly one renderer is downstream, else the identity.
Matrix modifierRadialLocalMatrix(const Matrix& world, const std::vector<Matrix>& renderers,
                                 bool feedsInstanceModifiers);
