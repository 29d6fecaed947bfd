#version 450
// The primitive constraint's program: keeps live particles inside a sphere of half "size"
// around the origin, pulling those outside back by "strength". Built with its node class and
// never dispatched: the node runs no step of its own.

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

#include <shaders/materials/commons_modifiers.glsl>

layout(std430) buffer ParticlePositionsData { float particle_positions[]; };
layout(std430) readonly buffer ParticleStatesData { vec4 particle_states[]; };

layout(std140) uniform PrimitiveConstraintParams {
  vec3 half_size;  //  0  "size" / 2
  float strength;  // 12  "strength"
  float time_step; // 16
  uint count;      // 20  slots
} params;

void main() {
  uint id = gl_GlobalInvocationID.x;
  if (id >= params.count || !prt_is_alive(particle_states[id])) return;
  vec3 pos = vec3(particle_positions[3u * id], particle_positions[3u * id + 1u], particle_positions[3u * id + 2u]);
  vec3 r = max(params.half_size, vec3(1e-6));
  float d = length(pos / r);
  if (d <= 1.0) return;
  vec3 target = pos / d;
  pos = mix(pos, target, clamp(params.strength * params.time_step, 0.0, 1.0));
  particle_positions[3u * id] = pos.x;
  particle_positions[3u * id + 1u] = pos.y;
  particle_positions[3u * id + 2u] = pos.z;
}
