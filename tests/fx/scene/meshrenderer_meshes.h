#pragma once
// Small test meshes for the scene-node tests: geometries with "VTXCoords" and "VTXNormals",
// host copies filled and marked dirty (the first GeometryUpdate uploads them). The caller owns
// them (GeometryDestroy).
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/scene/geometry.h"

namespace testmesh {

struct Quad {
  float corner[4][3];
  float normal[3];
};

// A geometry of one surface per entry of `surfaces`, each a list of quads.
inline Geometry* fromQuads(const std::vector<std::vector<Quad>>& surfaces) {
  uint32_t quads = 0;
  for (const auto& s : surfaces) quads += uint32_t(s.size());
  Geometry* g = GeometryCreate(quads * 4, 1, 0, uint32_t(surfaces.size()), {kGeometryCoords, kGeometryNormals});
  auto* coords = reinterpret_cast<float*>(g->attributeBuffers[size_t(g->coordsIndex)]->hostCopy);
  auto* normals = reinterpret_cast<float*>(g->attributeBuffers[size_t(g->normalsIndex)]->hostCopy);
  uint32_t vertex = 0;
  for (size_t si = 0; si < surfaces.size(); ++si) {
    GeometrySurface* surface = g->surfaces[si];
    SurfaceReserve(surface, uint32_t(surfaces[si].size()) * 2);
    auto* indices = reinterpret_cast<uint32_t*>(surface->indexBuffer->hostCopy);
    for (size_t q = 0; q < surfaces[si].size(); ++q) {
      const Quad& quad = surfaces[si][q];
      for (int k = 0; k < 4; ++k) {
        std::memcpy(coords + (vertex + k) * 3, quad.corner[k], 12);
        std::memcpy(normals + (vertex + k) * 3, quad.normal, 12);
      }
      // Counter-clockwise around the quad's normal, as glTF and the renderer wind outside faces.
      const uint32_t tri[6] = {vertex, vertex + 2, vertex + 1, vertex, vertex + 3, vertex + 2};
      std::memcpy(indices + q * 6, tri, sizeof tri);
      vertex += 4;
    }
    surface->indexBuffer->dirty = 1;
  }
  for (GpuBuffer* b : g->attributeBuffers) b->dirty = 1;
  return g;
}

// The cube of edge `size` centred on the origin, one surface, faces wound so that the renderer's
// culling keeps the outside.
inline Geometry* cube(float size) {
  const float h = size / 2;
  std::vector<Quad> faces;
  for (int axis = 0; axis < 3; ++axis)
    for (float sign : {-1.0f, 1.0f}) {
      Quad q{};
      const int u = (axis + 1) % 3, v = (axis + 2) % 3;
      const float us[4] = {-h, h, h, -h}, vs[4] = {-h, -h, h, h};
      for (int k = 0; k < 4; ++k) {
        q.corner[k][axis] = sign * h;
        q.corner[k][u] = us[k];
        q.corner[k][v] = sign > 0 ? -vs[k] : vs[k];
      }
      q.normal[axis] = sign;
      faces.push_back(q);
    }
  return fromQuads({faces});
}

// An axis-aligned quad in the plane z = `z` from (x0, y0) to (x1, y1), facing -z.
inline Quad flatQuad(float x0, float y0, float x1, float y1, float z = 0.0f) {
  return Quad{{{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}}, {0, 0, -1}};
}

// One surface per entry: a 1.4-wide quad (height -0.7 .. 0.7) starting at each given x.
inline Geometry* quadRow(const std::vector<std::vector<float>>& starts) {
  std::vector<std::vector<Quad>> surfaces;
  for (const auto& xs : starts) {
    std::vector<Quad> quads;
    for (float x : xs) quads.push_back(flatQuad(x, -0.7f, x + 1.4f, 0.7f));
    surfaces.push_back(quads);
  }
  return fromQuads(surfaces);
}

}  // namespace testmesh
