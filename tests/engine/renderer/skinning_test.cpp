// Skinning on the GPU against a CPU reference: a two-joint bar bent at a fixed time, the node
// tree update, the copy clamp, the work-group count, objects without skin or clip left alone,
// and a skin too large for the block skipped with one warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/api/grd_buffer.h"
#include "engine/renderer/renderer_programs.h"
#include "engine/renderer/skinning.h"
#include "engine/scene/geometry.h"
#include "engine/shaders/shader.h"
#include "support/gpu/draw_fixture.h"
#include "support/log_capture.h"
#include "support/matrices.h"

namespace {
namespace fs = std::filesystem;

// The least of the loader's records that skinning reads.
struct TestNode {
  std::vector<TestNode*> children;
  Matrix local, rest;
};
struct TestSkin {
  std::vector<TestNode*> joints;
  std::vector<Matrix> inverseBindMatrices;
};
struct TestClip {
  TestNode* bent = nullptr;
  float degreesPerSecond = 0.0f;
};
struct TestAnimation {
  std::vector<TestNode*> roots, nodes;
  std::vector<TestClip*> animations;
  std::vector<TestSkin*> skins;
  std::vector<Matrix> jointMatrices;
};

Matrix rotationZ(float degrees) {
  Matrix m;
  MatrixIdentity(&m);
  const float r = degrees * 3.14159265358979f / 180.0f;
  m.m[0] = std::cos(r);
  m.m[1] = -std::sin(r);
  m.m[4] = std::sin(r);
  m.m[5] = std::cos(r);
  return m;
}
// b x a, written out so the reference does not lean on MatrixMultiply.
Matrix times(const Matrix& b, const Matrix& a) {
  Matrix o;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += b.m[4 * r + k] * a.m[4 * k + c];
      o.m[4 * r + c] = s;
    }
  return o;
}
void apply(const Matrix& m, const float in[3], float w, float out[3], bool point) {
  for (int r = 0; r < 3; ++r)
    out[r] += w * (m.m[4 * r] * in[0] + m.m[4 * r + 1] * in[1] + m.m[4 * r + 2] * in[2] + (point ? m.m[4 * r + 3] : 0));
}

// The clip: the bent joint turns about z by degreesPerSecond x the local time.
void sampleClip(TestClip* clip, float seconds) {
  clip->bent->local = times(clip->bent->rest, rotationZ(clip->degreesPerSecond * seconds));
}

constexpr uint32_t kVertices = 33;

class SkinningTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    const fs::path source = testpaths::data_dir() / "../../assets/shaders/materials/geom_apply_skinning.comp";
    ASSERT_TRUE(fs::exists(source)) << source;
    testpaths::write_file(assets.path / "shaders/materials/geom_apply_skinning.comp", testpaths::read_file(source));

    // Root joint at the origin, its child one unit along x; the bar runs from x = 0 to x = 2.
    MatrixIdentity(&root.rest);
    child.rest = translation(1, 0, 0);
    root.children = {&child};
    skin.joints = {&root, &child};
    MatrixIdentity(&skin.inverseBindMatrices.emplace_back());
    skin.inverseBindMatrices.push_back(translation(-1, 0, 0));
    clip.bent = &child;
    clip.degreesPerSecond = 30.0f;
    animation.roots = {&root};
    animation.nodes = {&root, &child};
    animation.animations = {&clip};
    animation.skins = {&skin};

    GeometryAttribute coordsCopy = kGeometryCoords, normalsCopy = kGeometryNormals;
    coordsCopy.builtin = normalsCopy.builtin = GEOMETRY_CUSTOM;
    coordsCopy.name = "VTXCoordsCopy";
    normalsCopy.name = "VTXNormalsCopy";
    geometry = GeometryCreate(kVertices, 2, 0, 1,
                              {kGeometryCoords, kGeometryNormals, kGeometryBonesWeights, coordsCopy, normalsCopy});
    for (uint32_t v = 0; v < kVertices; ++v) {
      const float x = 2.0f * (float)v / (float)(kVertices - 1);
      rest[v][0] = x;
      rest[v][1] = 0.1f;
      rest[v][2] = 0.0f;
      const float w1 = std::clamp(x - 0.5f, 0.0f, 1.0f);
      const uint16_t q1 = (uint16_t)std::lround(w1 * 65535.0f), q0 = (uint16_t)(65535 - q1);
      weights[v][0] = q0 / 65535.0f;
      weights[v][1] = q1 / 65535.0f;
      const uint16_t slots[8] = {0, q0, 1, q1, 0, 0, 0, 0};
      const float normal[3] = {0, 1, 0};
      std::memcpy(GeometryAttributeData(geometry, "VTXCoordsCopy", v), rest[v], 12);
      std::memcpy(GeometryAttributeData(geometry, "VTXNormalsCopy", v), normal, 12);
      std::memcpy(GeometryAttributeData(geometry, "VTXCoords", v), rest[v], 12);
      std::memcpy(GeometryAttributeData(geometry, "VTXBonesWeights", v), slots, 16);
    }
    for (GpuBuffer* b : geometry->attributeBuffers) b->dirty = 1;
    GeometryUpdate(geometry);
  }
  void TearDown() override {
    GeometryDestroy(geometry);
    DrawTest::TearDown();
  }

  // Copy `copy` of an attribute, 3 floats per vertex.
  std::vector<float> readCopy(const char* name, uint32_t copy) {
    const std::vector<uint8_t> bytes = gpu_read_buffer(GeometryFindAttribute(geometry, name), (uint64_t)copy * kVertices * 12, kVertices * 12);
    std::vector<float> f(kVertices * 3);
    std::memcpy(f.data(), bytes.data(), bytes.size());
    return f;
  }

  TestNode root, child;
  TestSkin skin;
  TestClip clip;
  TestAnimation animation;
  Geometry* geometry = nullptr;
  float rest[kVertices][3];
  float weights[kVertices][2];
};

TEST_F(SkinningTest, NodeUpdateComposesParentFirst) {
  TestNode a, b, c;
  a.local = translation(1, 0, 0);
  b.local = rotationZ(90);
  c.local = translation(0, 2, 0);
  a.children = {&b};
  b.children = {&c};
  nodeUpdateWorldMatrices(&a);
  const Matrix want = times(times(translation(1, 0, 0), rotationZ(90)), translation(0, 2, 0));
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(c.local.m[i], want.m[i], 1e-6f) << i;
  EXPECT_FLOAT_EQ(a.local.m[3], 1.0f);  // the root keeps its own
}

TEST_F(SkinningTest, TwoJointBarMatchesTheCpuReference) {
  const float seconds = 3.0f;  // 90 degrees
  EXPECT_EQ(skinningGroups(kVertices), 2u);
  const uint32_t writesBefore = GeometryFindAttribute(geometry, "VTXCoords")->writes;
  apply_skinning(&animation, geometry, 0, seconds, sampleClip);
  // The dispatch counts as a write of the vertices (what is made from them is made again).
  EXPECT_EQ(GeometryFindAttribute(geometry, "VTXCoords")->writes, writesBefore + 1);
  ASSERT_NE(rendererProgram(RendererProgram::Skinning), nullptr);
  ASSERT_EQ(rendererProgram(RendererProgram::Skinning)->error, 0u);

  // Joint world matrices and skinning matrices by hand.
  const Matrix world1 = times(translation(1, 0, 0), rotationZ(90));
  const Matrix skin0 = root.rest, skin1 = times(world1, translation(-1, 0, 0));
  ASSERT_EQ(animation.jointMatrices.size(), 2u);
  for (int i = 0; i < 16; ++i) {
    EXPECT_NEAR(animation.jointMatrices[1].m[i], world1.m[i], 1e-6f) << "palette " << i;
    EXPECT_NEAR(child.local.m[i], skin1.m[i], 1e-6f) << "skinning matrix " << i;
  }
  const std::vector<float> got = readCopy("VTXCoords", 0);
  const std::vector<float> normals = readCopy("VTXNormals", 0);
  for (uint32_t v = 0; v < kVertices; ++v) {
    float want[3] = {0, 0, 0}, n[3] = {0, 0, 0};
    const float up[3] = {0, 1, 0};
    apply(skin0, rest[v], weights[v][0], want, true);
    apply(skin1, rest[v], weights[v][1], want, true);
    apply(skin0, up, weights[v][0], n, false);
    apply(skin1, up, weights[v][1], n, false);
    const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(got[3 * v + k], want[k], 1e-4f) << "vertex " << v << " component " << k;
      EXPECT_NEAR(normals[3 * v + k], n[k] / len, 1e-4f) << "normal " << v << " component " << k;
    }
  }
  // The bar's end went from (2, 0.1) to (0.9, 1).
  EXPECT_NEAR(got[3 * 32], 0.9f, 1e-4f);
  EXPECT_NEAR(got[3 * 32 + 1], 1.0f, 1e-4f);
}

TEST_F(SkinningTest, CopyIndexIsClampedToTheLastCopy) {
  apply_skinning(&animation, geometry, 5, 3.0f, sampleClip);
  const std::vector<float> copy0 = readCopy("VTXCoords", 0), copy1 = readCopy("VTXCoords", 1);
  EXPECT_FLOAT_EQ(copy0[3 * 32], 2.0f);      // the rest pose stays in copy 0
  EXPECT_NEAR(copy1[3 * 32], 0.9f, 1e-4f);   // copy 1 holds the pose
}

TEST_F(SkinningTest, WithoutSkinOrClipNothingIsTouched) {
  TestAnimation noSkin = animation, noClip = animation;
  noSkin.skins.clear();
  noClip.animations.clear();
  for (TestAnimation* a : {&noSkin, &noClip, static_cast<TestAnimation*>(nullptr)}) {
    apply_skinning(a, geometry, 0, 3.0f, sampleClip);
  }
  EXPECT_FLOAT_EQ(child.local.m[3], 0.0f) << "the nodes were not posed";
  const std::vector<float> got = readCopy("VTXCoords", 0);
  for (uint32_t v = 0; v < kVertices; ++v) EXPECT_FLOAT_EQ(got[3 * v], rest[v][0]) << v;
}

TEST_F(SkinningTest, SkinOfMoreJointsThanTheBlockHoldsIsSkippedAndWarnedOnce) {
  // 1,025 joints: the extra ones sit on the root; the geometry stays as it was.
  std::vector<TestNode> extra(kSkinningMaxJoints + 1 - 2);
  for (TestNode& n : extra) {
    MatrixIdentity(&n.rest);
    skin.joints.push_back(&n);
    MatrixIdentity(&skin.inverseBindMatrices.emplace_back());
    animation.nodes.push_back(&n);
  }
  LogCapture log;
  apply_skinning(&animation, geometry, 0, 3.0f, sampleClip);
  apply_skinning(&animation, geometry, 0, 3.0f, sampleClip);
  EXPECT_EQ(animation.jointMatrices.size(), (size_t)kSkinningMaxJoints + 1) << "the pose is still computed";
  const std::vector<float> got = readCopy("VTXCoords", 0);
  EXPECT_FLOAT_EQ(got[3 * 32], 2.0f);
  EXPECT_EQ(log.count("1025 joints"), 1);
  // Exactly 1,024 joints fit.
  skin.joints.pop_back();
  skin.inverseBindMatrices.pop_back();
  apply_skinning(&animation, geometry, 0, 3.0f, sampleClip);
  EXPECT_NEAR(readCopy("VTXCoords", 0)[3 * 32], 0.9f, 1e-4f);
}

}  // namespace
