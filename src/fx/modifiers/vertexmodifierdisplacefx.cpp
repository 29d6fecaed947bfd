// The displace vertex modifier.
#include "fx/modifiers/vertexmodifierdisplacefx.h"

#include "engine/graph/registry.h"

const ModifierClass& vertexmodifierdisplacefx::Class() {
  // Besides the factor and the vertex input, the call passes cs_transforms.
  static const ModifierClass c =
      vertexModifierClass("vertexmodifierdisplacefx", kTypeIndex, kBlockSize,
                          "vertex_modifier_displace_apply({Name}_params, modifier_factor, vtx_input, cs_transforms);",
                          {"shaders/vertex_modifiers/displace_modifier.glsl"}, "VertexModifierDisplaceParams");
  return c;
}

EngineComponent* vertexmodifierdisplacefx::Create(const std::string& name) {
  return modifierCreate<vertexmodifierdisplacefx>(name);
}

void vertexmodifierdisplacefx::RegisterVariables() {
  const float zero[3] = {0.0f, 0.0f, 0.0f};
  modifierRegisterInfluenceScope(&influenceScope);
  CvarTreeRegisterFloat3(&displacement, "Displacement", zero);
  // Both factors range from 0 to 10 and start at 1, and both vectors start at zero, so a new node
  // moves nothing.
  CvarTreeRegisterFloat(&displacementFactor, "Displacement Factor", 1.0f, 0.0f, 10.0f);
  CvarTreeRegisterFloat3(&normalDisplacement, "Normal Displacement", zero);
  CvarTreeRegisterFloat(&normalDisplacementFactor, "Normal Displacement Factor", 1.0f, 0.0f, 10.0f);
  // None of the five variables can be keyed.
  for (Cvar* c : {&influenceScope, &displacement, &displacementFactor, &normalDisplacement, &normalDisplacementFactor})
    c->animatable = false;
}

bool vertexmodifierdisplacefx::WriteBlock() {
  // Each float3 is followed by its factor to fill 16 bytes: normal displacement at 0 with its
  // factor at 12, and displacement at 16 with its factor at 28.
  PutVec3(kNormalDisplacement, normalDisplacement.value);
  PutFloat(kNormalDisplacementFactor, normalDisplacementFactor.value[0]);
  PutVec3(kDisplacement, displacement.value);
  PutFloat(kDisplacementFactor, displacementFactor.value[0]);
  // The scope starts at byte 32; WriteBlock writes nothing after it in the 48-byte block.
  PutEnum(kInfluenceScope, influenceScope);
  return true;
}

void install_vertexmodifierdisplacefx() {
  component_registry_install(vertexmodifierdisplacefx::kTypeIndex, &vertexmodifierdisplacefx::Create);
}
