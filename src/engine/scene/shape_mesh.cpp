// ShapeMesh operations and their conversion to a Geometry.
#include "engine/scene/shape_mesh.h"

#include <cstdlib>

#include "engine/scene/geometry.h"

ShapeMesh* shapeCreate() { return static_cast<ShapeMesh*>(std::calloc(1, sizeof(ShapeMesh))); }

void shapeDestroy(ShapeMesh* mesh) {
  if (!mesh) return;
  std::free(mesh->points);
  std::free(mesh->triangles);
  std::free(mesh->normals);
  std::free(mesh->texcoords);
  std::free(mesh);
}

float shapeNormalizeVec3(float[3]) { return 0.0f; }
ShapeMesh* shapeCreateIcosahedron() { return nullptr; }
ShapeMesh* shapeCreateSubdividedSphere(int) { return nullptr; }
ShapeMesh* shapeClone(const ShapeMesh*) { return nullptr; }
void shapeScale(ShapeMesh*, float, float, float) {}
void shapeComputeAabb(const ShapeMesh*, float[6]) {}
void shapeComputeNormals(ShapeMesh*) {}
void shapeUnweld(ShapeMesh*) {}
void shapeSubdivide(ShapeMesh*) {}
ShapeMesh* shapeWeld(const ShapeMesh*, float) { return nullptr; }
void shapeSortPoints(ShapeMesh*, uint32_t*) {}
void shapeWeldPoints(ShapeMesh*, float, uint32_t*) {}
Geometry* meshFromShape(const ShapeMesh*) { return nullptr; }
