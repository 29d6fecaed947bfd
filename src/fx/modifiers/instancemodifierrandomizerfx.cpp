// The instance randomizer.
#include "fx/modifiers/instancemodifierrandomizerfx.h"

#include "engine/graph/registry.h"
#include "engine/scene/atlas.h"
#include "engine/scene/debug_draw.h"
#include "fx/common/transform_variables.h"
#include "fx/modifiers/spatial_factor.h"

namespace {
// Three options with index 0 as the default. There is no "None" entry, unlike V2.
const char* kRandomizationInputOptions[] = {"Instance ID", "Instance Position XYZ", "Instance Spawn Hash", nullptr};
}  // namespace

const ModifierClass& instancemodifierrandomizerfx::Class() {
  // Storage block, with the instance id passed to the shader call like V2.
  static const ModifierClass c =
      modifierInstanceClass("instancemodifierrandomizerfx", kTypeIndex, kBlockSize,
                            "instance_modifier_randomizer({Name}_params, modifier_factor, instance, id);",
                            {"shaders/instance_modifiers/randomizer_inl.comp"}, "InstanceModifierRandomizer_Params",
                            SnippetBlockKind::Storage);
  return c;
}

EngineComponent* instancemodifierrandomizerfx::Create(const std::string& name) {
  return modifierCreate<instancemodifierrandomizerfx>(name);
}

void install_instancemodifierrandomizerfx() {
  component_registry_install(instancemodifierrandomizerfx::kTypeIndex, &instancemodifierrandomizerfx::Create);
}

void instancemodifierrandomizerfx::RegisterVariables() {
  const float zero[3] = {0.0f, 0.0f, 0.0f};
  const float one[3] = {1.0f, 1.0f, 1.0f};
  CvarTreeRegisterFloat3(&position, "Position", zero);
  CvarTreeRegisterFloat3(&falloffRadius, "Falloff Radius", one);
  RegisterFalloffCurve(&falloffCurve);
  CvarTreeRegisterEnum(&randomizationInput, "Randomization Input", kRandomizationInputOptions, 0);
  CvarTreeRegisterBool(&inverseFalloff, "Inverse Falloff", 0.0f);
  CvarTreeRegisterBool(&replaceRotationScale, "Replace Rotation/Scale", 0.0f);
  CvarTreeRegisterBool(&replacePosition, "Replace Position", 0.0f);
  // Randomness defaults to 1 within 0 to 100, and it is not made animatable.
  CvarTreeRegisterFloat(&randomness, "Randomness", 1.0f, 0.0f, 100.0f);
  CvarTreeRegisterFloat3(&positionBase, "Position Modifier Base", zero);
  CvarTreeRegisterFloat3(&positionRange, "Position Modifier Range", one);
  CvarTreeRegisterFloat3(&rotationBase, "Rotation Modifier Base", zero);
  CvarTreeRegisterFloat3(&rotationRange, "Rotation Modifier Range", one);
  CvarTreeRegisterFloat3(&scaleBase, "Scale Modifier Base", one);
  CvarTreeRegisterFloat3(&scaleRange, "Scale Modifier Range", one);
  RegisterGradient(&colorGradient);
  // Only Position and Falloff Radius are animatable; these are also the two variables that drive
  // the gizmo's matrix.
  position.animatable = falloffRadius.animatable = true;
}

bool instancemodifierrandomizerfx::WriteBlock() {
  // Each vec3 is followed by a 4-byte scalar that completes its 16-byte slot. For example,
  // position uses bytes 0 to 11 and the curve row takes byte 12.
  PutVec3(kPosition, position.value);
  // With no curve, -1 is written. Otherwise the atlas row is requested anew each time the block is
  // written.
  PutInt(kCurveRow, falloffCurve.curve ? curveAtlasUpdateRow(*falloffCurve.curve) : -1);
  // The block holds half extents. For example, a radius of (2, 4, 1) is written as (1, 2, 0.5).
  const float half[3] = {falloffRadius.value[0] * 0.5f, falloffRadius.value[1] * 0.5f, falloffRadius.value[2] * 0.5f};
  PutVec3(kFalloffHalf, half);
  PutBool(kInverseFalloff, inverseFalloff);
  PutVec3(kPositionBase, positionBase.value);
  PutInt(kReserved, 0);
  PutVec3(kPositionRange, positionRange.value);
  PutBool(kReplaceRotationScale, replaceRotationScale);
  // One scratch array serves both rotations. The base is put into the block before the range
  // overwrites the array.
  float radians[3];
  modifierDegreesToRadians(rotationBase.value, radians);
  PutVec3(kRotationBase, radians);
  PutBool(kReplacePosition, replacePosition);
  modifierDegreesToRadians(rotationRange.value, radians);
  PutVec3(kRotationRange, radians);
  PutEnum(kRandomizationInput, randomizationInput);
  PutVec3(kScaleBase, scaleBase.value);
  PutInt(kGradientRow, modifierGradientRow(colorGradient));
  PutVec3(kScaleRange, scaleRange.value);
  PutFloat(kRandomness, randomness.value[0]);
  return true;
}

Matrix instancemodifierrandomizerfx::RegistrationMatrix() const {
  // Scale by the radius (kept off zero so the matrix stays invertible), then move to the position.
  float radius[3] = {falloffRadius.value[0], falloffRadius.value[1], falloffRadius.value[2]};
  float safe[3];
  modifierSafeScale(radius, safe);
  // No rotation is passed, so the gizmo stays axis-aligned at Position and is scaled by the
  // adjusted radius.
  return transformMatrix(position.value, nullptr, safe);
}

void instancemodifierrandomizerfx::DrawCallback(Camera*, const Matrix& world, Renderer::Pass) {
  // A zero box is passed here, where look at passes debugBoxHalfUnit. The block itself is written
  // in WriteBlock, not in this callback.
  const float box[6] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  debugDrawRegister(this, nullptr, RegistrationMatrix(), world, box, DebugDrawShape_Rings);
}
