// The instance randomizer V2.
#include "fx/modifiers/instancemodifierrandomizer2fx.h"

#include "engine/graph/registry.h"

namespace {
// Four options, with index 0 as the default. Only V2's list has "None" at index 3.
const char* kRandomizationInputOptions[] = {"Instance ID", "Instance Position XYZ", "Instance Spawn Hash", "None",
                                            nullptr};
// The group names prefix every per-group variable. For example, g = 2 registers "Scale Base",
// "Scale Base Factor", "Scale Range" and "Scale Range Factor".
const char* kGroupNames[3] = {"Position", "Rotation", "Scale"};
}  // namespace

const ModifierClass& instancemodifierrandomizer2fx::Class() {
  static const ModifierClass c =
      modifierInstanceClass("instancemodifierrandomizer2fx", kTypeIndex, kBlockSize,
                            "instance_modifier_randomizer_v2({Name}_params, modifier_factor, instance, id);",
                            {"shaders/instance_modifiers/randomizer_inl_v2.comp"},
                            "InstanceModifierRandomizerV2_Params", SnippetBlockKind::Uniform);
  return c;
}

EngineComponent* instancemodifierrandomizer2fx::Create(const std::string& name) {
  return modifierCreate<instancemodifierrandomizer2fx>(name);
}

void install_instancemodifierrandomizer2fx() {
  component_registry_install(instancemodifierrandomizer2fx::kTypeIndex, &instancemodifierrandomizer2fx::Create);
}

void instancemodifierrandomizer2fx::RegisterVariables() {
  CvarTreeRegisterEnum(&randomizationInput, "Randomization Input", kRandomizationInputOptions, 0);
  CvarTreeRegisterBool(&replaceRotationScale, "Replace Rotation/Scale", 0.0f);
  CvarTreeRegisterBool(&replacePosition, "Replace Position", 0.0f);
  const float zero[3] = {0.0f, 0.0f, 0.0f};
  const float one[3] = {1.0f, 1.0f, 1.0f};
  // Defaults: position base 0 range 1; rotation base 0 range 0; scale base 1 range 0.
  const float* baseDefaults[3] = {zero, zero, one};
  const float* rangeDefaults[3] = {one, zero, zero};
  // The index g selects both the defaults here and the 32-byte slot in WriteBlock, so position,
  // rotation and scale must keep this order in both loops.
  for (int g = 0; g < 3; ++g) {
    const std::string group = kGroupNames[g];
    const float b[3] = {baseDefaults[g][0], baseDefaults[g][1], baseDefaults[g][2]};
    const float r[3] = {rangeDefaults[g][0], rangeDefaults[g][1], rangeDefaults[g][2]};
    CvarTreeRegisterFloat3(&base[g], group + " Base", b);
    CvarTreeRegisterFloat(&baseFactor[g], group + " Base Factor", 1.0f, 0.0f, 10.0f);
    CvarTreeRegisterFloat3(&range[g], group + " Range", r);
    CvarTreeRegisterFloat(&rangeFactor[g], group + " Range Factor", 1.0f, 0.0f, 10.0f);
    // All four variables of each group are animatable. The three header flags and the input enum
    // are not.
    base[g].animatable = baseFactor[g].animatable = range[g].animatable = rangeFactor[g].animatable = true;
  }
}

bool instancemodifierrandomizer2fx::WriteBlock() {
  // The header words are written in offset order: 0, 4, 8, 12. The reserved word at 4 is zeroed on
  // every write.
  PutBool(kReplaceRotationScale, replaceRotationScale);
  PutInt(kReserved, 0);
  PutBool(kReplacePosition, replacePosition);
  PutEnum(kRandomizationInput, randomizationInput);
  for (int g = 0; g < 3; ++g) {
    // Each group takes 32 bytes: vec3 base, float base factor, vec3 range, float range factor. For
    // example, g = 1 gives at = 48, so rotation base is at 48, base factor at 60, range at 64 and
    // range factor at 76, matching the header constants.
    const uint32_t at = kPositionBase + uint32_t(g) * 32u;
    float b[3] = {base[g].value[0], base[g].value[1], base[g].value[2]};
    float r[3] = {range[g].value[0], range[g].value[1], range[g].value[2]};
    // b and r were already filled from the raw values, so only rotation is overwritten with
    // radians. Position and scale go out as entered.
    if (g == 1) {  // rotation in radians
      modifierDegreesToRadians(base[g].value, b);
      modifierDegreesToRadians(range[g].value, r);
    }
    PutVec3(at, b);
    PutFloat(at + 12u, baseFactor[g].value[0]);
    PutVec3(at + 16u, r);
    PutFloat(at + 28u, rangeFactor[g].value[0]);
  }
  // Always true, so Process uploads the whole 112-byte block every frame.
  return true;
}
