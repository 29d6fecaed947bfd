// The simple image 2D, depth of field, displace and aberration post effects drawn as steps of
// the image output node's chain over a source of known pixels, read back from the image the
// output node presents; and a test card through these four and the external-shader effect,
// written as a PNG beside the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_context.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/renderer/deferred/draw_quad.h"
#include "engine/renderer/render_quality.h"
#include "engine/shaders/shader.h"
#include "fx/image/postaberrationfx.h"
#include "fx/image/postcustomexternalfx.h"
#include "fx/image/postdepthoffieldfx.h"
#include "fx/image/postdisplacefx.h"
#include "fx/image/postglowfx.h"
#include "fx/image/postsimpleimage2dfx.h"
#include "fx/image/posttonemapfx.h"
#include "post_effects_fixture.h"
#include "support/psnr.h"

namespace {

using Px = std::array<float, 4>;

// Every pixel different: red across, green up, blue a mix.
Px gradient(int x, int y) { return {float(x) / 32.0f, float(y) / 16.0f, float((x * 7 + y * 3) % 11) / 10.0f, 1.0f}; }

class PostEffectPixels : public PostEffectsTest {
 protected:
  using PostEffectsTest::PostEffectsTest;

  // Writes a depth ramp into the renderer's depth: column x (from 0) holds linear depth
  // z0 + dz * x for a camera of those planes.
  void depthRamp(float nearPlane, float farPlane, float z0, float dz) {
    writeDepth("test_depth_ramp", "ramp.planes.z + ramp.planes.w * (gl_FragCoord.x - 0.5)", nearPlane, farPlane, z0,
               dz);
  }
  // Writes a step into the renderer's depth: the rows above `row` (from 0) hold linear depth
  // `above`, the others `below`.
  void depthStep(float nearPlane, float farPlane, float above, float below, int row) {
    writeDepth("test_depth_step", "gl_FragCoord.y < ramp.planes.z ? ramp.planes.w : " + std::to_string(below),
               nearPlane, farPlane, float(row), above);
  }
  // Writes the linear depth `z` (GLSL over gl_FragCoord and the block's planes.zw) into the
  // renderer's depth for a camera of those planes.
  void writeDepth(const std::string& name, const std::string& z, float nearPlane, float farPlane, float p0, float p1) {
    testpaths::write_file(assets.path / "shaders" / (name + ".fsh"), R"(#version 460
layout(std140) uniform RampParams { vec4 planes; } ramp;
void main() {
  float z = )" + z + R"(;
  float n = ramp.planes.x, f = ramp.planes.y;
  gl_FragDepth = f * (z - n) / (z * (f - n));
}
)");
    ShaderProgram* program =
        shaderProgramFromFiles("shaders/basic_composite.vsh", ("shaders/" + name + ".fsh").c_str(), {});
    programs.push_back(program);
    ASSERT_EQ(program->error, 0u);
    GFXAPI::Framebuffer* fb = fbCreate("depth ramp");
    framebuffers.push_back(fb);
    fbAttach(fb, FB_SLOT_DEPTH, renderer->currentDepth());
    setcurrent(fb);
    RenderState state;
    state.cull = 2;
    state.depthCompare = 1;
    state.depthTest = 1;
    state.depthWrite = 1;
    const float planes[4] = {nearPlane, farPlane, p0, p1};
    RenderContext context;
    ASSERT_TRUE(BeginRenderGfx(context, program, fb, state));
    ResourceSet buffers;
    buffers["RampParams"] = BufferBinding::constants(planes, sizeof planes);
    BindBuffers(context, buffers);
    DrawQuad(context, nullptr);
    EndRender(context);
    gpu_finish();
  }
};

// ---- simple image 2D ---------------------------------------------------------------------------

TEST_F(PostEffectPixels, SimpleImageReplacePlacesTheTextureQuadrantsInPlace) {
  const Px s = {0.2f, 0.4f, 0.6f, 1.0f};
  fillSource(pattern(kWidth, kHeight, [&](int, int) { return s; }));
  // Texel (0, 0) red, (1, 0) green, (0, 1) blue, (1, 1) yellow.
  addTexture("quadrants", 2, 2, {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 0, 1});
  auto* node = effect<postsimpleimage2dfx>("Overlay");
  node->colorTexture.text = "quadrants";
  const Rgba out = run();

  // A square texture as tall as the 2:1 image sits on columns 8 to 23; texel (i, j) covers
  // columns 8 + 8i .. 15 + 8i and rows 8j .. 7 + 8j. Linear filtering with the border blends the
  // texels' edges, so each quadrant is checked near its texel's centre.
  struct Case {
    int x, y;
    Px colour;
  } cases[] = {{12, 4, {1, 0, 0}}, {19, 4, {0, 1, 0}}, {12, 11, {0, 0, 1}}, {19, 11, {1, 1, 0}}};
  for (const Case& c : cases) {
    const float* p = at(out, kWidth, c.x, c.y);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(p[k], c.colour[k], 0.15f) << "pixel " << c.x << ", " << c.y << " channel " << k;
  }
  // Beside the placement the source shows unchanged.
  for (int x : {0, 5, 26, 31})
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(at(out, kWidth, x, 7)[k], s[k], 1e-3f) << "column " << x;
}

TEST_F(PostEffectPixels, SimpleImageOperationsOnOneKnownPixel) {
  const Px s = {0.2f, 0.4f, 0.6f, 1.0f};
  const Px c = {0.5f, 0.25f, 1.0f, 0.5f};
  fillSource(pattern(kWidth, kHeight, [&](int, int) { return s; }));
  addTexture("flat", 1, 1, {c[0], c[1], c[2], c[3]});
  struct Case {
    const char* what;
    int operation;
    float alphaScale, saturation;
    Px expected;
  } cases[] = {
      {"Replace", 0, 1, 1, {c[0], c[1], c[2]}},
      {"Replace at half alpha", 0, 0.5f, 1, {0.35f, 0.325f, 0.8f}},
      {"Add", 1, 1, 1, {0.7f, 0.65f, 1.6f}},
      {"Multiply", 2, 1, 1, {0.1f, 0.1f, 0.6f}},
      {"Blend by the colour's alpha", 3, 1, 1, {0.35f, 0.325f, 0.8f}},
      {"Negative", 4, 1, 1, {0.4f, 0.15f, 0.4f}},
      {"Multiply without saturation", 2, 1, 0, {0.1361f, 0.1361f, 0.1361f}},
  };
  auto* node = effect<postsimpleimage2dfx>("Overlay");
  node->colorTexture.text = "flat";
  node->colorRepeat.value[0] = 1;  // the one texel everywhere
  for (const Case& k : cases) {
    node->operation.value[0] = float(k.operation);
    node->alphaScale.value[0] = k.alphaScale;
    node->saturation.value[0] = k.saturation;
    const Rgba out = run();
    const float* p = at(out, kWidth, 16, 8);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], k.expected[i], 2e-3f) << k.what << " channel " << i;
    EXPECT_NEAR(p[3], 1.0f, 1e-3f) << k.what << ": the source's alpha";
  }
}

// The sample's title card over a layer that is not drawn this frame (its texture is absent): the
// weight is 0 everywhere, so the step passes through and the chain skips it; once the texture is
// there it draws, through the variant that reads one texture for both colour and alpha.
TEST_F(PostEffectPixels, SimpleImageOverAnAbsentLayerPassesThrough) {
  const Px s = {0.2f, 0.4f, 0.6f, 1.0f};
  fillSource(pattern(kWidth, kHeight, [&](int, int) { return s; }));
  auto* node = effect<postsimpleimage2dfx>("Title Card");
  node->operation.value[0] = 1;  // "Add"
  node->colorTexture.text = node->alphaTexture.text = "titles layer";
  node->alphaScale.value[0] = -1;
  node->alphaBase.value[0] = 1;
  EXPECT_TRUE(node->PassesThrough());
  Rgba out = run();
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(at(out, kWidth, 16, 8)[k], s[k], 1e-3f) << k;  // rgba16f
  node->saturation.value[0] = 0.5f;
  EXPECT_FALSE(node->PassesThrough()) << "the saturation changes the source";
  node->saturation.value[0] = 1;
  node->alphaBase.value[0] = 1.5f;
  EXPECT_FALSE(node->PassesThrough()) << "a weight above 0 adds the white fallback";
  node->alphaBase.value[0] = 1;

  // The layer's picture: colour (0.5, 0.25, 0) at alpha 0.5, so the weight is 1 - 0.5 x 0.5.
  addTexture("titles layer", 1, 1, {0.5f, 0.25f, 0.0f, 0.5f});
  node->colorRepeat.value[0] = node->alphaRepeat.value[0] = 1;
  EXPECT_FALSE(node->PassesThrough());
  const PostSimpleImage2DVariant v = postSimpleImage2DVariant(*node, nullptr, nullptr);
  EXPECT_TRUE(v.alphaShared);
  EXPECT_FALSE(v.noColor || v.noAlpha);
  out = run();
  const float weight = 1.0f - 0.5f * 0.5f;
  const float expected[3] = {0.2f + 0.5f * weight, 0.4f + 0.25f * weight, 0.6f};
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(at(out, kWidth, 16, 8)[k], expected[k], 2e-3f) << k;
}

// ---- depth of field ------------------------------------------------------------------------------

TEST_F(PostEffectPixels, DepthOfFieldDebugViewIsZeroAtTheFocusAndRisesAwayFromIt) {
  // Planes 0.1 .. 100; the focus at 100 x 0.5 = 50, the aperture 100 x 0.5 = 50: the circle is a
  // thin lens's, 50 x |1 / 50 - 1 / z|, full nearer than 25. Column x holds depth 10 + 2.5 x: the
  // focus is column 16.
  depthRamp(0.1f, 100.0f, 10.0f, 2.5f);
  fillSource(pattern(kWidth, kHeight, gradient));
  source->record.camera.fov = 60;
  source->record.camera.nearPlane = 0.1f;
  source->record.camera.farPlane = 100;
  renderer->camera.CopyFrom(&source->record.camera);
  auto* node = effect<postdepthoffieldfx>("DoF");
  node->focusPoint.value[0] = 0.5f;
  node->focusScale.value[0] = 0.5f;
  node->debugBlurSize.value[0] = 1;

  // The source's camera, and a source without one (the renderer's camera stands in).
  for (bool withCamera : {true, false}) {
    SCOPED_TRACE(withCamera ? "source with a camera" : "source without a camera");
    source->record.activeCamera = withCamera ? &source->record.camera : nullptr;
    const Rgba out = run();
    float previousLeft = -1, previousRight = -1;
    for (int d = 0; d <= 12; ++d) {
      const auto expected = [](float z) { return std::min(1.0f, 50.0f * std::abs(1.0f / 50.0f - 1.0f / z)); };
      const float left = at(out, kWidth, 16 - d, 8)[0], right = at(out, kWidth, std::min(16 + d, kWidth - 1), 8)[0];
      EXPECT_NEAR(left, expected(50.0f - 2.5f * float(d)), 0.02f) << "column " << 16 - d;
      if (16 + d < kWidth) {
        EXPECT_NEAR(right, expected(50.0f + 2.5f * float(d)), 0.02f) << "column " << 16 + d;
      }
      EXPECT_GE(left, previousLeft);
      EXPECT_GE(right, previousRight);
      previousLeft = left, previousRight = right;
    }
    EXPECT_LT(at(out, kWidth, 16, 3)[0], 0.01f);
  }
}

// The circle grows with "Focus Scale" from none at 0: a scale just above 0 blurs a little, not the
// whole picture (a key ramping the scale up from 0 passes through such scales), and each column
// off the focus blurs more at each larger scale.
TEST_F(PostEffectPixels, DepthOfFieldCircleGrowsWithTheScale) {
  // Column x holds depth 10 + 2.5 x; the focus is at 50 (column 16).
  depthRamp(0.1f, 100.0f, 10.0f, 2.5f);
  fillSource(pattern(kWidth, kHeight, gradient));
  source->record.camera.nearPlane = 0.1f;
  source->record.camera.farPlane = 100;
  source->record.activeCamera = &source->record.camera;
  auto* node = effect<postdepthoffieldfx>("DoF");
  node->focusPoint.value[0] = 0.5f;
  node->debugBlurSize.value[0] = 1;
  struct Case {
    float scale;
    float largest;  // the most any column may show: column 0's, 100 x scale x |1 / 50 - 1 / 10|
  };
  const Case cases[] = {{0.001f, 0.008f}, {0.01f, 0.08f}, {0.1f, 0.8f}, {0.5f, 1.0f}};
  std::vector<float> previous(kWidth, 0.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "Focus Scale " << c.scale);
    node->focusScale.value[0] = c.scale;
    const Rgba out = run();
    for (int x = 0; x < kWidth; ++x) {
      const float circle = at(out, kWidth, x, 8)[0];
      EXPECT_LE(circle, c.largest + 0.01f) << "column " << x;
      if (std::abs(x - 16) >= 2) {
        EXPECT_GT(circle, previous[size_t(x)]) << "column " << x;
      }
      previous[size_t(x)] = circle;
    }
  }
}

TEST_F(PostEffectPixels, DepthOfFieldWithoutRendererCopiesTheSource) {
  const Rgba card = pattern(kWidth, kHeight, gradient);
  fillSource(card);
  auto* node = effect<postdepthoffieldfx>("DoF");
  node->focusScale.value[0] = 0.0001f;  // everything off the focus would blur fully
  source->record.activeCamera = nullptr;
  current.set(nullptr);
  const Rgba out = run();
  current.set(renderer);
  ASSERT_EQ(out.size(), card.size());
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], HalfToFloat(FloatToHalf(card[i]))) << "value " << i;
}

// Each step takes its own images from the frame's pool: at full size a circle-of-confusion
// image, at half size (the default) the prefiltered image and the gather, both of half size.
TEST_F(PostEffectPixels, TwoDepthOfFieldStepsTakeTheirOwnImages) {
  fillSource(pattern(kWidth, kHeight, gradient));
  auto* nearStep = effect<postdepthoffieldfx>("Near");
  auto* farStep = effect<postdepthoffieldfx>("Far");
  struct Case {
    float divisor;
    int type;
    uint32_t width, height;
    int each;
  } cases[] = {{1.0f, IMAGE_TYPE_RG16F, kWidth, kHeight, 1},
               {2.0f, IMAGE_TYPE_RGBA16F, kWidth / 2, kHeight / 2, 2},
               {4.0f, IMAGE_TYPE_RGBA16F, kWidth / 4, kHeight / 4, 2}};
  for (const Case& c : cases) {
    nearStep->resolutionDivisor.value[0] = farStep->resolutionDivisor.value[0] = c.divisor;
    run();
    EXPECT_EQ(nearStep->lastHalfSize, c.divisor > 1.0f);
    EXPECT_EQ(nearStep->lastDivisor, int(c.divisor));
    int taken = 0;
    for (const CachedTexture& entry : cachedTexturePool())
      if (entry.used && entry.texture->type == c.type && entry.texture->width == c.width &&
          entry.texture->height == c.height)
        ++taken;
    EXPECT_EQ(taken, 2 * c.each) << "divisor " << c.divisor;
  }
}

// ---- displace ----------------------------------------------------------------------------------

TEST_F(PostEffectPixels, DisplaceCopiesAtItsDefaultsAndShiftsByTheOffset) {
  const Rgba card = pattern(kWidth, kHeight, gradient);
  fillSource(card);
  addTexture("black", 1, 1, {0, 0, 0, 1});
  auto* node = effect<postdisplacefx>("Displace");
  struct Case {
    float k;
    const char* mask;
    int shift;  // columns the picture moves
  } cases[] = {{0, "", 0}, {1, "", 1}, {3, "", 3}, {-2, "", -2}, {3, "black", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.k << " mask <" << c.mask << ">");
    node->offsetStrength.value[0] = c.k;
    node->mask.text = c.mask;
    const Rgba out = run();
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const int from = x - c.shift;
        if (from < 0 || from >= kWidth) continue;
        for (int i = 0; i < 4; ++i)
          ASSERT_EQ(at(out, kWidth, x, y)[i], HalfToFloat(FloatToHalf(at(card, kWidth, from, y)[i])))
              << "pixel " << x << ", " << y << " channel " << i;
      }
  }
}

// ---- aberration --------------------------------------------------------------------------------

TEST_F(PostEffectPixels, AberrationCopiesAtStrengthZeroAndMovesTheEdgesMost) {
  // Narrow stripes, so any move shows.
  const Rgba card = pattern(kWidth, kHeight, [](int x, int y) -> Px {
    const float v = ((x + y) % 2) ? 1.0f : 0.0f;
    return {v, 1.0f - v, v, 1.0f};
  });
  fillSource(card);
  auto* node = effect<postaberrationfx>("Aberration");
  node->strength.value[0] = 0;
  Rgba out = run();
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], card[i]) << "value " << i;

  node->strength.value[0] = 4;
  out = run();
  auto change = [&](int x0, int x1, int y0, int y1) {
    float sum = 0;
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x, ++n)
        for (int i = 0; i < 3; ++i) sum += std::abs(at(out, kWidth, x, y)[i] - at(card, kWidth, x, y)[i]);
    return sum / float(n);
  };
  const float centre = change(14, 18, 6, 10);
  const float edges = (change(0, 4, 0, kHeight) + change(kWidth - 4, kWidth, 0, kHeight)) / 2;
  EXPECT_LT(centre, 0.05f);
  EXPECT_GT(edges, 0.2f);
  EXPECT_GT(edges, 4 * centre);
}

// ---- a test card through the five effects ----------------------------------------------------------

class PostEffectsCard : public PostEffectPixels {
 protected:
  static constexpr int kCardWidth = 320, kCardHeight = 180;
  void SetUp() override {
    PostEffectPixels::SetUp();
    if (HasFatalFailure()) return;
    // A second chain at the card's size replaces the fixture's small one.
    output->imgInput->links.clear();
    makeChain(kCardWidth, kCardHeight);
  }

  // One-pixel white lines every 16 columns on black; depth column x of the renderer's 32 holds
  // 10 + 2.5 x, so card column c lies at about 10 + c / 4; the depth of field it returns focuses at
  // 30 (column 80) with the aperture 50: the blur is full nearer than about 19 (column 35) and
  // farther than 75 (column 260).
  postdepthoffieldfx* lineCardWithDepthOfField() {
    const Rgba card = pattern(kCardWidth, kCardHeight, [](int x, int) -> Px {
      const float v = x % 16 == 0 ? 1.0f : 0.0f;
      return {v, v, v, 1};
    });
    fillSource(card);
    depthRamp(0.1f, 100.0f, 10.0f, 2.5f);
    source->record.camera.nearPlane = 0.1f;
    source->record.camera.farPlane = 100;
    source->record.activeCamera = &source->record.camera;
    auto* dof = effect<postdepthoffieldfx>("DoF");
    dof->focusPoint.value[0] = 0.3f;
    dof->focusScale.value[0] = 0.5f;
    return dof;
  }
};

TEST_F(PostEffectsCard, TestCardThroughTheFiveEffects) {
  // Colour bars above, a grey ramp below, a white grid over both.
  const Px bars[7] = {{1, 1, 1, 1}, {1, 1, 0, 1}, {0, 1, 1, 1}, {0, 1, 0, 1}, {1, 0, 1, 1}, {1, 0, 0, 1}, {0, 0, 1, 1}};
  const Rgba card = pattern(kCardWidth, kCardHeight, [&](int x, int y) -> Px {
    if (x % 40 == 0 || y % 30 == 0) return {1, 1, 1, 1};
    if (y >= kCardHeight / 2) {
      const float v = float(x) / float(kCardWidth - 1);
      return {v, v, v, 1};
    }
    return bars[std::min(6, x * 7 / kCardWidth)];
  });
  fillSource(card);
  depthRamp(0.1f, 100.0f, 10.0f, 80.0f / float(kWidth));  // near on the left, far on the right
  source->record.camera.nearPlane = 0.1f;
  source->record.camera.farPlane = 100;
  source->record.activeCamera = &source->record.camera;

  // A small orange disc, moved right and down, blended over the card.
  const int d = 16;
  Rgba disc;
  for (int y = 0; y < d; ++y)
    for (int x = 0; x < d; ++x) {
      const float r = std::hypot(float(x) + 0.5f - d / 2.0f, float(y) + 0.5f - d / 2.0f) / (d / 2.0f);
      const float a = r < 1.0f ? 1.0f : 0.0f;
      disc.insert(disc.end(), {1.0f, 0.5f, 0.1f, a});
    }
  addTexture("disc", d, d, disc);
  auto* overlay = effect<postsimpleimage2dfx>("Overlay");
  overlay->colorTexture.text = "disc";
  overlay->operation.value[0] = 3;  // Blend by the disc's alpha
  overlay->colorPlacement.value[0] = overlay->colorPlacement.value[1] = 0.3f;
  overlay->colorTranslation.value[0] = 0.25f;
  overlay->colorTranslation.value[1] = 0.2f;
  auto* displace = effect<postdisplacefx>("Displace");
  displace->radialStrength.value[0] = displace->radialStrength.value[1] = 1.1f;
  displace->colorSeparation.value[0] = 2;
  auto* aberration = effect<postaberrationfx>("Aberration");
  aberration->strength.value[0] = 2;
  auto* dof = effect<postdepthoffieldfx>("DoF");
  dof->focusPoint.value[0] = 0.3f;
  dof->focusScale.value[0] = 0.2f;
  // Last, a shader file of the asset folder frames the picture in "Color 1".
  testpaths::write_file(assets.path / "shaders/custom/post/card_frame.fsh", R"(#version 460
in vec2 vTexcoord0;
uniform sampler2D s_texture0;
layout(std140) uniform CustomPostprocessParamsBuffer {
  vec4 params;
  vec4 color1;
  vec4 color2;
  ivec4 flips;
} block;
layout(location = 0) out vec4 outColor;
void main() {
  vec2 edge = min(vTexcoord0, 1.0 - vTexcoord0);
  float frame = min(edge.x, edge.y) < 0.03 ? block.params.x : 0.0;
  outColor = mix(texture(s_texture0, vTexcoord0), block.color1, frame);
}
)");
  auto* frame = effect<postcustomexternalfx>("Frame");
  frame->path.text = "shaders/custom/post/card_frame.fsh";
  frame->VariableChanged(&frame->path);
  const float teal[4] = {0.0f, 0.6f, 0.6f, 1.0f};
  for (int i = 0; i < 4; ++i) frame->color1.value[i] = teal[i];

  const Rgba out = run();
  ASSERT_EQ(out.size(), size_t(kCardWidth) * kCardHeight * 4);
  auto rgb = [](const Rgba& image) {
    std::vector<float> three;
    for (size_t i = 0; i < image.size(); i += 4) three.insert(three.end(), {image[i], image[i + 1], image[i + 2]});
    return three;
  };
  EXPECT_TRUE(writeRgbPng("post_effects_card_source.png", rgb(card), kCardWidth, kCardHeight));
  EXPECT_TRUE(writeRgbPng("post_effects_card.png", rgb(out), kCardWidth, kCardHeight));

  float changed = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    ASSERT_TRUE(std::isfinite(out[i])) << "value " << i;
    changed += std::abs(out[i] - card[i]);
  }
  EXPECT_GT(changed / float(out.size()), 0.01f) << "the effects changed the card";
  // The disc shows orange where it was placed, right of and below the centre (row 0 is the top).
  const float* disc0 = at(out, kCardWidth, int(kCardWidth * 0.75f), int(kCardHeight * 0.7f));
  EXPECT_GT(disc0[0], 0.8f);
  EXPECT_LT(disc0[2], 0.3f);
  // The frame covers the corners.
  for (int c = 0; c < 4; ++c) {
    EXPECT_NEAR(at(out, kCardWidth, 0, 0)[c], teal[c], 2e-3f);
    EXPECT_NEAR(at(out, kCardWidth, kCardWidth - 1, kCardHeight - 1)[c], teal[c], 2e-3f);
  }
}

// The colour channels of an RGBA picture (the post steps leave alpha at 1).
std::vector<float> rgbOf(const Rgba& rgba) {
  std::vector<float> rgb;
  rgb.reserve(rgba.size() / 4 * 3);
  for (size_t i = 0; i < rgba.size(); ++i)
    if (i % 4 != 3) rgb.push_back(rgba[i]);
  return rgb;
}

TEST_F(PostEffectsCard, DepthOfFieldBlursAwayFromTheFocusOnly) {
  lineCardWithDepthOfField();
  const Rgba out = run();
  const int y = kCardHeight / 2;
  // In focus (depth columns 80 to 89): the line keeps its full value, and its sharp neighbour
  // stays black: the line's own circle is too small to reach it.
  EXPECT_GT(at(out, kCardWidth, 80, y)[0], 0.95f);
  EXPECT_LT(at(out, kCardWidth, 81, y)[0], 0.02f);
  // Far from it, near and far alike, each line spreads: its peak drops and its neighbours light up.
  for (int x : {16, 32, 240, 288}) {
    EXPECT_LT(at(out, kCardWidth, x, y)[0], 0.6f) << "column " << x;
    EXPECT_GT(at(out, kCardWidth, x + 1, y)[0], 0.05f) << "column " << x + 1;
  }
}

// The aberration's default taps (fewer than the full 12, spread over the same line) give the
// 12-tap picture within 30 dB on a card of bars, and the full-cost switch takes all 12.
TEST_F(PostEffectsCard, AberrationWithFewerTapsStaysCloseToAllTaps) {
  const Rgba card = pattern(kCardWidth, kCardHeight, [](int x, int y) -> Px {
    const float v = (x / 16 + y / 16) % 2 ? 1.0f : 0.1f;
    return {v, 0.5f * v, 1.0f - v, 1.0f};
  });
  fillSource(card);
  auto* node = effect<postaberrationfx>("Aberration");
  node->strength.value[0] = 1.0f;
  ASSERT_LT(postAberrationTaps(node->taps.value[0]), 12) << "the default takes fewer taps";
  const Rgba fewer = run();
  node->taps.value[0] = 12.0f;
  const Rgba all = run();
  ASSERT_EQ(fewer.size(), all.size());
  double moved = 0.0;
  const std::vector<float> allRgb = rgbOf(all), cardRgb = rgbOf(card);
  for (size_t i = 0; i < allRgb.size(); ++i) moved += std::fabs(double(allRgb[i]) - double(cardRgb[i]));
  EXPECT_GT(moved / double(allRgb.size()), 0.01) << "the 12 taps move the edges";
  const double db = psnr(rgbOf(fewer), allRgb);
  RecordProperty("aberration_fewer_taps_psnr_db", std::to_string(db));
  EXPECT_GE(db, 30.0);
  renderQuality.fullCost = true;
  EXPECT_EQ(postAberrationTaps(2.0f), 12);
  renderQuality.fullCost = false;
  EXPECT_EQ(postAberrationTaps(2.0f), 2);
  EXPECT_EQ(postAberrationTaps(40.0f), 12);
}

// The gather's default taps (fewer than the 32 of the full cost, spread over the same disc) give
// the 32-tap picture within 30 dB on the line card, and keep its focus sharp; the full-cost
// switch takes all 32 whatever "Taps" says.
TEST_F(PostEffectsCard, DepthOfFieldWithFewerTapsStaysCloseToAllTaps) {
  postdepthoffieldfx* dof = lineCardWithDepthOfField();
  ASSERT_LT(postDepthOfFieldTaps(dof->taps.value[0]), 32) << "the default takes fewer taps";
  const Rgba fewer = run();
  dof->taps.value[0] = 32.0f;
  const Rgba all = run();
  ASSERT_EQ(fewer.size(), all.size());
  const double db = psnr(rgbOf(fewer), rgbOf(all));
  RecordProperty("dof_fewer_taps_psnr_db", std::to_string(db));
  EXPECT_GE(db, 30.0);
  const int y = kCardHeight / 2;
  EXPECT_GT(at(fewer, kCardWidth, 80, y)[0], 0.95f);
  EXPECT_LT(at(fewer, kCardWidth, 81, y)[0], 0.02f);
  renderQuality.fullCost = true;
  EXPECT_EQ(postDepthOfFieldTaps(4.0f), 32);
  renderQuality.fullCost = false;
  EXPECT_EQ(postDepthOfFieldTaps(4.0f), 4);
  EXPECT_EQ(postDepthOfFieldTaps(100.0f), 32);
}

// At half and quarter size (the default) the gather reads one prefiltered image of colour and
// signed circles and the upsample takes each pixel's circle from its own depth: the focus stays
// sharp, the blurred lines spread as at full size, the picture stays near the full-size gather
// with the same taps (within 25 dB at half size and 22 at a quarter: the card's one-pixel lines
// under a largest blur of under 3 pixels are the worst case for a reduced image), and the
// full-cost switch draws at full size whatever "Resolution Divisor" says.
constexpr double kQuarterSizeDb = 22.0;
TEST_F(PostEffectsCard, DepthOfFieldAtHalfSizeStaysCloseToFullSize) {
  postdepthoffieldfx* dof = lineCardWithDepthOfField();
  ASSERT_EQ(postDepthOfFieldDivisor(dof->resolutionDivisor.value[0]), 4) << "the default draws at a quarter size";
  dof->resolutionDivisor.value[0] = 1.0f;
  const Rgba full = run();
  EXPECT_FALSE(dof->lastHalfSize);
  EXPECT_TRUE(writeRgbPng("dof_full_size.png", rgbOf(full), kCardWidth, kCardHeight));
  struct Case {
    float divisor;
    double db;
  } cases[] = {{2.0f, 25.0}, {4.0f, kQuarterSizeDb}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "divisor " << c.divisor);
    dof->resolutionDivisor.value[0] = c.divisor;
    const Rgba half = run();
    EXPECT_TRUE(dof->lastHalfSize);
    EXPECT_EQ(dof->lastDivisor, int(c.divisor));
    ASSERT_EQ(half.size(), full.size());
    const std::string name = "dof_divisor_" + std::to_string(int(c.divisor));
    EXPECT_TRUE(writeRgbPng(name + ".png", rgbOf(half), kCardWidth, kCardHeight));
    const double db = psnr(rgbOf(half), rgbOf(full));
    RecordProperty(name + "_psnr_db", std::to_string(db));
    EXPECT_GE(db, c.db);
    const int y = kCardHeight / 2;
    EXPECT_GT(at(half, kCardWidth, 80, y)[0], 0.95f);
    EXPECT_LT(at(half, kCardWidth, 81, y)[0], 0.02f);
    for (int x : {16, 32, 240, 288}) {
      EXPECT_LT(at(half, kCardWidth, x, y)[0], 0.6f) << "column " << x;
      EXPECT_GT(at(half, kCardWidth, x + 1, y)[0], 0.05f) << "column " << x + 1;
    }
  }
  renderQuality.fullCost = true;
  EXPECT_EQ(postDepthOfFieldDivisor(2.0f), 1);
  EXPECT_EQ(postDepthOfFieldDivisor(4.0f), 1);
  renderQuality.fullCost = false;
  EXPECT_EQ(postDepthOfFieldDivisor(3.0f), 2);
  EXPECT_EQ(postDepthOfFieldDivisor(4.0f), 4);
  EXPECT_EQ(postDepthOfFieldDivisor(9.0f), 4);
}

// ---- depth of field at a depth edge ----------------------------------------------------------------

// A sharp orange object in focus below a blue background far behind it at the largest blur, the
// renderer's depth at the picture's size (the blur reaches 4 pixels). At full size the background
// blurs with itself alone; the reduced sizes keep it so: the band of rows around the edge stays
// within kEdgeBandDb of the full-size picture (the object's colour does not spread into the
// background above its edge), and the object keeps its own colour up to the edge.
constexpr double kEdgeBandDb = 32.0;
class DepthOfFieldEdge : public PostEffectPixels {
 protected:
  static constexpr int kEdgeWidth = 480, kEdgeHeight = 270, kEdgeRow = 150;
  DepthOfFieldEdge() : PostEffectPixels(kEdgeWidth, kEdgeHeight) {}
  void SetUp() override {
    PostEffectPixels::SetUp();
    if (HasFatalFailure()) return;
    output->imgInput->links.clear();
    makeChain(kEdgeWidth, kEdgeHeight);
  }
};

TEST_F(DepthOfFieldEdge, ASharpObjectDoesNotSpreadIntoTheBlurredBackground) {
  const std::array<float, 3> sky = {0.1f, 0.2f, 0.8f}, object = {1.0f, 0.5f, 0.1f};
  fillSource(pattern(kEdgeWidth, kEdgeHeight, [&](int x, int y) -> Px {
    // Light columns in the background, so that its blur shows.
    const float stripe = y < kEdgeRow && x % 24 < 2 ? 0.15f : 0.0f;
    return y < kEdgeRow ? Px{sky[0] + stripe, sky[1] + stripe, sky[2], 1} : Px{object[0], object[1], object[2], 1};
  }));
  depthStep(0.1f, 100.0f, 80.0f, 30.0f, kEdgeRow);
  source->record.camera.nearPlane = 0.1f;
  source->record.camera.farPlane = 100;
  source->record.activeCamera = &source->record.camera;
  auto* dof = effect<postdepthoffieldfx>("DoF");
  // In focus at 30 with the aperture 50: the background at 80 is at the largest blur.
  dof->focusPoint.value[0] = 0.3f;
  dof->focusScale.value[0] = 0.5f;
  Rgba full;
  for (float divisor : {1.0f, 2.0f, 4.0f}) {
    SCOPED_TRACE(testing::Message() << "divisor " << divisor);
    dof->resolutionDivisor.value[0] = divisor;
    const Rgba out = run();
    ASSERT_EQ(out.size(), size_t(kEdgeWidth) * kEdgeHeight * 4);
    EXPECT_EQ(dof->lastDivisor, int(divisor));
    EXPECT_TRUE(
        writeRgbPng("dof_edge_divisor_" + std::to_string(int(divisor)) + ".png", rgbOf(out), kEdgeWidth, kEdgeHeight));
    // The object stays sharp: its rows from the edge down keep its colour.
    float worst = 0;
    for (int x = 8; x < kEdgeWidth - 8; ++x)
      for (int y = kEdgeRow; y < kEdgeRow + 6; ++y)
        for (int c = 0; c < 3; ++c)
          worst = std::max(worst, std::fabs(at(out, kEdgeWidth, x, y)[c] - object[size_t(c)]));
    EXPECT_LT(worst, 0.02f) << "the sharp object's colour at its edge";
    if (divisor == 1.0f) {
      full = out;
      continue;
    }
    // The band of 6 rows either side of the edge against the full-size picture: where the object's
    // colour spreads into the blurred background the band differs from it.
    std::vector<float> band, fullBand;
    for (int y = kEdgeRow - 6; y < kEdgeRow + 6; ++y)
      for (int x = 8; x < kEdgeWidth - 8; ++x)
        for (int c = 0; c < 3; ++c) {
          band.push_back(at(out, kEdgeWidth, x, y)[c]);
          fullBand.push_back(at(full, kEdgeWidth, x, y)[c]);
        }
    const double db = psnr(band, fullBand);
    RecordProperty("dof_edge_divisor_" + std::to_string(int(divisor)) + "_band_psnr_db", std::to_string(db));
    EXPECT_GE(db, kEdgeBandDb) << "the band around the edge against the full-size picture";
  }
}

// ---- steps folded into their neighbours' passes ------------------------------------------------

// The sample's chain (glow, depth of field, aberration, displace, tonemap, title card) below the
// full cost: the glow's image added where the next drawing step reads its source (the depth of
// field's reduced passes, or the tonemap when the steps between pass through), the tonemap reading
// its source through the displace or through an aberration whose pixels all take their own taps
// (one that takes its long lines from a half-size image draws on its own), the title card drawn
// over the tonemap's result in the tonemap's pass. Each gives the picture of the chain drawn step by step (the
// chain's folding off) to the rounding of the half-float images no longer stored; a depth of field
// on its full-size path cannot add, and the glow merges on its own then.
TEST_F(PostEffectsCard, FoldedStepsGiveThePictureOfTheStepsDrawnOneByOne) {
  const Rgba card = pattern(kCardWidth, kCardHeight, [](int x, int y) -> Px {
    const bool bright = x % 40 == 0 || (x / 20 + y / 20) % 7 == 0;
    const float v = bright ? 5.0f : 0.4f * float(x) / float(kCardWidth);
    return {v, 0.6f * v + 0.05f, 0.3f + 0.2f * v, 1.0f};
  });
  fillSource(card);
  depthRamp(0.1f, 100.0f, 10.0f, 2.5f);
  source->record.camera.nearPlane = 0.1f;
  source->record.camera.farPlane = 100;
  source->record.activeCamera = &source->record.camera;
  // The title layer: a coloured card with an alpha that varies across it.
  addTexture("title layer", 4, 2, {0.8f, 0.4f, 0.1f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.2f, 0.6f, 0.9f, 0.5f, 1, 1, 1, 1});

  auto link = [&](EngineComponent* node, OutputPin* pin) {
    component_list_append(node);
    output->postInput->links.push_back(pin->id);
  };
  auto* glow = static_cast<postglowfx*>(postglowfx::Create("Glow"));
  link(glow, glow->postOutput);
  glow->intensity.value[0] = 0.6f;
  glow->passes.value[0] = 6;
  for (int c = 0; c < 3; ++c) glow->threshold.value[c] = 0.8f;
  auto* dof = effect<postdepthoffieldfx>("DoF");
  dof->focusPoint.value[0] = 0.3f;
  auto* aberration = effect<postaberrationfx>("Aberration");
  auto* displace = effect<postdisplacefx>("Displace");
  auto* tonemap = static_cast<posttonemapfx*>(posttonemapfx::Create("Tonemap"));
  link(tonemap, tonemap->postOutput);
  tonemap->type.value[0] = 1;  // "ACES"
  tonemap->saturation.value[0] = 1.1f;
  auto* title = effect<postsimpleimage2dfx>("Title Card");
  title->operation.value[0] = 1;  // "Add"
  title->colorTexture.text = title->alphaTexture.text = "title layer";
  title->alphaScale.value[0] = -1;
  title->alphaBase.value[0] = 1;

  struct Case {
    const char* what;
    float glowIntensity, focusScale, dofDivisor, radial, separation;
    bool glowLeft, dofAdded, tonemapAdded, readFolded, overlaid;
    float aberrationStrength = 0.0f;  // 0: passes through
    bool aberrationRead = false;      // the tonemap reads through the aberration
  } cases[] = {
      {"glow into the depth of field, title over the tonemap", 0.6f, 0.5f, 4, 1, 0, true, true, false, false, true},
      {"depth of field at half size", 0.6f, 0.5f, 2, 1, 0, true, true, false, false, true},
      {"glow into the tonemap, title over it", 0.6f, 0.0f, 4, 1, 0, true, false, true, false, true},
      {"depth of field at full size: the glow merges", 0.6f, 0.5f, 1, 1, 0, false, false, false, false, true},
      {"no glow: the title over the tonemap", 0.0f, 0.5f, 4, 1, 0, false, false, false, false, true},
      {"the tonemap reads through the displace", 0.6f, 0.5f, 4, 1.12f, 1.5f, true, true, false, true, true},
      {"displace without separation", 0.0f, 0.0f, 4, 0.9f, 0, false, false, false, true, true},
      {"the glow before the displace merges", 0.6f, 0.0f, 4, 1.12f, 1.5f, false, false, false, true, true},
      {"the tonemap reads through the aberration", 0.6f, 0.0f, 4, 1, 0, false, false, false, true, true, 1.0f, true},
      {"glow into the depth of field, aberration read", 0.6f, 0.5f, 4, 1, 0, true, true, false, true, true, 1.0f, true},
      {"an aberration at half size draws on its own", 0.6f, 0.0f, 4, 1, 0, false, false, false, false, true, 5.0f},
      {"an aberration before the displace draws on its own", 0.0f, 0.0f, 4, 1.12f, 0, false, false, false, true, true,
       1.0f},
  };
  // What the steps record of their last draw; a step the chain skips keeps its record, so each
  // frame starts from none.
  auto frame = [&] {
    glow->lastLeftAddition = dof->lastAdded = tonemap->lastAdded = tonemap->lastOverlaid = tonemap->lastReadFolded =
        aberration->lastLeftRead = false;
    return run();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    glow->intensity.value[0] = c.glowIntensity;
    dof->focusScale.value[0] = c.focusScale;
    dof->resolutionDivisor.value[0] = c.dofDivisor;
    displace->radialStrength.value[0] = displace->radialStrength.value[1] = c.radial;
    displace->colorSeparation.value[0] = c.separation;
    aberration->strength.value[0] = c.aberrationStrength;
    output->foldSteps = false;
    const Rgba stepByStep = frame();
    EXPECT_FALSE(glow->lastLeftAddition || dof->lastAdded || tonemap->lastAdded || tonemap->lastOverlaid ||
                 tonemap->lastReadFolded);
    output->foldSteps = true;
    const Rgba folded = frame();
    EXPECT_EQ(glow->lastLeftAddition, c.glowLeft);
    EXPECT_EQ(dof->lastAdded, c.dofAdded);
    EXPECT_EQ(tonemap->lastAdded, c.tonemapAdded);
    EXPECT_EQ(tonemap->lastReadFolded, c.readFolded);
    EXPECT_EQ(tonemap->lastOverlaid, c.overlaid);
    EXPECT_EQ(aberration->lastLeftRead, c.aberrationRead);
    if (c.aberrationStrength > 0.0f) {
      EXPECT_EQ(aberration->lastSplit, c.aberrationStrength > 2.0f);
    }
    ASSERT_EQ(folded.size(), stepByStep.size());
    float largest = 0.0f;
    for (size_t i = 0; i < folded.size(); ++i) largest = std::max(largest, std::fabs(folded[i] - stepByStep[i]));
    const double db = psnr(rgbOf(folded), rgbOf(stepByStep));
    RecordProperty(std::string("folded_psnr_db_") + std::to_string(&c - cases), std::to_string(db));
    EXPECT_LT(largest, 0.01f);
    EXPECT_GE(db, 50.0);
  }
  // The title shows: the folded picture differs from the tonemap's alone.
  const Rgba withTitle = frame();
  title->alphaScale.value[0] = 0;
  title->alphaBase.value[0] = 0;
  EXPECT_TRUE(title->PassesThrough()) << "a weight of 0 whatever the layer holds";
  const Rgba without = frame();
  EXPECT_FALSE(tonemap->lastOverlaid);
  double moved = 0.0;
  for (size_t i = 0; i < without.size(); ++i) moved = std::max(moved, double(std::fabs(withTitle[i] - without[i])));
  EXPECT_GT(moved, 0.1);
}

// A simple image that adds a card placed in part of the picture (the title layer's "Card Over"),
// after a step that draws: below the full cost it adds the card onto the chain's image itself,
// over the placement's rectangle alone, and the picture is the one drawn step by step, wherever
// the card sits, however turned or scaled. As the chain's first step (the image is the source's
// own) it draws as it is.
TEST_F(PostEffectsCard, CardAddedInPlaceOverItsRectangleGivesThePictureOfItsOwnPass) {
  const Rgba card = pattern(kCardWidth, kCardHeight, [](int x, int y) -> Px {
    return {float(x) / float(kCardWidth), float(y) / float(kCardHeight), float((x * 3 + y) % 17) / 16.0f, 1.0f};
  });
  fillSource(card);
  addTexture("card", 4, 2, {0.9f, 0.5f, 0.2f, 1.0f, 0.1f, 0.8f, 0.4f, 0.6f, 0.5f, 0.5f, 1.0f, 1.0f, 1, 0, 0, 0.3f});
  auto* before = effect<postdisplacefx>("Displace");
  auto* over = effect<postsimpleimage2dfx>("Card Over");
  over->operation.value[0] = 1;  // "Add"
  over->colorTexture.text = "card";
  struct Case {
    const char* what;
    float scale, rotation, dx, dy;
    bool first;  // the card step first in the chain
  } cases[] = {
      {"centred at 0.4", 0.4f, 0, 0, 0, false},
      {"moved up and left", 0.3f, 0, -0.2f, -0.25f, false},
      {"moved down and right, turned", 0.35f, 25, 0.15f, 0.2f, false},
      {"larger than the picture", 1.5f, 0, 0, 0, false},
      {"first in the chain", 0.4f, 0, 0.1f, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    over->colorPlacement.value[0] = over->colorPlacement.value[1] = c.scale;
    over->colorRotation.value[0] = c.rotation;
    over->colorTranslation.value[0] = c.dx;
    over->colorTranslation.value[1] = c.dy;
    before->offsetStrength.value[0] = c.first ? 0.0f : 2.0f;  // 0: passes through
    output->foldSteps = false;
    over->lastInPlace = false;
    const Rgba stepByStep = run();
    EXPECT_FALSE(over->lastInPlace);
    output->foldSteps = true;
    const Rgba inPlace = run();
    EXPECT_EQ(over->lastInPlace, !c.first);
    ASSERT_EQ(inPlace.size(), stepByStep.size());
    float largest = 0.0f;
    for (size_t i = 0; i < inPlace.size(); ++i) largest = std::max(largest, std::fabs(inPlace[i] - stepByStep[i]));
    EXPECT_LT(largest, 2e-3f);
  }
  // The rectangle holds the placement and little more: a card of 0.4 the picture's height, 4 : 1.
  float rect[4];
  over->colorPlacement.value[0] = over->colorPlacement.value[1] = 0.4f;
  over->colorRotation.value[0] = over->colorTranslation.value[0] = over->colorTranslation.value[1] = 0;
  over->PlacementRectangle(320, 180, textureRecords.front()->texture, rect);
  EXPECT_NEAR(rect[2] - rect[0], 4 * 0.4f * 180 * 0.5f + 2, 2.0f);  // the texture is 4 x 2: aspect 2
  EXPECT_NEAR(rect[3] - rect[1], 0.4f * 180 + 2, 2.0f);
}

// Below the full cost each pixel takes only the taps its line needs, and where the lines are long
// (the picture away from its centre at a large "Strength") their mean comes from a half-size
// image: both stay within 30 dB of the full cost's 12 taps at every pixel, the centre stays as
// sharp, and a "Strength" whose lines are short at the picture's nearer edges makes no half-size
// image.
TEST_F(PostEffectsCard, AberrationTakesTheTapsEachPixelNeedsAndLongLinesAtHalfSize) {
  const Rgba card = pattern(kCardWidth, kCardHeight, [](int x, int y) -> Px {
    const float v = (x / 32 + y / 32) % 2 ? 1.0f : 0.1f;
    return {v, 0.5f * v, 1.0f - v, 1.0f};
  });
  fillSource(card);
  auto* node = effect<postaberrationfx>("Aberration");
  struct Case {
    float strength;
    bool split;
  } cases[] = {{3.0f, false}, {5.0f, true}};
  for (const Case& c : cases) {
    node->strength.value[0] = c.strength;
    const float edge = postAberrationEdgeLine(kCardWidth, kCardHeight, c.strength, node->spread.value[0]);
    ASSERT_EQ(edge >= kAberrationSplitLine, c.split) << "strength " << c.strength;
    const Rgba reduced = run();
    EXPECT_EQ(node->lastSplit, c.split) << "strength " << c.strength;
    if (c.split) {
      // The pixels that take taps of their own are a centred square smaller than the card.
      EXPECT_GT(node->lastNearSquare[0], 0.0f);
      EXPECT_LT(node->lastNearSquare[0], kCardWidth / 2);
    }
    renderQuality.fullCost = true;
    const Rgba all = run();
    EXPECT_FALSE(node->lastSplit) << "the full cost draws every tap at full size";
    renderQuality.fullCost = false;
    ASSERT_EQ(reduced.size(), all.size());
    const std::string name = "aberration_" + std::to_string(int(c.strength * 10)) + "_";
    EXPECT_TRUE(writeRgbPng(name + "reduced.png", rgbOf(reduced), kCardWidth, kCardHeight));
    EXPECT_TRUE(writeRgbPng(name + "full_cost.png", rgbOf(all), kCardWidth, kCardHeight));
    const double db = psnr(rgbOf(reduced), rgbOf(all));
    RecordProperty(name + "psnr_db", std::to_string(db));
    EXPECT_GE(db, 30.0) << "strength " << c.strength;
    // The centre, where every line is short, keeps the card's squares.
    for (int x = kCardWidth / 2 - 3; x < kCardWidth / 2 + 3; ++x)
      for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(at(reduced, kCardWidth, x, kCardHeight / 2)[i], at(all, kCardWidth, x, kCardHeight / 2)[i], 0.02f)
            << "column " << x << " channel " << i << " strength " << c.strength;
  }
  renderQuality.fullCost = true;
  EXPECT_FALSE(postAberrationAdaptive());
  EXPECT_EQ(postAberrationDivisor(2.0f), 1);
  renderQuality.fullCost = false;
  EXPECT_TRUE(postAberrationAdaptive());
  EXPECT_EQ(postAberrationDivisor(2.0f), 2);
  EXPECT_EQ(postAberrationDivisor(1.0f), 1);
}

// The split draw gives the per-pixel taps only to the centred square: every pixel outside it
// (a pixel centre at least half extent - 1 from the picture's centre along x or y) has a blue line
// of kAberrationSplitLine or more, where the shader takes no taps of its own; a picture whose lines
// are all short is one square.
TEST(PostAberrationSquare, HoldsEveryShortLine) {
  struct Case {
    float width, height, strength, spread;
    bool square;
  } cases[] = {{1280, 720, 3.0f, 1.0f, true}, {1920, 1080, 5.0f, 0.0f, true}, {320, 180, 5.0f, 1.0f, true},
               {320, 180, 0.5f, 1.0f, false}, {1280, 720, 0.0f, 1.0f, false}, {1280, 720, 10.0f, 10.0f, true}};
  for (const Case& c : cases) {
    float half[2];
    EXPECT_EQ(postAberrationNearSquare(c.width, c.height, c.strength, c.spread, half), c.square) << c.strength;
    ASSERT_LE(half[0], c.width / 2);
    ASSERT_LE(half[1], c.height / 2);
    if (!c.square) {
      EXPECT_EQ(half[0], c.width / 2);
      EXPECT_EQ(half[1], c.height / 2);
      continue;
    }
    // The shader's reach of its longest colour, and its blue line at the nearest outside pixel.
    const float longest = c.strength * 0.02f * std::max(1.0f, 1.0f + c.spread);
    for (int axis = 0; axis < 2; ++axis) {
      const float extent = axis == 0 ? c.width : c.height;
      if (half[axis] >= extent / 2) continue;  // no pixel outside on this axis
      EXPECT_GE((half[axis] - 1.0f) * longest, kAberrationSplitLine) << c.strength << " axis " << axis;
    }
  }
}

}  // namespace
