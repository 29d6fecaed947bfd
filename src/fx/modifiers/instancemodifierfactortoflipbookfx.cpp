// Factor to flipbook.
#include "fx/modifiers/instancemodifierfactortoflipbookfx.h"

#include "engine/graph/registry.h"

// The description is a function-local static, built on the first call and then shared by the
// constructor and every later call. Its type index and block size come from the header constants,
// and the parameters live in a Storage block.
const ModifierClass& instancemodifierfactortoflipbookfx::Class() {
  static const ModifierClass c =
      modifierInstanceClass("instancemodifierfactortoflipbookfx", kTypeIndex, kBlockSize,
                            "instance_modifier_factor_to_flipbook({Name}_params, modifier_factor, instance);",
                            {"shaders/instance_modifiers/factor_to_flipbook_inl.comp"},
                            "InstanceModifierFactorToFlipbook_Params", SnippetBlockKind::Storage);
  return c;
}

EngineComponent* instancemodifierfactortoflipbookfx::Create(const std::string& name) {
  return modifierCreate<instancemodifierfactortoflipbookfx>(name);
}

void install_instancemodifierfactortoflipbookfx() {
  component_registry_install(instancemodifierfactortoflipbookfx::kTypeIndex,
                             &instancemodifierfactortoflipbookfx::Create);
}

// Example: 7.9 truncates to 7 and is kept. 1.5 truncates to 1, and 0 or -3 give 1. So 2 is the
// smallest count that passes through unchanged.
int32_t instancemodifierfactortoflipbookfx::CardCount(float value) {
  // CvarValueToInt: toward zero; NaN 0 and out of range the most negative int, both below 2.
  const int n = CvarValueToInt(value);
  return n < 2 ? 1 : n;
}

void instancemodifierfactortoflipbookfx::RegisterVariables() {
  CvarTreeRegisterFloat(&scale, "Scale", 1.0f, 0.0f, 10.0f);
  // No range is given for the card count, so fractional or negative values can reach WriteBlock;
  // CardCount settles them there.
  CvarTreeRegisterInt(&cards, "Flipbook Cards", 8);
  scale.animatable = cards.animatable = true;
}

bool instancemodifierfactortoflipbookfx::WriteBlock() {
  PutFloat(kScale, scale.value[0]);
  // Scale goes into the block unchanged, but the card count always goes through CardCount, so the
  // shader never sees fewer than one card.
  PutInt(kCards, CardCount(cards.value[0]));
  return true;
}
