// Draws and dispatches through binding by name, checked by reading pixels and buffers back.
#include <gtest/gtest.h>

#include <cstring>

#include "draw_fixture.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_compute.h"
#include "engine/shaders/shader.h"

namespace {

// Each vertex reads three consecutive floats, indexed by gl_VertexIndex, from the VTXCoords
// storage block. A draw of 3 vertices starting at 0 therefore reads coords[0..8], which is exactly
// the nine floats in kLowerLeft.
const char* kTriangleVertex = R"(#version 460
layout(std430) readonly buffer VTXCoords { float coords[]; };
void main() {
  uint i = uint(gl_VertexIndex);
  gl_Position = vec4(coords[3 * i], coords[3 * i + 1], coords[3 * i + 2], 1.0);
}
)";

// The fragment colour comes only from the DrawParams uniform block, so every covered pixel gets
// the colour bound under that name.
const char* kColorFragment = R"(#version 460
layout(std140) uniform DrawParams { vec4 color; };
layout(location = 0) out vec4 outColor;
void main() { outColor = color; }
)";

// A triangle over the lower-left half of the target: (-1,-1), (1,-1), (-1,1), counter-clockwise.
const float kLowerLeft[9] = {-1, -1, 0, 1, -1, 0, -1, 1, 0};

}  // namespace

TEST_F(DrawTest, TriangleFromStorageBufferWithInlineColour) {
  const float clear[4] = {0, 0, 1, 1};
  Target target = colorTarget(64, 64, IMAGE_TYPE_RGBA8, clear);
  ShaderProgram* program = graphicsProgram("triangle", kTriangleVertex, kColorFragment);
  GpuBuffer* coords = gpubufferCreate("coords", sizeof(kLowerLeft));
  buffers.push_back(coords);
  gpubufferUpdate(coords, 0, sizeof(kLowerLeft), kLowerLeft);
  const float color[4] = {1, 0.5f, 0, 1};

  RenderContext context;
  ASSERT_TRUE(BeginRenderGfx(context, program, target.framebuffer, currentRenderState()));
  ResourceSet set;
  // Bindings are found by the block names used in the shaders. The coordinates are passed as a
  // GpuBuffer and the colour as a host array, and the two bindings use different first fields.
  set["VTXCoords"] = BufferBinding{1, coords, sizeof(kLowerLeft), 0};
  set["DrawParams"] = BufferBinding{0, color, sizeof(color), 0};
  BindBuffers(context, set);
  EXPECT_TRUE(Draw(context, DRAW_TRIANGLE_LIST, 0, 3, 1));
  EndRender(context);

  std::vector<uint8_t> pixels = gpu_read_texture(target.texture->id);
  // A 64 x 64 RGBA8 target reads back as 64 * 64 * 4 = 16384 bytes.
  ASSERT_EQ(pixels.size(), 64u * 64u * 4u);
  EXPECT_TRUE(writePng("draw_triangle.png", pixels, 64, 64));
  // Rows count from the top; y grows upwards in the shader, so the lower-left half is x < row.
  const Rgba8 orange{255, 128, 0, 255}, blue{0, 0, 255, 255};
  int wrong = 0;
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) {
      // Two pixels per row are skipped. In row 10, for example, x = 10 and x = 9 are skipped.
      if (x == y || x + 1 == y) continue;  // the diagonal's coverage is the rasteriser's business
      // In row 10, x = 3 must be orange and x = 20 must be blue.
      const Rgba8 expected = x < y ? orange : blue;
      const Rgba8 got = pixelAt(pixels, 64, x, y);
      // A green of 0.5 is 127.5 in eight bits, so either 127 or 128 passes.
      if (!(got.r == expected.r && got.b == expected.b && std::abs(got.g - expected.g) <= 1 && got.a == 255)) ++wrong;
    }
  EXPECT_EQ(wrong, 0);
}

TEST_F(DrawTest, ComputeFillsBufferBoundByName) {
  ShaderProgram* program = computeProgram("fill", R"(#version 460
layout(local_size_x = 64) in;
layout(std430) buffer Values { uint values[]; };
void main() { values[gl_GlobalInvocationID.x] = gl_GlobalInvocationID.x * 3u + 1u; }
)");
  // The buffer holds 256 uint values of 4 bytes each.
  GpuBuffer* values = gpubufferCreate("values", 256 * 4);
  buffers.push_back(values);

  RenderContext context;
  ASSERT_TRUE(BeginRenderCompute(context, program));
  ResourceSet set;
  set["Values"] = BufferBinding{1, values, 256 * 4, 0};
  BindBuffers(context, set);
  // Four workgroups of local_size_x 64 make 256 invocations, one per element of values.
  EXPECT_TRUE(Dispatch(context, 4, 1, 1));
  // The barrier comes before EndRender so the shader's writes are complete before the buffer is
  // read back.
  BarrierUsedResources(context);
  EndRender(context);

  std::vector<uint8_t> bytes = gpu_read_buffer(values, 0, 256 * 4);
  std::vector<uint32_t> got(256);
  std::memcpy(got.data(), bytes.data(), bytes.size());
  // Each element must hold i * 3 + 1, so element 10 must hold 31.
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(got[i], i * 3 + 1) << "value " << i;
}
