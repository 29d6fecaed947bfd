// The post effects judged on the picture the player presents (post_effects_show_fixture.h): the
// project loaded and rendered frame by frame at a small reference size on lavapipe with
// validation on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "post_effects_show_fixture.h"

namespace {

TEST_F(PostEffectsShowTest, DepthOfFieldDebugViewFollowsTheFloorsDistance) {
  // The camera looks down at the floor: the bottom rows are near (about 2.3), the middle at
  // about 3.8, the top rows far or sky. The focus is at 100 x 0.04 = 4, the aperture 100 x 0.05
  // = 5: the circle, 5 x |1 / 4 - 1 / z|, is 0.9 on the near floor and full from 20 on.
  play({node(6, "PostDepthOfField", "DoF",
             {scalar("Focus Point", 0, 0.04f), scalar("Focus Scale", 0, 0.05f), scalar("Debug Blur Size", 9, 1)})});
  const std::vector<float> picture = presented();
  ASSERT_EQ(picture.size(), size_t(kWidth) * kHeight * 3);
  writeRgbPng("post_effects_dof_debug_presented.png", picture, kWidth, kHeight);

  const int x = kWidth / 2;
  int sharpest = 0;
  for (int y = 0; y < kHeight; ++y)
    if (channel(picture, x, y, 0) < channel(picture, x, sharpest, 0)) sharpest = y;
  SCOPED_TRACE(testing::Message() << "sharpest row " << sharpest << " at " << channel(picture, x, sharpest, 0));
  EXPECT_LT(channel(picture, x, sharpest, 0), 0.1f);
  EXPECT_GT(sharpest, kHeight / 4);
  EXPECT_LT(sharpest, kHeight * 3 / 4);
  EXPECT_GT(channel(picture, x, kHeight - 1, 0), 0.5f) << "the near floor is out of focus";
  EXPECT_GT(channel(picture, x, 0, 0), 0.9f) << "the far floor and the sky are out of focus";
  // Away from the sharpest row the circle only grows, both ways.
  for (int y = sharpest + 1; y < kHeight; ++y)
    EXPECT_GE(channel(picture, x, y, 0) + 0.02f, channel(picture, x, y - 1, 0)) << y;
  for (int y = sharpest - 1; y >= 0; --y)
    EXPECT_GE(channel(picture, x, y, 0) + 0.02f, channel(picture, x, y + 1, 0)) << y;
}

TEST_F(PostEffectsShowTest, DisplaceAberrationAndSimpleImageOnThePresentedPicture) {
  // Displaced 5 pixels right, aberration at strength 0 (a copy), then the white fallback
  // multiplied in at colour scale 0.5: the picture moves right and halves.
  play({node(6, "PostDisplace", "Displace", {vec2("Offset Strength", 5, 0)}, 0),
        node(7, "PostAberration", "Aberration", {scalar("Strength", 0, 0)}, 100),
        node(8, "PostSimpleImage2D", "Halve", {scalar("Operation", 6, 2), scalar("Color Scale", 0, 0.5f)}, 200)});
  const std::vector<float> picture = presented(), scene = sceneImage();
  ASSERT_EQ(picture.size(), size_t(kWidth) * kHeight * 3);
  ASSERT_EQ(scene.size(), picture.size());
  writeRgbPng("post_effects_chain_presented.png", picture, kWidth, kHeight);

  float brightest = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 5; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c) {
        const float expected = 0.5f * channel(scene, x - 5, y, c);
        brightest = std::max(brightest, expected);
        ASSERT_NEAR(channel(picture, x, y, c), expected, 2e-3f + 2e-3f * expected)
            << x << ", " << y << " channel " << c;
      }
  EXPECT_GT(brightest, 0.1f) << "the lit floor shows";
}

// "Focus Scale" 0 means no blur at all: the debug view shows a zero circle everywhere, and the
// picture is the scene's, sharp.
TEST_F(PostEffectsShowTest, DepthOfFieldAtFocusScaleZeroBlursNothing) {
  play({node(6, "PostDepthOfField", "DoF",
             {scalar("Focus Point", 0, 0.04f), scalar("Focus Scale", 0, 0), scalar("Debug Blur Size", 9, 1)})});
  const std::vector<float> circles = presented();
  ASSERT_EQ(circles.size(), size_t(kWidth) * kHeight * 3);
  writeRgbPng("post_effects_dof_scale0_debug_presented.png", circles, kWidth, kHeight);
  float largest = 0;
  for (float v : circles) largest = std::max(largest, v);
  EXPECT_EQ(largest, 0.0f) << "every circle of confusion is zero";
}

// One project load a test (a second load in one test keeps records of the first).
TEST_F(PostEffectsShowTest, DepthOfFieldAtFocusScaleZeroLeavesThePictureSharp) {
  play({node(6, "PostDepthOfField", "DoF", {scalar("Focus Point", 0, 0.04f), scalar("Focus Scale", 0, 0)})});
  const std::vector<float> picture = presented(), scene = sceneImage();
  ASSERT_EQ(picture.size(), size_t(kWidth) * kHeight * 3);
  ASSERT_EQ(scene.size(), picture.size());
  writeRgbPng("post_effects_dof_scale0_presented.png", picture, kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_NEAR(channel(picture, x, y, c), channel(scene, x, y, c), 2e-3f) << x << ", " << y << " channel " << c;
}

// One project load a case: each of these settings makes its step a copy, so the chain skips it,
// the output names the scene's own image and the presented picture is that image; the last case
// changes the picture and still draws.
struct PassThroughCase {
  const char* type;
  const char* variable;
  int kind;
  float value;
  bool passesThrough;
};

class StepsThatChangeNothing : public PostEffectsShowTest, public testing::WithParamInterface<PassThroughCase> {};

TEST_P(StepsThatChangeNothing, DrawNoPass) {
  const PassThroughCase& c = GetParam();
  std::vector<std::string> variables;
  if (c.variable) variables.push_back(scalar(c.variable, c.kind, c.value));
  play({node(6, c.type, "Step", variables)});
  outputbufferfx* output = nullptr;
  for (EngineComponent* component : *currentComponents)
    if (component->name == "Output") output = static_cast<outputbufferfx*>(component);
  ASSERT_NE(output, nullptr);
  OutputPin* pin = find_output_pin_by_id(output->imgInput->links[0]);
  ASSERT_TRUE(pin && pin->record);
  if (!c.passesThrough) {
    EXPECT_NE(output->output->colour, static_cast<ImageBufferResource*>(pin->record)->colour);
    return;
  }
  EXPECT_EQ(output->output->colour, static_cast<ImageBufferResource*>(pin->record)->colour) << "the step drew a pass";
  const std::vector<float> picture = presented(), scene = sceneImage();
  ASSERT_EQ(picture.size(), scene.size());
  for (size_t i = 0; i < picture.size(); ++i) ASSERT_NEAR(picture[i], scene[i], 2e-3f) << "value " << i;
}

INSTANTIATE_TEST_SUITE_P(PostEffectsShowTest, StepsThatChangeNothing,
                         testing::Values(PassThroughCase{"PostDepthOfField", "Focus Scale", 0, 0.0f, true},
                                         PassThroughCase{"PostAberration", "Strength", 0, 0.0f, true},
                                         PassThroughCase{"PostDisplace", nullptr, 0, 0.0f, true},
                                         PassThroughCase{"PostGlow", "Intensity", 0, 0.0f, true},
                                         PassThroughCase{"PostAberration", "Strength", 0, 2.0f, false}),
                         [](const testing::TestParamInfo<PassThroughCase>& info) {
                           return std::string(info.param.type + 4) + (info.param.passesThrough ? "AtRest" : "Working");
                         });

}  // namespace
