// The geometry attractor's step: pulls a live particle towards the closest point of the face it
// remembers, a face of the source's surfaces in the ray-trace partition. The face is searched
// again every few frames (and whenever none is remembered), among the faces within "Search
// Distance". Include raytrace_buffers.glsl and raytrace_commons.glsl first.
//
// Remembered faces are stored plus one, so 0 means none.

#ifndef PARTICLES_MODIFIERS_GEOMETRY_ATTRACTOR_INL_COMP
#define PARTICLES_MODIFIERS_GEOMETRY_ATTRACTOR_INL_COMP

// The 48-byte header of the node's buffer; the per-slot faces follow it.
struct ParticleModifierGeometryAttractorParams {
  float strength;                       // 0: share of the distance closed per second
  float strength_modifier_factor;       // 4: how much the modifier factor scales the strength
  float min_distance;                   // 8: within it the pull is full; beyond, it falls off
  float min_distance_modifier_factor;   // 12
  float search_distance;                // 16: faces farther away are not found
  int object_id_first;                  // 20: the source's first partition surface, or -1
  int object_id_count;                  // 24
  int frame;                            // 28: time x 100, staggers the searches
  int reserved0;                        // 32
  int reserved1;                        // 36
  int reserved2;                        // 40
  uint nearest_face_buffer_size;        // 44: slots the buffer holds faces for
};

// Frames between two searches of one particle.
const int GEOMETRY_ATTRACTOR_SEARCH_PERIOD = 8;
// Faces one search looks at at most, so a large source cannot stall a step.
const uint GEOMETRY_ATTRACTOR_SEARCH_FACES = 65536u;

float geometry_attractor_scaled(float value, float factorWeight, float factor) {
  return value * mix(1.0, factor, factorWeight);
}

// The nearest face of the source's surfaces within `searchDistance`, plus one; 0 when none.
uint geometry_attractor_search(ParticleModifierGeometryAttractorParams params, vec3 position) {
  float best = params.search_distance * params.search_distance;
  uint found = 0u;
  uint looked = 0u;
  uint faceTotal = raytrace_face_count();
  for (int k = 0; k < params.object_id_count; ++k) {
    int surface = params.object_id_first + k;
    if (surface < 0 || uint(surface) >= PARTITION_MAX_SURFACES) continue;
    SurfaceLocation location = partition_surfaces[surface];
    for (uint f = 0u; f < location.face_count && looked < GEOMETRY_ATTRACTOR_SEARCH_FACES; ++f, ++looked) {
      uint face = location.first_face + f;
      if (face >= faceTotal) break;
      vec3 a, b, c;
      raytrace_face_world_vertices(face, a, b, c);
      vec3 q = raytrace_closest_point_on_triangle(position, a, b, c);
      vec3 d = q - position;
      float d2 = dot(d, d);
      if (d2 <= best) {
        best = d2;
        found = face + 1u;
      }
    }
  }
  return found;
}

void particle_modifier_geometry_attractor(ParticleModifierGeometryAttractorParams params,
                                          ParticleLifecycleParams lifecycle, ModifierFactor factor,
                                          inout Particle p, uint id, inout uint closest_face_idx) {
  if (params.object_id_first < 0 || params.object_id_count <= 0) {
    closest_face_idx = 0u;
    return;
  }
  uint faceTotal = raytrace_face_count();
  if (closest_face_idx > faceTotal) closest_face_idx = 0u;  // the partition shrank
  bool due = ((uint(params.frame) + id) % uint(GEOMETRY_ATTRACTOR_SEARCH_PERIOD)) == 0u;
  if (closest_face_idx == 0u || due) closest_face_idx = geometry_attractor_search(params, p.pos);
  if (closest_face_idx == 0u) return;

  vec3 a, b, c;
  raytrace_face_world_vertices(closest_face_idx - 1u, a, b, c);
  vec3 target = raytrace_closest_point_on_triangle(p.pos, a, b, c);
  vec3 d = target - p.pos;
  float distance = length(d);
  if (distance <= 0.0) return;
  float strength = max(geometry_attractor_scaled(params.strength, params.strength_modifier_factor, factor.factor), 0.0);
  float minDistance = max(geometry_attractor_scaled(params.min_distance, params.min_distance_modifier_factor, factor.factor), 1e-4);
  // Full pull within the minimum distance, falling with the square of the distance beyond it.
  float falloff = distance <= minDistance ? 1.0 : (minDistance * minDistance) / (distance * distance);
  float share = clamp(strength * prt_step_time(lifecycle, p) * falloff, 0.0, 1.0);
  p.pos += d * share;
}

// The same for a program whose slot index is signed.
void particle_modifier_geometry_attractor(ParticleModifierGeometryAttractorParams params,
                                          ParticleLifecycleParams lifecycle, ModifierFactor factor,
                                          inout Particle p, int id, inout uint closest_face_idx) {
  particle_modifier_geometry_attractor(params, lifecycle, factor, p, uint(max(id, 0)), closest_face_idx);
}

#endif  // PARTICLES_MODIFIERS_GEOMETRY_ATTRACTOR_INL_COMP
