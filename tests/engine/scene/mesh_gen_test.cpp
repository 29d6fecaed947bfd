// Procedural meshes: counts and attributes of every generator, the closed cubes (edges matched,
// volume positive), lattice placement of the Z-subdivided cube, faces and texture coordinates of
// the split cube, winding of the torus and planes, the repeatable triangle cloud, and the vertex
// limit.
//
// Sections: counts; closed cubes; per-shape layouts; cloud; vertex limit.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/scene/mesh_gen.h"
#include "geo_shapes_checks.h"
#include "geometry_support.h"

namespace {

class MeshGenTest : public GeometryOwningTest {};

float dot(const std::array<float, 3>& a, const std::array<float, 3>& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

std::vector<std::string> attributeNames(const Geometry* g) {
  std::vector<std::string> names;
  for (const GeometryAttribute& a : g->attributes) names.push_back(a.name);
  return names;
}

const std::vector<std::string> kFull = {"VTXCoords", "VTXUV0", "VTXNormals", "VTXAlbedo"};
const std::vector<std::string> kLattice = {"VTXCoords", "VTXUV0", "VTXNormals"};

}  // namespace

// ---- counts ---------------------------------------------------------------------------------------

// Vertex and triangle counts, surfaces and attribute lists; white albedo wherever it is written.
TEST_F(MeshGenTest, CountsAndAttributes) {
  struct Case {
    const char* name;
    std::function<Geometry*()> make;
    uint32_t vertices;
    std::vector<uint32_t> triangles;  // per surface
    std::vector<std::string> attributes;
  };
  const std::vector<Case> cases = {
      {"split cube (1, 1)", [] { return meshGenCubeSplitFaces(1, 1); }, 24, {12}, kFull},
      {"cube (1, 1)", [] { return meshGenCube(1, 1); }, 8, {12}, kLattice},
      {"cube (1, 2)", [] { return meshGenCube(1, 2); }, 26, {48}, kLattice},
      {"Z-separate (1, 2, 4)", [] { return meshGenCubeZSeparate(1, 2, 4); }, 42, {80}, kLattice},
      {"bevel (1, 0.5, 2)", [] { return meshGenCubeBevel(1, 0.5f, 2); }, 54, {48 + 48 + 8}, kFull},
      {"plane (2, 1, false, 0)", [] { return meshGenPlane(2, 1, false, 0); }, 4, {2}, kFull},
      {"plane (1, 2, true, 1)", [] { return meshGenPlane(1, 2, true, 1); }, 9, {8, 8}, kFull},
      {"torus (1, 0.25, 3, 3)", [] { return meshGenTorus(1, 0.25f, 3, 3); }, 16, {18}, kFull},
      {"torus rings below 3", [] { return meshGenTorus(1, 0.25f, 0, 1); }, 16, {18}, kFull},
      {"infinite plane", [] { return meshGenInfinitePlane(100); }, 8, {8}, {"VTXCoords", "VTXNormals", "VTXAlbedo"}},
      {"cloud of 5", [] { return meshGenTriangleCloud(2, 0.5f, 5, 0); }, 15, {5}, {"VTXCoords", "VTXNormals"}},
      {"cloud of 0", [] { return meshGenTriangleCloud(2, 0.5f, 0, 0); }, 0, {0}, {"VTXCoords", "VTXNormals"}},
      {"cube subdivisions 0", [] { return meshGenCube(1, 0); }, 8, {12}, kLattice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Geometry* g = keep(c.make());
    ASSERT_TRUE(g);
    EXPECT_EQ(g->vertexCount, c.vertices);
    ASSERT_EQ(g->surfaces.size(), c.triangles.size());
    for (size_t s = 0; s < c.triangles.size(); ++s) {
      EXPECT_EQ(g->surfaces[s]->triangleCount, c.triangles[s]);
      for (uint32_t index : indicesOf(g->surfaces[s])) EXPECT_LT(index, g->vertexCount);
    }
    EXPECT_EQ(attributeNames(g), c.attributes);
    if (g->albedoIndex >= 0) {
      for (uint32_t v = 0; v < g->vertexCount; ++v)
        for (int k = 0; k < 3; ++k) ASSERT_EQ(floatsOf(g, "VTXAlbedo", v)[k], 1.0f);
    }
    EXPECT_TRUE(GeometryNeedsUpload(g));
  }
}

// ---- closed cubes ---------------------------------------------------------------------------------

// Every cube is a closed surface facing outwards: each directed edge meets exactly one reversed
// edge (by vertex where the faces share vertices, by position for all), and the signed volume
// is positive and, for the unbevelled cubes, the cube's.
TEST_F(MeshGenTest, CubesAreClosedAndFaceOut) {
  struct Case {
    const char* name;
    std::function<Geometry*()> make;
    bool sharedVertices;  // closed by index as well
    double volume;        // 0: only positive
  };
  const std::vector<Case> cases = {
      {"cube (1, 1)", [] { return meshGenCube(1, 1); }, true, 1.0},
      {"cube (2, 3)", [] { return meshGenCube(2, 3); }, true, 8.0},
      {"split cube (1, 1)", [] { return meshGenCubeSplitFaces(1, 1); }, false, 1.0},
      {"split cube (1, 3)", [] { return meshGenCubeSplitFaces(1, 3); }, false, 1.0},
      {"Z-separate (1, 2, 4)", [] { return meshGenCubeZSeparate(1, 2, 4); }, true, 1.0},
      {"Z-separate (1, 3, 1)", [] { return meshGenCubeZSeparate(1, 3, 1); }, true, 1.0},
      {"bevel 0", [] { return meshGenCubeBevel(1, 0.0f, 2); }, true, 1.0},
      {"bevel 0.01", [] { return meshGenCubeBevel(1, 0.01f, 1); }, true, 0},
      {"bevel 0.01, n 3", [] { return meshGenCubeBevel(1, 0.01f, 3); }, true, 0},
      {"bevel 0.5", [] { return meshGenCubeBevel(1, 0.5f, 2); }, true, 0},
      {"bevel 1", [] { return meshGenCubeBevel(1, 1.0f, 2); }, true, 1.0 / 6.0},  // the octahedron
      {"bevel above 1 clamps", [] { return meshGenCubeBevel(1, 4.0f, 1); }, true, 1.0 / 6.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Geometry* g = keep(c.make());
    const MeshView view = MeshView::of(g);
    if (c.sharedVertices) {
      EXPECT_EQ(view.unmatchedEdges(false), 0);
    }
    EXPECT_EQ(view.unmatchedEdges(true), 0);
    const double volume = view.signedVolume();
    EXPECT_GT(volume, 0.0);
    if (c.volume > 0) {
      EXPECT_NEAR(volume, c.volume, 1e-4);
    }
  }
  // The bevel lies between the octahedron and the cube.
  const double half = MeshView::of(keep(meshGenCubeBevel(1, 0.5f, 2))).signedVolume();
  EXPECT_GT(half, 1.0 / 6.0);
  EXPECT_LT(half, 1.0);
}

// ---- per-shape layouts ----------------------------------------------------------------------------

// The split cube (1, 1): six faces of four vertices each with one axis-aligned outward normal,
// and "VTXUV0" the face-plane position in [-0.5, 0.5]. The smooth cube (1, 1): the eight corners.
TEST_F(MeshGenTest, SplitCubeFacesAndCubeCorners) {
  Geometry* g = keep(meshGenCubeSplitFaces(1, 1));
  std::set<std::array<int, 3>> faceNormals;
  for (uint32_t f = 0; f < 6; ++f) {
    const float* n0 = floatsOf(g, "VTXNormals", 4 * f);
    std::array<int, 3> rounded{};
    for (int k = 0; k < 3; ++k) rounded[k] = (int)std::lround(n0[k]);
    faceNormals.insert(rounded);
    for (uint32_t v = 4 * f; v < 4 * f + 4; ++v) {
      const float* n = floatsOf(g, "VTXNormals", v);
      const float* p = floatsOf(g, "VTXCoords", v);
      const float* uv = floatsOf(g, "VTXUV0", v);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(n[k], (float)rounded[k], 1e-6f);
      EXPECT_NEAR(p[0] * n[0] + p[1] * n[1] + p[2] * n[2], 0.5f, 1e-6f);  // on its face, facing out
      EXPECT_EQ(uv[0], p[0]);
      EXPECT_EQ(uv[1], p[1]);
      for (int k = 0; k < 2; ++k) {
        EXPECT_GE(uv[k], -0.5f - 1e-6f);
        EXPECT_LE(uv[k], 0.5f + 1e-6f);
      }
    }
  }
  const std::set<std::array<int, 3>> axes = {{0, 0, -1}, {-1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}};
  EXPECT_EQ(faceNormals, axes);
  // Face order: -z, -x, +z, +x, -y, +y.
  EXPECT_NEAR(floatsOf(g, "VTXNormals", 4)[0], -1.0f, 1e-6f);
  EXPECT_NEAR(floatsOf(g, "VTXNormals", 20)[1], 1.0f, 1e-6f);

  Geometry* cube = keep(meshGenCube(1, 1));
  std::set<std::array<float, 3>> corners;
  for (uint32_t v = 0; v < 8; ++v) {
    const float* p = floatsOf(cube, "VTXCoords", v);
    corners.insert({p[0], p[1], p[2]});
    const float* uv = floatsOf(cube, "VTXUV0", v);
    EXPECT_EQ(uv[0], p[0] + 0.5f);
    EXPECT_EQ(uv[1], p[1] + 0.5f);
  }
  EXPECT_EQ(corners.size(), 8u);
  for (const auto& p : corners)
    for (float x : p) EXPECT_EQ(std::fabs(x), 0.5f);
}

// The Z-subdivided cube (1, 2, 4): 42 distinct surface points of the 3 x 3 x 5 lattice, and every
// triangle a half lattice square on one of the six sides, the y sides as the others.
TEST_F(MeshGenTest, ZSeparateIndicesSitOnTheirLatticePoints) {
  const int n = 2, nz = 4;
  Geometry* g = keep(meshGenCubeZSeparate(1, n, nz));
  ASSERT_EQ(g->vertexCount, 42u);
  std::vector<std::array<int, 3>> lattice(g->vertexCount);
  std::set<std::array<int, 3>> seen;
  for (uint32_t v = 0; v < g->vertexCount; ++v) {
    const float* p = floatsOf(g, "VTXCoords", v);
    const float scaled[3] = {(p[0] + 0.5f) * n, (p[1] + 0.5f) * n, (p[2] + 0.5f) * nz};
    for (int k = 0; k < 3; ++k) {
      lattice[v][k] = (int)std::lround(scaled[k]);
      EXPECT_NEAR(scaled[k], (float)lattice[v][k], 1e-5f);
    }
    const auto& q = lattice[v];
    EXPECT_TRUE(q[0] == 0 || q[0] == n || q[1] == 0 || q[1] == n || q[2] == 0 || q[2] == nz) << v;
    seen.insert(q);
  }
  EXPECT_EQ(seen.size(), 42u);
  int sides[6] = {};  // x = 0, x = n, y = 0, y = n, z = 0, z = nz
  const MeshView view = MeshView::of(g);
  for (const auto& t : view.triangles) {
    const auto &a = lattice[t[0]], &b = lattice[t[1]], &c = lattice[t[2]];
    int flatAxis = -1;
    for (int k = 0; k < 3; ++k)
      if (a[k] == b[k] && b[k] == c[k]) flatAxis = k;
    ASSERT_GE(flatAxis, 0);
    const int limit = flatAxis == 2 ? nz : n;
    ASSERT_TRUE(a[flatAxis] == 0 || a[flatAxis] == limit);
    ++sides[2 * flatAxis + (a[flatAxis] == 0 ? 0 : 1)];
    for (int k = 0; k < 3; ++k) {
      const int lo = std::min({a[k], b[k], c[k]}), hi = std::max({a[k], b[k], c[k]});
      EXPECT_LE(hi - lo, 1);
    }
    // Facing out of its side.
    const auto cross = view.cross(t);
    EXPECT_GT(cross[flatAxis] * (a[flatAxis] == 0 ? -1.0f : 1.0f), 0.0f);
  }
  const int want[6] = {n * nz * 2, n * nz * 2, n * nz * 2, n * nz * 2, n * n * 2, n * n * 2};
  for (int s = 0; s < 6; ++s) EXPECT_EQ(sides[s], want[s]) << s;
}

// Planes: the four corners of (2, 1, false, 0) with normal -z, triangles facing the normal; the
// double-sided XZ plane's second surface holds the same triangles reversed. The infinite plane's
// ring faces -y against its +y normals, with no triangle over the inner square.
TEST_F(MeshGenTest, PlaneWinding) {
  Geometry* xy = keep(meshGenPlane(2, 1, false, 0));
  std::set<std::array<float, 3>> corners;
  for (uint32_t v = 0; v < 4; ++v) {
    const float* p = floatsOf(xy, "VTXCoords", v);
    corners.insert({p[0], p[1], p[2]});
    const float* n = floatsOf(xy, "VTXNormals", v);
    EXPECT_EQ(n[2], -1.0f);
  }
  EXPECT_EQ(corners, (std::set<std::array<float, 3>>{{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}, {1, 1, 0}}));
  for (const auto& t : MeshView::of(xy).triangles) EXPECT_LT(MeshView::of(xy).cross(t)[2], 0.0f);

  Geometry* xz = keep(meshGenPlane(1, 2, true, 1));
  const MeshView front = MeshView::of(xz, 0), back = MeshView::of(xz, 1);
  ASSERT_EQ(front.triangles.size(), back.triangles.size());
  for (size_t i = 0; i < front.triangles.size(); ++i) {
    EXPECT_GT(front.cross(front.triangles[i])[1], 0.0f);
    EXPECT_LT(back.cross(back.triangles[i])[1], 0.0f);
    std::set<uint32_t> a(front.triangles[i].begin(), front.triangles[i].end());
    std::set<uint32_t> b(back.triangles[i].begin(), back.triangles[i].end());
    EXPECT_EQ(a, b);
  }
  for (uint32_t v = 0; v < 9; ++v) EXPECT_EQ(floatsOf(xz, "VTXNormals", v)[1], 1.0f);
  EXPECT_EQ(floatsOf(xz, "VTXUV0", 8)[0], 1.0f);

  Geometry* ground = keep(meshGenInfinitePlane(50));
  const MeshView ring = MeshView::of(ground);
  double area = 0;
  for (const auto& t : ring.triangles) {
    const auto c = ring.cross(t);
    EXPECT_LT(c[1], 0.0f);
    area += -c[1] / 2.0;
  }
  EXPECT_NEAR(area, 100.0 * 100.0 - 2.0 * 2.0, 1e-3);
  for (uint32_t v = 0; v < 8; ++v) EXPECT_EQ(floatsOf(ground, "VTXNormals", v)[1], 1.0f);
}

// The torus (1, 0.25, 3, 3): the seam repeats its first ring and column at other texture
// coordinates, every triangle faces away from the tube's centre line, and normals are the
// unit offsets from it.
TEST_F(MeshGenTest, TorusFacesOut) {
  const float R = 1.0f, r = 0.25f;
  Geometry* g = keep(meshGenTorus(R, r, 3, 3));
  auto p = [&](uint32_t v) { return floatsOf(g, "VTXCoords", v); };
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(p(12)[k], p(0)[k], 1e-5f);  // ring 3 repeats ring 0
    EXPECT_NEAR(p(3)[k], p(0)[k], 1e-5f);   // column 3 repeats column 0
  }
  EXPECT_EQ(floatsOf(g, "VTXUV0", 15)[0], 1.0f);
  EXPECT_EQ(floatsOf(g, "VTXUV0", 15)[1], 1.0f);
  const MeshView coarse = MeshView::of(g);
  auto fromCentreLine = [&](const std::array<float, 3>& q) {
    const float d = std::sqrt(q[0] * q[0] + q[2] * q[2]);
    return std::array<float, 3>{q[0] - R * q[0] / d, q[1], q[2] - R * q[2] / d};
  };
  for (uint32_t v = 0; v < g->vertexCount; ++v) {
    const auto offset = fromCentreLine(coarse.positions[v]);
    const float* n = floatsOf(g, "VTXNormals", v);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(n[k], offset[k] / r, 1e-5f);
  }
  // Winding, on a torus fine enough for its triangles to lie close to the surface.
  const MeshView fine = MeshView::of(keep(meshGenTorus(R, r, 24, 12)));
  EXPECT_EQ(fine.triangles.size(), 2u * 24 * 12);
  for (const auto& t : fine.triangles) EXPECT_GT(dot(fine.cross(t), fromCentreLine(fine.centroid(t))), 0.0f);
}

// ---- cloud ----------------------------------------------------------------------------------------

// The cloud is the same on a second call (the shared state is reseeded), ends the shared state
// six draws per triangle after the seed, keeps every triangle within reach of the spread, and
// winds each triangle against its normal of length size^2.
TEST_F(MeshGenTest, TriangleCloudRepeats) {
  const float spread = 2.0f, size = 0.5f;
  const int count = 40;
  sharedRandomState = {1, 2, 3};
  Geometry* first = keep(meshGenTriangleCloud(spread, size, count, 7));
  const SharedRandomState after = sharedRandomState;
  sharedRandomState = {4, 5, 6};
  Geometry* second = keep(meshGenTriangleCloud(spread, size, count, 0));
  for (int a : {first->coordsIndex, first->normalsIndex})
    EXPECT_EQ(std::memcmp(first->attributeBuffers[a]->hostCopy, second->attributeBuffers[a]->hostCopy, count * 36), 0);
  EXPECT_EQ(indicesOf(first->surfaces[0]), indicesOf(second->surfaces[0]));

  sharedRandomState = {113213424u, 4051218096u, 475649493u};
  for (int i = 0; i < 6 * count; ++i) sharedRandomNext();
  EXPECT_EQ(after.x, sharedRandomState.x);
  EXPECT_EQ(after.y, sharedRandomState.y);
  EXPECT_EQ(after.z, sharedRandomState.z);

  const MeshView view = MeshView::of(first);
  std::set<std::array<float, 3>> distinctNormals;
  for (uint32_t t = 0; t < (uint32_t)count; ++t) {
    EXPECT_EQ(view.triangles[t], (std::array<uint32_t, 3>{3 * t + 2, 3 * t + 1, 3 * t}));
    const float* n = floatsOf(first, "VTXNormals", 3 * t);
    const std::array<float, 3> normal{n[0], n[1], n[2]};
    distinctNormals.insert(normal);
    EXPECT_NEAR(std::sqrt(dot(normal, normal)), size * size, 1e-5f);
    EXPECT_LT(dot(view.cross(view.triangles[t]), normal), 0.0f);
    const auto c = view.centroid(view.triangles[t]);
    EXPECT_LE(std::sqrt(dot(c, c)), spread + size);
  }
  EXPECT_EQ(distinctNormals.size(), (size_t)count);  // randomly turned
}

// The xorshift draw as written: t = x ^ (x << 16); t ^= t >> 5; t ^= t << 1; then the state
// shifts and z = t ^ x ^ y.
TEST_F(MeshGenTest, SharedRandomDraw) {
  sharedRandomState = {1, 2, 3};
  uint32_t t = 1u ^ (1u << 16);
  t ^= t >> 5;
  t ^= t << 1;
  const uint32_t z = t ^ 2u ^ 3u;
  EXPECT_EQ(sharedRandomNext(), z);
  EXPECT_EQ(sharedRandomState.x, 2u);
  EXPECT_EQ(sharedRandomState.y, 3u);
  EXPECT_EQ(sharedRandomState.z, z);
}

// ---- vertex limit ---------------------------------------------------------------------------------

// Arguments far past the limit are clamped to the largest value whose vertices fit, never a
// wrapped 32-bit size; within the limit they are kept.
TEST_F(MeshGenTest, VertexLimitClamps) {
  struct Case {
    const char* name;
    int value, minimum;
    std::function<uint64_t(int)> count;
    int want;
  };
  const std::vector<Case> cases = {
      {"cube 100000", 100000, 1, [](int n) { return meshGenCubeVertices(n); }, 418},
      {"cube INT_MAX", INT_MAX, 1, [](int n) { return meshGenCubeVertices(n); }, 418},
      {"cube 64 kept", 64, 1, [](int n) { return meshGenCubeVertices(n); }, 64},
      {"cube below minimum", -5, 1, [](int n) { return meshGenCubeVertices(n); }, 1},
      {"split faces", 100000, 1, [](int n) { return meshGenCubeSplitFacesVertices(n); }, 417},
      {"plane", INT_MAX, 1, [](int n) { return meshGenPlaneVertices(n); }, 1023},
      {"Z-separate nz", INT_MAX, 1, [](int nz) { return meshGenCubeZSeparateVertices(2, nz); }, 131070},
      {"torus rings", INT_MAX, 3, [](int rings) { return meshGenTorusVertices(rings, 1023); }, 1023},
      {"cloud", INT_MAX, 0, [](int c) { return meshGenTriangleCloudVertices(c); }, 349525},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int got = meshGenClampToLimit(c.value, c.minimum, c.count);
    EXPECT_EQ(got, c.want);
    EXPECT_LE(c.count(got), kMeshGenVertexLimit);
    if (got < c.value && got >= c.minimum) {
      EXPECT_GT(c.count(got + 1), kMeshGenVertexLimit);
    }
  }
  // A generator called past the limit builds the clamped mesh.
  Geometry* cube = keep(meshGenCube(1, 100000));
  EXPECT_EQ(cube->vertexCount, meshGenCubeVertices(418));
  EXPECT_EQ(cube->surfaces[0]->triangleCount, 12u * 418 * 418);
  Geometry* cloud = keep(meshGenTriangleCloud(1, 1, INT_MAX, 0));
  EXPECT_LE(cloud->vertexCount, kMeshGenVertexLimit);
}
