// Sections: helpers; world matrices and projections; the zero-aspect report; scene updates;
// cascade splits and crops.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/scene/transform.h"
#include "destroy_light.h"
#include "support/log_capture.h"

namespace {

// Color prefix that logHas must find in the same report as the function name and the message, so
// the zero-aspect warning is checked as a red line and not only as text.
const char* kRed = "\x1b[31m";

// Matrices are indexed flat, row by row: element r * 4 + c is row r, column c, which is how
// project reads them. Each mismatch is reported with its index.
void expectRows(const Matrix& m, const float (&rows)[16], float tolerance = 1e-6f) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], rows[i], tolerance) << "element " << i;
}

// Returns false at the first NaN or infinity in any of the sixteen elements.
bool allFinite(const Matrix& m) {
  for (float v : m.m)
    if (!std::isfinite(v)) return false;
  return true;
}

// M * (x, y, z, 1), divided by w.
Vector project(const Matrix& m, Vector p) {
  float v[4];
  // Row r dotted with (x, y, z, 1). For the aspect-2 perspective case, row 3 is (0, 0, 1, 0), so w
  // equals z; the point (0, 0, 3) gives z = 1.5 * 3 - 1.5 = 3, and 3 / 3 = 1.
  for (int r = 0; r < 4; ++r) v[r] = m[r * 4] * p.x + m[r * 4 + 1] * p.y + m[r * 4 + 2] * p.z + m[r * 4 + 3];
  // Orthographic lenses keep w at 1, so the divide changes nothing for them.
  return {v[0] / v[3], v[1] / v[3], v[2] / v[3]};
}

TEST(Transform, WorldMatrix) {
  struct Case {
    const char* what;
    Vector rotation, position, scale;
    float rows[16];
  } cases[] = {
      {"scale and position", {0, 0, 0}, {5, 6, 7}, {2, 3, 4}, {2, 0, 0, 5, 0, 3, 0, 6, 0, 0, 4, 7, 0, 0, 0, 1}},
      // Scale acts before the rotation: the x axis, doubled, is turned onto -z.
      {"scale then yaw", {0, 90, 0}, {1, 0, 0}, {2, 1, 1}, {0, 0, 1, 1, 0, 1, 0, 0, -2, 0, 0, 0, 0, 0, 0, 1}},
      {"pitch", {90, 0, 0}, {0, 0, 0}, {1, 1, 1}, {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Object o;
    o.rotation = c.rotation;
    o.position = c.position;
    o.scale = c.scale;
    // Element 12 is row 3, column 0 and must come back as 0, which shows the whole matrix is
    // rebuilt rather than patched.
    o.world[12] = 9;  // stale values are overwritten
    entSetupTransformation(&o);
    expectRows(o.world, c.rows);
  }
}

TEST(Transform, Projections) {
  struct Case {
    const char* what;
    Camera* entity;
    float rows[16];
  };
  // The lambda allocates on the heap so that cameras and lights can share one Case list through
  // Camera*.
  auto camera = [](float fov, float aspect, float n, float f) {
    auto* c = new Camera();
    c->fov = fov;
    c->aspect = aspect;
    c->nearPlane = n;
    c->farPlane = f;
    return static_cast<Camera*>(c);
  };
  Light* directional = entCreateLightDirectional(20, 10, false, 64, 64);
  entSetLightNearFar(directional, 1, 11);
  Light* spot = entCreateLightSpot(90, false, 200, 100);
  entSetLightNearFar(spot, 1, 3);
  // Light converts to Camera here, so a light's projection is tested like a camera's. Perspective:
  // y scale 1 / tan(fov / 2) = 1 at fov 90, and x scale is that over the aspect, 0.5.
  // Orthographic, n 2 and F 4: the z row is (1 / (F - n), -n / (F - n)) = (0.5, -1). Directional
  // 20 by 10: x 2 / 20 = 0.1, y 2 / 10 = 0.2.
  Case cases[] = {
      // Depth n..F to 0..1: z row (F / (F - n), -F n / (F - n)).
      {"perspective camera", camera(90, 2, 1, 3), {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.5f, -1.5f, 0, 0, 1, 0}},
      {"perspective spot light", spot, {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.5f, -1.5f, 0, 0, 1, 0}},
      {"orthographic camera", camera(0, 1, 0, 10), {2, 0, 0, 0, 0, -2, 0, 0, 0, 0, 0.1f, 0, 0, 0, 0, 1}},
      {"negative fov is orthographic", camera(-5, 1, 2, 4), {2, 0, 0, 0, 0, -2, 0, 0, 0, 0, 0.5f, -1, 0, 0, 0, 1}},
      {"directional light", directional, {0.1f, 0, 0, 0, 0, 0.2f, 0, 0, 0, 0, 0.1f, -0.1f, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.entity->position = {3, 4, 5};  // projections do not depend on the transform
    entSetupTransformation(c.entity);
    expectRows(c.entity->projection, c.rows);
    // Near plane to depth 0, far plane to depth 1.
    EXPECT_NEAR(project(c.entity->projection, {0, 0, c.entity->nearPlane}).z, 0.0f, 1e-6f);
    // Orthographic trace with n 2 and F 4: 0.5 * 2 - 1 = 0 and 0.5 * 4 - 1 = 1.
    EXPECT_NEAR(project(c.entity->projection, {0, 0, c.entity->farPlane}).z, 1.0f, 1e-6f);
  }
  // Only the cameras made by the lambda are deleted; the lights go back through destroyLight.
  for (const Case& c : cases) {
    if (c.entity == directional || c.entity == spot) continue;
    delete c.entity;
  }
  destroyLight(directional);
  destroyLight(spot);
}

TEST(Transform, ZeroAspectIsReportedEachRebuild) {
  LogCapture log;
  Camera camera;  // aspect 0 by default
  entSetupTransformation(&camera);
  // The same camera is rebuilt twice, and each rebuild must log the warning again, so the count
  // below must reach 2 and not stop at 1.
  entSetupTransformation(&camera);
  Camera ortho;
  ortho.fov = 0;  // orthographic lenses do not use the aspect
  entSetupTransformation(&ortho);
  const std::string text = log.text();
  EXPECT_TRUE(logHas(text, kRed, "entSetupTransformation", "Camera aspect ratio invalid")) << text;
  size_t lines = 0;
  // Searching again from at + 1 counts every occurrence of the message, without counting any one
  // twice.
  for (size_t at = text.find("Camera aspect ratio invalid"); at != std::string::npos;
       at = text.find("Camera aspect ratio invalid", at + 1))
    ++lines;
  EXPECT_EQ(lines, 2u);
}

TEST(Transform, SceneUpdateBuildsWorldsAndRigidViews) {
  Scene scene;
  Object object;
  object.position = {1, 2, 3};
  Camera camera;
  camera.aspect = 1;
  camera.rotation = {20, 30, 40};
  camera.position = {-4, 5, 6};
  Light* light = entCreateLightSpot(60, false, 64, 64);
  light->rotation = {0, 0, 90};
  light->position = {7, 8, 9};
  scene.objects = {&object};
  scene.cameras = {&camera};
  scene.lights = {light};
  sceneUpdateTransforms(&scene);

  // Elements 3 and 11 are the x and z translation, so the world matrix was built during the scene
  // update.
  EXPECT_EQ(object.world[3], 1);
  EXPECT_EQ(object.world[11], 3);
  for (Camera* c : {&camera, static_cast<Camera*>(light)}) {
    Matrix product;
    // The view must be the exact inverse of the world, and the light gets its view from the same
    // update as the camera.
    MatrixMultiply(c->world, &product, c->view);  // view * world
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    expectRows(product, identity, 1e-5f);
    EXPECT_EQ(c->view[12] + c->view[13] + c->view[14], 0.0f);
    EXPECT_EQ(c->view[15], 1.0f);
    // In the perspective layout, element 14 (row 3, column 2) is 1 because w = z; an orthographic
    // lens has 0 there.
    EXPECT_NE(c->projection[14], 0.0f);  // perspective lenses were built too
  }
  // The camera's eye goes to the view-space origin, a point ahead of it onto +z.
  Vector eye = MatrixTransformPoint(camera.view, camera.position);
  EXPECT_NEAR(eye.x * eye.x + eye.y * eye.y + eye.z * eye.z, 0.0f, 1e-8f);
  // A point 5 units along the camera's local z, taken into the world and back through the view,
  // lands at z 5, so view space looks down +z.
  Vector ahead = MatrixTransformPoint(camera.view, MatrixTransformPoint(camera.world, {0, 0, 5}));
  EXPECT_NEAR(ahead.z, 5.0f, 1e-5f);
  destroyLight(light);
}

// The split blends a logarithmic and a linear boundary, with the blend weighting the logarithmic
// one. Blend 0.75, k 1 of 4: log 0.1 * 10000^0.25 = 1 and linear 250.075, so 0.75 + 62.519 =
// 63.27. Logarithmic, k 2: 0.1 * 100 = 10.
TEST(Transform, CascadeSplits) {
  struct Case {
    const char* what;
    float n, f, blend;
    int k, count;
    float expected, tolerance;
  } cases[] = {
      {"blend 0.75, first cascade ends at 63.27", 0.1f, 1000, 0.75f, 1, 4, 63.27f, 0.005f},
      {"linear", 0.1f, 1000, 0.0f, 1, 4, 0.1f + 999.9f / 4, 1e-3f},
      {"logarithmic", 0.1f, 1000, 1.0f, 2, 4, 10.0f, 1e-3f},
      {"first boundary is the near plane", 0.5f, 300, 0.75f, 0, 3, 0.5f, 1e-6f},
      {"last boundary is the far plane, linear", 0.1f, 1000, 0.0f, 4, 4, 1000, 1e-3f},
      {"last boundary is the far plane, blended", 0.1f, 1000, 0.3f, 3, 3, 1000, 1e-2f},
      {"last boundary is the far plane, logarithmic", 0.1f, 1000, 1.0f, 2, 2, 1000, 1e-2f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(entCascadeSplit(c.n, c.f, c.blend, c.k, c.count), c.expected, c.tolerance);
  }
}

// A directional light and a camera with their matrices rebuilt, as the renderer has them.
struct CascadeFixture {
  // The light is created before the constructor body runs, and the destructor releases it.
  Light* light = entCreateLightDirectional(400, 300, true, 1024, 1024);
  Camera camera;
  CascadeFixture(Vector lightRotation, Vector cameraRotation, Vector cameraPosition, float fov, float aspect) {
    light->rotation = lightRotation;
    light->position = {10, 50, -20};
    entSetLightNearFar(light, 0.1f, 500);
    camera.fov = fov;
    camera.aspect = aspect;
    camera.nearPlane = 0.5f;
    camera.farPlane = 120;
    camera.rotation = cameraRotation;
    camera.position = cameraPosition;
    Scene scene;
    scene.cameras = {&camera};
    scene.lights = {light};
    // Fills camera.world and the light's view and projection, which sliceBounds and
    // entComputeShadowCascade read. The local Scene only points at the fixture's members.
    sceneUpdateTransforms(&scene);
  }
  ~CascadeFixture() { destroyLight(light); }

  // Light-projected x, y of the eight corners of the camera's slice between two distances.
  void sliceBounds(const Matrix& projection, float dNear, float dFar, float* minX, float* maxX, float* minY,
                   float* maxY) const {
    *minX = *minY = INFINITY;
    *maxX = *maxY = -INFINITY;
    // Half-height of the view per unit of distance, with fov in degrees. At fov 90, aspect 2 and d
    // 2: y = 2 and x = 4.
    const double h = std::tan(camera.fov / 180.0 * 3.14159265358979323846 / 2.0);
    for (float d : {dNear, dFar})
      for (float sx : {-1.0f, 1.0f})
        for (float sy : {-1.0f, 1.0f}) {
          const float y = (float)(h * d);
          Vector corner{sx * y * camera.aspect, sy * y, d};
          Vector world = MatrixTransformPoint(camera.world, corner);
          // Camera space to world, world to light view, then through the given projection and the
          // divide by w.
          Vector p = project(projection, MatrixTransformPoint(light->view, world));
          *minX = std::fmin(*minX, p.x);
          *maxX = std::fmax(*maxX, p.x);
          *minY = std::fmin(*minY, p.y);
          *maxY = std::fmax(*maxY, p.y);
        }
  }
};

// Every slice between consecutive cascade boundaries must project to exactly -1..1 in x and y
// under its crop, so the shadow map is neither wasted nor clipped.
TEST(Transform, CascadeCropFitsEachSliceIntoTheShadowMap) {
  struct Case {
    const char* what;
    Vector lightRotation, cameraRotation, cameraPosition;
  } cases[] = {
      {"light straight down, camera level", {90, 0, 0}, {0, 0, 0}, {0, 2, 0}},
      {"slanted light, turned camera", {60, 30, 10}, {-10, 135, 0}, {5, 3, -8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CascadeFixture fx(c.lightRotation, c.cameraRotation, c.cameraPosition, 70, 16.0f / 9.0f);
    const int count = 4;
    float previousFar = fx.camera.nearPlane;
    for (int i = 0; i < count; ++i) {
      SCOPED_TRACE(i);
      Matrix crop;
      float far = 0;
      entComputeShadowCascade(fx.light, &fx.camera, i, count, &crop, &far);
      // The boundaries follow entCascadeSplit over the camera's 0.5..120 range with blend 0.75.
      EXPECT_NEAR(far, entCascadeSplit(0.5f, 120, 0.75f, i + 1, count), 1e-4f);
      float minX, maxX, minY, maxY;
      fx.sliceBounds(crop, previousFar, far, &minX, &maxX, &minY, &maxY);
      EXPECT_NEAR(minX, -1, 1e-3f);
      EXPECT_NEAR(maxX, 1, 1e-3f);
      EXPECT_NEAR(minY, -1, 1e-3f);
      EXPECT_NEAR(maxY, 1, 1e-3f);
      // Depth is left to the light's own planes.
      for (int e = 8; e < 12; ++e) EXPECT_EQ(crop[e], fx.light->projection[e]);
      previousFar = far;
    }
    // The last cascade ends at the camera's far plane.
    EXPECT_NEAR(previousFar, 120, 1e-3f);
  }
}

// With both rotations at zero, the camera's axis runs along the light's view direction, so corners
// on that axis collapse to one point in x and y.
TEST(Transform, DegenerateCascadeStaysFinite) {
  struct Case {
    const char* what;
    float fov, aspect;
    bool cropX, cropY;
  } cases[] = {
      // A zero-width lens puts every corner on the camera's axis, which the light sees end on.
      {"zero field of view", 0, 1, false, false},
      {"zero aspect", 60, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CascadeFixture fx({0, 0, 0}, {0, 0, 0}, {0, 0, 0}, c.fov, c.aspect);
    Matrix crop;
    float far = 0;
    entComputeShadowCascade(fx.light, &fx.camera, 1, 3, &crop, &far);
    // A zero extent must not give a division that fills the crop with infinities or NaN.
    EXPECT_TRUE(allFinite(crop));
    EXPECT_TRUE(std::isfinite(far));
    // An axis without extent keeps the light's own projection.
    EXPECT_EQ(crop[0] == fx.light->projection[0] && crop[3] == fx.light->projection[3], !c.cropX);
    EXPECT_EQ(crop[5] == fx.light->projection[5] && crop[7] == fx.light->projection[7], !c.cropY);
  }
}

}  // namespace
