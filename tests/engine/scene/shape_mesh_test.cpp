// Shape meshes: the subdivided sphere, the weld (its boundaries, flat meshes, wide epsilons at the
// grid's edge), scaling of normals, the per-point arrays through unweld and subdivide, and the
// conversion to a Geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/scene/shape_mesh.h"
#include "geo_shapes_checks.h"
#include "geometry_support.h"

namespace {

struct ShapeDeleter {
  void operator()(ShapeMesh* m) const { shapeDestroy(m); }
};
using ShapePtr = std::unique_ptr<ShapeMesh, ShapeDeleter>;

// A mesh of the given points and triangles, no normals.
ShapePtr makeShape(const std::vector<float>& points, const std::vector<uint32_t>& triangles) {
  ShapePtr m(shapeCreate());
  m->pointCount = (int32_t)(points.size() / 3);
  m->triangleCount = (int32_t)(triangles.size() / 3);
  m->points = static_cast<float*>(std::malloc(points.size() * sizeof(float)));
  if (!points.empty()) std::memcpy(m->points, points.data(), points.size() * sizeof(float));
  m->triangles = static_cast<uint32_t*>(std::malloc(triangles.size() * sizeof(uint32_t)));
  if (!triangles.empty()) std::memcpy(m->triangles, triangles.data(), triangles.size() * sizeof(uint32_t));
  return m;
}

float length3(const float* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

class ShapeMeshTest : public GeometryOwningTest {};

}  // namespace

// Spheres of 0, 1 and 3 subdivisions: counts, points on the unit sphere, normals along the
// radius, a closed outward surface, and no epsilon message from the weld.
TEST_F(ShapeMeshTest, SubdividedSpheres) {
  struct Case {
    int subdivisions;
    int points, triangles;
  };
  for (const Case& c : {Case{0, 12, 20}, Case{1, 42, 80}, Case{3, 642, 1280}}) {
    SCOPED_TRACE(c.subdivisions);
    testing::internal::CaptureStdout();
    ShapePtr sphere(shapeCreateSubdividedSphere(c.subdivisions));
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(sphere);
    EXPECT_EQ(out.find(kShapeWeldEpsilonMessage), std::string::npos);
    EXPECT_EQ(sphere->pointCount, c.points);
    EXPECT_EQ(sphere->triangleCount, c.triangles);
    ASSERT_NE(sphere->normals, nullptr);
    for (int32_t i = 0; i < sphere->pointCount; ++i) {
      const float* p = sphere->points + 3 * i;
      const float* n = sphere->normals + 3 * i;
      EXPECT_NEAR(length3(p), 1.0f, 1e-5f);
      EXPECT_NEAR(length3(n), 1.0f, 1e-5f);
      EXPECT_GT(p[0] * n[0] + p[1] * n[1] + p[2] * n[2], 0.98f);
    }
    const MeshView view = MeshView::of(sphere.get());
    EXPECT_EQ(view.unmatchedEdges(false), 0);
    EXPECT_GT(view.signedVolume(), 0.5);
  }
  EXPECT_EQ(shapeCreateSubdividedSphere(kShapeSphereMaxSubdivisions + 1), nullptr);
}

// The weld in grid units (the boxes below span 31 on each axis, so grid units are world units):
// the boundary is strict, a flat mesh keeps its plane, and an epsilon of 1.5 at the far corner
// of the grid reaches cells past it, which must stay inside the tables.
TEST_F(ShapeMeshTest, WeldCases) {
  struct Case {
    const char* name;
    std::vector<float> points;
    std::vector<uint32_t> triangles;
    float epsilon;
    std::vector<uint32_t> weldMap;  // old point -> new point, in the input's order
    int triangleCount;
  };
  const std::vector<Case> cases = {
      {"exactly epsilon apart stays apart",
       {0, 0, 0, 31, 31, 31, 10, 10, 10, 10.5f, 10, 10},
       {0, 1, 2, 0, 3, 1},
       0.5f,
       {0, 3, 1, 2},
       2},
      {"closer than epsilon welds",
       {0, 0, 0, 31, 31, 31, 10, 10, 10, 10.25f, 10, 10},
       {0, 1, 2, 0, 3, 1},
       0.5f,
       {0, 2, 1, 1},
       2},
      {"flat mesh welds its shared edge",
       {0, 0, 5, 31, 0, 5, 0, 31, 5, 31, 0, 5, 31, 31, 5, 0, 31, 5},
       {0, 1, 2, 3, 4, 5},
       0.01f,
       {0, 1, 2, 1, 3, 2},
       2},
      {"epsilon 1.5 at the far corner",
       {0, 0, 0, 31, 31, 31, 31, 31, 30.2f, 0.5f, 0, 0, 0, 31, 0},
       {0, 1, 4, 2, 3, 4},
       1.5f,
       {0, 1, 1, 0, 2},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShapePtr input = makeShape(c.points, c.triangles);
    ShapePtr welded(shapeWeld(input.get(), c.epsilon));
    ASSERT_TRUE(welded);
    // The input is untouched.
    EXPECT_EQ(input->pointCount, (int32_t)c.points.size() / 3);
    // Every input point lands on a kept point at the same place (within epsilon), and the kept
    // points are those the case names.
    uint32_t kept = 0;
    for (uint32_t m : c.weldMap) kept = std::max(kept, m + 1);
    ASSERT_EQ(welded->pointCount, (int32_t)kept);
    EXPECT_EQ(welded->triangleCount, c.triangleCount);
    // Match each input point to the welded point nearest to it and compare the grouping.
    std::vector<int> nearest(c.weldMap.size());
    for (size_t i = 0; i < c.weldMap.size(); ++i) {
      float best = 1e30f;
      for (int32_t k = 0; k < welded->pointCount; ++k) {
        float d = 0;
        for (int a = 0; a < 3; ++a) d += std::pow(welded->points[3 * k + a] - c.points[3 * i + a], 2.0f);
        if (d < best) best = d, nearest[i] = k;
      }
      EXPECT_LT(best, c.epsilon * c.epsilon);
    }
    for (size_t i = 0; i < c.weldMap.size(); ++i)
      for (size_t j = 0; j < c.weldMap.size(); ++j)
        EXPECT_EQ(nearest[i] == nearest[j], c.weldMap[i] == c.weldMap[j]) << i << " " << j;
  }
}

// A wide epsilon over a dense grid meets more than eight occupied cells: it says so on standard
// output and still welds what lies within reach.
TEST_F(ShapeMeshTest, WideEpsilonSaysSo) {
  // A dense block of points one unit apart in one corner of a box that spans the grid.
  std::vector<float> points;
  for (int z = 0; z < 4; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) points.insert(points.end(), {(float)x, (float)y, (float)z});
  points.insert(points.end(), {31, 31, 31});
  std::vector<uint32_t> triangles;
  for (uint32_t i = 0; i + 2 < points.size() / 3; i += 3) triangles.insert(triangles.end(), {i, i + 1, i + 2});
  ShapePtr input = makeShape(points, triangles);
  testing::internal::CaptureStdout();
  ShapePtr welded(shapeWeld(input.get(), 1.5f));
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(welded);
  EXPECT_NE(out.find(kShapeWeldEpsilonMessage), std::string::npos);
  EXPECT_LT(welded->pointCount, input->pointCount);
  EXPECT_GT(welded->pointCount, 0);
}

// The weld looks a cell's points up by x when the sort left them in x order; points of a cell in
// any other order are all read. Both give the same groups of welded points.
TEST_F(ShapeMeshTest, WeldGroupsDoNotDependOnTheOrderInsideACell) {
  // Triples of points within 0.006 of each lattice point (grid units), epsilon 0.01.
  std::vector<float> points;
  for (int z = 0; z < 8; ++z)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        for (int copy = 0; copy < 3; ++copy)
          points.insert(points.end(), {x * 4.3f + 0.002f * copy, y * 4.1f + 0.7f, z * 3.9f + 0.003f * (copy % 2)});
  auto groups = [&](bool descendingInCell) {
    ShapePtr mesh = makeShape(points, {});
    std::vector<uint32_t> order(points.size() / 3), map(points.size() / 3);
    shapeSortPoints(mesh.get(), order.data());
    if (descendingInCell) {
      // Reverse every run of one cell (the keys stay in order, x now descends inside).
      const float* p = mesh->points;
      auto cell = [&](size_t i) { return std::array<int, 3>{(int)p[3 * i], (int)p[3 * i + 1], (int)p[3 * i + 2]}; };
      std::vector<float> reordered(points.size());
      std::vector<uint32_t> reorderedOrder(order.size());
      for (size_t start = 0; start < order.size();) {
        size_t end = start;
        while (end < order.size() && cell(end) == cell(start)) ++end;
        for (size_t i = start; i < end; ++i) {
          std::memcpy(&reordered[3 * i], p + 3 * (start + end - 1 - i), 12);
          reorderedOrder[i] = order[start + end - 1 - i];
        }
        start = end;
      }
      std::memcpy(mesh->points, reordered.data(), reordered.size() * 4);
      order = reorderedOrder;
    }
    shapeWeldPoints(mesh.get(), 0.01f, map.data());
    // Group of each input point: the smallest input index welded to the same point.
    std::vector<uint32_t> smallest(mesh->pointCount, UINT32_MAX), group(order.size());
    for (size_t i = 0; i < order.size(); ++i) smallest[map[i]] = std::min(smallest[map[i]], order[i]);
    for (size_t i = 0; i < order.size(); ++i) group[order[i]] = smallest[map[i]];
    return std::make_pair(mesh->pointCount, group);
  };
  const auto sorted = groups(false), scanned = groups(true);
  EXPECT_EQ(sorted.first, 8 * 8 * 8);
  EXPECT_EQ(sorted, scanned);
}

// shapeScale: uniform scales leave normals alone; a single zero axis turns them to (+-1, 0, 0)
// (or zero); others use the inverse scale, renormalised.
TEST_F(ShapeMeshTest, ScaleTurnsNormals) {
  float zero[3] = {0, 0, 0};
  EXPECT_EQ(shapeNormalizeVec3(zero), 0.0f);
  EXPECT_EQ(zero[0], 0.0f);
  float v[3] = {3, 0, 4};
  EXPECT_FLOAT_EQ(shapeNormalizeVec3(v), 5.0f);
  EXPECT_FLOAT_EQ(v[0], 0.6f);

  ShapePtr sphere(shapeCreateSubdividedSphere(1));
  ShapePtr original(shapeClone(sphere.get()));
  const int32_t n = sphere->pointCount;

  shapeScale(sphere.get(), 2, 2, 2);
  EXPECT_EQ(std::memcmp(sphere->normals, original->normals, (size_t)n * 12), 0);
  EXPECT_FLOAT_EQ(sphere->points[0], 2 * original->points[0]);

  ShapePtr flat(shapeClone(original.get()));
  shapeScale(flat.get(), 0, 1, 1);
  for (int32_t i = 0; i < n; ++i) {
    const float* p = flat->points + 3 * i;
    const float* got = flat->normals + 3 * i;
    const float was = original->normals[3 * i];
    EXPECT_EQ(p[0], 0.0f);
    EXPECT_EQ(got[0], was > 0 ? 1.0f : was < 0 ? -1.0f : 0.0f);
    EXPECT_EQ(got[1], 0.0f);
    EXPECT_EQ(got[2], 0.0f);
  }

  ShapePtr stretched(shapeClone(original.get()));
  shapeScale(stretched.get(), 2, 1, 1);
  for (int32_t i = 0; i < n; ++i) {
    const float* was = original->normals + 3 * i;
    float want[3] = {was[0] / 2, was[1], was[2]};
    shapeNormalizeVec3(want);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(stretched->normals[3 * i + k], want[k], 1e-6f);
  }

  ShapePtr none(shapeClone(original.get()));
  shapeScale(none.get(), 0, 0, 1);
  for (int32_t i = 0; i < 3 * n; ++i) EXPECT_EQ(none->normals[i], 0.0f);
}

// Unweld and subdivide keep every per-point array as long as the points and the triangles
// numbering them; subdivide splits at the midpoints in the fixed order.
TEST_F(ShapeMeshTest, UnweldAndSubdivideKeepArraysInStep) {
  ShapePtr ico(shapeCreateIcosahedron());
  ASSERT_EQ(ico->pointCount, 12);
  ASSERT_EQ(ico->triangleCount, 20);
  EXPECT_EQ(ico->normals, nullptr);
  shapeComputeNormals(ico.get());
  ShapePtr welded(shapeClone(ico.get()));

  shapeUnweld(ico.get());
  ASSERT_EQ(ico->pointCount, 60);
  for (int32_t i = 0; i < 60; ++i) {
    EXPECT_EQ(ico->triangles[i], (uint32_t)i);
    const uint32_t source = welded->triangles[i];
    EXPECT_EQ(std::memcmp(ico->points + 3 * i, welded->points + 3 * source, 12), 0);
    EXPECT_EQ(std::memcmp(ico->normals + 3 * i, welded->normals + 3 * source, 12), 0);
  }

  shapeSubdivide(ico.get());
  ASSERT_EQ(ico->pointCount, 240);
  ASSERT_EQ(ico->triangleCount, 80);
  const float* a = welded->points + 3 * welded->triangles[0];
  const float* b = welded->points + 3 * welded->triangles[1];
  const float* c = welded->points + 3 * welded->triangles[2];
  auto mid = [](const float* u, const float* v, int k) { return 0.5f * u[k] + 0.5f * v[k]; };
  for (int k = 0; k < 3; ++k) {
    EXPECT_FLOAT_EQ(ico->points[k], mid(a, b, k));      // mab
    EXPECT_FLOAT_EQ(ico->points[3 + k], mid(b, c, k));  // mbc
    EXPECT_FLOAT_EQ(ico->points[6 + k], mid(a, c, k));  // mac
    EXPECT_FLOAT_EQ(ico->points[9 + k], a[k]);          // a
    EXPECT_FLOAT_EQ(ico->points[3 * 11 + k], c[k]);     // c closes the fourth triangle
  }
  for (int32_t i = 0; i < 240; ++i) EXPECT_EQ(ico->triangles[i], (uint32_t)i);
  // The normals were split with their points: every one of the 240 is set.
  for (int32_t i = 0; i < 240; ++i) EXPECT_GT(length3(ico->normals + 3 * i), 0.5f);

  float box[6];
  shapeComputeAabb(ico.get(), box);
  EXPECT_FLOAT_EQ(box[2], -1.0f);
  EXPECT_FLOAT_EQ(box[5], 1.0f);
}

// meshFromShape: points and normals carried over, the triangles unchanged on surface 0, normals
// computed when the shape has none; the upload passes the validation layer.
TEST_F(ShapeMeshTest, MeshFromShape) {
  ShapePtr sphere(shapeCreateSubdividedSphere(1));
  Geometry* g = keep(meshFromShape(sphere.get()));
  ASSERT_TRUE(g);
  ASSERT_EQ(g->attributes.size(), 2u);
  EXPECT_EQ(g->attributes[0].name, "VTXCoords");
  EXPECT_EQ(g->attributes[1].name, "VTXNormals");
  EXPECT_EQ(g->vertexCount, 42u);
  ASSERT_EQ(g->surfaces.size(), 1u);
  EXPECT_EQ(g->surfaces[0]->triangleCount, 80u);
  EXPECT_EQ(std::memcmp(g->attributeBuffers[0]->hostCopy, sphere->points, 42 * 12), 0);
  EXPECT_EQ(std::memcmp(g->attributeBuffers[1]->hostCopy, sphere->normals, 42 * 12), 0);
  const std::vector<uint32_t> indices = indicesOf(g->surfaces[0]);
  EXPECT_EQ(std::memcmp(indices.data(), sphere->triangles, 80 * 12), 0);
  GeometryUpdate(g);
  EXPECT_FALSE(GeometryNeedsUpload(g));

  std::free(sphere->normals);
  sphere->normals = nullptr;
  Geometry* computed = keep(meshFromShape(sphere.get()));
  const float* n = floatsOf(computed, "VTXNormals", 0);
  const float* p = floatsOf(computed, "VTXCoords", 0);
  EXPECT_GT((n[0] * p[0] + n[1] * p[1] + n[2] * p[2]) / length3(n), 0.98f);
  EXPECT_EQ(meshFromShape(nullptr), nullptr);
}
