// The distance radial factor.
#include "fx/modifiers/modifierfactordistanceradialfx.h"

#include "engine/graph/graph_walks.h"
#include "engine/graph/registry.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/scene/debug_draw.h"

// Built once on first call, with the curves commons plus the radial snippet and the 92-byte
// "ModifierFactorDistanceRadial_Params" block; cs_transforms is passed to the shader call.
const ModifierClass& modifierfactordistanceradialfx::Class() {
  static const ModifierClass c = modifierFactorClass(
      "modifierfactordistanceradialfx", kTypeIndex, kBlockSize,
      "modifier_factor_distance_radial({Name}_params, modifier_factor, cs_transforms);",
      {"shaders/materials/commons_curves.glsl", "shaders/modifier_factor/distance_radial_factor_inl.comp"},
      "ModifierFactorDistanceRadial_Params");
  return c;
}

EngineComponent* modifierfactordistanceradialfx::Create(const std::string& name) {
  return modifierCreate<modifierfactordistanceradialfx>(name);
}

void modifierfactordistanceradialfx::RegisterVariables() {
  RegisterPlacement(ModifierFunction_Override);
  const float one[3] = {1.0f, 1.0f, 1.0f};
  // Radius is a per-axis triple starting at (1, 1, 1); all three components reach the node scale.
  CvarTreeRegisterFloat3(&radius, "Radius", one);
  radius.animatable = true;
  RegisterFalloffCurve(&falloffCurve);
  CvarTreeRegisterBool(&inverseFalloff, "Inverse Falloff", 0.0f);
  CvarTreeRegisterBool(&repeatX, "Repeat Domain X", 0.0f);
  CvarTreeRegisterBool(&repeatY, "Repeat Domain Y", 0.0f);
  CvarTreeRegisterBool(&repeatZ, "Repeat Domain Z", 0.0f);
}

// The scale can be non-uniform: a Radius of (2, 1, 0.5) gives exactly that scale, stretching the
// ellipsoid on X and flattening it on Z.
void modifierfactordistanceradialfx::NodeScale(float (&scale)[3]) const {
  for (int i = 0; i < 3; ++i) scale[i] = radius.value[i];
}

void modifierfactordistanceradialfx::DrawCallback(Camera*, const Matrix& world, Renderer::Pass pass) {
  // Outside the Geometry pass nothing is drawn or uploaded, so the block keeps whatever the last
  // Geometry pass wrote.
  if (pass != Renderer::Geometry) return;
  float box[6];
  // The full box is kept, with no axis flattened, and is drawn as rings at world directly rather
  // than at a placed matrix.
  for (int i = 0; i < 6; ++i) box[i] = 2.0f * debugBoxHalfUnit[i];
  debugDrawRegister(this, nullptr, NodeTransform(), world, box, DebugDrawShape_Rings);
  PutShared(kModifierFunction, kInfluenceScope);
  // Whether the output feeds an instance modifier's input decides how modifierRadialLocalMatrix
  // builds the local matrix from world and the renderer transforms.
  const bool feedsInstances = graphOutputFeedsInstanceModifierInput(output->id);
  PutMatrix(kLocalMatrix, modifierRadialLocalMatrix(world, graphCollectRendererTransforms(output->id), feedsInstances));
  PutBool(kInverseFalloff, inverseFalloff);
  PutBool(kRepeatX, repeatX);
  PutBool(kRepeatY, repeatY);
  PutBool(kRepeatZ, repeatZ);
  // The offsets, not the order of the Put calls, fix the layout, so the curve row still lands at
  // 64.
  PutInt(kCurveRow, FalloffRow(falloffCurve));
  UploadBlock();
}

void install_modifierfactordistanceradialfx() {
  component_registry_install(modifierfactordistanceradialfx::kTypeIndex, &modifierfactordistanceradialfx::Create);
}
