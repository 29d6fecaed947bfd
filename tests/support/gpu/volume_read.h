#pragma once
// One mip of a 3D texture read back: `reader` is a compute program of 4 x 4 x 4 invocations that
// copies the mip's texels, x fastest, into the buffer "ReadOut" (`bytesPerTexel` each), reading
// the texture as "s_volume" and the mip from "ReadParams" (int mip). Returns the buffer's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/api/render_context.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "support/gpu/gpu_fixture.h"

inline std::vector<uint8_t> readVolumeMipBytes(ShaderProgram* reader, TextureDesc* volume, int mip,
                                               uint32_t bytesPerTexel) {
  const uint32_t size = std::max(1u, volume->width >> mip);
  const uint32_t bytes = size * size * size * bytesPerTexel;
  GpuBuffer* out = gpubufferCreateStorage("ReadOut", bytes);
  const int32_t params[4] = {mip, 0, 0, 0};
  {
    RenderContext context;
    EXPECT_TRUE(BeginRenderCompute(context, reader));
    ResourceSet set;
    set["ReadOut"] = BufferBinding::range(out, 0, bytes);
    set["ReadParams"] = BufferBinding::constants(params, sizeof params);
    BindBuffers(context, set);
    TextureSet images;
    images["s_volume"] = ImageBinding::fromTexture(volume, SAMPLER_NEAREST_CLAMP);
    BindImages(context, images);
    EXPECT_TRUE(Dispatch(context, (size + 3) / 4, (size + 3) / 4, (size + 3) / 4));
    BarrierUsedResources(context);
    EndRender(context);
  }
  std::vector<uint8_t> raw = gpu_read_buffer(out, 0, bytes);
  gpubufferDestroy(out);
  return raw;
}
