/*
 * Implements the drawing-test fixture and its helpers. SetUp points the asset base at the test's
 * temporary folder, and TearDown releases every program, texture, buffer and framebuffer the
 * helpers recorded, then restores the saved base. The program and target helpers push what they
 * create into those lists, so a test never frees them itself. Depth is read by a compute program
 * that samples the image into a storage buffer, then copied back through gpu_read_buffer. The free
 * functions turn read-back bytes into pixels or floats and write PNGs with libpng.
 */
#include "support/gpu/draw_fixture.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/core/data.h"
#include "engine/core/half.h"
#include "engine/shaders/shader.h"
#include "engine/shaders/shader_compile.h"

void DrawTest::SetUp() {
  GpuTest::SetUp();
  // The base is saved before it is replaced, so TearDown can put back the folder other tests
  // expect.
  savedBase = assetBasePath;
  dataSetBasePath(assets.str().c_str());
  shaderResetCacheFolder();
}

void DrawTest::TearDown() {
  // When the device is up, the base TearDown waits for the GPU to go idle before anything below is
  // released.
  GpuTest::TearDown();
  for (ShaderProgram* p : programs) shaderProgramRelease(p);
  for (TextureDesc* t : textures) txtRelease(t);
  for (GpuBuffer* b : buffers) gpubufferDestroy(b);
  for (GFXAPI::Framebuffer* fb : framebuffers) {
    // A framebuffer left current would point at freed memory after the delete, so the global is
    // cleared first.
    if (currentFramebuffer == fb) currentFramebuffer = nullptr;
    delete fb;
  }
  dataSetBasePath(savedBase.c_str());
  shaderResetCacheFolder();
}

ShaderProgram* DrawTest::graphicsProgram(const std::string& name, const std::string& vertex,
                                         const std::string& fragment) {
  // The program is recorded before the check, so it is released even when its build failed.
  ShaderProgram* p = shaderProgramFromText(name, vertex, fragment, {});
  programs.push_back(p);
  EXPECT_EQ(p->error, 0u) << "program " << name << " did not build";
  return p;
}

ShaderProgram* DrawTest::computeProgram(const std::string& name, const std::string& text) {
  // Compute programs load from a path under the asset base, so the text is first written there;
  // name "read_depth" becomes shaders/read_depth.comp.
  const std::string rel = "shaders/" + name + ".comp";
  testpaths::write_file(assets.path / rel, text);
  ShaderProgram* p = shaderProgramCompute(rel, {});
  programs.push_back(p);
  EXPECT_EQ(p->error, 0u) << "program " << name << " did not build";
  return p;
}

DrawTest::Target DrawTest::colorTarget(uint32_t width, uint32_t height, int type, const float clear[4]) {
  Target t;
  t.texture = txtCreate("test target", TEXTURE_2D, width, height, type);
  textures.push_back(t.texture);
  t.framebuffer = fbCreate("test framebuffer");
  framebuffers.push_back(t.framebuffer);
  fbAttach(t.framebuffer, FB_SLOT_COLOR0, t.texture);
  // The framebuffer stays current after return; TearDown clears the global if it still points
  // here.
  setcurrent(t.framebuffer);
  txtClearColor(t.texture->id, clear);
  return t;
}

const char* const kDepthReaderSource = R"(#version 460
layout(local_size_x = 8, local_size_y = 8) in;
uniform sampler2D s_in;
layout(std430) buffer ReadOut { float values[]; };
void main() {
  ivec2 size = textureSize(s_in, 0);
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x < size.x && p.y < size.y) values[p.y * size.x + p.x] = texelFetch(s_in, p, 0).r;
}
)";

std::vector<float> readDepthTexelsWith(ShaderProgram* reader, const TextureDesc* t) {
  // One float per texel: a 5x3 image needs 15 floats, 60 bytes.
  const uint32_t count = t->width * t->height;
  GpuBuffer* out = gpubufferCreate("ReadOut", count * 4);
  {
    // The context lives in its own block so it has ended before gpu_read_buffer, which fails the
    // test while a render context is current.
    RenderContext context;
    EXPECT_TRUE(BeginRenderCompute(context, reader));
    ResourceSet set;
    set["ReadOut"] = BufferBinding::range(out, 0, count * 4);
    BindBuffers(context, set);
    TextureSet images;
    images["s_in"] = ImageBinding::fromTextureMip0(t, SAMPLER_NEAREST_CLAMP);
    BindImages(context, images);
    // Groups round up to cover the edge: width 20 gives (20+7)/8 = 3 groups, and the shader's
    // bounds check drops invocations past it.
    EXPECT_TRUE(Dispatch(context, (t->width + 7) / 8, (t->height + 7) / 8, 1));
    BarrierUsedResources(context);
    EndRender(context);
  }
  const std::vector<uint8_t> bytes = gpu_read_buffer(out, 0, count * 4);
  gpubufferDestroy(out);
  std::vector<float> values(count);
  std::memcpy(values.data(), bytes.data(), bytes.size());
  return values;
}

std::vector<float> DrawTest::readDepthTexels(const TextureDesc* t) {
  // Built on the first depth read and reused after; TearDown releases it with the other programs.
  if (!depthReader) depthReader = computeProgram("read_depth", kDepthReaderSource);
  return readDepthTexelsWith(depthReader, t);
}

Rgba8 pixelAt(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t x, uint32_t y) {
  // Four bytes per pixel, row-major: (2, 1) in a width-4 image starts at byte 4*(1*4+2) = 24; x
  // and y must lie inside the image.
  const uint8_t* p = pixels.data() + 4 * ((size_t)y * width + x);
  return {p[0], p[1], p[2], p[3]};
}

bool writePng(const std::string& path, const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports errors by longjmp back to this setjmp, so a later write error also lands here,
  // freeing the structs and closing the file.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < height; ++y) png_write_row(png, rgba.data() + (size_t)y * width * 4);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return true;
}

std::vector<float> readRgb(const TextureDesc* image) {
  const std::vector<uint8_t> bytes = gpu_read_texture(image->id);
  const size_t count = size_t(image->width) * image->height;
  std::vector<float> out(count * 3);
  // The texel size comes from the read-back length, not the format: 4 bytes is rgba8, 8 is four
  // halves, anything else 32-bit floats; a 2x2 image of 64 bytes gives 16. An empty image gives
  // count 0 and no division.
  const size_t texel = count ? bytes.size() / count : 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = bytes.data() + i * texel;
    for (int c = 0; c < 3; ++c) {
      if (texel == 4) {
        // Only the first three channels are read; the per-texel stride skips alpha.
        out[3 * i + c] = p[c] / 255.0f;
      } else if (texel == 8) {
        uint16_t h;
        std::memcpy(&h, p + 2 * c, 2);
        out[3 * i + c] = HalfToFloat(h);
      } else {
        std::memcpy(&out[3 * i + c], p + 4 * c, 4);
      }
    }
  }
  return out;
}

bool writeRgbPng(const std::string& path, const std::vector<float>& rgb, uint32_t width, uint32_t height) {
  const size_t count = size_t(width) * height;
  if (rgb.size() < count * 3) return false;
  // Alpha is preset to 255 and only RGB is written, so the PNG is opaque.
  std::vector<uint8_t> png(count * 4, 255);
  for (size_t i = 0; i < count; ++i)
    for (size_t c = 0; c < 3; ++c)
      png[4 * i + c] = uint8_t(std::lround(std::clamp(rgb[3 * i + c], 0.0f, 1.0f) * 255.0f));
  return writePng(path, png, width, height);
}

namespace shaders {
// Each vertex takes three consecutive floats by gl_VertexIndex, so draws need no vertex input
// layout.
const char* kCoordsVertex = R"(#version 460
layout(std430) readonly buffer VTXCoords { float coords[]; };
void main() {
  uint i = uint(gl_VertexIndex);
  gl_Position = vec4(coords[3 * i], coords[3 * i + 1], coords[3 * i + 2], 1.0);
  gl_PointSize = 1.0;
}
)";
const char* kColorFragment = R"(#version 460
layout(std140) uniform DrawParams { vec4 color; };
layout(location = 0) out vec4 outColor;
void main() { outColor = color; }
)";
const char* kHalveCompute = R"(#version 460
layout(local_size_x = 8, local_size_y = 8) in;
uniform sampler2D s_in;
layout(rgba8) uniform writeonly image2D im_out;
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  imageStore(im_out, p, texelFetch(s_in, p, 0) * 0.5);
}
)";
}  // namespace shaders

int countPixels(const std::vector<uint8_t>& pixels, Rgba8 c) {
  int n = 0;
  // Steps four bytes at a time; the i + 3 bound ignores a trailing partial pixel.
  for (size_t i = 0; i + 3 < pixels.size(); i += 4)
    n += (pixels[i] == c.r && pixels[i + 1] == c.g && pixels[i + 2] == c.b && pixels[i + 3] == c.a) ? 1 : 0;
  return n;
}
