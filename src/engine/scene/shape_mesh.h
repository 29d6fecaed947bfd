#pragma once
// ShapeMesh: a small CPU triangle mesh in plain heap arrays (malloc / free) that is built and
// cleaned up here before it becomes a Geometry. Used for the subdivided unit sphere and for small
// fixed meshes that drawing nodes convert with meshFromShape. Main thread only.
//
//   record ........... ShapeMesh, shapeDestroy
//   builders ......... shapeCreateIcosahedron, shapeCreateSubdividedSphere, shapeClone
//   edits ............ shapeScale, shapeComputeNormals, shapeUnweld, shapeSubdivide
//   queries .......... shapeNormalizeVec3, shapeComputeAabb
//   weld ............. shapeWeld and its two steps shapeSortPoints, shapeWeldPoints
//   conversion ....... meshFromShape
#include <cstdint>

struct Geometry;

// Every array is owned by the record; an operation that replaces an array frees the old one.
struct ShapeMesh {
  float* points = nullptr;  // x, y, z per point
  int32_t pointCount = 0;
  uint32_t* triangles = nullptr;  // three point indices per triangle; null while the sphere subdivides
  int32_t triangleCount = 0;
  float* normals = nullptr;    // three per point, or null
  float* texcoords = nullptr;  // two per point, or null
};

// Cells per axis of the weld grid (32 x 32 x 32 cells, keyed x + 32 (y + 32 z)).
inline constexpr int kShapeWeldGridSize = 32;
inline constexpr int kShapeWeldGridCells = kShapeWeldGridSize * kShapeWeldGridSize * kShapeWeldGridSize;
// The weld's standard-output line when a point's neighbourhood spans more than eight cells.
inline constexpr const char* kShapeWeldEpsilonMessage = "Epsilon value is too large.\n";

// A zeroed record from calloc. Null when out of memory.
ShapeMesh* shapeCreate();
// Frees the four arrays and the record. Null does nothing.
void shapeDestroy(ShapeMesh* mesh);

// Returns the length; normalises in place only when the length is above 0.
float shapeNormalizeVec3(float v[3]);
// 12 points and 20 triangles of the fixed icosahedron; no normals, no texture coordinates.
ShapeMesh* shapeCreateIcosahedron();
// Unit sphere from an icosahedron subdivided n times (n below 0 counts as 0), welded with epsilon
// 0.01 grid units, with normals: 10 x 4^n + 2 points, 20 x 4^n triangles. Null when n is beyond
// kShapeSphereMaxSubdivisions (its arrays would not fit 32-bit counts) or out of memory.
ShapeMesh* shapeCreateSubdividedSphere(int subdivisions);
inline constexpr int kShapeSphereMaxSubdivisions = 10;
// Deep copy; normals and texture coordinates only when present. Null for null.
ShapeMesh* shapeClone(const ShapeMesh* mesh);
// Multiplies the points per axis. Normals (when present and the scale is not uniform) are
// multiplied by (1/sx, 1/sy, 1/sz), or by 1 on the one axis that alone scales by 0 and 0
// elsewhere, then renormalised.
void shapeScale(ShapeMesh* mesh, float sx, float sy, float sz);
// out = min x, y, z then max x, y, z. Left untouched without points.
void shapeComputeAabb(const ShapeMesh* mesh, float out[6]);
// Area-weighted sum of the face normals of each point's triangles, normalised (zero when unused).
void shapeComputeNormals(ShapeMesh* mesh);
// Points become 3 x triangleCount copies in triangle order; the triangles are left as they were.
void shapeUnweld(ShapeMesh* mesh);
// For unwelded meshes (point 3t + k is corner k of triangle t): each triangle becomes four, still
// unwelded; `triangles` is not read.
void shapeSubdivide(ShapeMesh* mesh);
// A new mesh whose points closer than epsilon (grid units: 1/31 of the box per axis) are merged
// and whose degenerate triangles are dropped; the input is untouched. Null for null.
ShapeMesh* shapeWeld(const ShapeMesh* mesh, float epsilon);
// Sorts the points by weld-grid cell key (points in grid units), by x inside a cell, carrying
// normals and texture coordinates along, and renumbers the triangles; order[i] receives the old
// index of new point i.
void shapeSortPoints(ShapeMesh* mesh, uint32_t* order);
// Merges sorted points (grid units) closer than epsilon and compacts the mesh (per-point arrays
// too); weldMap (pointCount entries) ends as old index -> new index. Cells are clamped to the
// grid, so any epsilon stays in the tables. Points of a cell not in x order are all compared.
void shapeWeldPoints(ShapeMesh* mesh, float epsilon, uint32_t* weldMap);

// A new Geometry ("VTXCoords", "VTXNormals"; one surface with the triangles as they are) owned by
// the caller; normals are computed when the shape has none. Not uploaded. Null for null.
Geometry* meshFromShape(const ShapeMesh* shape);
