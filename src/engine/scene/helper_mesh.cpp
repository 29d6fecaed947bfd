// Helper meshes: box, frustum, cone ("circles") and rings, as line lists.
#include "engine/scene/helper_mesh.h"

#include <cmath>
#include <cstring>

#include "engine/api/grd_buffer.h"
#include "engine/scene/geometry.h"

namespace {
// Writes position and colour of vertex v; the caller uploads.
struct LineWriter {
  Geometry* g;
  float* coords;
  float* colours;
  explicit LineWriter(Geometry* geometry)
      : g(geometry),
        coords((float*)geometry->attributeBuffers[geometry->coordsIndex]->hostCopy),
        colours((float*)geometry->attributeBuffers[geometry->albedoIndex]->hostCopy) {}
  // Copies one vertex's position and RGB colour to float offset 3v; v must be below the vertex
  // count given to create, since nothing here checks it.
  void set(uint32_t v, float x, float y, float z, float r, float gr, float b) {
    const float p[3] = {x, y, z}, c[3] = {r, gr, b};
    std::memcpy(coords + 3 * v, p, sizeof p);
    std::memcpy(colours + 3 * v, c, sizeof c);
  }
  // Flags both attribute buffers as changed before GeometryUpdate, so the written host copies are
  // taken up; call it once, after the last set.
  Geometry* finish() {
    g->attributeBuffers[g->coordsIndex]->dirty = 1;
    g->attributeBuffers[g->albedoIndex]->dirty = 1;
    GeometryUpdate(g);
    return g;
  }
};

// Every helper mesh has the coordinate and albedo attributes only; sizeHint is passed on
// unchanged, 1 for most and 1024 for the rings.
Geometry* create(uint32_t vertices, uint32_t sizeHint) {
  return GeometryCreate(vertices, 1, sizeHint, 1, {kGeometryCoords, kGeometryAlbedo});
}
}  // namespace

Geometry* helperMeshCreateBox() {
  LineWriter w(create(24, 1));
  // The fifth corner repeats the first, so k + 1 closes the square at k = 3 without wrapping.
  const float square[5][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}, {-0.5f, -0.5f}};
  uint32_t v = 0;
  // Two squares of four edges, two vertices each, fill vertices 0 to 15; the four upright edges
  // then fill 16 to 23.
  for (float z : {-0.5f, 0.5f})
    for (int k = 0; k < 4; ++k) {
      w.set(v++, square[k][0], square[k][1], z, 1, 1, 1);
      w.set(v++, square[k + 1][0], square[k + 1][1], z, 1, 1, 1);
    }
  for (int k = 0; k < 4; ++k) {
    w.set(v++, square[k][0], square[k][1], -0.5f, 1, 1, 1);
    w.set(v++, square[k][0], square[k][1], 0.5f, 1, 1, 1);
  }
  return w.finish();
}

Geometry* helperMeshCreateFrustum() {
  LineWriter w(create(16, 1));
  const float corner[5][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}, {-0.5f, -0.5f}};
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    w.set(v++, corner[k][0], corner[k][1], 1, 1, 1, 1);
    w.set(v++, corner[k + 1][0], corner[k + 1][1], 1, 1, 1, 1);
  }
  for (int k = 0; k < 4; ++k) {
    w.set(v++, corner[k][0], corner[k][1], 1, 1, 1, 1);
    w.set(v++, 0, 0, 0, 1, 1, 1);
  }
  return w.finish();
}

Geometry* helperMeshCreateCircles() {
  LineWriter w(create(60, 1));
  const double step = 0.6283185307179586;  // 2 pi / 10
  for (uint32_t i = 0; i < 10; ++i) {
    // At i = 9, b is ten steps, a full turn, so the last segment ends back at (0, 0.5).
    const float a = (float)(i * step), b = (float)((i + 1) * step);
    const float s = 0.5f * std::sin(a), c = 0.5f * std::cos(a);
    const float s2 = 0.5f * std::sin(b), c2 = 0.5f * std::cos(b);
    // Six vertices per step: a base arc, a tip arc, then a side line from the base point at angle
    // a to the tip point at angle a.
    w.set(6 * i, s, c, 1, 0.2f, 1, 0.2f);
    w.set(6 * i + 1, s2, c2, 1, 0.2f, 1, 0.2f);
    w.set(6 * i + 2, 0.001f * s, 0.001f * c, 0, 1, 1, 1);
    w.set(6 * i + 3, 0.001f * s2, 0.001f * c2, 0, 1, 1, 1);
    w.set(6 * i + 4, s, c, 1, 0.2f, 1, 0.2f);
    w.set(6 * i + 5, 0.001f * s, 0.001f * c, 0, 1, 1, 1);
  }
  return w.finish();
}

Geometry* helperMeshCreateRings() {
  LineWriter w(create(768, 1024));
  const double pi = 3.14159265358979323846;
  // Each ring takes 128 vertices: the xz ring fills 0 to 127, the xy ring 128 to 255 and the yz
  // ring 256 to 383.
  for (uint32_t k = 0; k < 64; ++k) {
    const double a = 2.0 * pi * k / 64.0, b = 2.0 * pi * (k + 1) / 64.0;
    const float s = (float)(0.5 * std::sin(a)), c = (float)(0.5 * std::cos(a));
    const float s2 = (float)(0.5 * std::sin(b)), c2 = (float)(0.5 * std::cos(b));
    w.set(2 * k, s, 0, c, 0, 1, 0);
    w.set(2 * k + 1, s2, 0, c2, 0, 1, 0);
    w.set(128 + 2 * k, s, c, 0, 0, 0, 1);
    w.set(129 + 2 * k, s2, c2, 0, 0, 0, 1);
    w.set(256 + 2 * k, 0, s, c, 1, 0, 0);
    w.set(257 + 2 * k, 0, s2, c2, 1, 0, 0);
  }
  return w.finish();
}
