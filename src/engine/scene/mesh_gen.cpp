// The procedural mesh generators and the shared random state.
//
// Sections: writing helpers; shared random state; torus; cubes (lattice, split faces, bevel);
// planes; triangle cloud.
#include "engine/scene/mesh_gen.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "engine/api/grd_buffer.h"
#include "engine/core/math.h"
#include "engine/scene/geometry.h"

namespace {

// ---- writing helpers ----------------------------------------------------------------------------

// Host copies of a new geometry's attributes; null for those it lacks.
struct VertexWriter {
  // Each pointer is the host copy of one attribute: 3 floats per vertex for coords, normals and
  // albedo, 2 for uv. The write helpers below never check for null, so a generator only calls the
  // ones whose attributes are in its list.
  Geometry* g = nullptr;
  float* coords = nullptr;
  float* uv = nullptr;
  float* normals = nullptr;
  float* albedo = nullptr;

  VertexWriter(uint32_t vertices, uint32_t surfaces, const std::vector<GeometryAttribute>& attributes) {
    g = GeometryCreate(vertices, 1, 1024, surfaces, attributes);
    auto data = [&](int index) {
      // An attribute index below zero means the geometry has no such attribute, and its pointer
      // stays null.
      return index >= 0 ? reinterpret_cast<float*>(g->attributeBuffers[index]->hostCopy) : nullptr;
    };
    coords = data(g->coordsIndex);
    uv = data(g->uv0Index);
    normals = data(g->normalsIndex);
    albedo = data(g->albedoIndex);
    // Albedo starts as white (1, 1, 1) for every vertex, because no generator writes a colour of
    // its own.
    if (albedo) std::fill(albedo, albedo + 3 * (size_t)vertices, 1.0f);
    // Every attribute buffer is flagged dirty up front, because the generators then write straight
    // into the host copies without touching the buffers again.
    for (GpuBuffer* b : g->attributeBuffers) b->dirty = 1;
  }
  void position(uint32_t v, const Vector& p) {
    coords[3 * v] = p.x;
    coords[3 * v + 1] = p.y;
    coords[3 * v + 2] = p.z;
  }
  void normal(uint32_t v, const Vector& n) {
    normals[3 * v] = n.x;
    normals[3 * v + 1] = n.y;
    normals[3 * v + 2] = n.z;
  }
  void texcoord(uint32_t v, float s, float t) {
    uv[2 * v] = s;
    uv[2 * v + 1] = t;
  }
};

// Appends triangles to a surface whose final count is known, so that its index buffer is sized
// once.
struct TriangleWriter {
  GeometrySurface* surface;
  uint32_t* indices;
  uint32_t written = 0;

  // The surface is reserved for exactly `total` triangles. add() does no bounds check, so a caller
  // must never add more triangles than it reserved.
  TriangleWriter(GeometrySurface* s, uint32_t total) : surface(s) {
    SurfaceReserve(s, total);
    indices = reinterpret_cast<uint32_t*>(s->indexBuffer->hostCopy);
    s->indexBuffer->dirty = 1;
  }
  void add(uint32_t a, uint32_t b, uint32_t c) {
    indices[3 * written] = a;
    indices[3 * written + 1] = b;
    indices[3 * written + 2] = c;
    ++written;
  }
  // The surface's triangle count is set only here, from what was actually added. This is why
  // generators close the writer's scope before GeometryComputeNormals reads the surface.
  ~TriangleWriter() { surface->triangleCount = written; }
};

const std::vector<GeometryAttribute>& fullAttributes() {
  static const std::vector<GeometryAttribute> list{kGeometryCoords, kGeometryUV0, kGeometryNormals, kGeometryAlbedo};
  return list;
}
// This list has no albedo, so a VertexWriter built from it leaves albedo null and fills no colour.
const std::vector<GeometryAttribute>& latticeAttributes() {
  static const std::vector<GeometryAttribute> list{kGeometryCoords, kGeometryUV0, kGeometryNormals};
  return list;
}

// Grid coordinate i of n over a span of `size` centred on 0.
float gridCoordinate(int i, float size, int n) { return (float)i * size / (float)n - size * 0.5f; }

// The point is turned about Y first, then about X. Swapping the two calls would put the split
// cube's top and bottom faces in other places.
Vector rotated(Vector p, float aboutY, float aboutX) {
  VectorRotateAroundAxisDegrees(p, Vector(0, 1, 0), aboutY);
  VectorRotateAroundAxisDegrees(p, Vector(1, 0, 0), aboutX);
  return p;
}

// ---- cubes ----------------------------------------------------------------------------------------

// Vertex numbers of the surface points of the lattice 0..n x 0..n x 0..nz: the full bottom layer
// (k = 0), the rings of 4n points of the layers between, the full top layer (k = nz).
struct LatticeNumbering {
  uint32_t n, nz;
  uint32_t layer() const { return (n + 1) * (n + 1); }
  // For n = 2, nz = 2 the count is 2 * 9 + 1 * 8 = 26, which is the 27 points of a 3x3x3 lattice
  // less its one interior point.
  uint32_t count() const { return 2 * layer() + (nz - 1) * 4 * n; }
  uint32_t operator()(uint32_t i, uint32_t j, uint32_t k) const {
    if (k == 0) return j * (n + 1) + i;
    if (k == nz) return layer() + (nz - 1) * 4 * n + j * (n + 1) + i;
    const uint32_t base = layer() + (k - 1) * 4 * n;
    if (j == 0) return base + i;
    if (j == n) return base + (n + 1) + 2 * (n - 1) + i;
    // A middle layer numbers its ring as the row j = 0, then two points (i = 0, then i = n) for
    // each row in between, then the row j = n. For n = 2, nz = 2, the point (2, 1, 1) gets 9 + 3 +
    // 0 + 1 = 13. Only points with i or j at 0 or n have a slot here.
    return base + (n + 1) + 2 * (j - 1) + (i == n ? 1 : 0);
  }
};

// Positions and texture coordinates of every surface lattice point of the box of side `size`.
Geometry* latticeVertices(float size, uint32_t n, uint32_t nz, const LatticeNumbering& V) {
  VertexWriter w(V.count(), 1, latticeAttributes());
  for (uint32_t k = 0; k <= nz; ++k)
    for (uint32_t j = 0; j <= n; ++j)
      for (uint32_t i = 0; i <= n; ++i) {
        // Interior points of middle layers are skipped, since they have no number in
        // LatticeNumbering.
        if (k != 0 && k != nz && i != 0 && i != n && j != 0 && j != n) continue;
        const Vector p(gridCoordinate((int)i, size, (int)n), gridCoordinate((int)j, size, (int)n),
                       gridCoordinate((int)k, size, (int)nz));
        const uint32_t v = V(i, j, k);
        w.position(v, p);
        // Texture coordinates map x and y from -size/2..size/2 onto 0..1. A zero size gives 0.5
        // instead of dividing by zero.
        w.texcoord(v, size != 0.0f ? p.x / size + 0.5f : 0.5f, size != 0.0f ? p.y / size + 0.5f : 0.5f);
      }
  return w.g;
}

// The two triangles of each side of lattice square (a, b); z sides on the z = 0 and z = nz
// layers, the others with b as the z index. All face out of the box.
struct LatticeFaces {
  const LatticeNumbering& V;
  TriangleWriter& t;
  uint32_t n, nz;
  // Here (a, b) index (i, j). The bottom pair and the top pair list the same square with opposite
  // winding.
  void zSides(uint32_t a, uint32_t b) {
    t.add(V(a, b, 0), V(a, b + 1, 0), V(a + 1, b, 0));
    t.add(V(a + 1, b, 0), V(a, b + 1, 0), V(a + 1, b + 1, 0));
    t.add(V(a + 1, b, nz), V(a, b + 1, nz), V(a, b, nz));
    t.add(V(a + 1, b + 1, nz), V(a, b + 1, nz), V(a + 1, b, nz));
  }
  // Here a is the j index and b the k index, on the x = 0 and x = n sides. In ySides, a is the i
  // index and b the k index, on the y = 0 and y = n sides.
  void xSides(uint32_t a, uint32_t b) {
    t.add(V(0, a, b), V(0, a, b + 1), V(0, a + 1, b));
    t.add(V(0, a + 1, b), V(0, a, b + 1), V(0, a + 1, b + 1));
    t.add(V(n, a + 1, b), V(n, a, b + 1), V(n, a, b));
    t.add(V(n, a + 1, b + 1), V(n, a, b + 1), V(n, a + 1, b));
  }
  void ySides(uint32_t a, uint32_t b) {
    t.add(V(a + 1, 0, b), V(a, 0, b + 1), V(a, 0, b));
    t.add(V(a + 1, 0, b + 1), V(a, 0, b + 1), V(a + 1, 0, b));
    t.add(V(a, n, b), V(a, n, b + 1), V(a + 1, n, b));
    t.add(V(a + 1, n, b), V(a, n, b + 1), V(a + 1, n, b + 1));
  }
};

// Six square faces of (n + 1)^2 vertices each, F(f, c, r) = f (n + 1)^2 + r (n + 1) + c; the
// point (c, r) of face f is `unrotated` turned by the face's angle pair.
template <class Unrotated, class Texcoord>
void writeFaces(VertexWriter& w, TriangleWriter& t, uint32_t n, const float (&angles)[6][2], Unrotated unrotated,
                Texcoord texcoord) {
  const uint32_t side = n + 1;
  for (uint32_t f = 0; f < 6; ++f) {
    // Faces never share vertices, so each face keeps its own corner and edge points and its own
    // normals.
    const uint32_t base = f * side * side;
    for (uint32_t r = 0; r <= n; ++r)
      for (uint32_t c = 0; c <= n; ++c) {
        const Vector p = rotated(unrotated(c, r), angles[f][0], angles[f][1]);
        const uint32_t v = base + r * side + c;
        w.position(v, p);
        texcoord(v, p);
      }
    for (uint32_t r = 0; r < n; ++r)
      for (uint32_t c = 0; c < n; ++c) {
        const uint32_t v00 = base + r * side + c, v01 = v00 + 1, v10 = v00 + side, v11 = v10 + 1;
        // Each grid square gives two triangles, and both use the same winding order.
        t.add(v10, v01, v00);
        t.add(v11, v01, v10);
      }
  }
}

// The bevel's gap fillers. A strip runs n segments from face A's start (c, r) and face B's, each
// stepping by its (dc, dr); start coordinates are 0 or 1, in units of n.
struct BevelStripEnd {
  int face, c, r, dc, dr;
};
struct BevelStrip {
  BevelStripEnd a, b;
  bool reversed;
};
// There is one strip for each of the 12 cube edges. Each strip adds 2n triangles, which makes 24n
// in all. For example, with start c = 1, dc = -1 and n = 4, step 1 lands on column 3.
constexpr BevelStrip kBevelStrips[12] = {
    {{0, 1, 0, -1, 0}, {4, 0, 0, 1, 0}, false}, {{4, 0, 1, 1, 0}, {2, 0, 0, 1, 0}, false},
    {{2, 0, 1, 1, 0}, {5, 0, 0, 1, 0}, false},  {{5, 0, 1, 1, 0}, {0, 1, 1, -1, 0}, false},
    {{0, 1, 0, 0, 1}, {1, 0, 0, 0, 1}, true},   {{1, 1, 0, 0, 1}, {2, 0, 0, 0, 1}, true},
    {{2, 1, 0, 0, 1}, {3, 0, 0, 0, 1}, true},   {{3, 1, 0, 0, 1}, {0, 0, 0, 0, 1}, true},
    {{1, 0, 0, 1, 0}, {4, 0, 0, 0, 1}, true},   {{4, 1, 1, 0, -1}, {3, 0, 0, 1, 0}, false},
    {{3, 1, 1, -1, 0}, {5, 1, 1, 0, -1}, true}, {{5, 0, 1, 0, -1}, {1, 0, 1, 1, 0}, true},
};
// Corner triangles: (face, c, r) per corner, c and r 0 or 1 in units of n.
constexpr int kBevelCorners[8][3][3] = {
    {{0, 0, 0}, {4, 1, 0}, {3, 1, 0}}, {{1, 0, 0}, {4, 0, 0}, {0, 1, 0}}, {{2, 0, 0}, {4, 0, 1}, {1, 1, 0}},
    {{3, 0, 0}, {4, 1, 1}, {2, 1, 0}}, {{3, 1, 1}, {5, 1, 1}, {0, 0, 1}}, {{0, 1, 1}, {5, 0, 1}, {1, 0, 1}},
    {{1, 1, 1}, {5, 0, 0}, {2, 0, 1}}, {{2, 1, 1}, {5, 1, 0}, {3, 0, 1}},
};

}  // namespace

// ---- shared random state --------------------------------------------------------------------------

SharedRandomState sharedRandomState;

uint32_t sharedRandomNext() {
  SharedRandomState& s = sharedRandomState;
  // The generator is a three-word xorshift. It relies on unsigned wrap-around, and an all-zero
  // state would stay zero.
  uint32_t t = s.x ^ (s.x << 16);
  t ^= t >> 5;
  t ^= t << 1;
  s.x = s.y;
  s.y = s.z;
  s.z = t ^ s.x ^ s.y;
  return s.z;
}

// ---- torus ------------------------------------------------------------------------------------------

Geometry* meshGenTorus(float R, float r, int rings, int tubes) {
  // Tubes are settled first, against the vertex count of a 3-ring torus. Rings are then settled
  // against those tubes, so the pair together stays within the generator's vertex limit.
  tubes = meshGenClampToLimit(tubes, 3, [](int v) { return meshGenTorusVertices(3, v); });
  rings = meshGenClampToLimit(rings, 3, [tubes](int v) { return meshGenTorusVertices(v, tubes); });
  const uint32_t columns = (uint32_t)tubes + 1;
  VertexWriter w((uint32_t)meshGenTorusVertices(rings, tubes), 1, fullAttributes());
  for (int j = 0; j <= rings; ++j) {
    const float theta = (float)(2.0 * std::numbers::pi / rings * j);
    const float ct = std::cos(theta), st = std::sin(theta);
    for (int k = 0; k <= tubes; ++k) {
      const float phi = (float)(2.0 * std::numbers::pi / tubes * k);
      const float cp = std::cos(phi), sp = std::sin(phi);
      const uint32_t v = (uint32_t)j * columns + (uint32_t)k;
      // Theta goes around the main ring in the XZ plane and phi around the tube. The point is the
      // tube circle of radius r swept around radius R.
      const Vector p((R + r * cp) * ct, r * sp, (R + r * cp) * st);
      w.position(v, p);
      // The normal points from the ring centre (R cos theta, 0, R sin theta) out through the
      // point, which is the tube's outward direction.
      w.normal(v, Vec3Normalize(p - Vector(R * ct, 0.0f, R * st)));
      // The loops run to j = rings and k = tubes inclusive. The seam points are duplicated so
      // their texture coordinates can reach 1 while the first row and column keep 0.
      w.texcoord(v, (float)k / (float)tubes, (float)j / (float)rings);
    }
  }
  // There are two triangles per ring-tube cell. For rings = 3 and tubes = 3 this gives 16 vertices
  // and 18 triangles.
  TriangleWriter t(w.g->surfaces[0], 2 * (uint32_t)rings * (uint32_t)tubes);
  auto V = [columns](int j, int k) { return (uint32_t)j * columns + (uint32_t)k; };
  for (int j = 0; j < rings; ++j)
    for (int i = 0; i < tubes; ++i) {
      t.add(V(j, i), V(j, i + 1), V(j + 1, i));
      t.add(V(j + 1, i), V(j, i + 1), V(j + 1, i + 1));
    }
  return w.g;
}

// ---- cubes ------------------------------------------------------------------------------------------

Geometry* meshGenCube(float size, int n) {
  n = meshGenClampToLimit(n, 1, [](int v) { return meshGenCubeVertices(v); });
  const LatticeNumbering V{(uint32_t)n, (uint32_t)n};
  Geometry* g = latticeVertices(size, V.n, V.nz, V);
  {
    // There are 6 faces of n * n squares with 2 triangles each. The block ends the writer before
    // normals are computed, and edge vertices are shared by the faces that meet there.
    TriangleWriter t(g->surfaces[0], 12 * V.n * V.n);
    LatticeFaces faces{V, t, V.n, V.nz};
    for (uint32_t b = 0; b < V.n; ++b)
      for (uint32_t a = 0; a < V.n; ++a) {
        faces.zSides(a, b);
        faces.xSides(a, b);
        faces.ySides(a, b);
      }
  }
  GeometryComputeNormals(g);
  return g;
}

Geometry* meshGenCubeZSeparate(float size, int n, int nz) {
  n = meshGenClampToLimit(n, 1, [](int v) { return meshGenCubeZSeparateVertices(v, 1); });
  nz = meshGenClampToLimit(nz, 1, [n](int v) { return meshGenCubeZSeparateVertices(n, v); });
  const LatticeNumbering V{(uint32_t)n, (uint32_t)nz};
  Geometry* g = latticeVertices(size, V.n, V.nz, V);
  {
    // The top and bottom give 2n^2 triangles each, and the four sides give 2 * n * nz each. For n
    // = 2, nz = 3 that is 16 + 48 = 64.
    TriangleWriter t(g->surfaces[0], 4 * V.n * V.n + 8 * V.n * V.nz);
    LatticeFaces faces{V, t, V.n, V.nz};
    for (uint32_t b = 0; b < V.n; ++b)
      for (uint32_t a = 0; a < V.n; ++a) faces.zSides(a, b);
    for (uint32_t k = 0; k < V.nz; ++k)
      for (uint32_t a = 0; a < V.n; ++a) {
        faces.xSides(a, k);
        faces.ySides(a, k);
      }
  }
  GeometryComputeNormals(g);
  return g;
}

Geometry* meshGenCubeSplitFaces(float size, int n) {
  n = meshGenClampToLimit(n, 1, [](int v) { return meshGenCubeSplitFacesVertices(v); });
  // Facing -z, -x, +z, +x, -y, +y.
  static const float kAngles[6][2] = {{0, 0}, {90, 0}, {180, 0}, {270, 0}, {0, -90}, {0, 90}};
  VertexWriter w((uint32_t)meshGenCubeSplitFacesVertices(n), 1, fullAttributes());
  {
    TriangleWriter t(w.g->surfaces[0], 12 * (uint32_t)n * (uint32_t)n);
    writeFaces(
        w, t, (uint32_t)n, kAngles,
        [&](uint32_t c, uint32_t r) {
          // Each face starts as a grid in the plane z = -size/2, and writeFaces turns it into
          // place with the face's angle pair.
          return Vector(gridCoordinate((int)c, size, n), gridCoordinate((int)r, size, n), -size * 0.5f);
        },
        [&](uint32_t v, const Vector& p) { w.texcoord(v, p.x, p.y); });
  }
  GeometryComputeNormals(w.g);
  return w.g;
}

Geometry* meshGenCubeBevel(float size, float bevel, int n) {
  n = meshGenClampToLimit(n, 1, [](int v) { return meshGenCubeBevelVertices(v); });
  // The face squares shrink to w; their distance from the centre stays size / 2.
  bevel = std::clamp(bevel, 0.0f, 1.0f);
  // For size 2 and bevel 0.25 the width is 1.5, so each face spans -0.75..0.75 while sitting at
  // distance 1 from the centre. This leaves gaps along the edges and corners.
  const float width = (1.0f - bevel) * size;
  // Facing -z, +x, +z, -x, -y, +y.
  static const float kAngles[6][2] = {{0, 0}, {-90, 0}, {-180, 0}, {-270, 0}, {180, 90}, {180, -90}};
  const uint32_t un = (uint32_t)n, side = un + 1;
  VertexWriter w((uint32_t)meshGenCubeBevelVertices(n), 1, fullAttributes());
  GeometrySurface* surface = w.g->surfaces[0];
  {
    // The total is the faces' 12n^2 triangles, the strips' 24n and the 8 corners. For n = 1 that
    // is 44.
    TriangleWriter t(surface, 12 * un * un + 24 * un + 8);
    // Faces.
    writeFaces(
        w, t, un, kAngles,
        [&](uint32_t c, uint32_t r) {
          return Vector(((float)c / (float)n - 0.5f) * width, ((float)r / (float)n - 0.5f) * width,
                        (0.0f / (float)n - 0.5f) * size);
        },
        [&](uint32_t v, const Vector& p) {
          w.texcoord(v, size != 0.0f ? p.x / size + 0.5f : 0.5f, size != 0.0f ? p.y / size + 0.5f : 0.5f);
        });
    // Flat face normals, before the gap fillers join in.
    const uint32_t faceTriangles = t.written;
    // The count is cut to the face triangles for this normal pass. Strips and corners only reuse
    // face vertices, so they get no normals of their own. The writer's destructor later sets the
    // full count.
    surface->triangleCount = faceTriangles;
    GeometryComputeNormals(w.g);
    // 4-5. Edge strips between existing vertices.
    auto F = [&](int f, uint32_t c, uint32_t r) { return (uint32_t)f * side * side + r * side + c; };
    auto at = [&](const BevelStripEnd& e, int step) {
      // A strip end and a step give face grid coordinates c = start c * n + dc * step and r =
      // start r * n + dr * step.
      return F(e.face, (uint32_t)(e.c * n + e.dc * step), (uint32_t)(e.r * n + e.dr * step));
    };
    for (const BevelStrip& s : kBevelStrips)
      for (int i = 0; i < n; ++i) {
        const uint32_t a0 = at(s.a, i), a1 = at(s.a, i + 1), b0 = at(s.b, i), b1 = at(s.b, i + 1);
        if (!s.reversed) {
          t.add(a0, b0, b1);
          t.add(b1, a1, a0);
        } else {
          // Reversed strips list the same quad with the opposite winding, so that they also face
          // out.
          t.add(b1, b0, a0);
          t.add(a0, a1, b1);
        }
      }
    // Corners.
    for (const auto& corner : kBevelCorners)
      t.add(F(corner[0][0], corner[0][1] * un, corner[0][2] * un),
            F(corner[1][0], corner[1][1] * un, corner[1][2] * un),
            F(corner[2][0], corner[2][1] * un, corner[2][2] * un));
  }
  return w.g;
}

// ---- planes -----------------------------------------------------------------------------------------

Geometry* meshGenPlane(float size, int n, bool doubleSided, int orientation) {
  n = meshGenClampToLimit(n, 1, [](int v) { return meshGenPlaneVertices(v); });
  const uint32_t side = (uint32_t)n + 1;
  VertexWriter w((uint32_t)meshGenPlaneVertices(n), doubleSided ? 2 : 1, fullAttributes());
  // Orientation 1 lays the plane in XZ with normal +y. Any other value gives an XY plane with
  // normal -z.
  const bool xz = orientation == 1;
  for (int j = 0; j <= n; ++j)
    for (int k = 0; k <= n; ++k) {
      const float u = ((float)k * size) / (float)n - size * 0.5f;
      const float v = ((float)j * size) / (float)n - size * 0.5f;
      const uint32_t i = (uint32_t)j * side + (uint32_t)k;
      w.position(i, xz ? Vector(u, 0, v) : Vector(u, v, 0));
      w.normal(i, xz ? Vector(0, 1, 0) : Vector(0, 0, -1));
      w.texcoord(i, (float)k / (float)n, (float)j / (float)n);
    }
  const uint32_t triangles = 2 * (uint32_t)n * (uint32_t)n;
  TriangleWriter front(w.g->surfaces[0], triangles);
  std::optional<TriangleWriter> back;
  // A double-sided plane fills a second surface over the same vertices with the opposite winding.
  // It keeps the front's normals.
  if (doubleSided) back.emplace(w.g->surfaces[1], triangles);
  auto V = [side](uint32_t j, uint32_t k) { return j * side + k; };
  for (uint32_t j = 0; j < (uint32_t)n; ++j)
    for (uint32_t k = 0; k < (uint32_t)n; ++k) {
      // For n = 2 there are 9 vertices and 8 triangles on each surface.
      front.add(V(j + 1, k), V(j, k + 1), V(j, k));
      if (back) back->add(V(j, k), V(j, k + 1), V(j + 1, k));
      front.add(V(j + 1, k + 1), V(j, k + 1), V(j + 1, k));
      if (back) back->add(V(j + 1, k), V(j, k + 1), V(j + 1, k + 1));
    }
  return w.g;
}

Geometry* meshGenInfinitePlane(float radius) {
  VertexWriter w(8, 1, {kGeometryCoords, kGeometryNormals, kGeometryAlbedo});
  const float R = radius;
  // The first four points are an inner square of half-size 1, and the last four are the same
  // square scaled to `radius`.
  const Vector points[8] = {{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1},
                            {-R, 0, -R}, {R, 0, -R}, {R, 0, R}, {-R, 0, R}};
  for (uint32_t v = 0; v < 8; ++v) {
    w.position(v, points[v]);
    w.normal(v, Vector(0, 1, 0));
  }
  static const uint32_t kRing[8][3] = {{0, 4, 1}, {4, 5, 1}, {1, 5, 2}, {5, 6, 2},
                                       {2, 6, 3}, {6, 7, 3}, {3, 7, 0}, {7, 4, 0}};
  // The 8 triangles fill only the ring between the two squares. The square between the four inner
  // points gets no triangles.
  TriangleWriter t(w.g->surfaces[0], 8);
  for (const auto& tri : kRing) t.add(tri[0], tri[1], tri[2]);
  return w.g;
}

// ---- triangle cloud ---------------------------------------------------------------------------------

Geometry* meshGenTriangleCloud(float spread, float triangleSize, int count, int) {
  // The count is clamped so that 3 vertices per triangle stay within kMeshGenVertexLimit. A
  // negative count gives an empty cloud.
  count = std::clamp(count, 0, (int)(kMeshGenVertexLimit / 3));
  VertexWriter w((uint32_t)meshGenTriangleCloudVertices(count), 1, {kGeometryCoords, kGeometryNormals});
  // The shared state is reseeded with fixed words, so every call yields the same cloud. It also
  // leaves the state advanced by six draws per triangle.
  sharedRandomState = {113213424u, 4051218096u, 475649493u};
  // The low 15 bits of a draw are mapped onto 0..1. Scaled by 360 and shifted by 180, this gives
  // angles in -180..180.
  auto unit = [](uint32_t d) { return (float)(d & 0x7FFF) / 32767.0f; };
  const float b = triangleSize, a = spread;
  for (int t = 0; t < count; ++t) {
    // Three angles turn the corners about y, then x, then z.
    const uint32_t d1 = sharedRandomNext(), d2 = sharedRandomNext(), d3 = sharedRandomNext();
    const float alpha1 = unit(d1) * 360.0f - 180.0f, alpha2 = unit(d2) * 360.0f - 180.0f,
                alpha3 = unit(d3) * 360.0f - 180.0f;
    Vector corners[3] = {{-b / 2, -b / 2, 0}, {b / 2, -b / 2, 0}, {0, b / 2, 0}};
    for (Vector& c : corners) {
      VectorRotateAroundAxisDegrees(c, Vector(0, 1, 0), alpha2);
      VectorRotateAroundAxisDegrees(c, Vector(1, 0, 0), alpha1);
      VectorRotateAroundAxisDegrees(c, Vector(0, 0, 1), alpha3);
    }
    // An offset within the ball of radius `spread`.
    const uint32_t d4 = sharedRandomNext(), d5 = sharedRandomNext(), d6 = sharedRandomNext();
    Vector o(unit(d6) * 2.0f * a - a, unit(d5) * 2.0f * a - a, unit(d4) * 2.0f * a - a);
    const float length = Vec3Length(o);
    // The offset is drawn in the cube of half-side `spread`. Offsets longer than `spread` are
    // scaled back onto the sphere of that radius.
    if (length > a) o = Vector(o.x * a / length, o.y * a / length, o.z * a / length);
    // Corners and their shared, unnormalised normal.
    const Vector normal = Vec3Cross(corners[0] - corners[1], corners[0] - corners[2]);
    for (uint32_t k = 0; k < 3; ++k) {
      w.position(3 * (uint32_t)t + k, corners[k] + o);
      w.normal(3 * (uint32_t)t + k, normal);
    }
  }
  TriangleWriter tw(w.g->surfaces[0], (uint32_t)count);
  // The corners are indexed in reverse order (2, 1, 0).
  for (uint32_t t = 0; t < (uint32_t)count; ++t) tw.add(3 * t + 2, 3 * t + 1, 3 * t);
  return w.g;
}
