// The render scale's drawn sizes, and the presented picture's sharpened upscale by its pixels.
#include "engine/renderer/picture_scale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "engine/api/grd_commands.h"
#include "engine/api/grd_texture.h"
#include "engine/api/image_types.h"
#include "engine/renderer/render_quality.h"
#include "engine/renderer/renderer_shared.h"
#include "support/gpu/draw_fixture.h"
#include "support/test_paths.h"

namespace {

TEST(RenderScaledSize, ScalesEachSideToAnEvenCountWithinItsLimits) {
  struct Case {
    int width, height;
    float scale;
    int drawnWidth, drawnHeight;
  } cases[] = {
      {1920, 1080, 0.75f, 1440, 810},  // the player's default
      {1920, 1080, 0.85f, 1632, 918},
      {1280, 720, 0.8f, 1024, 576},
      {1920, 1080, 1.0f, 1920, 1080},
      {1920, 1080, 0.1f, 960, 540},                                       // kept at half size
      {1920, 1080, std::numeric_limits<float>::quiet_NaN(), 1920, 1080},  // no ratio: full size
      {1281, 721, 1.0f, 1281, 721},                                       // full size as it is
      {3, 3, 0.5f, 2, 2},                                                 // never below 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " at " << c.scale);
    int w = 0, h = 0;
    renderScaledSize(c.width, c.height, c.scale, &w, &h);
    EXPECT_EQ(w, c.drawnWidth);
    EXPECT_EQ(h, c.drawnHeight);
  }
  // The full-cost switch draws at the presented size whatever the scale.
  renderQuality.fullCost = true;
  int w = 0, h = 0;
  renderScaledSize(1920, 1080, 0.85f, &w, &h);
  renderQuality.fullCost = false;
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1080);
}

class PictureUpscaleTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    // The pass's shaders and what they include.
    std::filesystem::copy(testpaths::data_dir() / "../../assets/shaders", assets.path / "shaders",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  }
  void TearDown() override {
    gpu_finish();
    txtRelease(rendererShared.upscaledPicture);
    rendererShared.upscaledPicture = nullptr;
    if (currentFramebuffer == rendererShared.upscaleFramebuffer) currentFramebuffer = nullptr;
    delete rendererShared.upscaleFramebuffer;
    rendererShared.upscaleFramebuffer = nullptr;
    DrawTest::TearDown();
  }
  // An 8 x 6 rgba16f picture: red a ramp over the texel columns (x / 7), green 0.25 everywhere,
  // blue a step from 0 to 1 between columns 3 and 4.
  TextureDesc* picture() {
    ShaderProgram* fill = computeProgram("fill", R"(#version 460
layout(local_size_x = 8, local_size_y = 6) in;
layout(rgba16f) uniform writeonly image2D im_picture;
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  imageStore(im_picture, p, vec4(float(p.x) / 7.0, 0.25, p.x < 4 ? 0.0 : 1.0, 1.0));
}
)");
    TextureDesc* t = txtCreate("picture", TEXTURE_2D, 8, 6, IMAGE_TYPE_RGBA16F);
    textures.push_back(t);
    RenderContext context;
    EXPECT_TRUE(BeginRenderCompute(context, fill));
    TextureSet set;
    set["im_picture"] = ImageBinding::fromTextureMip(t, 0);
    BindImages(context, set);
    EXPECT_TRUE(Dispatch(context, 1, 1, 1));
    BarrierUsedResources(context);
    EndRender(context);
    return t;
  }
};

// A constant stays itself, a ramp stays a ramp (the taps' weighted mean place is the pixel's
// centre, though only one of the two outer texels of an axis is read), and a step keeps its two
// levels away from the edge, with the sharpening's overshoot beside it that stays small and never
// goes below 0. A picture of the asked size is handed back as it is.
TEST_F(PictureUpscaleTest, ConstantsRampsAndEdgesComeThroughTheUpscale) {
  TextureDesc* source = picture();
  EXPECT_EQ(pictureUpscale(source, 8, 6), source);
  EXPECT_EQ(pictureUpscale(nullptr, 16, 12), nullptr);
  for (const auto& [width, height] : {std::pair<uint32_t, uint32_t>{16, 12}, {20, 15}}) {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    TextureDesc* upscaled = pictureUpscale(source, width, height);
    ASSERT_NE(upscaled, nullptr);
    ASSERT_NE(upscaled, source);
    EXPECT_EQ(upscaled->width, width);
    EXPECT_EQ(upscaled->height, height);
    const std::vector<float> rgb = readRgb(upscaled);
    ASSERT_EQ(rgb.size(), size_t(width) * height * 3);
    float highest = 0.0f;
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
        const float* p = &rgb[(size_t(y) * width + x) * 3];
        // The pixel's centre in source texels (texel centres at i + 0.5).
        const float u = (float(x) + 0.5f) * 8.0f / float(width) - 0.5f;
        EXPECT_NEAR(p[1], 0.25f, 1e-3f);
        if (u >= 1.0f && u <= 6.0f) {
          EXPECT_NEAR(p[0], u / 7.0f, 0.004f);
        }
        EXPECT_GE(p[2], 0.0f);
        EXPECT_LE(p[2], 1.1f);
        if (u <= 1.5f) {
          EXPECT_NEAR(p[2], 0.0f, 1e-3f);
        }
        if (u >= 5.5f) {
          EXPECT_NEAR(p[2], 1.0f, 1e-3f);
        }
        highest = std::max(highest, p[2]);
      }
    // The sharpened edge overshoots a little on its bright side (a bilinear stretch never does).
    EXPECT_GT(highest, 1.02f);
  }
}

}  // namespace
