// A geometry attractor played the way the player plays a project: a project folder with its
// graph file (scene player, camera node, ray tracer, the sample scene's floor submitted to the
// ray-trace partition, a particle container with a primitive emitter above the floor and a
// geometry attractor whose "fx_ent" is the floor, a ribbon renderer that steps the container
// once a frame, the image output node), loaded and rendered frame by frame through the frame
// driver at a small reference size on lavapipe with validation on.
//
// The particles are born 1.5 to 2.5 above the floor; the attractor must bring every live one
// onto the floor's surface, and leave them spread over it rather than at one point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/window.h"
#include "engine/graph/project.h"
#include "fx/particles/particlecontainerfx.h"
#include "fx/particles/particlemodifiergeometryattractorfx.h"
#include "support/command_line.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/gpu_fixture.h"
#include "support/gpu/program_run.h"
#include "support/gpu/project_files.h"
#include "support/gpu/scene_lookup.h"
#include "support/gpu/show_fixture.h"
#include "support/test_paths.h"

namespace {
using namespace graphjson;

constexpr int kWidth = 96;
constexpr int kHeight = 64;
constexpr int kSlots = 64;

// ---- the project file ----------------------------------------------------------------------------

// Scene player 1, camera 2, ribbon 3, container 4, emitter 5, attractor 6, floor 7, ray tracer 8,
// output 9.
std::string graphFile(float strength) {
  const std::vector<std::string> components = {
      node(
          1, "Sceneplayer", "Sceneplayer", {input("fx", {301, 701}), input("cmr", {201})},
          {101, 102, 103, 104, 105, 106}, {scalar("camera_idx", 0, 1), scalar("far", 0, 100)},
          R"("children": [{"branch_name": "controller", "variables": [{"name": "detached", "type": 9, "value": {"v": 0}}]}], )"),
      node(2, "Camera", "Camera", {}, {201, 202},
           {scalar("FOV", 0, 50), scalar("Near", 0, 0.1f), scalar("Far", 0, 100), vec3("Position", 0, 3, -8),
            vec3("Rotation", 20, 0, 0)}),
      node(3, "ParticleRendererRibbon", "Trail", {input("particles", {401})}, {301},
           {scalar("segments", 1, 4), scalar("thickness", 0, 0.05f)}),
      node(4, "ParticleContainer", "Particles", {input("modifier", {501, 601})}, {401},
           {scalar("max particles", 1, kSlots)}),
      node(5, "ParticleEmitterPrimitive", "Emitter", {}, {501, 502},
           {vec3("position", 0, 2, 0), vec3("radius", 0.5f, 0.5f, 0.5f), scalar("emission rate", 0, 600),
            scalar("lifetime", 0, 1000), scalar("lifetime randomness", 0, 0)}),
      node(6, "ParticleModifierGeometryAttractor", "Attract", {input("fx_ent", {701})}, {601},
           {scalar("Strength", 0, strength), scalar("Min Distance", 0, 10), scalar("Search Distance", 0, 50)}),
      node(
          7, "Meshrenderer", "Floor", {}, {701},
          {R"({"name": "object", "type": 10, "value": {"resource_name": "scene.gltf/mesh/0/Floor", "resource_type": 5}})",
           scalar("reflect", 9, 1)}),
      node(8, "Raytracer", "Raytracer", {}, {}, {}),
      node(9, "OutputBuffer", "Output", {input("img", {101})}, {901}, {}),
  };
  return R"({"components": [)" + join(components) + "]}";
}

// ---- the run -------------------------------------------------------------------------------------

class AttractorShowTest : public ShowTest {
 protected:
  AttractorShowTest() : ShowTest(kWidth, kHeight) {}
  void SetUp() override {
    ShowTest::SetUp();
    sampleSceneIn("attract", "attract scene");
    wholeTimelineSequencer("attract");
  }
  TestCommandLine commandLine{{"-project", "attract", "-record"}};
};

struct Live {
  std::vector<float> y;
  float minX = 1e9f, maxX = -1e9f;
};

// Heights (and the x extent) of the container's live particles.
Live liveParticles(const particlecontainerfx* container) {
  Live live;
  const ParticleBuffers& b = container->Buffers();
  const std::vector<uint8_t> positions = gpu_read_buffer(b.positions, 0, uint64_t(kSlots) * 12);
  const std::vector<uint8_t> states = gpu_read_buffer(b.states, 0, uint64_t(kSlots) * 16);
  for (int i = 0; i < kSlots; ++i) {
    float p[3], s[4];
    std::memcpy(p, positions.data() + size_t(i) * 12, sizeof p);
    std::memcpy(s, states.data() + size_t(i) * 16, sizeof s);
    if (s[3] <= 0.5f) continue;
    live.y.push_back(p[1]);
    live.minX = std::min(live.minX, p[0]);
    live.maxX = std::max(live.maxX, p[0]);
  }
  return live;
}

TEST_F(AttractorShowTest, PullsParticlesOntoTheFloor) {
  struct Case {
    float strength;
    bool onFloor;
  };
  // Without strength the particles stay where they were born: the pull is the attractor's.
  for (const Case c : {Case{0.0f, false}, Case{6.0f, true}}) {
    SCOPED_TRACE(testing::Message() << "strength " << c.strength);
    testpaths::write_file(projectFolder("attract") / "graph.json", graphFile(c.strength));
    loadProjectAsThePlayerDoes("attract");
    for (int i = 0; i < 90; ++i) RenderFrame(2.0f + float(i) / 60.0f, false);
    gpu_finish();
    auto* container = findNode<particlecontainerfx>("Particles");
    auto* attractor = findNode<particlemodifiergeometryattractorfx>("Attract");
    ASSERT_NE(container, nullptr);
    ASSERT_NE(attractor, nullptr);
    EXPECT_EQ(attractor->SizedFor(), kSlots);

    const Live live = liveParticles(container);
    ASSERT_GE(live.y.size(), size_t(kSlots / 2)) << "the emitter filled the container";
    const auto [low, high] = std::minmax_element(live.y.begin(), live.y.end());
    std::printf("strength %g: %zu live particles, heights %.4f .. %.4f, x %.2f .. %.2f\n", c.strength, live.y.size(),
                *low, *high, live.minX, live.maxX);
    if (c.onFloor) {
      EXPECT_LT(*high, 0.02f);
      EXPECT_GT(*low, -0.02f);
      EXPECT_GT(live.maxX - live.minX, 0.3f) << "each particle lands below itself, not at one point";
      const TextureDesc* presented = presentColorImage();
      ASSERT_NE(presented, nullptr);
      writeRgbPng("attractor_presented.png", readRgb(presented), kWidth, kHeight);
    } else {
      EXPECT_GT(*low, 1.4f);
    }
    for (Project* p : projectList) p->renderer = nullptr;
    projectList.clear();
  }
}

}  // namespace
