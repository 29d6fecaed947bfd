// The twist vertex modifier.
#include "fx/modifiers/vertexmodifiertwistfx.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/graph/registry.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/snippet_injection.h"
#include "engine/scene/atlas.h"
#include "engine/scene/debug_draw.h"

namespace {
const char* kTwistBlendModeOptions[3] = {"Blend Angle", "Blend Transformed Position", nullptr};
}  // namespace

const ModifierClass& vertexmodifiertwistfx::Class() {
  static const ModifierClass c = vertexModifierClass(
      "vertexmodifiertwistfx", kTypeIndex, kBlockSize, "vertex_modifier_twist_apply({Name}_params, vtx_input);",
      {"shaders/vertex_modifiers/twist_modifier.glsl"}, "VertexModifierTwistParams");
  return c;
}

EngineComponent* vertexmodifiertwistfx::Create(const std::string& name) {
  return modifierCreate<vertexmodifiertwistfx>(name);
}

float vertexModifierTwistRadians(float degrees) {
  const float turns = degrees / 180.0f;
  return float(double(turns) * std::numbers::pi);
}

void vertexmodifiertwistfx::RegisterVariables() {
  const float one[3] = {1.0f, 1.0f, 1.0f}, axis[3] = {0.0f, 0.0f, 1.0f};
  RegisterPosition();
  RegisterRotation();
  CvarTreeRegisterFloat3(&radius, "Radius", one);
  CvarTreeRegisterEnum(&blendMode, "Blend Mode", kTwistBlendModeOptions, 0);
  RegisterFalloffCurve(&falloffCurve);
  CvarTreeRegisterBool(&inverseFalloff, "Inverse Falloff", 0.0f);
  CvarTreeRegisterFloat3(&twistAxis, "Twist Axis", axis);
  CvarTreeRegisterFloat(&angle, "Angle", 0.0f, -10.0f, 10.0f);
  for (Cvar* c : {&position, &rotation, &radius, &blendMode, &inverseFalloff, &twistAxis, &angle})
    c->animatable = false;
}

void vertexmodifiertwistfx::WriteFields(const Matrix&, const Matrix&) {
  PutVec3(kTwistAxis, twistAxis.value);
  PutFloat(kAngle, vertexModifierTwistRadians(angle.value[0]));
  PutVec3(kPosition, position.value);
  PutInt(kBlendPosition, snippetEnumValue(blendMode) == 1 ? 1 : 0);
  PutVec3(kRadius, radius.value);
  PutInt(kCurveRow, FalloffRow(falloffCurve));
  PutBool(kInverseFalloff, inverseFalloff);
}

void vertexmodifiertwistfx::DebugBox(float (&box)[6], int& shape) const {
  ScaledUnitBox(radius.value, box);
  shape = DebugDrawShape_Rings;
}

ModifierResource* vertexmodifiertwistfx::MakeRecord(const std::string& recordName) {
  ModifierResource* made = SpatialVertexModifier::MakeRecord(recordName);
  if (made) made->movedBounds = [this](const float in[6], float out[6]) { return MovedBounds(in, out); };
  return made;
}

bool vertexmodifiertwistfx::MovedBounds(const float in[6], float out[6]) {
  // Blending the turned position with the original by a falloff curve may reach past both.
  if (snippetEnumValue(blendMode) == 1) return false;
  // Placed as its draw callback will write the block this frame; not placed, it writes none.
  const Matrix* world = sceneHierarchyMatrices.find(this);
  if (!world) return false;
  const ModifierTransformBlock block = ModifierTransformBlock::From(*world, LocalTransform());
  // The weight: the curve's row as the atlas holds it (half floats, read between its samples), or
  // without a row the box's own 0 to 1; turned over by "Inverse Falloff".
  TwistTurns turns;
  turns.any = false;
  turns.radians = vertexModifierTwistRadians(angle.value[0]);
  float low = 0.0f, high = 1.0f;
  if (falloffCurve.curve) {
    float xmax = 0.0f;
    for (const CvarCurvePoint& p : falloffCurve.curve->points) xmax = std::fmax(xmax, p.x);
    for (int i = 0; i < 128; ++i) {
      const float v = curveEvaluate(*falloffCurve.curve, float(double(i) / 127.0 * double(xmax)));
      low = std::fmin(low, v);
      high = std::fmax(high, v);
    }
    const float rounding = 1e-3f * (1.0f + std::fmax(std::fabs(low), std::fabs(high)));
    low -= rounding;
    high += rounding;
  }
  if (snippetBoolValue(inverseFalloff)) {
    turns.weightMin = 1.0f - high;
    turns.weightMax = 1.0f - low;
  } else {
    turns.weightMin = low;
    turns.weightMax = high;
  }
  if (!std::isfinite(turns.radians) || !std::isfinite(turns.weightMin) || !std::isfinite(turns.weightMax))
    turns.any = true;
  return vertexModifierTwistBounds(block.inverseWorld, block.world, twistAxis.value, turns, in, out);
}

namespace {
// m applied to the point p (the engine's order: translation in the fourth column).
void transformPoint(const Matrix& m, const double p[3], double out[3]) {
  for (int r = 0; r < 3; ++r)
    out[r] = m.m[4 * r] * p[0] + m.m[4 * r + 1] * p[1] + m.m[4 * r + 2] * p[2] + m.m[4 * r + 3];
}
}  // namespace

bool vertexModifierTwistBounds(const Matrix& inverseWorld, const Matrix& world, const float axis[3],
                               const TwistTurns& turns, const float in[6], float out[6]) {
  // The shader's axis: normalised, or z when it has no length.
  double k[3] = {0.0, 0.0, 1.0};
  const double length = std::sqrt(double(axis[0]) * axis[0] + double(axis[1]) * axis[1] + double(axis[2]) * axis[2]);
  if (length > 1e-6)
    for (int i = 0; i < 3; ++i) k[i] = axis[i] / length;
  // The corners in the node's local space: their heights along the axis and distances from it.
  double corners[8][3];
  double lowest = INFINITY, highest = -INFINITY, farthest = 0.0;
  for (int corner = 0; corner < 8; ++corner) {
    const double p[3] = {in[(corner & 1) ? 3 : 0], in[(corner & 2) ? 4 : 1], in[(corner & 4) ? 5 : 2]};
    double* q = corners[corner];
    transformPoint(inverseWorld, p, q);
    const double height = q[0] * k[0] + q[1] * k[1] + q[2] * k[2];
    double across = 0.0;
    for (int i = 0; i < 3; ++i) across += (q[i] - height * k[i]) * (q[i] - height * k[i]);
    lowest = std::min(lowest, height);
    highest = std::max(highest, height);
    farthest = std::max(farthest, std::sqrt(across));
  }
  // A little more everywhere for the shader's single precision.
  const double slack = 1e-4 * (1.0 + farthest + std::fabs(lowest) + std::fabs(highest));
  farthest += slack;
  // Each row's reach across the axis: what a unit step in the plane of the turns moves that
  // coordinate by at most.
  double acrossRow[3];
  for (int r = 0; r < 3; ++r) {
    const double row[3] = {world.m[4 * r], world.m[4 * r + 1], world.m[4 * r + 2]};
    const double along = row[0] * k[0] + row[1] * k[1] + row[2] * k[2];
    double across = 0.0;
    for (int i = 0; i < 3; ++i) across += (row[i] - along * k[i]) * (row[i] - along * k[i]);
    acrossRow[r] = std::sqrt(across);
  }
  // The cylinder placed back by `world`: its axis segment's ends, widened by the disc's reach.
  for (int r = 0; r < 3; ++r) {
    const double along = world.m[4 * r] * k[0] + world.m[4 * r + 1] * k[1] + world.m[4 * r + 2] * k[2];
    const double a = world.m[4 * r + 3] + along * lowest, b = world.m[4 * r + 3] + along * highest;
    const double reach = farthest * acrossRow[r] + 1e-4 * (1.0 + std::fabs(a) + std::fabs(b));
    out[r] = float(std::min(a, b) - reach);
    out[r + 3] = float(std::max(a, b) + reach);
  }
  // The turns' range: the angle is bilinear in height and weight, so its ends are among theirs.
  if (!turns.any) {
    double least = INFINITY, most = -INFINITY;
    for (double h : {lowest, highest})
      for (double w : {double(turns.weightMin), double(turns.weightMax)}) {
        least = std::min(least, turns.radians * h * w);
        most = std::max(most, turns.radians * h * w);
      }
    const double half = 0.5 * (most - least);
    if (std::isfinite(half) && half < 0.5 * std::numbers::pi) {
      // The box turned by the middle turn (Rodrigues), placed back, widened by the farthest any
      // point strays from it.
      const double middle = 0.5 * (most + least), c = std::cos(middle), s = std::sin(middle);
      const double strays = 2.0 * farthest * std::sin(0.5 * half) + slack;
      double box[6] = {INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
      for (const double* q : corners) {
        const double height = q[0] * k[0] + q[1] * k[1] + q[2] * k[2];
        const double cross[3] = {k[1] * q[2] - k[2] * q[1], k[2] * q[0] - k[0] * q[2], k[0] * q[1] - k[1] * q[0]};
        double turned[3], placed[3];
        for (int i = 0; i < 3; ++i) turned[i] = q[i] * c + cross[i] * s + k[i] * height * (1.0 - c);
        transformPoint(world, turned, placed);
        for (int r = 0; r < 3; ++r) {
          box[r] = std::min(box[r], placed[r]);
          box[r + 3] = std::max(box[r + 3], placed[r]);
        }
      }
      for (int r = 0; r < 3; ++r) {
        const double reach = strays * acrossRow[r] + 1e-4 * (1.0 + std::fabs(box[r]) + std::fabs(box[r + 3]));
        out[r] = std::max(out[r], float(box[r] - reach));
        out[r + 3] = std::min(out[r + 3], float(box[r + 3] + reach));
      }
    }
  }
  for (int i = 0; i < 6; ++i)
    if (!std::isfinite(out[i])) return false;
  return true;
}

void install_vertexmodifiertwistfx() {
  component_registry_install(vertexmodifiertwistfx::kTypeIndex, &vertexmodifiertwistfx::Create);
}
