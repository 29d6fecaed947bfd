// The quantize vertex modifier.
#include "fx/modifiers/vertexmodifierquantizefx.h"

#include "engine/graph/registry.h"

// Built once on the first call and shared by every instance.
const ModifierClass& vertexmodifierquantizefx::Class() {
  static const ModifierClass c =
      vertexModifierClass("vertexmodifierquantizefx", kTypeIndex, kBlockSize,
                          "vertex_modifier_quantize_apply({Name}_params, modifier_factor, vtx_input, cs_transforms);",
                          {"shaders/vertex_modifiers/quantize_modifier.glsl"}, "VertexModifierQuantizeParams");
  return c;
}

EngineComponent* vertexmodifierquantizefx::Create(const std::string& name) {
  return modifierCreate<vertexmodifierquantizefx>(name);
}

// Step defaults to 1 and offset to 0 on each axis. The factor lies in [0, 1] and is the only
// variable kept from animation.
void vertexmodifierquantizefx::RegisterVariables() {
  const float one[3] = {1.0f, 1.0f, 1.0f}, zero[3] = {0.0f, 0.0f, 0.0f};
  CvarTreeRegisterFloat3(&step, "Step", one);
  CvarTreeRegisterFloat3(&offset, "Offset", zero);
  CvarTreeRegisterFloat(&factor, "Quantization Modifier Factor", 1.0f, 0.0f, 1.0f);
  CvarTreeRegisterBool(&quantizeX, "Quantize X", 1.0f);
  CvarTreeRegisterBool(&quantizeY, "Quantize Y", 1.0f);
  CvarTreeRegisterBool(&quantizeZ, "Quantize Z", 1.0f);
  for (Cvar* c : {&step, &offset, &quantizeX, &quantizeY, &quantizeZ}) c->animatable = true;
  factor.animatable = false;
}

// With no transform block the fields start at 0: step at 0..11, factor at 12, offset at 16..27,
// then the three axis flags at 28, 32 and 36, filling 40 bytes. It always reports success.
bool vertexmodifierquantizefx::WriteBlock() {
  PutVec3(kStep, step.value);
  PutFloat(kFactor, factor.value[0]);
  PutVec3(kOffset, offset.value);
  PutBool(kQuantizeX, quantizeX);
  PutBool(kQuantizeY, quantizeY);
  PutBool(kQuantizeZ, quantizeZ);
  return true;
}

// Registers Create under type index 64.
void install_vertexmodifierquantizefx() {
  component_registry_install(vertexmodifierquantizefx::kTypeIndex, &vertexmodifierquantizefx::Create);
}
