// Geometry emitter.
#include "fx/particles/particleemittergeometryfx.h"

#include "engine/graph/registry.h"
#include "fx/particles/particle_falloff.h"

// Built once, on the first call, by the lambda into a function-local static; every geometry
// emitter shares this one description.
const ParticleFamilyClass& particleemittergeometryfx::Class() {
  static const ParticleFamilyClass c = [] {
    ParticleFamilyClass k;
    k.className = "particleemittergeometryfx";
    k.typeIndex = kTypeIndex;
    k.emitter = true;
    k.blockSize = kBlockSize;
    // Unlike the primitive emitter's call, this one also passes modifier_factor, which sits beside
    // the "transfer alpha to modifier factor" variable written at kTransferAlpha.
    k.code = particleEmitterCodeSnippet(
        "particle_emitter_geometry_emit({Name}_params, lifecycle_params, modifier_factor, p, id, pending);");
    // The two ray-trace includes come before the emitter include in the list, so their buffers and
    // helpers are declared ahead of the code that reads the partition.
    k.declarations = snippetDeclarations(
        {"shaders/geometry_partitioning/raytrace_buffers.glsl", "shaders/geometry_partitioning/raytrace_commons.glsl",
         "shaders/emitters/geometry_emitter_inl.comp"},
        "ParticleEmitterGeometry_Params", SnippetBlockKind::Storage);
    return k;
  }();
  return c;
}

EngineComponent* particleemittergeometryfx::Create(const std::string& name) {
  // The constructor is protected, so creation goes through particleFamilyCreate, which the header
  // makes a friend.
  return particleFamilyCreate<particleemittergeometryfx>(name);
}

void install_particleemittergeometryfx() {
  // Registers Create under type index 14.
  component_registry_install(particleemittergeometryfx::kTypeIndex, &particleemittergeometryfx::Create);
}

// The bool variable is held as a float, so any value above 0.5 counts as on. GetTransformVariables
// returns this, so the gizmo exists only while it is on.
bool particleemittergeometryfx::Spatial() const { return areaConstrained.value[0] > 0.5f; }

void particleemittergeometryfx::RegisterVariables() {
  const float one[3] = {1.0f, 1.0f, 1.0f}, zero[3] = {0.0f, 0.0f, 0.0f};
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  CvarTreeRegisterBool(&areaConstrained, "Area Constrained", 0.0f);
  CvarTreeRegisterFloat3(&position, "Position", zero);
  CvarTreeRegisterFloat3(&radius, "Radius", one);
  CvarTreeRegisterEnum(&falloff, "Falloff", kParticleFalloffOptions, 0);
  CvarTreeRegisterBool(&inverseFalloff, "Inverse Falloff", 0.0f);
  CvarTreeRegisterFloat(&emissionRate, "emission rate", 50.0f, 0.0f, 100.0f);
  CvarTreeRegisterFloat(&lifetime, "lifetime", 1.0f, 0.0f, 100.0f);
  CvarTreeRegisterFloat(&lifetimeRandomness, "lifetime randomness", 0.0f, 0.0f, 1.0f);
  CvarTreeRegisterColor(&color, "color", white);
  CvarTreeRegisterFloat(&seed, "seed", 50.0f, 0.0f, 100.0f);
  CvarTreeRegisterFloat(&surfaceDistance, "surface distance", 0.0f, 0.0f, 100.0f);
  CvarTreeRegisterBool(&transferAlpha, "transfer alpha to modifier factor", 0.0f);
  // Only these three follow animation; the others keep their set values.
  position.animatable = radius.animatable = emissionRate.animatable = true;
}

void particleemittergeometryfx::AddInputs() { source = AddInputPin("fx_ent", {ResourceType_Entity}, false); }

EngineComponent* particleemittergeometryfx::Source() const {
  // Null both before AddInputs has made the pin and while nothing is linked. With several links,
  // only the first is looked at.
  if (!source || source->links.empty()) return nullptr;
  return find_component_by_pin_id(source->links.front());
}

bool particleemittergeometryfx::WriteBlock(const Timestep* timestep) {
  // A null time step counts as a zero-length step, so the rate passed on to PutEmission is
  // multiplied by a delta of 0.
  const float delta = timestep ? timestep->delta : 0.0f;
  // 1, 2. The block from the variables, nothing pending.
  PutBool(kAreaConstrained, areaConstrained);
  PutVec3(kPosition, position.value);
  PutEnum(kFalloff, falloff);
  PutVec3(kRadius, radius.value);
  PutBool(kInverseFalloff, inverseFalloff);
  PutVec4(kColor, color.value);
  PutFloat(kLifetime, lifetime.value[0]);
  PutFloat(kLifetimeRandomness, lifetimeRandomness.value[0]);
  PutFloat(kSeed, seed.value[0]);
  PutFloat(kSurfaceDistance, surfaceDistance.value[0]);
  PutBool(kTransferAlpha, transferAlpha);
  // A source with objects gives their range and the pending count; without one the range
  // keeps what it held.
  EngineComponent* from = Source();
  // No source gives an empty list, which takes the same path as a source with no objects.
  const std::vector<int> ids = from ? from->GetObjectIds() : std::vector<int>();
  // The range is read as front() and size(): ids {7, 8, 9} give first object 7 and count 3. The
  // ids in between are not checked.
  if (!ids.empty()) {
    PutInt(kFirstObject, ids.front());
    PutInt(kObjectCount, int32_t(ids.size()));
  }
  // The last argument is false whenever there are no ids, so a stale range left from an earlier
  // frame is paired with emission turned off.
  PutEmission(kRateTimesDelta, kPending, emissionRate.value[0], delta, !ids.empty());
  return true;
}
