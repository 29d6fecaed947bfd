/*
 * Builds entity matrices laid out as row * 4 + col, with the translation in elements 3, 7 and 11.
 * entSetupTransformation composes rotation, scale and position and, for cameras and lights, the
 * projection. sceneUpdateTransforms runs it over a scene, then places child lights from their
 * parent's world, then derives views by rigid inverse, so every world is ready before a view or
 * child reads it. entComputeShadowCascade pushes the camera frustum slice between two split
 * distances through the camera's world, the light's view and the light's projection, and fits a
 * crop to the resulting x/y bounds.
 */
#include "engine/scene/transform.h"

#include <cmath>

#include "engine/core/log.h"

static constexpr double kPi = 3.14159265358979323846;

void entRigidInverse(const Matrix& w, Matrix* out) {
  Matrix v;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) v[r * 4 + c] = w[c * 4 + r];
  // Translation is -(R^T t): with no rotation and t = (1, 2, 3) this gives (-1, -2, -3).
  for (int r = 0; r < 3; ++r) v[r * 4 + 3] = -(v[r * 4 + 0] * w[3] + v[r * 4 + 1] * w[7] + v[r * 4 + 2] * w[11]);
  v[15] = 1.0f;
  *out = v;
}

static void setupProjection(Camera* camera) {
  Matrix& p = camera->projection;
  MatrixIdentity(&p);
  const float n = camera->nearPlane;
  const float F = camera->farPlane;
  if (camera->fov > 0.0f) {
    if (camera->aspect == 0.0f) LOG_ERROR_AS("entSetupTransformation", "Camera aspect ratio invalid");
    // The factor is pi/360, turning the full field of view in degrees into the half-angle in
    // radians; a 90 degree lens gives t = 1 and f = 1.
    const float t = (float)std::tan((double)camera->fov * 0.008726646);
    const float f = 1.0f / t;
    // Depth n..F maps to 0..1 after the division by w.
    p = {};
    p[0] = f / camera->aspect;
    p[5] = f;
    // With w = z from p[14], depth is (F z - F n) / ((F - n) z): for n = 1 and F = 101, z = 1
    // gives 0 and z = 101 gives (102.01 - 1.01) / 101 = 1.
    p[10] = F / (F - n);
    p[11] = -F * n / (F - n);
    p[14] = 1.0f;
  } else if (camera->kind == EntityKind_Light) {
    const auto* light = static_cast<const Light*>(camera);
    MatrixOrtho(&p, -light->orthoWidth / 2, light->orthoWidth / 2, -light->orthoHeight / 2, light->orthoHeight / 2, n,
                F);
  } else {
    // Unit-sized orthographic camera: x and y from -0.5..0.5 (y flipped), depth n..F to 0..1.
    p = {};
    // A scale of 2 maps -0.5..0.5 onto -1..1.
    p[0] = 2.0f;
    p[5] = -2.0f;
    // Linear depth with w = 1: z = n gives 0 and z = F gives 1.
    p[10] = 1.0f / (F - n);
    p[11] = -n / (F - n);
    p[15] = 1.0f;
  }
}

void entSetupTransformation(Entity* entity) {
  if (!entity) return;
  Matrix r;
  MatrixFromEulerDegrees(&r, entity->rotation.x, entity->rotation.y, entity->rotation.z);
  Matrix& w = entity->world;
  const float s[3] = {entity->scale.x, entity->scale.y, entity->scale.z};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) w[row * 4 + col] = r[row * 4 + col] * s[col];
  w[3] = entity->position.x;
  w[7] = entity->position.y;
  w[11] = entity->position.z;
  w[12] = w[13] = w[14] = 0.0f;
  w[15] = 1.0f;
  // Lights take this path as cameras too; setupProjection gives a light without a field of view
  // its orthographic box.
  if (entity->kind == EntityKind_Camera || entity->kind == EntityKind_Light) setupProjection(static_cast<Camera*>(entity));
}

void entPlaceChildLights(Light* light) {
  if (!light || light->children.empty()) return;
  // The light's placement without its scale.
  Matrix placement = light->world;
  // Dividing each column by its length strips the light's per-axis scale; a zero or non-finite
  // column is left as it is.
  for (int c = 0; c < 3; ++c) {
    const float length = std::sqrt(placement[c] * placement[c] + placement[4 + c] * placement[4 + c] +
                                   placement[8 + c] * placement[8 + c]);
    if (!(length > 0.0f) || !std::isfinite(length)) continue;
    for (int r = 0; r < 3; ++r) placement[r * 4 + c] /= length;
  }
  for (Light* child : light->children) {
    if (!child) continue;
    Matrix face;
    MatrixFromEulerDegrees(&face, child->rotation.x, child->rotation.y, child->rotation.z);
    MatrixMultiply(face, &child->world, placement);  // the face's turn acts first
    // The child's world carries no scale, so the rigid inverse is its exact view.
    entRigidInverse(child->world, &child->view);
    child->colour = light->colour;
    child->intensity = light->intensity;
    child->roughnessModifier = light->roughnessModifier;
    child->shadowCulling = light->shadowCulling;
    child->excludedTags = light->excludedTags;
  }
}

void sceneUpdateTransforms(Scene* scene) {
  if (!scene) return;
  for (Object* o : scene->objects) entSetupTransformation(o);
  for (Light* l : scene->lights) entSetupTransformation(l);
  // Children read the parent's world, so this comes after every light's world is rebuilt.
  for (Light* l : scene->lights) entPlaceChildLights(l);
  for (Camera* c : scene->cameras) entSetupTransformation(c);
  // Views are taken only after all worlds are set.
  for (Camera* c : scene->cameras)
    if (c) entRigidInverse(c->world, &c->view);
  for (Light* l : scene->lights)
    if (l) entRigidInverse(l->world, &l->view);
}

float entCascadeSplit(float n, float F, float blend, int k, int count) {
  // For n = 1, F = 100, count = 2 and k = 1: the log split is 10, the linear split 50.5, and a
  // blend of 0.5 gives 30.25; k = 0 gives n and k = count gives F.
  const float fraction = (float)k / (float)count;
  const float logSplit = n * powf(F / n, fraction);  // single precision on purpose
  const float linSplit = n + (F - n) * fraction;
  return blend * logSplit + (1.0f - blend) * linSplit;
}

static float transformComponent(const Matrix& m, int row, const float p[4]) {
  return m[row * 4 + 0] * p[0] + m[row * 4 + 1] * p[1] + m[row * 4 + 2] * p[2] + m[row * 4 + 3] * p[3];
}

static void transform4(const Matrix& m, float p[4]) {
  float out[4];
  for (int r = 0; r < 4; ++r) out[r] = transformComponent(m, r, p);
  for (int r = 0; r < 4; ++r) p[r] = out[r];
}

void entComputeShadowCascade(const Light* light, const Camera* camera, int index, int count, Matrix* outProjection,
                             float* outFar) {
  if (!light || !camera || !outProjection || count <= 0) return;
  const float n = camera->nearPlane;
  const float F = camera->farPlane;
  const float dNear = entCascadeSplit(n, F, camera->splitBlend, index, count);
  const float dFar = entCascadeSplit(n, F, camera->splitBlend, index + 1, count);

  const double h = std::tan((double)camera->fov / 180.0 * kPi / 2.0);
  float corners[8][4];
  int c = 0;
  // Far-plane corners first, then near ones, four each, in camera space at depth d.
  for (float d : {dFar, dNear}) {
    const float height = (float)(2.0 * h * (double)d);
    const float y = height / 2.0f;
    const float x = height * camera->aspect / 2.0f;
    for (float sx : {-1.0f, 1.0f})
      for (float sy : {-1.0f, 1.0f}) {
        corners[c][0] = sx * x;
        corners[c][1] = sy * y;
        corners[c][2] = d;
        corners[c][3] = 1.0f;
        ++c;
      }
  }

  float minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
  for (auto& p : corners) {
    transform4(camera->world, p);
    transform4(light->view, p);
    transform4(light->projection, p);
    // Perspective divide after the light's projection; for an orthographic light w stays 1.
    const float x = p[0] / p[3];
    const float y = p[1] / p[3];
    minX = std::fmin(minX, x);
    maxX = std::fmax(maxX, x);
    minY = std::fmin(minY, y);
    maxY = std::fmax(maxY, y);
  }

  // Crop scale and offset per axis. A cascade with no extent along an axis (a zero field of view
  // or aspect, or corners that project to one line) would divide by zero: leave that axis as the
  // light's own projection has it.
  auto crop = [](float lo, float hi, float* scale, float* offset) {
    const float extent = hi - lo;
    if (!(extent > 0.0f) || !std::isfinite(extent) || !std::isfinite(2.0f / extent)) {
      *scale = 1.0f;
      *offset = 0.0f;
      return;
    }
    *scale = 2.0f / extent;
    *offset = -(hi + lo) / 2.0f * *scale;
  };
  Matrix cropMatrix;
  crop(minX, maxX, &cropMatrix[0], &cropMatrix[3]);
  crop(minY, maxY, &cropMatrix[5], &cropMatrix[7]);
  cropMatrix[10] = 1.0f;
  cropMatrix[15] = 1.0f;

  // The crop acts after the light's own projection, shrinking its box to the cascade's bounds.
  MatrixMultiply(light->projection, outProjection, cropMatrix);
  if (outFar) *outFar = dFar;
}
