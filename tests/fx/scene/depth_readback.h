#pragma once
// Depth images are no transfer sources: tests read their texels through a compute shader that
// samples them. One float per texel, rows as stored.
#include <cstring>
#include <filesystem>
#include <vector>

#include "engine/api/grd_commands.h"
#include "engine/api/grd_compute.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_context.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/shaders/shader.h"
#include "support/gpu/gpu_fixture.h"
#include "support/test_paths.h"

// `assets` is the current asset folder; the reader program is built there on first use and kept
// for the process.
inline std::vector<float> readDepthTexels(const TextureDesc* t, const std::filesystem::path& assets) {
  static ShaderProgram* reader = nullptr;
  if (!reader) {
    testpaths::write_file(assets / "shaders/test_read_depth.comp", R"(#version 460
layout(local_size_x = 8, local_size_y = 8) in;
uniform sampler2D s_in;
layout(std430) buffer ReadOut { float values[]; };
void main() {
  ivec2 size = textureSize(s_in, 0);
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x < size.x && p.y < size.y) values[p.y * size.x + p.x] = texelFetch(s_in, p, 0).r;
}
)");
    reader = shaderProgramCompute("shaders/test_read_depth.comp", {});
  }
  const uint32_t count = t->width * t->height;
  GpuBuffer* out = gpubufferCreate("ReadOut", count * 4);
  {
    RenderContext context;
    EXPECT_TRUE(BeginRenderCompute(context, reader));
    ResourceSet set;
    set["ReadOut"] = BufferBinding{1, out, count * 4, 0};
    BindBuffers(context, set);
    TextureSet images;
    images["s_in"] = ImageBinding::fromTextureMip0(t, SAMPLER_NEAREST_CLAMP);
    BindImages(context, images);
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
