// Textures past the device's limits: every creation past a limit is refused with a message and
// makes no image, and the loaders behind the resources file end such files in a message.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/pipeline/texture_mips.h"
#include "engine/scene/loaders/loader_fixture.h"
#include "engine/scene/loaders/resources_file.h"
#include "support/gpu/draw_fixture.h"
#include "support/log_capture.h"
#include "system/vulkan/VulkanDevice.h"

namespace fs = std::filesystem;

namespace {

const VkPhysicalDeviceLimits& limits() { return gfxContext().device->properties.limits; }

class TextureLimitsTest : public LoaderTest {
 protected:
  void SetUp() override {
    LoaderTest::SetUp();
    const fs::path source = testpaths::data_dir() / "../../assets/shaders";
    for (const char* file : {"ffx/SPDIntegrationLinearSampler.glsl", "blurcube.comp"})
      testpaths::write_file(assets.path / "shaders" / file, testpaths::read_file(source / file));
  }

  // Every texture image that exists now lies within the device's limits.
  void expectAllWithinLimits() {
    TextureDesc* probe = txtCreate("probe", TEXTURE_2D, 1, 1, IMAGE_TYPE_RGBA8);
    ASSERT_NE(probe->id, 0u);
    for (uint32_t id = 1; id <= probe->id; ++id) {
      const TextureGpuRecord* r = txtTableFind(id);
      if (!r || !r->image) continue;
      const uint32_t side = r->is3D ? limits().maxImageDimension3D
                            : r->cube ? limits().maxImageDimensionCube
                                      : limits().maxImageDimension2D;
      EXPECT_LE(std::max({r->width, r->height, r->depth}), side) << "texture <" << r->name << ">";
      EXPECT_LE(r->layers, limits().maxImageArrayLayers) << "texture <" << r->name << ">";
    }
    txtRelease(probe);
  }
};

uint32_t crc32(const uint8_t* data, size_t n) {
  uint32_t c = 0xffffffffu;
  for (size_t i = 0; i < n; ++i) {
    c ^= data[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// A PNG of `width` x 1 black pixels whose header then claims `claimedHeight` rows.
void writePngClaiming(const fs::path& path, uint32_t width, uint32_t claimedHeight) {
  ASSERT_TRUE(writePng(path.string(), std::vector<uint8_t>((size_t)width * 4, 0), width, 1));
  std::string bytes = testpaths::read_file(path);
  auto* p = reinterpret_cast<uint8_t*>(bytes.data());
  auto put = [](uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = (uint8_t)(v >> (24 - 8 * i));
  };
  put(p + 20, claimedHeight);              // IHDR: length, "IHDR", width, height, ...
  put(p + 29, crc32(p + 12, 4 + 13));      // CRC over the chunk type and its 13 bytes
  testpaths::write_file(path, bytes);
}

// A Radiance HDR file of width x height grey pixels (flat scanlines).
void writeFlatHdr(const fs::path& path, uint32_t width, uint32_t height) {
  std::string out = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " +
                    std::to_string(width) + "\n";
  for (size_t i = 0; i < (size_t)width * height; ++i) out += {(char)128, (char)128, (char)128, (char)129};
  testpaths::write_file(path, out);
}

}  // namespace

// Creations at a limit are made; one texel, layer or mip past it (or no texel, a cube with faces
// that are not square, or more bytes than the device makes an image of) is refused with a message and leaves the identifier 0.
TEST_F(TextureLimitsTest, CreationPastTheLimitsIsRefused) {
  const uint32_t max2D = limits().maxImageDimension2D, maxCube = limits().maxImageDimensionCube,
                 max3D = limits().maxImageDimension3D, maxLayers = limits().maxImageArrayLayers;
  const struct Case {
    const char* what;
    int kind;  // 0: 2D array
    uint32_t width, height, depth, layers, mips;
    bool made;
  } cases[] = {
      {"2D at the limit", TEXTURE_2D, max2D, 1, 1, 1, 1, true},
      {"2D one wider", TEXTURE_2D, max2D + 1, 1, 1, 1, 1, false},
      {"2D one taller", TEXTURE_2D, 1, max2D + 1, 1, 1, 1, false},
      {"2D without texels", TEXTURE_2D, 0, 4, 1, 1, 1, false},
      {"2D with a mip too many", TEXTURE_2D, 4, 4, 1, 1, 4, false},
      {"cube", TEXTURE_CUBE, 8, 8, 1, 6, 4, true},
      {"cube one wider", TEXTURE_CUBE, maxCube + 1, maxCube + 1, 1, 6, 1, false},
      {"cube with oblong faces", TEXTURE_CUBE, 8, 4, 1, 6, 1, false},
      {"3D one deeper", TEXTURE_3D, 4, 4, max3D + 1, 1, 1, false},
      {"3D one wider", TEXTURE_3D, max3D + 1, 4, 4, 1, 1, false},
      {"3D at the limit, too many bytes", TEXTURE_3D, max3D, max3D, max3D, 1, 1, false},
      {"array at the limit", 0, 4, 4, 1, maxLayers, 1, true},
      {"array with a layer too many", 0, 4, 4, 1, maxLayers + 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    uint32_t id = 0;
    if (c.kind == 0) {
      TextureArrayDesc desc;
      desc.width = c.width, desc.height = c.height, desc.layers = c.layers, desc.mips = c.mips;
      desc.type = IMAGE_TYPE_R8;
      desc.name = c.what;
      txtCreateArrayGPU(desc);
      id = desc.id;
    } else {
      TextureDesc desc;
      txtDescInit(desc, c.kind);
      desc.width = c.width, desc.height = c.height, desc.depth = c.depth, desc.mips = c.mips;
      desc.type = IMAGE_TYPE_R8;
      desc.name = c.what;
      txtCreateGPU(desc);
      id = desc.id;
    }
    if (c.made) {
      EXPECT_NE(id, 0u) << log.text();
      if (id) txtDestroyGPU(id);
    } else {
      EXPECT_EQ(id, 0u);
      EXPECT_EQ(log.count("is not created"), 1) << log.text();
    }
  }
}

// Files whose images pass the limits, as the resources file loads them: a 1 x 32768 panorama
// gives its cube and a bounded preview (reported); a PNG wider than a texture can be, and one
// whose header claims 20000 x 20000 pixels, end in a message and no texture. No image past the
// limits exists afterwards.
TEST_F(TextureLimitsTest, FilesPastTheLimitsEndInAMessage) {
  ASSERT_LT(limits().maxImageDimension2D, 20000u);
  fs::create_directories(assets.path / "big");
  writeFlatHdr(assets.path / "big/strip.hdr", 1, 32768);
  writePngClaiming(assets.path / "big/wide.png", 20000, 1);
  writePngClaiming(assets.path / "big/huge.png", 20000, 20000);
  testpaths::write_file(assets.path / "projects/big/resources.json", R"({
    "envmap_resources": [{"name": "strip", "path": "big/strip.hdr"}],
    "texture_resources": [{"name": "wide", "path": "big/wide.png"}, {"name": "huge", "path": "big/huge.png"}]
})");
  LogCapture log;
  LoadResources(currentResources, "projects/big/resources.json");

  auto* strip = static_cast<EnvMapResource*>(get_by_name_type("strip", ResourceType_EnvMap));
  ASSERT_NE(strip, nullptr);
  ASSERT_NE(strip->cubeMap, nullptr);
  EXPECT_NE(strip->cubeMap->id, 0u);
  ASSERT_NE(strip->thumbnail, nullptr);
  EXPECT_NE(strip->thumbnail->id, 0u);
  EXPECT_EQ(strip->thumbnail->width, 64u);
  EXPECT_EQ(strip->thumbnail->height, 256u);
  EXPECT_EQ(log.count("A preview of 2097152 rows was asked for a 1x32768 panorama; it gets 256"), 1) << log.text();

  for (const char* name : {"wide", "huge"}) {
    auto* texture = static_cast<TextureResource*>(get_by_name_type(name, ResourceType_Texture));
    ASSERT_NE(texture, nullptr) << name;
    EXPECT_TRUE(!texture->texture || !texture->texture->id) << name;
  }
  EXPECT_EQ(log.count("Texture <wide> (20000x1x1, 15 mips, 1 layers) is not created"), 1) << log.text();
  EXPECT_EQ(log.count("Unable to decode PNG <big/huge.png>"), 1) << log.text();
  expectAllWithinLimits();

  // The same PNG through the texture loader: no texture.
  EXPECT_EQ(txtLoad("wide", "big/wide.png"), nullptr);
}
