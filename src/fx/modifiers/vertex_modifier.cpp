// The vertex modifier nodes' shared structure: class description, transform block, plain and
// spatial processing.
#include "fx/modifiers/vertex_modifier.h"

#include "engine/renderer/deferred/params.h"
#include "engine/scene/atlas.h"
#include "engine/scene/debug_draw.h"

ModifierClass vertexModifierClass(const char* className, int typeIndex, uint32_t blockSize, const std::string& call,
                                  std::initializer_list<const char*> includes, const char* paramsStruct) {
  // Starts from the factor class and overrides only the resource type and the pin name, so block
  // size, snippets and the params struct all come from the arguments.
  ModifierClass c = modifierFactorClass(className, typeIndex, blockSize, call, includes, paramsStruct);
  c.resourceType = ResourceType_VertexModifier;
  c.pinName = "vm";
  return c;
}

// ---- transform block -----------------------------------------------------------------------

ModifierTransformBlock ModifierTransformBlock::From(const Matrix& world, const Matrix& local) {
  ModifierTransformBlock b;
  b.world = world;
  b.local = local;
  inverse_orthogonal_transform(world, &b.inverseWorld);
  inverse_orthogonal_transform(local, &b.inverseLocal);
  MatrixMultiply(world, &b.relative, b.inverseLocal);  // inverse(L) x W
  // The inverse of relative is taken from the product just computed, not composed from the two
  // inverses.
  inverse_orthogonal_transform(b.relative, &b.inverseRelative);
  return b;
}

void ModifierTransformBlock::Write(ModifierNode& node, uint32_t offset) const {
  // Each matrix takes 64 bytes, so the six fill offset through offset+384. Every matrix has its
  // own fixed offset, so the write order does not matter.
  node.PutMatrix(offset + kInverseWorld, inverseWorld);
  node.PutMatrix(offset + kWorld, world);
  node.PutMatrix(offset + kLocal, local);
  node.PutMatrix(offset + kInverseLocal, inverseLocal);
  node.PutMatrix(offset + kRelative, relative);
  node.PutMatrix(offset + kInverseRelative, inverseRelative);
}

Matrix vertexModifierLocalTransform(const float* position, const float* rotationDegrees) {
  Matrix l;
  // The rotation is built first, and the translation then overwrites the last element of the first
  // three rows. For example, position (1, 2, 3) sets m[3]=1, m[7]=2 and m[11]=3; no scale enters
  // L.
  MatrixFromEulerDegrees(&l, rotationDegrees[0], rotationDegrees[1], rotationDegrees[2]);
  l.m[3] = position[0];
  l.m[7] = position[1];
  l.m[11] = position[2];
  return l;
}

// ---- plain nodes ---------------------------------------------------------------------------

void PlainVertexModifier::Process(RenderRegistry*, const FrameContext*) {
  // The result of WriteBlock is not checked, and the block is uploaded on every processed frame.
  WriteBlock();
  UploadBlock();
  Republish();
}

// ---- spatial nodes -------------------------------------------------------------------------

bool SpatialVertexModifier::GetTransformVariables(Cvar*& position_, Cvar*& rotation_, Cvar*& scale) {
  position_ = &position;
  rotation_ = RotationVariable();
  // Either pointer can be null: an override of RotationVariable may offer no rotation, and
  // ScaleVariable returns null by default.
  scale = ScaleVariable();
  return true;
}

// Defined here, where CvarCurve is complete, because the header only forward-declares it and the
// unique_ptr member's deleter needs the full type.
SpatialVertexModifier::~SpatialVertexModifier() = default;

void SpatialVertexModifier::RegisterPosition() {
  const float zero[3] = {0.0f, 0.0f, 0.0f};
  // Starts at zero, so with Rotation also at zero a new node's L is the identity.
  CvarTreeRegisterFloat3(&position, "Position", zero);
}

void SpatialVertexModifier::RegisterRotation() {
  const float zero[3] = {0.0f, 0.0f, 0.0f};
  CvarTreeRegisterFloat3(&rotation, "Rotation", zero);
}

void SpatialVertexModifier::RegisterFalloffCurve(Cvar* cvar) {
  ownedCurve = std::make_unique<CvarCurve>();
  ownedCurve->points = {{0.0f, 0.0f}, {1.0f, 1.0f}};
  ownedCurve->curve_type = CurveLinear;
  CvarTreeRegisterCurve(cvar, "Falloff Curve", ownedCurve.get());
  cvar->animatable = false;
}

int SpatialVertexModifier::FalloffRow(Cvar& cvar) { return cvar.curve ? curveAtlasUpdateRow(*cvar.curve) : -1; }

Matrix SpatialVertexModifier::LocalTransform() const {
  return vertexModifierLocalTransform(position.value, rotation.value);
}

void SpatialVertexModifier::DebugBox(float (&box)[6], int& shape) const {
  // The default box is debugBoxUnit, copied unchanged.
  for (int i = 0; i < 6; ++i) box[i] = debugBoxUnit[i];
  shape = DebugDrawShape_Rings;
}

void SpatialVertexModifier::ScaledUnitBox(const float* scale, float (&box)[6]) {
  for (int i = 0; i < 3; ++i) {
    // Both bounds on an axis are multiplied by that axis's scale, so a scale of (2, 1, 1) doubles
    // the x bounds and leaves y and z unchanged.
    box[i] = debugBoxUnit[i] * scale[i];
    box[i + 3] = debugBoxUnit[i + 3] * scale[i];
  }
}

void SpatialVertexModifier::WriteForWorld(const Matrix& world) {
  // L is computed once and shared by the transform block, the fields and the debug draw, so all
  // three see the same matrix.
  const Matrix local = LocalTransform();
  // The transform block is written first because WriteFields writes after its 384 bytes. A class
  // without one (UV) writes its fields alone.
  if (HasTransformBlock()) ModifierTransformBlock::From(world, local).Write(*this);
  WriteFields(world, local);
  // The upload comes after the last write, so this frame's upload carries the whole block.
  UploadBlock();
  Republish();
  float box[6];
  // Preset to rings so an override of DebugBox that leaves shape untouched still registers a
  // defined shape.
  int shape = DebugDrawShape_Rings;
  DebugBox(box, shape);
  debugDrawRegister(this, nullptr, local, world, box, shape);
}

// The camera and pass are ignored; every draw callback rewrites the block from the world matrix it
// is handed.
void SpatialVertexModifier::DrawCallback(Camera*, const Matrix& world, Renderer::Pass) { WriteForWorld(world); }
