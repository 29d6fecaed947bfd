// The colour a particle is drawn in by the instanced and the ribbon renderer, played the way the
// player plays a project: a project folder with its graph file (scene player with a white ambient
// light, camera node, two particle containers, each fed by a primitive emitter and a velocity
// modifier, the right one also by a colorize modifier, and two renderers of one kind drawing one
// container each), loaded and rendered frame by frame through the frame driver at a small
// reference size on lavapipe with validation on. (The blended renderer's colours are judged in
// particle_renderers_scene_test.cpp, over a floor: its quads write no depth.)
//
// Both emitters give their particles one colour; the colorize modifier turns the right ones to
// another. The renderers' material is not white either: a particle is drawn in its own colour
// times the material's, which the G-buffer's albedo holds and the presented picture shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/window.h"
#include "engine/core/half.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"
#include "support/command_line.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/program_run.h"
#include "support/gpu/project_files.h"
#include "support/gpu/scene_lookup.h"
#include "support/gpu/show_fixture.h"
#include "support/test_paths.h"

namespace {
using namespace graphjson;
using Rgb = std::array<float, 3>;

constexpr int kWidth = 96;
constexpr int kHeight = 54;

constexpr Rgb kEmitted = {0.8f, 0.4f, 0.1f};    // both emitters
constexpr Rgb kColorized = {0.1f, 0.3f, 0.9f};  // the colorize modifier, on the right
constexpr Rgb kMaterial = {1.0f, 0.5f, 1.0f};   // the renderers' "diffuse"

std::string colour(const char* name, const Rgb& c) {
  char text[200];
  std::snprintf(text, sizeof text, R"({"name": "%s", "type": 4, "value": {"a": 1, "b": %g, "g": %g, "r": %g}})", name,
                c[2], c[1], c[0]);
  return text;
}

// The renderer's own variables for the kind drawn.
std::vector<std::string> rendererVariables(const std::string& type) {
  if (type == "ParticleRendererRibbon")
    return {scalar("segments", 1, 8), scalar("thickness", 0, 0.08f), scalar("shadow casting", 9, 0)};
  return {scalar("size", 0, 0.6f)};
}

// Scene player 1, camera 2, renderers 3 (left) and 4 (right), containers 5 and 6, emitters 7 and
// 8, velocity modifiers 9 and 10, colorize 11, output 12.
std::string graphFile(const std::string& rendererType) {
  const std::string slot = R"("children": [{"branch_name": "materials", "variables": [)" +
                           join({colour("diffuse", kMaterial), colour("emmisive", {0, 0, 0})}) + "]}], ";
  auto renderer = [&](int id, const char* name, int container) {
    return node(id, rendererType.c_str(), name, {input("particles", {container * 100 + 1})}, {id * 100 + 1},
                rendererVariables(rendererType), slot);
  };
  auto container = [](int id, const char* name, const std::vector<int>& modifiers) {
    return node(id, "ParticleContainer", name, {input("modifier", modifiers)}, {id * 100 + 1},
                {scalar("max particles", 1, 128), scalar("max lifetime", 0, 100)});
  };
  auto emitter = [](int id, const char* name, float x) {
    return node(id, "ParticleEmitterPrimitive", name, {}, {id * 100 + 1, id * 100 + 2},
                {vec3("position", x, -0.5f, 0), vec3("radius", 0.6f, 0.3f, 0.3f), scalar("emission rate", 0, 3000),
                 scalar("lifetime", 0, 100), scalar("lifetime randomness", 0, 0), colour("color", kEmitted)});
  };
  auto push = [](int id, const char* name, float x) {
    return node(id, "ParticleModifierVelocity", name, {}, {id * 100 + 1, id * 100 + 2},
                {vec3("Position", x, 0, 0), vec3("Radius", 5, 5, 5), vec3("Velocity", 0, 1.5f, 0)});
  };
  const std::vector<std::string> components = {
      node(
          1, "Sceneplayer", "Sceneplayer", {input("fx", {301, 401}), input("cmr", {201})},
          {101, 102, 103, 104, 105, 106},
          {scalar("camera_idx", 0, 1), scalar("far", 0, 100), colour("ambient", {1, 1, 1})},
          R"("children": [{"branch_name": "controller", "variables": [{"name": "detached", "type": 9, "value": {"v": 0}}]}], )"),
      node(2, "Camera", "Camera", {}, {201, 202},
           {scalar("FOV", 0, 50), scalar("Near", 0, 0.1f), scalar("Far", 0, 100), vec3("Position", 0, 0, -7),
            vec3("Rotation", 0, 0, 0)}),
      renderer(3, "Left", 5),
      renderer(4, "Right", 6),
      container(5, "LeftParticles", {701, 901}),
      container(6, "RightParticles", {801, 1101, 1001}),
      emitter(7, "LeftEmitter", -2.0f),
      emitter(8, "RightEmitter", 2.0f),
      push(9, "LeftPush", -2.0f),
      push(10, "RightPush", 2.0f),
      node(11, "ParticleModifierColorize", "Tint", {}, {1101, 1102},
           {scalar("Randomness", 0, 0), scalar("Blend From Previous", 0, 1), colour("Color", kColorized)}),
      node(12, "OutputBuffer", "Output", {input("img", {101})}, {1201}, {}),
  };
  return R"({"components": [)" + join(components) + "]}";
}

// What the pixels of one half of the frame that a particle covered add up to.
struct Seen {
  int pixels = 0;
  Rgb sum = {0, 0, 0};
  // The channels divided by the largest one.
  Rgb ratio() const {
    const float top = std::max({sum[0], sum[1], sum[2], 1e-6f});
    return {sum[0] / top, sum[1] / top, sum[2] / top};
  }
};

// Pixels of the half (`right` or left) brighter than `floor` (sum of the channels).
Seen seenIn(const std::vector<float>& rgb, bool right, float floor) {
  Seen seen;
  if (rgb.size() < size_t(kWidth) * kHeight * 3) return seen;
  for (int y = 0; y < kHeight; ++y)
    for (int x = right ? kWidth / 2 : 0; x < (right ? kWidth : kWidth / 2); ++x) {
      const float* p = &rgb[(size_t(y) * kWidth + size_t(x)) * 3];
      if (p[0] + p[1] + p[2] <= floor) continue;
      ++seen.pixels;
      for (int c = 0; c < 3; ++c) seen.sum[c] += p[c];
    }
  return seen;
}

Rgb times(const Rgb& a, const Rgb& b) { return {a[0] * b[0], a[1] * b[1], a[2] * b[2]}; }

class ParticleColourShowTest : public ShowTest {
 protected:
  ParticleColourShowTest() : ShowTest(kWidth, kHeight) {}

  // Loads the project with two renderers of `type`, plays 24 frames and checks both halves.
  void drawnIn(const std::string& type) {
    const std::string name = "colour";
    wholeTimelineSequencer(name);
    testpaths::write_file(projectFolder(name) / "resources.json", R"({"scene_uri_resources": []})");
    testpaths::write_file(projectFolder(name) / "graph.json", graphFile(type));
    loadProjectAsThePlayerDoes(name);
    for (int i = 0; i < 24; ++i) RenderFrame(2.0f + float(i) / 60.0f, false);
    gpu_finish();

    const std::vector<float> albedo = gbufferAlbedo();
    const TextureDesc* presented = presentColorImage();
    ASSERT_NE(presented, nullptr);
    const std::vector<float> picture = readRgb(presented);
    writeRgbPng("particle_colours_" + type + ".png", picture, kWidth, kHeight);
    const float background = darkest(picture);

    struct Half {
      const char* what;
      bool right;
      Rgb colour;
    };
    for (const Half& half : {Half{"left: the emitter's colour", false, kEmitted},
                             Half{"right: the colorize modifier's colour", true, kColorized}}) {
      SCOPED_TRACE(half.what);
      const Rgb expected = times(half.colour, kMaterial);
      const float top = std::max({expected[0], expected[1], expected[2]});

      // The G-buffer: the particle's colour times the material's, in the ratio of its channels.
      const Seen inAlbedo = seenIn(albedo, half.right, 0.05f);
      ASSERT_GT(inAlbedo.pixels, 10) << "no particle in the G-buffer";
      const Rgb ratio = inAlbedo.ratio();
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(ratio[c], expected[c] / top, 0.06f)
            << "channel " << c << " of " << ratio[0] << ", " << ratio[1] << ", " << ratio[2];

      // The picture: the particles show in that colour's hue (its strongest channel well ahead).
      const Seen inPicture = seenIn(picture, half.right, background + 0.1f);
      ASSERT_GT(inPicture.pixels, 10) << "no particle in the picture";
      const Rgb shown = inPicture.ratio();
      const int strongest = int(std::max_element(expected.begin(), expected.end()) - expected.begin());
      EXPECT_EQ(shown[strongest], 1.0f) << "another channel is stronger";
      for (int c = 0; c < 3; ++c) {
        if (c == strongest || expected[c] >= 0.5f * top) continue;
        EXPECT_LT(shown[c], 0.75f) << "channel " << c << " of " << shown[0] << ", " << shown[1] << ", " << shown[2];
      }
    }
    for (Project* p : projectList) p->renderer = nullptr;
  }

  // The sum of the channels of the darkest pixel.
  static float darkest(const std::vector<float>& rgb) {
    float low = 1e9f;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) low = std::min(low, rgb[i] + rgb[i + 1] + rgb[i + 2]);
    return low;
  }

  TestCommandLine commandLine{{"-project", "colour", "-record"}};
};

TEST_F(ParticleColourShowTest, InstancedMeshesAreDrawnInTheParticlesColour) { drawnIn("ParticleRendererInstanced"); }

TEST_F(ParticleColourShowTest, RibbonsAreDrawnInTheParticlesColour) { drawnIn("ParticleRendererRibbon"); }

}  // namespace
