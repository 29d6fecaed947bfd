// The particle renderers and the particle instancing node played the way the player plays a
// project: a project folder with its graph file (scene player, camera node looking down at a lit
// floor, a particle container fed by a primitive emitter, the blended and the instanced renderer
// drawing it, a shadow-map capture node above the particles, the particle instancing node feeding
// a hidden pebble, and the image output node), loaded and rendered frame by frame through the
// frame driver at a small reference size on lavapipe with validation on. Pictures, G-buffer,
// capture mask and instance sets are read back; the picture of blended particles over the lit
// floor is written as a PNG for a person to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/window.h"
#include "engine/api/grd_buffer.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/core/data.h"
#include "engine/core/half.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/instancing.h"
#include "engine/renderer/material_table.h"
#include "engine/scene/resource_records.h"
#include "fx/instancing/instancingparticlesfx.h"
#include "fx/particles/particlecontainerfx.h"
#include "fx/particles/particleemitterprimitivefx.h"
#include "fx/particles/particlemodifiercolorizefx.h"
#include "fx/particles/particlerendererblendedfx.h"
#include "fx/particles/particlerendererinstancedfx.h"
#include "support/command_line.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/gpu_fixture.h"
#include "support/gpu/program_run.h"
#include "support/gpu/scene_lookup.h"
#include "support/graph_file_writer.h"
#include "support/test_paths.h"

namespace {
namespace fs = std::filesystem;
using namespace graphfile;

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kSlots = 256;
constexpr float kSparks[3] = {0.8f, 0.5f, 0.2f};   // the blended renderer's diffuse and emission
constexpr float kEmitted[3] = {1.0f, 0.8f, 0.6f};  // the emitter's colour
// The colorize modifier's colour; its "Blend From Previous" is 0 (it keeps the emitter's colour)
// unless a test turns it up.
constexpr float kColorized[3] = {0.2f, 0.6f, 1.0f};

// Player 1, camera 2, group 3, floor 4, lamp 5, capture 6, container 7, emitter 8, blended 9,
// instanced 10, output 11, particle instancing 12, pebble 13, colorize 14.
std::string graphFile() {
  json player = node(1, "Sceneplayer", "Sceneplayer", 6, {scalar("camera_idx", kFloat, 1), scalar("far", kFloat, 100)},
                     {{"fx", {301, 501, 601}}, {"cmr", {201}}});
  player["variables"]["children"] = {{{"branch_name", "controller"}, {"variables", {scalar("detached", kBool, 0)}}}};
  json floor = node(4, "Primitive", "Floor", 2,
                    {scalar("type", kEnum, 6), scalar("subdivisions 1", kInt, 1), scalar("radius 1", kFloat, 4)});
  materialSlot(floor, json::array({color("diffuse", 0.4f, 0.4f, 0.4f)}));
  // The blended quads glow: their slot's emission shows in the picture whatever the light. Their
  // orange is the slot's, not the default white.
  json blended =
      node(9, "ParticleRendererBlended", "Sparks", 1, {scalar("size", kFloat, 0.25f)}, {{"particles", {701}}});
  materialsBranch(blended, json::array({color("diffuse", kSparks[0], kSparks[1], kSparks[2]),
                                        color("emmisive", kSparks[0], kSparks[1], kSparks[2])}));
  const json components = {
      player,
      node(2, "Camera", "Camera", 2,
           {scalar("FOV", kFloat, 60), scalar("Near", kFloat, 0.1f), scalar("Far", kFloat, 100),
            vec3("Position", 0, 4, -5), vec3("Rotation", 40, 0, 0)}),
      node(3, "SceneGroup", "Group", 1, json::array(), {{"child", {402, 502, 802, 901, 1001, 1302}}}),
      floor,
      node(5, "Light", "Lamp", 2,
           {scalar("type", kEnum, 0), vec3("position", 0, 3, -1), scalar("intensity", kFloat, 5)}),
      // Looking down from 2.5 above the floor with a far plane of 2.4: the floor lies past it,
      // the particles (0.1 to 1.7 above it) within.
      node(6, "ShadowmapCapture", "Capture", 3,
           {scalar("type", kEnum, 0), scalar("resolution", kInt, 64), vec3("position", 1, 2.5f, 0),
            vec3("rotation", 90, 0, 0), scalar("near", kFloat, 0.5f), scalar("far", kFloat, 2.4f),
            scalar("fov", kFloat, 60)}),
      node(7, "ParticleContainer", "Particles", 1,
           {scalar("max particles", kInt, kSlots), scalar("max lifetime", kFloat, 100)}, {{"modifier", {801, 1401}}}),
      node(8, "ParticleEmitterPrimitive", "Emitter", 2,
           {vec3("radius", 0.8f, 0.8f, 0.8f), vec3("position", 1, 0.9f, 0), scalar("emission rate", kFloat, 3000),
            scalar("lifetime", kFloat, 100), scalar("lifetime randomness", kFloat, 0),
            color("color", kEmitted[0], kEmitted[1], kEmitted[2])}),
      blended,
      node(10, "ParticleRendererInstanced", "Tetrahedra", 1, json::array(), {{"particles", {701}}}),
      node(11, "OutputBuffer", "Output", 1, json::array(), {{"img", {101}}}),
      node(12, "InstancingParticles", "OnParticles", 1, {scalar("Instances", kInt, 1000)}, {{"particles", {701}}}),
      node(13, "Primitive", "Pebble", 2,
           {scalar("type", kEnum, 1), scalar("radius 1", kFloat, 0.05f), scalar("hidden", kBool, 1),
            scalar("shadow cast", kBool, 0)},
           {{"inst", {1201}}}),
      node(14, "ParticleModifierColorize", "Tint", 2,
           {scalar("Randomness", kFloat, 0), scalar("Blend From Previous", kFloat, 0),
            color("Color", kColorized[0], kColorized[1], kColorized[2])}),
  };
  return json{{"components", components}}.dump(2);
}

// A screen box of changed pixels.
struct Region {
  int count = 0, minX = kWidth, minY = kHeight, maxX = -1, maxY = -1;
  void add(int x, int y) {
    ++count;
    minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
  }
  float centreX() const { return 0.5f * float(minX + maxX); }
  bool contains(int x, int y, int margin) const {
    return x >= minX - margin && x <= maxX + margin && y >= minY - margin && y <= maxY + margin;
  }
};

class ParticleRenderersScene : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    static testpaths::TempDir* folder = nullptr;
    if (!folder) {
      folder = new testpaths::TempDir();  // kept for the process: the loaded project reads from it
      testpaths::copy_engine_assets(folder->path);
      const fs::path project = folder->path / "projects" / "sparks";
      fs::create_directories(project);
      testpaths::write_file(project / "resources.json", R"({"scene_uri_resources": [], "texture_resources": []})");
      testpaths::write_file(project / "sequencer.json",
                            R"({"global": {"frame_current": 0, "frame_end": 100000, "frame_start": 0},
                               "projects": [{"name": "sparks", "ranges": [{"frame_end": 100000, "frame_start": 0}]}]})");
      testpaths::write_file(project / "graph.json", graphFile());
      referenceWidth = kWidth;
      referenceHeight = kHeight;
      dataSetBasePath(folder->str().c_str());
      static TestCommandLine* line = new TestCommandLine({"-project", "sparks", "-record"});
      line->use();
      loadProjectAsThePlayerDoes("sparks");
    }
    blended = findNode<particlerendererblendedfx>("Sparks");
    instanced = findNode<particlerendererinstancedfx>("Tetrahedra");
    container = findNode<particlecontainerfx>("Particles");
    emitter = findNode<particleemitterprimitivefx>("Emitter");
    ASSERT_NE(blended, nullptr);
    ASSERT_NE(instanced, nullptr);
    ASSERT_NE(container, nullptr);
    ASSERT_NE(emitter, nullptr);
    containerPin = container->particlesPin->id;
  }
  void TearDown() override {
    gpu_finish();
    GpuTest::TearDown();
  }

  // Which renderers draw the container.
  void draw(bool withBlended, bool withInstanced) {
    blended->particlesPin->links = withBlended ? std::vector<int>{containerPin} : std::vector<int>{};
    instanced->particlesPin->links = withInstanced ? std::vector<int>{containerPin} : std::vector<int>{};
  }
  // Every slot emptied (the buffers made again) and the emission rate set.
  void restart(int slots, float rate) {
    emitter->emissionRate.value[0] = rate;
    container->maxParticles.value[0] = float(slots);
    container->VariableChanged(&container->maxParticles);
  }
  // Slot `slot` alive at `at`, `age` seconds old, living 100 seconds.
  void seed(int slot, const float (&at)[3], float age) {
    const ParticleBuffers& b = container->Buffers();
    const float state[4] = {age, 100.0f, 0.5f, 1.0f};
    gpubufferUpdate(b.positions, uint64_t(slot) * 12, 12, at);
    gpubufferUpdate(b.states, uint64_t(slot) * 16, 16, state);
  }
  int live() const {
    gpu_finish();
    const ParticleBuffers& b = container->Buffers();
    const std::vector<uint8_t> bytes = gpu_read_buffer(b.states, 0, uint64_t(b.count) * 16);
    int n = 0;
    for (int i = 0; i < b.count; ++i) {
      float w;
      std::memcpy(&w, bytes.data() + size_t(i) * 16 + 12, 4);
      n += w > 0.5f;
    }
    return n;
  }

  static std::vector<float> picture() {
    TextureDesc* image = presentColorImage();
    return image ? readRgb(image) : std::vector<float>{};
  }
  // The pixels whose sum of channels differs by more than `tolerance`; `darker` counts those that
  // went down.
  static Region changed(const std::vector<float>& before, const std::vector<float>& after, float tolerance,
                        int* darker = nullptr) {
    Region region;
    if (darker) *darker = 0;
    if (before.size() != after.size() || before.size() < size_t(kWidth) * kHeight * 3) return region;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const size_t i = (size_t(y) * kWidth + x) * 3;
        const float d = (after[i] + after[i + 1] + after[i + 2]) - (before[i] + before[i + 1] + before[i + 2]);
        if (std::fabs(d) <= tolerance) continue;
        region.add(x, y);
        if (darker && d < 0) ++*darker;
      }
    return region;
  }
  static std::vector<uint32_t> params(const InstancingBuffers* set) {
    const std::vector<uint8_t> bytes = gpu_read_buffer(set->paramsBuffer, 0, 16);
    std::vector<uint32_t> words(4);
    std::memcpy(words.data(), bytes.data(), 16);
    return words;
  }

  particlerendererblendedfx* blended = nullptr;
  particlerendererinstancedfx* instanced = nullptr;
  particlecontainerfx* container = nullptr;
  particleemitterprimitivefx* emitter = nullptr;
  int containerPin = 0;
};

// Emitted particles drawn by the blended renderer add onto the G-buffer's colour where they
// are and change nothing elsewhere; moved to the other side of the floor, the change moves with
// them. The picture the player presents brightens there too, in orange (the quads glow in their
// material's emission), and is written as a PNG.
TEST_F(ParticleRenderersScene, BlendedParticlesBrightenTheirTargetOnlyWhereTheyAre) {
  float centres[2] = {};
  for (int side = 0; side < 2; ++side) {
    SCOPED_TRACE(side == 0 ? "particles at x = 1.5" : "particles at x = -1.5");
    emitter->position.value[0] = side == 0 ? 1.5f : -1.5f;
    restart(kSlots, 3000);
    draw(true, false);
    renderFrames(8);  // 50 a frame fill the 256 slots
    ASSERT_EQ(live(), kSlots);
    const uint32_t draws = blended->drawsRecorded;
    renderFrames(1);
    EXPECT_EQ(blended->drawsRecorded, draws + 1) << "one draw a frame, in the Deferred pass only";
    const std::vector<float> withAlbedo = gbufferAlbedo(), withPicture = picture();
    if (side == 0) writeRgbPng("blended_particles_over_lit_floor.png", withPicture, kWidth, kHeight);
    draw(false, false);
    renderFrames(1);
    const std::vector<float> withoutAlbedo = gbufferAlbedo(), withoutPicture = picture();

    int darker = 0;
    const Region inAlbedo = changed(withoutAlbedo, withAlbedo, 1e-3f, &darker);
    EXPECT_GT(inAlbedo.count, 30) << "the particles do not show in the G-buffer";
    EXPECT_EQ(darker, 0) << "blending only adds";
    EXPECT_LT((inAlbedo.maxX - inAlbedo.minX + 1) * (inAlbedo.maxY - inAlbedo.minY + 1), kWidth * kHeight / 3)
        << "changes spread past the particle cloud";
    centres[side] = inAlbedo.centreX();

    const Region inPicture = changed(withoutPicture, withPicture, 0.02f, &darker);
    EXPECT_GT(inPicture.count, 20) << "the particles do not show in the picture";
    int outside = 0, brighter = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const size_t i = (size_t(y) * kWidth + x) * 3;
        const float d = (withPicture[i] + withPicture[i + 1] + withPicture[i + 2]) -
                        (withoutPicture[i] + withoutPicture[i + 1] + withoutPicture[i + 2]);
        if (std::fabs(d) > 0.02f && !inAlbedo.contains(x, y, 2)) ++outside;
        if (d > 0.02f && inAlbedo.contains(x, y, 0)) ++brighter;
      }
    EXPECT_EQ(outside, 0) << "the picture changed away from the particles";
    EXPECT_GT(brighter, inPicture.count / 2) << "the picture did not brighten where the particles are";
    // Orange where they are: red gains most, blue least.
    float gained[3] = {0, 0, 0};
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        if (inAlbedo.contains(x, y, 0))
          for (int c = 0; c < 3; ++c) {
            const size_t i = (size_t(y) * kWidth + x) * 3 + c;
            gained[c] += withPicture[i] - withoutPicture[i];
          }
    EXPECT_GT(gained[0], 1.2f * gained[1]) << gained[0] << ", " << gained[1] << ", " << gained[2];
    EXPECT_GT(gained[1], 1.2f * gained[2]) << gained[0] << ", " << gained[1] << ", " << gained[2];
  }
  EXPECT_GT(std::fabs(centres[0] - centres[1]), kWidth / 6.0f) << "the change did not follow the particles";
}

// The blended quads add their particle's colour times their material's colour to the G-buffer,
// whether the emitter gave the colour or the colorize modifier: the colour they add keeps the
// ratio of that product's channels.
TEST_F(ParticleRenderersScene, BlendedQuadsAddTheParticlesColourTimesTheirMaterials) {
  auto* tint = findNode<particlemodifiercolorizefx>("Tint");
  ASSERT_NE(tint, nullptr);
  emitter->position.value[0] = 1.0f;
  struct Case {
    const char* what;
    float blend;
    const float (&colour)[3];
  };
  for (const Case& c :
       {Case{"the emitter's colour", 0.0f, kEmitted}, Case{"the colorize modifier's", 1.0f, kColorized}}) {
    SCOPED_TRACE(c.what);
    tint->blendFromPrevious.value[0] = c.blend;
    restart(kSlots, 3000);
    draw(true, false);
    renderFrames(8);
    ASSERT_EQ(live(), kSlots);
    const std::vector<float> withAlbedo = gbufferAlbedo();
    draw(false, false);
    renderFrames(1);
    const std::vector<float> withoutAlbedo = gbufferAlbedo();
    float added[3] = {0, 0, 0}, expected[3];
    for (int k = 0; k < 3; ++k) expected[k] = kSparks[k] * c.colour[k];
    for (size_t i = 0; i < withAlbedo.size() && i < withoutAlbedo.size(); ++i)
      added[i % 3] += withAlbedo[i] - withoutAlbedo[i];
    const float top = std::max({added[0], added[1], added[2]});
    const float expectedTop = std::max({expected[0], expected[1], expected[2]});
    ASSERT_GT(top, 0.0f) << "the particles added nothing";
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(added[k] / top, expected[k] / expectedTop, 0.03f)
          << "channel " << k << " of " << added[0] / top << ", " << added[1] / top << ", " << added[2] / top;
  }
  tint->blendFromPrevious.value[0] = 0.0f;
  draw(true, false);
}

// The instanced renderer draws its tetrahedra into the G-buffer and into the shadow maps: the
// capture node above the particles (whose far plane leaves the floor out) holds depth where they
// are, and none without them; the blended renderer casts nothing.
TEST_F(ParticleRenderersScene, InstancedParticlesChangeShadowDepth) {
  emitter->position.value[0] = 1.0f;
  restart(kSlots, 3000);
  auto* capture = findNode<EngineComponent>("Capture");
  ASSERT_NE(capture, nullptr);
  TextureDesc* mask = nullptr;
  // The mask is shown as a preview, as the editor would: the capture has a reader in every frame.
  for (OutputPin* pin : capture->outputs)
    if (pin && pin->name == "smask" && pin->record) {
      mask = static_cast<TextureResource*>(pin->record)->texture;
      pin->flags |= 1;
    }
  ASSERT_NE(mask, nullptr);
  const auto covered = [&] {
    const std::vector<uint8_t> texels = gpu_read_texture(mask->id);
    return int(std::count_if(texels.begin(), texels.end(), [](uint8_t t) { return t > 127; }));
  };
  struct Case {
    bool withBlended, withInstanced;
    bool casts;
  };
  std::vector<float> bare;
  for (const Case& c : {Case{false, false, false}, Case{true, false, false}, Case{false, true, true}}) {
    SCOPED_TRACE(testing::Message() << "blended " << c.withBlended << ", instanced " << c.withInstanced);
    draw(c.withBlended, c.withInstanced);
    renderFrames(8);
    ASSERT_EQ(live(), kSlots);
    if (c.casts) EXPECT_GT(covered(), 20) << "no particle in the capture's depth";
    else EXPECT_EQ(covered(), 0);
    if (!c.withBlended && !c.withInstanced) bare = gbufferAlbedo();
    if (c.withInstanced) {
      EXPECT_GT(changed(bare, gbufferAlbedo(), 1e-3f).count, 30) << "the tetrahedra are not in the G-buffer";
    }
  }
  draw(true, false);
}

// Faults of the drawing that a person would see: a particle that died is not drawn (its state
// keeps its age), slots past the last whole group of 128 are drawn, and a frame whose material
// table is full draws nothing rather than with another node's material.
TEST_F(ParticleRenderersScene, OnlyLiveParticlesAreDrawnEveryOneOfThem) {
  draw(true, false);
  restart(129, 0);
  renderFrames(2);
  const std::vector<float> empty = gbufferAlbedo();

  // Slot 128 alone, in the second draw instance.
  const float at[3] = {0.5f, 0.5f, 0.0f};
  seed(128, at, 0.0f);
  renderFrames(2);
  ASSERT_EQ(live(), 1);
  EXPECT_GT(changed(empty, gbufferAlbedo(), 1e-3f).count, 0) << "the slot past the first 128 was not drawn";

  // It dies ("max lifetime" reached) and is drawn no more.
  container->maxLifetime.value[0] = 0.01f;
  renderFrames(3);
  ASSERT_EQ(live(), 0);
  EXPECT_EQ(changed(empty, gbufferAlbedo(), 1e-3f).count, 0) << "a dead particle was drawn";
  container->maxLifetime.value[0] = 100;

  // A full material table: no entry, status 1, nothing drawn; the next frame draws again.
  seed(128, at, 0.0f);
  materialTableBeginFrame();
  for (int i = 1; i < kMaterialTableSize; ++i) materialTableAppend(SurfaceMaterial{});
  blended->Process(nullptr, nullptr);
  EXPECT_EQ(blended->materialIndex, 0);
  const uint32_t draws = blended->drawsRecorded;
  blended->Draw(nullptr, nullptr, Renderer::Deferred, currentFramebuffer);
  EXPECT_EQ(blended->drawsRecorded, draws);
  renderFrames(1);
  EXPECT_GT(blended->materialIndex, 0);
  EXPECT_EQ(blended->drawsRecorded, draws + 1);
}

// The particle instancing node places one instance on each live particle it looks at ("First
// Particle" + i x "Skip Particle", i below "Instances"), never more, scaled by its fade in.
TEST_F(ParticleRenderersScene, ParticleInstancesSitOnLiveParticlesOnly) {
  auto* node = findNode<instancingparticlesfx>("OnParticles");
  ASSERT_NE(node, nullptr);
  draw(false, false);
  restart(kSlots, 0);
  renderFrames(1);
  // Every third slot alive, 0.25 s old, at x = slot / 100.
  for (int slot = 0; slot < kSlots; slot += 3) {
    const float at[3] = {float(slot) / 100.0f, 0.1f, 0.0f};
    seed(slot, at, 0.25f);
  }
  struct Case {
    float instances, first, skip;
    uint32_t placed;
  };
  const Case cases[] = {
      {1000, 0, 1, 86},   // every live slot, no more
      {10, 0, 1, 4},      // slots 0, 3, 6, 9
      {1000, 1, 3, 0},    // 1, 4, 7, ...: none alive
      {1000, 3, 6, 43},   // 3, 9, 15, ... 255
      {1000, 0, 0, 86},   // a skip of 0 counts as 1
      {1000, 300, 1, 0},  // past the slots
      {1000, -5, 1, 86},  // a negative first counts as 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.instances << " from " << c.first << " by " << c.skip);
    node->instances.value[0] = c.instances;
    node->firstParticle.value[0] = c.first;
    node->skipParticle.value[0] = c.skip;
    renderFrames(1);
    ASSERT_TRUE(node->dispatched);
    const std::vector<uint32_t> words = params(node->buffers);
    EXPECT_EQ(words[0], uint32_t(c.instances));
    EXPECT_EQ(words[3], c.placed);
  }
  // Placed at the particles, scaled by their fade in (0.25 s and a few steps of a 1 s fade).
  node->instances.value[0] = 1000;
  node->firstParticle.value[0] = 0;
  node->skipParticle.value[0] = 1;
  renderFrames(3);
  EXPECT_EQ(node->debug.text, "Instances:86") << "the count of an earlier frame";
  const std::vector<uint8_t> bytes = gpu_read_buffer(node->buffers->transforms, 0, 86 * 48);
  for (int i = 0; i < 86; ++i) {
    float m[12];
    std::memcpy(m, bytes.data() + size_t(i) * 48, 48);
    const float slot = m[3] * 100.0f;
    EXPECT_NEAR(slot, 3.0f * std::round(slot / 3.0f), 1e-2f) << "not on a live slot";
    EXPECT_NEAR(m[7], 0.1f, 1e-5f);
    EXPECT_GT(m[0], 0.25f);
    EXPECT_LT(m[0], 0.5f);
  }

  // Without a container: status 1, no dispatch, nothing placed.
  const std::vector<int> links = node->particlesPin->links;
  node->particlesPin->links.clear();
  renderFrames(1);
  EXPECT_FALSE(node->dispatched);
  EXPECT_EQ(params(node->buffers)[3], 0u);
  node->particlesPin->links = links;
}

}  // namespace
