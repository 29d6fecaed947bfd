// The renderer's targets on the GPU: two renderers run two frames of an empty project at a small
// reference size, and every target reads back at its cleared value, also after a frame where
// the current targets had been written with something else.
// Sections: read-backs of the targets and their shaders; the fixture; two renderers over two
// frames of an empty project.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/grd_commands.h"
#include "engine/core/half.h"
#include "engine/graph/component.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/deferred/targets.h"
#include "engine/renderer/material_table.h"
#include "engine/shaders/shader.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/renderer_fixture.h"

namespace {
// All targets are checked against this reference size; the half-resolution depth pair is expected
// at kW / 2 by kH / 2, which is 32 x 18.
constexpr uint32_t kW = 64, kH = 36;

// Channel values of mip 0 as floats (integers converted exactly).
std::vector<float> readTexels(const TextureDesc* t, uint32_t* channels) {
  // Only mip 0 is decoded, and the texture table's format decides how its raw bytes become floats.
  const std::vector<uint8_t> bytes = gpu_read_texture(t->id);
  const uint32_t format = txtTableGet(t->id).format;
  std::vector<float> out;
  auto halves = [&] {
    // The bound `i + 1 < size` skips a trailing odd byte, so a partial half is never read.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      uint16_t h;
      std::memcpy(&h, &bytes[i], 2);
      out.push_back(HalfToFloat(h));
    }
  };
  switch (format) {
    case VK_FORMAT_R16G16B16A16_SFLOAT:
      *channels = 4;
      halves();
      break;
    case VK_FORMAT_R16G16_SFLOAT:
      *channels = 2;
      halves();
      break;
    case VK_FORMAT_R16_SFLOAT:
      *channels = 1;
      halves();
      break;
    case VK_FORMAT_R16G16B16A16_UINT:
      *channels = 4;
      // Each 16-bit channel is built little-endian from two bytes, so the bytes 0x34, 0x12 give
      // 4660.
      for (size_t i = 0; i + 1 < bytes.size(); i += 2) out.push_back((float)(bytes[i] | (bytes[i + 1] << 8)));
      break;
    case VK_FORMAT_R8G8B8A8_UNORM:
      *channels = 4;
      // Normalised bytes are divided by 255, so 0 and 255 become exactly 0.0 and 1.0 and can be
      // compared with `!=`.
      for (uint8_t b : bytes) out.push_back(b / 255.0f);
      break;
    case VK_FORMAT_R8G8B8A8_UINT:
      *channels = 4;
      for (uint8_t b : bytes) out.push_back((float)b);
      break;
    case VK_FORMAT_R32_UINT:
      *channels = 1;
      for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
        uint32_t v;
        std::memcpy(&v, &bytes[i], 4);
        out.push_back((float)v);
      }
      break;
    case VK_FORMAT_D32_SFLOAT:
    case VK_FORMAT_D32_SFLOAT_S8_UINT:
      *channels = 1;
      for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
        float v;
        std::memcpy(&v, &bytes[i], 4);
        out.push_back(v);
      }
      break;
    default:
      // An unknown format records a failure and leaves `out` empty with one channel, so the
      // caller's size assertion then stops that check.
      ADD_FAILURE() << t->name << ": format " << format << " not decoded here";
      *channels = 1;
  }
  return out;
}

// Every texel of `t` equals `want` (its first `channels` values); the size is checked too.
void expectEverywhere(const TextureDesc* t, std::vector<float> want, uint32_t w = kW, uint32_t h = kH) {
  ASSERT_NE(t, nullptr);
  SCOPED_TRACE(t->name);
  EXPECT_EQ(t->width, w);
  EXPECT_EQ(t->height, h);
  uint32_t channels = 0;
  const std::vector<float> texels = readTexels(t, &channels);
  // The read-back must hold exactly w * h texels of `channels` values; this also stops the
  // `texels[0]` in the message below from reading an empty vector.
  ASSERT_EQ(texels.size(), (size_t)w * h * channels);
  int wrong = 0;
  for (size_t i = 0; i < texels.size(); ++i)
    if (texels[i] != want[i % channels]) ++wrong;
  EXPECT_EQ(wrong, 0) << "first texel " << texels[0] << (channels > 1 ? ", " + std::to_string(texels[1]) : "");
}

// This draws a full-screen triangle with no vertex buffer: indices 0, 1 and 2 give p = (0,0),
// (2,0), (0,2), which map to (-1,-1), (3,-1), (-1,3) and cover the whole target at depth 0.5.
const char* kFullScreenVertex = R"(#version 460
void main() {
  vec2 p = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
  gl_Position = vec4(p * 2.0 - 1.0, 0.5, 1.0);
}
)";
const char* kWhiteFragment = R"(#version 460
layout(location = 0) out vec4 outColor;
void main() { outColor = vec4(1.0); }
)";

class DeferredTargetsTest : public DrawTest {
 protected:
  // Draws a full-screen triangle over `depthStencil` with the given stencil test into a fresh
  // rgba8 target; returns the white pixels (those that passed).
  int stencilPass(TextureDesc* depthStencil, int compare, int passOp, int reference) {
    // The program is compiled on first use and kept for later calls.
    if (!program) program = graphicsProgram("white", kFullScreenVertex, kWhiteFragment);
    const float black[4] = {0, 0, 0, 1};
    Target target = colorTarget(kW, kH, IMAGE_TYPE_RGBA8, black);
    // The same texture goes into both the depth and the stencil slot, so the stencil test reads
    // its stencil part.
    fbAttach(target.framebuffer, FB_SLOT_DEPTH, depthStencil);
    fbAttach(target.framebuffer, FB_SLOT_STENCIL, depthStencil);
    setcurrent(target.framebuffer);
    RenderState state;
    state.cull = 2;
    // With depth testing and writing off, only the stencil test decides which pixels turn white
    // over the black clear.
    state.depthTest = 0;
    state.depthWrite = 0;
    state.stencilTest = 1;
    state.stencilOpsGiven = 1;
    state.stencilCompare = compare;
    state.stencilPassOp = passOp;
    state.stencilReference = reference;
    {
      RenderContext context;
      EXPECT_TRUE(BeginRenderGfx(context, program, target.framebuffer, state));
      EXPECT_TRUE(Draw(context, DRAW_TRIANGLE_LIST, 0, 3, 1));
      EndRender(context);
    }
    // The result is compared with kW * kH by the callers, so it counts every pixel that passed the
    // stencil test.
    return countPixels(gpu_read_texture(target.texture->id), Rgba8{255, 255, 255, 255});
  }
  // A cube is not a transfer source: a compute shader samples it at one direction per face, four
  // floats per face.
  std::vector<float> sampledCube(TextureDesc* t) {
    if (!cubeReader)
      cubeReader = computeProgram("read_cube", R"(#version 460
layout(local_size_x = 6) in;
uniform samplerCube s_in;
layout(std430) buffer ReadOut { vec4 values[]; };
void main() {
  vec3 d[6] = vec3[6](vec3(1, 0, 0), vec3(-1, 0, 0), vec3(0, 1, 0), vec3(0, -1, 0), vec3(0, 0, 1), vec3(0, 0, -1));
  values[gl_LocalInvocationID.x] = textureLod(s_in, d[gl_LocalInvocationID.x], 0.0);
}
)");
    const uint32_t count = 6;
    // The buffer holds 6 vec4 values of 16 bytes each, one per face, and is kept in the fixture's
    // `buffers` list.
    GpuBuffer* out = gpubufferCreate("ReadOut", count * 16);
    buffers.push_back(out);
    RenderContext context;
    EXPECT_TRUE(BeginRenderCompute(context, cubeReader));
    ResourceSet set;
    set["ReadOut"] = BufferBinding::range(out, 0, count * 16);
    BindBuffers(context, set);
    TextureSet images;
    images["s_in"] = ImageBinding::fromTextureMip0(t, SAMPLER_NEAREST_CLAMP);
    BindImages(context, images);
    // One workgroup of six invocations samples one face each, in the order +X, -X, +Y, -Y, +Z, -Z.
    EXPECT_TRUE(Dispatch(context, 1, 1, 1));
    // The barrier comes before the read-back so that the buffer holds the shader's writes.
    BarrierUsedResources(context);
    EndRender(context);
    const std::vector<uint8_t> bytes = gpu_read_buffer(out, 0, count * 16);
    std::vector<float> values(count * 4);
    // Face i lands in values[4i] to values[4i + 3].
    std::memcpy(values.data(), bytes.data(), bytes.size());
    return values;
  }
  // Every texel of a depth target reads `depth`.
  void expectDepth(TextureDesc* t, float depth, uint32_t w = kW, uint32_t h = kH) {
    SCOPED_TRACE(t->name);
    EXPECT_EQ(t->width, w);
    EXPECT_EQ(t->height, h);
    const std::vector<float> v = readDepthTexels(t);
    int wrong = 0;
    for (float d : v)
      if (d != depth) ++wrong;
    EXPECT_EQ(wrong, 0) << "first " << v[0];
  }
  ShaderProgram* program = nullptr;
  ShaderProgram* cubeReader = nullptr;
};

TEST_F(DeferredTargetsTest, TwoRenderersRunTwoFramesOfAnEmptyProject) {
  // Targets made below take this reference size, as the width and height checks confirm.
  referenceWidth = (int)kW;
  referenceHeight = (int)kH;
  // These globals are changed here and put back at the end of the test.
  GFXAPI::Framebuffer* savedFramebuffer = currentFramebuffer;
  deferredCreateGlobalTargets();
  DeferredRenderer* renderers[2] = {deferredCreateTargets(), deferredCreateTargets()};
  std::vector<EngineComponent*> empty;
  std::vector<EngineComponent*>* savedComponents = currentComponents;
  ScopedCurrentRenderer current;
  // With an empty component list, the frames have nothing to draw and only clear their targets.
  currentComponents = &empty;

  // Each frame runs `deferredRenderBegin` for both renderers in turn and checks that the pair
  // element indexed by `pingPong` is bound while the single targets stay in place.
  auto frame = [&](int expectedPingPong) {
    for (DeferredRenderer* r : renderers) {
      current.set(r);
      deferredRenderBegin(Timestep{0.0f, 0.0f, 0});
      EXPECT_EQ(r->pingPong, expectedPingPong);
      EXPECT_EQ(r->outputWidth, kW);
      EXPECT_EQ(r->outputHeight, kH);
      EXPECT_EQ(materialCount, 1);
      EXPECT_EQ(r->fbDeep->slots[FB_SLOT_DEPTH].texture, r->depth[expectedPingPong]);
      EXPECT_EQ(r->fbDeep->slots[FB_SLOT_COLOR0].texture, r->color[expectedPingPong]);
      EXPECT_EQ(r->fbDeep->slots[FB_SLOT_COLOR1].texture, r->normalAttribute);
      EXPECT_EQ(r->fbDeep->slots[FB_SLOT_COLOR2].texture, r->metalnessRoughnessMaterialTags);
      EXPECT_EQ(r->fbDeep->slots[FB_SLOT_COLOR3].texture, rendererShared.emissiveTexture);
      EXPECT_EQ(r->fbDeepShadow->slots[FB_SLOT_COLOR0].texture, r->globalShadows);
      EXPECT_EQ(r->fbHbao->slots[FB_SLOT_COLOR0].texture, r->hbao);
      // The shared particles framebuffer takes the depth of whichever renderer began last.
      EXPECT_EQ(rendererShared.particlesFramebuffer->slots[FB_SLOT_DEPTH].texture, r->depth[expectedPingPong]);
    }
  };
  // The first frame makes element 1 current, so element 0 is the one the next frame makes current
  // again.
  frame(1);
  // Write something else into what the next frame makes current (element 0) and into the
  // single targets, stencil included.
  for (DeferredRenderer* r : renderers) {
    const float white[4] = {1, 1, 1, 1};
    const uint32_t junk[4] = {0x1234u, 7, 7, 7};
    txtClearColor(r->color[0]->id, white);
    txtClearDepth(r->depth[0]->id, 0.25f);
    // REPLACE writes reference 1 wherever the test passes; a count of kW * kH shows that the whole
    // stencil was overwritten.
    EXPECT_EQ(stencilPass(r->depth[0], 1, VK_STENCIL_OP_REPLACE, 1), (int)(kW * kH));
    txtClearColorUint(r->normalAttribute, junk);
    txtClearColorUint(r->metalnessRoughnessMaterialTags, junk);
    txtClearColor(r->globalShadows->id, white);
    txtClearColor(r->fbRaytrace[0]->slots[FB_SLOT_COLOR0].texture->id, white);
    txtClearColor(rendererShared.emissiveTexture->id, white);
    txtClearColor(rendererShared.particlesFramebuffer->slots[FB_SLOT_COLOR0].texture->id, white);
  }
  // This second frame must clear element 0 and the single targets again, or the checks below find
  // the values written above.
  frame(0);
  gpu_finish();

  for (DeferredRenderer* r : renderers) {
    SCOPED_TRACE(r == renderers[0] ? "renderer 0" : "renderer 1");
    // The frame's targets.
    expectEverywhere(r->normalAttribute, {(float)0x80000000u});
    expectDepth(r->depth[0], 1.0f);
    // KEEP leaves the stencil unchanged, so this read does not disturb it; a full count is read as
    // stencil 0 everywhere.
    EXPECT_EQ(stencilPass(r->depth[0], 6, VK_STENCIL_OP_KEEP, 0), (int)(kW * kH)) << "stencil 0 everywhere";
    expectEverywhere(r->globalShadows, {0, 0, 0, 0});
    expectEverywhere(r->fbRaytrace[0]->slots[FB_SLOT_COLOR0].texture, {0, 0, 0, 1});
    expectEverywhere(r->color[0], {0, 0, 0, 1});
    expectEverywhere(r->metalnessRoughnessMaterialTags, {0, 0, 0, 0});
    EXPECT_EQ(r->metalnessRoughnessMaterialTags->hint, 7);
    // Everything else at the value it was created with; the previous elements were cleared by
    // the first frame or at creation.
    expectDepth(r->depth[1], 1.0f);
    // The half-resolution pair is 32 x 18 at this reference size.
    expectDepth(r->depthHalfRes[0], 1.0f, kW / 2, kH / 2);
    expectDepth(r->depthHalfRes[1], 1.0f, kW / 2, kH / 2);
    expectEverywhere(r->color[1], {0, 0, 0, 1});
    expectEverywhere(r->hbao, {0});
    for (int i = 0; i < 2; ++i) {
      expectEverywhere(r->finalComposite[i], {0, 0, 0, 0});
      expectEverywhere(r->debugImage[i], {0, 0, 0, 0});
      // Until the voxel lighting traces.
      expectEverywhere(r->fbVoxelLighting[i]->slots[FB_SLOT_COLOR0].texture, {0, 0, 0, 0}, 1, 1);
      expectEverywhere(r->fbVoxelLighting[i]->slots[FB_SLOT_COLOR1].texture, {0, 0}, 1, 1);
      expectEverywhere(r->fbVolumetricFog[i]->slots[FB_SLOT_COLOR0].texture, {0, 0, 0, 0}, 1, 1);  // until fog runs
      expectEverywhere(r->fbRaytrace[i]->slots[FB_SLOT_COLOR0].texture, {0, 0, 0, 1});
      expectEverywhere(r->fbRaytrace[i]->slots[FB_SLOT_COLOR1].texture, {0, 0, 0, 0});
    }
    EXPECT_EQ(fbGetWidth(r->fbDeep), kW);
    EXPECT_EQ(fbGetHeight(r->fbDeep), kH);
  }
  // Each renderer has its own normal target.
  EXPECT_NE(renderers[0]->normalAttribute, renderers[1]->normalAttribute);
  // The shared targets.
  expectEverywhere(rendererShared.emissiveTexture, {0, 0, 0, 0});
  // Nothing drew into the particles, reflections or wireframe: 1 x 1, cleared.
  expectEverywhere(rendererShared.particlesFramebuffer->slots[FB_SLOT_COLOR0].texture, {0, 0, 0, 1}, 1, 1);
  expectEverywhere(rendererShared.ssrDestFramebuffer->slots[FB_SLOT_COLOR0].texture, {0, 0, 0, 0}, 1, 1);
  expectEverywhere(rendererShared.wireframeFramebuffer->slots[FB_SLOT_COLOR0].texture, {0, 0, 0, 0}, 1, 1);
  expectDepth(rendererShared.wireframeFramebuffer->slots[FB_SLOT_DEPTH].texture, 1.0f, 1, 1);
  // Names as the editor and the captures show them.
  EXPECT_EQ(renderers[1]->depth[1]->name, "txtDeferredDepth1");
  EXPECT_EQ(renderers[1]->fbRaytrace[1]->slots[FB_SLOT_COLOR1].texture->name, "RaytraceHitInfo1");
  EXPECT_EQ(renderers[0]->fbVolumetricFog[0]->name, "deferred_volumetric_fog_0");
  // The fallback environment cube is black.
  TextureDesc* env = deferredEnvMapFallback();
  // A second call returns the same texture.
  EXPECT_EQ(env, deferredEnvMapFallback());
  EXPECT_EQ(env->kind, TEXTURE_CUBE);
  EXPECT_EQ(env->width, 1u);
  const std::vector<float> faces = sampledCube(env);
  // Only the fourth value of each face (i % 4 == 3) is expected to be 1; the rest are 0.
  for (size_t i = 0; i < faces.size(); ++i) EXPECT_EQ(faces[i], i % 4 == 3 ? 1.0f : 0.0f) << "face " << i / 4;

  currentComponents = savedComponents;
  current.restore();
  currentFramebuffer = savedFramebuffer;
  // The globals were restored first, then each renderer is released.
  for (DeferredRenderer* r : renderers) releaseDeferredRenderer(r);
}

}  // namespace
