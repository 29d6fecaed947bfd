// The CPU generators' placements: the replicator's grid, fan and circle, and the path node's
// replicas sampled from its keys.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/core/math.h"
#include "fx/common/timeline_keys.h"
#include "fx/instancing/instancingpathfx.h"
#include "fx/instancing/replicatorfx.h"
#include "inst_core_fixture.h"

namespace {

// In the replica transform the translation sits in elements 3, 7 and 11.
Vector translationOf(const ReplicatorInstance& r) { return {r.transform[3], r.transform[7], r.transform[11]}; }

// Compares only the upper-left 3x3 block against the Euler matrix, so translation is ignored.
void expectRotation(const Matrix& got, float x, float y, float z) {
  Matrix want;
  MatrixFromEulerDegrees(&want, x, y, z);
  for (int i : {0, 1, 2, 4, 5, 6, 8, 9, 10}) EXPECT_NEAR(got[i], want[i], 1e-5f) << "element " << i;
}

// Three cells per axis at spacing 1 are centred on the origin at -1, 0 and 1. Exterior-only drops
// the single inner cell, leaving 26, and hashes still run 0 to n-1 in placement order.
TEST(ReplicatorLayout, ExteriorGridSkipsTheInsideAndHashesThePlacements) {
  ReplicatorSettings s;
  s.replicas[0] = s.replicas[1] = s.replicas[2] = 3;
  s.position[0] = s.position[1] = s.position[2] = 1;
  s.exteriorOnly = true;
  std::vector<ReplicatorInstance> out;
  ASSERT_TRUE(replicatorLayOut(s, out));
  ASSERT_EQ(out.size(), 26u);
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].hash, i);
    const Vector p = translationOf(out[i]);
    EXPECT_FALSE(p.x == 0 && p.y == 0 && p.z == 0) << "the centre cell is skipped";
  }
  s.exteriorOnly = false;
  ASSERT_TRUE(replicatorLayOut(s, out));
  EXPECT_EQ(out.size(), 27u);
  // z outermost, x innermost: the first row runs along x at the lowest y and z.
  EXPECT_NEAR(translationOf(out[1]).x, 0, 1e-6f);
  EXPECT_NEAR(translationOf(out[3]).y, 0, 1e-6f);
  EXPECT_NEAR(translationOf(out[9]).z, 0, 1e-6f);
}

// Offsets fit (i - (n - 1) / 2) x position. With n = 2 and position 4 that gives -2 and 2; with n
// = 3 and position 1 it gives -1, 0 and 1. The x rotations likewise spread to -15 and 15 about the
// middle.
TEST(ReplicatorLayout, GridSpacingIsCentredAndRotationsSpreadAboutTheMiddle) {
  ReplicatorSettings s;
  s.replicas[0] = 2;
  s.position[0] = 4;
  s.scale[0] = s.scale[1] = s.scale[2] = 0.5f;
  s.rotation[0] = 30;
  std::vector<ReplicatorInstance> out;
  ASSERT_TRUE(replicatorLayOut(s, out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FLOAT_EQ(translationOf(out[0]).x, -2);
  EXPECT_FLOAT_EQ(translationOf(out[1]).x, 2);
  // x angles -15 and 15; the scale acts first.
  Matrix rotation;
  MatrixFromEulerDegrees(&rotation, 15, 0, 0);
  for (int i : {0, 1, 2, 4, 5, 6, 8, 9, 10}) EXPECT_NEAR(out[1].transform[i], rotation[i] * 0.5f, 1e-6f);
}

// Type 1 places every replica at the origin and turns replica i by i x 90 degrees about y,
// starting from 0.
TEST(ReplicatorLayout, RadialFanTurnsFromZeroAndGrowsItsScale) {
  ReplicatorSettings s;
  s.type = 1;
  s.replicas[0] = 4;
  s.rotation[1] = 90;
  s.scale[0] = s.scale[1] = s.scale[2] = 0;  // the scale grows by i x "instance scale"
  std::vector<ReplicatorInstance> out;
  ASSERT_TRUE(replicatorLayOut(s, out));
  ASSERT_EQ(out.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    expectRotation(out[size_t(i)].transform, 0, 90.0f * float(i), 0);
    EXPECT_EQ(translationOf(out[size_t(i)]).x, 0);
    EXPECT_EQ(out[size_t(i)].hash, uint32_t(i));
  }
  s.rotation[1] = 0;
  s.scale[0] = 0.5f;
  ASSERT_TRUE(replicatorLayOut(s, out));
  EXPECT_FLOAT_EQ(out[3].transform[0], 2.5f) << "1 + 3 x 0.5";
}

// Type 2 puts replica i at angle i x 90 degrees on a circle in the xy plane, turned the same
// amount about z. Replica 1, for example, sits at (0, 10).
TEST(ReplicatorLayout, CircleOfFourAtRadiusTen) {
  ReplicatorSettings s;
  s.type = 2;
  s.replicas[0] = 4;
  s.radius = 10;
  std::vector<ReplicatorInstance> out;
  ASSERT_TRUE(replicatorLayOut(s, out));
  ASSERT_EQ(out.size(), 4u);
  const float want[4][2] = {{10, 0}, {0, 10}, {-10, 0}, {0, -10}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(translationOf(out[size_t(i)]).x, want[i][0], 1e-4f) << i;
    EXPECT_NEAR(translationOf(out[size_t(i)]).y, want[i][1], 1e-4f) << i;
    expectRotation(out[size_t(i)].transform, 0, 0, 90.0f * float(i));
  }
}

// The total cell count is capped at 1048576, and negative or NaN counts give one cell. The last
// hash is always the count minus one.
TEST(ReplicatorLayout, CountsAreClampedAndUnknownTypesLayOutNothing) {
  std::vector<ReplicatorInstance> out;
  struct Case {
    float type, x, y, z;
    size_t placed;
  } cases[] = {
      {0, 2000000, 1, 1, 1048576},     // more replicas than a set holds
      {0, 1e9f, 1e9f, 1e9f, 1048576},  // a product past 32 bits
      {0, -3, NAN, 0, 1},              // nonsense counts give one cell
      {1, 2000000, 1, 1, 1048576},
      {2, INFINITY, 1, 1, 1048576},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.x << " " << c.y << " " << c.z);
    ReplicatorSettings s;
    s.type = c.type;
    s.replicas[0] = c.x, s.replicas[1] = c.y, s.replicas[2] = c.z;
    ASSERT_TRUE(replicatorLayOut(s, out));
    EXPECT_EQ(out.size(), c.placed);
    EXPECT_EQ(out.back().hash, uint32_t(c.placed - 1));
  }
  // The vector is pre-filled with three entries so the check can see that a rejected type leaves
  // the previous layout untouched.
  out.assign(3, ReplicatorInstance{});
  for (float type : {3.0f, 7.5f, NAN}) {
    ReplicatorSettings s;
    s.type = type;
    EXPECT_FALSE(replicatorLayOut(s, out)) << type;
    EXPECT_EQ(out.size(), 3u) << "the previous layout stays";
  }
}

// ---- nodes --------------------------------------------------------------------------------------

class CpuGenerators : public InstancingTest {
 protected:
  // Puts back the timeline that the member initializer replaced with an empty one at construction.
  void TearDown() override {
    sceneTimelineInstall(savedTimeline);
    InstancingTest::TearDown();
  }
  SceneTimeline savedTimeline = sceneTimelineInstall({});
};

// The frames the fake timeline was asked for; "Position" is keyed to x = frame / 10.
std::vector<float> sampledFrames;
// The fake sampler rewrites samples of this variable only; every other variable comes back at its
// current value.
Cvar* keyedPosition = nullptr;

// With the default ten replicas, replica i is sampled at frame 10 i and again 5 frames later to
// find its heading. Because x = frame / 10, replica i lands at x = i.
TEST_F(CpuGenerators, KeyedPathSamplesItsTrackEveryTenthOfASecond) {
  auto* path = add(static_cast<instancingpathfx*>(instancingpathfx::Create("Path")));
  keyedPosition = &path->position;
  sampledFrames.clear();
  sceneTimelineInstall({nullptr,
                        [](Cvar* cvar, float frame, float(&out)[4]) {
                          for (int i = 0; i < 4; ++i) out[i] = cvar->value[i];
                          if (cvar != keyedPosition) return;
                          sampledFrames.push_back(frame);
                          out[0] = frame / 10.0f;
                        },
                        nullptr});
  ASSERT_EQ(path->PlaceReplicas(), 10u);
  ASSERT_EQ(sampledFrames.size(), 20u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_NEAR(sampledFrames[size_t(2 * i)], 10.0f * float(i), 1e-3f) << i;
    EXPECT_NEAR(sampledFrames[size_t(2 * i + 1)], 10.0f * float(i) + 5.0f, 1e-3f) << "looking ahead " << i;
  }
  // The host copy holds 12 floats per replica, a row-major 3x4 matrix.
  const float* rows = reinterpret_cast<const float*>(path->buffers->transforms->hostCopy);
  for (int i = 0; i < 10; ++i) {
    EXPECT_NEAR(rows[i * 12 + 3], float(i), 1e-3f) << i;
    EXPECT_NEAR(rows[i * 12 + 7], 0, 1e-6f);
  }
  // Facing along +x: the replica's orientation maps some axis onto the direction of travel.
  const Vector travel(1, 0, 0);
  bool faces = false;
  // Passes if any column of the rotation block has an absolute dot product of 1 with +x; which
  // axis it is does not matter.
  for (int axis = 0; axis < 3; ++axis)
    faces |= std::fabs(std::fabs(Vec3Dot(Vector(rows[axis], rows[4 + axis], rows[8 + axis]), travel)) - 1) < 1e-4f;
  EXPECT_TRUE(faces);
  EXPECT_EQ(path->buffers->params[0], 10u);
  EXPECT_EQ(path->buffers->params[3], 10u);

  // Unkeyed: every replica at the same place with the identity orientation.
  sceneTimelineInstall({});
  path->position.value[0] = 3;
  ASSERT_EQ(path->PlaceReplicas(), 10u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_FLOAT_EQ(rows[i * 12 + 3], 3) << i;
    EXPECT_FLOAT_EQ(rows[i * 12 + 0], 1);
    EXPECT_FLOAT_EQ(rows[i * 12 + 5], 1);
    EXPECT_FLOAT_EQ(rows[i * 12 + 10], 1);
  }
}

// Replicas at negative times are skipped. With base -0.25 and step 0.1, the times are -0.25,
// -0.15, -0.05 and 0.05, and only the last is non-negative, so one replica is placed. Zero or
// negative counts also place one.
TEST_F(CpuGenerators, PathCountsClampAndNegativeTimesSkipReplicas) {
  auto* path = add(static_cast<instancingpathfx*>(instancingpathfx::Create("Path")));
  struct Case {
    float replicas, base, step;
    uint32_t placed;
  } cases[] = {{0, 0, 0.1f, 1}, {-4, 0, 0.1f, 1}, {4, -0.25f, 0.1f, 1}, {5, 0, -1, 1}, {7, 1, 1, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.replicas << " " << c.base << " " << c.step);
    path->replicas.value[0] = c.replicas;
    path->timeBase.value[0] = c.base;
    path->timeStep.value[0] = c.step;
    EXPECT_EQ(path->PlaceReplicas(), c.placed);
    EXPECT_EQ(path->buffers->count, c.placed);
  }
}

// Generate lays out again only after VariableChanged flags it. Type 3 is rejected by
// replicatorLayOut, yet the flag is cleared and the five replicas from before stay.
TEST_F(CpuGenerators, ReplicatorLaysOutAgainOnlyAfterAChange) {
  auto* node = add(static_cast<replicatorfx*>(replicatorfx::Create("Replicator")));
  node->replicas.value[0] = 5;
  node->VariableChanged(&node->replicas);
  node->Generate();
  EXPECT_EQ(node->buffers->count, 5u);
  EXPECT_EQ(node->buffers->params[3], 5u);
  EXPECT_FALSE(node->layout);
  node->replicas.value[0] = 7;  // not told: no new layout
  node->Generate();
  EXPECT_EQ(node->buffers->count, 5u);
  node->type.value[0] = 3;
  node->VariableChanged(&node->type);
  node->Generate();
  EXPECT_FALSE(node->layout) << "cleared though nothing was laid out";
  EXPECT_EQ(node->buffers->count, 5u);
}

}  // namespace
