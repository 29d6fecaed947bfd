/*
 * Builds placement matrices and registers a node's placement cvars. transformMatrix fills a Matrix
 * indexed row-major, with the scaled rotation in the upper 3x3 and the translation in elements 3,
 * 7 and 11. TransformVariables holds only pointers to the node's cvars and reads their values on
 * each call, so a matrix reflects the latest edits.
 */
#include "fx/common/transform_variables.h"

#include "engine/graph/cvar.h"

Matrix transformMatrix(const float* position, const float* rotation, const float* scale) {
  Matrix m;
  if (rotation)
    MatrixFromEulerDegrees(&m, rotation[0], rotation[1], rotation[2]);
  else
    MatrixIdentity(&m);
  if (scale)
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 3; ++col) m[row * 4 + col] *= scale[col];
  if (position) {
    m[3] = position[0];
    m[7] = position[1];
    m[11] = position[2];
  }
  return m;
}

void TransformVariables::Register(const Registration& r) const {
  // Rotation always registers with a zero default; only position and scale take their defaults
  // from the registration.
  const float zero[3] = {0.0f, 0.0f, 0.0f};
  const char* positionName = r.capitalised ? "Position" : "position";
  const char* rotationName = r.capitalised ? "Rotation" : "rotation";
  const char* scaleName = r.scaleName ? r.scaleName : r.capitalised ? "Scale" : "scale";
  // Exactly one of the two order blocks runs, and a null bound cvar is skipped in either order.
  if (r.scaleFirst && scale_) CvarTreeRegisterFloat3(scale_, scaleName, r.scale);
  if (r.scaleFirst && rotation_) CvarTreeRegisterFloat3(rotation_, rotationName, zero);
  if (position_) CvarTreeRegisterFloat3(position_, positionName, r.position);
  if (!r.scaleFirst && rotation_) CvarTreeRegisterFloat3(rotation_, rotationName, zero);
  if (!r.scaleFirst && scale_) CvarTreeRegisterFloat3(scale_, scaleName, r.scale);
  if (r.keyable)
    for (Cvar* c : {position_, rotation_, scale_})
      if (c) c->animatable = true;
}

bool TransformVariables::Get(Cvar*& position, Cvar*& rotation, Cvar*& scale) const {
  position = position_;
  rotation = rotation_;
  // The switch counts as on above 0.5; with no switch bound, the scale cvar is answered as is.
  scale = scale_ && (!scaleSwitch_ || scaleSwitch_->value[0] > 0.5f) ? scale_ : nullptr;
  return true;
}

Matrix TransformVariables::LocalMatrix() const {
  Cvar *p = nullptr, *r = nullptr, *s = nullptr;
  Get(p, r, s);
  return transformMatrix(p ? p->value : nullptr, r ? r->value : nullptr, s ? s->value : nullptr);
}

Matrix TransformVariables::LocalMatrix(const float (&scale)[3]) const {
  // Unlike the other overload, the scale switch is not consulted here.
  return transformMatrix(position_ ? position_->value : nullptr, rotation_ ? rotation_->value : nullptr, scale);
}
