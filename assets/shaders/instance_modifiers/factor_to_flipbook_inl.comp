// Factor to flipbook: the incoming factor times "Scale" picks one of the flipbook's cards, 0 to
// cards - 1 evenly over 0..1 (clamped at both ends).

#ifndef INSTANCE_MODIFIERS_FACTOR_TO_FLIPBOOK_INL
#define INSTANCE_MODIFIERS_FACTOR_TO_FLIPBOOK_INL

#include <shaders/instance_modifiers/instance_modifier_commons.glsl>

struct InstanceModifierFactorToFlipbook_Params {
  float scale;  // 0
  int cards;    // 4 at least 1
};

void instance_modifier_factor_to_flipbook(InstanceModifierFactorToFlipbook_Params params, ModifierFactor mf,
                                          inout InstanceRecord instance) {
  int cards = max(params.cards, 1);
  float x = mf.factor * params.scale * float(cards);
  // A NaN factor lands on card 0.
  int card = (x >= 0.0) ? int(min(floor(x), float(cards - 1))) : 0;
  instance_flipbook_card = uint(card);
}

#endif  // INSTANCE_MODIFIERS_FACTOR_TO_FLIPBOOK_INL
