// Colorize.
#include "fx/particles/particlemodifiercolorizefx.h"

#include "engine/graph/registry.h"
#include "engine/scene/atlas.h"
#include "engine/scene/resource_records.h"

namespace {
// The null entry ends the list; the selected index is what PutEnum writes.
const char* kOperationModeOptions[] = {"Instance Based", "Noise Based", "Noise Based On Spawn", "All", nullptr};
}  // namespace

const ParticleFamilyClass& particlemodifiercolorizefx::Class() {
  static const ParticleFamilyClass c = [] {
    ParticleFamilyClass k;
    k.className = "particlemodifiercolorizefx";
    k.typeIndex = kTypeIndex;
    k.blockSize = kBlockSize;
    // Unlike the attractor's call, lifecycle_params is not passed to this modifier.
    k.code = particleModifierCodeSnippet("particle_modifier_colorize({Name}_params, modifier_factor,  p, id);");
    k.declarations = snippetDeclarations({"shaders/particles/modifiers/colorize_inl.comp"},
                                         "ParticleModifierColorize_Params", SnippetBlockKind::Storage);
    return k;
  }();
  return c;
}

EngineComponent* particlemodifiercolorizefx::Create(const std::string& name) {
  return particleFamilyCreate<particlemodifiercolorizefx>(name);
}

void install_particlemodifiercolorizefx() {
  component_registry_install(particlemodifiercolorizefx::kTypeIndex, &particlemodifiercolorizefx::Create);
}

void particlemodifiercolorizefx::RegisterVariables() {
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  CvarTreeRegisterEnum(&operationMode, "Operation Mode", kOperationModeOptions, 0);
  CvarTreeRegisterFloat(&randomness, "Randomness", 0.1f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&blendFromPrevious, "Blend From Previous", 1.0f, 0.0f, 1.0f);
  CvarTreeRegisterColor(&color, "Color", white);
  // The default is an empty name, which GradientRow turns into -1.
  CvarTreeRegisterResource(&colorGradient, "Color Gradient", "", ResourceType_Gradient);
}

// Returns -1 for an empty name, a name with no gradient record, or a record without a gradient;
// otherwise it returns that gradient's atlas row.
int particlemodifiercolorizefx::GradientRow() const {
  if (colorGradient.text.empty()) return -1;
  // The lookup is by name and the gradient type, and the result is cast straight to
  // GradientResource.
  auto* record = static_cast<GradientResource*>(get_by_name_type(colorGradient.text, ResourceType_Gradient));
  return record && record->gradient ? record->gradient->atlasRow : -1;
}

// None of the block depends on time, so the step is ignored.
bool particlemodifiercolorizefx::WriteBlock(const Timestep*) {
  PutEnum(kOperationMode, operationMode);
  // The row is looked up again on every write, so a gradient added or replaced under the same name
  // is picked up on the next write.
  PutInt(kGradientRow, GradientRow());
  PutFloat(kRandomness, randomness.value[0]);
  PutFloat(kBlendFromPrevious, blendFromPrevious.value[0]);
  PutVec4(kColor, color.value);
  return true;
}
