// The bundled sample show played the way scripts/play.sh plays it (same projects and options,
// in a window under xvfb-run, on lavapipe with validation on, from a copy of the assets folder):
// it renders and presents the scene, not one flat colour. (The GPU context here is the
// program's own, with its window; sample_scene_test.cpp checks the scene's meshes.)
#include <gtest/gtest.h>

#include <algorithm>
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
#include "engine/graph/resource.h"
#include "support/gpu/draw_fixture.h"
#include "engine/scene/resource_records.h"
#include "fx/scene/fx_scene.h"
#include "support/gpu/gpu_fixture.h"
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

// A picture of the scene: not one flat colour, and a lit centre (the cube) brighter than the
// black the window is cleared to. Written to <name>.png beside the test for a person to look at.
void expectShowsTheScene(const TextureDesc* image, const std::string& name) {
  ASSERT_NE(image, nullptr) << name;
  const size_t count = size_t(image->width) * image->height;
  const std::vector<float> rgb = rgbPixels(gpu_read_texture(image->id), count);
  ASSERT_EQ(rgb.size(), count * 3) << name;
  float lo = INFINITY, hi = -INFINITY;
  std::vector<uint8_t> png(count * 4, 255);
  for (size_t i = 0; i < count; ++i) {
    const float luma = rgb[3 * i] + rgb[3 * i + 1] + rgb[3 * i + 2];
    lo = std::min(lo, luma);
    hi = std::max(hi, luma);
    for (int c = 0; c < 3; ++c) png[4 * i + c] = (uint8_t)std::lround(std::clamp(rgb[3 * i + c], 0.0f, 1.0f) * 255.0f);
  }
  writePng(name + ".png", png, image->width, image->height);
  EXPECT_GT(hi - lo, 0.1f) << name << " is one flat colour";
  const size_t centre = size_t(image->height / 2) * image->width + image->width / 2;
  EXPECT_GT(rgb[3 * centre] + rgb[3 * centre + 1] + rgb[3 * centre + 2], 0.05f) << name << ": the centre is black";
}

TEST(SampleShow, ThePlayCommandShowsTheScene) {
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
  // Any report of the validation layer fails.
  std::vector<std::string> reports;
  for (const ValidationMessage& m : validation_messages().take()) reports.push_back(m.id + ": " + m.text);
  EXPECT_TRUE(reports.empty()) << reports.size() << " validation report(s), the first: " << reports.front();

  // What the scene player rendered (the sample is the last layer, so its project is current).
  auto* rendered = static_cast<TextureResource*>(get_by_name_type("Scene Output Color", ResourceType_Texture));
  ASSERT_NE(rendered, nullptr);
  expectShowsTheScene(rendered->texture, "sample_scene_output");

  // What the window shows: the image output node's record, the one the main loop presents.
  expectShowsTheScene(presentColorImage(), "sample_presented");
}

}  // namespace
