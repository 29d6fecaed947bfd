// LightWave objects through assimp: two layers into one geometry, normals, colours, names, the
// line face, and a missing file.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/scene/entity.h"
#include "engine/scene/geometry.h"
#include "engine/scene/geometry_support.h"
#include "engine/scene/loaders/loader_fixture.h"
#include "engine/scene/loaders/lwo.h"
#include "support/log_capture.h"

namespace {
class LwoTest : public LoaderTest {};
}  // namespace

TEST_F(LwoTest, TwoLayersBecomeOneGeometry) {
  LogCapture log;
  Object* object = entLoadLWO("lwo/two_layers.lwo");
  ASSERT_NE(object, nullptr) << log.text();
  keep(object);
  Geometry* g = object->geometry;
  EXPECT_EQ(object->name, "two_layers.lwo");
  EXPECT_EQ(g->vertexCount, 10u);
  ASSERT_EQ(g->surfaces.size(), 2u);
  EXPECT_TRUE(log.has("Loading <lwo/two_layers.lwo>"));
  EXPECT_TRUE(log.has("V:10 F:4 "));
  EXPECT_TRUE(log.has(" - 3.000,1.000,1.000\\n"));

  // assimp's mesh order: the quad ("Bone", 4 points) first, then the six points of "Skin", whose
  // triangles index vertices 4 to 9.
  GeometrySurface* first = g->surfaces[0];
  GeometrySurface* layer2 = g->surfaces[1];
  ASSERT_EQ(layer2->triangleCount, 2u);
  const uint32_t* idx = reinterpret_cast<const uint32_t*>(layer2->indexBuffer->hostCopy);
  for (int k = 0; k < 6; ++k) {
    EXPECT_GE(idx[k], 4u);
    EXPECT_LE(idx[k], 9u);
  }
  EXPECT_EQ(first->name, "Bone");
  EXPECT_EQ(layer2->name, "Skin");
  EXPECT_FLOAT_EQ(layer2->diffuse[0], 1.0f);
  EXPECT_FLOAT_EQ(layer2->diffuse[1], 0.5f);
  EXPECT_FLOAT_EQ(layer2->diffuse[2], 0.25f);
  // Computed normals are unit length along z for every vertex of a triangle.
  for (uint32_t v = 0; v < 10; ++v) {
    const float* n = floatsOf(g, "VTXNormals", v);
    if (n[0] == 0 && n[1] == 0 && n[2] == 0) continue;  // the line's lone vertices
    EXPECT_NEAR(std::fabs(n[2]), 1.0f, 1e-5f) << v;
  }
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(object->bounds[i + 3], i == 0 ? 3.0f : 1.0f);
}

// Points and lines survive triangulation: only the triangle is kept.
TEST_F(LwoTest, LineFaceIsSkipped) {
  LogCapture log;
  Object* object = entLoadLWO("lwo/line.lwo");
  ASSERT_NE(object, nullptr) << log.text();
  keep(object);
  uint32_t triangles = 0;
  for (const GeometrySurface* s : object->geometry->surfaces) {
    triangles += s->triangleCount;
    const uint32_t* idx = reinterpret_cast<const uint32_t*>(s->indexBuffer->hostCopy);
    for (uint32_t k = 0; k < s->triangleCount * 3; ++k) EXPECT_LT(idx[k], object->geometry->vertexCount);
  }
  EXPECT_EQ(triangles, 1u);
}

TEST_F(LwoTest, MissingFileGivesNull) {
  LogCapture log;
  EXPECT_EQ(entLoadLWO("lwo/none.lwo"), nullptr);
  EXPECT_TRUE(log.has("Failed to load LWO file <lwo/none.lwo>"));
  EXPECT_TRUE(log.has("endLoadLWO:lwo/none.lwo"));
}

// Something assimp cannot import: null, no object.
TEST_F(LwoTest, UnreadableContentGivesNull) {
  testpaths::write_file(assets.path / "lwo/garbage.lwo", std::string("FORM\0\0\0\4LWO2garbage", 20));
  EXPECT_EQ(entLoadLWO("lwo/garbage.lwo"), nullptr);
}
