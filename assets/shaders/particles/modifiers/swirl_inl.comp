// The swirl ("particlemodifierswirlfx"): turns live particles about an axis through the node's
// world position. The turn per second is "Velocity" (radians here), varied per particle by
// "Velocity Randomness", and weighted by the falloff curve of the ellipsoid distance from the
// centre in units of "Radius" (1 at the centre, 0 on the ellipsoid; "Inverse Falloff" turns it
// round). "Angle Randomness" tilts each particle's axis by up to that share of a right angle.
// "Scale" stretches the circles into ellipses: the turn happens in the space divided by "Scale".

#ifndef PARTICLES_MODIFIERS_SWIRL_INL
#define PARTICLES_MODIFIERS_SWIRL_INL

#include <shaders/materials/commons_curves.glsl>
#include <shaders/particles/modifiers/modifier_commons.glsl>

struct ParticleModifierSwirl_Params {
  vec3 position;              //  0  world position of the node
  int curve_row;              // 12  "Falloff Curve" row of the curve atlas (-1: linear)
  vec3 radius;                // 16  "Radius"
  int inverse_falloff;        // 28  "Inverse Falloff"
  float velocity;             // 32  "Velocity", radians per second
  float velocity_randomness;  // 36  "Velocity Randomness"
  float time_step;            // 40  the frame's delta
  float angle_randomness;     // 44  "Angle Randomness"
  vec3 axis;                  // 48  unit axis
  vec3 scale;                 // 64  "Scale"
};

// Rodrigues' rotation of v about the unit axis k by angle a.
vec3 prt_rotate_about(vec3 v, vec3 k, float a) {
  float c = cos(a), s = sin(a);
  return v * c + cross(k, v) * s + k * dot(k, v) * (1.0 - c);
}

void particle_modifier_swirl(ParticleModifierSwirl_Params params, ParticleLifecycleParams lifecycle,
                             inout Particle p, uint id) {
  float t = 1.0 - prt_volume_distance(p.pos, params.position, params.radius);
  float weight = curve_sample(params.curve_row, clamp(t, 0.0, 1.0));
  if (params.inverse_falloff != 0) weight = 1.0 - weight;
  if (weight <= 0.0) return;
  uint h = prt_hash(uint(id) ^ prt_hash(floatBitsToUint(p.state.z)));
  vec3 axis = normalize(length(params.axis) > 1e-6 ? params.axis : vec3(0.0, 0.0, 1.0));
  if (params.angle_randomness > 0.0) {
    vec3 tilt = vec3(prt_hash01(h), prt_hash01(h + 1u), prt_hash01(h + 2u)) * 2.0 - 1.0;
    axis = normalize(axis + tilt * params.angle_randomness);
  }
  float speed = params.velocity * (1.0 - clamp(params.velocity_randomness, 0.0, 1.0) * prt_hash01(h + 3u));
  float angle = speed * prt_step_time(lifecycle, p) * weight;
  vec3 scale = max(abs(params.scale), vec3(1e-6)) * sign(params.scale + vec3(1e-30));
  vec3 offset = (p.pos - params.position) / scale;
  p.pos = params.position + prt_rotate_about(offset, axis, angle) * scale;
}

#endif  // PARTICLES_MODIFIERS_SWIRL_INL
