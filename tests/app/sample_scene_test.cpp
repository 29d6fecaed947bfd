// The bundled sample show's generated scene (tools/sample/make_sample_scene.py) loads through
// the project's resources file as the meshes its graph names.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/scene/loaders/loader_fixture.h"
#include "engine/scene/loaders/resources_file.h"

namespace {
namespace fs = std::filesystem;

using SampleScene = LoaderTest;

TEST_F(SampleScene, LoadsAsTheMeshesTheGraphNames) {
  fs::copy(fs::path(DREVLIN_SOURCE_DIR) / "assets/projects", assets.path / "projects", fs::copy_options::recursive);
  ASSERT_TRUE(LoadResources(currentResources, "projects/sample/resources.json"));
  struct Case {
    const char* name;
    uint32_t vertices, triangles;
    float bounds[6];  // min x, y, z, max x, y, z
  } cases[] = {
      {"scene.gltf/mesh/0/Floor", 4, 2, {-8, 0, -8, 8, 0, 8}},
      {"scene.gltf/mesh/1/Cube", 24, 12, {-1, -1, -1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* record = static_cast<ObjectResource*>(get_by_name_type(c.name, ResourceType_Object));
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->object, nullptr);
    const Geometry* geometry = record->object->geometry;
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(geometry->vertexCount, c.vertices);
    ASSERT_EQ(geometry->surfaces.size(), 1u);
    EXPECT_EQ(geometry->surfaces[0]->triangleCount, c.triangles);
    float bounds[6];
    GeometryComputeBounds(geometry, bounds);
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(bounds[i], c.bounds[i]) << i;
  }
}

}  // namespace
