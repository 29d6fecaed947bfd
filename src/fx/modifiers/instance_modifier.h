#pragma once
// What the instance modifier nodes share: they publish a record of type 20 on "im" that an
// instance generator splices, after placing an instance, into its program (the call receives
// `modifier_factor`, `instance` and for some classes `id`), and two helpers of their blocks.
// Main thread only.
#include <initializer_list>
#include <memory>
#include <string>

#include "engine/core/math.h"
#include "fx/modifiers/modifier_base.h"

class EngineComponent;
struct CvarCurve;

// The description of an instance modifier (record 20 on "im") from its parts.
ModifierClass modifierInstanceClass(const char* className, int typeIndex, uint32_t blockSize, const std::string& call,
                                    std::initializer_list<const char*> includes, const char* paramsStruct,
                                    SnippetBlockKind kind);

// The local matrix of a node placed by its "Position" alone: the identity with the position in
// elements 3, 7 and 11 (no rotation, no scale). The identity for a node without a position.
Matrix modifierNodeTransform(EngineComponent* node);

// "Override", "Modulate", "Add", then null: how a value from the factor meets the instance's own.
extern const char* kInstanceMixingModeOptions[4];

// The gradient atlas row of the gradient resource named by a resource variable; -1 when the
// name is empty, names no gradient record or the record holds no gradient. Logs nothing.
int modifierGradientRow(const Cvar& gradientName);

// A degree variable's three components in radians: (value * pi) / 180 in single precision.
void modifierDegreesToRadians(const float* degrees, float (&radians)[3]);

// Base of the six instance modifier nodes.
class InstanceModifierNode : public ModifierNode {
 protected:
  InstanceModifierNode(const ModifierClass& cls, const std::string& name) : ModifierNode(cls, name) {}
  // A "Color Gradient" resource variable (empty name).
  static void RegisterGradient(Cvar* cvar);
  // A "Falloff Curve" with a curve of its own: (0, 0), (1, 1), linear.
  void RegisterFalloffCurve(Cvar* cvar);

  std::unique_ptr<CvarCurve> ownedCurve;
};
