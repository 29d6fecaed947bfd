#pragma once
// Fixture of the drawing tests: the GPU test device, a fresh asset folder for the shader
// cache, programs built from text, colour targets and pixel checks.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_context.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "support/gpu/gpu_fixture.h"
#include "support/test_paths.h"

struct ShaderProgram;

class DrawTest : public GpuTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A vertex and fragment program from texts; fails the test when it does not build.
  ShaderProgram* graphicsProgram(const std::string& name, const std::string& vertex, const std::string& fragment);
  // A compute program from a file written into the asset folder.
  ShaderProgram* computeProgram(const std::string& name, const std::string& text);
  // A colour target of the size and type with a framebuffer around it, cleared to `clear`.
  struct Target {
    TextureDesc* texture = nullptr;
    GFXAPI::Framebuffer* framebuffer = nullptr;
  };
  Target colorTarget(uint32_t width, uint32_t height, int type, const float clear[4]);
  // The first channel of mip 0 of a 2D image (the depth of a depth target), one float per texel,
  // rows as stored. Depth images are no transfer sources: a compute program samples them.
  std::vector<float> readDepthTexels(const TextureDesc* t);

  testpaths::TempDir assets;
  std::string savedBase;
  std::vector<ShaderProgram*> programs;
  std::vector<TextureDesc*> textures;
  std::vector<GpuBuffer*> buffers;
  std::vector<GFXAPI::Framebuffer*> framebuffers;  // deleted at the end of the test
  ShaderProgram* depthReader = nullptr;            // built on the first depth read-back
};

// The compute program that reads the first channel of mip 0 of a 2D image (s_in) into a float
// buffer, and that read-back done with it built: one float per texel, rows as stored. Depth
// images are no transfer sources here, so they are sampled.
extern const char* const kDepthReaderSource;
std::vector<float> readDepthTexelsWith(ShaderProgram* reader, const TextureDesc* t);

struct Rgba8 {
  uint8_t r, g, b, a;
  bool operator==(const Rgba8& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};
// Pixel (x, y) of an rgba8 read-back, rows from the top of the image.
Rgba8 pixelAt(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t x, uint32_t y);
// Writes rgba8 pixels as a PNG for a person to look at; false when it cannot.
bool writePng(const std::string& path, const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height);

// Red, green and blue of every pixel of an rgba image of 8-bit, half or float channels (a
// presented picture, whatever its format), three floats a pixel, rows from the top.
std::vector<float> readRgb(const TextureDesc* image);
// Writes three floats a pixel, clamped to 0..1, as an 8-bit PNG; false when it cannot.
bool writeRgbPng(const std::string& path, const std::vector<float>& rgb, uint32_t width, uint32_t height);

// Shader texts shared by the tests.
namespace shaders {
// Positions from "VTXCoords" (three floats per vertex).
extern const char* kCoordsVertex;
// Colour from the uniform block "DrawParams".
extern const char* kColorFragment;
// Compute: writes half of "s_in" into the storage image "im_out", 8x8 groups.
extern const char* kHalveCompute;
}  // namespace shaders

// The colour count of an rgba8 read-back whose pixels equal `c` (alpha included).
int countPixels(const std::vector<uint8_t>& pixels, Rgba8 c);
