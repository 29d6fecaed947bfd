// The loopback spectrogram node without a capture: the process's capture attempt fails (no audio
// server answers), so the ring holds only what the test writes into it through the capture
// callback. The frame, the scroll at several sizes, "R8", the size clamp and the consumers'
// notification on a rebuild, each read back from the GPU.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "engine/api/grd_context.h"
#include "engine/core/audio_capture_ring.h"
#include "engine/graph/graph_walks.h"
#include "fx/image/audio_spectrum.h"
#include "fx/image/texgenloopbackfx.h"
#include "system/audio/audio_capture.h"
#include "system/vulkan/VulkanDevice.h"
#include "texture_processor_fixture.h"

namespace {

// A node that counts the changes announced on its one texture input.
class Listener : public EngineComponent {
 public:
  explicit Listener(const std::string& n) : EngineComponent(68, n), tree(n, nullptr) {
    tree.owner = this;
    input = AddInputPin("txt", {ResourceType_Texture}, false);
    UpdatePinLists();
  }
  CvarTreeNode* GetCvarTree() override { return &tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  void InputChanged(int) override { ++changes; }
  CvarTreeNode tree;
  InputPin* input = nullptr;
  int changes = 0;
};

// Writes `frames` stereo frames of a sine of `hz` into the ring (left and right equal).
void feedTone(double hz, uint32_t frames, float amplitude = 0.5f) {
  static double phase = 0;
  std::vector<float> block(2 * size_t(frames));
  for (uint32_t i = 0; i < frames; ++i) {
    block[2 * i] = block[2 * i + 1] = amplitude * float(std::sin(phase));
    phase += 2 * std::numbers::pi * hz / 44100.0;
  }
  audio_capture_callback(nullptr, nullptr, block.data(), frames);
}
void feedSilence() { feedTone(0, kSpectrumWindow, 0.0f); }

class LoopbackTest : public TexMergeTest {
 protected:
  static void SetUpTestSuite() {
    // No server answers: the capture the program would open fails once and is not tried again.
    setenv("PULSE_SERVER", "unix:/nonexistent/drevlin-no-server", 1);
    loopbackCaptureInstall({&audioCaptureStart});
    // The test writes into the ring before any node's first frame.
    audioCaptureRingCreate();
  }
  texgenloopbackfx* make(const char* name, int width, int height, int type = 1) {
    auto* node = static_cast<texgenloopbackfx*>(makeNode("TextureGeneratorLoopback", name));
    if (!node) return nullptr;
    CvarTreeFindVariable("Width", node->GetCvarTree())->value[0] = float(width);
    CvarTreeFindVariable("Height", node->GetCvarTree())->value[0] = float(height);
    CvarTreeFindVariable("Type", node->GetCvarTree())->value[0] = float(type);
    node->VariablesLoaded();
    return node;
  }
  // The spectrum the next frame writes, as the half floats it stores.
  static std::vector<float> expectedRow() {
    std::vector<float> spectrum(kSpectrumBins);
    audio_compute_spectrum(*audioCaptureRingCreate(), spectrum.data());
    for (float& v : spectrum) v = HalfToFloat(half(v));
    return spectrum;
  }
  static std::vector<uint8_t> readBytes(const TextureDesc* t) { return gpu_read_texture(t->id); }
};

TEST_F(LoopbackTest, WithoutCaptureRowsOfZerosAreUploadedEachFrame) {
  auto* node = make("Silent", 64, 8);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->outputPin->name, "txt color");
  EXPECT_EQ(node->outputPin->flags & 3, 1) << "preview only";
  EXPECT_FALSE(node->IsProcessedOnDemand());
  EXPECT_EQ(currentResources->resources.count("texgenloopbackfx/Silent/Color"), 1u);
  // Something non-zero already in the image: the frames must scroll it away with zero rows.
  feedTone(1000, 4096);
  node->UpdateSpectrogram();
  EXPECT_FALSE(audioCaptureStart()) << "no server: no capture";
  feedSilence();
  for (uint64_t frame = 1; frame <= 3; ++frame) {
    node->UpdateSpectrogram();
    gpu_finish();
    EXPECT_EQ(node->uploads, frame + 1) << "an upload every frame";
    const std::vector<float> texels = readR16f(node->target);
    ASSERT_EQ(texels.size(), 64u * 8u);
    for (uint64_t r = 0; r < frame; ++r)
      for (size_t x = 0; x < 64; ++x) ASSERT_EQ(texels[r * 64 + x], 0.0f) << "frame " << frame << " row " << r;
    float toneRow = 0;
    for (size_t x = 0; x < 64; ++x) toneRow = std::max(toneRow, texels[frame * 64 + x]);
    EXPECT_GT(toneRow, 1.0f) << "the first frame's row has moved down to row " << frame;
  }
}

// Row r holds the spectrum of r frames earlier, at widths below, at and above the 512 bins.
TEST_F(LoopbackTest, ScrollsOneRowPerFrame) {
  const struct { int width, height; } sizes[] = {{256, 4}, {512, 3}, {1024, 3}, {300, 1}};
  for (const auto& size : sizes) {
    auto* node = make("Scroll", size.width, size.height);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->target->width, uint32_t(size.width));
    ASSERT_EQ(node->target->height, uint32_t(size.height));
    std::vector<std::vector<float>> rows;  // the spectra written, newest last
    const double tones[] = {600, 2500, 9000, 15000};
    for (double hz : tones) {
      feedTone(hz, kSpectrumWindow);
      rows.push_back(expectedRow());
      node->UpdateSpectrogram();
    }
    gpu_finish();
    const std::vector<float> texels = readR16f(node->target);
    const size_t W = size_t(size.width), H = size_t(size.height);
    ASSERT_EQ(texels.size(), W * H);
    for (size_t r = 0; r < H; ++r) {
      const std::vector<float>& want = rows[rows.size() - 1 - r];
      for (size_t x = 0; x < W; ++x) {
        const float expected = x < kSpectrumBins ? want[x] : 0.0f;  // past the bins: never written
        ASSERT_EQ(texels[r * W + x], expected) << size.width << "x" << size.height << " row " << r << " x " << x;
      }
    }
    component_list_remove(node);
    delete node;
  }
}

TEST_F(LoopbackTest, R8StaysZero) {
  auto* node = make("Bytes", 32, 4, 0);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->target->type, IMAGE_TYPE_R8);
  for (int i = 0; i < 3; ++i) {
    feedTone(3000, kSpectrumWindow);
    node->UpdateSpectrogram();
  }
  gpu_finish();
  EXPECT_EQ(node->uploads, 3u);
  for (uint8_t b : readBytes(node->target)) ASSERT_EQ(b, 0);
  // The format from "Type" values in between and beyond the options.
  const struct {
    float type;
    int format;
  } formats[] = {{-1, IMAGE_TYPE_R8},     {0.5f, IMAGE_TYPE_R8}, {1, IMAGE_TYPE_R16F},
                 {1.9f, IMAGE_TYPE_R16F}, {2, IMAGE_TYPE_R8},    {7, IMAGE_TYPE_R8}};
  for (const auto& f : formats) EXPECT_EQ(texgenloopbackfx::FormatForType(f.type), f.format) << f.type;
}

// Sizes are clamped to [1, the device limit] and written back; every rebuild re-creates the
// target, points the record at it and tells the consumers of "txt color".
TEST_F(LoopbackTest, RebuildClampsAndNotifies) {
  auto* node = make("Sized", 16, 16);
  ASSERT_NE(node, nullptr);
  auto* listener = new Listener("Reader");
  component_list_append(listener);
  listener->input->links = {node->outputPin->id};
  const uint32_t limit = gfxContext().device->properties.limits.maxImageDimension2D;
  const struct {
    const char* cvar;
    float value;
    uint32_t width, height;
  } cases[] = {
      {"Width", 0, 1, 16},         {"Width", -5, 1, 16},    {"Height", 100000, 1, limit},     {"Height", 1, 1, 1},
      {"Width", 100000, limit, 1}, {"Width", 40.7f, 40, 1}, {"Height", std::nanf(""), 40, 1}, {"Type", 0, 40, 1},
  };
  int changes = 0;
  for (const auto& c : cases) {
    set(node, c.cvar, {c.value});
    ++changes;
    EXPECT_EQ(listener->changes, changes) << c.cvar << " " << c.value;
    ASSERT_NE(node->target, nullptr);
    EXPECT_EQ(node->target->width, c.width) << c.cvar << " " << c.value;
    EXPECT_EQ(node->target->height, c.height) << c.cvar << " " << c.value;
    EXPECT_NE(node->target->id, 0u) << "made on the device";
    EXPECT_EQ(CvarTreeFindVariable("Width", node->GetCvarTree())->value[0], float(c.width));
    EXPECT_EQ(CvarTreeFindVariable("Height", node->GetCvarTree())->value[0], float(c.height));
    EXPECT_EQ(node->textureRecord->texture, node->target);
    EXPECT_EQ(node->outputPin->record, node->textureRecord);
  }
  // Another cvar rebuilds nothing.
  Cvar other;
  node->VariableChanged(&other);
  EXPECT_EQ(listener->changes, changes);
  node->UpdateSpectrogram();
  gpu_finish();
  EXPECT_EQ(node->uploads, 1u);
  listener->input->links.clear();
}

}  // namespace
