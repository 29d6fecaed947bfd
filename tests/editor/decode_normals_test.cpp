// The "Deferred" window's normal view: "shaders/decode_normals.fsh" over the composite quad, as
// the window draws it into its 768 by 432 preview, from an r32ui G-buffer normal target.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/api/grd_commands.h"
#include "engine/api/image.h"
#include "engine/api/image_types.h"
#include "engine/api/texture_upload.h"
#include "engine/renderer/deferred/draw_quad.h"
#include "engine/shaders/shader.h"
#include "support/gpu/renderer_fixture.h"

namespace {

constexpr uint32_t kW = 768, kH = 432;

// The G-buffer's octahedral encoding of a unit normal (x in bits 0..14, y in bits 15..29).
uint32_t encodeNormal(float x, float y, float z) {
  const float sum = std::fabs(x) + std::fabs(y) + std::fabs(z);
  float ex = x / sum, ey = y / sum;
  if (z < 0.0f) {
    const float wx = (1.0f - std::fabs(ey)) * (ex >= 0.0f ? 1.0f : -1.0f);
    const float wy = (1.0f - std::fabs(ex)) * (ey >= 0.0f ? 1.0f : -1.0f);
    ex = wx;
    ey = wy;
  }
  auto bits = [](float e) { return uint32_t(std::lround((e * 0.5f + 0.5f) * 32767.0f)); };
  return bits(ex) | (bits(ey) << 15);
}

class DecodeNormals : public RendererTest {
 protected:
  DecodeNormals() : RendererTest({.project = nullptr, .programs = false, .indirectBuilders = false}) {}
};

// A 2 x 2 source fills the preview one quadrant per texel (row 0 on top), each read back at its
// four inner corners: +X, +Y, no surface (mid-grey) and -Z (the folded half of the encoding).
TEST_F(DecodeNormals, ShowsEachTexelsNormalOverItsShareOfThePreview) {
  struct Case {
    const char* what;
    uint32_t encoded;
    Rgba8 want;
  };
  const Case cases[2][2] = {
      {{"+X", encodeNormal(1, 0, 0), {255, 128, 128, 255}}, {"+Y", encodeNormal(0, 1, 0), {128, 255, 128, 255}}},
      {{"no surface", 0x80000000u, {128, 128, 128, 255}}, {"-Z", encodeNormal(0, 0, -1), {128, 128, 0, 255}}},
  };
  TextureDesc* source = txtCreate("normals", TEXTURE_2D, 2, 2, IMAGE_TYPE_R32UI);
  textures.push_back(source);
  std::vector<uint32_t> texels;
  for (const auto& row : cases)
    for (const Case& c : row) texels.push_back(c.encoded);
  CpuImage image;
  image.pixels = reinterpret_cast<uint8_t*>(texels.data());
  image.width = image.height = 2;
  image.type = IMAGE_TYPE_R32UI;
  ASSERT_TRUE(txtUpdate(source, &image));

  ShaderProgram* program =
      shaderProgramFromStageFiles("shaders/basic_composite.vsh", "shaders/decode_normals.fsh", "", "", "", {});
  programs.push_back(program);
  ASSERT_FALSE(program->error);
  const float clear[4] = {1, 0, 1, 1};
  Target target = colorTarget(kW, kH, IMAGE_TYPE_RGBA8, clear);
  RenderState state = currentRenderState();
  state.cull = 2;
  state.depthTest = 0;
  state.depthWrite = 0;
  state.colorWrite = 1;
  {
    RenderContext context;
    ASSERT_TRUE(BeginRenderGfx(context, program, target.framebuffer, state));
    EXPECT_TRUE(DrawQuad(context, source, nullptr));
    EndRender(context);
  }
  const std::vector<uint8_t> pixels = gpu_read_texture(target.texture->id);
  writePng("decode_normals.png", pixels, kW, kH);
  for (uint32_t ty = 0; ty < 2; ++ty)
    for (uint32_t tx = 0; tx < 2; ++tx) {
      const Case& c = cases[ty][tx];
      const uint32_t x0 = tx * kW / 2, y0 = ty * kH / 2;
      for (uint32_t x : {x0, x0 + kW / 2 - 1})
        for (uint32_t y : {y0, y0 + kH / 2 - 1}) {
          const Rgba8 got = pixelAt(pixels, kW, x, y);
          EXPECT_TRUE(std::abs(got.r - c.want.r) <= 1 && std::abs(got.g - c.want.g) <= 1 &&
                      std::abs(got.b - c.want.b) <= 1 && got.a == 255)
              << c.what << " at " << x << "," << y << ": " << int(got.r) << "," << int(got.g) << "," << int(got.b)
              << "," << int(got.a);
        }
    }
}

}  // namespace
