// The bundled sample show: its generated scene loads as the meshes its graph names, and played
// the way scripts/play.sh plays it (same projects and options, in a window under xvfb-run, on
// lavapipe with validation on, from a copy of the assets folder) it presents the scene, not one
// flat colour.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/window.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/core/log.h"
#include "engine/graph/registry.h"
#include "engine/scene/loader_fixture.h"
#include "engine/scene/resources_file.h"
#include "fx/scene/fx_scene.h"
#include "support/gpu_fixture.h"
#include "support/test_paths.h"
#include "support/vulkan_validation.h"

namespace {
namespace fs = std::filesystem;

float halfToFloat(uint16_t h) {
  const int exponent = (h >> 10) & 31, mantissa = h & 1023;
  const float sign = (h & 0x8000) ? -1.0f : 1.0f;
  if (exponent == 0) return sign * std::ldexp(float(mantissa), -24);
  if (exponent == 31) return sign * INFINITY;
  return sign * std::ldexp(float(mantissa + 1024), exponent - 25);
}

// Red, green and blue of every pixel, whatever the image's texel size (8-bit, half or float).
std::vector<float> rgbPixels(const std::vector<uint8_t>& bytes, size_t count) {
  std::vector<float> out;
  if (!count) return out;
  const size_t texel = bytes.size() / count;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = bytes.data() + i * texel;
    for (int c = 0; c < 3; ++c) {
      if (texel == 4) {
        out.push_back(p[c] / 255.0f);
      } else if (texel == 8) {
        uint16_t h;
        std::memcpy(&h, p + 2 * c, 2);
        out.push_back(halfToFloat(h));
      } else {
        float v;
        std::memcpy(&v, p + 4 * c, 4);
        out.push_back(v);
      }
    }
  }
  return out;
}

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

TEST(SampleShow, ThePlayCommandShowsTheScene) {
  // The node types the sample's graph names; until all are built the show cannot be drawn.
  fx_scene_install();
  std::string missing;
  for (const char* type : {"Sceneplayer", "Camera", "Light", "Meshrenderer", "Material", "OutputBuffer"}) {
    const ComponentTypeInfo* info = component_registry_find(type);
    if (!info || !info->create) missing += std::string(missing.empty() ? "" : ", ") + type;
  }
  if (!missing.empty()) GTEST_SKIP() << "the sample's graph names node classes not built yet: " << missing;

  testpaths::TempDir assets;
  fs::copy(fs::path(DREVLIN_SOURCE_DIR) / "assets", assets.path, fs::copy_options::recursive);
  const std::string base = assets.str();

  eglutVulkanExtras.validation = true;
  static VkDebugUtilsMessengerCreateInfoEXT messenger = validation_messenger_info();
  eglutVulkanExtras.messenger = &messenger;
  static int frames = 0;
  frameTimeOverride = [] {
    if (++frames >= 6) quitRequested = true;
    return 2.0f + float(frames) / 60.0f;
  };
  log_reset((assets.path / "app_log.txt").string().c_str());
  // scripts/play.sh's arguments, with -win (the README's command) and -record (no sound server).
  const char* argv[] = {"drevlin", "-assets", base.c_str(), "-project", "titles", "-project", "sample", "-record",
                        "-win"};
  const int code = appMain(9, const_cast<char**>(argv));
  log_reset();
  EXPECT_EQ(code, 0);

  TextureDesc* shown = presentColorImage();
  ASSERT_NE(shown, nullptr) << "nothing was presented";
  const std::vector<float> rgb = rgbPixels(gpu_read_texture(shown->id), size_t(shown->width) * shown->height);
  ASSERT_EQ(rgb.size(), size_t(shown->width) * shown->height * 3);
  auto at = [&](uint32_t x, uint32_t y, int c) { return rgb[(size_t(y) * shown->width + x) * 3 + c]; };
  float lo = INFINITY, hi = -INFINITY;
  for (size_t i = 0; i < rgb.size(); i += 3) {
    const float luma = rgb[i] + rgb[i + 1] + rgb[i + 2];
    lo = std::min(lo, luma);
    hi = std::max(hi, luma);
  }
  EXPECT_GT(hi - lo, 0.1f) << "the presented image is one flat colour";
  // The centre shows the lit cube: brighter than the black the window is cleared to.
  const uint32_t cx = shown->width / 2, cy = shown->height / 2;
  EXPECT_GT(at(cx, cy, 0) + at(cx, cy, 1) + at(cx, cy, 2), 0.05f);
  EXPECT_EQ(validation_messages().errors(), 0) << validation_messages().dump();
}

}  // namespace
