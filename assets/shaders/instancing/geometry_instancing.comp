#version 460
// Geometry instancing: scatters the instances over the faces that a drawing node submitted to
// the frame's ray-trace partition (its object ids are the submission slots first_object ..
// first_object + object_count - 1).
//
// Placement of instance i (one invocation each, 64 per workgroup, idle past the count):
//   - a face is chosen with a probability proportional to its area; faces smaller than
//     "min face size" (area) are never chosen. The node's first pass
//     (geometry_instancing_areas.comp) leaves the running sums of the faces' weights in
//     "GeometryInstancingAreas"; an invocation binary-searches them for a random share of the
//     total, so the cost of a placement grows with the logarithm of the face count.
//   - a uniform random point on that face, lifted along the face normal by "surface distance";
//   - the instance's y axis is the face normal, its x axis the face's first edge, each axis
//     scaled by "Scale";
//   - with "alpha to modifier factor", the modifier factor starts at the face material's
//     opacity (1 - transparency), else at 1.
// Randomness comes from the instance index and the seed only, so a frame places the same points
// as the one before while the source stays put. Without faces (or when every face is below the
// minimum size) nothing is placed and word 3 stays 0.
//
// "InstancingGeneratorParamsBuffer" (36 bytes): seed, first object, object count, surface
// distance, scale (3 floats), alpha to modifier factor, min face size. "GeometryInstancingAreas":
// the area table (geometry_instancing_areas.glsl).

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

#include <shaders/materials/commons.glsl>
#include <shaders/instancing/generator_common.glsl>
#include <shaders/instancing/geometry_instancing_areas.glsl>
#include <shaders/geometry_partitioning/raytrace_commons.glsl>

layout(std140) uniform InstancingGeneratorParamsBuffer {
  int seed;
  int first_object;
  int object_count;
  float surface_distance;
  float scale_x;
  float scale_y;
  float scale_z;
  int alpha_to_modifier_factor;
  float min_face_size;
} generator;

#inline <INLINE_MODIFIERS_PARAMS_BLOCK>

// The face's weight: its area, or 0 below the minimum size.
float faceWeight(uint face) {
  float area = raytrace_face_area(face);
  return area >= generator.min_face_size ? area : 0.0;
}

// Places instance gl_GlobalInvocationID.x; false when it is idle or not placed.
bool placeInstance() {
  const uint index = gl_GlobalInvocationID.x;
  const float totalArea = areas.total;
  if (index >= process_params.instance_count || !(totalArea > 0.0) || areas.entries == 0u) return false;

  // 1. An area-weighted face: the run by binary search of the table, then the face within it.
  generatorBegin(index, uint(generator.seed));
  uint random = generatorHash(instance_hash + 0x9E3779B9u);
  const float target = raytrace_random(random) * totalArea;
  uint lo = 0u, hi = areas.entries - 1u;  // the first run whose running sum passes the target
  while (lo < hi) {
    uint mid = (lo + hi) / 2u;
    if (areas.cdf[mid] <= target) lo = mid + 1u;
    else hi = mid;
  }
  float before = lo == 0u ? 0.0 : areas.cdf[lo - 1u];
  uint face = 0xFFFFFFFFu;
  const uint begin = lo * areas.chunk, end = min(areas.faces, begin + areas.chunk);
  for (uint k = begin; k < end; ++k) {
    uint f = geometryAreaFace(k);
    float w = areas.chunk == 1u ? 1.0 : faceWeight(f);
    if (w <= 0.0) continue;
    face = f;  // the last face with weight, should rounding leave the target past the run
    before += w;
    if (areas.chunk == 1u || before > target) break;
  }
  if (face == 0xFFFFFFFFu) return false;

  // 2. A point on it, lifted along the normal; the instance's axes.
  vec3 a, b, c;
  raytrace_face_world_vertices(face, a, b, c);
  vec3 normal = raytrace_triangle_normal(a, b, c);
  vec3 point = raytrace_random_point_on_triangle(a, b, c, random) + normal * generator.surface_distance;
  vec3 edge = b - a;
  vec3 tangent = length(edge) > 0.0 ? normalize(edge - normal * dot(edge, normal)) : vec3(1.0, 0.0, 0.0);
  if (!(length(tangent) > 0.5)) tangent = abs(normal.x) < 0.9 ? normalize(cross(normal, vec3(1.0, 0.0, 0.0)))
                                                                : normalize(cross(normal, vec3(0.0, 1.0, 0.0)));
  vec3 bitangent = cross(tangent, normal);
  generatorSetPlacement(tangent * generator.scale_x, normal * generator.scale_y, bitangent * generator.scale_z, point);
  instance_modifier_begin();
  if (generator.alpha_to_modifier_factor != 0)
    modifier_factor.factor = 1.0 - materials[partitionFaceMaterial(face)].transparency;

  // 3. Spawn factors, instance modifiers, store.
#inline <INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK>

  if (!generatorSpawns()) return false;

#inline <INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK>

  return true;
}

void main() {
  if (placeInstance()) generatorStore();
}
