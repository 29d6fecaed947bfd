#pragma once
// Procedural meshes for the primitive shapes: each call returns a new Geometry owned by the
// caller, written on the host and marked dirty (the caller runs GeometryUpdate). One surface,
// except the double-sided plane (two). Main thread only.
//
//   limits ........... kMeshGenVertexLimit, the vertex counts, meshGenClampToLimit
//   random ........... SharedRandomState, sharedRandomState, sharedRandomNext
//   generators ....... meshGenTorus, meshGenCube, meshGenCubeSplitFaces, meshGenCubeBevel,
//                      meshGenCubeZSeparate, meshGenPlane, meshGenInfinitePlane, meshGenTriangleCloud
#include <cstdint>

struct Geometry;

// The most vertices a generator builds. A caller that takes subdivisions or counts from the user
// clamps them so that the count below stays within the limit (and reports that it clamped); the
// generators clamp the same way on their own, so no argument overflows 32-bit sizes.
inline constexpr uint32_t kMeshGenVertexLimit = 1u << 20;

// An argument of the counts below: negative counts as 0, and anything past 2^21 (far past the
// limit already) as 2^21, so that the products stay exact in 64 bits and grow with the argument.
constexpr uint64_t meshGenCountArgument(int v) { return v < 0 ? 0 : v > (1 << 21) ? uint64_t{1} << 21 : (uint64_t)v; }
// Vertices each generator builds for its arguments.
constexpr uint64_t meshGenTorusVertices(int rings, int tubes) {
  return (meshGenCountArgument(rings) + 1) * (meshGenCountArgument(tubes) + 1);
}
constexpr uint64_t meshGenCubeVertices(int n) { return 6 * meshGenCountArgument(n) * meshGenCountArgument(n) + 2; }
constexpr uint64_t meshGenCubeSplitFacesVertices(int n) {
  return 6 * (meshGenCountArgument(n) + 1) * (meshGenCountArgument(n) + 1);
}
constexpr uint64_t meshGenCubeBevelVertices(int n) { return meshGenCubeSplitFacesVertices(n); }
// (n + 1)^2 (nz + 1) lattice points less the (n - 1)^2 (nz - 1) inside.
constexpr uint64_t meshGenCubeZSeparateVertices(int n, int nz) {
  const uint64_t a = meshGenCountArgument(n), b = meshGenCountArgument(nz);
  return 2 * a * a + 2 + 4 * a * b;
}
constexpr uint64_t meshGenPlaneVertices(int n) { return (meshGenCountArgument(n) + 1) * (meshGenCountArgument(n) + 1); }
constexpr uint64_t meshGenTriangleCloudVertices(int count) { return 3 * meshGenCountArgument(count); }

// The largest value in [minimum, value] whose vertexCount (a function of that value alone) is
// within kMeshGenVertexLimit; `minimum` when value is below it. For counts that grow with the
// value (all of the above with the other arguments fixed).
template <class VertexCount>
constexpr int meshGenClampToLimit(int value, int minimum, VertexCount vertexCount) {
  if (value <= minimum) return minimum;
  if (vertexCount(value) <= kMeshGenVertexLimit) return value;
  int lo = minimum, hi = value;  // vertexCount(lo) within the limit (or lo == minimum), hi beyond
  while (hi - lo > 1) {
    const int mid = lo + (hi - lo) / 2;
    if (vertexCount(mid) <= kMeshGenVertexLimit) lo = mid;
    else hi = mid;
  }
  return lo;
}

// The state (x, y, z) of the 96-bit xorshift generator shared by the triangle cloud and other
// users; each user seeds it before drawing and leaves it where its draws ended.
struct SharedRandomState {
  uint32_t x = 0, y = 0, z = 0;
};
extern SharedRandomState sharedRandomState;
// One draw: advances the state and returns the new z.
uint32_t sharedRandomNext();

// Torus in the XZ plane about the Y axis: (rings + 1) x (tubes + 1) vertices, the seam repeated
// with other texture coordinates. rings and tubes are at least 3.
Geometry* meshGenTorus(float majorRadius, float minorRadius, int rings, int tubes);
// Cube of side `size` about the origin with shared vertices (smooth edges): 6n^2 + 2 vertices,
// 12n^2 triangles. n at least 1.
Geometry* meshGenCube(float size, int n);
// Cube whose six faces have vertices of their own (flat normals): 6 (n + 1)^2 vertices, 12n^2
// triangles; "VTXUV0" is the face-plane position, in [-size/2, size/2].
Geometry* meshGenCubeSplitFaces(float size, int n);
// Cube whose faces shrink by `bevel` (clamped to 0..1) and whose gaps are closed by edge strips
// and corner triangles over the face vertices.
Geometry* meshGenCubeBevel(float size, float bevel, int n);
// Smooth cube subdivided n times along x and y and nz times along z.
Geometry* meshGenCubeZSeparate(float size, int n, int nz);
// Square plane of side `size`, (n + 1)^2 vertices; orientation 0 is XY (normal -z), 1 XZ
// (normal +y). Double-sided adds surface 1 with the triangles reversed.
Geometry* meshGenPlane(float size, int n, bool doubleSided, int orientation);
// Ground ring between the square of half-side 1 and that of half-side `radius`, in the XZ plane.
Geometry* meshGenInfinitePlane(float radius);
// `count` triangles of side about `triangleSize`, randomly turned, within `spread` of the origin;
// the same arguments give the same cloud (the shared state is reseeded on every call).
Geometry* meshGenTriangleCloud(float spread, float triangleSize, int count, int unused);
