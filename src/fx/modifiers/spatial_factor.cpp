// The spatial modifier factors' shared placement, curve and local-space matrices.
#include "fx/modifiers/spatial_factor.h"

#include <cmath>

#include "engine/renderer/deferred/params.h"
#include "engine/scene/atlas.h"

void modifierSafeScale(const float (&in)[3], float (&out)[3]) {
  for (int i = 0; i < 3; ++i) {
    // A non-finite component (NaN or infinity) becomes 1. A component closer to zero than
    // kModifierScaleEpsilon is pushed out to it with its sign kept, so 0.00005 gives 0.0001 and
    // -0.0 gives -0.0001.
    const float v = std::isfinite(in[i]) ? in[i] : 1.0f;
    out[i] = std::fabs(v) >= kModifierScaleEpsilon ? v : std::copysign(kModifierScaleEpsilon, v);
  }
}

bool SpatialModifierFactor::GetTransformVariables(Cvar*& position_, Cvar*& rotation_, Cvar*& scale) {
  position_ = &position;
  rotation_ = &rotation;
  // The scale comes from the virtual ScaleVariable, which stays null for a class that does not
  // override it.
  scale = ScaleVariable();
  return true;
}

void SpatialModifierFactor::NodeScale(float (&scale)[3]) const { scale[0] = scale[1] = scale[2] = 1.0f; }

Matrix SpatialModifierFactor::NodeTransform() const {
  float scale[3], safe[3];
  NodeScale(scale);
  // The scale goes through modifierSafeScale before the matrix is built, so a zero scale component
  // never reaches transformMatrix.
  modifierSafeScale(scale, safe);
  return transformMatrix(position.value, rotation.value, safe);
}

void SpatialModifierFactor::RegisterPlacement(int defaultFunction) {
  modifierRegisterFunction(&modifierFunction, defaultFunction);
  modifierRegisterInfluenceScope(&influenceScope);
  TransformVariables::Registration r;
  r.capitalised = true;
  r.keyable = true;
  // The null third argument leaves scale out of this registration; only Position and Rotation are
  // registered, capitalised and keyable.
  TransformVariables(&position, &rotation, nullptr).Register(r);
}

void SpatialModifierFactor::RegisterFalloffCurve(Cvar* cvar) {
  // The node owns the curve, and the cvar is registered with a pointer into it, so the curve lives
  // exactly as long as this node.
  ownedCurve = std::make_unique<CvarCurve>();
  ownedCurve->points = {{0.0f, 0.0f}, {1.0f, 1.0f}};
  ownedCurve->curve_type = CurveLinear;
  CvarTreeRegisterCurve(cvar, "Falloff Curve", ownedCurve.get());
  cvar->animatable = false;
}

// A cvar without a curve yields -1 without touching the atlas.
int SpatialModifierFactor::FalloffRow(Cvar& cvar) { return cvar.curve ? curveAtlasUpdateRow(*cvar.curve) : -1; }

void SpatialModifierFactor::PutShared(uint32_t functionOffset, uint32_t scopeOffset) {
  PutEnum(functionOffset, modifierFunction);
  PutEnum(scopeOffset, influenceScope);
}

namespace {
Matrix inverseOf(const Matrix& m) {
  Matrix out;
  inverse_orthogonal_transform(m, &out);
  return out;
}
// a b: b applied first.
Matrix product(const Matrix& a, const Matrix& b) {
  Matrix out;
  MatrixMultiplyAliasSafe(b, a, &out);
  return out;
}
}  // namespace

Matrix modifierRendererLocalMatrix(const Matrix& world, const std::vector<Matrix>& renderers, bool hasParent,
                                   Matrix* placed) {
  Matrix w = world;
  // Without a parent, the callback's world matrix is first composed with the first renderer's, and
  // `placed` receives that composed matrix for the wireframe.
  if (!renderers.empty() && !hasParent) w = product(renderers.front(), w);
  if (placed) *placed = w;
  // With no renderers, the result is just the inverse of w.
  const Matrix m = renderers.empty() ? w : product(inverseOf(renderers.front()), w);
  return inverseOf(m);
}

Matrix modifierRadialLocalMatrix(const Matrix& world, const std::vector<Matrix>& renderers,
                                 bool feedsInstanceModifiers) {
  // R0 is removed only when the node has an instance-modifier input and exactly one renderer. With
  // zero renderers, or two or more, the result falls back to inverse(world).
  if (feedsInstanceModifiers && renderers.size() == 1) return inverseOf(product(inverseOf(renderers.front()), world));
  return inverseOf(world);
}
