// The noise factor.
#include "fx/modifiers/modifierfactornoisefx.h"

#include "engine/graph/graph_walks.h"
#include "engine/graph/registry.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/scene/debug_draw.h"

const ModifierClass& modifierfactornoisefx::Class() {
  static const ModifierClass c =
      modifierFactorClass("modifierfactornoisefx", kTypeIndex, kBlockSize,
                          "modifier_factor_noise({Name}_params, modifier_factor, cs_transforms);",
                          {"shaders/modifier_factor/noise_factor_inl.comp"}, "ModifierFactorNoise_Params");
  return c;
}

EngineComponent* modifierfactornoisefx::Create(const std::string& name) {
  return modifierCreate<modifierfactornoisefx>(name);
}

void modifierfactornoisefx::RegisterVariables() {
  // Registers placement with Keep as the function passed in, where the plane and radial factors
  // pass Override.
  RegisterPlacement(ModifierFunction_Keep);
  // The defaults, a scale of one and an offset of zero, leave the noise domain as the local
  // position itself.
  const float one[3] = {1.0f, 1.0f, 1.0f}, zero[3] = {0.0f, 0.0f, 0.0f};
  CvarTreeRegisterFloat3(&domainScale, "Noise Domain Scale", one);
  CvarTreeRegisterFloat3(&domainOffset, "Noise Domain Offset", zero);
  CvarTreeRegisterFloat(&valueScale, "Noise Value Scale", 1.0f, 0.0f, 100.0f);
  CvarTreeRegisterFloat(&valueOffset, "Noise Value Offset", 0.0f, -10.0f, 10.0f);
  // All four animate, so the noise can be scrolled over time through the domain offset.
  for (Cvar* c : {&domainScale, &domainOffset, &valueScale, &valueOffset}) c->animatable = true;
}

void modifierfactornoisefx::DrawCallback(Camera*, const Matrix& world, Renderer::Pass) {
  const std::vector<Matrix> renderers = graphCollectRendererTransforms(output->id);
  Matrix placed;
  // This is the same placement path as the plane factor: the local matrix goes to the shader and
  // "placed" goes to the debug draw.
  const Matrix local = modifierRendererLocalMatrix(world, renderers, find_parent_engine_component(this), &placed);
  // A square of half-size 1 in the node's XY plane, drawn as rings.
  float box[6];
  for (int i = 0; i < 6; ++i) box[i] = 2.0f * debugBoxHalfUnit[i];
  // The z entries are flattened as for the plane, but the shape is drawn as rings.
  box[2] = box[5] = 0.0f;
  debugDrawRegister(this, nullptr, NodeTransform(), placed, box, DebugDrawShape_Rings);
  // The function sits at 76, packed right after the 12-byte domain scale at 64..75; scope is at
  // 100.
  PutShared(kModifierFunction, kInfluenceScope);
  PutMatrix(kLocalMatrix, local);
  PutVec3(kDomainScale, domainScale.value);
  // The domain offset takes 80..91, so the two value floats follow at 92 and 96.
  PutVec3(kDomainOffset, domainOffset.value);
  PutFloat(kValueScale, valueScale.value[0]);
  PutFloat(kValueOffset, valueOffset.value[0]);
  UploadBlock();
}

// Evaluated on each call, so reparenting the node changes the answer without any other step.
bool modifierfactornoisefx::PublishesFromVariables() { return !find_parent_engine_component(this); }

void install_modifierfactornoisefx() {
  component_registry_install(modifierfactornoisefx::kTypeIndex, &modifierfactornoisefx::Create);
}
