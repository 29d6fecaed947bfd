// Where a vertex of the built-in surface materials comes from (see surface_vertex.glsl):
// placeVertex(vertex, instance, drawn) gives the vertex in the node's local space.
//
//   "ParticlePositionsData", "ParticlePrevPositionsData"  3 floats per particle
//   "ParticleStatesData"            16 bytes per particle; w from 1 to 2 while the particle lives,
//                                   with its colour packed in (particle_color.glsl)
//   "InstancedMeshParamsBuffer"     size, copies per instance (128), vertices per copy
//   "RibbonPositionsData"           rows of recorded positions, 3 floats per particle
//   "RibbonStatesData"              per particle: rows recorded since it was born, last row
//   "RibbonRenderParamsBuffer"      segments, particle offset, current row, particle total,
//                                   thickness, light count, material index, row fraction, strips,
//                                   straight list
//   "RibbonDrawList"                the container's drawable particles in two lists, this frame
//                                   (shaders/particles/ribbon_renderer_draw_list.comp)

#ifndef MATERIALS_PARTICLE_PLACEMENT_GLSL
#define MATERIALS_PARTICLE_PLACEMENT_GLSL

#if defined(PLACEMENT_CUBE_INSTANCING) || defined(PLACEMENT_QUAD_INSTANCING) || defined(PLACEMENT_LINE_PARTICLE)
#define PLACEMENT_PARTICLES 1
#endif

#if defined(PLACEMENT_PARTICLES) || defined(PLACEMENT_RIBBON_PARTICLE)
#include <shaders/particles/particle_color.glsl>

layout(std430) readonly buffer ParticlePositionsData { float particle_positions[]; };
layout(std430) readonly buffer ParticlePrevPositionsData { float particle_prev_positions[]; };
layout(std430) readonly buffer ParticleStatesData { vec4 particle_states[]; };

vec3 particlePosition(uint p) {
  return vec3(particle_positions[3 * p], particle_positions[3 * p + 1], particle_positions[3 * p + 2]);
}
vec3 particlePrevPosition(uint p) {
  return vec3(particle_prev_positions[3 * p], particle_prev_positions[3 * p + 1], particle_prev_positions[3 * p + 2]);
}
// As prt_is_alive (commons_modifiers.glsl): a dead particle keeps its age and random value, so
// only the living flag tells.
bool particleLived(uint p) { return particle_states[p].w > 0.5; }
// The colour its emitter and modifiers gave a living particle; it tints the vertex colour, which
// the surface then multiplies with its material's colour.
vec3 particleColor(uint p) { return prt_color(particle_states[p]).rgb; }
#endif

#if defined(PLACEMENT_CUBE_INSTANCING) || defined(PLACEMENT_QUAD_INSTANCING)
layout(std140) uniform InstancedMeshParamsBuffer {
  float size;
  int copies;
  int vertices_per_copy;
} instanced_mesh;
#endif

#ifdef PLACEMENT_RIBBON_PARTICLE
layout(std430) readonly buffer RibbonPositionsData { float ribbon_positions[]; };
layout(std430) readonly buffer RibbonStatesData { uvec2 ribbon_states[]; };
layout(std140) uniform RibbonRenderParamsBuffer {
  int segments;
  int particle_offset;
  int current_row;
  int particle_total;
  float thickness;
  int light_count;
  int material_index;
  float row_fraction;
  int strips;
  int straight_list;
} ribbon;

layout(std430) readonly buffer RibbonDrawList {
  uint ribbon_draw_header[16];  // words 5 and 13: the entries of each list; 14: the second's first
  uint ribbon_draw_entries[];   // the drawable particles of the container
};
// The instance the vertex modifiers' index factors read: the one the particle would have in a
// draw of every particle (its own index for strips, its group of 64 for the indexed draw).
uint ribbon_instance_id = 0u;

// Segment 0 is the current row, older segments the rows before it (0 <= segment < segments, so
// one wrap at most: no integer division, which the vertex stage would pay per lane).
vec3 ribbonPosition(int segment, uint particle) {
  int row = ribbon.current_row - segment;
  row += row < 0 ? ribbon.segments : 0;
  uint i = uint(row * ribbon.particle_total + ribbon.particle_offset) + particle;
  return vec3(ribbon_positions[3 * i], ribbon_positions[3 * i + 1], ribbon_positions[3 * i + 2]);
}
#endif

VertexInput placeVertex(uint vertex, uint instance, inout bool drawn) {
#if defined(PLACEMENT_CUBE_INSTANCING) || defined(PLACEMENT_QUAD_INSTANCING)
  // The mesh holds `copies` copies of one shape; copy c of instance i draws particle i x copies + c.
  uint perCopy = uint(max(instanced_mesh.vertices_per_copy, 1));
  uint particle = instance * uint(max(instanced_mesh.copies, 1)) + vertex / perCopy;
  VertexInput v = readVertex(vertex);
  // The last draw instance may reach past the container's slots: those copies are not drawn.
  const bool inside = particle < uint(particle_states.length());
  drawn = inside && particleLived(particle);
  vec3 centre = particlePosition(inside ? particle : 0u);
  v.albedo *= particleColor(inside ? particle : 0u);
#ifdef PLACEMENT_QUAD_INSTANCING
  // Facing the camera: the quad's x and y along the view's right and up axes, in local space.
  mat3 toLocal = transpose(mat3(transform.mModelView));
  vec3 right = toLocal * vec3(1.0, 0.0, 0.0), up = toLocal * vec3(0.0, 1.0, 0.0);
  v.pos = vec4(centre + (right * v.pos.x + up * (v.pos.y + v.pos.z)) * instanced_mesh.size, 1.0);
  v.normal = toLocal * vec3(0.0, 0.0, 1.0);
#else
  v.pos = vec4(centre + v.pos.xyz * instanced_mesh.size, 1.0);
#endif
  return v;
#elif defined(PLACEMENT_LINE_PARTICLE)
  uint particle = vertex / 2u;
  VertexInput v;
  drawn = particleLived(particle);
  vec3 from = particlePrevPosition(particle), to = particlePosition(particle);
  v.pos = vec4((vertex & 1u) == 0u ? from : to, 1.0);
  vec3 d = to - from;
  v.normal = dot(d, d) > 0.0 ? normalize(cross(d, vec3(0.0, 1.0, 0.0) + d.zxy)) : vec3(0.0, 1.0, 0.0);
  v.albedo = particleColor(particle);
  v.uv0 = vec2(float(vertex & 1u), 0.0);
  return v;
#elif defined(PLACEMENT_RIBBON_PARTICLE)
  // Two vertices per segment: a triangle strip along the particle's recorded positions, as wide
  // as `thickness`, turned towards the camera. A draw covers one of the container's two lists:
  // strips one instance per entry, the indexed draw 64 entries per instance (the last instance's
  // ribbons past the entries are not drawn). The straight list's ribbons are one segment, from the
  // newest row to the oldest; the other list's go through every row, and their segments older
  // than the particle's life repeat its oldest row. The ribbon within the instance is found by a
  // float division, exact for the vertex numbers a ribbon buffer allows.
  bool straightList = ribbon.straight_list != 0;
  int perParticle = 2 * (straightList ? 2 : ribbon.segments);
  uint ribbonInInstance = uint(floor((float(vertex) + 0.5) / float(perParticle)));
  uint entry = instance * (ribbon.strips != 0 ? 1u : 64u) + ribbonInInstance;
  int k = int(vertex - ribbonInInstance * uint(perParticle));
  uint listed = ribbon_draw_header[straightList ? 5 : 13];
  uint first = straightList ? 0u : ribbon_draw_header[14];
  uint particle = ribbon_draw_entries[first + min(entry, max(listed, 1u) - 1u)];
  ribbon_instance_id = ribbon.strips != 0 ? particle : particle / 64u;
  uint ribbonSlot = uint(ribbon.particle_offset) + particle;
  int recorded = int(min(ribbon_states[ribbonSlot].x, uint(ribbon.segments)));
  int last = max(recorded - 1, 0);
  int segment = min(min(k / 2, ribbon.segments - 1), last);
  if (straightList) segment = k < 2 ? 0 : last;
  float side = (k & 1) == 0 ? -0.5 : 0.5;
  vec3 p = ribbonPosition(segment, particle);
  vec3 next = ribbonPosition(min(segment + 1, last), particle);
  vec3 prev = ribbonPosition(max(segment - 1, 0), particle);
  vec3 tangent = next - prev;
  // mReserved: inverse(mModelView), made on the CPU (the camera's position in the node's space).
  vec3 toCamera = (transform.mReserved * vec4(0.0, 0.0, 0.0, 1.0)).xyz - p;
  vec3 across = cross(tangent, toCamera);
  across = dot(across, across) > 0.0 ? normalize(across) : vec3(1.0, 0.0, 0.0);
  VertexInput v;
  v.pos = vec4(p + across * side * ribbon.thickness, 1.0);
  v.normal = dot(toCamera, toCamera) > 0.0 ? normalize(toCamera) : vec3(0.0, 0.0, 1.0);
  v.albedo = particleColor(particle);
  v.uv0 = vec2(float(segment) / float(max(ribbon.segments - 1, 1)), side + 0.5);
  drawn = entry < listed;  // listed: alive, with two rows or more
  return v;
#else
  return readVertex(vertex);
#endif
}

#endif  // MATERIALS_PARTICLE_PLACEMENT_GLSL
