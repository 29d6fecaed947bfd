// Sections: helpers and the controller fixture; defaults and replacement; local moves and the
// view; attached controllers; write-back of the pose; 3 x 3 orthonormalisation.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/scene/camera_controller.h"
#include "engine/scene/transform.h"
#include "destroy_light.h"

namespace {

// Only the upper-left 3 x 3 is compared, row-major with stride 4, so translation and the last row
// are ignored.
void expectNear3x3(const Matrix& a, const Matrix& b, float tolerance) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(a[r * 4 + c], b[r * 4 + c], tolerance) << "row " << r << " col " << c;
}

// The helper writes the first three value slots of a float3 cvar.
void setVec(Cvar& cvar, Vector v) {
  cvar.value[0] = v.x;
  cvar.value[1] = v.y;
  cvar.value[2] = v.z;
}

Vector getVec(const Cvar& cvar) { return {cvar.value[0], cvar.value[1], cvar.value[2]}; }

// A controller whose settings live in a branch of their own (as under a node's branch).
struct ControllerFixture : testing::Test {
  // The controller builds its "controller" settings node under whatever cvarTreeCurrent holds when
  // it is constructed, which is why the constructor installs branch first.
  CvarTreeNode branch{"player", nullptr};
  CvarTreeNode* previous = cvarTreeCurrent;
  CameraController* controller = nullptr;
  ControllerFixture() {
    cvarTreeCurrent = &branch;
    controller = new CameraController("Viewer", 16.0f / 9.0f);
  }
  // The controller is deleted while branch is still current, and only then is the previous tree
  // restored.
  ~ControllerFixture() override {
    delete controller;
    cvarTreeCurrent = previous;
  }
  // Points the controller along the axes of an Euler rotation, at a position.
  void pose(Vector rotation, Vector at) {
    Matrix r;
    MatrixFromEulerDegrees(&r, rotation.x, rotation.y, rotation.z);
    setVec(controller->direction, {r[2], r[6], r[10]});
    setVec(controller->up, {r[1], r[5], r[9]});
    setVec(controller->position, at);
  }
};

TEST_F(ControllerFixture, NewControllerDefaults) {
  EXPECT_EQ(cvarTreeCurrent, &branch);
  ASSERT_EQ(branch.children.size(), 1u);
  CvarTreeNode* settings = branch.children[0];
  EXPECT_EQ(settings->name, "controller");
  struct Case {
    const char* name;
    Cvar* cvar;
    int type;
    float value[3];
    float min, max;
  } cases[] = {
      {"sensitivity", &controller->sensitivity, CvarTypeFloat, {1, 0, 0}, 0.01f, 10},
      {"position", &controller->position, CvarTypeFloat3, {0, 0, 0}, 0, 0},
      {"direction", &controller->direction, CvarTypeFloat3, {0, 0, 1}, 0, 0},
      {"up", &controller->up, CvarTypeFloat3, {0, 1, 0}, 0, 0},
      {"detached", &controller->detached, CvarTypeBool, {1, 0, 0}, 0, 1},
      {"follow detached", &controller->followDetached, CvarTypeBool, {0, 0, 0}, 0, 1},
  };
  // The settings node is expected to hold exactly six cvars in this fixed order, so index i of the
  // node must match case i.
  ASSERT_EQ(settings->cvars.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(settings->cvars[i], c.cvar);
    EXPECT_EQ(c.cvar->name, c.name);
    EXPECT_EQ(c.cvar->type, c.type);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(c.cvar->value[k], c.value[k]);
    EXPECT_FLOAT_EQ(c.cvar->min, c.min);
    EXPECT_FLOAT_EQ(c.cvar->max, c.max);
  }
  const Camera* camera = controller->camera;
  EXPECT_EQ(camera->name, "Viewer");
  EXPECT_EQ(camera->fov, 90.0f);
  EXPECT_EQ(camera->farPlane, 1000.0f);
  EXPECT_FLOAT_EQ(camera->aspect, 16.0f / 9.0f);
  EXPECT_EQ(controller->linkedCamera, nullptr);
  // The basis stays all zero until the first Update builds it.
  for (float v : controller->basis.m) EXPECT_EQ(v, 0.0f);
  EXPECT_TRUE(controller->IsDetached());
  EXPECT_FALSE(controller->IsFollowingDetached());
}

// Deleting the controller empties its settings node but leaves the node in place. A new controller
// reuses that same node, still one child, and registers fresh cvars, so sensitivity is back to 1
// instead of 5.
TEST_F(ControllerFixture, AReplacedControllerLeavesNothingBehindInTheTree) {
  controller->sensitivity.value[0] = 5;
  delete controller;
  ASSERT_EQ(branch.children.size(), 1u);
  EXPECT_TRUE(branch.children[0]->cvars.empty());
  controller = new CameraController("Again", 1.0f);
  EXPECT_EQ(branch.children.size(), 1u);
  EXPECT_EQ(branch.children[0]->cvars.size(), 6u);
  EXPECT_EQ(branch.children[0]->cvars[0], &controller->sensitivity);
  EXPECT_EQ(controller->sensitivity.value[0], 1.0f);
}

// MoveLocal scales the move by sensitivity and maps it through the basis rows: the result is s *
// (x * row0 + y * row1 + z * row2). In the third case, 3 * (0,0,1) + 5 * (0,1,0) = (0,5,3). The
// move is overwritten with this world offset and added to position.
TEST_F(ControllerFixture, MoveLocalFollowsTheBasisAxes) {
  struct Case {
    const char* what;
    float sensitivity;
    float basisRows[3][3];
    Vector move, expected;
  } cases[] = {
      {"right axis turned onto -z", 2, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}, {1, 0, 0}, {0, 0, -2}},
      {"all three axes", 0.5f, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {2, 4, -6}, {1, 2, -3}},
      {"up and forward swapped", 1, {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {0, 3, 5}, {0, 5, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    controller->sensitivity.value[0] = c.sensitivity;
    // Detached is cleared before each move; the check after it shows that moving detaches the
    // controller.
    controller->detached.value[0] = 0;
    setVec(controller->position, {10, 20, 30});
    // The basis is zeroed first so that only the 3 x 3 set below is non-zero, with no translation.
    controller->basis = {};
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) controller->basis[r * 4 + k] = c.basisRows[r][k];
    Vector move = c.move;
    controller->MoveLocal(move);
    EXPECT_FLOAT_EQ(move.x, c.expected.x);
    EXPECT_FLOAT_EQ(move.y, c.expected.y);
    EXPECT_FLOAT_EQ(move.z, c.expected.z);
    Vector p = getVec(controller->position);
    EXPECT_FLOAT_EQ(p.x, 10 + c.expected.x);
    EXPECT_FLOAT_EQ(p.y, 20 + c.expected.y);
    EXPECT_FLOAT_EQ(p.z, 30 + c.expected.z);
    EXPECT_TRUE(controller->IsDetached());
  }
}

// With the default orientation, the basis and the world are both the translation (1, 2, 3) in
// column 3, and the view holds (-1, -2, -3) there, its inverse.
TEST_F(ControllerFixture, UpdateBuildsBasisWorldAndView) {
  setVec(controller->position, {1, 2, 3});
  controller->Update();
  const float basisRows[16] = {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(controller->basis[i], basisRows[i]) << i;
  const Camera* camera = controller->camera;
  const float worldRows[16] = {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1};
  const float viewRows[16] = {1, 0, 0, -1, 0, 1, 0, -2, 0, 0, 1, -3, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(camera->world[i], worldRows[i]) << i;
    EXPECT_EQ(camera->view[i], viewRows[i]) << i;
  }
  EXPECT_EQ(camera->position.z, 3.0f);

  // A turned pose: the world's columns are right, up and forward; the view undoes the world.
  pose({30, -45, 10}, {5, -6, 7});
  controller->Update();
  Matrix expected;
  MatrixFromEulerDegrees(&expected, 30, -45, 10);
  expectNear3x3(camera->world, expected, 1e-5f);
  // The view maps the camera's own position to the origin, which shows it is the inverse of the
  // world.
  Vector eye = MatrixTransformPoint(camera->view, {5, -6, 7});
  EXPECT_NEAR(std::fabs(eye.x) + std::fabs(eye.y) + std::fabs(eye.z), 0.0f, 1e-5f);
}

// When attached, Update copies the linked entity's world into position, direction and up. Only the
// linked camera also passes on fov, near, far and split blend; the object and the light leave the
// defaults 90, 0.1, 1000 and 0.75.
TEST_F(ControllerFixture, AttachedControllerFollowsTheLinkedEntity) {
  Camera linkedCamera;
  linkedCamera.fov = 35;
  linkedCamera.nearPlane = 0.25f;
  linkedCamera.farPlane = 400;
  linkedCamera.aspect = 3;
  linkedCamera.splitBlend = 0.5f;
  Object linkedObject;
  Light* linkedLight = entCreateLightSpot(20, false, 16, 16);
  struct Case {
    const char* what;
    Entity* linked;
    bool copiesLens;
  } cases[] = {
      {"camera", &linkedCamera, true},
      {"object", &linkedObject, false},
      {"light", linkedLight, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh controller, so lens values copied from the camera case cannot leak
    // into the later cases.
    delete controller;
    controller = new CameraController("Viewer", 2.0f);
    c.linked->rotation = {10, 80, -5};
    c.linked->position = {3, 4, 5};
    entSetupTransformation(c.linked);
    controller->linkedCamera = c.linked;
    controller->detached.value[0] = 0;
    controller->Update();
    const Matrix& W = c.linked->world;
    // The copied values are read as columns of the linked world: W[3] is x of the translation,
    // W[10] is z of forward, W[5] is y of up.
    EXPECT_EQ(getVec(controller->position).x, W[3]);
    EXPECT_EQ(getVec(controller->direction).z, W[10]);
    EXPECT_EQ(getVec(controller->up).y, W[5]);
    expectNear3x3(controller->camera->world, W, 1e-5f);
    EXPECT_EQ(controller->camera->world[7], 4.0f);
    const Camera* own = controller->camera;
    EXPECT_EQ(own->fov, c.copiesLens ? 35.0f : 90.0f);
    EXPECT_EQ(own->nearPlane, c.copiesLens ? 0.25f : 0.1f);
    EXPECT_EQ(own->farPlane, c.copiesLens ? 400.0f : 1000.0f);
    EXPECT_EQ(own->splitBlend, c.copiesLens ? 0.5f : 0.75f);
    EXPECT_EQ(own->projection[0], c.linked->kind == 1 ? linkedCamera.projection[0] : 0.0f);
    EXPECT_EQ(own->aspect, 2.0f);  // the controller keeps its own aspect
  }

  // Detached, the controller keeps its own pose whatever the linked camera does.
  controller->linkedCamera = &linkedCamera;
  controller->detached.value[0] = 1;
  setVec(controller->position, {0, 0, 0});
  controller->Update();
  EXPECT_EQ(controller->camera->world[3], 0.0f);
  // The light made with entCreateLightSpot is freed here; the camera and the object are stack
  // objects.
  destroyLight(linkedLight);
}

// With followDetached set and a linked camera, Update writes the controller's pose into the linked
// camera's position and rotation. The yaw values 170 and -120 take the Euler extraction past 90
// degrees.
TEST_F(ControllerFixture, DetachedPoseWrittenBackRebuildsTheSameWorld) {
  const Vector rotations[] = {{0, 0, 0}, {20, 0, 0}, {0, -120, 0}, {-35, 60, 15}, {10, 170, -80}};
  for (const Vector& rotation : rotations) {
    SCOPED_TRACE(testing::Message() << rotation.x << ", " << rotation.y << ", " << rotation.z);
    Camera linked;
    linked.aspect = 1;
    controller->linkedCamera = &linked;
    controller->followDetached.value[0] = 1;
    pose(rotation, {1, 2, 3});
    controller->Update();  // builds the basis the write-back reads
    Vector step{0, 0, 4};
    controller->MoveLocal(step);
    controller->Update();  // writes last frame's pose back
    controller->Update();  // and now the moved one
    const Vector p = getVec(controller->position);
    EXPECT_NEAR(linked.position.x, p.x, 1e-5f);
    EXPECT_NEAR(linked.position.y, p.y, 1e-5f);
    EXPECT_NEAR(linked.position.z, p.z, 1e-5f);
    // The linked world is rebuilt from the written angles, which checks that the angles reproduce
    // the controller's orientation.
    entSetupTransformation(&linked);
    expectNear3x3(linked.world, controller->camera->world, 1e-5f);
  }
}

// A forward of +y is expected as pitch -90 and a forward of -y as pitch 90. Yaw and roll must stay
// finite even though the forward length is a rounding step over 1.
TEST_F(ControllerFixture, WriteBackLookingStraightUpOrDownStaysFinite) {
  // A forward axis a rounding step longer than 1, as normalising can leave it.
  const float past = std::nextafter(1.0f, 2.0f);
  struct Case {
    float forwardY;
    float pitch;
  } cases[] = {{past, -90.0f}, {-past, 90.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.forwardY);
    Camera linked;
    controller->linkedCamera = &linked;
    controller->followDetached.value[0] = 1;
    setVec(controller->direction, {0, c.forwardY, 0});
    setVec(controller->up, {0, 0, 1});
    // Two Updates are made: the first builds the basis, the second writes the pose back.
    controller->Update();
    controller->Update();
    EXPECT_FLOAT_EQ(linked.rotation.x, c.pitch);
    EXPECT_TRUE(std::isfinite(linked.rotation.y));
    EXPECT_TRUE(std::isfinite(linked.rotation.z));
  }
}

// A camera node: its transform variables and the VariableChanged calls it receives.
struct CameraNode : EngineComponent {
  CvarTreeNode tree{"camera", nullptr};
  Cvar position, rotation, scale;
  bool hasTransform = true;
  std::vector<Cvar*> changed;
  // The tree's owner is set to this node, so a lookup through the tree finds the node.
  CameraNode() : EngineComponent(8, "camera") { tree.owner = this; }
  CvarTreeNode* GetCvarTree() override { return &tree; }
  // Returning false means the write-back has no variables to write to; the bare case checks that
  // nothing is written and nobody is notified.
  bool GetTransformVariables(Cvar*& p, Cvar*& r, Cvar*& s) override {
    if (!hasTransform) return false;
    p = &position;
    r = &rotation;
    s = &scale;
    return true;
  }
  void VariableChanged(Cvar* v) override { changed.push_back(v); }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
};

// A node whose variables live in a sub-branch of a tree owned by another node.
struct NestedNode : CameraNode {
  CvarTreeNode* sub = nullptr;
  CameraNode* treeOwner = nullptr;
  CvarTreeNode* GetCvarTree() override { return sub; }
};

TEST_F(ControllerFixture, WriteBackToTheOwningNode) {
  CameraNode node;
  NestedNode nested;
  CameraNode group;
  nested.sub = new CvarTreeNode("lens", &group.tree);
  group.tree.children.push_back(nested.sub);
  CameraNode bare;
  bare.hasTransform = false;

  struct Case {
    const char* what;
    CameraNode* owner;
    CameraNode* notified;  // null: nothing written, nobody told
  } cases[] = {
      {"node with a transform", &node, &node},
      {"tree without an owner of its own", &nested, &group},
      {"node without a transform", &bare, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Camera linked;
    linked.owner = c.owner;
    linked.position = {9, 9, 9};
    controller->linkedCamera = &linked;
    controller->followDetached.value[0] = 1;
    // A yaw of 90 at (4, 5, 6) gives the values checked in the owner's position and rotation cvars
    // below.
    pose({0, 90, 0}, {4, 5, 6});
    controller->Update();
    controller->Update();
    EXPECT_EQ(linked.position.x, 9.0f);  // an owned camera is reached through its node
    EXPECT_EQ(linked.rotation.y, 0.0f);
    if (!c.notified) {
      EXPECT_EQ(c.owner->position.value[0], 0.0f);
      EXPECT_EQ(c.owner->rotation.value[1], 0.0f);
      EXPECT_TRUE(bare.changed.empty());
      continue;
    }
    EXPECT_FLOAT_EQ(c.owner->position.value[0], 4);
    EXPECT_FLOAT_EQ(c.owner->position.value[1], 5);
    EXPECT_FLOAT_EQ(c.owner->position.value[2], 6);
    EXPECT_NEAR(c.owner->rotation.value[0], 0, 1e-4f);
    EXPECT_NEAR(c.owner->rotation.value[1], 90, 1e-4f);
    EXPECT_NEAR(c.owner->rotation.value[2], 0, 1e-4f);
    // Told every frame, position first.
    ASSERT_EQ(c.notified->changed.size(), 4u);
    EXPECT_EQ(c.notified->changed[0], &c.owner->position);
    EXPECT_EQ(c.notified->changed[1], &c.owner->rotation);
    EXPECT_EQ(c.notified->changed[3], &c.owner->rotation);
  }
  // The nested node itself is never notified, only group is.
  EXPECT_TRUE(nested.changed.empty());
}

// m[8] = 5 breaks row 2, to show that row 2 is rebuilt as the cross product of rows 0 and 1. m[3]
// and m[15] are left untouched.
TEST(Matrix3Orthonormalize, Steps) {
  // An orthonormal matrix stays, except that row 2 becomes row 0 x row 1.
  Matrix m;
  MatrixFromEulerDegrees(&m, 25, -60, 110);
  m[3] = 7;
  m[8] = 5;
  m[15] = 3;
  Matrix before = m;
  Matrix3Orthonormalize(&m);
  Vector r0{before[0], before[1], before[2]}, r1{before[4], before[5], before[6]};
  Vector r2 = Vec3Cross(r0, r1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(m[i], before[i], 1e-6f);
    EXPECT_NEAR(m[4 + i], before[4 + i], 1e-6f);
  }
  EXPECT_NEAR(m[8], r2.x, 1e-6f);
  EXPECT_NEAR(m[9], r2.y, 1e-6f);
  EXPECT_NEAR(m[10], r2.z, 1e-6f);
  EXPECT_EQ(m[3], 7.0f);
  EXPECT_EQ(m[15], 3.0f);

  // Slightly skewed, slightly long rows come out closer to orthonormal.
  Matrix skewed = {};
  // Rows 0 and 1 are a little long and skewed, and row 2 starts as zero, so it comes only from the
  // cross product.
  const float rows[2][3] = {{1.02f, 0.03f, 0.0f}, {0.02f, 0.99f, 0.01f}};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) skewed[r * 4 + c] = rows[r][c];
  // The error sums |dot - delta| over all nine row pairs, in double.
  auto error = [](const Matrix& x) {
    double e = 0;
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) {
        double dot = 0;
        for (int k = 0; k < 3; ++k) dot += (double)x[a * 4 + k] * x[b * 4 + k];
        e += std::fabs(dot - (a == b ? 1.0 : 0.0));
      }
    return e;
  };
  Matrix once = skewed;
  Matrix3Orthonormalize(&once);
  Matrix twice = once;
  Matrix3Orthonormalize(&twice);
  // A second pass lowers the error further, so one call moves the rows toward orthonormal without
  // reaching it exactly.
  EXPECT_LT(error(twice), error(once));
  EXPECT_LT(error(once), 0.05);
}

}  // namespace
