// The indirect-argument builders without their shader file: the programs fail to build, the
// builders record nothing, the destination keeps its bytes and later frames go on.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/api/grd_buffer.h"
#include "engine/renderer/indirect_builders.h"
#include "engine/renderer/renderer_programs.h"
#include "engine/shaders/shader.h"
#include "support/gpu/draw_fixture.h"

namespace {
class IndirectBuildersMissingTest : public DrawTest {};

TEST_F(IndirectBuildersMissingTest, MissingShaderLeavesTheDestinationUntouched) {
  rendererProgramsPrewarm();  // the asset folder holds no shaders
  ASSERT_NE(rendererProgram(RendererProgram::BuildDrawElementsIndirect), nullptr);
  EXPECT_NE(rendererProgram(RendererProgram::BuildDrawElementsIndirect)->error, 0u);
  std::vector<uint32_t> fill(16, 0xdeadbeefu);
  GpuBuffer* dst = gpubufferCreate("TestIndirectDestination", 64);
  buffers.push_back(dst);
  gpubufferUpdate(dst, 0, 64, fill.data());
  GpuBuffer* src = gpubufferCreate("TestSource", 64);
  buffers.push_back(src);
  const BufferBinding whole = BufferBinding::range(dst, 0, 64);
  buildDrawElementsIndirectFromBuffer(whole, 0, BufferBinding::range(src, 0, 16), src, 4);
  buildDrawArraysIndirectFromBuffer(whole, BufferBinding::range(src, 0, 16), src);
  buildDispatchIndirectFromBuffer(whole, BufferBinding::range(src, 0, 16), src, 4);
  const std::vector<uint8_t> bytes = gpu_read_buffer(dst, 0, 64);
  EXPECT_EQ(std::memcmp(bytes.data(), fill.data(), 64), 0);
}

}  // namespace
