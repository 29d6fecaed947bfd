// The indirect-argument builders on the GPU: each writes its 20-, 16- or 12-byte record at the
// right place from a count held in a buffer shaped like a geometry's information block; a
// surface past the block's 64 counts gets a zero count; a second init builds nothing; kept
// records are built again only when what they are made from changed.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "engine/api/grd_buffer.h"
#include "engine/renderer/indirect_builders.h"
#include "engine/renderer/renderer_programs.h"
#include "engine/shaders/shader.h"
#include "support/gpu/draw_fixture.h"

namespace {
namespace fs = std::filesystem;

constexpr uint32_t kSentinel = 0xdeadbeefu;

class IndirectBuildersTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    const fs::path source = testpaths::data_dir() / "../../assets/shaders/materials/commons_indirect.glsl";
    ASSERT_TRUE(fs::exists(source)) << source;
    testpaths::write_file(assets.path / "shaders/materials/commons_indirect.glsl", testpaths::read_file(source));
    rendererProgramsPrewarm();
    // The information block: vertex count, surface count, mask, copies, 64 triangle counts.
    std::vector<uint32_t> info(68, 0);
    info[0] = 33;
    info[1] = 64;
    for (uint32_t i = 0; i < 64; ++i) info[4 + i] = 100 + i;
    source_ = gpubufferCreate("TestInformation", info.size() * 4);
    buffers.push_back(source_);
    gpubufferUpdate(source_, 0, info.size() * 4, info.data());
    // A set asked for 7 instances whose generation placed 5.
    const uint32_t instance[4] = {7, 3, 0, 5};
    instance_ = gpubufferCreate("TestInstanceParams", sizeof instance);
    buffers.push_back(instance_);
    gpubufferUpdate(instance_, 0, sizeof instance, instance);
  }

  // A destination of `words` words filled with the sentinel.
  GpuBuffer* destination(uint32_t words) {
    std::vector<uint32_t> fill(words, kSentinel);
    GpuBuffer* b = gpubufferCreate("TestIndirectDestination", words * 4);
    buffers.push_back(b);
    gpubufferUpdate(b, 0, words * 4, fill.data());
    return b;
  }
  std::vector<uint32_t> words(GpuBuffer* b) {
    const std::vector<uint8_t> bytes = gpu_read_buffer(b, 0, b->size);
    std::vector<uint32_t> w(bytes.size() / 4);
    std::memcpy(w.data(), bytes.data(), w.size() * 4);
    return w;
  }
  BufferBinding whole(GpuBuffer* b) { return BufferBinding::whole(b); }

  GpuBuffer* source_ = nullptr;
  GpuBuffer* instance_ = nullptr;
};

TEST_F(IndirectBuildersTest, SecondInitBuildsNothing) {
  ShaderProgram* elements = rendererProgram(RendererProgram::BuildDrawElementsIndirect);
  ShaderProgram* arrays = rendererProgram(RendererProgram::BuildDrawArraysIndirect);
  ShaderProgram* dispatch = rendererProgram(RendererProgram::BuildDispatchIndirect);
  ASSERT_NE(elements, nullptr);
  EXPECT_EQ(elements->error, 0u);
  EXPECT_EQ(arrays->error, 0u);
  EXPECT_EQ(dispatch->error, 0u);
  rendererProgramsPrewarm();
  EXPECT_EQ(rendererProgram(RendererProgram::BuildDrawElementsIndirect), elements);
  EXPECT_EQ(rendererProgram(RendererProgram::BuildDrawArraysIndirect), arrays);
  EXPECT_EQ(rendererProgram(RendererProgram::BuildDispatchIndirect), dispatch);
}

TEST_F(IndirectBuildersTest, DrawElementsRecordsPerSurface) {
  // Three 20-byte records; surface i reads element i + 4; past the 64 counts reads zero.
  GpuBuffer* dst = destination(4 * 5);
  struct Case {
    uint32_t index, element, indexCount;
  } cases[] = {{0, 4, 300}, {1, 4 + 63, 3 * 163}, {2, 4 + 64, 0}};
  for (const Case& c : cases)
    buildDrawElementsIndirectFromBuffer(whole(dst), c.index, BufferBinding::range(instance_, 0, 16), source_,
                                        c.element);
  const std::vector<uint32_t> w = words(dst);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(w[5 * c.index + 0], c.indexCount);
    EXPECT_EQ(w[5 * c.index + 1], 5u);  // the placed instances: the ones past them are never run
    EXPECT_EQ(w[5 * c.index + 2], 0u);
    EXPECT_EQ(w[5 * c.index + 3], 0u);
    EXPECT_EQ(w[5 * c.index + 4], 0u);
  }
  for (uint32_t i = 15; i < 20; ++i) EXPECT_EQ(w[i], kSentinel) << "word " << i << " past the records";
}

TEST_F(IndirectBuildersTest, DrawArraysAndDispatchRecordsAtTheirOffsets) {
  // The ranges start inside the destination, as ring ranges do.
  GpuBuffer* dst = destination(256 / 4 + 8);
  buildDrawArraysIndirectFromBuffer(BufferBinding::range(dst, 0, 16), BufferBinding::range(instance_, 0, 16), source_);
  buildDispatchIndirectFromBuffer(BufferBinding::range(dst, 256, 12), BufferBinding::range(instance_, 0, 16), source_,
                                  4 + 2);
  const std::vector<uint32_t> w = words(dst);
  EXPECT_EQ(w[0], 33u);  // vertex count (element 0)
  EXPECT_EQ(w[1], 5u);   // the placed instances
  EXPECT_EQ(w[2], 0u);
  EXPECT_EQ(w[3], 0u);
  EXPECT_EQ(w[4], kSentinel);
  EXPECT_EQ(w[64 + 0], 2u);  // ceil(102 / 64)
  EXPECT_EQ(w[64 + 1], 1u);
  EXPECT_EQ(w[64 + 2], 1u);
  EXPECT_EQ(w[64 + 3], kSentinel);
}

// Kept records: built at the first call, then only after a write into the information block, for
// another surface count or other instance parameters (inline bytes, or an uploaded buffer's
// writes); parameters that programs may write give records of the frame's ring at every call.
TEST_F(IndirectBuildersTest, KeptDrawElementsAreBuiltAgainOnlyWhenTheirSourcesChange) {
  KeptDrawElementsArguments kept;
  const uint32_t one[4] = {1, 3, 0, 1};
  const uint32_t two[4] = {2, 3, 0, 2};
  const uint32_t nine[4] = {9, 3, 0, 9};
  struct Case {
    const char* what;
    uint32_t surfaces;
    const uint32_t* inlineParams;  // null: the GPU buffer's
    bool uploadedOnly;             // only uploads write the buffer's parameters
    bool writeInformation;         // a write recorded into the block first
    bool uploadParams;             // an upload into the parameters' buffer first
    bool built;
    bool inKeptBuffer;
    uint32_t instances;
  } cases[] = {
      {"first call", 2, one, true, false, false, true, true, 1},
      {"nothing changed", 2, one, true, false, false, false, true, 1},
      {"the block written", 2, one, true, true, false, true, true, 1},
      {"fewer surfaces", 1, one, true, false, false, true, true, 1},
      {"other inline parameters", 1, two, true, false, false, true, true, 2},
      {"nothing changed again", 1, two, true, false, false, false, true, 2},
      {"parameters in a GPU buffer", 1, nullptr, true, false, false, true, true, 5},
      {"the GPU buffer unchanged", 1, nullptr, true, false, false, false, true, 5},
      {"the GPU buffer uploaded", 1, nullptr, true, false, true, true, true, 9},
      {"parameters programs may write", 1, nullptr, false, false, false, true, false, 9},
      {"the same again", 1, nullptr, false, false, false, true, false, 9},
      {"inline once more", 1, two, true, false, false, true, true, 2},
  };
  uint32_t firstCount = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.writeInformation) {
      firstCount = 200;
      gpubufferUpdate(source_, 16, 4, &firstCount);
    }
    if (c.uploadParams) gpubufferUpdate(instance_, 0, sizeof nine, nine);
    const uint32_t before = kept.builds;
    const BufferBinding params =
        c.inlineParams ? BufferBinding::constants(c.inlineParams, 16) : BufferBinding::range(instance_, 0, 16);
    const BufferBinding records = keptDrawElementsIndirect(kept, source_, c.surfaces, params, c.uploadedOnly);
    EXPECT_EQ(kept.builds - before, c.built ? 1u : 0u);
    ASSERT_NE(records.buffer(), nullptr);
    EXPECT_EQ(records.buffer() == kept.buffer, c.inKeptBuffer);
    EXPECT_EQ(records.size, c.surfaces * 20);
    gpu_finish();
    const GpuBufferInfo* info = gpubufferFind(records.buffer()->id);
    ASSERT_TRUE(info && info->mapped);
    std::vector<uint32_t> w(c.surfaces * 5);
    std::memcpy(w.data(), static_cast<const uint8_t*>(info->mapped) + records.offset, w.size() * 4);
    for (uint32_t i = 0; i < c.surfaces; ++i) {
      EXPECT_EQ(w[5 * i], 3 * (i == 0 ? firstCount : 100 + i)) << "surface " << i;
      EXPECT_EQ(w[5 * i + 1], c.instances) << "surface " << i;
    }
  }
  // No block or no surface: nothing to draw.
  EXPECT_EQ(keptDrawElementsIndirect(kept, nullptr, 1, BufferBinding::constants(one, 16), true).buffer(), nullptr);
  EXPECT_EQ(keptDrawElementsIndirect(kept, source_, 0, BufferBinding::constants(one, 16), true).buffer(), nullptr);
}

// The draw and dispatch records of callers without a node: kept per source and element, built
// again after a write into the source or the parameters when these are only uploaded; read
// anew from parameters that programs may write.
TEST_F(IndirectBuildersTest, KeptDrawArraysAndDispatchRecordsFollowTheirSources) {
  const BufferBinding params = BufferBinding::range(instance_, 0, 16);
  struct Case {
    const char* what;
    bool writeSource, writeParams, uploadedOnly;
    uint64_t builds;  // records built by the two calls
    uint32_t instances;
  } cases[] = {
      {"first calls", false, false, true, 2, 5},           {"nothing changed", false, false, true, 0, 5},
      {"source written", true, false, true, 2, 5},         {"parameters uploaded", false, true, true, 2, 9},
      {"nothing changed again", false, false, true, 0, 9}, {"parameters programs write", false, false, false, 2, 9},
  };
  uint32_t vertices = 33;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.writeSource) {
      vertices = 34;
      gpubufferUpdate(source_, 0, 4, &vertices);
    }
    if (c.writeParams) {
      const uint32_t nine[4] = {9, 3, 0, 9};
      gpubufferUpdate(instance_, 0, sizeof nine, nine);
    }
    const uint64_t before = keptFreeRecordBuilds();
    const BufferBinding draw = keptDrawArraysIndirect(source_, params, c.uploadedOnly);
    const BufferBinding dispatch = keptDispatchIndirect(source_, 4 + 2, params, c.uploadedOnly);
    EXPECT_EQ(keptFreeRecordBuilds() - before, c.builds);
    ASSERT_NE(draw.buffer(), nullptr);
    ASSERT_NE(dispatch.buffer(), nullptr);
    gpu_finish();
    uint32_t d[4], g[3];
    const GpuBufferInfo* drawInfo = gpubufferFind(draw.buffer()->id);
    const GpuBufferInfo* dispatchInfo = gpubufferFind(dispatch.buffer()->id);
    ASSERT_TRUE(drawInfo && drawInfo->mapped && dispatchInfo && dispatchInfo->mapped);
    std::memcpy(d, static_cast<const uint8_t*>(drawInfo->mapped) + draw.offset, sizeof d);
    std::memcpy(g, static_cast<const uint8_t*>(dispatchInfo->mapped) + dispatch.offset, sizeof g);
    EXPECT_EQ(d[0], vertices);  // element 0
    EXPECT_EQ(d[1], c.instances);
    EXPECT_EQ(g[0], 2u);  // ceil(102 / 64)
    EXPECT_EQ(g[1], 1u);
  }
}

}  // namespace
