// Keyframe tracks: keying, every evaluation mode, the rotation conversion, and the writing of
// tracks into the variables of every project.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "engine/core/math.h"
#include "sequencer_fixture.h"

namespace {

using KeyframesTest = SequencerTest;

TEST_F(KeyframesTest, SettingKeysKeepsOneKeyPerFrameInOrder) {
  Project* p = addProject("P");
  KeyedNode* n = addNode(p, "N");
  n->a.value[0] = 4;
  Sequencer::SetKeyframe(&n->a, 10);
  n->a.value[0] = 5;
  Sequencer::SetKeyframe(&n->a, 10);
  key(&n->a, 0, 1);
  key(&n->a, 5, 2);
  const auto& keys = Sequencer::GetTrack(&n->a).keys;
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].frame, 0);
  EXPECT_EQ(keys[1].frame, 5);
  EXPECT_EQ(keys[2].frame, 10);
  EXPECT_EQ(keys[2].value[0], 5.0f);
  EXPECT_NE(n->a.uuid, 0u);  // keyed variables can be found again by the timeline file
  EXPECT_FALSE(Sequencer::HasKeyframes(&n->b));
  EXPECT_FALSE(keyframeTracks.count(&n->b));  // asking makes nothing
}

TEST_F(KeyframesTest, EvaluationModes) {
  Project* p = addProject("P");
  KeyedNode* n = addNode(p, "N");
  Cvar* v = &n->a;
  EXPECT_EQ(at(v, 50), 1.0f);  // no track: the variable's own value
  key(v, 0, 0);
  EXPECT_EQ(at(v, 50), 0.0f);  // one key
  key(v, 100, 10);
  KeyframeTrack& track = Sequencer::GetTrack(v);
  struct Case {
    bool interpolated, linear;
    float x, expected;
  } cases[] = {
      {true, false, 50, 5},  // two keys are linear even when interpolated
      {true, false, -5, 0},  {true, false, 150, 10}, {false, true, 25, 2.5f},
      {false, false, 99.9f, 0}, {false, false, 100, 10}, {false, false, 50, 0},
  };
  for (const Case& c : cases) {
    track.interpolated = c.interpolated;
    track.linear = c.linear;
    EXPECT_FLOAT_EQ(at(v, c.x), c.expected) << c.interpolated << c.linear << " at " << c.x;
  }

  // Cubic: 0/10/0 at 0, 10, 20 gives 6.25 at 5; linear over the same keys gives 5.
  Cvar* w = &n->b;
  key(w, 0, 0, 0, 0, 0);
  key(w, 10, 10, 20, 30, 40);
  key(w, 20, 0, 0, 0, 0);
  EXPECT_FLOAT_EQ(at(w, 5), 6.25f);
  EXPECT_FLOAT_EQ(at(w, 5, 3), 25.0f);  // all four components
  EXPECT_FLOAT_EQ(at(w, 10), 10.0f);
  Sequencer::GetTrack(w).linear = true;
  EXPECT_FLOAT_EQ(at(w, 5), 5.0f);
  EXPECT_FLOAT_EQ(at(w, 15, 1), 10.0f);
}

// A lookup starts where the previous one found its key: forward steps, steps back, jumps and
// keys added or removed between lookups all give the value a scan from the first key gives.
TEST_F(KeyframesTest, LookupsFromTheLastKeyMatchAFullScan) {
  Project* p = addProject("P");
  KeyedNode* n = addNode(p, "N");
  Cvar* v = &n->a;
  KeyframeTrack& track = Sequencer::GetTrack(v);
  track.interpolated = false;  // step: the value names the key found
  for (int f = 0; f < 50; ++f) key(v, f * 10, float(f));
  // The key at or before x, by a scan from the first key.
  const auto scanned = [&](float x) {
    float value = track.keys.front().value[0];
    for (const Keyframe& k : track.keys)
      if (float(k.frame) <= x) value = k.value[0];
    return value;
  };
  const float forward[] = {0, 0.5f, 9.99f, 10, 10.01f, 25, 30, 31, 490, 500, 1e6f};
  const float back[] = {489, 200, 199.5f, 5, -1, -1e6f, 0};
  const float jumps[] = {250, 12, 470, 3, 311, 490, 0};
  for (float x : forward) EXPECT_EQ(at(v, x), scanned(x)) << x;
  for (float x : back) EXPECT_EQ(at(v, x), scanned(x)) << x;
  for (float x : jumps) EXPECT_EQ(at(v, x), scanned(x)) << x;
  // Keys removed from under the last lookup's key, and added before it.
  EXPECT_EQ(at(v, 480), 48.0f);
  track.keys.resize(20);
  EXPECT_EQ(at(v, 480), scanned(480));
  EXPECT_EQ(at(v, 150), scanned(150));
  key(v, 145, 100);
  EXPECT_EQ(at(v, 147), 100.0f);
  EXPECT_EQ(at(v, 144), scanned(144));
  track.keys.resize(1);
  EXPECT_EQ(at(v, 150), scanned(150));
  EXPECT_EQ(at(v, std::nanf("")), scanned(std::nanf("")));
}

// Keys further apart than an int counts (from the lowest frame to 0): the gap is still measured
// right, by the linear and the cubic evaluation, and a cursor far beyond every frame holds the
// end keys.
TEST_F(KeyframesTest, KeysFarApartInterpolate) {
  Project* p = addProject("P");
  KeyedNode* n = addNode(p, "N");
  Cvar* v = &n->a;
  key(v, INT32_MIN, 0);
  key(v, 0, 5);
  key(v, INT32_MAX, 10);
  KeyframeTrack& track = Sequencer::GetTrack(v);
  const float halfway = -1073741824.0f;  // half of the first gap
  track.linear = true;
  EXPECT_FLOAT_EQ(at(v, halfway), 2.5f);
  track.linear = false;
  EXPECT_FLOAT_EQ(at(v, halfway), 1.875f);  // 5t^3 - 5t^2 + 5t at t = 0.5
  export_variables = true;
  Sequencer::ApplyToProjects(1e300);
  EXPECT_EQ(v->value[0], 10.0f);
  track.interpolated = false;
  Sequencer::ApplyToProjects(-1e300);
  EXPECT_EQ(v->value[0], 0.0f);
}

TEST_F(KeyframesTest, SphericalTracksTurnThroughRotations) {
  Project* p = addProject("P");
  KeyedNode* n = addNode(p, "N");
  Cvar* v = &n->a;
  key(v, 0, 0, 0, 0, 7);
  key(v, 100, 0, 90, 0, 9);
  KeyframeTrack& track = Sequencer::GetTrack(v);
  track.spherical = true;
  EXPECT_NEAR(at(v, 50, 1), 45.0f, 1e-3);
  EXPECT_NEAR(at(v, 50, 0), 0.0f, 1e-3);
  EXPECT_EQ(at(v, 50, 3), 0.0f);  // the fourth component is 0
  // Across the +-180 seam the short way round: 170 to -170 passes 180, not 0.
  Cvar* w = &n->b;
  key(w, 0, 0, 170, 0);
  key(w, 10, 0, -170, 0);
  Sequencer::GetTrack(w).spherical = true;
  EXPECT_NEAR(std::fabs(at(w, 5, 1)), 180.0f, 1e-2);
  // Cubic through three rotations passes the middle key and stays on the yaw circle.
  key(v, 200, 0, 180, 0);
  EXPECT_NEAR(at(v, 100, 1), 90.0f, 1e-2);
  const float mid = at(v, 50, 1);
  EXPECT_GT(mid, 30.0f);
  EXPECT_LT(mid, 60.0f);
  EXPECT_NEAR(at(v, 50, 0), 0.0f, 1e-2);
  EXPECT_NEAR(at(v, 50, 2), 0.0f, 1e-2);
}

// The rotation of the returned angles is the rotation given, on a grid that includes both
// poles, with and without scale.
TEST_F(KeyframesTest, MatrixToEulerRoundTrip) {
  auto rotationOf = [](float x, float y, float z, float scale) {
    Matrix m;
    MatrixFromEulerDegrees(&m, x, y, z);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) m[r * 4 + c] *= scale;
    return m;
  };
  float e[3];
  Matrix identity;
  MatrixIdentity(&identity);
  Sequencer::MatrixToEulerDegrees(identity, e);
  EXPECT_EQ(e[0], 0.0f);
  EXPECT_EQ(e[1], 0.0f);
  EXPECT_EQ(e[2], 0.0f);
  for (float x : {-90.0f, -60.0f, -30.0f, 0.0f, 45.0f, 89.0f, 90.0f}) {
    for (float y = -150.0f; y <= 180.0f; y += 30.0f) {
      for (float z = -150.0f; z <= 180.0f; z += 30.0f) {
        for (float scale : {1.0f, 2.0f}) {
          const Matrix m = rotationOf(x, y, z, scale);
          Sequencer::MatrixToEulerDegrees(m, e);
          const Matrix back = rotationOf(e[0], e[1], e[2], scale);
          for (int i = 0; i < 12; ++i) {
            ASSERT_NEAR(back[i], m[i], 2e-3f * scale) << x << " " << y << " " << z << " scale " << scale << " at " << i;
          }
          if (std::fabs(x) < 89.5f) {
            EXPECT_NEAR(e[0], x, 1e-2f);
          }
        }
      }
    }
  }
  // At the poles all of the turn is yaw: x = 90, y = 30, z = 10 is yaw 20 (y - z), and
  // x = -90 gives y + z.
  Sequencer::MatrixToEulerDegrees(rotationOf(90, 30, 10, 1), e);
  EXPECT_NEAR(e[1], 20.0f, 1e-2f);
  EXPECT_EQ(e[2], 0.0f);
  Sequencer::MatrixToEulerDegrees(rotationOf(-90, 30, 10, 1), e);
  EXPECT_NEAR(e[1], 40.0f, 1e-2f);
}

TEST_F(KeyframesTest, ApplyToProjectsWritesActiveTracksOnly) {
  Project* a = addProject("A");
  Project* b = addProject("B");
  KeyedNode* na = addNode(a, "NA");
  KeyedNode* nb = addNode(b, "NB");
  key(&na->a, 0, 0);
  key(&na->a, 100, 10);
  key(&nb->c, 0, 0);
  key(&nb->c, 100, 100);
  key(&na->b, 0, 5);
  key(&na->b, 100, 6);
  Sequencer::GetTrack(&na->b).active = false;
  projectMakeCurrent(b);

  // Export off: nothing is written or notified.
  Sequencer::ApplyToProjects(50.0);
  EXPECT_EQ(na->a.value[0], 1.0f);
  EXPECT_EQ(nb->c.value[0], 3.0f);
  EXPECT_TRUE(nb->changed.empty());

  export_variables = true;
  Sequencer::ApplyToProjects(50.0);
  EXPECT_EQ(na->a.value[0], 5.0f);   // every project is written
  EXPECT_EQ(nb->c.value[0], 50.0f);  // child branches too
  EXPECT_EQ(na->b.value[0], 2.0f);   // inactive: neither written
  EXPECT_EQ(currentProject, b);
  EXPECT_TRUE(na->changed.empty());  // only the current project's components are told
  EXPECT_EQ(nb->changed, (std::vector<Cvar*>{&nb->c}));

  // Step and linear tracks move only at whole frames; spline tracks between them.
  Sequencer::GetTrack(&na->a).interpolated = false;
  Sequencer::GetTrack(&na->a).linear = true;
  Sequencer::ApplyToProjects(50.9);
  EXPECT_FLOAT_EQ(na->a.value[0], 5.0f);
  Sequencer::GetTrack(&na->a).interpolated = true;
  Sequencer::ApplyToProjects(50.9);
  EXPECT_FLOAT_EQ(na->a.value[0], 5.09f);
}

}  // namespace
