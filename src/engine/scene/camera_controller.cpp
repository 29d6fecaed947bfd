/*
 * Flies a camera from six cvar settings. MoveLocal shifts the position setting along the axes of
 * the basis kept from the last Update, and marks the controller detached. Update turns the
 * settings into that basis and then into the owned camera's world and view. While attached, Update
 * first overwrites position, direction and up from the linked entity's world matrix, so a move
 * only sticks once the controller is detached. A linked camera-kind entity also lends its lens,
 * and when following while detached it gets the pose back through writeBack.
 */
#include "engine/scene/camera_controller.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/graph/component.h"
#include "engine/scene/transform.h"

void Matrix3Orthonormalize(Matrix* m) {
  if (!m) return;
  Matrix& M = *m;
  const double r0[3] = {M[0], M[1], M[2]};
  const double r1[3] = {M[4], M[5], M[6]};
  // Half the dot product: each row gives up half of the overlap, so a and b are bent apart evenly
  // instead of one row being kept and only the other one corrected.
  const double d = (r0[0] * r1[0] + r0[1] * r1[1] + r0[2] * r1[2]) / 2.0;
  double a[3], b[3];
  for (int i = 0; i < 3; ++i) {
    a[i] = r0[i] - d * r1[i];
    b[i] = r1[i] - d * r0[i];
  }
  const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  auto store = [&M](int row, const double (&v)[3]) {
    // k approximates 1/|v| near unit length. For example, |v|^2 = 1.02 gives k = 0.99 against the
    // exact 0.9901, so the correction only holds for rows already close to unit length.
    const double k = (3.0 - (v[0] * v[0] + v[1] * v[1] + v[2] * v[2])) / 2.0;
    for (int i = 0; i < 3; ++i) M[row * 4 + i] = (float)(v[i] * k);
  };
  store(0, a);
  store(1, b);
  store(2, c);
}

CameraController::CameraController(const std::string& name, float aspect) {
  camera = entCreateCamera(90.0f);
  camera->name = name;
  camera->aspect = aspect;

  CvarTreePushBranch("controller");
  // Kept so the destructor can find the branch again; the push has just made the new branch
  // current.
  settingsBranch = cvarTreeCurrent;
  CvarTreeRegisterFloat(&sensitivity, "sensitivity", 1.0f, 0.01f, 10.0f);
  CvarTreeRegisterFloat3(&position, "position", {0.0f, 0.0f, 0.0f});
  CvarTreeRegisterFloat3(&direction, "direction", {0.0f, 0.0f, 1.0f});
  CvarTreeRegisterFloat3(&up, "up", {0.0f, 1.0f, 0.0f});
  CvarTreeRegisterBool(&detached, "detached", 1.0f);
  CvarTreeRegisterBool(&followDetached, "follow detached", 0.0f);
  CvarTreePopBranch();
}

CameraController::~CameraController() {
  delete camera;
  if (!settingsBranch) return;
  const Cvar* own[] = {&sensitivity, &position, &direction, &up, &detached, &followDetached};
  auto& list = settingsBranch->cvars;
  // Only pointers equal to this controller's six settings are removed, compared by address; any
  // other variable in the same branch stays.
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&own](const Cvar* c) { return std::find(std::begin(own), std::end(own), c) != std::end(own); }),
             list.end());
}

void CameraController::MoveLocal(Vector& move) {
  const float s = sensitivity.value[0];
  const Vector v = move * s;
  Vector delta;
  for (int row = 0; row < 3; ++row) {
    // x weights the right row, y the up row and z the forward row. With sensitivity 2 and a
    // forward row of (0, 0, 1), a move of (0, 0, 1) becomes a step of (0, 0, 2).
    const float k = row == 0 ? v.x : row == 1 ? v.y : v.z;
    delta.x += k * basis[row * 4 + 0];
    delta.y += k * basis[row * 4 + 1];
    delta.z += k * basis[row * 4 + 2];
  }
  move = delta;
  // Setting detached keeps the next Update from overwriting the new position with the linked
  // camera's.
  detached.value[0] = 1.0f;
  position.value[0] += delta.x;
  position.value[1] += delta.y;
  position.value[2] += delta.z;
}

// Writes a detached controller's pose into the linked camera, or into the transform variables
// of the node that owns it.
static void writeBack(Camera* linked, const Matrix& B) {
  // Degrees per radian.
  constexpr double k = 57.29577951308232;
  // A forward axis a rounding step past straight up or down would give asin a value beyond 1
  // and the variables NaN, which no file can hold.
  const double pitchSine = std::clamp(-(double)B[9], -1.0, 1.0);
  // Pitch comes from the forward row's y, yaw from its x and z, and roll from the y of the right
  // and up rows. A forward row of (1, 0, 0) gives pitch 0 and yaw 90.
  const float angles[3] = {(float)(std::asin(pitchSine) * k), (float)(std::atan2((double)B[8], (double)B[10]) * k),
                           (float)(std::atan2((double)B[1], (double)B[5]) * k)};
  const float p[3] = {B[3], B[7], B[11]};

  if (!linked->owner) {
    linked->position = {p[0], p[1], p[2]};
    linked->rotation = {angles[0], angles[1], angles[2]};
    return;
  }
  Cvar* positionVar = nullptr;
  Cvar* rotationVar = nullptr;
  Cvar* scaleVar = nullptr;
  // A node without a transform has nowhere to take the pose: nothing is written.
  if (!linked->owner->GetTransformVariables(positionVar, rotationVar, scaleVar) || !positionVar || !rotationVar) return;
  for (int i = 0; i < 3; ++i) {
    positionVar->value[i] = p[i];
    rotationVar->value[i] = angles[i];
  }
  CvarTreeNode* tree = linked->owner->GetCvarTree();
  EngineComponent* notify = nullptr;
  // The node's own tree may have no owner; then the nearest owning ancestor of that tree is told
  // of the change.
  if (tree) notify = tree->owner ? tree->owner : CvarTreeFindOwner(tree->parent);
  if (notify) {
    notify->VariableChanged(positionVar);
    notify->VariableChanged(rotationVar);
  }
}

void CameraController::Update() {
  // Follow the linked entity while attached.
  if (!IsDetached() && linkedCamera) {
    const Matrix& W = linkedCamera->world;
    for (int i = 0; i < 3; ++i) {
      // Row i of columns 3, 2 and 1 of the linked world: the translation, the forward axis and the
      // up axis.
      position.value[i] = W[i * 4 + 3];
      direction.value[i] = W[i * 4 + 2];
      up.value[i] = W[i * 4 + 1];
    }
    basis = W;
  }

  // Take the lens of a linked camera; drag it along when following a detached controller.
  if (linkedCamera && linkedCamera->kind == EntityKind_Camera) {
    auto* linked = static_cast<Camera*>(linkedCamera);
    camera->fov = linked->fov;
    camera->nearPlane = linked->nearPlane;
    camera->farPlane = linked->farPlane;
    camera->splitBlend = linked->splitBlend;
    camera->projection = linked->projection;
    // The basis passed here is the one rebuilt by the previous Update, so a position set since
    // then reaches the linked camera on the next call.
    if (IsFollowingDetached() && IsDetached()) writeBack(linked, basis);
  }

  // The basis from the settings.
  const Vector pos{position.value[0], position.value[1], position.value[2]};
  const Vector u{up.value[0], up.value[1], up.value[2]};
  const Vector d{direction.value[0], direction.value[1], direction.value[2]};
  // Nothing is normalised here; right comes out unit length only when up and direction are unit
  // length and perpendicular.
  const Vector r = Vec3Cross(u, d);
  basis = {};
  const Vector rows[3] = {r, u, d};
  const float column3[3] = {pos.x, pos.y, pos.z};
  for (int row = 0; row < 3; ++row) {
    basis[row * 4 + 0] = rows[row].x;
    basis[row * 4 + 1] = rows[row].y;
    basis[row * 4 + 2] = rows[row].z;
    basis[row * 4 + 3] = column3[row];
  }
  basis[15] = 1.0f;

  // World: columns right, up, forward, squared up; translation = position.
  Matrix& world = camera->world;
  world = {};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) world[row * 4 + col] = basis[col * 4 + row];
  // The rigid inverse below treats the 3x3 as a rotation, so its rows are squared up first. Column
  // 3 is left alone by this step and is written next.
  Matrix3Orthonormalize(&world);
  world[3] = pos.x;
  world[7] = pos.y;
  world[11] = pos.z;
  world[15] = 1.0f;
  camera->position = pos;

  // View: the rigid inverse.
  entRigidInverse(world, &camera->view);
}
