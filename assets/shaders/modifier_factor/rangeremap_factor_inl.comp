// Range remap factor: "Input Min".."Input Max" onto "Output Min".."Output Max". A factor outside
// the input range is treated by the option of its side (below: min_out_of_bounds, above:
// max_out_of_bounds):
//   0 clamp  the nearest output bound        1 wrap  wrapped back into the input range first
//   2 keep   the incoming factor unchanged   3 zero  0        4 one  1
// An input range given the other way round reverses the mapping; an empty one sends factors at
// its value to "Output Min".

#ifndef MODIFIER_FACTOR_RANGEREMAP_FACTOR_INL
#define MODIFIER_FACTOR_RANGEREMAP_FACTOR_INL

#include <shaders/materials/commons_modifiers.glsl>

#define MODIFIER_OUT_OF_BOUNDS_CLAMP 0
#define MODIFIER_OUT_OF_BOUNDS_WRAP 1
#define MODIFIER_OUT_OF_BOUNDS_KEEP 2
#define MODIFIER_OUT_OF_BOUNDS_ZERO 3
#define MODIFIER_OUT_OF_BOUNDS_ONE 4

struct ModifierFactorRangeRemap_Params {
  float input_min;        //  0
  float input_max;        //  4
  float output_min;       //  8
  float output_max;       // 12
  int min_out_of_bounds;  // 16
  int max_out_of_bounds;  // 20
};

void modifier_factor_range_remap(ModifierFactorRangeRemap_Params params, inout ModifierFactor mf) {
  float f = mf.factor;
  float width = params.input_max - params.input_min;
  // Where f lies in the input range: 0 at its start, 1 at its end.
  float t;
  if (abs(width) > 1e-8)
    t = (f - params.input_min) / width;
  else
    t = f < params.input_min ? -1.0 : (f > params.input_min ? 2.0 : 0.0);
  if (t < 0.0 || t > 1.0) {
    int option = t < 0.0 ? params.min_out_of_bounds : params.max_out_of_bounds;
    if (option == MODIFIER_OUT_OF_BOUNDS_KEEP) return;
    if (option == MODIFIER_OUT_OF_BOUNDS_ZERO) {
      mf.factor = 0.0;
      return;
    }
    if (option == MODIFIER_OUT_OF_BOUNDS_ONE) {
      mf.factor = 1.0;
      return;
    }
    t = option == MODIFIER_OUT_OF_BOUNDS_WRAP ? fract(t) : clamp(t, 0.0, 1.0);
  }
  mf.factor = mix(params.output_min, params.output_max, t);
}

#endif  // MODIFIER_FACTOR_RANGEREMAP_FACTOR_INL
