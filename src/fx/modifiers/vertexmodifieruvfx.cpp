// The UV vertex modifier.
#include "fx/modifiers/vertexmodifieruvfx.h"

#include "engine/graph/graph_walks.h"
#include "engine/graph/registry.h"
#include "engine/scene/debug_draw.h"

namespace {
// Null-terminated option lists for the enum variables. "Stage" is registered with index 1 ("World
// Space") as its default, and "Override Mode" with index 0 ("X-Y Plane").
const char* kStages[] = {"Local Space", "World Space", nullptr};
const char* kOverrideModes[] = {"X-Y Plane", "Y-Z Plane", "X-Z Plane", "Radial", nullptr};

// Entries 0, 5 and 10 are the first three diagonal entries of the 16 floats; translation sits at
// 3, 7 and 11. Identity fills the rest, so the fourth diagonal entry stays 1 and the result scales
// by x, y, z only.
Matrix diagonal(float x, float y, float z) {
  Matrix m;
  MatrixIdentity(&m);
  m.m[0] = x;
  m.m[5] = y;
  m.m[10] = z;
  return m;
}
}  // namespace

const ModifierClass& vertexmodifieruvfx::Class() {
  static const ModifierClass c = vertexModifierClass(
      "vertexmodifieruvfx", kTypeIndex, kBlockSize, "vertex_modifier_uv_apply({Name}_params, vtx_input);",
      {"shaders/vertex_modifiers/uv_modifier.glsl"}, "VertexModifierUVParams");
  return c;
}

EngineComponent* vertexmodifieruvfx::Create(const std::string& name) {
  return modifierCreate<vertexmodifieruvfx>(name);
}

void vertexmodifieruvfx::RegisterVariables() {
  const float zero3[3] = {0.0f, 0.0f, 0.0f};
  const float zero2[2] = {0.0f, 0.0f}, one2[2] = {1.0f, 1.0f};
  CvarTreeRegisterFloat3(&position, "Position", zero3);
  CvarTreeRegisterEnum(&stage, "Stage", kStages, 1);
  CvarTreeRegisterFloat2(&shift, "Shift", zero2);
  CvarTreeRegisterFloat2(&scale, "Scale", one2);
  CvarTreeRegisterFloat3(&rotation, "Rotation", zero3);
  CvarTreeRegisterBool(&overrideOriginal, "Override Original", 0.0f);
  CvarTreeRegisterEnum(&overrideMode, "Override Mode", kOverrideModes, 0);
  for (Cvar* c : {&position, &stage, &shift, &scale, &rotation, &overrideOriginal, &overrideMode})
    c->animatable = false;
}

Matrix vertexmodifieruvfx::LocalTransform() const {
  Matrix rotationMatrix, l;
  MatrixFromEulerDegrees(&rotationMatrix, rotation.value[0], rotation.value[1], rotation.value[2]);
  // With a z scale of 0, "Scale" (2, 3) turns the unit debug box into a 2 by 3 square with no
  // depth.
  MatrixMultiply(diagonal(scale.value[0], scale.value[1], 0.0f), &l, rotationMatrix);
  // The translation is written after the multiply, so "Position" itself is neither scaled nor
  // rotated.
  l.m[3] = position.value[0];
  l.m[7] = position.value[1];
  l.m[11] = position.value[2];
  return l;
}

Matrix vertexmodifieruvfx::UvMatrix() const {
  Matrix out;
  MatrixFromEulerDegrees(&out, rotation.value[0], rotation.value[1], rotation.value[2]);
  out.m[3] = shift.value[0];
  out.m[7] = shift.value[1];
  // These overwrite whatever the Euler rotation left in these slots. The z shift is cleared, and
  // the homogeneous entry is forced to 1, so only "Shift" x and y move the coordinates.
  out.m[11] = 0.0f;
  out.m[15] = 1.0f;
  // The alias-safe multiply is used because `out` is both an operand and the destination. Unlike
  // LocalTransform, the z scale here is 1, so the third coordinate is kept.
  MatrixMultiplyAliasSafe(diagonal(scale.value[0], scale.value[1], 1.0f), out, &out);
  return out;
}

// Both matrices are ignored: with no transform block, the 72-byte block holds only the UV matrix
// at 0 and the two flags at 64 and 68.
void vertexmodifieruvfx::WriteFields(const Matrix&, const Matrix&) {
  PutMatrix(kUvMatrix, UvMatrix());
  PutBool(kOverrideOriginal, overrideOriginal);
  PutEnum(kOverrideMode, overrideMode);
}

void vertexmodifieruvfx::DebugBox(float (&box)[6], int& shape) const {
  for (int i = 0; i < 6; ++i) box[i] = debugBoxUnit[i];
  shape = DebugDrawShape_Box;
}

void vertexmodifieruvfx::VariableChanged(Cvar* variable) {
  // Of all the variables, only "Stage" reaches the consumers by a graph notification. The rest
  // reach them through the block that WriteFields fills.
  if (variable == &stage) graphNotifyInputChanged(output->id);
}

void install_vertexmodifieruvfx() {
  // The class is registered under type index 59.
  component_registry_install(vertexmodifieruvfx::kTypeIndex, &vertexmodifieruvfx::Create);
}
