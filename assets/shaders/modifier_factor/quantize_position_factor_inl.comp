// Quantize position factor: moves the position later factors read to the lower corner of its
// grid cell (cells of "Step", shifted by "Offset"), on the enabled axes; the factor itself is left
// as it is. The grid lies in the consumer's space (the position placed by cs_transforms.object),
// so all instances of one consumer share it. A step of (nearly) 0 leaves that axis alone.

#ifndef MODIFIER_FACTOR_QUANTIZE_POSITION_FACTOR_INL
#define MODIFIER_FACTOR_QUANTIZE_POSITION_FACTOR_INL

#include <shaders/materials/commons_modifiers.glsl>

struct ModifierFactorQuantizePosition_Params {
  vec3 step_size;  //  0
  vec3 offset;     // 16
  int quantize_x;  // 28  1 or 0
  int quantize_y;  // 32
  int quantize_z;  // 36
};

float modifier_quantize_axis(float x, float cell, float offset, int enabled) {
  if (enabled == 0 || abs(cell) < 1e-6) return x;
  return floor((x - offset) / cell) * cell + offset;
}

void modifier_factor_quantize_position(ModifierFactorQuantizePosition_Params params, inout ModifierFactor mf,
                                       ModifierTransforms transforms) {
  mat4 object = transforms.object;
  // A placement that flattens the instance cannot be undone: quantise where the position is.
  bool placed = abs(determinant(mat3(object))) > 1e-12;
  vec3 p = placed ? (object * vec4(mf.position, 1.0)).xyz : mf.position;
  p = vec3(modifier_quantize_axis(p.x, params.step_size.x, params.offset.x, params.quantize_x),
           modifier_quantize_axis(p.y, params.step_size.y, params.offset.y, params.quantize_y),
           modifier_quantize_axis(p.z, params.step_size.z, params.offset.z, params.quantize_z));
  mf.position = placed ? (inverse(object) * vec4(p, 1.0)).xyz : p;
}

#endif  // MODIFIER_FACTOR_QUANTIZE_POSITION_FACTOR_INL
