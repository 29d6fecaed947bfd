#version 460
// The ribbon renderer's snapshot: each particle's current position into the current row of its
// ring, and its ribbon state.
//
//   "ParticlePositionsData", "ParticleStatesData"  the container's particles
//   "RibbonPositionsData"   rows of positions, 3 floats per particle; element row * P + offset + i
//   "RibbonStatesData"      per particle: x the rows recorded since the particle was born (0 while
//                           it is dead), y the bits of its random value (state z) when recorded
//   "ParticleSnapshotParamsBuffer"  row base (the row times P plus the containers before), this
//                           container's particle count, new row (1 when this call started a row)
//
// The current row is rewritten on every call, so the head of the ribbon follows the particle
// between rows; a new row counts once more towards the recorded rows.
//
// A slot whose particle dies and is taken by a new birth within one step is alive at both
// snapshots: only its random value (drawn afresh at every birth) tells that the particle is
// another one, whose ribbon starts here. Without that the new particle's ribbon would run back
// along the old one's rows, and which slot a birth takes follows the order in which the
// emitter's invocations reach its pending count, so the picture would change from run to run.
layout(local_size_x = 64) in;

layout(std430) readonly buffer ParticlePositionsData { float particle_positions[]; };
layout(std430) readonly buffer ParticleStatesData { vec4 particle_states[]; };
layout(std430) buffer RibbonPositionsData { float ribbon_positions[]; };
layout(std430) buffer RibbonStatesData { uvec2 ribbon_states[]; };
layout(std140) uniform ParticleSnapshotParamsBuffer {
  int row_base;
  int count;
  int new_row;
} snapshot;

// As prt_is_alive of the particle contract: w is 1 while the particle lives.
bool particleAlive(uint i) { return particle_states[i].w > 0.5; }

void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= uint(max(snapshot.count, 0))) return;
  uint element = uint(snapshot.row_base) + i;
  // The states hold one element per particle of all containers: the row base is row * P plus
  // this container's offset, and P is the states' length.
  uint total = uint(ribbon_states.length());
  uint slot = total > 0u ? uint(snapshot.row_base) % total + i : i;
  if (slot >= total) return;
  vec3 p = vec3(particle_positions[3 * i], particle_positions[3 * i + 1], particle_positions[3 * i + 2]);
  ribbon_positions[3 * element] = p.x;
  ribbon_positions[3 * element + 1] = p.y;
  ribbon_positions[3 * element + 2] = p.z;
  uvec2 state = ribbon_states[slot];
  uint identity = floatBitsToUint(particle_states[i].z);
  if (!particleAlive(i)) {
    state = uvec2(0u, identity);
  } else if (state.x == 0u || state.y != identity) {
    state = uvec2(1u, identity);  // born since the last snapshot: this row is its first
  } else if (snapshot.new_row != 0) {
    state = uvec2(min(state.x + 1u, 0x7FFFFFFFu), identity);
  }
  ribbon_states[slot] = state;
}
