// The four-point ramp generator: the ramp's cases on the host, and the node's upload read back.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fx/image/texgen4pointrampfx.h"
#include "support/gpu/current_renderer.h"
#include "texture_processor_fixture.h"

namespace {

TEST(FourPointRamp, Cases) {
  const float V[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  const float zero[4] = {0, 0, 0, 0};
  for (float v : rampValues(1, zero)) ASSERT_EQ(v, 0.0f) << "defaults: all texels 0";

  // "Discreete": four runs of 64 texels; -1 and NaN read as it.
  for (float mode : {0.0f, 0.99f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    const auto r = rampValues(mode, V);
    for (int k = 0; k < 256; ++k) ASSERT_FLOAT_EQ(r[size_t(k)], V[k / 64]) << "mode " << mode << " texel " << k;
  }

  // "Linear", and 1.7 as "Linear".
  for (float mode : {1.0f, 1.7f}) {
    const auto r = rampValues(mode, V);
    const struct {
      int texel;
      float value;
    } texels[] = {{0, V[0]}, {42, V[0] + (42.0f / 85.0f) * (V[1] - V[0])}, {85, V[1]}, {170, V[2]}, {255, V[3]}};
    for (const auto& t : texels)
      EXPECT_NEAR(r[size_t(t.texel)], t.value, 1e-6f) << "mode " << mode << " texel " << t.texel;
  }

  // "Bezier", and 5 as "Bezier": the ends are V0 and V3; the curve misses V1 and V2 in between.
  for (float mode : {2.0f, 5.0f}) {
    const auto r = rampValues(mode, V);
    EXPECT_FLOAT_EQ(r[0], V[0]) << mode;
    EXPECT_FLOAT_EQ(r[255], V[3]) << mode;
    // t = 0.5 lies between 127 and 128: (V0 + 3 V1 + 3 V2 + V3) / 8 = 0.25 for these values.
    EXPECT_NEAR(r[127], 0.25f, 2e-3f) << mode;
  }
  const float bent[4] = {0, 1, -1, 0};
  const auto r = rampValues(2, bent);
  for (float v : r) {
    EXPECT_LT(v, 1.0f);
    EXPECT_GT(v, -1.0f);
  }
}

class RampNodeTest : public TexMergeTest {};

TEST_F(RampNodeTest, UploadReadBackAndFrame) {
  auto* ramp = static_cast<texgen4pointrampfx*>(makeNode("TextureGenerator4PointRamp", "Ramp"));
  ASSERT_NE(ramp, nullptr);
  ASSERT_NE(ramp->target, nullptr);
  EXPECT_EQ(ramp->target->width, 256u);
  EXPECT_EQ(ramp->target->height, 1u);
  EXPECT_EQ(ramp->target->type, IMAGE_TYPE_RGBA32F);
  EXPECT_EQ(ramp->target->name, "Ramp:Output");
  ASSERT_NE(ramp->outputPin, nullptr);
  EXPECT_EQ(ramp->outputPin->name, "txt color");
  EXPECT_EQ(ramp->outputPin->record, ramp->textureRecord);
  EXPECT_EQ(currentResources->resources.count("texgen4pointrampfx/Ramp/Color"), 1u);
  EXPECT_FALSE(ramp->IsProcessedOnDemand());

  set(ramp, "Interpolation Type", {1});
  const float values[4] = {-1, 0.5f, 0.25f, 1};
  const char* names[4] = {"V0", "V1", "V2", "V3"};
  for (int i = 0; i < 4; ++i) set(ramp, names[i], {values[i]});
  // The stored-only values change nothing in the texture.
  set(ramp, "Base Value", {3});
  set(ramp, "Scale", {-2});
  ramp->Generate(frameContextOfGlobals());
  gpu_finish();
  ASSERT_EQ(ramp->lastUploaded, 1);
  const std::vector<uint8_t> bytes = gpu_read_texture(ramp->target->id);
  ASSERT_EQ(bytes.size(), 256u * 16u);
  const auto expected = rampValues(1, values);
  for (int k = 0; k < 256; ++k)
    for (int c = 0; c < 4; ++c) {
      float v;
      std::memcpy(&v, &bytes[size_t(k * 16 + c * 4)], 4);
      ASSERT_EQ(v, expected[size_t(k)]) << "texel " << k << " channel " << c;
    }

  ramp->name = "Renamed";
  ramp->NameChanged();
  EXPECT_EQ(currentResources->resources.count("texgen4pointrampfx/Renamed/Color"), 1u);
  EXPECT_EQ(ramp->textureRecord->texture, ramp->target);
}

}  // namespace
