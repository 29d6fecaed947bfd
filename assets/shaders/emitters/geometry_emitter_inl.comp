// The geometry emitter ("particleemittergeometryfx"): births on the surfaces of a scene node, read
// from the frame's ray-trace partition. The node's objects are the submission slots first_object
// .. first_object + object_count - 1; a birth picks one of them, one of its faces and a uniform
// point on that face, then lifts it "surface distance" along the face normal.
//
// "Area Constrained" keeps births inside the ellipsoid of "Position" and "Radius": a candidate is
// kept with the probability of the falloff weight there (1 at the centre, 0 on the ellipsoid;
// "Inverse Falloff" turns it round). A birth takes up to four candidates and is lost when none
// is kept. "transfer alpha to modifier factor" hands the particle's alpha (the colour's alpha
// times that weight) to the modifiers after the emitter as the factor.
//
// The surface's face range is read from the partition as this frame submitted it; a slot outside
// the submitted surfaces or a surface without faces gives no birth.

#ifndef EMITTERS_GEOMETRY_EMITTER_INL
#define EMITTERS_GEOMETRY_EMITTER_INL

#include <shaders/emitters/emitter_commons.glsl>
#include <shaders/geometry_partitioning/raytrace_commons.glsl>
#include <shaders/particles/modifiers/modifier_commons.glsl>

struct ParticleEmitterGeometry_Params {
  int area_constrained;       //  0  "Area Constrained"
  int reserved0;              //  4
  int reserved1;              //  8
  int reserved2;              // 12
  vec3 position;              // 16  "Position"
  int falloff;                // 28  "Falloff"
  vec3 radius;                // 32  "Radius"
  int inverse_falloff;        // 44  "Inverse Falloff"
  vec4 color;                 // 48  "color"
  float lifetime;             // 64  "lifetime"
  float lifetime_randomness;  // 68  "lifetime randomness"
  float rate_times_delta;     // 72
  float seed;                 // 76  "seed"
  float surface_distance;     // 80  "surface distance"
  int pending;                // 84  particles still to emit
  int first_object;           // 88  the source's first object id (submission slot)
  int object_count;           // 92  the number of its object ids
  int transfer_alpha;         // 96  "transfer alpha to modifier factor"
};

const int PRT_GEOMETRY_CANDIDATES = 4;

void particle_emitter_geometry_emit(ParticleEmitterGeometry_Params params, ParticleLifecycleParams lifecycle,
                                    inout ModifierFactor factor, inout Particle p, uint id, int pending) {
  if (params.object_count <= 0 || params.first_object < 0) return;
  uint seed = emitter_seed(id, params.seed, uint(pending) ^ emitter_hash(floatBitsToUint(p.state.x + p.pos.x)));
  for (int attempt = 0; attempt < PRT_GEOMETRY_CANDIDATES; ++attempt) {
    uint object = uint(params.first_object) + min(uint(emitter_random(seed) * float(params.object_count)),
                                                  uint(params.object_count) - 1u);
    if (object >= PARTITION_MAX_SURFACES) continue;
    SurfaceLocation surface = partition_surfaces[object];
    if (surface.face_count == 0u) continue;
    uint face = surface.first_face + min(uint(emitter_random(seed) * float(surface.face_count)), surface.face_count - 1u);
    if (face >= partitionFaceTotal()) continue;
    vec3 a, b, c;
    raytrace_face_world_vertices(face, a, b, c);
    vec3 pos = raytrace_random_point_on_triangle(a, b, c, seed) +
               raytrace_triangle_normal(a, b, c) * params.surface_distance;
    float weight = 1.0;
    if (params.area_constrained != 0) {
      weight = prt_volume_weight(params.falloff, params.inverse_falloff, pos, params.position, params.radius);
      if (emitter_random(seed) >= weight) continue;
    }
    vec4 color = params.color;
    float age = (1.0 - emitter_birth_moment(params.rate_times_delta, pending, seed)) * lifecycle.time_step;
    emitter_spawn(p, pos, color, params.lifetime, params.lifetime_randomness, age, seed);
    if (params.transfer_alpha != 0) factor.factor = color.a * weight;
    return;
  }
}

#endif  // EMITTERS_GEOMETRY_EMITTER_INL
