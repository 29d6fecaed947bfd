#version 460
// Geometry instancing: scatters the instances over the faces that a drawing node submitted to
// the frame's ray-trace partition (its object ids are the submission slots first_object ..
// first_object + object_count - 1).
//
// Placement of instance i (one invocation each, 64 per workgroup, idle past the count):
//   - a face is chosen with a probability proportional to its area; faces smaller than
//     "min face size" (area) are never chosen. Each workgroup first sums the areas of the
//     source's faces in 64 contiguous chunks (one per invocation) in shared memory; an
//     invocation then picks a chunk by its share of the total and walks that chunk to the face.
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
// distance, scale (3 floats), alpha to modifier factor, min face size.

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

#include <shaders/materials/commons.glsl>
#include <shaders/instancing/generator_common.glsl>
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

const uint kChunks = 64u;
const uint kMaxSurfaces = 256u;

shared uint s_surface_first_face[kMaxSurfaces];  // first face of each source surface
shared uint s_surface_start[kMaxSurfaces + 1u];  // running face count before each surface
shared float s_chunk_end[kChunks];               // running area up to the end of each chunk
shared uint s_surface_count;
shared uint s_face_total;

// The partition face of the source's k-th face (k below s_face_total).
uint sourceFace(uint k) {
  uint lo = 0u, hi = s_surface_count;  // the surface holding k: start[s] <= k < start[s + 1]
  while (hi - lo > 1u) {
    uint mid = (lo + hi) / 2u;
    if (s_surface_start[mid] <= k) lo = mid;
    else hi = mid;
  }
  return s_surface_first_face[lo] + (k - s_surface_start[lo]);
}

// The face's weight: its area, or 0 below the minimum size.
float faceWeight(uint face) {
  float area = raytrace_face_area(face);
  return area >= generator.min_face_size ? area : 0.0;
}

void main() {
  const uint local = gl_LocalInvocationID.x;

  // 1. The source's surfaces and their face ranges (first invocation), then the chunk areas.
  if (local == 0u) {
    uint count = uint(clamp(generator.object_count, 0, int(kMaxSurfaces)));
    uint first = uint(max(generator.first_object, 0));
    uint total = 0u;
    uint n = 0u;
    for (uint s = 0u; s < count && first + s < PARTITION_MAX_SURFACES; ++s) {
      SurfaceLocation location = partition_surfaces[first + s];
      s_surface_first_face[n] = location.first_face;
      s_surface_start[n] = total;
      total += location.face_count;
      ++n;
    }
    s_surface_start[n] = total;
    s_surface_count = n;
    s_face_total = total;
  }
  barrier();
  const uint faces = s_face_total;
  const uint chunkSize = (faces + kChunks - 1u) / kChunks;
  float area = 0.0;
  for (uint k = local * chunkSize; k < min(faces, (local + 1u) * chunkSize); ++k) area += faceWeight(sourceFace(k));
  s_chunk_end[local] = area;
  barrier();
  if (local == 0u) {
    float running = 0.0;
    for (uint c = 0u; c < kChunks; ++c) {
      running += s_chunk_end[c];
      s_chunk_end[c] = running;
    }
  }
  barrier();

  const uint index = gl_GlobalInvocationID.x;
  const float totalArea = s_chunk_end[kChunks - 1u];
  if (index >= process_params.instance_count || !(totalArea > 0.0)) return;

  // 2. An area-weighted face: the chunk, then the face within it.
  generatorBegin(index, uint(generator.seed));
  uint random = generatorHash(instance_hash + 0x9E3779B9u);
  float target = raytrace_random(random) * totalArea;
  uint chunk = 0u;
  while (chunk < kChunks - 1u && s_chunk_end[chunk] <= target) ++chunk;
  float before = chunk == 0u ? 0.0 : s_chunk_end[chunk - 1u];
  uint face = 0xFFFFFFFFu;
  uint begin = chunk * chunkSize, end = min(faces, begin + chunkSize);
  for (uint k = begin; k < end; ++k) {
    uint f = sourceFace(k);
    float w = faceWeight(f);
    if (w <= 0.0) continue;
    face = f;  // the last face with weight, should rounding leave the target past the chunk
    before += w;
    if (before > target) break;
  }
  if (face == 0xFFFFFFFFu) return;

  // 3. A point on it, lifted along the normal; the instance's axes.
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

  // 4. Spawn factors, instance modifiers, store.
#inline <INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK>

  if (!generatorSpawns()) return;

#inline <INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK>

  generatorStore();
}
