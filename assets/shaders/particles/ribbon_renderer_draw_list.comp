#version 460
// The ribbon renderer's draw lists: the particles of one container whose ribbon can be drawn
// (alive, and at least two rows recorded), so that the draws read only those and a container
// whose particles are all dead draws nothing at all; the straight ribbons in a list of their own,
// drawn as one segment each.
//
//   "ParticleStatesData"     the container's particles (w 1 while alive)
//   "RibbonStatesData"       per particle of all containers: x the rows recorded since birth
//   "RibbonPositionsData"    the rows of positions (element row * P + offset + i)
//   "RibbonDrawList"         sixteen header words, then the entries (each a particle's index in
//                            the container). The host writes the header before the dispatch: the
//                            straight list's indirect-draw record in words 0 to 4 and the other
//                            list's in words 8 to 12, their instance counts (words 1 and 9) 0,
//                            their entry counts (words 5 and 13) 0, and in word 14 the other
//                            list's first entry. Every listed particle takes the next entry of its
//                            list; the particle that opens a new draw instance of `per_instance`
//                            ribbons adds one to its list's instance count.
//   "RibbonDrawListParamsBuffer"  the container's first ribbon slot, its particle count, ribbons
//                            per draw instance (1 for strips, 64 for the indexed draw), segments,
//                            current row, particles of all containers, and the straightness
//                            tolerance (negative: every ribbon goes to the other list)
//
// A ribbon is straight when every recorded row lies within the tolerance of the line from its
// newest to its oldest row, in order along it: one segment between those two rows then lies
// within the tolerance of the segments through every row.
//
// The entries come in the order the invocations reach the counters: the draw's order of ribbons,
// which only decides between two ribbons at exactly the same depth.
layout(local_size_x = 64) in;

layout(std430) readonly buffer ParticleStatesData { vec4 particle_states[]; };
layout(std430) readonly buffer RibbonStatesData { uvec2 ribbon_states[]; };
layout(std430) readonly buffer RibbonPositionsData { float ribbon_positions[]; };
layout(std430) buffer RibbonDrawList {
  uint header[16];
  uint entries[];
} draw_list;
layout(std140) uniform RibbonDrawListParamsBuffer {
  int particle_offset;
  int count;
  int per_instance;
  int segments;
  int current_row;
  int particle_total;
  float tolerance;
} list_params;

vec3 rowPosition(int segment, uint i) {
  int row = list_params.current_row - segment;
  row += row < 0 ? list_params.segments : 0;
  uint e = uint(row * list_params.particle_total + list_params.particle_offset) + i;
  return vec3(ribbon_positions[3 * e], ribbon_positions[3 * e + 1], ribbon_positions[3 * e + 2]);
}

void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= uint(max(list_params.count, 0))) return;
  uint slot = uint(list_params.particle_offset) + i;
  if (slot >= uint(ribbon_states.length())) return;
  uint recorded = min(ribbon_states[slot].x, uint(max(list_params.segments, 0)));
  if (recorded < 2u || particle_states[i].w <= 0.5) return;

  // Straight: every row between the newest and the oldest on the line between them, each one
  // further along than the one before.
  int last = int(recorded) - 1;
  bool straight = list_params.tolerance >= 0.0;
  if (straight && last > 1) {
    vec3 a = rowPosition(0, i);
    vec3 d = rowPosition(last, i) - a;
    float dd = dot(d, d);
    float along = 0.0;
    float tolerance2 = list_params.tolerance * list_params.tolerance;
    for (int s = 1; s < last; ++s) {
      vec3 v = rowPosition(s, i) - a;
      float t = dd > 0.0 ? dot(v, d) / dd : 0.0;
      vec3 off = v - d * t;
      straight = straight && dot(off, off) <= tolerance2 && t >= along && t <= 1.0;
      along = t;
    }
  }

  uint record = straight ? 0u : 8u;
  uint n = atomicAdd(draw_list.header[record + 5u], 1u);
  draw_list.entries[(straight ? 0u : draw_list.header[14]) + n] = i;
  if (n % uint(max(list_params.per_instance, 1)) == 0u) atomicAdd(draw_list.header[record + 1u], 1u);
}
