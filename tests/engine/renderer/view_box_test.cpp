// Whether a box may show in a view (engine/renderer/view_space.h, viewBoxMayShow): a table of
// boxes placed around a perspective camera and an orthographic light, each drawn or left out.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/renderer/view_space.h"
#include "engine/scene/entity.h"
#include "engine/scene/transform.h"
#include "support/matrices.h"

namespace {

// A box of half size `h` around the origin of its space.
struct Box {
  float b[6];
  explicit Box(float h) : b{-h, -h, -h, h, h, h} {}
};

struct Case {
  const char* what;
  Matrix world;
  float half;
  bool shows;
};

TEST(ViewBox, PerspectiveCameraLeavesOutOnlyBoxesWhollyOutsideOneSide) {
  // At the origin looking along +z, 90 degrees, square, 0.1 .. 100.
  Camera* camera = entCreateCamera(90.0f);
  camera->aspect = 1.0f;
  camera->nearPlane = 0.1f;
  camera->farPlane = 100.0f;
  entSetupTransformation(camera);
  entRigidInverse(camera->world, &camera->view);
  const Case cases[] = {
      {"ahead", translation(0, 0, 5), 0.5f, true},
      {"behind the camera", translation(0, 0, -5), 0.5f, false},
      {"far to the left", translation(-20, 0, 5), 0.5f, false},
      {"far above", translation(0, 20, 5), 0.5f, false},
      {"across the left edge", translation(-5, 0, 5), 0.5f, true},
      {"a hair past the right edge, within the margin", translation(5.03f, 0, 5), 0.01f, true},
      {"beyond the far plane", translation(0, 0, 200), 0.5f, false},
      {"across the far plane", translation(0, 0, 100), 0.5f, true},
      {"before the near plane (a depth-clamped draw reaches it)", translation(0, 0, 0.05f), 0.01f, true},
      {"around the camera", translation(0, 0, 0), 3.0f, true},
      {"beside and behind, wholly past the right side", translation(3, 0, -1), 1.5f, false},
      {"reaching forward from behind the camera", translation(0, 0, -1), 1.5f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(viewBoxMayShow(Box(c.half).b, c.world, camera->view, camera->projection), c.shows);
  }
  // A moved camera sees what is ahead of it, not what it left behind.
  camera->position = Vector(0, 0, 10);
  entSetupTransformation(camera);
  entRigidInverse(camera->world, &camera->view);
  EXPECT_FALSE(viewBoxMayShow(Box(0.5f).b, translation(0, 0, 5), camera->view, camera->projection));
  EXPECT_TRUE(viewBoxMayShow(Box(0.5f).b, translation(0, 0, 15), camera->view, camera->projection));
  delete camera;
}

TEST(ViewBox, OrthographicLightAndUnusableInputs) {
  Matrix projection, view;
  MatrixOrtho(&projection, -5, 5, -5, 5, 0.5f, 20.0f);
  MatrixIdentity(&view);
  const Case cases[] = {
      {"inside", translation(0, 0, 5), 0.5f, true},
      {"past the right side", translation(7, 0, 5), 0.5f, false},
      {"across the right side", translation(4.8f, 0, 5), 0.5f, true},
      {"past the far plane", translation(0, 0, 25), 0.5f, false},
      {"before the near plane", translation(0, 0, -3), 0.5f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(viewBoxMayShow(Box(c.half).b, c.world, view, projection), c.shows);
  }
  // NaN in the box or the matrices, or a projection never set (all zero): drawn.
  Box nan(0.5f);
  nan.b[0] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(viewBoxMayShow(nan.b, translation(7, 0, 5), view, projection));
  Matrix broken = translation(7, 0, 5);
  broken[5] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(viewBoxMayShow(Box(0.5f).b, broken, view, projection));
  EXPECT_TRUE(viewBoxMayShow(Box(0.5f).b, translation(7, 0, 5), view, Matrix{}));
}

}  // namespace
