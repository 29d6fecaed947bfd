// The glow post effect: pass count, half size and block on the host; through the image output
// node's chain (made through the registry as a graph file makes it) the ping-pong of its blur
// passes, its temporaries' size, the halo of a bright pixel and the threshold; and an HDR test
// card through glow and tonemap, written as a PNG for a person to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "app/window.h"
#include "engine/renderer/render_quality.h"
#include "engine/shaders/shader.h"
#include "fx/image/postglowfx.h"
#include "fx/image/posttonemapfx.h"
#include "post_grade_fixture.h"
#include "support/psnr.h"

namespace {

// ---- host ------------------------------------------------------------------------------------

TEST(GlowSizes, PassCountHalfSizeAndBlock) {
  const struct {
    float passes;
    int count;
  } counts[] = {{0, 1},   {1, 1},   {2.5f, 2}, {24.9f, 24},
                {32, 32}, {40, 32}, {-3, 1},   {std::numeric_limits<float>::quiet_NaN(), 1}};
  for (const auto& c : counts) EXPECT_EQ(glowPassCount(c.passes), c.count) << "Passes " << c.passes;

  const struct {
    uint32_t w, h, halfW, halfH;
  } sizes[] = {{1919, 1079, 959, 539}, {1920, 1080, 960, 540}, {1, 3, 0, 1}};
  for (const auto& s : sizes) {
    uint32_t w = 0, h = 0;
    glowHalfSize(s.w, s.h, &w, &h);
    EXPECT_EQ(w, s.halfW) << s.w;
    EXPECT_EQ(h, s.halfH) << s.h;
  }

  EXPECT_EQ(offsetof(GlowParams, threshold), 16u);
  EXPECT_EQ(offsetof(GlowParams, color), 32u);
  EXPECT_EQ(offsetof(GlowParams, passIndex), 48u);
  const float threshold[4] = {0.1f, 0.2f, 0.3f, 1}, colour[4] = {1, 0.5f, 0.25f, 1};
  for (int pass : {0, 1, 5}) {
    const GlowParams p = glowPackParams(threshold, colour, 2.0f, pass, 200, 100);
    EXPECT_FLOAT_EQ(p.resolution[0], 200);
    EXPECT_FLOAT_EQ(p.invResolution[1], 0.01f);
    EXPECT_FLOAT_EQ(p.threshold[1], pass == 0 ? 0.2f : 0.0f) << "only the first pass gets the threshold";
    EXPECT_FLOAT_EQ(p.color[1], 1.0f);
    EXPECT_FLOAT_EQ(p.passIndex, float(pass));
  }
}

// ---- through the chain -----------------------------------------------------------------------

class GlowChainTest : public PostGradeTest {
 protected:
  void SetUp() override {
    PostGradeTest::SetUp();
    if (HasFatalFailure()) return;
    glow = addEffect<postglowfx>("PostGlow", "Glow");
    ASSERT_NE(glow, nullptr);
    for (ShaderProgram* p : {glow->blurProgram, glow->sourceBlurProgram, glow->mergeProgram}) {
      ASSERT_NE(p, nullptr);
      ASSERT_EQ(p->error, 0u) << "shaders/post/glow.fsh did not build";
    }
    // These cases follow the half-size passes; the reduced blur has its own below.
    set(glow, "Resolution Divisor", {1});
  }
  // Black, with `value` in every channel of pixel (x, y).
  std::vector<float> dot(int x, int y, float value) const {
    std::vector<float> rgba(size_t(imageWidth * imageHeight) * 4, 0.0f);
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 1;
    for (int c = 0; c < 3; ++c) rgba[(size_t(y) * imageWidth + size_t(x)) * 4 + size_t(c)] = value;
    return rgba;
  }

  postglowfx* glow = nullptr;
};

// The names a graph file stores, in registration order, with their defaults.
TEST_F(GlowChainTest, SettingsAsAGraphFileNamesThem) {
  const struct {
    const char* name;
    int type;
    std::vector<float> value;
  } expected[] = {{"Intensity", CvarTypeFloat, {1}},
                  {"Passes", CvarTypeFloat, {1}},
                  {"Color", CvarTypeColor, {1, 1, 1, 1}},
                  {"Threshold", CvarTypeColor, {0.1f, 0.1f, 0.1f, 1}},
                  {"Resolution Divisor", CvarTypeFloat, {2}}};
  set(glow, "Resolution Divisor", {2});  // the fixture set it to 1
  const std::vector<Cvar*>& cvars = glow->GetCvarTree()->cvars;
  ASSERT_EQ(cvars.size(), std::size(expected));
  for (size_t i = 0; i < cvars.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(cvars[i]->name, expected[i].name);
    EXPECT_EQ(cvars[i]->type, expected[i].type);
    for (size_t c = 0; c < expected[i].value.size(); ++c) EXPECT_EQ(cvars[i]->value[c], expected[i].value[c]);
  }
  EXPECT_EQ(glow->GetCvarTree()->owner, glow);
  EXPECT_EQ(glow->tempFramebuffer->name, "Glow/temp/framebuffer");
}

TEST_F(GlowChainTest, BlurPassesPingPongBetweenTheTemporaries) {
  source->upload(dot(16, 8, 0));
  const struct {
    float passes;
    int drawn;
    int mergedTemporary;  // 1 or 2
  } cases[] = {{0, 1, 1}, {1, 1, 1}, {2, 2, 2}, {3, 3, 1}, {24.9f, 24, 2}, {40, 32, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "Passes " << c.passes);
    set(glow, "Passes", {c.passes});
    renderFrame();
    EXPECT_EQ(glow->lastPassesDrawn, c.drawn);
    ASSERT_NE(glow->lastMergedGlow, nullptr);
    EXPECT_EQ(glow->lastMergedGlow, c.mergedTemporary == 1 ? glow->temp1 : glow->temp2);
    EXPECT_EQ(glow->temp1->name, "PostGlowTemp1");
    EXPECT_EQ(glow->temp2->name, "PostGlowTemp2");
  }
}

TEST_F(GlowChainTest, TemporariesTakeHalfTheSourceRoundedDown) {
  renderFrame();
  ASSERT_NE(glow->temp1, nullptr);
  const TextureDesc* first = glow->temp1;
  EXPECT_EQ(first->width, 16u);
  EXPECT_EQ(first->height, 8u);
  renderFrame();
  EXPECT_EQ(glow->temp1, first) << "kept while the size holds";

  // An odd-sized source, as the chain's framebuffer measures it.
  referenceWidth = 1919;
  referenceHeight = 1079;
  auto* odd = new PostGradeImageSource("Odd", 1919, 1079);
  component_list_append(odd);
  output->imgInput->links = {odd->img->id};
  output->RebuildDependencies();
  renderFrame();
  ASSERT_NE(glow->temp1, nullptr);
  for (const TextureDesc* t : {glow->temp1, glow->temp2}) {
    EXPECT_EQ(t->width, 959u);
    EXPECT_EQ(t->height, 539u);
    EXPECT_EQ(t->type, IMAGE_TYPE_RGBA16F);
  }
}

TEST_F(GlowChainTest, BrightPixelGetsAHaloAndOneBelowTheThresholdNone) {
  // One pixel at 4 on black: the pixels around it light up, far ones stay black.
  source->upload(dot(16, 8, 4.0f));
  const std::vector<float> lit = renderFrame();
  ASSERT_EQ(lit.size(), size_t(imageWidth * imageHeight * 4));
  EXPECT_GE(at(lit, 16, 8, 0), 4.0f);
  const int around[][2] = {{18, 8}, {14, 8}, {16, 10}, {16, 6}, {14, 6}, {19, 11}};
  for (const auto& p : around)
    for (int c = 0; c < 3; ++c) EXPECT_GT(at(lit, p[0], p[1], c), 0.005f) << p[0] << ", " << p[1] << " channel " << c;
  const int far[][2] = {{0, 0}, {31, 15}, {4, 8}, {28, 8}};
  for (const auto& p : far) EXPECT_EQ(at(lit, p[0], p[1], 1), 0.0f) << p[0] << ", " << p[1];

  // A bright 2 x 2 block (one half-size pixel): its halo is symmetric about the block's centre in
  // both directions, so neither the blur nor the merge shifts or flips the glow.
  std::vector<float> block = dot(16, 8, 4.0f);
  for (int y = 8; y < 10; ++y)
    for (int x = 16; x < 18; ++x)
      for (int c = 0; c < 3; ++c) block[(size_t(y) * imageWidth + size_t(x)) * 4 + size_t(c)] = 4.0f;
  source->upload(block);
  const std::vector<float> square = renderFrame();
  for (int k = 1; k <= 4; ++k) {
    EXPECT_GT(at(square, 17 + k, 8, 1), 0.0f) << k;
    EXPECT_NEAR(at(square, 17 + k, 8, 1), at(square, 16 - k, 8, 1), 2e-3f) << "left and right, " << k;
    EXPECT_NEAR(at(square, 16, 9 + k, 1), at(square, 16, 8 - k, 1), 2e-3f) << "above and below, " << k;
  }
  source->upload(dot(16, 8, 4.0f));

  // "Color" tints the halo; "Intensity" scales it.
  set(glow, "Color", {1, 0, 0, 1});
  set(glow, "Intensity", {2});
  const std::vector<float> red = renderFrame();
  EXPECT_NEAR(at(red, 18, 8, 0), 2.0f * at(lit, 18, 8, 0), 2e-3f);
  EXPECT_EQ(at(red, 18, 8, 1), 0.0f);

  // Below the threshold (0.1): the picture is the source, exactly.
  set(glow, "Color", {1, 1, 1, 1});
  const std::vector<float> in = dot(16, 8, 0.08f);
  source->upload(in);
  const std::vector<float> dim = renderFrame();
  ASSERT_EQ(dim.size(), in.size());
  int differs = 0;
  for (size_t i = 0; i < in.size(); ++i) differs += std::fabs(dim[i] - in[i]) > 1e-4f;
  EXPECT_EQ(differs, 0);
}

// ---- the reduced blur ------------------------------------------------------------------------

class GlowReducedTest : public PostGradeTest {
 protected:
  GlowReducedTest() : PostGradeTest(192, 108) {}
  void TearDown() override {
    renderQuality.fullCost = false;
    PostGradeTest::TearDown();
  }
};

// The blur below half size (divisor 2: a quarter of the source; the default 4: an eighth) gives
// the picture of the six half-size passes the show uses, within 30 dB, with its halo as wide and
// as bright and centred where the bright block is; the full-cost switch brings back the
// half-size passes.
TEST_F(GlowReducedTest, ReducedBlurKeepsTheHalfSizePicture) {
  auto* glow = addEffect<postglowfx>("PostGlow", "Glow");
  ASSERT_NE(glow, nullptr);
  for (ShaderProgram* p : {glow->downsampleProgram, glow->gaussianProgram}) {
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->error, 0u) << "shaders/post/glow.fsh did not build";
  }
  set(glow, "Passes", {6});
  set(glow, "Intensity", {0.6f});
  set(glow, "Threshold", {0.8f, 0.8f, 0.8f, 1});
  // A dim ramp, a bright 8 x 8 block and a few bright single pixels.
  const int w = imageWidth, h = imageHeight;
  std::vector<float> rgba(size_t(w * h) * 4, 1.0f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float* p = &rgba[(size_t(y) * w + size_t(x)) * 4];
      const float v = 0.5f * float(x) / float(w);
      const bool block = x >= 60 && x < 68 && y >= 40 && y < 48;
      const bool dot = (x == 140 && y == 30) || (x == 150 && y == 80) || (x == 20 && y == 90);
      p[0] = block ? 6.0f : dot ? 12.0f : v;
      p[1] = block ? 3.0f : dot ? 12.0f : v;
      p[2] = block ? 1.0f : dot ? 12.0f : v;
    }
  source->upload(rgba);

  set(glow, "Resolution Divisor", {1});
  const std::vector<float> half = renderFrame();
  EXPECT_EQ(glow->lastDivisor, 1);
  EXPECT_EQ(glow->lastPassesDrawn, 6);
  ASSERT_EQ(half.size(), rgba.size());
  // Divisor 2 blurs at a quarter of the source's size, 4 (the default) at an eighth.
  struct Case {
    int divisor;
    uint32_t width, height;
    const char* png;
  };
  for (const Case& c : {Case{2, 48, 27, "glow_quarter.png"}, Case{4, 24, 13, "glow_eighth.png"}}) {
    SCOPED_TRACE(testing::Message() << "divisor " << c.divisor);
    set(glow, "Resolution Divisor", {float(c.divisor)});
    const std::vector<float> quarter = renderFrame();
    EXPECT_EQ(glow->lastDivisor, c.divisor);
    EXPECT_EQ(glow->lastPassesDrawn, 3) << "downsample, across, down";
    ASSERT_NE(glow->temp1, nullptr);
    EXPECT_EQ(glow->temp1->width, c.width);
    EXPECT_EQ(glow->temp1->height, c.height);
    EXPECT_EQ(glow->lastMergedGlow, glow->temp1);
    ASSERT_EQ(half.size(), quarter.size());

    const double db = psnr(half, quarter);
    RecordProperty(c.divisor == 2 ? "glow_quarter_psnr_db" : "glow_eighth_psnr_db", std::to_string(db));
    EXPECT_GE(db, 30.0);
    // The glow each adds, channel by channel: as much light in all, spread as wide about the block.
    double added[2] = {0, 0}, moment[2] = {0, 0}, centre[2][2] = {{0, 0}, {0, 0}};
    const std::vector<float>* pictures[2] = {&half, &quarter};
    for (int k = 0; k < 2; ++k)
      for (int y = 28; y < 60; ++y)
        for (int x = 48; x < 80; ++x) {
          const size_t i = (size_t(y) * w + size_t(x)) * 4;
          const double g = double((*pictures[k])[i + 1]) - double(rgba[i + 1]);
          added[k] += g;
          moment[k] += g * ((x - 63.5) * (x - 63.5) + (y - 43.5) * (y - 43.5));
          centre[k][0] += g * x;
          centre[k][1] += g * y;
        }
    ASSERT_GT(added[0], 0.0);
    EXPECT_NEAR(added[1] / added[0], 1.0, 0.15) << "light added by the glow";
    EXPECT_NEAR(std::sqrt(moment[1] / added[1]), std::sqrt(moment[0] / added[0]), 1.0) << "halo radius, pixels";
    EXPECT_NEAR(centre[1][0] / added[1], 63.5, 0.75);
    EXPECT_NEAR(centre[1][1] / added[1], 43.5, 0.75);
    std::vector<float> rgb;
    for (size_t i = 0; i < quarter.size(); i += 4) rgb.insert(rgb.end(), {quarter[i], quarter[i + 1], quarter[i + 2]});
    writeRgbPng(c.png, rgb, uint32_t(w), uint32_t(h));
  }

  renderQuality.fullCost = true;
  const std::vector<float> full = renderFrame();
  EXPECT_EQ(glow->lastDivisor, 1) << "the full-cost switch blurs at half size";
  EXPECT_EQ(glow->lastPassesDrawn, 6);
  EXPECT_EQ(psnr(full, half), 120.0);
}

// ---- the HDR test card -----------------------------------------------------------------------

class HdrCardTest : public PostGradeTest {
 protected:
  HdrCardTest() : PostGradeTest(192, 108) {}
};

// A card of HDR content through glow then tonemap, as a project chains them, presented as the
// main loop presents the output node's image. Written to post_grade_hdr_card.png.
TEST_F(HdrCardTest, GlowThenTonemapPresentsTheDisplayRange) {
  auto* glow = addEffect<postglowfx>("PostGlow", "Glow");
  auto* tonemap = addEffect<posttonemapfx>("PostTonemap", "Tonemap");
  ASSERT_TRUE(glow && tonemap);
  set(glow, "Passes", {3});
  set(glow, "Threshold", {1, 1, 1, 1});
  set(tonemap, "Type", {1});

  // Top band: a grey ramp from 0 to 16 (squared). Middle: six colour patches at 4 above six at 1.
  // Bottom band: dots of 0.5, 2, 8 and 32 on black.
  const int w = imageWidth, h = imageHeight;
  std::vector<float> rgba(size_t(w * h) * 4, 0.0f);
  auto put = [&](int x, int y, float r, float g, float b) {
    float* p = &rgba[(size_t(y) * w + size_t(x)) * 4];
    p[0] = r, p[1] = g, p[2] = b, p[3] = 1;
  };
  const float hues[6][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 0}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (y < 24) {
        const float t = float(x) / float(w - 1), v = 16.0f * t * t;
        put(x, y, v, v, v);
      } else if (y < 72) {
        const int patch = x / 32, stripe = y < 48 ? 4 : 1;
        put(x, y, hues[patch][0] * float(stripe), hues[patch][1] * float(stripe), hues[patch][2] * float(stripe));
      } else {
        put(x, y, 0, 0, 0);
      }
    }
  const int dots[4][2] = {{24, 90}, {72, 90}, {120, 90}, {168, 90}};
  const float dotValues[4] = {0.5f, 2, 8, 32};
  for (int i = 0; i < 4; ++i) put(dots[i][0], dots[i][1], dotValues[i], dotValues[i], dotValues[i]);
  source->upload(rgba);

  renderFrame();
  const TextureDesc* presented = presentColorImage();
  ASSERT_NE(presented, nullptr);
  EXPECT_EQ(presented, output->output->colour);
  const std::vector<float> rgb = readRgb(presented);
  ASSERT_EQ(rgb.size(), size_t(w * h) * 3);
  EXPECT_TRUE(writeRgbPng("post_grade_hdr_card.png", rgb, uint32_t(w), uint32_t(h)));

  auto value = [&](int x, int y, int c) { return rgb[(size_t(y) * w + size_t(x)) * 3 + size_t(c)]; };
  for (size_t i = 0; i < rgb.size(); ++i) {
    ASSERT_TRUE(std::isfinite(rgb[i])) << i;
    ASSERT_GE(rgb[i], 0.0f) << i;
    ASSERT_LE(rgb[i], 1.0f) << i;
  }
  // The dot below the threshold has no halo; the brightest has one several pixels wide.
  EXPECT_EQ(value(dots[0][0] + 3, dots[0][1], 1), 0.0f);
  EXPECT_GT(value(dots[3][0] + 4, dots[3][1], 1), 0.05f);
  EXPECT_GT(value(dots[3][0] + 4, dots[3][1], 1), value(dots[2][0] + 4, dots[2][1], 1));
  // The ramp still rises from left to right after both steps.
  for (int x = 8; x < w; x += 8) EXPECT_GE(value(x, 4, 0), value(x - 8, 4, 0)) << x;
}

// Below the full cost the glow hands its blurred image to the tonemap that follows (with a step
// between that passes through), which adds it where it reads its source: the merge pass is not
// drawn and the picture is the full cost's to the rounding of the half-float sum that is no longer
// stored. A glow with a drawing step after it keeps its merge.
TEST_F(GlowReducedTest, GlowFoldedIntoTheTonemapGivesTheMergedPicture) {
  auto* glow = addEffect<postglowfx>("PostGlow", "Glow");
  auto* between = addEffect<postglowfx>("PostGlow", "Between");
  auto* tonemap = addEffect<posttonemapfx>("PostTonemap", "Tonemap");
  ASSERT_TRUE(glow && between && tonemap);
  set(glow, "Passes", {3});
  set(glow, "Threshold", {1, 1, 1, 1});
  set(glow, "Resolution Divisor", {1});  // the full cost changes nothing else
  set(between, "Intensity", {0});        // passes through
  set(tonemap, "Type", {1});
  const int w = imageWidth, h = imageHeight;
  std::vector<float> rgba(size_t(w * h) * 4, 0.0f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float* p = &rgba[(size_t(y) * w + size_t(x)) * 4];
      const float v = (x / 12 + y / 12) % 5 == 0 ? 6.0f : 0.3f * float(x) / float(w);
      p[0] = v, p[1] = 0.5f * v, p[2] = 0.25f + 0.1f * v, p[3] = 1;
    }
  source->upload(rgba);

  renderQuality.fullCost = true;
  const std::vector<float> merged = renderFrame();
  EXPECT_FALSE(glow->lastLeftAddition);
  EXPECT_FALSE(tonemap->lastAdded);
  EXPECT_NE(glow->lastMergedGlow, nullptr) << "the merge drawn";
  renderQuality.fullCost = false;
  const std::vector<float> folded = renderFrame();
  EXPECT_TRUE(glow->lastLeftAddition);
  EXPECT_TRUE(tonemap->lastAdded);
  ASSERT_EQ(folded.size(), merged.size());
  ASSERT_FALSE(folded.empty());
  float largest = 0.0f;
  for (size_t i = 0; i < folded.size(); ++i) largest = std::max(largest, std::fabs(folded[i] - merged[i]));
  EXPECT_LT(largest, 2e-3f);
  set(glow, "Intensity", {0});
  const std::vector<float> without = renderFrame();
  ASSERT_EQ(without.size(), folded.size());
  double moved = 0.0;
  for (size_t i = 0; i < folded.size(); ++i) moved = std::max(moved, double(std::fabs(folded[i] - without[i])));
  EXPECT_GT(moved, 0.05) << "the glow shows in the folded picture";
  set(glow, "Intensity", {1});

  // A step between that draws: the first glow merges on its own, the second hands its glow on.
  set(between, "Intensity", {1});
  renderFrame();
  EXPECT_FALSE(glow->lastLeftAddition);
  EXPECT_NE(glow->lastMergedGlow, nullptr);
  EXPECT_TRUE(between->lastLeftAddition);
  EXPECT_TRUE(tonemap->lastAdded);
}

}  // namespace
