// Mips made on the GPU, textures from files and cube maps from panoramas, read back and compared
// with references computed here.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "drawing/draw_fixture.h"
#include "engine/api/envmap.h"
#include "engine/api/grd_commands.h"
#include "engine/api/image.h"
#include "engine/pipeline/texture_mips.h"
#include "engine/api/texture_upload.h"
#include "engine/core/half.h"

namespace {

namespace fs = std::filesystem;

// The engine's own shaders, copied into the test's asset folder.
class MipsTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    const fs::path source = testpaths::data_dir() / "../../assets/shaders";
    for (const char* file : {"ffx/SPDIntegrationLinearSampler.glsl", "blurcube.comp"})
      testpaths::write_file(assets.path / "shaders" / file, testpaths::read_file(source / file));
  }
};

// Channel values of one mip, as floats, for the formats the tests use.
std::vector<float> readMip(uint32_t textureId, uint32_t mip) {
  const std::vector<uint8_t> bytes = gpu_read_texture(textureId, mip);
  const uint32_t format = txtTableGet(textureId).format;
  std::vector<float> out;
  if (format == VK_FORMAT_R16G16B16A16_SFLOAT || format == VK_FORMAT_R16_SFLOAT) {
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      uint16_t h;
      std::memcpy(&h, &bytes[i], 2);
      out.push_back(HalfToFloat(h));
    }
  } else {
    for (uint8_t b : bytes) out.push_back(b / 255.0f);
  }
  return out;
}

// The mip chain a box filter makes from `level0` (w x h, `channels` floats a texel): texel
// (x, y) of mip m averages texels (2x..2x+1, 2y..2y+1) of mip m - 1, coordinates held to that
// mip's size.
std::vector<std::vector<float>> referenceChain(const std::vector<float>& level0, uint32_t w, uint32_t h,
                                               uint32_t channels, uint32_t mips) {
  std::vector<std::vector<float>> chain{level0};
  for (uint32_t m = 1; m < mips; ++m) {
    const uint32_t pw = std::max(1u, w >> (m - 1)), ph = std::max(1u, h >> (m - 1));
    const uint32_t cw = std::max(1u, w >> m), ch = std::max(1u, h >> m);
    const std::vector<float>& prev = chain.back();
    std::vector<float> next((size_t)cw * ch * channels);
    for (uint32_t y = 0; y < ch; ++y)
      for (uint32_t x = 0; x < cw; ++x)
        for (uint32_t c = 0; c < channels; ++c) {
          float sum = 0;
          for (uint32_t j = 0; j < 2; ++j)
            for (uint32_t i = 0; i < 2; ++i) {
              const uint32_t sx = std::min(2 * x + i, pw - 1), sy = std::min(2 * y + j, ph - 1);
              sum += prev[((size_t)sy * pw + sx) * channels + c];
            }
          next[((size_t)y * cw + x) * channels + c] = sum / 4;
        }
    chain.push_back(std::move(next));
  }
  return chain;
}

// Writes a Radiance HDR file (run-length form, literal runs) of rgb floats.
void writeHdr(const fs::path& path, const std::vector<float>& rgb, uint32_t w, uint32_t h) {
  std::string out = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(h) + " +X " + std::to_string(w) + "\n";
  std::vector<uint8_t> channels[4];
  for (uint32_t y = 0; y < h; ++y) {
    for (auto& c : channels) c.assign(w, 0);
    for (uint32_t x = 0; x < w; ++x) {
      const float* p = &rgb[((size_t)y * w + x) * 3];
      const float v = std::max(p[0], std::max(p[1], p[2]));
      if (v < 1e-32f) continue;
      int e;
      const float scale = std::frexp(v, &e) * 256.0f / v;
      for (int c = 0; c < 3; ++c) channels[c][x] = (uint8_t)std::min(255.0f, p[c] * scale);
      channels[3][x] = (uint8_t)(e + 128);
    }
    out += {2, 2, (char)(w >> 8), (char)(w & 255)};
    for (auto& c : channels)
      for (uint32_t x = 0; x < w; x += 128) {
        const uint32_t n = std::min(128u, w - x);
        out += (char)n;
        out.append(reinterpret_cast<const char*>(&c[x]), n);
      }
  }
  testpaths::write_file(path, out);
}

}  // namespace

// A black and white checker averages to grey at the last mip, whether the cells vanish in the
// first mip (1 texel) or only in the last group's levels (128 texels: tiles are single-coloured
// and the cells survive to mip 7).
TEST_F(MipsTest, CheckerAveragesToGrey) {
  for (uint32_t cell : {1u, 128u}) {
    SCOPED_TRACE("cell " + std::to_string(cell));
    CpuImage* image = imgCreate(256, 256, IMAGE_TYPE_RGBA8);
    for (uint32_t y = 0; y < 256; ++y)
      for (uint32_t x = 0; x < 256; ++x)
        std::memset(image->pixels + ((size_t)y * 256 + x) * 4, ((x / cell + y / cell) & 1) ? 255 : 0, 4);
    TextureDesc* texture = txtCreateWithMips("checker", TEXTURE_2D, 256, 256, IMAGE_TYPE_RGBA8);
    textures.push_back(texture);
    ASSERT_EQ(texture->mips, 9u);
    ASSERT_TRUE(txtUpdate(texture, image));
    EXPECT_TRUE(txtGenerateMips(texture));
    for (float v : readMip(texture->id, 8)) EXPECT_NEAR(v, 0.5f, 1.0f / 255);
    if (cell == 128) {
      const std::vector<float> mip7 = readMip(texture->id, 7);
      ASSERT_EQ(mip7.size(), 16u);
      for (int t = 0; t < 4; ++t) EXPECT_EQ(mip7[t * 4], (t == 1 || t == 2) ? 1.0f : 0.0f) << t;
    }
    // Made again from new pixels: the counter starts over, so the last group's mips follow.
    std::memset(image->pixels, 255, 256 * 256 * 4);
    ASSERT_TRUE(txtUpdate(texture, image));
    txtGenerateMips(texture);
    EXPECT_EQ(readMip(texture->id, 8), std::vector<float>(4, 1.0f));
    imgFree(image);
  }
}

// Uniform 2x2 blocks come out exactly at mip 1; every mip of sizes that do not halve evenly,
// of thin textures and of several formats matches the box-filter chain.
TEST_F(MipsTest, MipsMatchTheBoxFilterChain) {
  struct Case {
    uint32_t w, h;
    int type;
    uint32_t blocks;  // > 1: uniform blocks of this size
  } cases[] = {
      {64, 64, IMAGE_TYPE_RGBA8, 2},    {300, 200, IMAGE_TYPE_RGBA8, 1}, {300, 200, IMAGE_TYPE_RGBA16F, 1},
      {256, 16, IMAGE_TYPE_RGBA8, 1},   {4100, 9, IMAGE_TYPE_RGBA8, 1},  {5, 3, IMAGE_TYPE_RGBA8, 1},
      {70, 130, IMAGE_TYPE_R8, 1},
  };
  std::mt19937 random(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " type " + std::to_string(c.type));
    CpuImage* image = imgCreate(c.w, c.h, c.type);
    const uint32_t channels = c.type == IMAGE_TYPE_R8 ? 1 : 4;
    std::vector<float> level0((size_t)c.w * c.h * channels);
    for (uint32_t y = 0; y < c.h; ++y)
      for (uint32_t x = 0; x < c.w; ++x)
        for (uint32_t ch = 0; ch < channels; ++ch) {
          // Blocks repeat the value of their top-left texel.
          const size_t i = ((size_t)y * c.w + x) * channels + ch;
          const size_t from = ((size_t)(y / c.blocks * c.blocks) * c.w + x / c.blocks * c.blocks) * channels + ch;
          float v = from == i ? (float)(random() % 256) / 255.0f : level0[from];
          if (c.type == IMAGE_TYPE_RGBA16F) {
            const uint16_t h = FloatToHalf(v * 4.0f);
            std::memcpy(image->pixels + i * 2, &h, 2);
            v = HalfToFloat(h);
          } else {
            image->pixels[i] = (uint8_t)std::lround(v * 255.0f);
          }
          level0[i] = v;
        }
    TextureDesc* texture = txtCreateWithMips("chain", TEXTURE_2D, c.w, c.h, c.type);
    textures.push_back(texture);
    ASSERT_TRUE(txtUpdate(texture, image));
    imgFree(image);
    txtGenerateMips(texture);
    const auto chain = referenceChain(level0, c.w, c.h, channels, texture->mips);
    const float tolerance = c.type == IMAGE_TYPE_RGBA16F ? 4.0f / 255 : c.blocks > 1 ? 0.0f : 2.0f / 255;
    for (uint32_t m = 1; m < texture->mips; ++m) {
      const std::vector<float> got = readMip(texture->id, m);
      ASSERT_EQ(got.size(), chain[m].size()) << "mip " << m;
      int wrong = 0;
      float worst = 0;
      for (size_t i = 0; i < got.size(); ++i) {
        const float d = std::fabs(got[i] - chain[m][i]);
        worst = std::max(worst, d);
        wrong += d > tolerance;
      }
      EXPECT_EQ(wrong, 0) << "mip " << m << ": worst difference " << worst * 255 << "/255";
      if (c.blocks > 1) break;  // exactness is claimed for mip 1
    }
  }
}

// A texture with one mip gets no work: nothing is recorded, not even its layout change.
TEST_F(MipsTest, OneMipTextureRecordsNothing) {
  TextureDesc* texture = txtCreate("single mip", TEXTURE_2D, 64, 64, IMAGE_TYPE_RGBA8);
  textures.push_back(texture);
  const uint32_t layout = txtTableGet(texture->id).layout;
  EXPECT_TRUE(txtGenerateMips(texture));
  EXPECT_EQ(txtTableGet(texture->id).layout, layout);
  EXPECT_TRUE(txtGenerateMips(nullptr));
}

TEST_F(MipsTest, PngFromDiskLoadsWithItsPixelsAndMips) {
  std::vector<uint8_t> rgba(16 * 8 * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = (uint8_t)((i * 37 + 11) & 0xff);
  for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  fs::create_directories(assets.path / "textures");
  ASSERT_TRUE(writePng((assets.path / "textures/tile.png").string(), rgba, 16, 8));
  TextureDesc* texture = txtLoad("tile", "textures/tile.png");
  ASSERT_NE(texture, nullptr);
  textures.push_back(texture);
  EXPECT_EQ(texture->mips, 5u);
  EXPECT_EQ(texture->colorFlag, 1);
  EXPECT_EQ(texture->sampledOnly, 1);
  EXPECT_EQ(gpu_read_texture(texture->id, 0), rgba);
  txtGenerateMips(texture);
  const std::vector<uint8_t> mip1 = gpu_read_texture(texture->id, 1);
  ASSERT_EQ(mip1.size(), 8u * 4 * 4);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 8; ++x)
      for (uint32_t c = 0; c < 4; ++c) {
        int sum = 0;
        for (uint32_t j = 0; j < 2; ++j)
          for (uint32_t i = 0; i < 2; ++i) sum += rgba[((2 * y + j) * 16 + 2 * x + i) * 4 + c];
        EXPECT_NEAR(mip1[(y * 8 + x) * 4 + c], sum / 4.0, 1.0) << x << "," << y << " channel " << c;
      }
  LogCapture log;
  EXPECT_EQ(txtLoad("missing", "textures/missing.png"), nullptr);
  EXPECT_EQ(txtLoadCube("missing", "textures/missing.hdr"), nullptr);
}

// A panorama coloured by direction ((d + 1) / 2), loaded as a cube and sampled through a
// samplerCube: the axes and directions between them read back their own colours, and the
// blurred mips hold finite, non-zero texels.
TEST_F(MipsTest, CubeFromPanoramaFacesTheRightWay) {
  const uint32_t W = 256, H = 128;
  std::vector<float> rgb((size_t)W * H * 3);
  const float pi = 3.14159265f;
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) {
      const float lon = ((float)x / (W - 1) * 2 - 1) * pi, lat = ((float)y / (H - 1) * 2 - 1) * pi / 2;
      const float d[3] = {std::cos(lat) * std::cos(lon), -std::sin(lat), -std::cos(lat) * std::sin(lon)};
      for (int c = 0; c < 3; ++c) rgb[((size_t)y * W + x) * 3 + c] = (d[c] + 1) / 2;
    }
  writeHdr(assets.path / "env/test.hdr", rgb, W, H);
  TextureDesc* cube = txtLoadCube("environment", "env/test.hdr");
  ASSERT_NE(cube, nullptr);
  textures.push_back(cube);
  EXPECT_EQ(cube->kind, TEXTURE_CUBE);
  EXPECT_EQ(cube->width, 1024u);
  EXPECT_EQ(cube->mips, 11u);

  const float dirs[10][4] = {{1, 0, 0, 0},  {-1, 0, 0, 0},       {0, 1, 0, 0},      {0, -1, 0, 0},
                             {0, 0, 1, 0},  {0, 0, -1, 0},       {0.8f, 0.5f, -0.3f, 0}, {-0.2f, -0.6f, 0.7f, 0},
                             {0.4f, 0.9f, 0.3f, 0}, {-0.7f, 0.1f, -0.6f, 0}};
  ShaderProgram* program = computeProgram("sample_cube", R"(#version 460
layout(local_size_x = 1) in;
uniform samplerCube s_cube;
layout(std140) uniform Directions { vec4 dirs[10]; };
layout(std430) buffer Result { vec4 colors[10]; };
void main() {
  for (int i = 0; i < 10; ++i) colors[i] = textureLod(s_cube, dirs[i].xyz, 0.0);
}
)");
  GpuBuffer* result = gpubufferCreate("Result", sizeof dirs);
  buffers.push_back(result);
  {
    RenderContext context;
    ASSERT_TRUE(BeginRenderCompute(context, program));
    ResourceSet set;
    set["Directions"] = BufferBinding{0, dirs, sizeof dirs, 0};
    set["Result"] = BufferBinding{1, result, 0, 0};
    BindBuffers(context, set);
    TextureSet images;
    images["s_cube"] = ImageBinding::fromTexture(cube, SAMPLER_LINEAR_CLAMP);
    BindImages(context, images);
    ASSERT_TRUE(Dispatch(context, 1, 1, 1));
    BarrierUsedResources(context);
    EndRender(context);
  }
  const std::vector<uint8_t> bytes = gpu_read_buffer(result, 0, sizeof dirs);
  const float* got = reinterpret_cast<const float*>(bytes.data());
  for (int i = 0; i < 10; ++i) {
    const float len = std::sqrt(dirs[i][0] * dirs[i][0] + dirs[i][1] * dirs[i][1] + dirs[i][2] * dirs[i][2]);
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(got[i * 4 + c], (dirs[i][c] / len + 1) / 2, 0.02) << "direction " << i << " channel " << c;
  }

  // Every texel of mips 1 to 10, fetched at its centre direction with a nearest sampler: counts
  // of texels that are not finite, not positive or not opaque, and the last mip of face +X.
  ShaderProgram* check = computeProgram("check_cube", R"(#version 460
layout(local_size_x = 8, local_size_y = 8) in;
uniform samplerCube s_cube;
layout(std140) uniform CheckParams { uint mip; uint size; };
layout(std430) buffer Bad { uint bad[16]; vec4 last; };
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  int face = int(gl_GlobalInvocationID.z);
  if (p.x >= int(size) || p.y >= int(size)) return;
  vec2 st = (vec2(p) + 0.5) / float(size) * 2.0 - 1.0;
  vec3 d[6] = vec3[6](vec3(1, -st.y, -st.x), vec3(-1, -st.y, st.x), vec3(st.x, 1, st.y),
                      vec3(st.x, -1, -st.y), vec3(st.x, -st.y, 1), vec3(-st.x, -st.y, -1));
  vec4 c = textureLod(s_cube, d[face], float(mip));
  float sum = c.r + c.g + c.b;
  if (isnan(sum) || isinf(sum) || sum <= 0.0 || c.a != 1.0) atomicAdd(bad[mip], 1u);
  if (mip == 10u && face == 0) last = c;
}
)");
  GpuBuffer* bad = gpubufferCreate("Bad", 16 * 4 + 16);
  buffers.push_back(bad);
  for (uint32_t m = 1; m < cube->mips; ++m) {
    const uint32_t params[2] = {m, std::max(1u, 1024u >> m)};
    RenderContext context;
    ASSERT_TRUE(BeginRenderCompute(context, check));
    ResourceSet set;
    set["CheckParams"] = BufferBinding{0, params, sizeof params, 0};
    set["Bad"] = BufferBinding{1, bad, 0, 0};
    BindBuffers(context, set);
    TextureSet images;
    images["s_cube"] = ImageBinding::fromTexture(cube, SAMPLER_NEAREST_BORDER_MIPS);
    BindImages(context, images);
    ASSERT_TRUE(Dispatch(context, (params[1] + 7) / 8, (params[1] + 7) / 8, 6));
    BarrierUsedResources(context);
    EndRender(context);
  }
  const std::vector<uint8_t> counts = gpu_read_buffer(bad, 0, 16 * 4 + 16);
  const uint32_t* badCounts = reinterpret_cast<const uint32_t*>(counts.data());
  for (uint32_t m = 1; m < cube->mips; ++m) EXPECT_EQ(badCounts[m], 0u) << "mip " << m;
  // The last mip of the +X face is a lobe a radian wide around +X: redder than the sphere's
  // average grey, green and blue balanced around it.
  const float* last = reinterpret_cast<const float*>(counts.data() + 64);
  EXPECT_GT(last[0], 0.65f);
  EXPECT_LT(last[0], 0.9f);
  EXPECT_NEAR(last[1], 0.5f, 0.05f);
  EXPECT_NEAR(last[2], 0.5f, 0.05f);
}

TEST_F(MipsTest, CubeWithOneMipIsReported) {
  TextureDesc* cube = txtCreate("flat cube", TEXTURE_CUBE, 8, 8, IMAGE_TYPE_RGBA16F);
  textures.push_back(cube);
  const uint32_t layout = txtTableGet(cube->id).layout;
  LogCapture log;
  txtFilterCubemap(cube, 2.0f);
  EXPECT_EQ(log.count("Cubemap didn't have mips assigned to it"), 1) << log.text();
  EXPECT_EQ(txtTableGet(cube->id).layout, layout);
}

TEST(ImageBindingList, EntriesInOrder) {
  TextureDesc a, b;
  a.id = 4;
  a.type = IMAGE_TYPE_RGBA16F;
  b.id = 9;
  ImageBinding binding = ImageBinding::fromTextureMipList({{&a, 1}, {&b, 3}, {&a, 2}});
  EXPECT_EQ(binding.imageType, IMAGE_TYPE_RGBA16F);
  EXPECT_EQ(binding.flags, 0);
  EXPECT_EQ(binding.layer, -1);
  ASSERT_EQ(binding.textures.size(), 3u);
  EXPECT_EQ(binding.textures[1].texture, 9u);
  EXPECT_EQ(binding.textures[1].mip, 3);
  EXPECT_EQ(binding.textures[2].mip, 2);
}
