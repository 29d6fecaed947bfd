/*
 * Converts between float and half by rebuilding the bit fields. Float to half rebiases the
 * exponent and rounds on the first dropped mantissa bit. Values that are too small become
 * subnormals or a signed zero, and values that are too large become infinity. Half to float widens
 * every field exactly, normalizing subnormals.
 */
#include "engine/core/half.h"

#include <cstring>

uint16_t FloatToHalf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  uint32_t sign = (bits >> 16) & 0x8000u;
  int32_t exponent = int32_t((bits >> 23) & 0xff);
  uint32_t mantissa = bits & 0x7fffffu;
  if (exponent == 255) return uint16_t(sign | (mantissa ? 0x7e00u : 0x7c00u));
  // The bias changes from 127 to 15: 1.0f has exponent 127, so e = 15 and the result is 0x3c00.
  int32_t e = exponent - 112;
  if (e >= 31) return uint16_t(sign | 0x7c00u);
  if (e >= 1) {
    uint32_t h = (uint32_t(e) << 10) | (mantissa >> 13);
    if (mantissa & 0x1000u) ++h;  // may carry into the exponent, which is the right answer
    return uint16_t(sign | h);
  }
  // For a subnormal result, the implicit leading bit is restored and shifted down. With e = 0 the
  // shift is 14, which puts that bit at bit 9.
  int32_t shift = 14 - e;
  if (shift <= 24) {
    uint32_t m = mantissa | 0x800000u;
    uint32_t h = (m >> shift) & 0x3ffu;
    if ((m >> (shift - 1)) & 1u) ++h;
    return uint16_t(sign | h);
  }
  // With a shift past 24 every mantissa bit is gone, leaving only the sign.
  return uint16_t(sign);
}

float HalfToFloat(uint16_t half) {
  uint32_t sign = uint32_t(half & 0x8000u) << 16;
  uint32_t exponent = (half >> 10) & 0x1fu;
  uint32_t mantissa = half & 0x3ffu;
  uint32_t bits;
  if (exponent == 0) {
    if (mantissa == 0) {
      bits = sign;
    } else {
      // Shifts until the leading bit reaches bit 10, counting the extra steps in e to lower the
      // exponent.
      int e = -1;
      do {
        ++e;
        mantissa <<= 1;
      } while (!(mantissa & 0x400u));
      bits = sign | (uint32_t(127 - 15 - e) << 23) | ((mantissa & 0x3ffu) << 13);
    }
  } else if (exponent == 31) {
    bits = sign | 0x7f800000u | (mantissa << 13);
  } else {
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  }
  float out;
  std::memcpy(&out, &bits, 4);
  return out;
}
