// The ray tracer's depth preparations by their read-backs: on a G-buffer whose depth is a
// checkerboard of far texels and near texels of varying depth, and whose material bits tag an
// irregular set of pixels (the untagged ones carrying every other surface bit), the
// half-resolution depth keeps the nearest of each 2 x 2 block, and the stencil is 1 exactly on
// the tagged pixels at full resolution and on the blocks holding a tagged pixel at half; the same
// whether the half-resolution mask comes from its own pass or from the downsample's (on a device
// whose fragment stages write the stencil).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/api/grd_context.h"
#include "engine/renderer/deferred/volumes.h"
#include "fx/scene/rt_fixture.h"

namespace {

constexpr uint32_t kW = 16, kH = 8;

// The pattern the G-buffer shader writes, on the CPU.
float depthAt(uint32_t x, uint32_t y) { return ((x + y) & 1) ? 0.2f + 0.01f * x + 0.001f * y : 0.9f; }
bool taggedAt(uint32_t x, uint32_t y) { return (x * 3 + y * 5) % 11 < 2; }

const char* kPattern = R"(
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  gl_FragDepth = ((p.x + p.y) & 1) != 0 ? 0.2 + 0.01 * float(p.x) + 0.001 * float(p.y) : 0.9;
  bool tagged = (p.x * 3 + p.y * 5) % 11 < 2;
  gbuffer_albedo = vec4(1.0);
  gbuffer_normal = gbufferEncodeNormal(vec3(0.0, 1.0, 0.0));
  uint bits = tagged ? GBUFFER_SURFACE_RAYTRACE : 0x7c00u;  // every other surface bit when untagged
  gbuffer_material_tags = gbufferEncodeMaterialTags(0.0, 0.5, 3, bits, 0xffffu);
  gbuffer_emissive = vec4(0.0);
}
)";

class RtDepthPrepTest : public RtFixture {
 protected:
  RtDepthPrepTest() : RtFixture(kW, kH) {}
  void checkPreparations(bool onepass);
};

TEST_F(RtDepthPrepTest, HalfDepthKeepsTheNearestAndTheStencilMarksTaggedPixels) {
  for (const bool onepass : {false, true}) {
    SCOPED_TRACE(onepass ? "depth and mask in one pass" : "depth and mask in two passes");
    if (onepass && !gfxContext().stencilExport) {
      EXPECT_FALSE(GenerateDownsampledDepthAndMask()) << "nothing done without the extension";
      continue;
    }
    checkPreparations(onepass);
  }
}

void RtDepthPrepTest::checkPreparations(bool onepass) {
  // The full depth-stencil starts cleared (the G-buffer pass rewrites its depth); stale marks in
  // the half-resolution one must not survive the downsample's clear.
  txtClearDepth(currentDepth()->id, 1.0f);
  writeGBuffer("pattern", kPattern);
  txtClearDepth(currentHalfDepth()->id, 0.0f);
  if (onepass) {
    ASSERT_TRUE(GenerateDownsampledDepthAndMask());
    CopyRTMaterialPropertyToStencil(true, false);
  } else {
    GenerateDownsampledDept();
    CopyRTMaterialPropertyToStencil();
  }

  const std::vector<float> full = readDepth(currentDepth());
  ASSERT_EQ(full.size(), (size_t)kW * kH);
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) ASSERT_FLOAT_EQ(full[y * kW + x], depthAt(x, y)) << x << "," << y;

  TextureDesc* halfDepth = currentHalfDepth();
  ASSERT_EQ(halfDepth->width, kW / 2);
  ASSERT_EQ(halfDepth->height, kH / 2);
  const std::vector<float> half = readDepth(halfDepth);
  const std::vector<uint8_t> fullStencil = readStencilOnes(currentDepth());
  const std::vector<uint8_t> halfStencil = readStencilOnes(halfDepth);

  int wrongDepth = 0, wrongFull = 0, wrongHalf = 0, halfMarked = 0;
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x)
      if (fullStencil[y * kW + x] != (taggedAt(x, y) ? 1 : 0)) ++wrongFull;
  for (uint32_t y = 0; y < kH / 2; ++y)
    for (uint32_t x = 0; x < kW / 2; ++x) {
      float nearest = 1.0f;
      bool anyTagged = false;
      for (uint32_t dy = 0; dy < 2; ++dy)
        for (uint32_t dx = 0; dx < 2; ++dx) {
          nearest = std::min(nearest, depthAt(2 * x + dx, 2 * y + dy));
          anyTagged = anyTagged || taggedAt(2 * x + dx, 2 * y + dy);
        }
      // Within the depth format's step (24-bit where the device packs depth with stencil).
      if (std::fabs(half[y * (kW / 2) + x] - nearest) > 0x1p-23f) ++wrongDepth;
      if (halfStencil[y * (kW / 2) + x] != (anyTagged ? 1 : 0)) ++wrongHalf;
      halfMarked += anyTagged ? 1 : 0;
    }
  EXPECT_EQ(wrongDepth, 0) << "half depth (0,0) " << half[0];
  EXPECT_EQ(wrongFull, 0);
  EXPECT_EQ(wrongHalf, 0);
  // The pattern has both kinds of block, so neither mask can pass by being all ones or zeros.
  EXPECT_GT(halfMarked, 0);
  EXPECT_LT(halfMarked, (int)(kW * kH / 4));
}

}  // namespace
