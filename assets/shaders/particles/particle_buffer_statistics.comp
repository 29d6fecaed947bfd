#version 460
// Statistics of a container's particles: the number of live slots, their summed age and the
// bounds of their positions, gathered into "ParticleStatisticsData". Built with every container
// for tools; the frame does not run it.

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

#include <shaders/materials/commons_modifiers.glsl>

layout(std430) readonly buffer ParticlePositionsData {
  float particle_positions[];
};
layout(std430) readonly buffer ParticleStatesData {
  vec4 particle_states[];
};
layout(std430) buffer ParticleStatisticsData {
  uint live_count;
  uint age_milliseconds;
  int bounds_min[3];  // positions in thousandths
  int bounds_max[3];
};
layout(std140) uniform ParticleStatisticsParams {
  uint slot_count;
};

void main() {
  uint group = gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x;
  uint slot = group * gl_WorkGroupSize.x + gl_LocalInvocationIndex;
  if (slot >= slot_count) return;
  vec4 state = particle_states[slot];
  if (!prt_is_alive(state)) return;
  atomicAdd(live_count, 1u);
  atomicAdd(age_milliseconds, uint(max(state.x, 0.0) * 1000.0));
  for (int k = 0; k < 3; ++k) {
    int v = int(clamp(particle_positions[slot * 3u + uint(k)] * 1000.0, -2.0e9, 2.0e9));
    atomicMin(bounds_min[k], v);
    atomicMax(bounds_max[k], v);
  }
}
