// The attractor ("particlemodifierattractorfx"): pulls live particles straight toward a point at
// "Velocity" units per second (times the modifier factor); a negative velocity pushes them away.
// A pull never takes a particle closer than "Radius" to the point, nor past it.

#ifndef PARTICLES_MODIFIERS_ATTRACTOR_INL
#define PARTICLES_MODIFIERS_ATTRACTOR_INL

#include <shaders/particles/modifiers/modifier_commons.glsl>

struct ParticleModifierAttractor_Params {
  vec3 position;   //  0  world position of the node
  float radius;    // 12  "Radius"
  float velocity;  // 16  "Velocity", units per second
};

void particle_modifier_attractor(ParticleModifierAttractor_Params params, ModifierFactor factor,
                                 ParticleLifecycleParams lifecycle, inout Particle p, uint id) {
  vec3 to_center = params.position - p.pos;
  float distance = length(to_center);
  if (distance <= 1e-6) return;
  float move = params.velocity * prt_step_time(lifecycle, p) * factor.factor;
  // A pull stops at the radius; a push is not limited.
  if (move > 0.0) move = min(move, max(distance - max(params.radius, 0.0), 0.0));
  p.pos += to_center / distance * move;
}

#endif  // PARTICLES_MODIFIERS_ATTRACTOR_INL
