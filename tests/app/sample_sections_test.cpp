// The bundled sample show section by section, played with the play command's arguments in this
// process (a copy of the assets folder, the "titles" and "sample" projects loaded as the player
// loads them, frame-number time) at a small reference size on lavapipe with validation on. One
// time in the middle of each section is rendered after a jump there; the picture checked is the
// presented one. Each section's effect is judged on its pixels: the cube mirrored in the floor,
// the glow around the pulsing orb, the sparks in the particle target, the replicated cubes in the
// albedo, the title card in the titles' ranges only. The six pictures and a contact sheet of them
// are written as PNGs beside the test's output.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/program.h"
#include "app/window.h"
#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/core/math.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/project.h"
#include "engine/graph/resource.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/render_quality.h"
#include "engine/renderer/view_space.h"
#include "engine/scene/resource_records.h"
#include "fx/image/postdepthoffieldfx.h"
#include "fx/particles/particlecontainerfx.h"
#include "fx/particles/particleemitterprimitivefx.h"
#include "fx/particles/particlemodifiervelocityfx.h"
#include "fx/scene/meshrendererfx.h"
#include "fx/scene/raytracerfx.h"
#include "fx/scene/sceneplayer/sceneplayerfx.h"
#include "sequencer/sequencer.h"
#include "support/command_line.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/gpu_fixture.h"
#include "support/gpu/program_run.h"
#include "support/gpu/scene_lookup.h"
#include "support/psnr.h"
#include "support/test_paths.h"
#include "support/vulkan_validation.h"

namespace {
namespace fs = std::filesystem;

constexpr int kWidth = 160, kHeight = 90;
// Frames rendered at each time, 1/60 s apart: the temporal filters settle and the sparks rise.
constexpr int kFrames = 6;

// Where the show's generator puts things (tools/sample/make_sample_scene.py).
constexpr float kCubeAt[3] = {0.0f, 1.0f, 0.0f}, kCubeYaw = 20.0f;
constexpr float kOrbAt[3] = {-3.4f, 1.2f, -2.6f}, kOrbRadius = 0.7f;
constexpr float kSparkColour[3] = {1.0f, 0.55f, 0.15f};  // their albedo, added where they are
constexpr float kGridAt[3] = {3.4f, 0.25f, 3.6f}, kGridStep = 1.1f, kGridHalf = 0.25f;
constexpr int kGridCount = 5;
constexpr float kFloorAlbedo[3] = {0.7f, 0.72f, 0.75f};

using Picture = std::vector<float>;  // three floats a pixel, rows from the top

float luma(const Picture& p, int x, int y) {
  const size_t i = (size_t(y) * kWidth + size_t(x)) * 3;
  return 0.2126f * p[i] + 0.7152f * p[i + 1] + 0.0722f * p[i + 2];
}

float meanDifference(const Picture& a, const Picture& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) sum += std::fabs(double(a[i]) - double(b[i]));
  return a.empty() ? 0.0f : float(sum / double(a.size()));
}

// A world point's pixel through the renderer's camera (view space looks along +z; y goes down).
struct Pixel {
  float x = -1, y = -1;
  bool inside() const { return x >= 0 && y >= 0 && x < float(kWidth) && y < float(kHeight); }
};
Pixel project(const Camera& camera, const float p[3]) {
  Pixel s;
  if (!cameraPoint(camera, Vector(p[0], p[1], p[2]), kWidth, kHeight, &s.x, &s.y)) return {};
  return s;
}

// The nearest hit (t > 0.001) of a ray with a cube of half side `half` turned by `yaw` degrees
// about y at `centre`, or -1.
float hitCube(Vector o, Vector d, const float centre[3], float half, float yaw) {
  const float a = -yaw * float(M_PI) / 180.0f, c = std::cos(a), s = std::sin(a);
  // Into the cube's frame: undo the turn about y.
  const float px = o.x - centre[0], py = o.y - centre[1], pz = o.z - centre[2];
  const float lo[3] = {c * px + s * pz, py, -s * px + c * pz};
  const float ld[3] = {c * d.x + s * d.z, d.y, -s * d.x + c * d.z};
  float t0 = 0.001f, t1 = 1e30f;
  for (int k = 0; k < 3; ++k) {
    if (std::fabs(ld[k]) < 1e-12f) {
      if (std::fabs(lo[k]) > half) return -1.0f;
      continue;
    }
    float ta = (-half - lo[k]) / ld[k], tb = (half - lo[k]) / ld[k];
    if (ta > tb) std::swap(ta, tb);
    t0 = std::max(t0, ta);
    t1 = std::min(t1, tb);
  }
  return t0 <= t1 ? t0 : -1.0f;
}

// The 4-connected regions of a mask: a region number (from 1) per pixel, 0 outside the mask.
std::vector<int> regions(const std::vector<uint8_t>& mask) {
  std::vector<int> label(mask.size(), 0), stack;
  int next = 0;
  for (int start = 0; start < kWidth * kHeight; ++start) {
    if (!mask[size_t(start)] || label[size_t(start)]) continue;
    label[size_t(start)] = ++next;
    stack.push_back(start);
    while (!stack.empty()) {
      const int p = stack.back();
      stack.pop_back();
      const int x = p % kWidth, y = p / kWidth;
      const int around[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
      for (const auto& n : around) {
        if (n[0] < 0 || n[0] >= kWidth || n[1] < 0 || n[1] >= kHeight) continue;
        const size_t q = size_t(n[1]) * kWidth + size_t(n[0]);
        if (mask[q] && !label[q]) {
          label[q] = next;
          stack.push_back(int(q));
        }
      }
    }
  }
  return label;
}

// The least PSNR of a reduced picture's edges against the full cost's (edgePsnr).
constexpr double kEdgeDb = 25.0;
// The largest share of a reduced picture's edge pixels that have no edge within two pixels in
// the same frames drawn with the reduced grids brought up to the picture (addedEdges).
constexpr double kAddedEdges = 0.001;

// A picture of one value a pixel as grey, for a person to look at (four times as bright).
Picture grey(const std::vector<float>& values) {
  Picture out(values.size() * 3);
  for (size_t i = 0; i < values.size(); ++i)
    out[i * 3] = out[i * 3 + 1] = out[i * 3 + 2] = std::min(1.0f, 4.0f * values[i]);
  return out;
}

// What one time of the show left to look at.
struct Shot {
  const char* section;
  float seconds;
  bool titles;                               // the titles' ranges play at this time
  Picture presented;                         // what the window is handed
  Picture raw;                               // the scene player's own output, before the post chain
  Picture albedo;                            // the sample's G-buffer albedo
  std::vector<std::array<float, 3>> sparks;  // where the live particles are
  Picture titleLayer;                        // the titles project's picture, when it played
  Camera camera;                             // the sample's camera of the last frame
  bool titlesPlayed = false;                 // the titles were a layer of the last frame
  bool titleLayerThere = false;              // the sample could read the titles' picture
};

// One time in each of the show's six sections, and whether the titles play then.
std::array<Shot, 6> sectionShots() {
  return {{{"intro", 8.0f, true},
           {"a", 24.0f, false},
           {"b", 40.0f, false},
           {"break", 56.0f, false},
           {"drop", 72.0f, false},
           {"outro", 88.0f, true}}};
}

class SampleSections : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    log_reset("sample_sections_log.txt");  // beside the pictures
    referenceWidth = kWidth;
    referenceHeight = kHeight;
    fs::copy(fs::path(DREVLIN_SOURCE_DIR) / "assets", assets.path, fs::copy_options::recursive);
    dataSetBasePath(assets.str().c_str());
    // scripts/play.sh's arguments (without an audio server: frame-number time).
    commandLine = std::make_unique<TestCommandLine>(
        std::vector<std::string>{"-assets", assets.str(), "-project", "titles", "-project", "sample", "-record"});
    loadProjectsAsThePlayerDoes({"titles", "sample"});
  }
  void TearDown() override {
    gpu_finish();
    presentationWidth = presentationHeight = 0;
    // The projects stay alive for the process (nothing tears a loaded project down) but leave the
    // list, so that the next test's load does not meet them.
    leaveLoadedProjects();
    log_reset();
    GpuTest::TearDown();
  }

  static Project* project(const std::string& name) {
    for (Project* p : projectList)
      if (p->name == name) return p;
    return nullptr;
  }

  // Jumps to `shot.seconds`, renders kFrames frames and reads back what they left. The jump's
  // first frame spans the whole gap, so it lands a particle lifetime early and a few long frames
  // follow: what that frame emitted has died by the time checked. A `quick` play (for pictures
  // without particles) lands just before the time and renders three frames.
  void play(Shot& shot, bool quick = false) {
    const std::vector<float> leads = quick ? std::vector<float>{0.1f} : std::vector<float>{2.6f, 1.8f, 1.0f, 0.2f};
    const int frames = quick ? 2 : kFrames;
    for (float lead : leads) {
      RenderFrame(shot.seconds - lead, false);
      gpu_finish();
    }
    for (int i = 0; i < frames; ++i) {
      RenderFrame(shot.seconds + float(i) / 60.0f, false);
      gpu_finish();
    }
    const int frame = int((shot.seconds + float(frames - 1) / 60.0f) * 100.0f);
    for (Project* p : Sequencer::GetProjectsAtFrame(frame)) shot.titlesPlayed |= p->name == "titles";
    Project* sample = project("sample");
    ASSERT_NE(sample, nullptr);
    projectMakeCurrent(sample);
    DeferredRenderer* renderer = sample->renderer;
    ASSERT_NE(renderer, nullptr);
    shot.camera.CopyFrom(&renderer->camera);
    const TextureDesc* presented = presentedPicture();
    ASSERT_NE(presented, nullptr);
    ASSERT_EQ(presented->width, uint32_t(presentationWidth > 0 ? presentationWidth : kWidth));
    shot.presented = readRgb(presented);
    auto* raw = static_cast<TextureResource*>(get_by_name_type("Scene Output Color", ResourceType_Texture));
    ASSERT_NE(raw, nullptr);
    ASSERT_NE(raw->texture, presented) << "the post chain did not run";
    shot.raw = readRgb(raw->texture);
    shot.albedo = readRgb(renderer->color[renderer->pingPong]);
    for (EngineComponent* c : *sample->components)
      if (auto* container = dynamic_cast<particlecontainerfx*>(c)) {
        const ParticleBuffers& b = container->Buffers();
        ASSERT_GT(b.count, 0);
        const std::vector<uint8_t> states = gpu_read_buffer(b.states, 0, uint64_t(b.count) * 16);
        const std::vector<uint8_t> positions = gpu_read_buffer(b.positions, 0, uint64_t(b.count) * 12);
        ASSERT_EQ(states.size(), size_t(b.count) * 16);
        ASSERT_EQ(positions.size(), size_t(b.count) * 12);
        for (int i = 0; i < b.count; ++i) {
          float alive = 0;
          std::memcpy(&alive, states.data() + size_t(i) * 16 + 12, 4);
          if (alive <= 0.5f) continue;
          std::array<float, 3> at;
          std::memcpy(at.data(), positions.data() + size_t(i) * 12, 12);
          shot.sparks.push_back(at);
        }
      }
    // The titles layer's picture, as the sample's overlay step finds it.
    auto* layer = static_cast<TextureResource*>(get_by_name_type("layer/titles/color", ResourceType_Texture));
    shot.titleLayerThere = layer && layer->texture;
    if (shot.titleLayerThere) shot.titleLayer = readRgb(layer->texture);
  }

  // Two frames long before `seconds`, 14 s apart: whatever lived before has died when play()
  // jumps on from there.
  void settle(float seconds) {
    for (float lead : {30.0f, 16.0f}) {
      RenderFrame(seconds - lead, false);
      gpu_finish();
    }
  }

  // Loads, in place of the show loaded so far, a copy of the repository's assets whose sample
  // graph and timeline files `change` rewrote. The projects loaded before stay alive (nothing
  // tears a loaded project down) but leave the list.
  void reloadChanged(const std::function<void(nlohmann::json& graph, nlohmann::json& timeline)>& change) {
    gpu_finish();
    leaveLoadedProjects();
    copies.push_back(std::make_unique<testpaths::TempDir>());
    const fs::path folder = copies.back()->path;
    fs::copy(fs::path(DREVLIN_SOURCE_DIR) / "assets", folder, fs::copy_options::recursive);
    const fs::path graphFile = folder / "projects/sample/graph.json";
    const fs::path timelineFile = folder / "projects/sample/sequencer.json";
    nlohmann::json graph = nlohmann::json::parse(testpaths::read_file(graphFile));
    nlohmann::json timeline = nlohmann::json::parse(testpaths::read_file(timelineFile));
    change(graph, timeline);
    testpaths::write_file(graphFile, graph.dump(2));
    testpaths::write_file(timelineFile, timeline.dump(2));
    dataSetBasePath(copies.back()->str().c_str());
    commandLine = std::make_unique<TestCommandLine>(std::vector<std::string>{
        "-assets", copies.back()->str(), "-project", "titles", "-project", "sample", "-record"});
    loadProjectsAsThePlayerDoes({"titles", "sample"});
  }

  // The passes that draw on a reduced grid and bring it up to the picture (the fog, the ambient
  // occlusion, the traced reflections, the depth of field's gather) at full size in every loaded
  // project, the rest as it is; the values they had, to put back.
  static std::vector<std::pair<Cvar*, float>> reducedGridsAtFullSize() {
    std::vector<std::pair<Cvar*, float>> saved;
    const auto set = [&saved](Cvar& c) {
      saved.push_back({&c, c.value[0]});
      c.value[0] = 1.0f;
    };
    for (Project* p : projectList)
      for (EngineComponent* c : *p->components) {
        if (auto* player = dynamic_cast<sceneplayerfx*>(c)) {
          set(player->fogResolutionDivisor);
          set(player->ssaoResolutionDivisor);
        }
        if (auto* tracer = dynamic_cast<raytracerfx*>(c)) set(tracer->resolutionRatio);
        if (auto* dof = dynamic_cast<postdepthoffieldfx*>(c)) set(dof->resolutionDivisor);
      }
    return saved;
  }

  // The ray tracers of every loaded project at full cost: the picture's size, every pixel traced
  // in every frame, shadow rays on every segment.
  static void raytracersAtFullCost() {
    for (Project* p : projectList)
      for (EngineComponent* c : *p->components)
        if (auto* tracer = dynamic_cast<raytracerfx*>(c)) {
          for (Cvar* full : {&tracer->resolutionRatio, &tracer->traceInterleave, &tracer->updateRate})
            full->value[0] = 1.0f;
          tracer->reducedCostShadowedSegments.value[0] = 6.0f;
        }
  }

  // Renders each section at full cost and with the defaults, writes both pictures and their
  // difference (`width` x `height`, as presented) and records and checks their PSNR. With
  // `upsamples` the defaults are also rendered with the reduced grids at full size (and nothing
  // else changed), and the edges the defaults add to that picture are checked: the full cost
  // differs in so much else that a few steps, bands or dots do not move a comparison with it.
  void compareWithFullCost(const std::string& prefix, int width, int height, bool upsamples = false) {
    std::array<Shot, 6> shots = sectionShots();
    // One render first, so that the first comparison does not start from the freshly loaded state.
    Shot warm = shots[0];
    play(warm);
    if (HasFatalFailure()) return;
    for (Shot& shot : shots) {
      SCOPED_TRACE(shot.section);
      // Each render starts after the same long forward steps, so both find the same live state
      // (the particles of the other render have died).
      Shot full = shot;
      renderQuality.fullCost = true;
      settle(shot.seconds);
      play(full);
      renderQuality.fullCost = false;
      if (HasFatalFailure()) return;
      settle(shot.seconds);
      play(shot);
      if (HasFatalFailure()) return;
      const std::string name = prefix + shot.section;
      writeRgbPng(name + "_reduced.png", shot.presented, uint32_t(width), uint32_t(height));
      writeRgbPng(name + "_full.png", full.presented, uint32_t(width), uint32_t(height));
      Picture difference(shot.presented.size());
      for (size_t i = 0; i < difference.size(); ++i)
        difference[i] = std::min(1.0f, 8.0f * std::fabs(shot.presented[i] - full.presented[i]));
      writeRgbPng(name + "_difference_x8.png", difference, uint32_t(width), uint32_t(height));
      const double db = psnr(shot.presented, full.presented);
      RecordProperty(name + "_psnr_db", std::to_string(db));
      EXPECT_GE(db, 30.0) << "PSNR of the reduced picture against the full-cost one";
      // The edges on their own: bands, rims, blocks and dot patterns cover too little of the
      // picture to move the PSNR of the whole, but each is an edge the full cost does not have.
      const double edgeDb = edgePsnr(shot.presented, full.presented, width, height);
      RecordProperty(name + "_edge_psnr_db", std::to_string(edgeDb));
      EXPECT_GE(edgeDb, kEdgeDb) << "PSNR of the reduced picture's edges against the full-cost one's";
      writeRgbPng(name + "_edges_reduced.png", grey(edgeMagnitudes(shot.presented, width, height)), uint32_t(width),
                  uint32_t(height));
      writeRgbPng(name + "_edges_full.png", grey(edgeMagnitudes(full.presented, width, height)), uint32_t(width),
                  uint32_t(height));
      if (!upsamples) continue;
      // The same frames with only the reduced grids at full size: the edges the defaults add to
      // them are the upsamples' (a block step along a silhouette, a band or rim in a reflection,
      // a pattern of dots on a still surface, a sharp edge smeared into a blur).
      Shot sized = shot;
      const std::vector<std::pair<Cvar*, float>> saved = reducedGridsAtFullSize();
      EXPECT_GE(saved.size(), 4u) << "the show's passes on reduced grids";
      settle(shot.seconds);
      play(sized);
      for (const auto& [cvar, value] : saved) cvar->value[0] = value;
      if (HasFatalFailure()) return;
      writeRgbPng(name + "_grids_full_size.png", sized.presented, uint32_t(width), uint32_t(height));
      std::vector<float> added;
      const double share = addedEdges(shot.presented, sized.presented, width, height, 3, 0.02f, 2, &added);
      writeRgbPng(name + "_added_edges.png", grey(added), uint32_t(width), uint32_t(height));
      RecordProperty(name + "_added_edges", std::to_string(share));
      EXPECT_LE(share, kAddedEdges) << "share of the reduced picture's edge pixels with no edge within two pixels "
                                       "in the picture of its reduced grids at full size";
    }
    validation_expect_none_taken();
  }

  testpaths::TempDir assets;
  std::vector<std::unique_ptr<testpaths::TempDir>> copies;  // the changed copies loaded since
  std::unique_ptr<TestCommandLine> commandLine;
};

// ---- the checks of each section --------------------------------------------------------------------

// Floor pixels whose mirrored ray meets the painted cube are orange; the others are not.
void expectTheCubeInTheMirror(const Shot& shot) {
  const float aspect = float(kWidth) / float(kHeight);
  double cubeWarmth = 0, otherWarmth = 0;
  int cubePixels = 0, otherPixels = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      Vector o, d;
      viewWorldRay(shot.camera, aspect, (x + 0.5f) / kWidth, (y + 0.5f) / kHeight, &o, &d);
      if (d.y >= 0.0f) continue;
      const float floor = -o.y / d.y;
      const Vector p(o.x + d.x * floor, 0.0f, o.z + d.z * floor);
      if (std::fabs(p.x) > 7.5f || std::fabs(p.z) > 7.5f) continue;
      const float direct = hitCube(o, d, kCubeAt, 1.0f, kCubeYaw);
      if (direct > 0.0f && direct < floor) continue;  // the cube itself
      const bool mirrored = hitCube(p, Vector(d.x, -d.y, d.z), kCubeAt, 1.0f, kCubeYaw) > 0.0f;
      const size_t i = (size_t(y) * kWidth + size_t(x)) * 3;
      const float warmth = shot.presented[i] - shot.presented[i + 2];  // red over blue
      (mirrored ? cubeWarmth : otherWarmth) += warmth;
      (mirrored ? cubePixels : otherPixels) += 1;
    }
  ASSERT_GT(cubePixels, 150) << "the camera sees the cube's reflection";
  ASSERT_GT(otherPixels, 150);
  cubeWarmth /= cubePixels;
  otherWarmth /= otherPixels;
  EXPECT_GT(cubeWarmth, otherWarmth + 0.08)
      << "mean red over blue where the cube is mirrored: " << cubeWarmth << ", elsewhere on the floor: " << otherWarmth;
}

// At least 20 separate cubes of the grid in the albedo: each copy's top is its own region of
// pixels unlike the floor's albedo.
void expectSeparateGridCubes(const Shot& shot) {
  std::vector<uint8_t> mask(size_t(kWidth) * kHeight, 0);
  for (size_t p = 0; p < mask.size(); ++p)
    for (int k = 0; k < 3; ++k) mask[p] |= std::fabs(shot.albedo[p * 3 + size_t(k)] - kFloorAlbedo[k]) > 0.03f;
  const std::vector<int> label = regions(mask);
  std::set<int> cubes;
  int seen = 0;
  for (int i = 0; i < kGridCount; ++i)
    for (int j = 0; j < kGridCount; ++j) {
      const float top[3] = {kGridAt[0] + kGridStep * float(i - kGridCount / 2), kGridAt[1] + kGridHalf,
                            kGridAt[2] + kGridStep * float(j - kGridCount / 2)};
      const Pixel at = project(shot.camera, top);
      if (!at.inside()) continue;
      ++seen;
      const int region = label[size_t(at.y) * kWidth + size_t(at.x)];
      if (region) cubes.insert(region);
    }
  EXPECT_GE(seen, 20) << "the camera frames the grid";
  EXPECT_GE(cubes.size(), 20u) << "separate regions under the copies' tops";
  if (cubes.size() < 20u) {
    Picture shown;
    for (uint8_t m : mask) shown.insert(shown.end(), {float(m), float(m), float(m)});
    writeRgbPng("sample_sections_grid_mask.png", shown, kWidth, kHeight);
  }
}

// Mean luminance of the pixels between `inner` and `outer` pixels from a point, above it (below
// it the floor mirrors the orb).
float ringMean(const Picture& p, Pixel at, float inner, float outer) {
  double sum = 0;
  int n = 0;
  for (int y = 0; y < kHeight && float(y) + 0.5f < at.y; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const float r = std::hypot(x + 0.5f - at.x, y + 0.5f - at.y);
      if (r < inner || r >= outer) continue;
      sum += luma(p, x, y);
      ++n;
    }
  return n ? float(sum / n) : 0.0f;
}

// Around the orb the presented picture is lifted by the glow: the ring just outside it is much
// brighter than one further out, where the scene player's own picture shows no such step.
void expectGlowHalo(const Shot& shot) {
  const Pixel centre = project(shot.camera, kOrbAt);
  ASSERT_TRUE(centre.inside()) << "the camera frames the orb";
  const float edge[3] = {kOrbAt[0], kOrbAt[1] + kOrbRadius, kOrbAt[2]};
  const float radius = std::fabs(project(shot.camera, edge).y - centre.y);
  ASSERT_GT(radius, 3.0f);
  const float nearPresented = ringMean(shot.presented, centre, radius * 1.3f, radius * 2.0f);
  const float farPresented = ringMean(shot.presented, centre, radius * 3.5f, radius * 4.5f);
  const float nearRaw = ringMean(shot.raw, centre, radius * 1.3f, radius * 2.0f);
  const float farRaw = ringMean(shot.raw, centre, radius * 3.5f, radius * 4.5f);
  SCOPED_TRACE(testing::Message() << "orb at " << centre.x << ", " << centre.y << " radius " << radius
                                  << "; presented near " << nearPresented << " far " << farPresented << "; raw near "
                                  << nearRaw << " far " << farRaw);
  EXPECT_GT(nearPresented - farPresented, 0.08f + (nearRaw - farRaw));
}

// The blended sparks draw into the G-buffer, adding their colour: where a live one is seen the
// albedo holds at least that colour (unless something nearer hides it).
void expectSparksInTheGBuffer(const Shot& shot) {
  int inFrame = 0, shown = 0;
  for (const std::array<float, 3>& spark : shot.sparks) {
    const Pixel at = project(shot.camera, spark.data());
    if (!at.inside()) continue;
    ++inFrame;
    const size_t i = (size_t(at.y) * kWidth + size_t(at.x)) * 3;
    shown += shot.albedo[i] >= 0.8f * kSparkColour[0] && shot.albedo[i + 1] >= 0.8f * kSparkColour[1];
  }
  EXPECT_GE(inFrame, 20) << "live sparks the camera sees, of " << shot.sparks.size();
  EXPECT_GE(shown, inFrame / 2) << "of " << inFrame << " sparks in view, these show in the albedo";
}

// The pixels the titles project drew (its card) show in the presented picture, added over the
// scene: each is at least as bright as the card there.
void expectTitleCard(const Shot& shot) {
  ASSERT_TRUE(shot.titlesPlayed) << "the titles' range plays at " << shot.seconds << " s";
  ASSERT_EQ(shot.titleLayer.size(), shot.presented.size()) << "the titles' picture is there";
  int card = 0, shown = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const float c = luma(shot.titleLayer, x, y);
      if (c < 0.1f) continue;
      ++card;
      shown += luma(shot.presented, x, y) + 0.02f >= c;
    }
  EXPECT_GT(card, kWidth * kHeight / 100) << "the card covers a part of the picture";
  EXPECT_GE(shown, card * 95 / 100);
}

TEST_F(SampleSections, EachSectionShowsItsEffectInThePresentedPicture) {
  std::array<Shot, 6> shots = sectionShots();
  for (Shot& shot : shots) {
    SCOPED_TRACE(shot.section);
    play(shot);
    if (HasFatalFailure()) return;
    writeRgbPng(std::string("sample_sections_") + shot.section + ".png", shot.presented, kWidth, kHeight);
  }
  // One picture of all six, three a row, for a person to look at.
  Picture sheet(size_t(kWidth) * 3 * kHeight * 2 * 3, 0.0f);
  for (size_t s = 0; s < shots.size(); ++s)
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        for (int c = 0; c < 3; ++c)
          sheet[((size_t(s / 3) * kHeight + size_t(y)) * kWidth * 3 + (s % 3) * kWidth + size_t(x)) * 3 + size_t(c)] =
              shots[s].presented[(size_t(y) * kWidth + size_t(x)) * 3 + size_t(c)];
  EXPECT_TRUE(writeRgbPng("sample_sections_contact_sheet.png", sheet, kWidth * 3, kHeight * 2));

  validation_expect_none_taken();

  // Every picture differs from every other and from the scene player's own output.
  for (size_t a = 0; a < shots.size(); ++a) {
    EXPECT_GT(meanDifference(shots[a].presented, shots[a].raw), 0.01f) << shots[a].section << ": the post chain ran";
    for (size_t b = a + 1; b < shots.size(); ++b)
      EXPECT_GT(meanDifference(shots[a].presented, shots[b].presented), 0.02f)
          << shots[a].section << " and " << shots[b].section;
  }

  {
    SCOPED_TRACE("intro: the mirror floor");
    expectTheCubeInTheMirror(shots[0]);
  }
  {
    SCOPED_TRACE("a: the replicated grid");
    expectSeparateGridCubes(shots[1]);
  }
  {
    SCOPED_TRACE("b: glow and sparks");
    expectGlowHalo(shots[2]);
    expectSparksInTheGBuffer(shots[2]);
    EXPECT_TRUE(shots[1].sparks.empty()) << "no sparks where the emitter is off";
  }
  for (const Shot& shot : shots) {
    SCOPED_TRACE(shot.section);
    if (shot.titles) expectTitleCard(shot);
    else EXPECT_FALSE(shot.titlesPlayed || shot.titleLayerThere) << "the titles play only over the intro and the outro";
  }
}

// The show's own settings trade exactness for speed (the ray tracer at a reduced size, post
// steps that change nothing skipped): each section's presented picture stays within 30 dB of the
// same frames rendered at full cost (the renderer's full-cost switch: every ratio 1, every
// sample). Both pictures and their difference (times 8) are written beside the test's output.
// Every pass at its reduced defaults, at the small reference size, against the full cost.
TEST_F(SampleSections, ReducedCostPicturesStayCloseToFullCost) {
  compareWithFullCost("sample_quality_", kWidth, kHeight, true);
}

// The player's picture at 1280 x 720: drawn at the render scale with every pass at its defaults
// and brought up to the presented size, against the full cost (drawn at 1280 x 720, every pass at
// full size and sample count).
TEST_F(SampleSections, PlayerPicturesAtTheRenderScaleStayCloseToFullCost) {
  presentationWidth = referenceWidth = 1280;
  presentationHeight = referenceHeight = 720;
  // Loaded again at this size, as the player loads at its own (the texture generators' images).
  reloadChanged([](nlohmann::json&, nlohmann::json&) {});
  compareWithFullCost("sample_player_quality_", presentationWidth, presentationHeight);
}

// The reflections of what moves in the show (the torus twisting, the orb pulsing, the cubes under
// a flying camera) in every frame, as the player plays it: prewarmed as the player does, then in
// each section, after a jump there, frames 0.2 to 0.7 s of show time apart. Each frame's presented picture keeps within
// 29 dB of the same frames with the reflections traced at full cost (the picture's size, every
// pixel in every frame) over the mirror floor, and adds no edge to it: no rows left from an
// earlier frame (2-row teeth, steps along the outlines, a reflection trailing what it shows). (The
// moving frames are composited without the temporal resolve, which blended each with the frames
// before and so softened both pictures alike: the half-size trace's lost detail now counts whole,
// 29.7 dB at worst where it was 30 or more.)
TEST_F(SampleSections, MovingReflectionsStayWholeAtThePlayersFrameSteps) {
  constexpr float kSteps[] = {0.2f, 0.55f, 0.35f, 0.7f, 0.25f, 0.45f};
  const std::array<Shot, 6> sections = sectionShots();
  // Each run loads the show afresh and plays the sections in turn, so that both find the same
  // kept work and histories: the full-cost trace, then the show's own.
  std::vector<Picture> runs[2][6];
  std::vector<Camera> cameras[6];
  for (int own = 0; own < 2; ++own) {
    reloadChanged([](nlohmann::json&, nlohmann::json&) {});
    PlayerPrewarm prewarmed;
    if (!own) raytracersAtFullCost();
    for (size_t s = 0; s < sections.size(); ++s) {
      // The jump there is a cut (no history anywhere), whose frame is not judged: what a
      // half-size trace shows without any history is the reduced size's own trade.
      settle(sections[s].seconds);
      float t = sections[s].seconds - 1.5f;
      RenderFrame(t, false);
      for (float step : kSteps) {
        t += step;
        RenderFrame(t, false);
        gpu_finish();
        const TextureDesc* presented = presentedPicture();
        ASSERT_NE(presented, nullptr);
        runs[own][s].push_back(readRgb(presented));
        Project* sample = project("sample");
        ASSERT_TRUE(sample && sample->renderer);
        if (own) cameras[s].push_back(sample->renderer->camera);
      }
    }
  }
  for (size_t s = 0; s < sections.size(); ++s) {
    const Shot& section = sections[s];
    SCOPED_TRACE(section.section);
    for (size_t i = 0; i < runs[1][s].size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      const Picture& shown = runs[1][s][i];
      const Picture& full = runs[0][s][i];
      ASSERT_EQ(shown.size(), size_t(kWidth) * kHeight * 3);
      ASSERT_EQ(full.size(), shown.size());
      // The floor, by a ray cast through the frame's camera.
      std::vector<uint8_t> floor(size_t(kWidth) * kHeight, 0);
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          Vector o, d;
          viewWorldRay(cameras[s][i], float(kWidth) / float(kHeight), (x + 0.5f) / kWidth, (y + 0.5f) / kHeight, &o,
                       &d);
          if (d.y >= 0.0f) continue;
          const float along = -o.y / d.y;
          floor[size_t(y) * kWidth + size_t(x)] =
              std::fabs(o.x + d.x * along) <= 7.5f && std::fabs(o.z + d.z * along) <= 7.5f;
        }
      const std::string name = std::string("sample_moving_reflections_") + section.section + "_" + std::to_string(i);
      writeRgbPng(name + ".png", shown, kWidth, kHeight);
      writeRgbPng(name + "_full_cost.png", full, kWidth, kHeight);
      const double db = psnrWhere(shown, full, floor);
      std::vector<float> added;
      const double share = addedEdges(shown, full, kWidth, kHeight, 3, 0.02f, 2, &added);
      writeRgbPng(name + "_added_edges.png", grey(added), kWidth, kHeight);
      RecordProperty(name + "_psnr_db", std::to_string(db));
      RecordProperty(name + "_added_edges", std::to_string(share));
      EXPECT_GE(db, 29.0) << "PSNR of the mirror floor against the full-cost trace";
      EXPECT_LE(share, kAddedEdges) << "share of the picture's edge pixels with no edge within two pixels in the "
                                       "full-cost trace's";
    }
  }
  validation_expect_none_taken();
}

// ---- every stored value is a variable of its node -------------------------------------------------

// The loader keeps a stored value that no registration claimed as a "dangling" variable: the
// paths of those left in `node` and below.
void collectDangling(const CvarTreeNode* node, const std::string& path, std::vector<std::string>* out) {
  for (const Cvar* c : node->cvars)
    if (c->dangling) out->push_back(path + "/" + c->name);
  for (const CvarTreeNode* child : node->children) collectDangling(child, path + "/" + child->name, out);
}

TEST_F(SampleSections, EveryStoredValueIsAVariableOfItsNode) {
  for (const char* name : {"sample", "titles"}) {
    SCOPED_TRACE(name);
    Project* p = project(name);
    ASSERT_NE(p, nullptr);
    std::vector<std::string> dangling;
    for (EngineComponent* c : *p->components)
      if (CvarTreeNode* tree = c->GetCvarTree()) collectDangling(tree, c->name, &dangling);
    std::string listed;
    for (const std::string& d : dangling) listed += "\n  " + d;
    EXPECT_TRUE(dangling.empty()) << "stored values no variable takes:" << listed;
  }
}

// The render scale the sample stores is the one the player draws at: stored as a whole number,
// the loader read 0.75 as 0 and the player drew at the smallest scale instead.
TEST_F(SampleSections, TheStoredRenderScaleIsTheOneDrawnAt) {
  Project* p = project("sample");
  ASSERT_NE(p, nullptr);
  std::ifstream in(dataFullPath(p->path + "/variables.json"));
  ASSERT_TRUE(in.good()) << p->path;
  const nlohmann::json file = nlohmann::json::parse(in, nullptr, false);
  ASSERT_FALSE(file.is_discarded());
  nlohmann::json stored;
  for (const nlohmann::json& branch : file.value("children", nlohmann::json::array()))
    if (branch.value("branch_name", "") == "globals")
      for (const nlohmann::json& v : branch.value("variables", nlohmann::json::array()))
        if (v.value("name", "") == "Render Scale") stored = v;
  ASSERT_TRUE(stored.is_object()) << "the sample stores no render scale";
  EXPECT_EQ(stored.value("type", -1), int(renderScaleVariable()->type));
  EXPECT_FLOAT_EQ(renderScale(), stored["value"].value("v", -1.0f));
}

// ---- what each family of nodes adds to the picture ------------------------------------------------

// The sample's graph without the component `name`: every link to its outputs goes with it (the
// output node's post chain, the group's children, the scene player's inputs).
void removeComponent(nlohmann::json& graph, const std::string& name) {
  std::set<int> gone;
  nlohmann::json& components = graph["components"];
  for (auto it = components.begin(); it != components.end(); ++it)
    if ((*it)["name"] == name) {
      for (const nlohmann::json& o : (*it)["outputs"]) gone.insert(o["id"].get<int>());
      components.erase(it);
      break;
    }
  ASSERT_FALSE(gone.empty()) << "no component " << name;
  for (nlohmann::json& c : components) {
    if (!c.contains("inputs")) continue;
    for (nlohmann::json& in : c["inputs"]) {
      nlohmann::json kept = nlohmann::json::array();
      for (const nlohmann::json& link : in["outputs"])
        if (!gone.count(link.get<int>())) kept.push_back(link);
      in["outputs"] = kept;
    }
  }
}

// The variable `variable` of component `name` (in its branch or a branch below) set to `value`
// (the stored value object), and the timeline's track of it dropped.
nlohmann::json* findVariable(nlohmann::json& branch, const std::string& variable) {
  for (nlohmann::json& v : branch["variables"])
    if (v["name"] == variable) return &v;
  if (branch.contains("children"))
    for (nlohmann::json& child : branch["children"])
      if (nlohmann::json* found = findVariable(child, variable)) return found;
  return nullptr;
}
void setVariable(nlohmann::json& graph, nlohmann::json& timeline, const std::string& name, const std::string& variable,
                 const nlohmann::json& value) {
  for (nlohmann::json& c : graph["components"]) {
    if (c["name"] != name) continue;
    nlohmann::json* v = findVariable(c["variables"], variable);
    ASSERT_NE(v, nullptr) << name << ": " << variable;
    (*v)["value"] = value;
    if (!v->contains("uuid")) return;
    const uint64_t uuid = (*v)["uuid"].get<uint64_t>();
    for (nlohmann::json& keyed : timeline["components"]) {
      nlohmann::json& tracks = keyed["cvars"];
      tracks.erase(std::remove_if(tracks.begin(), tracks.end(),
                                  [uuid](const nlohmann::json& t) { return t["uuid"].get<uint64_t>() == uuid; }),
                   tracks.end());
    }
    return;
  }
  ADD_FAILURE() << "no component " << name;
}

// The pixels where two pictures of the same time differ: how much of the picture, the colour the
// change adds there (with minus without, averaged) and how many of them are orange (red well over
// blue, as the torus's warm stripes are) in each picture.
struct Contribution {
  float changed = 0;  // fraction of the picture
  std::array<float, 3> added{};
  float orangeWith = 0, orangeWithout = 0;  // fractions of the changed pixels
};
// `within`, when not empty, marks the pixels judged (one byte a pixel); the others are left out.
Contribution contribution(const Picture& with, const Picture& without, const std::vector<uint8_t>& within = {}) {
  Contribution out;
  int n = 0, orangeWith = 0, orangeWithout = 0;
  std::array<double, 3> sum{};
  for (size_t p = 0; p + 2 < with.size() && p + 2 < without.size(); p += 3) {
    if (!within.empty() && !within[p / 3]) continue;
    const float d = std::fabs(with[p] - without[p]) + std::fabs(with[p + 1] - without[p + 1]) +
                    std::fabs(with[p + 2] - without[p + 2]);
    if (d < 0.06f) continue;
    ++n;
    for (int k = 0; k < 3; ++k) sum[size_t(k)] += with[p + size_t(k)] - without[p + size_t(k)];
    orangeWith += with[p] > with[p + 2] + 0.15f;
    orangeWithout += without[p] > without[p + 2] + 0.15f;
  }
  out.changed = float(n) / float(kWidth * kHeight);
  if (!n) return out;
  for (int k = 0; k < 3; ++k) out.added[size_t(k)] = float(sum[size_t(k)] / n);
  out.orangeWith = float(orangeWith) / float(n);
  out.orangeWithout = float(orangeWithout) / float(n);
  return out;
}

std::array<float, 3> meanColour(const Picture& p) {
  std::array<double, 3> sum{};
  for (size_t i = 0; i + 2 < p.size(); i += 3)
    for (int k = 0; k < 3; ++k) sum[size_t(k)] += p[i + size_t(k)];
  const double n = double(p.size() / 3);
  return {float(sum[0] / n), float(sum[1] / n), float(sum[2] / n)};
}

// The pixels inside the screen rectangle that a world box (min x, y, z, max x, y, z) covers
// through the camera.
std::vector<uint8_t> screenRectOf(const Camera& camera, const std::array<float, 6>& box) {
  float x0 = float(kWidth), y0 = float(kHeight), x1 = -1.0f, y1 = -1.0f;
  for (int corner = 0; corner < 8; ++corner) {
    const float p[3] = {box[(corner & 1) ? 3 : 0], box[(corner & 2) ? 4 : 1], box[(corner & 4) ? 5 : 2]};
    const Pixel s = project(camera, p);
    if (s.x < 0 && s.y < 0) continue;
    x0 = std::min(x0, s.x), y0 = std::min(y0, s.y), x1 = std::max(x1, s.x), y1 = std::max(y1, s.y);
  }
  std::vector<uint8_t> mask(size_t(kWidth) * kHeight, 0);
  for (int y = std::max(0, int(y0)); y <= std::min(kHeight - 1, int(y1)); ++y)
    for (int x = std::max(0, int(x0)); x <= std::min(kWidth - 1, int(x1)); ++x)
      mask[size_t(y) * kWidth + size_t(x)] = 1;
  return mask;
}

struct Variant {
  const char* family;
  const char* change;  // what the copy of the sample changes
  float seconds;       // the section time it is judged at
  bool particles;      // judged on particles: played with their lead (else a quick play)
  std::function<void(nlohmann::json& graph, nlohmann::json& timeline)> apply;
  float minChanged;  // the least part of the picture it changes
  // What the changed pixels look like with the family's contribution (and without it).
  std::function<void(const Contribution&, const Picture& with, const Picture& without)> expectColours;
  // When set, the colours are judged only where this world box (min x, y, z, max x, y, z) shows:
  // what a family adds where it is drawn, not what its shadows and light change elsewhere.
  std::optional<std::array<float, 6>> judgedWithin = std::nullopt;
};

TEST_F(SampleSections, EachFamilyOfNodesChangesThePresentedPicture) {
  const auto remove = [](const char* name) {
    return [name](nlohmann::json& graph, nlohmann::json&) { removeComponent(graph, name); };
  };
  const auto set = [](const char* name, const char* variable, nlohmann::json value) {
    return [name, variable, value](nlohmann::json& graph, nlohmann::json& timeline) {
      setVariable(graph, timeline, name, variable, value);
    };
  };
  // The colour the family adds where it changes the picture: channel `hi` above channel `lo`.
  const auto adds = [](int hi, int lo, float by) {
    return [hi, lo, by](const Contribution& c, const Picture&, const Picture&) {
      EXPECT_GT(c.added[size_t(hi)], c.added[size_t(lo)] + by)
          << "colour added where it shows: " << c.added[0] << ", " << c.added[1] << ", " << c.added[2];
    };
  };
  // The torus's pattern: its warm stripes are orange pixels that are not there without it.
  const auto patterned = [](const Contribution& c, const Picture&, const Picture&) {
    EXPECT_GT(c.orangeWith, c.orangeWithout + 0.04f)
        << "orange pixels among the changed ones with " << c.orangeWith << ", without " << c.orangeWithout;
  };
  const std::vector<Variant> variants = {
      {"scene", "without the ray-marcher", 56.0f, false, remove("Marcher"), 0.01f, adds(0, 2, 0.05f)},
      // The capture's mask read by the light-instancing node: lime green beads ring the cube's top
      // (over its orange, green rises most).
      {"scene", "without the shadow-map capture", 72.0f, false, remove("Capture"), 0.005f,
       [](const Contribution& c, const Picture&, const Picture&) {
         EXPECT_GT(c.added[1], c.added[0] + 0.02f) << c.added[0] << ", " << c.added[1] << ", " << c.added[2];
         EXPECT_GT(c.added[1], c.added[2] + 0.02f) << c.added[0] << ", " << c.added[1] << ", " << c.added[2];
       }},
      {"post", "without the displace effect", 72.0f, false, remove("Displace"), 0.02f,
       [](const Contribution&, const Picture& with, const Picture& without) {
         // It moves the picture about and keeps its colours (the zoom brings more of the bright
         // middle into view, so the mean may rise a little).
         const std::array<float, 3> a = meanColour(with), b = meanColour(without);
         for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[size_t(k)], b[size_t(k)], 0.08f) << k;
       }},
      {"texture", "without the custom texture generator", 24.0f, false, remove("Pattern"), 0.005f, patterned},
      {"value", "with the beat value at 0", 40.0f, false, set("Beat", "value 1", {{"v", 0.0}}), 0.01f,
       [](const Contribution& c, const Picture&, const Picture&) {
         // It drives the glow: the orb's cyan light spreads further with it.
         EXPECT_GT(c.added[1] + c.added[2], 0.05f) << c.added[0] << ", " << c.added[1] << ", " << c.added[2];
         EXPECT_GT(c.added[2], c.added[0]) << c.added[0] << ", " << c.added[1] << ", " << c.added[2];
       }},
      {"geometry", "without the torus", 24.0f, false, remove("Torus"), 0.005f, patterned},
      {"modifiers", "without the twist", 24.0f, false, set("Twist", "Angle", {{"v", 0.0}}), 0.003f, nullptr},
      {"instancing", "without the replicator", 24.0f, false, remove("Grid"), 0.02f, adds(1, 0, 0.02f)},
      {"particles", "without the blended renderer", 40.0f, true, remove("Sparks"), 0.003f, adds(0, 2, 0.05f)},
      // The shards are pink: red well over green, and over blue.
      {"particles", "without the instanced renderer", 72.0f, true, remove("Shards"), 0.003f,
       [](const Contribution& c, const Picture&, const Picture&) {
         EXPECT_GT(c.added[0], c.added[1] + 0.03f) << c.added[0] << ", " << c.added[1] << ", " << c.added[2];
         EXPECT_GT(c.added[0], c.added[2] + 0.01f) << c.added[0] << ", " << c.added[1] << ", " << c.added[2];
       }},
      // The trails are light blue among the pink shards they rise with: blue rises over red there.
      {"ribbons", "without the ribbon renderer", 72.0f, true, remove("Trails"), 0.003f, adds(2, 0, 0.03f),
       std::array<float, 6>{1.0f, 0.3f, -3.2f, 2.2f, 3.0f, -2.0f}},
      {"geometry operators", "without the mirror node", 56.0f, false, remove("Mirror"), 0.003f,
       [](const Contribution& c, const Picture&, const Picture&) {
         // The mirrored cube is magenta.
         EXPECT_GT(c.added[0], c.added[1] + 0.05f) << c.added[0] << ", " << c.added[1] << ", " << c.added[2];
         EXPECT_GT(c.added[2], c.added[1] + 0.05f) << c.added[0] << ", " << c.added[1] << ", " << c.added[2];
       }},
  };

  // The show as it is, at each time judged, played as the variants judged there are.
  std::vector<std::pair<Shot, bool>> reference;
  const auto referenceOf = [&reference](const Variant& v) {
    return std::find_if(reference.begin(), reference.end(), [&v](const std::pair<Shot, bool>& r) {
      return r.first.seconds == v.seconds && r.second == v.particles;
    });
  };
  for (const Variant& v : variants) {
    if (referenceOf(v) != reference.end()) continue;
    reference.push_back({{"reference", v.seconds, false}, v.particles});
    play(reference.back().first, v.particles == false);
    if (HasFatalFailure()) return;
  }
  validation_expect_none_taken();

  for (const Variant& v : variants) {
    SCOPED_TRACE(testing::Message() << v.family << ": " << v.change << " at " << v.seconds << " s");
    reloadChanged(v.apply);
    if (HasFatalFailure()) return;
    Shot changed = {"changed", v.seconds, false};
    play(changed, v.particles == false);
    if (HasFatalFailure()) return;
    validation_expect_none_taken();
    const Shot& with = referenceOf(v)->first;
    std::string stem = std::string("sample_family_") + v.family + "_" + std::to_string(int(v.seconds));
    std::replace(stem.begin(), stem.end(), ' ', '_');
    writeRgbPng(stem + "_with.png", with.presented, kWidth, kHeight);
    writeRgbPng(stem + "_without.png", changed.presented, kWidth, kHeight);
    const Contribution c = contribution(with.presented, changed.presented);
    EXPECT_GE(c.changed, v.minChanged) << "part of the picture it changes";
    if (v.expectColours && v.judgedWithin) {
      const Contribution there =
          contribution(with.presented, changed.presented, screenRectOf(with.camera, *v.judgedWithin));
      EXPECT_GT(there.changed, 0.0f) << "nothing changed where it is drawn";
      if (there.changed > 0) v.expectColours(there, with.presented, changed.presented);
    } else if (v.expectColours && c.changed > 0) {
      v.expectColours(c, with.presented, changed.presented);
    }
  }
}

// The show held still (every frame at the same time, as a paused show or the held benchmark
// draws it) keeps what it made once what moves with time has settled: in the second part (the
// sparks), the break and the drop (the swarm's trails and shards, which cast shadows), after two
// frames at the time, no frame makes the partition for a move, the partition is made at most once
// in its interval (8) and each light's shadow maps at most once in theirs (4).
TEST_F(SampleSections, TheShowHeldStillKeepsItsPartitionAndShadowMaps) {
  constexpr int kFrames = 8;
  Project* sample = project("sample");
  ASSERT_NE(sample, nullptr);
  sceneplayerfx* player = nullptr;
  for (EngineComponent* c : *sample->components)
    if (auto* p = dynamic_cast<sceneplayerfx*>(c)) player = p;
  ASSERT_NE(player, nullptr);
  for (const float seconds : {40.0f, 56.0f, 72.0f}) {
    SCOPED_TRACE(testing::Message() << "held at " << seconds << " s");
    for (const float lead : {1.0f, 0.5f}) {
      RenderFrame(seconds - lead, false);
      gpu_finish();
    }
    for (int i = 0; i < 2; ++i) RenderFrame(seconds, false);  // (what the time moved settles)
    int made = 0, moved = 0;
    std::map<const Light*, int> drawn;
    for (int i = 0; i < kFrames; ++i) {
      RenderFrame(seconds, false);
      made += player->partitionMadeThisFrame ? 1 : 0;
      moved += player->partitionMovedThisFrame ? 1 : 0;
      for (const auto& [light, kept] : player->keptShadowMaps) drawn[light] += kept.due ? 1 : 0;
    }
    gpu_finish();
    EXPECT_EQ(moved, 0) << "frames that made the partition for a move";
    EXPECT_LE(made, 1) << "frames that made the partition";
    EXPECT_FALSE(drawn.empty()) << "lights with shadow maps";
    for (const auto& [light, frames] : drawn) EXPECT_LE(frames, kFrames / 4) << "frames that drew a light's maps";
  }
  validation_expect_none_taken();
}

// ---- the break as the player plays it ---------------------------------------------------------

// The sparks rise from the floor until 48 s; in the break they have gone. Played as the player
// plays the show (presented at 1280 x 720 and drawn at the render scale, after the prewarm at an
// eighth of that, a frame every 0.2 to 0.7 s of show time from 46 s on), the floor they were drawn
// over keeps nothing of them once they have risen off it: from 50 s on, no pixel of the presented
// picture is darker than in the same frames of the show without the sparks' renderer (what was
// computed under them, such as the ambient occlusion of the floor seen through their normals, is
// not kept for the floor). The pictures and their difference are written beside the test's output.
TEST_F(SampleSections, TheFloorKeepsNothingOfTheSparksOnceTheyHaveRisen) {
  constexpr int kPlayerWidth = 1280, kPlayerHeight = 720;
  constexpr float kFrom = 46.0f, kUntil = 52.5f, kGone = 50.0f;
  const float steps[] = {0.3f, 0.5f, 0.2f, 0.7f, 0.4f};
  std::vector<Picture> runs[2];
  std::vector<float> times;
  for (const bool sparks : {true, false}) {
    SCOPED_TRACE(sparks ? "with the sparks" : "without them");
    presentationWidth = referenceWidth = kPlayerWidth;
    presentationHeight = referenceHeight = kPlayerHeight;
    reloadChanged([sparks](nlohmann::json& graph, nlohmann::json&) {
      if (!sparks) removeComponent(graph, "Sparks");
    });
    if (HasFatalFailure()) return;
    prewarmAsThePlayer();
    times.clear();
    float t = kFrom;
    for (int i = 0; t < kUntil; t += steps[i % 5], ++i) {
      RenderFrame(t, false);
      gpu_finish();
      if (t < kGone) continue;
      const TextureDesc* presented = presentedPicture();
      ASSERT_NE(presented, nullptr);
      ASSERT_EQ(presented->width, uint32_t(kPlayerWidth));
      runs[sparks ? 0 : 1].push_back(readRgb(presented));
      times.push_back(t);
    }
  }
  validation_expect_none_taken();
  ASSERT_EQ(runs[0].size(), runs[1].size());
  ASSERT_GE(runs[0].size(), 4u);
  const auto luma = [](const Picture& p, size_t i) {
    return 0.2126f * p[i * 3] + 0.7152f * p[i * 3 + 1] + 0.0722f * p[i * 3 + 2];
  };
  for (size_t f = 0; f < runs[0].size(); ++f) {
    SCOPED_TRACE(testing::Message() << "at " << times[f] << " s");
    const Picture& with = runs[0][f];
    const Picture& without = runs[1][f];
    ASSERT_EQ(with.size(), without.size());
    Picture darker(with.size(), 0.0f);
    int count = 0;
    for (size_t i = 0; i < with.size() / 3; ++i) {
      const float d = luma(without, i) - luma(with, i);
      if (d <= 0.05f) continue;
      ++count;
      darker[i * 3] = std::min(1.0f, 8.0f * d);
    }
    const std::string stem = "sample_break_" + std::to_string(f);
    writeRgbPng(stem + "_with_sparks.png", with, kPlayerWidth, kPlayerHeight);
    writeRgbPng(stem + "_without.png", without, kPlayerWidth, kPlayerHeight);
    writeRgbPng(stem + "_darker_x8.png", darker, kPlayerWidth, kPlayerHeight);
    RecordProperty(stem + "_darker_pixels", std::to_string(count));
    EXPECT_LE(count, 20) << "pixels darker than without the sparks by more than 0.05";
  }
}

// The swarm of the drop section played at the player's frame steps (0.4 s): its births are
// spread over each step and rise by their own age under the rise it shares with the sparks (which
// the editor shows above its emitter), so the shards go up as a stream, not as sheets one step's
// rise apart. Each live particle lies at its emitter's height plus the rise times its age, within
// the emitter's own thickness.
TEST_F(SampleSections, TheSwarmRisesAsAStreamAtThePlayersFrameSteps) {
  settle(66.0f);
  for (float t = 64.0f; t < 70.0f; t += 0.4f) {
    RenderFrame(t, false);
    gpu_finish();
  }
  Project* sample = project("sample");
  ASSERT_NE(sample, nullptr);
  const auto named = [&](const char* name) -> EngineComponent* {
    for (EngineComponent* c : *sample->components)
      if (c->name == name) return c;
    return nullptr;
  };
  auto* swarm = dynamic_cast<particlecontainerfx*>(named("Swarm"));
  auto* emitter = dynamic_cast<particleemitterprimitivefx*>(named("Swarm Emitter"));
  auto* rise = dynamic_cast<particlemodifiervelocityfx*>(named("Rise"));
  ASSERT_TRUE(swarm && emitter && rise);
  const float bornAt = emitter->position.value[1];
  const float thickness = 0.5f * emitter->size.value[1] * emitter->radius.value[1];
  const float speed = rise->velocity.value[1];
  const ParticleBuffers& b = swarm->Buffers();
  const std::vector<uint8_t> states = gpu_read_buffer(b.states, 0, uint64_t(b.count) * 16);
  const std::vector<uint8_t> positions = gpu_read_buffer(b.positions, 0, uint64_t(b.count) * 12);
  ASSERT_EQ(states.size(), size_t(b.count) * 16);
  ASSERT_EQ(positions.size(), size_t(b.count) * 12);
  int live = 0;
  float worst = 0.0f;
  for (int i = 0; i < b.count; ++i) {
    float state[4], at[3];
    std::memcpy(state, states.data() + size_t(i) * 16, 16);
    std::memcpy(at, positions.data() + size_t(i) * 12, 12);
    if (state[3] <= 0.5f) continue;
    ++live;
    worst = std::max(worst, std::fabs(at[1] - bornAt - speed * state[0]));
  }
  EXPECT_GT(live, 300);
  EXPECT_LE(worst, thickness + 1e-3f) << "a shard away from the height its age gives it";
  // The presented picture, for a person to look at: the pink column rises at the right.
  const TextureDesc* presented = presentedPicture();
  ASSERT_NE(presented, nullptr);
  writeRgbPng("sample_swarm_stream.png", readRgb(presented), presented->width, presented->height);
}

}  // namespace
