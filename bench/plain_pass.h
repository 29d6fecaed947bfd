#pragma once
// The reference the GPU benchmarks stand beside: a full-screen triangle (kFullScreenVertex, uv 0..1
// across the picture) whose fragment program samples one texture (kSampleFragment, "sSource").
// A pass's time over this one's is its cost over a plain full-screen pass.
inline const char* const kFullScreenVertex = R"(#version 460
layout(location = 0) out vec2 uv;
void main() {
  vec2 p = vec2((gl_VertexIndex & 1) * 4 - 1, (gl_VertexIndex & 2) * 2 - 1);
  uv = p * 0.5 + 0.5;
  gl_Position = vec4(p, 0.5, 1.0);
}
)";
inline const char* const kSampleFragment = R"(#version 460
uniform sampler2D sSource;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 outColor;
void main() { outColor = texture(sSource, uv); }
)";

#include <benchmark/benchmark.h>

#include <chrono>

#include "engine/api/grd_context.h"
#include "engine/api/grd_texture.h"
#include "engine/api/render_context.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"

// Records the plain pass with `plain` (kFullScreenVertex + kSampleFragment): one triangle over the
// first colour attachment of `target`, sampling `source`; no culling, depth or blending.
inline void recordPlainPass(ShaderProgram* plain, const TextureDesc* source, GFXAPI::Framebuffer* target,
                            int sampler = SAMPLER_LINEAR_CLAMP) {
  RenderState rs;
  rs.cull = 2;
  rs.depthTest = 0;
  rs.depthWrite = 0;
  rs.blendOp = 0;
  RenderContext context;
  if (!BeginRenderGfx(context, plain, target, rs)) return;
  TextureSet images;
  images["sSource"] = ImageBinding::fromTextureMip0(source, sampler);
  BindImages(context, images);
  Draw(context, DRAW_TRIANGLE_LIST, 0, 3, 1);
  EndRender(context);
}

// One recording of `pass` in a root context, submitted and waited for, in seconds (on lavapipe
// the wall time is the GPU time); the frame advances after the clock stops.
template <class Pass>
double submittedSeconds(Pass pass) {
  const auto start = std::chrono::steady_clock::now();
  RenderContext root;
  BeginRender(root);
  pass();
  EndRenderFlush(root);
  const auto end = std::chrono::steady_clock::now();
  gfxAdvanceFrame();
  return std::chrono::duration<double>(end - start).count();
}

// Each iteration's time is one submitted recording of `pass`.
template <class Pass>
void timeSubmitted(benchmark::State& state, Pass pass) {
  for (auto _ : state) state.SetIterationTime(submittedSeconds(pass));
}

// Skips the benchmark when its setup did not come up (run from the repository root).
#define REQUIRE_SETUP(s)                                                           \
  if (!(s).ok) {                                                                   \
    state.SkipWithError("run from the repository root with the shaders building"); \
    return;                                                                        \
  }
