// The instance modifiers' shared class description, node transform and block helpers.
#include "fx/modifiers/instance_modifier.h"

#include "engine/graph/component.h"
#include "engine/graph/resource.h"
#include "engine/scene/atlas.h"
#include "engine/scene/resource_records.h"
#include "fx/common/transform_variables.h"

// Starts from the factor modifier description and overrides only the resource type and the pin
// name. Instance modifiers therefore publish on "im" as ResourceType_InstanceModifier records.
ModifierClass modifierInstanceClass(const char* className, int typeIndex, uint32_t blockSize, const std::string& call,
                                    std::initializer_list<const char*> includes, const char* paramsStruct,
                                    SnippetBlockKind kind) {
  ModifierClass c = modifierFactorClass(className, typeIndex, blockSize, call, includes, paramsStruct, kind);
  c.resourceType = ResourceType_InstanceModifier;
  c.pinName = "im";
  return c;
}

Matrix modifierNodeTransform(EngineComponent* node) {
  Cvar *position = nullptr, *rotation = nullptr, *scale = nullptr;
  // Falls back to the identity when there is no node, when the node reports no transform
  // variables, or when it reports them without a position.
  if (!node || !node->GetTransformVariables(position, rotation, scale) || !position) {
    Matrix m;
    MatrixIdentity(&m);
    return m;
  }
  // Rotation and scale are passed as null, so a node's rotation or scale variables never reach
  // this matrix.
  return transformMatrix(position->value, nullptr, nullptr);
}

const char* kInstanceMixingModeOptions[4] = {"Override", "Modulate", "Add", nullptr};

int modifierGradientRow(const Cvar& gradientName) {
  // Looked up every processed frame: a name that finds no gradient is an ordinary state of the
  // node, not worth a warning a frame (get_by_name_type would log a record of another type).
  if (gradientName.text.empty() || !currentResources) return -1;
  const auto found = currentResources->resources.find(gradientName.text);
  // A name bound to a resource of another type counts the same as no gradient.
  if (found == currentResources->resources.end() || !found->second || found->second->type != ResourceType_Gradient)
    return -1;
  const auto* record = static_cast<const GradientResource*>(found->second);
  return record->gradient ? record->gradient->atlasRow : -1;
}

// 90 degrees gives (90 * 3.1415927) / 180, about 1.5707964. The multiply is done before the
// divide.
void modifierDegreesToRadians(const float* degrees, float (&radians)[3]) {
  const float pi = 3.1415927f;
  for (int i = 0; i < 3; ++i) radians[i] = (degrees[i] * pi) / 180.0f;
}

void InstanceModifierNode::RegisterGradient(Cvar* cvar) {
  CvarTreeRegisterResource(cvar, "Color Gradient", "", ResourceType_Gradient);
}

void InstanceModifierNode::RegisterFalloffCurve(Cvar* cvar) {
  // The node owns the curve through ownedCurve and the variable is handed its raw pointer, so the
  // curve lives as long as ownedCurve holds it.
  ownedCurve = std::make_unique<CvarCurve>();
  ownedCurve->points = {{0.0f, 0.0f}, {1.0f, 1.0f}};
  ownedCurve->curve_type = CurveLinear;
  CvarTreeRegisterCurve(cvar, "Falloff Curve", ownedCurve.get());
}
