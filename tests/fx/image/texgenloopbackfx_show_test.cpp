// The loopback spectrogram in a project as the player loads it: a graph file with the scene
// player, a camera node, the image output node, the spectrogram node and a simple image 2D step
// presenting its texture by the record's name, rendered frame by frame through the frame driver
// at a small reference size on lavapipe with validation on. The capture is the test's (none
// opens); the ring holds a 1 kHz tone written through the capture callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/window.h"
#include "engine/api/grd_texture.h"
#include "engine/core/audio_capture_ring.h"
#include "engine/core/data.h"
#include "engine/core/half.h"
#include "engine/graph/component.h"
#include "engine/graph/project.h"
#include "fx/image/texgenloopbackfx.h"
#include "support/command_line.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/program_run.h"
#include "support/gpu/show_fixture.h"
#include "support/test_paths.h"

namespace {
namespace fs = std::filesystem;

constexpr int kWidth = 96;
constexpr int kHeight = 64;

// ---- the project file ----------------------------------------------------------------------------

std::string value(const char* name, int type, const std::string& v) {
  return std::string(R"({"name": ")") + name + R"(", "type": )" + std::to_string(type) + R"(, "value": )" + v + "}";
}
std::string scalar(const char* name, int type, float v) {
  char text[64];
  std::snprintf(text, sizeof text, R"({"v": %g})", v);
  return value(name, type, text);
}
std::string vec(const char* name, float x, float y, float z) {
  char text[96];
  std::snprintf(text, sizeof text, R"({"x": %g, "y": %g, "z": %g})", x, y, z);
  return value(name, 5, text);
}
std::string resource(const char* name, const char* resourceName, int type) {
  return value(
      name, 10,
      std::string(R"({"resource_name": ")") + resourceName + R"(", "resource_type": )" + std::to_string(type) + "}");
}
std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}
// A node with one output pin (id x 100 + 1), the variables given and the tags given.
std::string node(int id, const char* type, const char* name, const std::vector<std::string>& variables,
                 const std::string& tags = "") {
  return R"({"id": )" + std::to_string(id) + R"(, "name": ")" + name + R"(", "outputs": [{"id": )" +
         std::to_string(id * 100 + 1) + R"(}], "parent_id": 0, "type": ")" + type + "\"" +
         (tags.empty() ? "" : R"(, "tags": [{"tag": ")" + tags + R"("}])") + R"(, "variables": {"branch_name": ")" +
         name + R"(", "variables": [)" + join(variables) + "]}}";
}

// Scene player 1, camera 2, output 3, the spectrogram 4 at the reference size, and a simple image
// 2D step 5 in the output's chain presenting the spectrogram in place of the scene.
std::string graphFile() {
  const std::string player =
      R"({"id": 1, "inputs": [{"name": "cmr", "outputs": [201]}],
  "name": "Sceneplayer", "outputs": [{"id": 101}, {"id": 102}, {"id": 103}, {"id": 104}, {"id": 105}, {"id": 106}],
  "parent_id": 0, "type": "Sceneplayer", "variables": {"branch_name": "Sceneplayer",
  "children": [{"branch_name": "controller", "variables": [{"name": "detached", "type": 9, "value": {"v": 0.0}}]}],
  "variables": [)" +
      join({scalar("camera_idx", 0, 1), scalar("far", 0, 100)}) + "]}}";
  const std::string camera = R"({"id": 2, "name": "Camera", "outputs": [{"id": 201}, {"id": 202}], "parent_id": 0,
  "type": "Camera", "variables": {"branch_name": "Camera", "variables": [)" +
                             join({scalar("FOV", 0, 50), vec("Position", 0, 1, -4)}) + "]}}";
  const std::string output =
      R"({"id": 3, "inputs": [{"name": "img", "outputs": [101]}, {"name": "post", "outputs": [501]}], "name": "Output",
  "outputs": [{"id": 301}], "parent_id": 0, "type": "OutputBuffer",
  "variables": {"branch_name": "Output", "variables": []}})";
  const std::string loopback = node(4, "TextureGeneratorLoopback", "Loopback",
                                    {scalar("Type", 6, 1), scalar("Width", 1, kWidth), scalar("Height", 1, kHeight)});
  const std::string present =
      node(5, "PostSimpleImage2D", "Present Spectrogram",
           {scalar("Operation", 6, 0), resource("Color Texture", "texgenloopbackfx/Loopback/Color", 15)});
  return R"({"components": [)" + join({player, camera, output, loopback, present}) + "]}";
}

bool noCapture() { return false; }

class LoopbackShowTest : public ShowTest {
 protected:
  LoopbackShowTest() : ShowTest(kWidth, kHeight) {}
  void SetUp() override {
    ShowTest::SetUp();
    const fs::path source = repositoryAssets();
    const fs::path project = projectFolder("loopback");
    testpaths::write_file(project / "resources.json", R"({"scene_uri_resources": []})");
    wholeTimelineSequencer("loopback");
    testpaths::write_file(project / "graph.json", graphFile());
    // The program keeps a capture a test installed: this one opens none.
    loopbackCaptureInstall({&noCapture});
  }
  void TearDown() override {
    gpu_finish();
    for (Project* p : projectList) p->renderer = nullptr;
    ShowTest::TearDown();
  }
  TestCommandLine commandLine{{"-project", "loopback", "-record"}};
};

TEST_F(LoopbackShowTest, TheSpectrogramIsPresented) {
  // 1 kHz at half amplitude: bin 23 of every row written, about 64 there.
  audioCaptureRingCreate();
  std::vector<float> frames(2 * 2048);
  for (size_t i = 0; i < 2048; ++i)
    frames[2 * i] = frames[2 * i + 1] = 0.5f * float(std::sin(2 * std::numbers::pi * 1000.0 * double(i) / 44100));
  audio_capture_callback(nullptr, nullptr, frames.data(), 2048);

  loadProjectAsThePlayerDoes("loopback");
  for (int i = 0; i < 3; ++i) RenderFrame(2.0f + float(i) / 60.0f, false);
  gpu_finish();

  texgenloopbackfx* loopback = nullptr;
  for (EngineComponent* c : *currentComponents)
    if (c->name == "Loopback") loopback = dynamic_cast<texgenloopbackfx*>(c);
  ASSERT_NE(loopback, nullptr);
  ASSERT_EQ(loopback->target->width, uint32_t(kWidth)) << "the file's Width";
  ASSERT_EQ(loopback->target->height, uint32_t(kHeight)) << "the file's Height";
  const int rowsWritten = int(loopback->uploads);
  ASSERT_GE(rowsWritten, 3) << "one row per rendered frame";
  ASSERT_LT(rowsWritten, kHeight);

  const TextureDesc* image = presentColorImage();
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->width, uint32_t(kWidth));
  const std::vector<float> presented = readRgb(image);
  writeRgbPng("loopback_presented.png", presented, kWidth, kHeight);
  const auto at = [&](int x, int y) { return presented[(size_t(y) * kWidth + size_t(x)) * 3]; };
  // The texture holds one tone row per processed frame. The presented picture shows the texture
  // as the post step read it: the node's function has no dependencies, so the frame's post step
  // may run before that frame's row is written, never more than one frame before.
  const std::vector<uint8_t> bytes = gpu_read_texture(loopback->target->id);
  const auto texel = [&](int x, int y) {
    uint16_t h;
    std::memcpy(&h, &bytes[(size_t(y) * kWidth + size_t(x)) * 2], 2);
    return HalfToFloat(h);
  };
  for (int y = 0; y < kHeight; ++y) EXPECT_EQ(texel(23, y) > 10.0f, y < rowsWritten) << "texture row " << y;
  int shown = 0;
  while (shown < kHeight && at(23, shown) > 0.9f) ++shown;
  EXPECT_GE(shown, rowsWritten - 1);
  EXPECT_LE(shown, rowsWritten);
  for (int y = 0; y < shown; ++y) EXPECT_LT(at(60, y), 0.05f) << "far from the tone, row " << y;
  for (int y = shown; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) ASSERT_EQ(at(x, y), 0.0f) << x << ", " << y;
}

}  // namespace
