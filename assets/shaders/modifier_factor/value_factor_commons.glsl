// Helpers shared by the value modifier factors (included by their files, not by consumers).

#ifndef MODIFIER_FACTOR_VALUE_FACTOR_COMMONS_GLSL
#define MODIFIER_FACTOR_VALUE_FACTOR_COMMONS_GLSL

#include <shaders/materials/commons_modifiers.glsl>

// x mod y, the result taking the sign of y (x - y * floor(x / y)); a modulus of (nearly) zero
// leaves x as it is instead of dividing by zero.
float modifier_value_mod(float x, float y) {
  if (abs(y) < 1e-6) return x;
  return x - y * floor(x / y);
}

// A well-mixed 32-bit hash of a 32-bit value (the PCG output permutation of one LCG step).
uint modifier_value_hash(uint v) {
  uint state = v * 747796405u + 2891336453u;
  uint word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
  return (word >> 22u) ^ word;
}

// The hash as a float in 0..1 (1 excluded), from its top 24 bits.
float modifier_value_hash01(uint v) { return float(modifier_value_hash(v) >> 8u) * (1.0 / 16777216.0); }

#endif  // MODIFIER_FACTOR_VALUE_FACTOR_COMMONS_GLSL
