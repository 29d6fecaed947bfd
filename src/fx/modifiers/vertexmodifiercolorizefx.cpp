// The colorize vertex modifier.
#include "fx/modifiers/vertexmodifiercolorizefx.h"

#include "engine/graph/registry.h"
#include "engine/scene/atlas.h"
#include "engine/scene/resource_records.h"

namespace {
// The null entry ends the list. Registration uses index 0, so a new node starts on "Override".
const char* kMixingModes[] = {"Override", "Modulate", "Add", nullptr};
}  // namespace

const ModifierClass& vertexmodifiercolorizefx::Class() {
  static const ModifierClass c =
      vertexModifierClass("vertexmodifiercolorizefx", kTypeIndex, kBlockSize,
                          "vertex_modifier_colorize_apply({Name}_params, modifier_factor, vtx_input);",
                          {"shaders/vertex_modifiers/colorize_modifier.glsl"}, "VertexModifierColorizeParams");
  return c;
}

EngineComponent* vertexmodifiercolorizefx::Create(const std::string& name) {
  return modifierCreate<vertexmodifiercolorizefx>(name);
}

void vertexmodifiercolorizefx::RegisterVariables() {
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  CvarTreeRegisterEnum(&mixingMode, "Mixing Mode", kMixingModes, 0);
  CvarTreeRegisterColor(&color, "Color", white);
  // Alpha is its own variable, so the colour picker shows no alpha channel.
  color.has_alpha = false;
  CvarTreeRegisterFloat(&alpha, "Alpha", 1.0f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&colorBlend, "Color Blend", 1.0f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&alphaBlend, "Alpha Blend", 1.0f, 0.0f, 1.0f);
  CvarTreeRegisterBool(&useGradient, "Use Gradient", 0.0f);
  CvarTreeRegisterResource(&colorGradient, "Color Gradient", "", ResourceType_Gradient);
  // The mode, the switch and the gradient name cannot be keyed; the colour, alpha and both blend
  // values can.
  for (Cvar* c : {&mixingMode, &useGradient, &colorGradient}) c->animatable = false;
  for (Cvar* c : {&color, &alpha, &colorBlend, &alphaBlend}) c->animatable = true;
}

int vertexmodifiercolorizefx::GradientRow() const {
  // An empty name returns -1 before any lookup.
  if (colorGradient.text.empty()) return -1;
  const auto* resource =
      dynamic_cast<const GradientResource*>(get_by_name_type(colorGradient.text, ResourceType_Gradient));
  if (!resource || !resource->gradient) return -1;
  // A negative row is reported as -1.
  return resource->gradient->atlasRow >= 0 ? resource->gradient->atlasRow : -1;
}

bool vertexmodifiercolorizefx::WriteBlock() {
  // The row is fetched once and used for both the switch and the row field, so the two always
  // agree within one block.
  const int row = GradientRow();
  PutVec3(kColor, color.value);
  PutFloat(kAlpha, alpha.value[0]);
  // Without a usable gradient the switch is written as 0 whatever "Use Gradient" says, so the
  // block never pairs an enabled switch with row -1.
  PutInt(kUseGradient, row < 0 ? 0 : snippetBoolValue(useGradient));
  PutFloat(kColorBlend, colorBlend.value[0]);
  PutFloat(kAlphaBlend, alphaBlend.value[0]);
  PutInt(kGradientRow, row);
  PutEnum(kMixingMode, mixingMode);
  return true;
}

void install_vertexmodifiercolorizefx() {
  component_registry_install(vertexmodifiercolorizefx::kTypeIndex, &vertexmodifiercolorizefx::Create);
}
