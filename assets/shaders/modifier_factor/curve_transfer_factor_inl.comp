// Curve transfer factor: the factor taken from "Input Range Min".."Input Range Max" to 0..1
// (clamped), read through the curve in row curve_row of the curve atlas, then scaled by the
// output amplitude and raised by the output base. Row -1 (a full atlas) reads as the identity.
// An empty input range sends factors at or below it to 0 and above it to 1.
// Include after <shaders/materials/commons_curves.glsl>.

#ifndef MODIFIER_FACTOR_CURVE_TRANSFER_FACTOR_INL
#define MODIFIER_FACTOR_CURVE_TRANSFER_FACTOR_INL

#include <shaders/materials/commons_modifiers.glsl>
#include <shaders/materials/commons_curves.glsl>

struct ModifierFactorCurveTransfer_Params {
  int curve_row;           //  0
  float input_min;         //  4
  float input_max;         //  8
  float output_amplitude;  // 12
  float output_base;       // 16
};

void modifier_factor_curve_transfer(ModifierFactorCurveTransfer_Params params, inout ModifierFactor mf) {
  float width = params.input_max - params.input_min;
  float t = abs(width) > 1e-8 ? (mf.factor - params.input_min) / width : (mf.factor > params.input_min ? 1.0 : 0.0);
  mf.factor = params.output_base + params.output_amplitude * curve_sample(params.curve_row, clamp(t, 0.0, 1.0));
}

#endif  // MODIFIER_FACTOR_CURVE_TRANSFER_FACTOR_INL
