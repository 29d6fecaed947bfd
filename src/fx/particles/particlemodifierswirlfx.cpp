// Swirl.
#include "fx/particles/particlemodifierswirlfx.h"

#include <numbers>

#include "engine/graph/registry.h"
#include "engine/scene/atlas.h"

// Built once on the first call. The snippet passes the params block, the lifecycle params, the
// particle and its id, with no modifier factor.
const ParticleFamilyClass& particlemodifierswirlfx::Class() {
  static const ParticleFamilyClass c = [] {
    ParticleFamilyClass k;
    k.className = "particlemodifierswirlfx";
    k.typeIndex = kTypeIndex;
    k.blockSize = kBlockSize;
    k.code = particleModifierCodeSnippet("particle_modifier_swirl({Name}_params, lifecycle_params, p, id);");
    k.declarations = snippetDeclarations({"shaders/particles/modifiers/swirl_inl.comp"}, "ParticleModifierSwirl_Params",
                                         SnippetBlockKind::Storage);
    return k;
  }();
  return c;
}

EngineComponent* particlemodifierswirlfx::Create(const std::string& name) {
  return particleFamilyCreate<particlemodifierswirlfx>(name);
}

void install_particlemodifierswirlfx() {
  component_registry_install(particlemodifierswirlfx::kTypeIndex, &particlemodifierswirlfx::Create);
}

particlemodifierswirlfx::particlemodifierswirlfx(const std::string& name) : particlemodifierfx(Class(), name) {}

// Defined here, where CvarCurve is complete, because the header only forward-declares it and the
// unique_ptr's destructor needs the full type.
particlemodifierswirlfx::~particlemodifierswirlfx() = default;

void particlemodifierswirlfx::RegisterVariables() {
  const float one[3] = {1.0f, 1.0f, 1.0f}, zero[3] = {0.0f, 0.0f, 0.0f};
  CvarTreeRegisterFloat3(&position, "Position", zero);
  CvarTreeRegisterFloat3(&radius, "Radius", one);
  // The node owns the curve and the Cvar only points at it, so ownedCurve must live as long as
  // "Falloff Curve" is used. The default is linear from (0, 0) to (1, 1).
  ownedCurve = std::make_unique<CvarCurve>();
  ownedCurve->points = {{0.0f, 0.0f}, {1.0f, 1.0f}};
  ownedCurve->curve_type = CurveLinear;
  CvarTreeRegisterCurve(&falloffCurve, "Falloff Curve", ownedCurve.get());
  CvarTreeRegisterBool(&inverseFalloff, "Inverse Falloff", 0.0f);
  CvarTreeRegisterFloat3(&scale, "Scale", one);
  CvarTreeRegisterFloat3(&angle, "Angle", zero);
  CvarTreeRegisterFloat(&angleRandomness, "Angle Randomness", 0.0f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&velocity, "Velocity", 1.0f, 0.0f, 100.0f);
  CvarTreeRegisterFloat(&velocityRandomness, "Velocity Randomness", 1.0f, 0.0f, 1.0f);
  for (Cvar* v : {&position, &radius, &angle, &angleRandomness, &velocity, &velocityRandomness}) v->animatable = true;
}

// Elements 2, 6 and 10 form the rotation's third column, the image of z. With angles (0, 0, 0),
// the axis is (0, 0, 1).
void particlemodifierswirlfx::SwirlAxis(const float* angleDegrees, float (&axis)[3]) {
  Matrix r;
  MatrixFromEulerDegrees(&r, angleDegrees[0], angleDegrees[1], angleDegrees[2]);
  axis[0] = r.m[2];
  axis[1] = r.m[6];
  axis[2] = r.m[10];
}

bool particlemodifierswirlfx::DrawCallback(Camera*, const Matrix& world, Renderer::Pass, const Timestep& timestep) {
  // The position comes from the world matrix's translation (elements 3, 7 and 11).
  const float worldPosition[3] = {world.m[3], world.m[7], world.m[11]};
  float axis[3];
  SwirlAxis(angle.value, axis);
  PutVec3(kPosition, worldPosition);
  // The atlas row is refreshed on every pass; without a curve, -1 is sent.
  PutInt(kCurveRow, falloffCurve.curve ? curveAtlasUpdateRow(*falloffCurve.curve) : -1);
  PutVec3(kRadius, radius.value);
  PutBool(kInverseFalloff, inverseFalloff);
  // Converts degrees to radians in double before narrowing; for example, 90 becomes about 1.5708.
  PutFloat(kVelocity, float(double(velocity.value[0]) * std::numbers::pi / 180.0));
  PutFloat(kVelocityRandomness, velocityRandomness.value[0]);
  PutFloat(kTimeStep, timestep.delta);
  PutFloat(kAngleRandomness, angleRandomness.value[0]);
  // The axis is computed from "Angle" each pass, so animated angles take effect in the same frame.
  PutVec3(kAxis, axis);
  PutVec3(kScale, scale.value);
  return true;
}
