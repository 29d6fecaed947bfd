// The distance plane factor.
#include "fx/modifiers/modifierfactordistanceplanefx.h"

#include "engine/graph/graph_walks.h"
#include "engine/graph/registry.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/scene/debug_draw.h"

// Built once on first call and shared by every instance: it names the shader call, which also
// takes cs_transforms, the curves commons plus the plane snippet as includes, and the 88-byte
// "ModifierFactorDistancePlane_Params" block.
const ModifierClass& modifierfactordistanceplanefx::Class() {
  static const ModifierClass c = modifierFactorClass(
      "modifierfactordistanceplanefx", kTypeIndex, kBlockSize,
      "modifier_factor_distance_plane({Name}_params, modifier_factor, cs_transforms);",
      {"shaders/materials/commons_curves.glsl", "shaders/modifier_factor/distance_plane_factor_inl.comp"},
      "ModifierFactorDistancePlane_Params");
  return c;
}

EngineComponent* modifierfactordistanceplanefx::Create(const std::string& name) {
  return modifierCreate<modifierfactordistanceplanefx>(name);
}

void modifierfactordistanceplanefx::RegisterVariables() {
  // Placement variables come first, with ModifierFunction_Override passed in, where the noise
  // factor passes Keep.
  RegisterPlacement(ModifierFunction_Override);
  // Range is clamped to 0..100 and only value[0] reaches the block's scale via NodeScale, so the
  // other two components only matter to the gizmo.
  CvarTreeRegisterFloat(&range, "Range", 1.0f, 0.0f, 100.0f);
  // The gizmo treats "Range" as a scale triple: it starts from (1, 1, 1).
  range.value[1] = range.value[2] = 1.0f;
  range.animatable = true;
  RegisterFalloffCurve(&falloffCurve);
  CvarTreeRegisterBool(&inverseFalloff, "Inverse Falloff", 0.0f);
  CvarTreeRegisterBool(&mirrorDomain, "Mirror Domain", 0.0f);
  CvarTreeRegisterBool(&repeatDomain, "Repeat Domain", 0.0f);
}

// The scale is uniform from the first component: a Range of (2.5, 7, 7) gives (2.5, 2.5, 2.5).
void modifierfactordistanceplanefx::NodeScale(float (&scale)[3]) const {
  scale[0] = scale[1] = scale[2] = range.value[0];
}

void modifierfactordistanceplanefx::DrawCallback(Camera*, const Matrix& world, Renderer::Pass) {
  // The transforms of the renderers reached from this node's output are the ones the local matrix
  // is built against.
  const std::vector<Matrix> renderers = graphCollectRendererTransforms(output->id);
  Matrix placed;
  // Besides the local matrix for the shader, this fills "placed", the placement the debug square
  // is drawn at, which can differ from world.
  const Matrix local = modifierRendererLocalMatrix(world, renderers, find_parent_engine_component(this), &placed);
  // A square of half-size 1 in the node's XY plane, drawn as a box.
  float box[6];
  for (int i = 0; i < 6; ++i) box[i] = 2.0f * debugBoxHalfUnit[i];
  // Entries 2 and 5 are zeroed so the box has no thickness.
  box[2] = box[5] = 0.0f;
  debugDrawRegister(this, nullptr, NodeTransform(), placed, box, DebugDrawShape_Box);
  // Function and influence scope are written by the shared helper at this class's own offsets, 84
  // and 80.
  PutShared(kModifierFunction, kInfluenceScope);
  PutMatrix(kLocalMatrix, local);
  // The shader gets the falloff curve as a row index, not as curve data.
  PutInt(kCurveRow, FalloffRow(falloffCurve));
  PutBool(kInverseFalloff, inverseFalloff);
  PutBool(kMirrorDomain, mirrorDomain);
  PutBool(kRepeatDomain, repeatDomain);
  // Runs on every pass, unlike the radial factor, which returns outside Geometry.
  UploadBlock();
}

void install_modifierfactordistanceplanefx() {
  // Create is registered under type index 95.
  component_registry_install(modifierfactordistanceplanefx::kTypeIndex, &modifierfactordistanceplanefx::Create);
}
