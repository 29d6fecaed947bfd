// Mips made on the GPU, textures from files and cube maps from panoramas, read back and compared
// with references computed here.
// Sections: cube texels; the fixture and reference mips; mips on the GPU; textures from files;
// cube maps from panoramas; the image binding list.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

#include "engine/api/envmap.h"
#include "engine/api/grd_commands.h"
#include "engine/api/image.h"
#include "engine/api/texture_upload.h"
#include "engine/core/half.h"
#include "engine/pipeline/texture_mips.h"
#include "support/gpu/draw_fixture.h"

namespace {

namespace fs = std::filesystem;

// ---- cube texels: the sampler's face layout, Vulkan order +X, -X, +Y, -Y, +Z, -Z ----------------

struct Dir {
  double x, y, z;
};
double dot(Dir a, Dir b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Dir normalized(Dir d) {
  const double l = std::sqrt(dot(d, d));
  return {d.x / l, d.y / l, d.z / l};
}

struct CubeTexel {
  int face, x, y;
  bool operator==(const CubeTexel& o) const { return face == o.face && x == o.x && y == o.y; }
};

// Direction through face coordinates (s, t) in [-1, 1] (beyond it: past the face's edge).
Dir faceDirection(int face, double s, double t) {
  switch (face) {
    case 0: return normalized({1, -t, -s});
    case 1: return normalized({-1, -t, s});
    case 2: return normalized({s, 1, t});
    case 3: return normalized({s, -1, -t});
    case 4: return normalized({s, -t, 1});
    default: return normalized({-s, -t, -1});
  }
}

// Centre of texel (x, y), offset by (dx, dy) texels, of a face of n texels.
Dir texelDirection(CubeTexel c, int n, int dx = 0, int dy = 0) {
  return faceDirection(c.face, (c.x + dx + 0.5) / n * 2 - 1, (c.y + dy + 0.5) / n * 2 - 1);
}

// The texel of a face of n texels that a direction falls in.
CubeTexel texelOf(Dir d, int n) {
  const double ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
  int face;
  double sc, tc, ma;
  if (ax >= ay && ax >= az) {
    face = d.x > 0 ? 0 : 1, sc = d.x > 0 ? -d.z : d.z, tc = -d.y, ma = ax;
  } else if (ay >= az) {
    face = d.y > 0 ? 2 : 3, sc = d.x, tc = d.y > 0 ? d.z : -d.z, ma = ay;
  } else {
    face = d.z > 0 ? 4 : 5, sc = d.z > 0 ? d.x : -d.x, tc = -d.y, ma = az;
  }
  auto index = [n](double v) { return std::clamp((int)std::floor((v + 1) / 2 * n), 0, n - 1); };
  return {face, index(sc / ma), index(tc / ma)};
}

// Solid angle of texel (x, y) of a face of n texels.
double texelSolidAngle(int n, int x, int y) {
  auto corner = [](double s, double t) { return std::atan2(s * t, std::sqrt(s * s + t * t + 1)); };
  const double s0 = 2.0 * x / n - 1, s1 = 2.0 * (x + 1) / n - 1, t0 = 2.0 * y / n - 1, t1 = 2.0 * (y + 1) / n - 1;
  return corner(s1, t1) - corner(s0, t1) - corner(s1, t0) + corner(s0, t0);
}

// One mip of a cube (first channel), indexed [face][y * n + x].
struct CubeMip {
  int n;
  std::vector<float> faces[6];
  float at(CubeTexel c) const { return faces[c.face][(size_t)c.y * n + c.x]; }
};

// The engine's own shaders, copied into the test's asset folder.
class MipsTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    const fs::path source = testpaths::data_dir() / "../../assets/shaders";
    for (const char* file : {"ffx/SPDIntegrationLinearSampler.glsl", "blurcube.comp"})
      testpaths::write_file(assets.path / "shaders" / file, testpaths::read_file(source / file));
  }

  // One mip of a cube texture, n texels a side: the first channel of every texel, fetched face
  // by face (cube images are not copied from).
  CubeMip readCubeMip(const TextureDesc* cube, uint32_t mip, int n) {
    if (!readFace) readFace = computeProgram("read_face", R"(#version 460
layout(local_size_x = 8, local_size_y = 8) in;
uniform sampler2D s_face;
layout(std140) uniform FaceParams { uint size; };
layout(std430) buffer Texels { float texels[]; };
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= int(size) || p.y >= int(size)) return;
  texels[p.y * int(size) + p.x] = texelFetch(s_face, p, 0).r;
}
)");
    const uint64_t bytes = (uint64_t)n * n * 4;
    GpuBuffer* texels = gpubufferCreate("Texels", bytes);
    CubeMip out{n, {}};
    for (int f = 0; f < 6; ++f) {
      const uint32_t size = (uint32_t)n;
      RenderContext context;
      if (!BeginRenderCompute(context, readFace)) break;
      ResourceSet set;
      set["FaceParams"] = BufferBinding::constants(&size, sizeof size);
      set["Texels"] = BufferBinding::whole(texels);
      BindBuffers(context, set);
      TextureSet images;
      ImageBinding face = ImageBinding::fromTextureMip(cube, (int)mip);
      face.flags |= IMAGE_BINDING_LAYER;
      face.layer = f;
      images["s_face"] = face;
      BindImages(context, images);
      Dispatch(context, (size + 7) / 8, (size + 7) / 8, 1);
      BarrierUsedResources(context);
      EndRender(context);
      const std::vector<uint8_t> raw = gpu_read_buffer(texels, 0, bytes);
      out.faces[f].resize((size_t)n * n);
      std::memcpy(out.faces[f].data(), raw.data(), bytes);
    }
    gpubufferDestroy(texels);
    return out;
  }

  ShaderProgram* readFace = nullptr;
};

// Channel values of one mip, as floats, for the formats the tests use.
std::vector<float> readMip(uint32_t textureId, uint32_t mip, uint32_t layer = 0) {
  const std::vector<uint8_t> bytes = gpu_read_texture(textureId, mip, layer);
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


template <typename Fn>
void eachTexel(int n, Fn fn) {
  for (int f = 0; f < 6; ++f)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) fn(CubeTexel{f, x, y});
}

// The 8 texels around one, across face edges where it lies on one.
std::vector<CubeTexel> neighbours(CubeTexel c, int n) {
  std::vector<CubeTexel> out;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      if (!dx && !dy) continue;
      const CubeTexel o = texelOf(texelDirection(c, n, dx, dy), n);
      if (!(o == c)) out.push_back(o);
    }
  return out;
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

// A colour texture holds sRGB-encoded red, green and blue, averaged as light: a black and white
// checker (alpha following it) gives 188 in every mip below 0, not the 128 of averaged codes;
// alpha is linear. The same pixels in a texture that is not marked as colour average to 128.
TEST_F(MipsTest, ColourTexturesAverageAsLight) {
  const struct Case {
    uint8_t colour;
    int rgb;
  } cases[] = {{1, 188}, {0, 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE("colour flag " + std::to_string(c.colour));
    CpuImage* image = imgCreate(64, 32, IMAGE_TYPE_RGBA8);
    for (uint32_t y = 0; y < 32; ++y)
      for (uint32_t x = 0; x < 64; ++x) std::memset(image->pixels + ((size_t)y * 64 + x) * 4, ((x + y) & 1) ? 255 : 0, 4);
    TextureDesc* texture = txtCreateWithMips("checker", TEXTURE_2D, 64, 32, IMAGE_TYPE_RGBA8);
    textures.push_back(texture);
    texture->colorFlag = c.colour;
    ASSERT_TRUE(txtUpdate(texture, image));
    imgFree(image);
    txtGenerateMips(texture);
    for (uint32_t m = 1; m < texture->mips; ++m) {
      const std::vector<uint8_t> mip = gpu_read_texture(texture->id, m);
      ASSERT_FALSE(mip.empty());
      int wrong = 0;
      for (size_t i = 0; i < mip.size(); ++i) wrong += std::abs((int)mip[i] - ((i % 4) == 3 ? 128 : c.rgb)) > 1;
      EXPECT_EQ(wrong, 0) << "mip " << m << " starts " << (int)mip[0] << ", " << (int)mip[3];
    }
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
  // A colour texture: red, green and blue averaged as light.
  auto toLinear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  auto toCode = [](double l) { return 255.0 * (l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055); };
  const std::vector<uint8_t> mip1 = gpu_read_texture(texture->id, 1);
  ASSERT_EQ(mip1.size(), 8u * 4 * 4);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 8; ++x)
      for (uint32_t c = 0; c < 4; ++c) {
        double sum = 0;
        for (uint32_t j = 0; j < 2; ++j)
          for (uint32_t i = 0; i < 2; ++i) {
            const double v = rgba[((2 * y + j) * 16 + 2 * x + i) * 4 + c] / 255.0;
            sum += c == 3 ? v : toLinear(v);
          }
        const double expected = c == 3 ? sum / 4 * 255 : toCode(sum / 4);
        EXPECT_NEAR(mip1[(y * 8 + x) * 4 + c], expected, 1.0) << x << "," << y << " channel " << c;
      }
  LogCapture log;
  EXPECT_EQ(txtLoad("missing", "textures/missing.png"), nullptr);
  EXPECT_EQ(txtLoadCube("missing", "textures/missing.hdr"), nullptr);
}

// A panorama coloured by direction ((d + 1) / 2), loaded as a cube and sampled through a
// samplerCube: the axes and directions between them read back their own colours, and the
// blurred mips hold finite, non-zero texels.
TEST_F(MipsTest, CubeFromPanoramaFacesTheRightWay) {
  const uint32_t W = 512, H = 256;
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
  // Eight face texels for each of the 512 panorama texels around the equator: the largest faces.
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
    set["Directions"] = BufferBinding::constants(dirs, sizeof dirs);
    set["Result"] = BufferBinding::whole(result);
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
  // of texels that are not finite, not positive or not opaque (alpha further than a half-float
  // step from one: the blur reads its samples through the sampler's filtering), and the last mip
  // of face +X.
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
  if (isnan(sum) || isinf(sum) || sum <= 0.0 || abs(c.a - 1.0) > 0.001) atomicAdd(bad[mip], 1u);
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
    set["CheckParams"] = BufferBinding::constants(params, sizeof params);
    set["Bad"] = BufferBinding::whole(bad);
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

// A 4 x 4 sun in a black 512 x 256 panorama, in several places: every blurred mip holds one
// lobe (one local maximum, plateaus of equal texels counting once) whose peak is the texel the
// sun's direction falls in or one next to it, and keeps mip 0's energy (texels weighted by their
// solid angle) to 5%.
TEST_F(MipsTest, CubeMipsKeepASmallSun) {
  const struct Case {
    const char* where;
    uint32_t x, y;
  } cases[] = {{"face centre", 126, 126}, {"near a cube corner", 190, 76}, {"near a pole", 300, 12}};
  const uint32_t W = 512, H = 256;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    std::vector<float> rgb((size_t)W * H * 3, 0.0f);
    for (uint32_t y = c.y; y < c.y + 4; ++y)
      for (uint32_t x = c.x; x < c.x + 4; ++x)
        for (int k = 0; k < 3; ++k) rgb[((size_t)y * W + x) * 3 + k] = 1000.0f;
    writeHdr(assets.path / "env/sun.hdr", rgb, W, H);
    TextureDesc* cube = txtLoadCube("sun", "env/sun.hdr");
    ASSERT_NE(cube, nullptr);
    textures.push_back(cube);
    ASSERT_EQ(cube->mips, 11u);

    // The sun's direction and energy from mip 0.
    const CubeMip top = readCubeMip(cube, 0, 1024);
    double energy0 = 0;
    Dir centroid{0, 0, 0};
    eachTexel(1024, [&](CubeTexel t) {
      const double e = top.at(t) * texelSolidAngle(1024, t.x, t.y);
      const Dir d = texelDirection(t, 1024);
      energy0 += e;
      centroid = {centroid.x + d.x * e, centroid.y + d.y * e, centroid.z + d.z * e};
    });
    ASSERT_GT(energy0, 0.0);
    const Dir sun = normalized(centroid);

    for (uint32_t m = 1; m < cube->mips; ++m) {
      SCOPED_TRACE("mip " + std::to_string(m));
      const int n = 1024 >> m;
      const CubeMip mip = readCubeMip(cube, m, n);
      double energy = 0;
      CubeTexel peak{0, 0, 0};
      eachTexel(n, [&](CubeTexel t) {
        energy += mip.at(t) * texelSolidAngle(n, t.x, t.y);
        if (mip.at(t) > mip.at(peak)) peak = t;
      });
      EXPECT_NEAR(energy / energy0, 1.0, 0.05);
      const float peakValue = mip.at(peak);
      ASSERT_GT(peakValue, 0.0f);
      // The lobe's deviation (2m texels of the mip, at most a radian) and the texel angle at a
      // face's centre: the peak lies within a quarter deviation and a texel and a half of the sun
      // (a flat top leaves its highest texel that much freedom).
      const double texel = 2.0 / n, deviation = std::min(2.0 * m * texel, 1.0);
      const double off = std::acos(std::clamp(dot(texelDirection(peak, n), sun), -1.0, 1.0));
      EXPECT_LE(off, 0.25 * deviation + 1.5 * texel)
          << "peak at face " << peak.face << " (" << peak.x << ", " << peak.y << "), " << off << " radians from the sun";
      // Local maxima above 1% of the peak; those within 2.5 texels of each other are one.
      std::vector<Dir> maxima;
      eachTexel(n, [&](CubeTexel t) {
        if (mip.at(t) < 0.01f * peakValue) return;
        for (CubeTexel o : neighbours(t, n))
          if (mip.at(o) > mip.at(t)) return;
        maxima.push_back(texelDirection(t, n));
      });
      std::vector<int> group(maxima.size());
      for (size_t i = 0; i < maxima.size(); ++i) group[i] = (int)i;
      std::function<int(int)> root = [&](int i) { return group[i] == i ? i : group[i] = root(group[i]); };
      for (size_t i = 0; i < maxima.size(); ++i)
        for (size_t j = 0; j < i; ++j)
          if (dot(maxima[i], maxima[j]) >= std::cos(2.5 * texel)) group[root((int)i)] = root((int)j);
      int lobes = 0;
      for (size_t i = 0; i < maxima.size(); ++i) lobes += root((int)i) == (int)i;
      EXPECT_EQ(lobes, 1);
    }
  }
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

// A small panorama (a sun and a sky gradient, 64 x 32) gets a 128 x 128 cube, not a 1024 one:
// sampled as the light pass samples it (mip roughness x (mips - 1)), it reads what a 1024 cube
// made and filtered from the same panorama reads, at every roughness.
TEST_F(MipsTest, SmallPanoramaCubeReadsAsTheFullSizeOneAtEveryRoughness) {
  const uint32_t W = 64, H = 32;
  CpuImage* panorama = imgCreate(W, H, IMAGE_TYPE_RGB32F);
  ASSERT_NE(panorama, nullptr);
  float* rgb = reinterpret_cast<float*>(panorama->pixels);
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) {
      const bool sun = x >= 20 && x < 23 && y >= 9 && y < 12;
      const float sky = 0.2f + 0.8f * float(H - 1 - y) / float(H - 1);
      for (int c = 0; c < 3; ++c) rgb[(size_t(y) * W + x) * 3 + c] = sun ? 40.0f : sky * (0.5f + 0.25f * float(c));
    }
  TextureDesc* small = txtCreateCubeFromPanorama("small", panorama);
  ASSERT_NE(small, nullptr);
  textures.push_back(small);
  EXPECT_EQ(small->width, 128u);
  EXPECT_EQ(small->mips, 8u);
  std::vector<CpuImage*> faces = ConvertEqurectToCubemap(panorama, 0, kEnvmapFaceSize);
  TextureDesc* full = txtCreateWithMips("full", TEXTURE_CUBE, kEnvmapFaceSize, kEnvmapFaceSize, faces[0]->type);
  ASSERT_NE(full, nullptr);
  textures.push_back(full);
  for (uint32_t f = 0; f < 6; ++f) {
    txtUpdate(full, faces[f], f);
    imgFree(faces[f]);
  }
  imgFree(panorama);
  txtFilterCubemap(full, 2.0f);

  constexpr int kDirs = 6, kRoughness = 6;
  const float dirs[kDirs][4] = {
      {1, 0, 0, 0},           {0, 1, 0, 0}, {0, -1, 0, 0}, {0.8f, 0.5f, -0.3f, 0}, {-0.2f, -0.6f, 0.7f, 0},
      {-0.7f, 0.1f, -0.6f, 0}};
  ShaderProgram* program = computeProgram("sample_by_roughness", R"(#version 460
layout(local_size_x = 1) in;
uniform samplerCube s_cube;
layout(std140) uniform Directions { vec4 dirs[6]; };
layout(std430) buffer Result { vec4 colors[36]; };
void main() {
  float last = float(textureQueryLevels(s_cube) - 1);
  for (int r = 0; r < 6; ++r)
    for (int i = 0; i < 6; ++i) colors[r * 6 + i] = textureLod(s_cube, dirs[i].xyz, float(r) / 5.0 * last);
}
)");
  auto sampled = [&](TextureDesc* cube) {
    GpuBuffer* result = gpubufferCreate("Result", sizeof(float) * 4 * kDirs * kRoughness);
    buffers.push_back(result);
    RenderContext context;
    EXPECT_TRUE(BeginRenderCompute(context, program));
    ResourceSet set;
    set["Directions"] = BufferBinding::constants(dirs, sizeof dirs);
    set["Result"] = BufferBinding::whole(result);
    BindBuffers(context, set);
    TextureSet images;
    images["s_cube"] = ImageBinding::fromTexture(cube, SAMPLER_LINEAR_CLAMP_MIPS);
    BindImages(context, images);
    EXPECT_TRUE(Dispatch(context, 1, 1, 1));
    BarrierUsedResources(context);
    EndRender(context);
    const std::vector<uint8_t> bytes = gpu_read_buffer(result, 0, sizeof(float) * 4 * kDirs * kRoughness);
    std::vector<float> out(size_t(4) * kDirs * kRoughness);
    std::memcpy(out.data(), bytes.data(), std::min(bytes.size(), out.size() * sizeof(float)));
    return out;
  };
  const std::vector<float> got = sampled(small), want = sampled(full);
  for (int r = 0; r < kRoughness; ++r)
    for (int i = 0; i < kDirs; ++i)
      for (int c = 0; c < 3; ++c) {
        const float a = got[size_t(r * kDirs + i) * 4 + c], b = want[size_t(r * kDirs + i) * 4 + c];
        EXPECT_NEAR(a, b, 0.05f * b + 0.01f) << "roughness " << r << "/5, direction " << i << ", channel " << c;
      }
}
