// Pipeline keys, the record cache and layouts built from reflection.
#include <gtest/gtest.h>

#include <set>

#include "engine/api/grd_buffer.h"
#include "engine/pipeline/grd_pipelines.h"
#include "engine/shaders/shader.h"
#include "support/gpu/draw_fixture.h"
#include "support/log_capture.h"

namespace {

// The key rule written out independently: FNV-1 (multiply, then XOR) over the stage identifiers
// (fragment, vertex, geometry, compute) as 8 little-endian bytes; for graphics the 56 state
// bytes each sign-widened, then kind and type of each colour attachment and the depth type.
struct Reference {
  uint64_t h = 0xcbf29ce484222325ull;
  void byte(uint64_t b) { h = (h * 0x100000001b3ull) ^ b; }
  void word(uint64_t v) {
    for (int i = 0; i < 8; ++i) byte((v >> (8 * i)) & 0xff);
  }
  void state(const RenderState& s) {
    const auto* p = reinterpret_cast<const signed char*>(&s);
    for (size_t i = 0; i < sizeof s; ++i) byte((uint64_t)(int64_t)p[i]);
  }
};

class PipelineTest : public DrawTest {};

}  // namespace

TEST_F(PipelineTest, ComputeKeyIsTheStageIdentifierAlone) {
  ShaderProgram* program = computeProgram("key", R"(#version 460
layout(local_size_x = 1) in;
layout(std430) buffer Values { uint values[]; };
void main() { values[0] = 1u; }
)");
  RenderContext context;
  ASSERT_TRUE(BeginRenderCompute(context, program));
  Reference ref;
  ref.word((uint32_t)program->compute->identifier);
  EXPECT_EQ(context.pipeline->key, ref.h);
  EXPECT_EQ(pipelineCache().count(ref.h), 1u);
  EXPECT_EQ(context.pipeline->kind, RENDER_CONTEXT_COMPUTE);
  EXPECT_EQ(context.pipeline->name, "");
  EXPECT_EQ(context.pipeline->setLayouts.size(), 1u);
  EndRender(context);
}

// One record serves every framebuffer with the same formats; another format or another render
// state is another record. Records never move.
TEST_F(PipelineTest, GraphicsKeysFollowFormatsAndStateNotSizes) {
  // Stages of equal text share an identifier; a text of its own gives this test its own records.
  ShaderProgram* program =
      graphicsProgram("keys", shaders::kCoordsVertex, std::string(shaders::kColorFragment) + "// keys\n");
  const float clear[4] = {0, 0, 0, 1};
  Target big = colorTarget(64, 64, IMAGE_TYPE_RGBA8, clear);
  Target small = colorTarget(16, 32, IMAGE_TYPE_RGBA8, clear);
  Target half = colorTarget(64, 64, IMAGE_TYPE_RGBA16F, clear);
  RenderState noColour = currentRenderState();
  noColour.colorWrite = 0;

  auto recordOf = [&](Target& t, const RenderState& state) {
    RenderContext context;
    EXPECT_TRUE(BeginRenderGfx(context, program, t.framebuffer, state));
    PipelineRecord* record = context.pipeline;
    Reference ref;
    ref.word((uint32_t)program->fragment->identifier);
    ref.word((uint32_t)program->vertex->identifier);
    ref.state(state);
    ref.word((uint64_t)(int64_t)t.texture->kind);
    ref.word((uint64_t)(int64_t)t.texture->type);
    EXPECT_EQ(record->key, ref.h);
    EndRender(context);
    return record;
  };
  PipelineRecord* a = recordOf(big, currentRenderState());
  const size_t size = pipelineCache().size();
  EXPECT_EQ(recordOf(small, currentRenderState()), a);
  EXPECT_EQ(pipelineCache().size(), size);
  PipelineRecord* b = recordOf(half, currentRenderState());
  PipelineRecord* c = recordOf(big, noColour);
  EXPECT_NE(b, a);
  EXPECT_NE(c, a);
  EXPECT_NE(b, c);
  EXPECT_EQ(pipelineCache().size(), size + 2);
  EXPECT_EQ(&pipelineCache().at(a->key), a);
  EXPECT_EQ(a->name, "[text:keys]");
}

// Bytes of 0xFF (the stencil mask) are widened with their sign before the XOR.
TEST_F(PipelineTest, RenderStateBytesAreSignWidened) {
  RenderState s;
  Reference ref;
  ref.state(s);
  EXPECT_EQ(hashRenderState(s, kFnvOffsetBasis), ref.h);
  Reference unsignedRef;
  const auto* p = reinterpret_cast<const unsigned char*>(&s);
  for (size_t i = 0; i < sizeof s; ++i) unsignedRef.byte(p[i]);
  EXPECT_NE(hashRenderState(s, kFnvOffsetBasis), unsignedRef.h);
}

// One descriptor set per stage: vertex 0, fragment 1, geometry 2; a resource used by two stages
// has a location in each set, and one bind writes both.
TEST_F(PipelineTest, SetsPerStageAndSharedNames) {
  const char* vertex = R"(#version 460
layout(std430) readonly buffer VTXCoords { float coords[]; };
layout(std140) uniform Shared { vec4 offset; vec4 color; };
void main() {
  uint i = uint(gl_VertexIndex);
  gl_Position = vec4(coords[3 * i] + offset.x, coords[3 * i + 1] + offset.y, coords[3 * i + 2], 1.0);
}
)";
  const char* fragment = R"(#version 460
layout(std140) uniform Shared { vec4 offset; vec4 color; };
layout(std140) uniform Unused { vec4 nothing; };
layout(location = 0) out vec4 outColor;
void main() { outColor = color; }
)";
  ShaderProgram* program = graphicsProgram("shared", vertex, fragment);
  const float clear[4] = {0, 0, 0, 1};
  Target target = colorTarget(64, 64, IMAGE_TYPE_RGBA8, clear);
  const float strip[12] = {-1, -1, 0, 1, -1, 0, -1, 1, 0, 1, 1, 0};
  GpuBuffer* coords = gpubufferCreate("coords", sizeof strip);
  buffers.push_back(coords);
  gpubufferUpdate(coords, 0, sizeof strip, strip);
  // Shifted right by half the target: the left quarter keeps the clear colour.
  const float shared[8] = {0.5f, 0, 0, 0, 0, 1, 0, 1};

  RenderContext context;
  ASSERT_TRUE(BeginRenderGfx(context, program, target.framebuffer, currentRenderState()));
  const PipelineRecord& record = *context.pipeline;
  EXPECT_EQ(record.setLayouts.size(), 2u);
  ASSERT_EQ(record.locations.count("Shared"), 1u);
  std::set<int> sets;
  for (const BindingLocation& loc : record.locations.at("Shared")) sets.insert(loc.set);
  EXPECT_EQ(sets, (std::set<int>{0, 1}));
  EXPECT_EQ(record.locations.count("Unused"), 0u);
  EXPECT_EQ(record.requiredNames, (std::unordered_set<std::string>{"VTXCoords", "Shared"}));
  ResourceSet set;
  set["VTXCoords"] = BufferBinding::range(coords, 0, sizeof strip);
  set["Shared"] = BufferBinding::constants(shared, sizeof shared);
  BindBuffers(context, set);
  EXPECT_TRUE(Draw(context, DRAW_TRIANGLE_STRIP, 0, 4, 1));
  EndRender(context);
  std::vector<uint8_t> pixels = gpu_read_texture(target.texture->id);
  EXPECT_EQ(countPixels(pixels, Rgba8{0, 255, 0, 255}), 48 * 64);
  EXPECT_TRUE(pixelAt(pixels, 64, 15, 30) == (Rgba8{0, 0, 0, 255}));
}

TEST_F(PipelineTest, GeometryStageTakesSetTwo) {
  testpaths::write_file(assets.path / "shaders/pass.vert", shaders::kCoordsVertex);
  testpaths::write_file(assets.path / "shaders/pass.frag", shaders::kColorFragment);
  testpaths::write_file(assets.path / "shaders/pass.geom", R"(#version 460
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
layout(std140) uniform GeometryParams { vec4 shift; };
void main() {
  for (int i = 0; i < 3; ++i) { gl_Position = gl_in[i].gl_Position + shift; EmitVertex(); }
  EndPrimitive();
}
)");
  ShaderProgram* program =
      shaderProgramFromStageFiles("shaders/pass.vert", "shaders/pass.frag", "", "", "shaders/pass.geom", {});
  programs.push_back(program);
  ASSERT_EQ(program->error, 0u);
  const float clear[4] = {0, 0, 0, 1};
  Target target = colorTarget(64, 64, IMAGE_TYPE_RGBA8, clear);
  RenderContext context;
  ASSERT_TRUE(BeginRenderGfx(context, program, target.framebuffer, currentRenderState()));
  EXPECT_EQ(context.pipeline->setLayouts.size(), 3u);
  ASSERT_EQ(context.pipeline->locations.count("GeometryParams"), 1u);
  EXPECT_EQ(context.pipeline->locations.at("GeometryParams")[0].set, 2);
  EndRender(context);
}

// Programs the recording layer cannot run are refused at Begin without taking a command buffer.
TEST_F(PipelineTest, RefusedBegins) {
  ShaderProgram* broken = shaderProgramFromText("broken", shaders::kCoordsVertex, "#version 460\nvoid main() { x }\n", {});
  programs.push_back(broken);
  ShaderProgram* good = graphicsProgram("good", shaders::kCoordsVertex, shaders::kColorFragment);
  const float clear[4] = {0, 0, 0, 1};
  Target target = colorTarget(16, 16, IMAGE_TYPE_RGBA8, clear);
  RenderState outOfRange = currentRenderState();
  outOfRange.srcBlend = 9;
  struct Case {
    const char* label;
    ShaderProgram* program;
    RenderState state;
  } cases[] = {
      {"null program", nullptr, currentRenderState()},
      {"failed program", broken, currentRenderState()},
      {"blend factor out of range", good, outOfRange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RenderContext context;
    EXPECT_FALSE(BeginRenderGfx(context, c.program, target.framebuffer, c.state));
    EXPECT_FALSE(context.active);
    EXPECT_EQ(currentRenderContext, nullptr);
    EXPECT_EQ(context.commandBuffer, nullptr);
    EndRender(context);
  }
  RenderContext compute;
  EXPECT_FALSE(BeginRenderCompute(compute, good));  // no compute stage
}

// Without the pipeline floor installed, graphics and compute Begins refuse and say why, once per
// kind; installing it again makes them work.
TEST_F(PipelineTest, BeginsWithoutAnInstalledPipelineLayerSaySoOnce) {
  ShaderProgram* good = graphicsProgram("good", shaders::kCoordsVertex, shaders::kColorFragment);
  const float clear[4] = {0, 0, 0, 1};
  Target target = colorTarget(16, 16, IMAGE_TYPE_RGBA8, clear);
  const PipelineProvider installed = grdPipelineProvider();
  LogCapture log;
  grdSetPipelineProvider(PipelineProvider{});
  for (int i = 0; i < 3; ++i) {
    RenderContext context;
    EXPECT_FALSE(BeginRenderGfx(context, good, target.framebuffer, currentRenderState()));
    EndRender(context);
    RenderContext compute;
    EXPECT_FALSE(BeginRenderCompute(compute, good));
    EndRender(compute);
  }
  grdPipelinesInstall();
  EXPECT_EQ(log.count("No pipeline provider is installed"), 2);
  EXPECT_EQ(grdPipelineProvider().graphics, installed.graphics);
  RenderContext context;
  EXPECT_TRUE(BeginRenderGfx(context, good, target.framebuffer, currentRenderState()));
  EndRender(context);
}
