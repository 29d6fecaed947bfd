#pragma once
// Fixture of the ray tracer's GPU tests: a renderer at a small reference size over a fresh asset
// folder holding the repository's shaders, a G-buffer writer driven by a test shader, and
// read-backs of depth (sampled through a compute pass, as depth images are no transfer source)
// and of stencil (a full-screen draw that passes where the stencil equals 1).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/api/grd_commands.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/deferred/params.h"
#include "engine/renderer/deferred/targets.h"
#include "engine/renderer/render_helpers.h"
#include "engine/shaders/shader.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/renderer_fixture.h"

class RtFixture : public RendererTest {
 protected:
  // The size every test of a binary uses: the shared targets are made once per process.
  RtFixture(uint32_t width, uint32_t height)
      : RendererTest({.width = int(width), .height = int(height), .project = nullptr, .indirectBuilders = false}),
        width_(width),
        height_(height) {}

  void SetUp() override {
    savedFramebuffer = currentFramebuffer;
    RendererTest::SetUp();
  }
  void TearDown() override {
    RendererTest::TearDown();
    currentFramebuffer = savedFramebuffer;
  }

  // Draws one full-screen triangle into the G-buffer with a fragment stage that has the
  // G-buffer outputs and may write gl_FragDepth (depth test always, depth write on); `extra`
  // holds the body's own blocks.
  void writeGBuffer(const std::string& name, const std::string& fragmentBody, const ResourceSet& extra = {}) {
    static const char* vertex = R"(#version 460
void main() {
  vec2 p = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
  gl_Position = vec4(p * 2.0 - 1.0, 0.5, 1.0);
}
)";
    const std::string fragment = std::string("#version 460\n#define GBUFFER_OUTPUTS 1\n") +
                                 "#include <shaders/materials/commons.glsl>\n"
                                 "#include <shaders/materials/commons_deferred.glsl>\n" +
                                 fragmentBody;
    ShaderProgram* p = graphicsProgram(name, vertex, fragment);
    RenderState state;
    state.cull = 2;
    state.depthTest = 1;
    state.depthCompare = 1;
    state.depthWrite = 1;
    RenderContext context;
    ASSERT_TRUE(BeginRenderGfx(context, p, renderer->fbDeep, deferredGBufferWriterState(state)));
    ResourceSet set = bindSceneMaterialsAndLights();
    ResourceSetInsertAll(&set, extra);
    BindBuffers(context, set);
    ASSERT_TRUE(Draw(context, DRAW_TRIANGLE_LIST, 0, 3, 1));
    EndRender(context);
  }

  // The depth aspect of mip 0, one float per texel, rows in memory order.
  std::vector<float> readDepth(TextureDesc* t) { return readDepthTexels(t); }

  // 1 where the ray tracer's bit (bit 0) of the depth-stencil texture's stencil is set, else 0; rows in
  // memory order.
  std::vector<uint8_t> readStencilOnes(TextureDesc* depthStencil) {
    if (!stencilProgram)
      stencilProgram = graphicsProgram("stencil probe", R"(#version 460
void main() {
  vec2 p = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
  gl_Position = vec4(p * 2.0 - 1.0, 0.5, 1.0);
}
)",
                                       R"(#version 460
layout(location = 0) out vec4 outColor;
void main() { outColor = vec4(1.0); }
)");
    const float black[4] = {0, 0, 0, 0};
    Target target = colorTarget(depthStencil->width, depthStencil->height, IMAGE_TYPE_RGBA8, black);
    fbAttach(target.framebuffer, FB_SLOT_DEPTH, depthStencil);
    fbAttach(target.framebuffer, FB_SLOT_STENCIL, depthStencil);
    setcurrent(target.framebuffer);
    RenderState state;
    state.cull = 2;
    state.depthTest = 0;
    state.depthWrite = 0;
    state.stencilTest = 1;
    state.stencilOpsGiven = 1;
    state.stencilCompare = 6;  // equal
    state.stencilReference = 1;
    state.stencilMask = 1;  // the ray tracer's bit (the G-buffer writers set another)
    {
      RenderContext context;
      EXPECT_TRUE(BeginRenderGfx(context, stencilProgram, target.framebuffer, state));
      EXPECT_TRUE(Draw(context, DRAW_TRIANGLE_LIST, 0, 3, 1));
      EndRender(context);
    }
    const std::vector<uint8_t> pixels = gpu_read_texture(target.texture->id);
    std::vector<uint8_t> ones(depthStencil->width * depthStencil->height);
    for (size_t i = 0; i < ones.size(); ++i) ones[i] = pixels[4 * i] == 255 ? 1 : 0;
    return ones;
  }

  TextureDesc* currentDepth() const { return renderer->depth[renderer->pingPong & 1]; }
  TextureDesc* currentHalfDepth() const { return renderer->depthHalfRes[renderer->pingPong & 1]; }

  uint32_t width_, height_;
  GFXAPI::Framebuffer* savedFramebuffer = nullptr;
  ShaderProgram* stencilProgram = nullptr;
};
