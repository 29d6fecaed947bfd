// Volumetric fog and ambient occlusion judged on the picture the player presents, at 192 x 108
// (vx_effects_show_fixture.h).
#define VX_SHOW_WIDTH 192
#define VX_SHOW_HEIGHT 108
#include "vx_effects_show_fixture.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_context.h"
#include "engine/renderer/raytrace/partition.h"
#include "engine/renderer/render_quality.h"
#include "support/log_capture.h"

namespace {

// The fog (on by default with a voxelizer) changes the far pixels of the picture and leaves the
// near ones: the floor at the bottom edge (nearest the camera) against the far floor behind the
// cube.
TEST_F(VxEffectsShow, FogChangesTheFarPixelsAndNotTheNear) {
  projectSettings();
  const Picture fogged = render("vx_fog_on");
  player()->volumetricFogStrength.value[0] = 0.0f;
  const Picture clear = render("vx_fog_off");
  projectSettings();
  ASSERT_FALSE(fogged.pixels.empty());
  ASSERT_FALSE(clear.pixels.empty());
  // The nearest and the farthest point of the floor in the picture (two pixels from its edges).
  const float eye[3] = {camera().world[3], camera().world[7], camera().world[11]};
  ScreenPoint n, f;
  float nearest = 1e9f, farthest = 0.0f;
  for (float x = -7.9f; x <= 7.9f; x += 0.1f)
    for (float z = -7.9f; z <= 7.9f; z += 0.1f) {
      const float p[3] = {x, 0.0f, z};
      const ScreenPoint s = project(camera(), p);
      if (s.x < 2 || s.y < 2 || s.x > kWidth - 3 || s.y > kHeight - 3) continue;
      const float d = std::hypot(x - eye[0], eye[1], z - eye[2]);
      if (d < nearest) nearest = d, n = s;
      if (d > farthest) farthest = d, f = s;
    }
  ASSERT_LT(nearest, farthest * 0.5f);
  // The fog's share of each pixel: how much of its colour the fog took away or added.
  auto share = [&](const ScreenPoint& p) {
    const float without = clear.around(int(p.x), int(p.y));
    return std::fabs(fogged.around(int(p.x), int(p.y)) - without) / std::max(without, 1.0f / 255.0f);
  };
  const float nearShare = share(n), farShare = share(f);
  EXPECT_GT(farShare, 0.05f) << "the fog does not reach the far floor";
  EXPECT_LT(nearShare, farShare * 0.5f) << "near " << nearShare << ", far " << farShare;
}

// Ambient occlusion darkens the crease where the cube stands on the floor and leaves the open
// floor, near and far, within 1/255 of the picture without it.
TEST_F(VxEffectsShow, AmbientOcclusionDarkensTheCreaseAndLeavesTheOpenFloor) {
  projectSettings();
  player()->volumetricFogStrength.value[0] = 0.0f;
  const Picture occluded = render("vx_ao_on");
  player()->ssaoEnabled.value[0] = 0.0f;
  const Picture open = render("vx_ao_off");
  projectSettings();
  ASSERT_FALSE(occluded.pixels.empty());
  ASSERT_FALSE(open.pixels.empty());

  // The crease along the bottom of the side facing -z, a little in front of it.
  float crease[3];
  kCubes[0].point(0.0f, -1.0f, -1.08f, crease);
  const ScreenPoint c = project(camera(), crease);
  ASSERT_TRUE(c.inside(kWidth, kHeight));
  EXPECT_LT(occluded.around(int(c.x), int(c.y)), open.around(int(c.x), int(c.y)) - 2.0f / 255.0f)
      << "the crease is not darker";

  // The open floor: the floor's points more than an occlusion radius (1.46) from both cubes,
  // whose pixels lie outside the cubes' outlines in the picture (two pixels of margin).
  const Outline outlines[2] = {outline(kCubes[0], 2.0f), outline(kCubes[1], 2.0f)};
  int counted = 0, off = 0;
  float worst = 0;
  std::vector<uint8_t> map(size_t(kWidth) * kHeight * 4, 0);  // where it looked, and what it found
  for (float x = -7.5f; x <= 7.5f; x += 0.1f)
    for (float z = -7.5f; z <= 7.5f; z += 0.1f) {
      if (std::hypot(x, z) < 1.45f + 1.5f || std::hypot(x - 2.2f, z + 1.6f) < 0.72f + 1.5f) continue;
      const float p[3] = {x, 0.0f, z};
      const ScreenPoint s = project(camera(), p);
      if (!s.inside(kWidth, kHeight)) continue;
      bool covered = false;
      for (const Outline& o : outlines) covered = covered || o.covers(s);
      if (covered) continue;
      const Rgb& o = occluded.at(int(s.x), int(s.y));
      const Rgb& q = open.at(int(s.x), int(s.y));
      const float d = std::max({std::fabs(o.r - q.r), std::fabs(o.g - q.g), std::fabs(o.b - q.b)});
      ++counted;
      worst = std::max(worst, d);
      off += d > 1.0f / 255.0f;
      uint8_t* m = &map[(size_t(int(s.y)) * kWidth + int(s.x)) * 4];
      m[0] = uint8_t(std::min(255.0f, d * 255.0f * 40.0f));
      m[1] = 80;
      m[3] = 255;
    }
  writePng("vx_ao_open_floor_checked.png", map, kWidth, kHeight);
  EXPECT_GT(counted, 300);
  EXPECT_EQ(off, 0) << "open floor pixels changed by more than 1/255 (worst " << worst * 255.0f << "/255)";
}

// A stored "Trace Step" is marched as stored at the default cost: 40 steps across the volume are
// not cut to fewer, longer ones unless the project stores a smaller "Max Steps", which changes the
// picture and is logged once, naming the node, both values and the cap.
TEST_F(VxEffectsShow, AStoredTraceStepIsMarchedAsStoredAndACapIsLoggedOnce) {
  projectSettings();
  sceneplayerfx* p = player();
  p->volumetricFogStrength.value[0] = 1.0f;  // a thick fog, whose march shows in the picture
  p->fogTraceStep.value[0] = 40.0f;
  // Each frame drawn fresh: a march of its own, not the blend of turned marches a still frame
  // refines it with (which averages the steps out).
  renderQuality.fresh = true;
  render("vx_trace_step_settle");
  const Picture stored = render("vx_trace_step_stored");
  const Picture again = render("vx_trace_step_stored_again");
  Picture capped;
  {
    LogCapture log;
    p->fogMaxSteps.value[0] = 4.0f;
    render("vx_trace_step_capped_settle");
    capped = render("vx_trace_step_capped");
    EXPECT_EQ(log.count("\"Trace Step\" 40 asks up to 40 steps a ray; \"Max Steps\" caps them at 4"), 1) << log.text();
    EXPECT_TRUE(log.has(p->name + ": ")) << log.text();
  }
  p->fogMaxSteps.value[0] = 256.0f;
  p->fogTraceStep.value[0] = 50.0f;
  renderQuality.fresh = false;
  projectSettings();
  ASSERT_FALSE(stored.pixels.empty());
  ASSERT_EQ(stored.pixels.size(), capped.pixels.size());
  ASSERT_EQ(stored.pixels.size(), again.pixels.size());
  // Pixels whose luminance differs by more than half a step of 8 bits: the cap changes the fog
  // well beyond what two renders of the same settings differ by.
  const auto differing = [](const Picture& a, const Picture& b) {
    int n = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
      n += std::fabs(a.pixels[i].luminance() - b.pixels[i].luminance()) > 0.5f / 255.0f;
    return n;
  };
  const int noise = differing(stored, again), cut = differing(stored, capped);
  EXPECT_GT(cut, std::max(20, 4 * noise)) << "the cap changes " << cut << " pixels, a repeat " << noise;
}

// The screen passes' defaults (reduced grids, fewer samples) give a picture close to the full
// cost's: a peak signal-to-noise ratio of at least 30 dB over the presented picture, with the
// voxel light, the fog and the ambient occlusion all on. The pictures are vx_cost_default.png
// and vx_cost_full.png.
TEST_F(VxEffectsShow, TheDefaultCostPictureIsCloseToTheFullCost) {
  projectSettings();
  const Picture fast = render("vx_cost_default");
  sceneplayerfx* p = player();
  Cvar* const settings[] = {&p->vxResolutionDivisor,   &p->vxConeSteps, &p->vxDiffuseCones,
                            &p->ssaoResolutionDivisor, &p->ssaoSlices,  &p->ssaoSteps,
                            &p->fogResolutionDivisor,  &p->fogMaxSteps};
  const float fullCost[] = {1.0f, 64.0f, 6.0f, 1.0f, 4.0f, 6.0f, 1.0f, 256.0f};
  constexpr int kSettings = 8;
  float defaults[kSettings];
  for (int i = 0; i < kSettings; ++i) {
    defaults[i] = settings[i]->value[0];
    settings[i]->value[0] = fullCost[i];
  }
  const Picture full = render("vx_cost_full");
  for (int i = 0; i < kSettings; ++i) settings[i]->value[0] = defaults[i];
  ASSERT_FALSE(fast.pixels.empty());
  ASSERT_EQ(fast.pixels.size(), full.pixels.size());
  EXPECT_LT(defaults[0] + defaults[3] + defaults[6], 21.0f) << "the defaults reduce no grid";

  double squares = 0.0;
  for (size_t i = 0; i < full.pixels.size(); ++i) {
    const Rgb& a = fast.pixels[i];
    const Rgb& b = full.pixels[i];
    for (float d : {a.r - b.r, a.g - b.g, a.b - b.b}) {
      const double c = std::clamp(double(d), -1.0, 1.0);
      squares += c * c;
    }
  }
  const double mse = squares / double(full.pixels.size() * 3);
  const double psnr = mse > 0.0 ? 10.0 * std::log10(1.0 / mse) : 99.0;
  EXPECT_GE(psnr, 30.0) << "the default cost's picture is " << psnr << " dB from the full cost's";
}

// A screen pass whose result does not show in the picture is not run, and neither is what only
// it reads: with the voxel light's and occlusion's strengths at 0 and the fog off no voxel pass
// runs (nor the voxelization), with the occlusion's intensity at 0 no ambient-occlusion pass; the
// same frame with the strengths back runs them all.
TEST_F(VxEffectsShow, PassesThatDoNotShowDoNotRun) {
  projectSettings();
  sceneplayerfx* p = player();
  const float illumination = p->vxIlluminationStrength.value[0], base = p->vxIlluminationBaseStrength.value[0];
  const float occlusion = p->vxOcclusionStrength.value[0], ssao = p->ssaoIntensity.value[0];
  ASSERT_GT(illumination + occlusion, 0.0f);
  ASSERT_GT(ssao, 0.0f);
  const char* const scopes[] = {"VXPartition", "VX Render Lighting", "Render Volumetric Fog", "Render GTAO: Main"};
  // Which of the scopes the next frame opens. Without a read-back the profiler keeps every name
  // the frames open, a scope opened again taking a numbered name ("VX Render Lighting_1"): a
  // scope ran when the count of its names grew.
  auto opened = [&](const std::string& scope) {
    int count = 0;
    for (const std::string& name : gfxContext().profiler.frameNames)
      if (name.rfind(scope, 0) == 0 && name.size() > 8 && name.compare(name.size() - 8, 8, "_opening") == 0) ++count;
    return count;
  };
  auto framePasses = [&] {
    processProjectsFrame(2.0f);
    gpu_finish();
    std::vector<int> before;
    for (const char* scope : scopes) before.push_back(opened(scope));
    processProjectsFrame(2.0f + 1.0f / 60.0f);
    gpu_finish();
    std::vector<bool> ran;
    for (size_t i = 0; i < before.size(); ++i) ran.push_back(opened(scopes[i]) > before[i]);
    return ran;
  };

  // At full cost, which makes the voxel volume every frame even while the scene stands still.
  renderQuality.fullCost = true;
  const std::vector<bool> on = framePasses();
  renderQuality.fullCost = false;
  for (size_t i = 0; i < on.size(); ++i) EXPECT_TRUE(on[i]) << scopes[i] << " does not run with every effect on";

  p->vxIlluminationStrength.value[0] = p->vxIlluminationBaseStrength.value[0] = p->vxOcclusionStrength.value[0] = 0.0f;
  p->volumetricFogStrength.value[0] = 0.0f;
  p->ssaoIntensity.value[0] = 0.0f;
  const std::vector<bool> off = framePasses();
  for (size_t i = 0; i < off.size(); ++i) EXPECT_FALSE(off[i]) << scopes[i] << " runs while it does not show";
  DeferredRenderer* r = currentProject->renderer;
  EXPECT_TRUE(r->voxelOcclusionNeutral[r->pingPong & 1]) << "the light pass still reads the voxel occlusion";
  EXPECT_TRUE(r->hbaoNeutral) << "the light pass still reads the ambient occlusion";

  p->vxIlluminationStrength.value[0] = illumination;
  p->vxIlluminationBaseStrength.value[0] = base;
  p->vxOcclusionStrength.value[0] = occlusion;
  p->ssaoIntensity.value[0] = ssao;
  projectSettings();
}

// How many times the frames so far opened the profiler scope `scope` ("<scope>_opening", then
// "<scope>_1_opening" and so on: without a read-back the profiler keeps every name).
int openings(const std::string& scope) {
  int count = 0;
  for (const std::string& name : gfxContext().profiler.frameNames) {
    if (name.rfind(scope, 0) != 0) continue;
    std::string rest = name.substr(scope.size());
    if (rest.size() < 8 || rest.compare(rest.size() - 8, 8, "_opening") != 0) continue;
    rest.resize(rest.size() - 8);
    if (!rest.empty() &&
        (rest[0] != '_' || rest.size() < 2 || rest.find_first_not_of("0123456789", 1) != std::string::npos))
      continue;
    ++count;
  }
  return count;
}

// How many scopes the frames so far opened for the drawing nodes' submission of their surfaces
// ("<node>:GEOM:..." and "<node>:SURF:...").
int submissionOpenings() {
  int count = 0;
  for (const std::string& name : gfxContext().profiler.frameNames)
    if ((name.find(":GEOM:") != std::string::npos || name.find(":SURF:") != std::string::npos) && name.size() > 8 &&
        name.compare(name.size() - 8, 8, "_opening") == 0)
      ++count;
  return count;
}

// Per frame, whether it made the ray-trace partition's grid ('p') and the voxel volume ('v'):
// "pv" both, ".." neither. A frame that made the grid because a mesh moved also submitted that
// mesh's surfaces (and timed that); a frame that keeps it only counts them, with no GPU work and
// no scope. (A frame that made it for the show's time alone may keep every mesh's.) `move` runs
// before each frame; the show time stays where it is unless `playing`, which moves it on by a
// 60th of a second a frame.
std::vector<std::string> madePerFrame(int frames, float& time, const std::function<void()>& move = {},
                                      bool playing = false) {
  std::vector<std::string> made;
  for (int i = 0; i < frames; ++i) {
    if (move) move();
    const int grid = openings("Raytracer:Partition"), voxels = openings("VXPartition");
    const int submissions = submissionOpenings();
    if (playing) time += 1.0f / 60.0f;
    processProjectsFrame(time);
    gpu_finish();
    const bool madeGrid = openings("Raytracer:Partition") > grid;
    made.push_back(std::string(madeGrid ? "p" : ".") + (openings("VXPartition") > voxels ? "v" : "."));
    for (EngineComponent* c : *currentProject->components) {
      if (c->name == "Sceneplayer") {
        const auto* player = static_cast<sceneplayerfx*>(c);
        EXPECT_EQ(player->surfacesSubmittedThisFrame, madeGrid) << "frame " << i;
        if (!madeGrid || player->partitionMovedThisFrame) {
          EXPECT_EQ(submissionOpenings() > submissions, madeGrid) << "frame " << i << ": submission scopes";
        }
      }
    }
  }
  return made;
}

std::string joined(const std::vector<std::string>& frames) {
  std::string s;
  for (const std::string& f : frames) s += f + " ";
  return s;
}

// The partition and the voxel volume are kept while the scene stands still and made again in
// every frame in which a voxelised mesh moves, whatever the "Partition Update Interval", which
// holds only for what moves with time alone (at most every that many frames); every frame at
// full cost.
TEST_F(VxEffectsShow, PartitionAndVoxelsAreKeptWhileStillAndFollowAMove) {
  projectSettings();
  sceneplayerfx* p = player();
  // The default makes them at most every eighth frame; the steps below are told at 2 and 1.
  EXPECT_EQ(p->partitionUpdateInterval.value[0], 8.0f);
  p->partitionUpdateInterval.value[0] = 2.0f;
  Cvar *position = nullptr, *rotation = nullptr, *scale = nullptr;
  ASSERT_TRUE(node("Cube")->GetTransformVariables(position, rotation, scale));
  const float x = position->value[0];
  float time = 2.0f;
  madePerFrame(3, time);  // whatever the earlier tests left

  EXPECT_EQ(joined(madePerFrame(4, time)), ".. .. .. .. ") << "made while the scene stands still";
  // What moves with time alone changes no variable: a playing show counts as moving.
  EXPECT_EQ(joined(madePerFrame(4, time, {}, true)), "pv .. pv .. ") << "the show playing";
  madePerFrame(2, time);

  // One move: made at once, then kept.
  position->value[0] = x + 0.3f;
  EXPECT_EQ(joined(madePerFrame(4, time)), "pv .. .. .. ") << "one move";

  // Moving every frame: made in every frame, at an interval of 2 as at 1.
  float step = 0.0f;
  auto moving = [&] { position->value[0] = x + (step += 0.05f); };
  madePerFrame(2, time);
  EXPECT_EQ(joined(madePerFrame(4, time, moving)), "pv pv pv pv ") << "moving, interval 2";
  // The last move was made in its frame: the still scene keeps it.
  EXPECT_EQ(joined(madePerFrame(3, time)), ".. .. .. ") << "after the moves";
  p->partitionUpdateInterval.value[0] = 1.0f;
  EXPECT_EQ(joined(madePerFrame(3, time, moving)), "pv pv pv ") << "moving, interval 1";
  p->partitionUpdateInterval.value[0] = 2.0f;

  // Full cost: every frame, still or not.
  renderQuality.fullCost = true;
  EXPECT_EQ(joined(madePerFrame(2, time)), "pv pv ") << "at full cost";
  renderQuality.fullCost = false;

  position->value[0] = x;
  madePerFrame(1, time);
  p->partitionUpdateInterval.value[0] = 4.0f;
}

// A kept partition and volume give the picture the ones made every frame give: the cube moved
// over a few frames and then left still, at the default interval and at 1.
TEST_F(VxEffectsShow, KeptPartitionAndVoxelsGiveThePictureOfOnesMadeEveryFrame) {
  projectSettings();
  sceneplayerfx* p = player();
  Cvar *position = nullptr, *rotation = nullptr, *scale = nullptr;
  ASSERT_TRUE(node("Cube")->GetTransformVariables(position, rotation, scale));
  const float x = position->value[0];
  auto picture = [&](const std::string& name) {
    float time = 2.0f;
    float step = 0.0f;
    madePerFrame(5, time, [&] { position->value[0] = x + (step += 0.15f); });
    return render(name);
  };
  const Picture kept = picture("vx_kept_interval_4");
  position->value[0] = x;
  p->partitionUpdateInterval.value[0] = 1.0f;
  const Picture everyFrame = picture("vx_kept_interval_1");
  p->partitionUpdateInterval.value[0] = 4.0f;
  position->value[0] = x;
  ASSERT_FALSE(kept.pixels.empty());
  ASSERT_EQ(kept.pixels.size(), everyFrame.pixels.size());
  float worst = 0.0f;
  for (size_t i = 0; i < kept.pixels.size(); ++i) {
    const Rgb &a = kept.pixels[i], &b = everyFrame.pixels[i];
    worst = std::max({worst, std::fabs(a.r - b.r), std::fabs(a.g - b.g), std::fabs(a.b - b.b)});
  }
  EXPECT_LE(worst, 2.0f / 255.0f) << "worst difference " << worst * 255.0f << "/255";
  float time = 2.0f;
  madePerFrame(1, time);
}

}  // namespace
