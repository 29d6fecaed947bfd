// A particle's colour, kept in its state without widening the 16-byte state: a live particle's
// state.w lies in [1, 2) and its 23 fraction bits hold the colour, red, green and blue with 6
// bits each and alpha with 5, stored inverted so that a plain w of 1 reads as opaque white. The
// alive test (w > 0.5) and death (w = 0) are unchanged, and every value of the range is exact in
// a float.
//
//   prt_color      the colour of a live particle (opaque white for w = 1)
//   prt_set_color  makes the particle alive with that colour
//   prt_kill       ends the particle

#ifndef PARTICLES_PARTICLE_COLOR_GLSL
#define PARTICLES_PARTICLE_COLOR_GLSL

#include <shaders/materials/commons_modifiers.glsl>

const float PRT_COLOR_FRACTION = 8388608.0;  // 2^23

vec4 prt_color(vec4 state) {
  uint k = uint(clamp(round((state.w - 1.0) * PRT_COLOR_FRACTION), 0.0, PRT_COLOR_FRACTION - 1.0));
  uint code = ~k & 0x7FFFFFu;
  return vec4(float((code >> 17u) & 63u) / 63.0, float((code >> 11u) & 63u) / 63.0, float((code >> 5u) & 63u) / 63.0,
              float(code & 31u) / 31.0);
}

void prt_set_color(inout Particle p, vec4 color) {
  uvec4 q = uvec4(round(clamp(color, 0.0, 1.0) * vec4(63.0, 63.0, 63.0, 31.0)));
  uint code = (q.r << 17u) | (q.g << 11u) | (q.b << 5u) | q.a;
  p.state.w = 1.0 + float(~code & 0x7FFFFFu) / PRT_COLOR_FRACTION;
}

void prt_kill(inout Particle p) { p.state.w = 0.0; }

#endif  // PARTICLES_PARTICLE_COLOR_GLSL
