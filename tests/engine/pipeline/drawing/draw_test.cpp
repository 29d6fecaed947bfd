// Draws and dispatches through binding by name, checked by reading pixels and buffers back.
// Sections: the fixture; draws and dispatches bound by name; unbound names; reused sets;
// indirect, strip and indexed draws; depth; transfers and barriers inside a pass; a change of
// program inside a pass; mip and shared targets; UI descriptors.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_rendering.h"
#include "engine/pipeline/grd_pipelines.h"
#include "engine/shaders/shader.h"
#include "support/gpu/draw_fixture.h"
#include "support/vulkan_validation.h"

namespace {

// Triangles over halves of the target, counter-clockwise with y up.
const float kLowerLeft[9] = {-1, -1, 0, 1, -1, 0, -1, 1, 0};
const float kUpperRight[9] = {1, -1, 0, 1, 1, 0, -1, 1, 0};
const float kOrange[4] = {1, 0.5f, 0, 1};
const float kGreen[4] = {0, 1, 0, 1};
const float kBlue[4] = {0, 0, 1, 1};
const Rgba8 kOrange8{255, 128, 0, 255}, kGreen8{0, 255, 0, 255}, kBlue8{0, 0, 255, 255};

// Pixels that are neither on nor next to the diagonal: x < y - 1 is the lower-left half, x > y
// the upper right (rows from the top).
int wrongHalves(const std::vector<uint8_t>& pixels, Rgba8 lowerLeft, Rgba8 upperRight) {
  int wrong = 0;
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) {
      if (x == y || x + 1 == y) continue;
      const Rgba8 want = x < y ? lowerLeft : upperRight;
      const Rgba8 got = pixelAt(pixels, 64, x, y);
      if (!(got.r == want.r && got.b == want.b && std::abs(got.g - want.g) <= 1 && got.a == want.a)) ++wrong;
    }
  return wrong;
}

class DrawingTest : public DrawTest {
 protected:
  GpuBuffer* coordsBuffer(const float* coords, size_t floats) {
    GpuBuffer* b = gpubufferCreate("coords", floats * 4);
    buffers.push_back(b);
    gpubufferUpdate(b, 0, floats * 4, coords);
    return b;
  }
  ResourceSet triangleSet(GpuBuffer* coords, const float color[4]) {
    ResourceSet set;
    set["VTXCoords"] = BufferBinding::whole(coords);
    set["DrawParams"] = BufferBinding::constants(color, 16);
    return set;
  }
};

}  // namespace

TEST_F(DrawingTest, TriangleFromStorageBufferWithInlineColour) {
  Target target = colorTarget(64, 64, IMAGE_TYPE_RGBA8, kBlue);
  ShaderProgram* program = graphicsProgram("triangle", shaders::kCoordsVertex, shaders::kColorFragment);
  GpuBuffer* coords = coordsBuffer(kLowerLeft, 9);

  RenderContext context;
  ASSERT_TRUE(BeginRenderGfx(context, program, target.framebuffer, currentRenderState()));
  BindBuffers(context, triangleSet(coords, kOrange));
  EXPECT_TRUE(Draw(context, DRAW_TRIANGLE_LIST, 0, 3, 1));
  EndRender(context);

  std::vector<uint8_t> pixels = gpu_read_texture(target.texture->id);
  ASSERT_EQ(pixels.size(), 64u * 64u * 4u);
  EXPECT_TRUE(writePng("draw_triangle.png", pixels, 64, 64));
  // y grows upwards in the shader, so the triangle is the lower-left half of the image.
  EXPECT_EQ(wrongHalves(pixels, kOrange8, kBlue8), 0);
}

TEST_F(DrawingTest, ComputeFillsBufferBoundByName) {
  ShaderProgram* program = computeProgram("fill", R"(#version 460
layout(local_size_x = 64) in;
layout(std430) buffer Values { uint values[]; };
void main() { values[gl_GlobalInvocationID.x] = gl_GlobalInvocationID.x * 3u + 1u; }
)");
  GpuBuffer* values = gpubufferCreate("values", 256 * 4);
  buffers.push_back(values);

  RenderContext context;
  ASSERT_TRUE(BeginRenderCompute(context, program));
  ResourceSet set;
  set["Values"] = BufferBinding::range(values, 0, 256 * 4);
  BindBuffers(context, set);
  EXPECT_TRUE(Dispatch(context, 4, 1, 1));
  EXPECT_EQ(context.writtenBuffers.count(values->id), 1u);
  BarrierUsedResources(context);
  EndRender(context);

  std::vector<uint8_t> bytes = gpu_read_buffer(values, 0, 256 * 4);
  std::vector<uint32_t> got(256);
  std::memcpy(got.data(), bytes.data(), bytes.size());
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(got[i], i * 3 + 1) << "value " << i;
}

// A draw whose program references a name nobody bound reports each such name and is not
// recorded; the binds before it decide which names are missing.
TEST_F(DrawingTest, UnboundNamesAreReportedAndTheDrawSkipped) {
  ShaderProgram* program = graphicsProgram("triangle brdf", shaders::kCoordsVertex, R"(#version 460
layout(std140) uniform DrawParams { vec4 color; };
uniform sampler2D s_BRDF;
layout(location = 0) out vec4 outColor;
void main() { outColor = color * texture(s_BRDF, vec2(0.5)); }
)");
  GpuBuffer* coords = coordsBuffer(kLowerLeft, 9);
  struct Case {
    const char* label;
    bool bindCoords, bindParams;
    std::vector<std::string> missing;  // "s_BRDF" comes with any bind (the engine-wide textures)
    bool drawn;
  } cases[] = {
      {"nothing bound", false, false, {"VTXCoords", "DrawParams", "s_BRDF"}, false},
      {"coordinates only", true, false, {"DrawParams"}, false},
      {"everything", true, true, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Target target = colorTarget(64, 64, IMAGE_TYPE_RGBA8, kBlue);
    LogCapture log;
    RenderContext context;
    ASSERT_TRUE(BeginRenderGfx(context, program, target.framebuffer, currentRenderState()));
    ResourceSet set = triangleSet(coords, kOrange);
    if (!c.bindCoords) set.erase("VTXCoords");
    if (!c.bindParams) set.erase("DrawParams");
    if (!set.empty()) BindBuffers(context, set);
    EXPECT_EQ(Draw(context, DRAW_TRIANGLE_LIST, 0, 3, 1), c.drawn);
    EndRender(context);
    for (const char* name : {"VTXCoords", "DrawParams", "s_BRDF"}) {
      const bool expected = std::find(c.missing.begin(), c.missing.end(), name) != c.missing.end();
      EXPECT_EQ(log.count(std::string("Missing:<") + name + ">"), expected ? 1 : 0) << name;
    }
    std::vector<uint8_t> pixels = gpu_read_texture(target.texture->id);
    if (c.drawn) EXPECT_EQ(wrongHalves(pixels, kOrange8, kBlue8), 0);
    else EXPECT_EQ(countPixels(pixels, kBlue8), 64 * 64);
  }
}

// After a direct draw every name must be bound again: a second draw without binds reports the
// names and leaves the first draw's pixels alone.
TEST_F(DrawingTest, SecondDrawWithoutBindsReportsMissingNames) {
  Target target = colorTarget(64, 64, IMAGE_TYPE_RGBA8, kBlue);
  ShaderProgram* program = graphicsProgram("triangle", shaders::kCoordsVertex, shaders::kColorFragment);
  GpuBuffer* lower = coordsBuffer(kLowerLeft, 9);
  LogCapture log;
  RenderContext context;
  ASSERT_TRUE(BeginRenderGfx(context, program, target.framebuffer, currentRenderState()));
  BindBuffers(context, triangleSet(lower, kOrange));
  EXPECT_TRUE(Draw(context, DRAW_TRIANGLE_LIST, 0, 3, 1));
  EXPECT_FALSE(Draw(context, DRAW_TRIANGLE_LIST, 0, 3, 1));
  ResourceSet onlyColour;
  onlyColour["DrawParams"] = BufferBinding::constants(kGreen, 16);
  BindBuffers(context, onlyColour);
  EXPECT_FALSE(Draw(context, DRAW_TRIANGLE_LIST, 0, 3, 1));
  EndRender(context);
  EXPECT_EQ(log.count("Missing:<VTXCoords>"), 2);
  EXPECT_EQ(log.count("Missing:<DrawParams>"), 1);
  EXPECT_EQ(wrongHalves(gpu_read_texture(target.texture->id), kOrange8, kBlue8), 0);
}

// Consecutive dispatches without binds reuse their descriptor sets and report nothing.
TEST_F(DrawingTest, DispatchesWithoutBindsReuseTheirSets) {
  ShaderProgram* program = computeProgram("add", R"(#version 460
layout(local_size_x = 64) in;
layout(std430) buffer Values { uint values[]; };
void main() { values[gl_GlobalInvocationID.x] += gl_GlobalInvocationID.x; }
)");
  GpuBuffer* values = gpubufferCreate("values", 64 * 4);
  buffers.push_back(values);
  LogCapture log;
  RenderContext context;
  ASSERT_TRUE(BeginRenderCompute(context, program));
  ResourceSet set;
  set["Values"] = BufferBinding::range(values, 0, 64 * 4);
  BindBuffers(context, set);
  const VkDescriptorSet first = context.descriptorSets.at(0);
  EXPECT_TRUE(Dispatch(context, 1, 1, 1));
  BarrierUsedResources(context);
  EXPECT_TRUE(Dispatch(context, 1, 1, 1));
  EXPECT_EQ(context.descriptorSets.at(0), first);
  EndRender(context);
  EXPECT_EQ(log.count("Missing:"), 0);
  std::vector<uint8_t> bytes = gpu_read_buffer(values, 0, 64 * 4);
  for (uint32_t i = 0; i < 64; ++i) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + 4 * i, 4);
    ASSERT_EQ(v, 2 * i) << i;
  }
}

// Indirect draws and dispatches take their arguments from GPU buffer ranges.
TEST_F(DrawingTest, IndirectDrawsAndDispatches) {
  ShaderProgram* fill = computeProgram("fill ones", R"(#version 460
layout(local_size_x = 16) in;
layout(std430) buffer Values { uint values[]; };
void main() { values[gl_GlobalInvocationID.x] = 7u; }
)");
  GpuBuffer* values = gpubufferCreate("values", 64 * 4);
  buffers.push_back(values);
  BufferBinding dispatchArgs = gpubufferAllocIndirect(12);
  const uint32_t groups[3] = {3, 1, 1};  // 48 of the 64 values
  std::memcpy((uint8_t*)gpubufferFind(dispatchArgs.buffer()->id)->mapped + dispatchArgs.offset, groups, 12);
  {
    RenderContext context;
    ASSERT_TRUE(BeginRenderCompute(context, fill));
    ResourceSet set;
    set["Values"] = BufferBinding::range(values, 0, 64 * 4);
    BindBuffers(context, set);
    EXPECT_TRUE(DispatchIndirect(context, dispatchArgs));
    EXPECT_FALSE(DispatchIndirect(context, BufferBinding::constants(groups, 12)));  // inline data: refused
    EndRender(context);
  }
  std::vector<uint8_t> bytes = gpu_read_buffer(values, 0, 64 * 4);
  for (uint32_t i = 0; i < 64; ++i) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + 4 * i, 4);
    ASSERT_EQ(v, i < 48 ? 7u : 0u) << i;
  }

  // An indexed quad from arguments 20 bytes into the range, and three points at pixel centres.
  Target target = colorTarget(64, 64, IMAGE_TYPE_RGBA8, kBlue);
  ShaderProgram* program = graphicsProgram("indirect", shaders::kCoordsVertex, shaders::kColorFragment);
  const float quad[12] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
  const float points[9] = {(0.5f / 32) - 1, 1 - (0.5f / 32), 0, (10.5f / 32) - 1, 1 - (20.5f / 32), 0,
                           (63.5f / 32) - 1, 1 - (63.5f / 32), 0};
  GpuBuffer* quadCoords = coordsBuffer(quad, 12);
  GpuBuffer* pointCoords = coordsBuffer(points, 9);
  GpuBuffer* indices = gpubufferCreateIndex("indices", 24);
  buffers.push_back(indices);
  const uint32_t index[6] = {0, 1, 2, 0, 2, 3};
  gpubufferUpdate(indices, 0, 24, index);
  BufferBinding args = gpubufferAllocIndirect(64);
  uint8_t* mapped = (uint8_t*)gpubufferFind(args.buffer()->id)->mapped + args.offset;
  const uint32_t indexed[5] = {6, 1, 0, 0, 0};
  const uint32_t plain[4] = {3, 1, 0, 0};
  std::memcpy(mapped + 20, indexed, 20);
  std::memcpy(mapped + 40, plain, 16);
  {
    RenderContext context;
    ASSERT_TRUE(BeginRenderGfx(context, program, target.framebuffer, currentRenderState()));
    BindBuffers(context, triangleSet(quadCoords, kGreen));
    EXPECT_TRUE(DrawIndexedIndirect(context, indices, args, 20));
    EXPECT_EQ(context.pipeline->graphicsPipelines[DRAW_POINT_LIST], nullptr);
    BindBuffers(context, triangleSet(pointCoords, kOrange));
    BufferBinding pointArgs = args;
    pointArgs.offset += 40;
    EXPECT_TRUE(DrawIndirect(context, pointArgs));
    EXPECT_NE(context.pipeline->graphicsPipelines[DRAW_POINT_LIST], nullptr);
    EndRender(context);
  }
  std::vector<uint8_t> pixels = gpu_read_texture(target.texture->id);
  EXPECT_EQ(countPixels(pixels, kOrange8), 3);
  EXPECT_EQ(countPixels(pixels, kGreen8), 64 * 64 - 3);
  EXPECT_TRUE(pixelAt(pixels, 64, 10, 20) == kOrange8);
  EXPECT_TRUE(pixelAt(pixels, 64, 63, 63) == kOrange8);
}

// A triangle strip covers the target; an indexed list uses the index buffer it is given.
TEST_F(DrawingTest, StripAndIndexedDraws) {
  Target target = colorTarget(64, 64, IMAGE_TYPE_RGBA8, kBlue);
  ShaderProgram* program = graphicsProgram("strip", shaders::kCoordsVertex, shaders::kColorFragment);
  const float strip[12] = {-1, -1, 0, 1, -1, 0, -1, 1, 0, 1, 1, 0};
  GpuBuffer* stripCoords = coordsBuffer(strip, 12);
  GpuBuffer* corners = coordsBuffer(kUpperRight, 9);
  GpuBuffer* indices = gpubufferCreateIndex("indices", 12);
  buffers.push_back(indices);
  const uint32_t index[3] = {0, 1, 2};
  gpubufferUpdate(indices, 0, 12, index);

  RenderContext context;
  ASSERT_TRUE(BeginRenderGfx(context, program, target.framebuffer, currentRenderState()));
  BindBuffers(context, triangleSet(stripCoords, kOrange));
  EXPECT_TRUE(Draw(context, DRAW_TRIANGLE_STRIP, 0, 4, 1));
  EXPECT_NE(context.pipeline->graphicsPipelines[DRAW_TRIANGLE_STRIP], nullptr);
  BindBuffers(context, triangleSet(corners, kGreen));
  EXPECT_TRUE(DrawIndexed(context, indices, 3, 1));
  EndRender(context);
  EXPECT_EQ(wrongHalves(gpu_read_texture(target.texture->id), kOrange8, kGreen8), 0);
}

// A depth attachment takes part: nearer surfaces win with the default less-or-equal test.
TEST_F(DrawingTest, DepthAttachmentTestsDepth) {
  Target target = colorTarget(64, 64, IMAGE_TYPE_RGBA8, kBlue);
  TextureDesc* depth = txtCreate("test depth", TEXTURE_2D, 64, 64, IMAGE_TYPE_DEPTH32);
  textures.push_back(depth);
  fbAttach(target.framebuffer, FB_SLOT_DEPTH, depth);
  setcurrent(target.framebuffer);
  txtClearDepth(depth->id, 1.0f);
  ShaderProgram* program = graphicsProgram("depth", shaders::kCoordsVertex, shaders::kColorFragment);
  const float nearQuad[12] = {-1, -1, 0.5f, 1, -1, 0.5f, -1, 1, 0.5f, 1, 1, 0.5f};
  const float farQuad[12] = {-1, -1, 0.7f, 1, -1, 0.7f, -1, 1, 0.7f, 1, 1, 0.7f};
  const float nearest[9] = {-1, -1, 0.3f, 1, -1, 0.3f, -1, 1, 0.3f};
  GpuBuffer* a = coordsBuffer(nearQuad, 12);
  GpuBuffer* b = coordsBuffer(farQuad, 12);
  GpuBuffer* c = coordsBuffer(nearest, 9);

  RenderContext context;
  ASSERT_TRUE(BeginRenderGfx(context, program, target.framebuffer, currentRenderState()));
  EXPECT_EQ(context.pipeline->hasDepth, 1);
  BindBuffers(context, triangleSet(a, kGreen));
  EXPECT_TRUE(Draw(context, DRAW_TRIANGLE_STRIP, 0, 4, 1));
  BindBuffers(context, triangleSet(b, kBlue));
  EXPECT_TRUE(Draw(context, DRAW_TRIANGLE_STRIP, 0, 4, 1));
  BindBuffers(context, triangleSet(c, kOrange));
  EXPECT_TRUE(Draw(context, DRAW_TRIANGLE_LIST, 0, 3, 1));
  EndRender(context);
  EXPECT_EQ(wrongHalves(gpu_read_texture(target.texture->id), kOrange8, kGreen8), 0);
}

// Transfers and clears recorded by nested helper contexts while a graphics context has its
// rendering instance open close that instance first; the next draw opens a new one and the
// contents carry over.
TEST_F(DrawingTest, TransfersInsideAPassCloseTheRenderingInstance) {
  Target target = colorTarget(64, 64, IMAGE_TYPE_RGBA8, kBlue);
  const float black[4] = {0, 0, 0, 1};
  Target other = colorTarget(64, 64, IMAGE_TYPE_RGBA8, black);
  ShaderProgram* program = graphicsProgram("triangle", shaders::kCoordsVertex, shaders::kColorFragment);
  GpuBuffer* coords = coordsBuffer(kLowerLeft, 9);

  RenderContext context;
  ASSERT_TRUE(BeginRenderGfx(context, program, target.framebuffer, currentRenderState()));
  BindBuffers(context, triangleSet(coords, kOrange));
  ASSERT_TRUE(Draw(context, DRAW_TRIANGLE_LIST, 0, 3, 1));
  EXPECT_EQ(context.renderingBegun, 1);
  // A buffer update through a nested context (an inline command and its barriers).
  gpubufferUpdate(coords, 0, sizeof(kUpperRight), kUpperRight);
  EXPECT_EQ(context.renderingBegun, 0);
  BindBuffers(context, triangleSet(coords, kGreen));
  ASSERT_TRUE(Draw(context, DRAW_TRIANGLE_LIST, 0, 3, 1));
  EXPECT_EQ(context.renderingBegun, 1);
  // A clear of another texture, then a nested graphics pass into it.
  txtClearColor(other.texture->id, kBlue);
  EXPECT_EQ(context.renderingBegun, 0);
  {
    RenderContext nested;
    ASSERT_TRUE(BeginRenderGfx(nested, program, other.framebuffer, currentRenderState()));
    BindBuffers(nested, triangleSet(coords, kOrange));
    ASSERT_TRUE(Draw(nested, DRAW_TRIANGLE_LIST, 0, 3, 1));
    EndRender(nested);
  }
  BindBuffers(context, triangleSet(coords, kGreen));
  ASSERT_TRUE(Draw(context, DRAW_TRIANGLE_LIST, 0, 3, 1));
  EndRender(context);

  EXPECT_EQ(wrongHalves(gpu_read_texture(target.texture->id), kOrange8, kGreen8), 0);
  EXPECT_EQ(wrongHalves(gpu_read_texture(other.texture->id), kBlue8, kOrange8), 0);
}

// BarrierUsedResources closes an open rendering instance.
TEST_F(DrawingTest, BarrierUsedResourcesClosesTheInstance) {
  Target target = colorTarget(64, 64, IMAGE_TYPE_RGBA8, kBlue);
  ShaderProgram* program = graphicsProgram("triangle", shaders::kCoordsVertex, shaders::kColorFragment);
  GpuBuffer* coords = coordsBuffer(kLowerLeft, 9);
  RenderContext context;
  ASSERT_TRUE(BeginRenderGfx(context, program, target.framebuffer, currentRenderState()));
  BindBuffers(context, triangleSet(coords, kOrange));
  ASSERT_TRUE(Draw(context, DRAW_TRIANGLE_LIST, 0, 3, 1));
  BarrierUsedResources(context);
  EXPECT_EQ(context.renderingBegun, 0);
  EndRender(context);
  EXPECT_EQ(wrongHalves(gpu_read_texture(target.texture->id), kOrange8, kBlue8), 0);
}

// Graphics contexts drawing one after the other into the same target, nested in one root
// context, draw in one rendering instance: the second finds the first's instance open and adds
// its draws to it. A dispatch, or a context with another target, closes it in between; the
// pictures are the same either way, and nothing is recorded inside an instance that Vulkan
// forbids there (the validation layer would report it).
TEST_F(DrawingTest, ConsecutivePassesIntoOneTargetShareTheirInstance) {
  ShaderProgram* program = graphicsProgram("triangle", shaders::kCoordsVertex, shaders::kColorFragment);
  ShaderProgram* fill = computeProgram("fill", R"(#version 460
layout(local_size_x = 64) in;
layout(std430) buffer Values { uint values[]; };
void main() { values[gl_GlobalInvocationID.x] = 1u; }
)");
  GpuBuffer* lower = coordsBuffer(kLowerLeft, 9);
  GpuBuffer* upper = coordsBuffer(kUpperRight, 9);
  GpuBuffer* filled = gpubufferCreate("filled", 64 * 4);
  buffers.push_back(filled);
  auto pass = [&](Target& target, GpuBuffer* coords, const float colour[4]) {
    RenderContext context;
    ASSERT_TRUE(BeginRenderGfx(context, program, target.framebuffer, currentRenderState()));
    BindBuffers(context, triangleSet(coords, colour));
    ASSERT_TRUE(Draw(context, DRAW_TRIANGLE_LIST, 0, 3, 1));
    EndRender(context);
  };
  auto dispatch = [&] {
    RenderContext context;
    ASSERT_TRUE(BeginRenderCompute(context, fill));
    ResourceSet set;
    set["Values"] = BufferBinding::range(filled, 0, 64 * 4);
    BindBuffers(context, set);
    ASSERT_TRUE(Dispatch(context, 1, 1, 1));
    EndRender(context);
  };
  struct Case {
    const char* name;
    int between;  // 0 nothing, 1 a dispatch, 2 a pass into another target
    uint64_t instances;
  };
  const Case cases[] = {{"nothing between", 0, 1}, {"a dispatch between", 1, 2}, {"another target between", 2, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Target target = colorTarget(64, 64, IMAGE_TYPE_RGBA8, kBlue);
    Target other = colorTarget(64, 64, IMAGE_TYPE_RGBA8, kBlue);
    const uint64_t before = grdRenderingInstancesOpened();
    {
      RenderContext root;
      ASSERT_TRUE(BeginRender(root));
      pass(target, lower, kOrange);
      if (c.between == 1) dispatch();
      if (c.between == 2) pass(other, upper, kGreen);
      pass(target, upper, kGreen);
      EndRender(root);
    }
    EXPECT_EQ(grdRenderingInstancesOpened() - before, c.instances);
    EXPECT_EQ(wrongHalves(gpu_read_texture(target.texture->id), kOrange8, kGreen8), 0);
    if (c.between == 2) {
      EXPECT_EQ(wrongHalves(gpu_read_texture(other.texture->id), kBlue8, kGreen8), 0);
    }
  }
}

// A fragment program that draws plain green.
constexpr const char* kGreenFragment = R"(#version 460
layout(location = 0) out vec4 outColor;
void main() { outColor = vec4(0.0, 1.0, 0.0, 1.0); }
)";

// A change of program keeps the rendering instance open: the draws before and after it land in
// one pass, each with its own program. A change to no program, or on a context that is not a
// begun graphics one, is refused and leaves the program as it was.
TEST_F(DrawingTest, ChangedProgramDrawsInTheSameInstance) {
  Target target = colorTarget(64, 64, IMAGE_TYPE_RGBA8, kBlue);
  ShaderProgram* colour = graphicsProgram("triangle", shaders::kCoordsVertex, shaders::kColorFragment);
  ShaderProgram* green = graphicsProgram("green triangle", shaders::kCoordsVertex, kGreenFragment);
  GpuBuffer* lower = coordsBuffer(kLowerLeft, 9);
  GpuBuffer* upper = coordsBuffer(kUpperRight, 9);

  RenderContext idle;
  EXPECT_FALSE(ChangeProgramGfx(idle, green));
  RenderContext context;
  ASSERT_TRUE(BeginRenderGfx(context, colour, target.framebuffer, currentRenderState()));
  BindBuffers(context, triangleSet(lower, kOrange));
  ASSERT_TRUE(Draw(context, DRAW_TRIANGLE_LIST, 0, 3, 1));
  EXPECT_FALSE(ChangeProgramGfx(context, nullptr));
  EXPECT_EQ(context.program, colour);
  ASSERT_TRUE(ChangeProgramGfx(context, green));
  EXPECT_EQ(context.program, green);
  EXPECT_EQ(context.renderingBegun, 1) << "the instance stays open";
  ResourceSet set;
  set["VTXCoords"] = BufferBinding::whole(upper);
  BindBuffers(context, set);
  ASSERT_TRUE(Draw(context, DRAW_TRIANGLE_LIST, 0, 3, 1));
  EXPECT_EQ(context.renderingBegun, 1);
  EndRender(context);
  EXPECT_EQ(wrongHalves(gpu_read_texture(target.texture->id), kOrange8, kGreen8), 0);
}

// A change of program under another render state keeps the instance open too, and the draws
// after it take that state (here colour writes off: the second triangle leaves its half as it
// was), which is the current state until the End. A state that would move the depth attachment
// to another layout (depth writes turned on) is refused and changes nothing.
TEST_F(DrawingTest, ChangedProgramAndStateDrawInTheSameInstance) {
  Target target = colorTarget(64, 64, IMAGE_TYPE_RGBA8, kBlue);
  ShaderProgram* colour = graphicsProgram("triangle", shaders::kCoordsVertex, shaders::kColorFragment);
  ShaderProgram* green = graphicsProgram("green triangle", shaders::kCoordsVertex, kGreenFragment);
  GpuBuffer* lower = coordsBuffer(kLowerLeft, 9);
  GpuBuffer* upper = coordsBuffer(kUpperRight, 9);
  const size_t depth = renderStateDepth();

  RenderState state = currentRenderState();
  state.depthWrite = 0;
  RenderContext context;
  ASSERT_TRUE(BeginRenderGfx(context, colour, target.framebuffer, state));
  BindBuffers(context, triangleSet(lower, kOrange));
  ASSERT_TRUE(Draw(context, DRAW_TRIANGLE_LIST, 0, 3, 1));
  RenderState writing = state;
  writing.depthWrite = 1;
  EXPECT_FALSE(ChangeProgramGfx(context, green, writing));
  EXPECT_EQ(context.program, colour);
  EXPECT_EQ(context.renderState.depthWrite, 0);
  RenderState masked = state;
  masked.colorWrite = 0;
  ASSERT_TRUE(ChangeProgramGfx(context, green, masked));
  EXPECT_EQ(context.program, green);
  EXPECT_EQ(context.renderingBegun, 1) << "the instance stays open";
  EXPECT_EQ(currentRenderState().colorWrite, 0);
  EXPECT_EQ(renderStateDepth(), depth + 1);
  ResourceSet set;
  set["VTXCoords"] = BufferBinding::whole(upper);
  BindBuffers(context, set);
  ASSERT_TRUE(Draw(context, DRAW_TRIANGLE_LIST, 0, 3, 1));
  EXPECT_EQ(context.renderingBegun, 1);
  EndRender(context);
  EXPECT_EQ(renderStateDepth(), depth);
  EXPECT_EQ(wrongHalves(gpu_read_texture(target.texture->id), kOrange8, kBlue8), 0);
}

// A colour slot with a mip shift renders into that mip only, at that mip's size.
TEST_F(DrawingTest, ColourSlotMipShiftRendersIntoThatMip) {
  TextureDesc* texture = txtCreateWithMips("mipped target", TEXTURE_2D, 64, 64, IMAGE_TYPE_RGBA8);
  textures.push_back(texture);
  {
    RenderContext clear;
    BeginRender(clear);
    ClearColorMip(clear, texture->id, -1, kBlue);
    EndRender(clear);
  }
  GFXAPI::Framebuffer* fb = fbCreate("mip 1");
  framebuffers.push_back(fb);
  fbAttach(fb, FB_SLOT_COLOR0, texture);
  fb->slots[FB_SLOT_COLOR0].mipShift = 1;
  fb->dirty = 1;
  setcurrent(fb);
  ShaderProgram* program = graphicsProgram("triangle", shaders::kCoordsVertex, shaders::kColorFragment);
  const float strip[12] = {-1, -1, 0, 1, -1, 0, -1, 1, 0, 1, 1, 0};
  GpuBuffer* coords = coordsBuffer(strip, 12);

  RenderContext context;
  ASSERT_TRUE(BeginRenderGfx(context, program, fb, currentRenderState()));
  EXPECT_EQ(context.width, 32u);
  BindBuffers(context, triangleSet(coords, kGreen));
  EXPECT_TRUE(Draw(context, DRAW_TRIANGLE_STRIP, 0, 4, 1));
  EndRender(context);
  EXPECT_EQ(countPixels(gpu_read_texture(texture->id, 1), kGreen8), 32 * 32);
  EXPECT_EQ(countPixels(gpu_read_texture(texture->id, 0), kBlue8), 64 * 64);
  EXPECT_EQ(countPixels(gpu_read_texture(texture->id, 2), kBlue8), 16 * 16);
}

// A pass may clear its own colour target after its Begin or between draws, and a nested pass
// may sample it between draws; each moves the image out of the attachment layout. The next draw
// renders into it in the layout its rendering instance names.
TEST_F(DrawingTest, TargetUsedElsewhereInsideItsPassIsDrawnInto) {
  ShaderProgram* program = graphicsProgram("triangle", shaders::kCoordsVertex, shaders::kColorFragment);
  ShaderProgram* halve = computeProgram("halve", shaders::kHalveCompute);
  GpuBuffer* coords = coordsBuffer(kLowerLeft, 9);
  enum Between { ClearAfterBegin, ClearBetweenDraws, SampledBetweenDraws };
  struct Case {
    const char* label;
    Between between;
    Rgba8 upperRight;
  } cases[] = {{"clear right after the begin", ClearAfterBegin, kGreen8},
               {"clear between two draws", ClearBetweenDraws, kGreen8},
               {"sampled by a nested pass between two draws", SampledBetweenDraws, kBlue8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Target target = colorTarget(64, 64, IMAGE_TYPE_RGBA8, kBlue);
    TextureDesc* copy = txtCreate("halved copy", TEXTURE_2D, 64, 64, IMAGE_TYPE_RGBA8);
    textures.push_back(copy);
    RenderContext context;
    ASSERT_TRUE(BeginRenderGfx(context, program, target.framebuffer, currentRenderState()));
    if (c.between != ClearAfterBegin) {
      BindBuffers(context, triangleSet(coords, kOrange));
      ASSERT_TRUE(Draw(context, DRAW_TRIANGLE_LIST, 0, 3, 1));
    }
    if (c.between == SampledBetweenDraws) {
      RenderContext nested;
      ASSERT_TRUE(BeginRenderCompute(nested, halve));
      TextureSet set;
      set["s_in"] = ImageBinding::fromTextureMip0(target.texture, SAMPLER_NEAREST_CLAMP);
      set["im_out"] = ImageBinding::fromTextureMip(copy, 0);
      BindImages(nested, set);
      ASSERT_TRUE(Dispatch(nested, 8, 8, 1));
      BarrierUsedResources(nested);
      EndRender(nested);
    } else {
      ClearColor(context, target.texture->id, kGreen);
    }
    BindBuffers(context, triangleSet(coords, kOrange));
    ASSERT_TRUE(Draw(context, DRAW_TRIANGLE_LIST, 0, 3, 1));
    // The validation layer here does not check the layouts a rendering instance names.
    EXPECT_EQ(txtTableFind(target.texture->id)->layout, (uint32_t)VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    EndRender(context);
    EXPECT_EQ(wrongHalves(gpu_read_texture(target.texture->id), kOrange8, c.upperRight), 0);
    EXPECT_EQ(validation_messages().errors(), 0) << validation_messages().dump();
    validation_messages().clear();
  }
}

namespace {
// Sets the descriptor set and binding of every resource of a SPIR-V module to 0 (the UI
// descriptor sets have their one image at set 0, binding 0).
std::vector<uint32_t> atSetZeroBindingZero(std::vector<uint32_t> words) {
  constexpr uint32_t kOpDecorate = 71, kBinding = 33, kDescriptorSet = 34;
  for (size_t i = 5; i < words.size();) {
    const uint32_t count = words[i] >> 16;
    if (count == 0) break;
    if ((words[i] & 0xffff) == kOpDecorate && count == 4 && (words[i + 2] == kBinding || words[i + 2] == kDescriptorSet))
      words[i + 3] = 0;
    i += count;
  }
  return words;
}
}  // namespace

// The editor's image widgets sample through txtGetUIDescriptor's sets after the present path
// moved their images to the shader-read-only layout (and before, they may be anywhere: here
// general, as a compute pass leaves them). The set is drawn with as the editor's renderer draws
// it, so the validation layer compares the layout it names with the image's.
TEST_F(DrawingTest, UiDescriptorsSampleInThePresentPathsLayout) {
  TextureDesc* image = txtCreate("ui image", TEXTURE_2D, 4, 4, IMAGE_TYPE_RGBA8);
  textures.push_back(image);
  txtClearColor(image->id, kGreen);
  ShaderProgram* program = graphicsProgram("ui sampling", R"(#version 460
void main() { gl_Position = vec4(vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2) * 2.0 - 1.0, 0.0, 1.0); }
)",
                                           R"(#version 460
uniform sampler2D s_ui;
layout(location = 0) out vec4 outColor;
void main() { outColor = texture(s_ui, vec2(0.5)); }
)");
  ASSERT_FALSE(HasFailure());
  Target target = colorTarget(8, 8, IMAGE_TYPE_RGBA8, kBlue);

  VkDescriptorSet set = txtGetUIDescriptor(image->id, {0, 1, -1, 0}, smpGetBuiltin(SAMPLER_NEAREST_CLAMP));
  ASSERT_NE(set, VK_NULL_HANDLE);
  ASSERT_EQ(gfxContext().uiTextures.count(image->id), 1u);

  // What the UI renderer builds: one set layout, a pipeline drawing into the swapchain image.
  VkDevice device = gfxDevice();
  VkDescriptorSetLayout setLayout = txtUiDescriptorLayout();
  VkPipelineLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  layoutInfo.setLayoutCount = 1;
  layoutInfo.pSetLayouts = &setLayout;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreatePipelineLayout(device, &layoutInfo, nullptr, &layout), VK_SUCCESS);
  VkShaderModule modules[2] = {};
  const std::vector<uint32_t> words[2] = {program->vertex->output.words,
                                          atSetZeroBindingZero(program->fragment->output.words)};
  VkPipelineShaderStageCreateInfo stages[2] = {};
  for (int i = 0; i < 2; ++i) {
    VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    info.codeSize = words[i].size() * 4;
    info.pCode = words[i].data();
    ASSERT_EQ(vkCreateShaderModule(device, &info, nullptr, &modules[i]), VK_SUCCESS);
    stages[i] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    stages[i].stage = i == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[i].module = modules[i];
    stages[i].pName = "main";
  }
  VkPipelineVertexInputStateCreateInfo vertexInput{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  viewport.viewportCount = viewport.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendAttachmentState blendAttachment{};
  blendAttachment.colorWriteMask = 0xf;
  VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  blend.attachmentCount = 1;
  blend.pAttachments = &blendAttachment;
  const VkDynamicState dynamics[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamics;
  const VkFormat format = VK_FORMAT_R8G8B8A8_UNORM;
  VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  rendering.colorAttachmentCount = 1;
  rendering.pColorAttachmentFormats = &format;
  VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  info.pNext = &rendering;
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &vertexInput;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pColorBlendState = &blend;
  info.pDynamicState = &dynamic;
  info.layout = layout;
  VkPipeline pipeline = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline), VK_SUCCESS);

  {
    RenderContext context;
    BeginRender(context);
    TextureGpuRecord& sampled = txtTableGet(image->id);
    ImageTransition(context, sampled, VK_IMAGE_LAYOUT_GENERAL, kAccessMemoryReadWrite);
    // The present path's step before the editor's draw (transitionUiTextures).
    for (uint32_t id : gfxContext().uiTextures)
      ImageTransition(context, txtTableGet(id), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, kAccessShaderRead);
    ImageTransition(context, txtTableGet(target.texture->id), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                    VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
    VkRenderingAttachmentInfo attachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    attachment.imageView = txtGetView(target.texture->id, {0, 1, -1, VIEW_STORAGE});
    attachment.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    VkRenderingInfo renderingInfo{VK_STRUCTURE_TYPE_RENDERING_INFO};
    renderingInfo.renderArea = {{0, 0}, {8, 8}};
    renderingInfo.layerCount = 1;
    renderingInfo.colorAttachmentCount = 1;
    renderingInfo.pColorAttachments = &attachment;
    VkCommandBuffer cmd = context.cmd();
    vkCmdBeginRendering(cmd, &renderingInfo);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    const VkViewport area{0, 0, 8, 8, 0, 1};
    const VkRect2D scissor{{0, 0}, {8, 8}};
    vkCmdSetViewport(cmd, 0, 1, &area);
    vkCmdSetScissor(cmd, 0, 1, &scissor);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set, 0, nullptr);
    vkCmdDraw(cmd, 3, 1, 0, 0);
    vkCmdEndRendering(cmd);
    EndRender(context);
  }
  EXPECT_EQ(countPixels(gpu_read_texture(target.texture->id), kGreen8), 64);

  // The sets last one frame: the frame advance forgets the image.
  gfxAdvanceFrame();
  EXPECT_EQ(gfxContext().uiTextures.count(image->id), 0u);
  EXPECT_EQ(txtGetUIDescriptor(0x7fff0001, {0, 1, -1, 0}, smpGetBuiltin(SAMPLER_NEAREST_CLAMP)), VK_NULL_HANDLE);
  vkDestroyPipeline(device, pipeline, nullptr);
  for (VkShaderModule m : modules) vkDestroyShaderModule(device, m, nullptr);
  vkDestroyPipelineLayout(device, layout, nullptr);
}
