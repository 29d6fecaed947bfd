// Wave transfer factor: factor = base + amplitude * wave(factor * frequency + phase), the wave of
// period 1 running from 0 at whole numbers up to 1 at halves:
//   0 sine      0.5 - 0.5 cos(2 pi x)
//   1 triangle  1 - |1 - 2 fract(x)|
//   2 square    1 from a quarter to three quarters of each period, else 0
// Another option index reads as the sine.

#ifndef MODIFIER_FACTOR_WAVE_TRANSFER_FACTOR_INL
#define MODIFIER_FACTOR_WAVE_TRANSFER_FACTOR_INL

#include <shaders/materials/commons_modifiers.glsl>

#define MODIFIER_WAVE_SINE 0
#define MODIFIER_WAVE_TRIANGLE 1
#define MODIFIER_WAVE_SQUARE 2

struct ModifierFactorWaveTransfer_Params {
  int wave_type;      //  0
  float frequency;    //  4
  float phase_shift;  //  8
  float amplitude;    // 12
  float base_value;   // 16
};

float modifier_wave(int waveType, float x) {
  float t = fract(x);
  if (waveType == MODIFIER_WAVE_TRIANGLE) return 1.0 - abs(1.0 - 2.0 * t);
  if (waveType == MODIFIER_WAVE_SQUARE) return (t >= 0.25 && t < 0.75) ? 1.0 : 0.0;
  return 0.5 - 0.5 * cos(6.28318530718 * t);
}

void modifier_factor_wave_transfer(ModifierFactorWaveTransfer_Params params, inout ModifierFactor mf) {
  float x = mf.factor * params.frequency + params.phase_shift;
  mf.factor = params.base_value + params.amplitude * modifier_wave(params.wave_type, x);
}

#endif  // MODIFIER_FACTOR_WAVE_TRANSFER_FACTOR_INL
