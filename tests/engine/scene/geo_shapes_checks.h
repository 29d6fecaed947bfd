#pragma once
// Checks of generated meshes: host positions and triangles of a geometry surface or a ShapeMesh,
// closedness (every directed edge met once in each direction) and signed volume.
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "engine/api/grd_buffer.h"
#include "engine/scene/geometry.h"
#include "engine/scene/shape_mesh.h"

struct MeshView {
  std::vector<std::array<float, 3>> positions;
  std::vector<std::array<uint32_t, 3>> triangles;

  static MeshView of(const Geometry* g, size_t surface = 0) {
    MeshView m;
    const float* p = reinterpret_cast<const float*>(g->attributeBuffers[g->coordsIndex]->hostCopy);
    for (uint32_t v = 0; v < g->vertexCount; ++v) m.positions.push_back({p[3 * v], p[3 * v + 1], p[3 * v + 2]});
    const GeometrySurface* s = g->surfaces[surface];
    const uint32_t* idx = reinterpret_cast<const uint32_t*>(s->indexBuffer->hostCopy);
    for (uint32_t t = 0; t < s->triangleCount; ++t) m.triangles.push_back({idx[3 * t], idx[3 * t + 1], idx[3 * t + 2]});
    return m;
  }
  static MeshView of(const ShapeMesh* s) {
    MeshView m;
    for (int32_t v = 0; v < s->pointCount; ++v)
      m.positions.push_back({s->points[3 * v], s->points[3 * v + 1], s->points[3 * v + 2]});
    for (int32_t t = 0; t < s->triangleCount; ++t)
      m.triangles.push_back({s->triangles[3 * t], s->triangles[3 * t + 1], s->triangles[3 * t + 2]});
    return m;
  }

  // (b - a) x (c - a) of a triangle.
  std::array<float, 3> cross(const std::array<uint32_t, 3>& t) const {
    const auto &a = positions[t[0]], &b = positions[t[1]], &c = positions[t[2]];
    const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    return {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  }
  std::array<float, 3> centroid(const std::array<uint32_t, 3>& t) const {
    std::array<float, 3> c{};
    for (uint32_t v : t)
      for (int k = 0; k < 3; ++k) c[k] += positions[v][k] / 3.0f;
    return c;
  }
  // Sum of the tetrahedra from the origin: positive when the triangles face outwards.
  double signedVolume() const {
    double volume = 0;
    for (const auto& t : triangles) {
      const auto &a = positions[t[0]], &b = positions[t[1]], &c = positions[t[2]];
      volume +=
          (a[0] * ((double)b[1] * c[2] - (double)b[2] * c[1]) + a[1] * ((double)b[2] * c[0] - (double)b[0] * c[2]) +
           a[2] * ((double)b[0] * c[1] - (double)b[1] * c[0])) /
          6.0;
    }
    return volume;
  }
  // Directed edges that are not matched by exactly one reversed edge, or that occur more than
  // once. byPosition: vertices at the same place (to 1/4096) count as one, and triangles that
  // then collapse are left out.
  int unmatchedEdges(bool byPosition) const {
    std::vector<uint32_t> id(positions.size());
    std::map<std::array<long, 3>, uint32_t> places;
    for (size_t v = 0; v < positions.size(); ++v) {
      if (!byPosition) {
        id[v] = (uint32_t)v;
        continue;
      }
      const std::array<long, 3> key{std::lround(positions[v][0] * 4096.0f), std::lround(positions[v][1] * 4096.0f),
                                    std::lround(positions[v][2] * 4096.0f)};
      id[v] = places.emplace(key, (uint32_t)places.size()).first->second;
    }
    std::map<std::pair<uint32_t, uint32_t>, int> edges;
    for (const auto& t : triangles) {
      const uint32_t a = id[t[0]], b = id[t[1]], c = id[t[2]];
      if (a == b || b == c || a == c) continue;
      ++edges[{a, b}];
      ++edges[{b, c}];
      ++edges[{c, a}];
    }
    int bad = 0;
    for (const auto& [edge, count] : edges) {
      const auto reverse = edges.find({edge.second, edge.first});
      if (count != 1 || reverse == edges.end() || reverse->second != 1) ++bad;
    }
    return bad;
  }
};
