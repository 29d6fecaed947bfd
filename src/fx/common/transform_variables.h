#pragma once
// The placement cvars of a node that sits in the scene: position, rotation (Euler degrees, see
// MatrixFromEulerDegrees) and scale, any but position may be absent. The member is bound to the
// node's own cvars; it registers them, answers GetTransformVariables and builds the local matrix,
// so every node with a placement says these things the same way. Main thread only.
#include "engine/core/math.h"

struct Cvar;

// Translation * rotation * scale: applied to a point, the scale acts first. A null rotation or
// scale leaves that factor out; a null position leaves the translation at 0.
Matrix transformMatrix(const float* position, const float* rotation, const float* scale);

class TransformVariables {
 public:
  // How a node's placement cvars enter its branch (the saved form depends on every field).
  struct Registration {
    bool scaleFirst = false;           // scale, rotation, position; else position, rotation, scale
    bool capitalised = false;          // "Position", "Rotation", "Scale"
    bool keyable = false;              // the editor offers keyframing for each
    const char* scaleName = nullptr;   // the scale's name when not "scale" / "Scale"
    float position[3] = {0.0f, 0.0f, 0.0f};
    float scale[3] = {1.0f, 1.0f, 1.0f};
  };

  // A node without a placement of its own that still answers (and takes children): nothing bound.
  TransformVariables() = default;
  // Binds the node's cvars (rotation and scale may be null). With `scaleSwitch`, the scale is
  // answered only while that boolean cvar is on.
  TransformVariables(Cvar* position, Cvar* rotation, Cvar* scale, const Cvar* scaleSwitch = nullptr)
      : position_(position), rotation_(rotation), scale_(scale), scaleSwitch_(scaleSwitch) {}

  // Registers the bound cvars into the current cvar branch, in the registration's order.
  void Register(const Registration& registration) const;
  // EngineComponent::GetTransformVariables: the bound cvars (null where absent); always true.
  bool Get(Cvar*& position, Cvar*& rotation, Cvar*& scale) const;
  // The local matrix of the current values (the scale only while it is answered).
  Matrix LocalMatrix() const;
  // The same with the given scale in place of the scale cvar.
  Matrix LocalMatrix(const float (&scale)[3]) const;

 private:
  Cvar* position_ = nullptr;
  Cvar* rotation_ = nullptr;
  Cvar* scale_ = nullptr;
  const Cvar* scaleSwitch_ = nullptr;
};
