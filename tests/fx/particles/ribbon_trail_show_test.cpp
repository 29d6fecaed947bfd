// An accelerated ribbon trail played the way the player plays a project: a project folder with
// its graph file (scene player, camera node, a particle container driven only by a particle
// accelerator, a primitive emitter and a velocity modifier feeding it, a strip ribbon renderer
// taking its snapshots from the accelerator, the image output node), loaded and rendered frame by
// frame through the frame driver at a small reference size on lavapipe with validation on.
//
// Every frame the accelerator restarts the system, the emitter's particles are born at x = -6 and
// the velocity modifier moves them 0.5 along +x per step; after each step the ribbon records a
// row, so each particle's ribbon runs through S rows, S - 1 segments from x = -5.5 to x = -2.
// The presented picture must show that trail unbroken along the whole span.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/window.h"
#include "engine/api/grd_buffer.h"
#include "engine/graph/project.h"
#include "engine/renderer/render_quality.h"
#include "engine/scene/entity.h"
#include "engine/scene/material.h"
#include "engine/shaders/shader.h"
#include "fx/particles/particleacceleratorfx.h"
#include "fx/particles/particlecontainerfx.h"
#include "fx/particles/particlerendererribbonfx.h"
#include "fx/scene/camerafx.h"
#include "support/command_line.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/program_run.h"
#include "support/gpu/project_files.h"
#include "support/gpu/scene_lookup.h"
#include "support/gpu/show_fixture.h"
#include "support/test_paths.h"

namespace {
using namespace graphjson;

constexpr int kWidth = 160;
constexpr int kHeight = 90;
constexpr int kSegments = 8;
constexpr float kStep = 0.05f;    // seconds per simulated step
constexpr float kSpeed = 10.0f;   // units per second along +x
constexpr float kStartX = -6.0f;  // where the particles are born

// ---- the project file ----------------------------------------------------------------------------

std::string colour(const char* name, float r, float g, float b, float a) {
  char text[200];
  std::snprintf(text, sizeof text, R"({"name": "%s", "type": 4, "value": {"a": %g, "b": %g, "g": %g, "r": %g}})", name,
                a, b, g, r);
  return text;
}

// How the trail is drawn and moved: strips or the indexed draw, and whether an attractor above
// the particles bends their paths.
struct Trail {
  bool strips = true;
  bool bent = false;
  float lifetime = 100.0f;  // the emitter's "lifetime" (seconds)
  bool accelerated = true;  // stepped by the accelerator, else a step and a snapshot a frame
};

// Scene player 1, camera 2, ribbon 3, container 4, emitter 5, velocity 6, accelerator 7, output 8,
// attractor 9 (linked only for a bent trail).
std::string graphFile(float spreadY, float thickness, Trail trail = {}) {
  const std::vector<std::string> components = {
      node(
          1, "Sceneplayer", "Sceneplayer", {input("fx", {301}), input("cmr", {201})}, {101, 102, 103, 104, 105, 106},
          {scalar("camera_idx", 0, 1), scalar("far", 0, 100), colour("ambient", 1, 1, 1, 1)},
          R"("children": [{"branch_name": "controller", "variables": [{"name": "detached", "type": 9, "value": {"v": 0}}]}], )"),
      node(2, "Camera", "Camera", {}, {201, 202},
           {scalar("FOV", 0, 50), scalar("Near", 0, 0.1f), scalar("Far", 0, 100), vec3("Position", 0, 0, -9),
            vec3("Rotation", 0, 0, 0)}),
      node(3, "ParticleRendererRibbon", "Trail", {input("particles", {401})}, {301},
           {scalar("segments", 1, kSegments), scalar("thickness", 0, thickness),
            scalar("external update", 9, trail.accelerated ? 1 : 0),
            scalar("render as strips (debug)", 9, trail.strips ? 1 : 0), scalar("shadow casting", 9, 0)}),
      node(4, "ParticleContainer", "Particles",
           {input("modifier", trail.bent ? std::vector<int>{501, 601, 901} : std::vector<int>{501, 601})}, {401},
           {scalar("max particles", 1, trail.accelerated ? 64 : 16),
            scalar("External Update", 9, trail.accelerated ? 1 : 0)}),
      node(5, "ParticleEmitterPrimitive", "Emitter", {}, {501, 502},
           {vec3("position", kStartX, 0, 0), vec3("radius", 0.01f, spreadY, 0.01f), scalar("emission rate", 0, 600),
            scalar("lifetime", 0, trail.lifetime), scalar("lifetime randomness", 0, 0)}),
      node(6, "ParticleModifierVelocity", "Push", {}, {601, 602}, {vec3("Velocity", kSpeed, 0, 0)}),
      node(7, "ParticleAccelerator", "Accelerator",
           trail.accelerated ? std::vector<std::string>{input("particles", {401}), input("ribbon renderer", {301})}
                             : std::vector<std::string>{},
           {},
           {scalar("Time Step", 0, kStep), scalar("Steps Per Snapshot", 1, 1), scalar("Additional Iterations", 1, 0)}),
      node(8, "OutputBuffer", "Output", {input("img", {101})}, {801}, {}),
      node(9, "ParticleModifierAttractor", "Pull", {}, {901, 902},
           {vec3("Position", -4, 3, 0), scalar("Radius", 0, 0), scalar("Velocity", 0, 6)}),
  };
  return R"({"components": [)" + join(components) + "]}";
}

// ---- the run -------------------------------------------------------------------------------------

class RibbonTrailShowTest : public ShowTest {
 protected:
  RibbonTrailShowTest() : ShowTest(kWidth, kHeight) {}
  void SetUp() override {
    ShowTest::SetUp();
    wholeTimelineSequencer("trail");
  }
  void load(float spreadY, float thickness, Trail trail = {}) {
    // A project loaded before in this test stays alive but leaves the list, as between tests.
    gpu_finish();
    static std::vector<Project*>* earlier = new std::vector<Project*>();
    for (Project* p : projectList) p->renderer = nullptr;
    earlier->insert(earlier->end(), projectList.begin(), projectList.end());
    projectList.clear();
    testpaths::write_file(projectFolder("trail") / "graph.json", graphFile(spreadY, thickness, trail));
    loadProjectAsThePlayerDoes("trail");
    for (int i = 0; i < 5; ++i) RenderFrame(2.0f + float(i) / 60.0f, false);
    gpu_finish();
  }
  // Where a world point lands in the camera's picture (rows from the top); false outside.
  static bool toPixel(const Camera* camera, Vector p, int* x, int* y) {
    return cameraPixel(camera, p, kWidth, kHeight, x, y);
  }
  TestCommandLine commandLine{{"-project", "trail", "-record"}};
};

TEST_F(RibbonTrailShowTest, AcceleratedRibbonLeavesAnUnbrokenTrail) {
  for (const bool strips : {true, false}) {
    SCOPED_TRACE(strips ? "strips" : "indexed");
    load(0.01f, 0.4f, Trail{strips, false});

    auto* ribbon = findNode<particlerendererribbonfx>("Trail");
    auto* container = findNode<particlecontainerfx>("Particles");
    auto* camera = findNode<camerafx>("Camera");
    ASSERT_NE(ribbon, nullptr);
    ASSERT_NE(container, nullptr);
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(camera->camera, nullptr);
    // The accelerator drove both: S snapshots and S steps a frame, nothing else stepped them.
    EXPECT_GT(ribbon->snapshotDispatches, 0u);
    EXPECT_EQ(ribbon->snapshotDispatches % kSegments, 0u);
    EXPECT_EQ(container->stepsDispatched, ribbon->snapshotDispatches);
    EXPECT_GT(ribbon->draws, 0u);
    // The G-buffer draws took the variant of the material's texture layout (a fragment stage that
    // reads only the textures the material has: none here).
    ASSERT_NE(ribbon->slot.material, nullptr);
    ASSERT_EQ(ribbon->slot.material->variants.size(), 1u);
    EXPECT_EQ(ribbon->slot.material->variants[0].layout, 0u);
    ASSERT_NE(ribbon->slot.material->variants[0].program, nullptr);
    EXPECT_EQ(ribbon->slot.material->variants[0].program->defines.count("MATERIAL_TEXTURE_LAYOUT"), 1u);

    const TextureDesc* presented = presentColorImage();
    ASSERT_NE(presented, nullptr);
    ASSERT_EQ(presented->width, uint32_t(kWidth));
    ASSERT_EQ(presented->height, uint32_t(kHeight));
    const std::vector<float> rgb = readRgb(presented);
    writeRgbPng("ribbon_trail_presented.png", rgb, kWidth, kHeight);
    auto brightness = [&](int x, int y) {
      const size_t i = (size_t(y) * kWidth + size_t(x)) * 3;
      return rgb[i] + rgb[i + 1] + rgb[i + 2];
    };
    const float background = brightness(0, 0);

    // The oldest row is the position after the first step, the newest after the S-th.
    const float oldestX = kStartX + kSpeed * kStep, newestX = kStartX + kSpeed * kStep * kSegments;
    int x0 = 0, x1 = 0, y = 0, yEnd = 0;
    ASSERT_TRUE(toPixel(camera->camera, Vector{oldestX, 0, 0}, &x0, &y));
    ASSERT_TRUE(toPixel(camera->camera, Vector{newestX, 0, 0}, &x1, &yEnd));
    ASSERT_GT(x1 - x0, 3 * kSegments) << "the trail must span several pixels a segment";
    // Every column across the S - 1 segments has a trail pixel near the particles' row.
    int covered = 0;
    std::string gaps;
    for (int x = std::min(x0, x1) + 1; x < std::max(x0, x1); ++x) {
      bool lit = false;
      for (int dy = -2; dy <= 2 && !lit; ++dy) {
        const int row = std::clamp(y + dy, 0, kHeight - 1);
        lit = brightness(x, row) > background + 0.1f;
      }
      covered += lit;
      if (!lit) gaps += " " + std::to_string(x);
    }
    std::printf("trail from column %d to %d on row %d, %d columns covered\n", x0, x1, y, covered);
    EXPECT_EQ(covered, std::max(x0, x1) - std::min(x0, x1) - 1) << "gaps at columns" << gaps;
    // Nothing is drawn well ahead of the newest row, nor well behind the oldest.
    for (int x : {std::min(x0, x1) - 12, std::max(x0, x1) + 12}) {
      if (x < 0 || x >= kWidth) continue;
      EXPECT_LE(brightness(x, y), background + 0.1f) << "column " << x;
    }

    for (Project* p : projectList) p->renderer = nullptr;
  }
}

// The draw lists hold exactly the particles that are alive with two rows or more, a ribbon in the
// straight list (drawn as one segment) only when its rows lie on one line and nothing asks for
// every row: a trail moved along x is straight, one bent by an attractor is not, and under the
// full-cost switch none is. Each list's header words are its draw's indirect record.
TEST_F(RibbonTrailShowTest, DrawListHoldsTheLivingRibbonsAndMarksTheStraightOnes) {
  struct Case {
    const char* name;
    Trail trail;
    bool fullCost;
    bool straight;  // every listed ribbon marked straight, or none
  };
  const Case cases[] = {
      {"straight strips", {true, false}, false, true},
      {"straight indexed", {false, false}, false, true},
      {"straight at full cost", {true, false}, true, false},
      {"bent strips", {true, true}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    renderQuality.fullCost = c.fullCost;
    load(0.01f, 0.4f, c.trail);
    renderQuality.fullCost = false;
    auto* ribbon = findNode<particlerendererribbonfx>("Trail");
    auto* container = findNode<particlecontainerfx>("Particles");
    ASSERT_TRUE(ribbon && container);
    const BufferBinding list = ribbon->LastDrawList(0);
    const auto* words = static_cast<const uint32_t*>(gpubufferMapped(list));
    ASSERT_NE(words, nullptr);
    const uint32_t straightListed = words[5], otherListed = words[13], otherFirst = words[14];
    const uint32_t* entries = words + kRibbonDrawListHeaderWords;
    std::vector<uint32_t> straightEntries(entries, entries + straightListed);
    std::vector<uint32_t> otherEntries(entries + otherFirst, entries + otherFirst + otherListed);
    const std::vector<uint32_t> straightRecord(words, words + 5), otherRecord(words + 8, words + 13);

    // What the list should hold, from the container's states and the ribbon's row counts.
    const int count = container->Buffers().count;
    const std::vector<uint8_t> states = gpu_read_buffer(container->Buffers().states, 0, uint64_t(count) * 16);
    const std::vector<uint8_t> rows = gpu_read_buffer(ribbon->statesBuffer, 0, uint64_t(count) * 8);
    std::vector<uint32_t> expected;
    for (int i = 0; i < count; ++i) {
      float alive = 0;
      uint32_t recorded = 0;
      std::memcpy(&alive, states.data() + size_t(i) * 16 + 12, 4);
      std::memcpy(&recorded, rows.data() + size_t(i) * 8, 4);
      if (alive > 0.5f && recorded >= 2) expected.push_back(uint32_t(i));
    }
    ASSERT_GE(expected.size(), 8u) << "the trail needs living ribbons";
    EXPECT_EQ(otherFirst, uint32_t(count));
    std::vector<uint32_t> particles = straightEntries;
    particles.insert(particles.end(), otherEntries.begin(), otherEntries.end());
    std::sort(particles.begin(), particles.end());
    EXPECT_EQ(particles, expected);
    EXPECT_EQ(straightEntries.size(), c.straight ? expected.size() : 0u);
    // The records: strips of 4 vertices (one segment) or 2S, one instance per entry; or 64
    // entries per instance of 384 indices (one quad each) or S x 384 - 384.
    const uint32_t perInstance = c.trail.strips ? 1u : 64u;
    const auto instances = [&](size_t n) { return uint32_t((n + perInstance - 1) / perInstance); };
    EXPECT_EQ(straightRecord,
              (std::vector<uint32_t>{c.trail.strips ? 4u : 384u, instances(straightEntries.size()), 0, 0, 0}));
    EXPECT_EQ(otherRecord,
              (std::vector<uint32_t>{c.trail.strips ? uint32_t(2 * kSegments) : uint32_t(kSegments * 384 - 384),
                                     instances(otherEntries.size()), 0, 0, 0}));
    for (Project* p : projectList) p->renderer = nullptr;
  }
}

// Particles born at heights spread over 8 units, moved only along x, living four frames (two or
// three rows), with fewer slots than living particles: a slot whose particle dies is taken by a new birth within
// the same step, so it is alive at both snapshots. Each ribbon's recorded rows are its own
// particle's: all at one height, never reaching back to the particle that had the slot before;
// and its newest row is where its particle is in the frame drawn.
TEST_F(RibbonTrailShowTest, ARibbonHoldsOnlyItsOwnParticlesRows) {
  load(8.0f, 0.12f, Trail{true, false, 4.0f / 60.0f, false});
  for (int i = 5; i < 25; ++i) RenderFrame(2.0f + float(i) / 60.0f, false);
  gpu_finish();
  auto* ribbon = findNode<particlerendererribbonfx>("Trail");
  auto* container = findNode<particlecontainerfx>("Particles");
  ASSERT_TRUE(ribbon && container);
  ASSERT_NE(ribbon->positionsBuffer, nullptr);
  const int count = container->Buffers().count, total = ribbon->particleTotal, segments = ribbon->segmentCount;
  ASSERT_EQ(total, count);
  const std::vector<uint8_t> rows = gpu_read_buffer(ribbon->statesBuffer, 0, uint64_t(count) * 8);
  const std::vector<uint8_t> positions =
      gpu_read_buffer(ribbon->positionsBuffer, 0, uint64_t(segments) * uint64_t(total) * 12);
  ASSERT_EQ(rows.size(), size_t(count) * 8);
  ASSERT_EQ(positions.size(), size_t(segments) * size_t(total) * 12);
  const int current = ribbon->clock.counter % segments;
  const auto heightAt = [&](int row, int i) {
    float y = 0;
    std::memcpy(&y, positions.data() + (size_t(row) * size_t(total) + size_t(i)) * 12 + 4, 4);
    return y;
  };
  const std::vector<uint8_t> particles = gpu_read_buffer(container->Buffers().positions, 0, uint64_t(count) * 12);
  ASSERT_EQ(particles.size(), size_t(count) * 12);
  int ribbons = 0, mixed = 0, behind = 0;
  std::string listed;
  for (int i = 0; i < count; ++i) {
    uint32_t recorded = 0;
    std::memcpy(&recorded, rows.data() + size_t(i) * 8, 4);
    recorded = std::min(recorded, uint32_t(segments));
    if (recorded < 2) continue;
    ++ribbons;
    float lo = heightAt(current, i), hi = lo;
    for (int k = 1; k < int(recorded); ++k) {
      const float y = heightAt((current - k + segments) % segments, i);
      lo = std::min(lo, y);
      hi = std::max(hi, y);
    }
    // The newest row is where the particle is now: the frame's step came before its snapshot.
    float now[3], head[3];
    std::memcpy(now, particles.data() + size_t(i) * 12, 12);
    std::memcpy(head, positions.data() + (size_t(current) * size_t(total) + size_t(i)) * 12, 12);
    if (std::fabs(now[0] - head[0]) + std::fabs(now[1] - head[1]) + std::fabs(now[2] - head[2]) > 1e-4f) {
      ++behind;
      listed += " " + std::to_string(i) + " (head at x " + std::to_string(head[0]) + ", the particle at x " +
                std::to_string(now[0]) + ")";
    }
    if (hi - lo > 0.05f) {
      ++mixed;
      listed += " " + std::to_string(i) + " (" + std::to_string(recorded) + " rows, heights " + std::to_string(lo) +
                " to " + std::to_string(hi) + ")";
    }
  }
  ASSERT_GE(ribbons, 8) << "the test needs ribbons of two rows or more";
  EXPECT_EQ(mixed, 0) << "of " << ribbons << " ribbons, these run through rows of another particle:" << listed;
  EXPECT_EQ(behind, 0) << "of " << ribbons << " ribbons, these end a step behind their particle:" << listed;
  for (Project* p : projectList) p->renderer = nullptr;
}

// Particles born at different heights each draw a ribbon of their own: the picture shows several
// separate trails one above the other, not one.
TEST_F(RibbonTrailShowTest, EveryParticleDrawsItsOwnRibbon) {
  load(8.0f, 0.12f);
  auto* camera = findNode<camerafx>("Camera");
  ASSERT_TRUE(camera && camera->camera);
  const TextureDesc* presented = presentColorImage();
  ASSERT_NE(presented, nullptr);
  const std::vector<float> rgb = readRgb(presented);
  writeRgbPng("ribbon_trails_spread_presented.png", rgb, kWidth, kHeight);
  auto brightness = [&](int x, int y) {
    const size_t i = (size_t(y) * kWidth + size_t(x)) * 3;
    return rgb[i] + rgb[i + 1] + rgb[i + 2];
  };
  const float background = brightness(0, 0);
  // Down the column half way along the trails: separate lit bands.
  int x = 0, y = 0;
  ASSERT_TRUE(toPixel(camera->camera, Vector{kStartX + kSpeed * kStep * kSegments * 0.5f, 0, 0}, &x, &y));
  int bands = 0;
  bool inside = false;
  for (int row = 0; row < kHeight; ++row) {
    const bool lit = brightness(x, row) > background + 0.1f;
    bands += lit && !inside;
    inside = lit;
  }
  std::printf("%d separate trails down column %d\n", bands, x);
  EXPECT_GE(bands, 3);

  for (Project* p : projectList) p->renderer = nullptr;
}

}  // namespace
