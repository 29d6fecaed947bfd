// Faces of the ray-trace partition for spliced snippets (include raytrace_buffers.glsl first):
//   raytrace_face_count               faces of the frame
//   raytrace_face_world_vertices      a face's three world-space corners
//   raytrace_face_normal              its unit normal (counter-clockwise a, b, c; +y when degenerate)
//   raytrace_face_area                its area
//   raytrace_random / _point_on_face  a seeded random number and a uniform random point on a face
//   raytrace_closest_point_on_triangle  the point of a triangle nearest to a point

#ifndef GEOMETRY_PARTITIONING_RAYTRACE_COMMONS_GLSL
#define GEOMETRY_PARTITIONING_RAYTRACE_COMMONS_GLSL

#include <shaders/geometry_partitioning/raytrace_buffers.glsl>

uint raytrace_face_count() { return partitionFaceTotal(); }

void raytrace_face_world_vertices(uint face, out vec3 a, out vec3 b, out vec3 c) {
  uvec3 v = partitionFaceVertices(face);
  a = partitionVertexPosition(v.x);
  b = partitionVertexPosition(v.y);
  c = partitionVertexPosition(v.z);
}

vec3 raytrace_triangle_normal(vec3 a, vec3 b, vec3 c) {
  vec3 n = cross(b - a, c - a);
  float len = length(n);
  return len > 0.0 ? n / len : vec3(0.0, 1.0, 0.0);
}

float raytrace_triangle_area(vec3 a, vec3 b, vec3 c) { return 0.5 * length(cross(b - a, c - a)); }

vec3 raytrace_face_normal(uint face) {
  vec3 a, b, c;
  raytrace_face_world_vertices(face, a, b, c);
  return raytrace_triangle_normal(a, b, c);
}

float raytrace_face_area(uint face) {
  vec3 a, b, c;
  raytrace_face_world_vertices(face, a, b, c);
  return raytrace_triangle_area(a, b, c);
}

// A number in [0, 1) from the seed, which advances (PCG step).
float raytrace_random(inout uint seed) {
  seed = seed * 747796405u + 2891336453u;
  uint word = ((seed >> ((seed >> 28u) + 4u)) ^ seed) * 277803737u;
  word = (word >> 22u) ^ word;
  return float(word >> 8) * (1.0 / 16777216.0);
}

// Uniform over the triangle's area.
vec3 raytrace_random_point_on_triangle(vec3 a, vec3 b, vec3 c, inout uint seed) {
  float r1 = sqrt(raytrace_random(seed));
  float r2 = raytrace_random(seed);
  return (1.0 - r1) * a + r1 * (1.0 - r2) * b + r1 * r2 * c;
}

vec3 raytrace_random_point_on_face(uint face, inout uint seed) {
  vec3 a, b, c;
  raytrace_face_world_vertices(face, a, b, c);
  return raytrace_random_point_on_triangle(a, b, c, seed);
}

// By the Voronoi regions of the corners and edges (Ericson, Real-Time Collision Detection 5.1.5).
vec3 raytrace_closest_point_on_triangle(vec3 p, vec3 a, vec3 b, vec3 c) {
  vec3 ab = b - a, ac = c - a, ap = p - a;
  float d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0.0 && d2 <= 0.0) return a;
  vec3 bp = p - b;
  float d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0.0 && d4 <= d3) return b;
  float vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) return a + ab * (d1 / (d1 - d3));
  vec3 cp = p - c;
  float d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0.0 && d5 <= d6) return c;
  float vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) return a + ac * (d2 / (d2 - d6));
  float va = d3 * d6 - d5 * d4;
  if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0) return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
  float denom = 1.0 / (va + vb + vc);
  return a + ab * (vb * denom) + ac * (vc * denom);
}

#endif  // GEOMETRY_PARTITIONING_RAYTRACE_COMMONS_GLSL
