#pragma once
// Single to half precision: the one conversion every half-float writer uses.
// Halfway cases round away from zero; NaN becomes 0x7e00 (with the sign), overflow infinity.
#include <cstdint>

uint16_t FloatToHalf(float value);
float HalfToFloat(uint16_t half);
