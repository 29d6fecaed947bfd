// The full-screen quad and the binding helpers it draws with.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/renderer/deferred/draw_quad.h"
#include "engine/renderer/render_helpers.h"
#include "engine/scene/geometry.h"
#include "engine/shaders/shader.h"
#include "support/gpu/draw_fixture.h"

namespace {

// Positions take three floats per vertex and UVs two, both read from storage buffers by
// `gl_VertexIndex`.
const char* kQuadVertex = R"(#version 460
layout(std430) readonly buffer VTXCoords { float coords[]; };
layout(std430) readonly buffer VTXUV0 { float uvs[]; };
layout(std140) uniform BasicDeferredParamsBuffer { mat4 view; mat4 world; mat4 projection; vec4 nearFar; vec4 position; };
layout(location = 0) out vec2 uv;
void main() {
  uint i = uint(gl_VertexIndex);
  vec4 p = vec4(coords[3 * i], coords[3 * i + 1], coords[3 * i + 2], 1.0);
  uv = vec2(uvs[2 * i], uvs[2 * i + 1]);
  // Matrices arrive row by row, so the row-vector product applies them to column vectors.
  gl_Position = (p * view) * projection;
}
)";
// `s_texture1` is sampled but multiplied by zero, so only `s_texture0` reaches the colour.
const char* kQuadFragment = R"(#version 460
uniform sampler2D s_texture0;
uniform sampler2D s_texture1;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 outColor;
void main() { outColor = texture(s_texture0, uv) + texture(s_texture1, uv) * 0.0; }
)";

class DrawQuadTest : public DrawTest {
 protected:
  // A 4x4 rgba8 texture whose texel (x, y) is (85 x, 85 y, 0, 255), written by a compute pass
  // through a storage image bound by name.
  TextureDesc* pattern() {
    // The 4 x 4 workgroup covers the 4 x 4 texture in one dispatch; x / 3 stored as rgba8 gives 85
    // per step, for example x = 3 gives 255.
    ShaderProgram* fill = computeProgram("pattern", R"(#version 460
layout(local_size_x = 4, local_size_y = 4) in;
layout(rgba8) uniform writeonly image2D im_pattern;
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  imageStore(im_pattern, p, vec4(float(p.x) / 3.0, float(p.y) / 3.0, 0.0, 1.0));
}
)");
    TextureDesc* t = txtCreate("pattern", TEXTURE_2D, 4, 4, IMAGE_TYPE_RGBA8);
    textures.push_back(t);
    RenderContext context;
    EXPECT_TRUE(BeginRenderCompute(context, fill));
    TextureSet set;
    set["im_pattern"] = ImageBinding::fromTextureMip(t, 0);
    BindImages(context, set);
    EXPECT_TRUE(Dispatch(context, 1, 1, 1));
    // The barrier comes before the texture is sampled by the draw.
    BarrierUsedResources(context);
    EndRender(context);
    return t;
  }
};

}  // namespace

// "s_texture0" covers the whole target; texture row 0 lands at the bottom (y grows upwards).
// With a "BasicDeferredParamsBuffer" of the pass's own, the default block is not used.
TEST_F(DrawQuadTest, ShowsTheFirstTextureAcrossTheTarget) {
  TextureDesc* source = pattern();
  TextureDesc* second = txtCreate("second", TEXTURE_2D, 4, 4, IMAGE_TYPE_RGBA8);
  textures.push_back(second);
  ShaderProgram* program = graphicsProgram("quad", kQuadVertex, kQuadFragment);
  // The 56 floats are three 4 x 4 matrices (view, world, projection) followed by two vec4 values,
  // which matches the shader's block; projection starts at float 32.
  float halfSize[56];
  std::memcpy(halfSize, drawQuadDefaultParams(), sizeof halfSize);
  halfSize[32] = 1;   // projection row 0: (1, 0, 0, 0)
  // Index 37 is row 1, column 1 of the projection.
  halfSize[37] = -1;  // projection row 1: (0, -1, 0, 0)

  struct Case {
    const char* label;
    bool ownParams;
  } cases[] = {{"default parameters", false}, {"the pass's own parameters", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const float clear[4] = {0, 0, 1, 1};
    Target target = colorTarget(64, 64, IMAGE_TYPE_RGBA8, clear);
    RenderContext context;
    ASSERT_TRUE(BeginRenderGfx(context, program, target.framebuffer, currentRenderState()));
    if (c.ownParams) {
      ResourceSet params;
      // This binds the block under the shader's own name, which takes the place of the helper's
      // default parameters.
      params["BasicDeferredParamsBuffer"] = BufferBinding::constants(halfSize, sizeof halfSize);
      BindBuffers(context, params);
    }
    EXPECT_TRUE(DrawQuad(context, source, second, nullptr));
    EndRender(context);

    std::vector<uint8_t> pixels = gpu_read_texture(target.texture->id);
    // An image is written only for the default case.
    if (!c.ownParams) writePng("draw_quad.png", pixels, 64, 64);
    int wrong = 0;
    for (uint32_t y = 0; y < 64; ++y)
      for (uint32_t x = 0; x < 64; ++x) {
        // Outside the quad, the target keeps its blue clear colour.
        Rgba8 want{0, 0, 255, 255};
        // The half-size quad covers the middle 32 x 32 pixels and spans the texture the same way.
        const bool inside = !c.ownParams || (x >= 16 && x < 48 && y >= 16 && y < 48);
        if (inside) {
          const uint32_t span = c.ownParams ? 32 : 64, x0 = c.ownParams ? 16 : 0;
          // Default case, pixel (20, 10): tx = 20 * 4 / 64 = 1 and ty = 3 - 10 * 4 / 64 = 3,
          // giving (85, 255, 0, 255). Own case, x = 40: tx = (40 - 16) * 4 / 32 = 3.
          const uint32_t tx = (x - x0) * 4 / span, ty = 3 - (y - x0) * 4 / span;
          want = Rgba8{(uint8_t)(85 * tx), (uint8_t)(85 * ty), 0, 255};
        }
        if (!(pixelAt(pixels, 64, x, y) == want)) ++wrong;
      }
    EXPECT_EQ(wrong, 0);
  }
}

// The quad geometry and the helpers' binding sets.
TEST_F(DrawQuadTest, QuadGeometryAndBindingSets) {
  Geometry* quad = GeometryCreateQuad(2.0f, 1.0f);
  ASSERT_NE(quad, nullptr);
  EXPECT_EQ(quad->vertexCount, 4u);
  ASSERT_EQ(quad->surfaces.size(), 1u);
  EXPECT_EQ(quad->surfaces[0]->name, "Unnamed");
  EXPECT_EQ(quad->surfaces[0]->triangleCount, 2u);
  EXPECT_EQ(quad->coordsIndex, 0);
  EXPECT_EQ(quad->uv0Index, 1);
  EXPECT_EQ(quad->normalsIndex, -1);
  const float* coords = (const float*)quad->attributeBuffers[0]->hostCopy;
  EXPECT_FLOAT_EQ(coords[0], -1.0f);
  // For a 2 x 1 quad, the first vertex sits at x -1 and y 0.5.
  EXPECT_FLOAT_EQ(coords[1], 0.5f);
  const uint32_t* indices = (const uint32_t*)quad->surfaces[0]->indexBuffer->hostCopy;
  // The two triangles share the edge from vertex 0 to vertex 2.
  EXPECT_EQ(std::vector<uint32_t>(indices, indices + 6), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
  // The information block is read as five 32-bit words, 20 bytes in all.
  std::vector<uint8_t> info = gpu_read_buffer(quad->information, 0, 20);
  uint32_t block[5];
  std::memcpy(block, info.data(), sizeof block);
  EXPECT_EQ(block[0], 4u);                     // vertices
  EXPECT_EQ(block[1], 1u);                     // surfaces
  // Bits 0 and 3 together give 9.
  EXPECT_EQ(block[2], (1u << 0) | (1u << 3));  // coordinates and UV0
  EXPECT_EQ(block[3], 1u);                     // cards
  EXPECT_EQ(block[4], 2u);                     // triangles of surface 0

  ResourceSet set = bindSceneMaterialsAndLights();
  bindGeometryAttributes(quad, &set);
  // The "In" prefix is put in front of each instancing buffer name checked below.
  instancingBindDefaultBuffers(&set, "In");
  EXPECT_EQ(set.at("VTXCoords").buffer(), quad->attributeBuffers[0]);
  EXPECT_EQ(set.at("VTXUV0").buffer(), quad->attributeBuffers[1]);
  // Since `normalsIndex` is -1, the normals name is bound to the dummy attribute buffer.
  EXPECT_EQ(set.at("VTXNormals").buffer(), GeometryDummyAttributeBuffer());
  EXPECT_EQ(set.at("GeometryInformationBuffer").buffer(), quad->information);
  EXPECT_EQ(set.at("MaterialPropertiesDataBuffer").buffer(), set.at("MaterialPropertiesDataBuffer.materials").buffer());
  for (const char* name : {"InInstanceParamsBuffer", "InInstanceTransformBuffer", "InInstanceColorBuffer",
                           "InInstanceHashBuffer", "InInstanceFlipbookCardBuffer"})
    EXPECT_EQ(set.count(name), 1u) << name;
  ResourceSet prefixed;
  bindGeometryAttributesPrefixed(quad, &prefixed, "Out");
  // With a prefix, the unprefixed name gets the dummy buffer and the quad's UVs go under
  // "OutVTXUV0".
  EXPECT_EQ(prefixed.at("VTXUV0").buffer(), GeometryDummyAttributeBuffer());
  EXPECT_EQ(prefixed.at("OutVTXUV0").buffer(), quad->attributeBuffers[1]);
  GeometryDestroy(quad);
}
