// The tonemap post effect: the grading factors and the parameter block it packs, and its picture
// as one step of the image output node's chain, made through the registry as a graph file makes
// it: each curve over an HDR ramp, blend with the source, and degenerate settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include "engine/shaders/shader.h"
#include "fx/image/posttonemapfx.h"
#include "post_grade_fixture.h"

namespace {

// ---- factors and block (host) ----------------------------------------------------------------

struct FactorCase {
  const char* what;
  TonemapSettings settings;
  float lift[3], gamma[3], gain[3];
};

// Builds settings that differ from the defaults only in the four entries of one colour field,
// chosen by pointer to member, so each case can name a single field; rgba must hold at least four
// values.
TonemapSettings with(float (TonemapSettings::*field)[4], std::vector<float> rgba) {
  TonemapSettings s;
  for (int i = 0; i < 4; ++i) (s.*field)[i] = rgba[size_t(i)];
  return s;
}

// The factor for each channel is that channel less the mean of the three, plus the master in entry
// 3; lift red 0.1 has a mean of 0.0333, so lift is 0.0667, -0.0333, -0.0333. Gain is 1 plus the
// same sum, so a gain master of 0.3 gives 1.3. The gamma factors also move with lift and gain, as
// the alpha case shows.
TEST(TonemapFactors, ChannelsLessTheirMeanPlusTheMaster) {
  TonemapSettings liftAndGainMasters = with(&TonemapSettings::lift, {0, 0, 0, 0.2f});
  liftAndGainMasters.gain[3] = 0.3f;
  const FactorCase cases[] = {
      {"defaults", TonemapSettings{}, {0, 0, 0}, {1, 1, 1}, {1, 1, 1}},
      {"Lift red 0.1",
       with(&TonemapSettings::lift, {0.1f, 0, 0, 0}),
       {0.0667f, -0.0333f, -0.0333f},
       {0.9034f, 1.0480f, 1.0480f},
       {1, 1, 1}},
      {"Lift and Gain alpha", liftAndGainMasters, {0.2f, 0.2f, 0.2f}, {0.5335f, 0.5335f, 0.5335f}, {1.3f, 1.3f, 1.3f}},
      {"Gamma red 0.2",
       with(&TonemapSettings::gamma, {0.2f, 0, 0, 0}),
       {0, 0, 0},
       {0.659f, 1.2065f, 1.2065f},
       {1, 1, 1}},
  };
  for (const FactorCase& c : cases) {
    SCOPED_TRACE(c.what);
    const TonemapFactors f = tonemapFactors(c.settings);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(f.lift[i], c.lift[i], 1e-4f) << "channel " << i;
      EXPECT_NEAR(f.gamma[i], c.gamma[i], 1e-4f) << "channel " << i;
      EXPECT_NEAR(f.gain[i], c.gain[i], 1e-4f) << "channel " << i;
    }
  }
}

// The block is read back as consecutive floats from resolution at offset 0, so these offsets fix
// which float index each field lands on.
TEST(TonemapFactors, BlockHoldsTheFieldsAtTheirOffsets) {
  EXPECT_EQ(offsetof(TonemapParams, invResolution), 8u);
  EXPECT_EQ(offsetof(TonemapParams, lift), 16u);
  EXPECT_EQ(offsetof(TonemapParams, gamma), 32u);
  EXPECT_EQ(offsetof(TonemapParams, gain), 48u);
  EXPECT_EQ(offsetof(TonemapParams, contrast), 64u);
  EXPECT_EQ(offsetof(TonemapParams, saturation), 80u);
  EXPECT_EQ(offsetof(TonemapParams, exposure), 84u);
  EXPECT_EQ(offsetof(TonemapParams, blend), 88u);
  EXPECT_EQ(offsetof(TonemapParams, type), 92u);

  const TonemapParams d = tonemapPackParams(TonemapSettings{}, 64, 32);
  // Index by index: 0-1 resolution, 2-3 its inverse, 4-7 lift, 8-11 gamma, 12-15 gain, 16-19
  // contrast, 20 saturation, 21 exposure and 22 blend. Type sits at byte 92, the 24th slot, and is
  // an int, so it is checked on its own.
  const std::vector<float> expected = {64, 32, 1.0f / 64, 1.0f / 32, 0, 0, 0, 0, 1, 1, 1, 1,
                                       1,  1,  1,         0,         0, 0, 0, 1, 1, 1, 1};
  const float* got = &d.resolution[0];
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_FLOAT_EQ(got[i], expected[i]) << "float " << i;
  EXPECT_EQ(d.type, 0);

  TonemapSettings s;
  s.type = 4.0f;
  EXPECT_EQ(tonemapPackParams(s, 1, 1).type, 4);
  // A fractional type is cut towards zero rather than rounded, so 2.9 selects option 2.
  s.type = 2.9f;
  EXPECT_EQ(tonemapPackParams(s, 1, 1).type, 2) << "the option index is truncated";
}

// Degenerate settings are passed on as the arithmetic gives them; the shader copes.
TEST(TonemapFactors, DegenerateSettingsReachTheBlockUnchecked) {
  // A gamma master of -0.5 leaves every gamma factor infinite, not clamped.
  const TonemapParams logOfZero = tonemapPackParams(with(&TonemapSettings::gamma, {0, 0, 0, -0.5f}), 8, 8);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isinf(logOfZero.gamma[i])) << logOfZero.gamma[i];
  // A lift master of 1 makes lift equal to the default gain of 1, and the gamma factors come out
  // NaN.
  TonemapSettings liftIsGain = with(&TonemapSettings::lift, {0, 0, 0, 1});
  const TonemapParams flat = tonemapPackParams(liftIsGain, 8, 8);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isnan(flat.gamma[i])) << flat.gamma[i];
}

// The grade is neutral at the defaults and whatever the curve, exposure, contrast, saturation and
// blend are; a lift, gamma or gain in any channel (or their master), or a degenerate one, is not.
TEST(TonemapFactors, NeutralGradeOnlyWhereLiftGammaAndGainGiveTheInputBack) {
  // Every setting here is off its default, yet none is lift, gamma or gain, so the grade must
  // still count as neutral.
  TonemapSettings others;
  others.type = 2;
  others.exposure = 3;
  others.saturation = 0.2f;
  others.blend = 0.5f;
  others.contrast[0] = 0.4f;
  struct Case {
    const char* what;
    TonemapSettings settings;
    bool neutral;
  } cases[] = {
      {"defaults", TonemapSettings{}, true},
      {"curve, exposure, contrast, saturation, blend", others, true},
      {"the same value in every channel less the mean", with(&TonemapSettings::lift, {0.25f, 0.25f, 0.25f, 0}), true},
      {"lift", with(&TonemapSettings::lift, {0, 0, 0.1f, 0}), false},
      {"lift master", with(&TonemapSettings::lift, {0, 0, 0, 0.05f}), false},
      {"gamma", with(&TonemapSettings::gamma, {0.1f, 0, 0, 0}), false},
      {"gain master", with(&TonemapSettings::gain, {0, 0, 0, -0.2f}), false},
      {"degenerate gamma", with(&TonemapSettings::gamma, {0, 0, 0, -0.5f}), false},
  };
  // Neutrality is decided from the packed block, not from the settings. So equal lift values of
  // 0.25 in all channels count as neutral: each channel less their mean is 0.
  for (const Case& c : cases) EXPECT_EQ(tonemapNeutralGrade(tonemapPackParams(c.settings, 8, 8)), c.neutral) << c.what;
}

// ---- pictures through the chain ----------------------------------------------------------------

class TonemapChainTest : public PostGradeTest {
 protected:
  void SetUp() override {
    PostGradeTest::SetUp();
    // Stops here when the base fixture's setup already failed fatally, so no effect is added to an
    // unfinished chain.
    if (HasFatalFailure()) return;
    tonemap = addEffect<posttonemapfx>("PostTonemap", "Tonemap");
    ASSERT_NE(tonemap, nullptr);
    ASSERT_NE(tonemap->program, nullptr);
    // A nonzero error would leave every render test below drawing with a program that did not
    // build.
    ASSERT_EQ(tonemap->program->error, 0u) << "shaders/post/tonemap.fsh did not build";
  }

  // Grey ramp: pixel x of every row holds x / 4 (0 .. 7.75).
  std::vector<float> ramp() const {
    // Every channel of pixel x holds x/4, so pixels 2, 4, 8 and 16 hold the inputs 0.5, 1, 2 and 4
    // that the curve test samples.
    std::vector<float> rgba;
    for (int y = 0; y < imageHeight; ++y)
      for (int x = 0; x < imageWidth; ++x) rgba.insert(rgba.end(), {x / 4.0f, x / 4.0f, x / 4.0f, 1.0f});
    return rgba;
  }
  // Colours in and above the display range, different in every pixel.
  std::vector<float> card() const {
    std::vector<float> rgba;
    for (int y = 0; y < imageHeight; ++y)
      for (int x = 0; x < imageWidth; ++x)
        rgba.insert(rgba.end(), {0.3f * float(x % 7), 0.05f * float(y), float((x + y) % 5) * 0.9f, 1.0f});
    return rgba;
  }

  posttonemapfx* tonemap = nullptr;
};

// The names a graph file stores, in registration order, with their defaults; all but "Type"
// can be keyed on the timeline.
TEST_F(TonemapChainTest, SettingsAsAGraphFileNamesThem) {
  const struct {
    const char* name;
    int type;
    std::vector<float> value;
    bool keyable;
  } expected[] = {{"Type", CvarTypeEnum, {0}, false},
                  {"Lift", CvarTypeColor, {0, 0, 0, 0}, true},
                  {"Gamma", CvarTypeColor, {0, 0, 0, 0}, true},
                  {"Gain", CvarTypeColor, {0, 0, 0, 0}, true},
                  {"Contrast", CvarTypeColor, {0, 0, 0, 1}, true},
                  {"Exposure", CvarTypeFloat, {1}, true},
                  {"Blend", CvarTypeFloat, {1}, true},
                  {"Saturation", CvarTypeFloat, {1}, true}};
  const std::vector<Cvar*>& cvars = tonemap->GetCvarTree()->cvars;
  // The count must match exactly before indexing, or the loop below could read past either list.
  ASSERT_EQ(cvars.size(), std::size(expected));
  for (size_t i = 0; i < cvars.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(cvars[i]->name, expected[i].name);
    EXPECT_EQ(cvars[i]->type, expected[i].type);
    // Only as many value entries as the expected row gives are compared: one for the enum and
    // floats, four for the colours.
    for (size_t c = 0; c < expected[i].value.size(); ++c) EXPECT_EQ(cvars[i]->value[c], expected[i].value[c]);
    EXPECT_EQ(cvars[i]->animatable, expected[i].keyable);
  }
  EXPECT_EQ(tonemap->GetCvarTree()->owner, tonemap);
  // Option 4 is the fifth curve, the same index the curve test uses for "Haarm".
  EXPECT_STREQ(tonemap->type.enum_options[4], "Haarm");
}

TEST_F(TonemapChainTest, EachCurveMapsTheRampMonotonicallyIntoTheDisplayRange) {
  source->upload(ramp());
  // Expected outputs at inputs 0.5, 1, 2 and 4 (pixels 2, 4, 8, 16).
  struct Curve {
    const char* name;
    float at[4];
  };
  // For "Reinhardt" the values follow x/(1+x): 0.5/1.5 is 0.3333 and 4/5 is 0.8. For "Simple" 0.5
  // stays 0.5 and any input of 1 or more reads 1.
  const Curve curves[] = {
      {"Simple", {0.5f, 1.0f, 1.0f, 1.0f}},
      {"ACES", {0.6163f, 0.8038f, 0.9149f, 0.9734f}},
      {"Uncharted", {0.3043f, 0.4929f, 0.7132f, 0.918f}},
      {"Reinhardt", {0.3333f, 0.5f, 0.6667f, 0.8f}},
      {"Haarm", {0.7302f, 0.8412f, 0.9128f, 0.9541f}},
  };
  std::vector<std::vector<float>> rows;
  for (int type = 0; type < 5; ++type) {
    SCOPED_TRACE(curves[type].name);
    set(tonemap, "Type", {float(type)});
    const std::vector<float> image = renderFrame();
    ASSERT_EQ(image.size(), size_t(imageWidth * imageHeight * 4));
    std::vector<float> row;
    // Samples the red channel along row 5; the ramp is the same in every row.
    for (int x = 0; x < imageWidth; ++x) row.push_back(at(image, x, 5, 0));
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(row[size_t(2 << i)], curves[type].at[i], 2e-3f) << "input " << (0.5f * float(1 << i));
    EXPECT_EQ(row[0], 0.0f);
    for (int x = 1; x < imageWidth; ++x) {
      EXPECT_GE(row[size_t(x)], row[size_t(x - 1)]) << "pixel " << x;
      EXPECT_LE(row[size_t(x)], 1.0f) << "pixel " << x;
    }
    // Red and blue at one pixel must match, since a grey input with default settings may not pick
    // up a tint.
    EXPECT_EQ(at(image, 9, 3, 0), at(image, 9, 3, 2)) << "grey stays grey";
    // The general program, which takes the curve from the block and grades, draws the same
    // picture as the variant of the curve without the neutral grade.
    ShaderProgram* variant = tonemap->neutralPrograms[type];
    EXPECT_NE(variant, nullptr);
    // Putting the general program in the curve's slot makes the next frame draw through it instead
    // of the variant.
    tonemap->neutralPrograms[type] = tonemap->program;
    const std::vector<float> general = renderFrame();
    // The variant goes back before any ASSERT can end the test, so later curves and teardown see
    // the fixture's own program.
    tonemap->neutralPrograms[type] = variant;
    ASSERT_EQ(general.size(), image.size());
    for (size_t i = 0; i < image.size(); ++i) ASSERT_NEAR(general[i], image[i], 1e-6f) << i;
    rows.push_back(row);
  }
  for (size_t a = 0; a < rows.size(); ++a)
    for (size_t b = a + 1; b < rows.size(); ++b) {
      float most = 0;
      // The largest gap along the row between two curves must exceed 0.05, so no two type values
      // may select the same curve.
      for (int x = 0; x < imageWidth; ++x) most = std::max(most, std::fabs(rows[a][size_t(x)] - rows[b][size_t(x)]));
      EXPECT_GT(most, 0.05f) << curves[a].name << " and " << curves[b].name << " give the same curve";
    }
}

TEST_F(TonemapChainTest, BlendZeroReturnsTheSource) {
  std::vector<float> in = card();
  source->upload(in);
  // The source texture stores half floats, so the expected values are rounded the same way, and
  // blend 0 can be checked for exact equality.
  for (float& v : in) v = HalfToFloat(FloatToHalf(v));  // as the source texture holds it
  set(tonemap, "Type", {1});
  set(tonemap, "Exposure", {3});
  set(tonemap, "Lift", {0.1f, 0, 0.05f, 0.1f});
  set(tonemap, "Gain", {0, 0.2f, 0, 0.5f});
  set(tonemap, "Contrast", {0.2f, 0, 0, 1.5f});
  set(tonemap, "Saturation", {0.2f});
  // Rendered with blend still at its default of 1, to show these settings do change the picture.
  const std::vector<float> graded = renderFrame();
  set(tonemap, "Blend", {0});
  const std::vector<float> blended = renderFrame();
  ASSERT_EQ(blended.size(), in.size());
  int differs = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(blended[i], in[i]) << "float " << i;
    differs += graded[i] != in[i];
  }
  // More than half of all the floats must differ, or a blend-0 match could pass only because the
  // grade did nothing.
  EXPECT_GT(differs, int(in.size()) / 2) << "the settings grade the picture with blend 1";
}

TEST_F(TonemapChainTest, DegenerateSettingsLeaveEveryPixelFinite) {
  source->upload(card());
  // Reference frame with the default settings; every case below is compared against it.
  const std::vector<float> plain = renderFrame();
  struct Degenerate {
    const char* what;
    std::vector<float> lift, gamma, gain;
    bool gammaNeutral;  // only the gamma factor is degenerate: the picture is the plain one
  };
  const Degenerate cases[] = {
      {"Gamma log of zero", {0, 0, 0, 0}, {0, 0, 0, -0.5f}, {0, 0, 0, 0}, true},
      {"Gamma log of a negative", {0, 0, 0, 0}, {0, 0, 0, -1}, {0, 0, 0, 0}, true},
      {"Gamma one channel below zero", {0, 0, 0, 0}, {-3, 0, 0, 0}, {0, 0, 0, 0}, false},
      {"Lift at mid grey", {0, 0, 0, 0.5f}, {0, 0, 0, 0}, {0, 0, 0, 0}, false},
      {"Gain equal to Lift", {0, 0, 0, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, false},
      {"Gain below Lift", {0, 0, 0, 0.8f}, {0, 0, 0, 0.3f}, {0, 0, 0, -0.9f}, false},
  };
  // All three colours are set in every case, so no case inherits another's lift, gamma or gain.
  for (const Degenerate& c : cases) {
    SCOPED_TRACE(c.what);
    set(tonemap, "Lift", c.lift);
    set(tonemap, "Gamma", c.gamma);
    set(tonemap, "Gain", c.gain);
    const std::vector<float> image = renderFrame();
    ASSERT_EQ(image.size(), plain.size());
    int nonFinite = 0, changed = 0;
    for (size_t i = 0; i < image.size(); ++i) {
      nonFinite += !std::isfinite(image[i]);
      // Counts the floats that moved more than 2e-3 from the reference frame.
      changed += std::fabs(image[i] - plain[i]) > 2e-3f;
    }
    EXPECT_EQ(nonFinite, 0);
    // Only the cases whose lift and gain stay at the defaults, with a non-finite gamma master,
    // must match the reference. The others only have to stay finite.
    if (c.gammaNeutral) {
      EXPECT_EQ(changed, 0) << "a non-finite gamma counts as 1";
    }
  }
}

}  // namespace
