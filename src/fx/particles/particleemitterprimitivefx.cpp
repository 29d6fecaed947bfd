// Primitive emitter.
#include "fx/particles/particleemitterprimitivefx.h"

#include "engine/graph/registry.h"
#include "engine/scene/debug_draw.h"
#include "fx/common/transform_variables.h"

namespace {
// The null entry ends the list; index 0 is Sphere and 1 is Cube.
const char* kPrimitiveOptions[] = {"Sphere", "Cube", nullptr};
}  // namespace

const ParticleFamilyClass& particleemitterprimitivefx::Class() {
  static const ParticleFamilyClass c = [] {
    ParticleFamilyClass k;
    k.className = "particleemitterprimitivefx";
    k.typeIndex = kTypeIndex;
    k.emitter = true;
    k.blockSize = kBlockSize;
    k.code =
        particleEmitterCodeSnippet("particle_emitter_primitive_emit({Name}_params, lifecycle_params, p, id, pending);");
    // Only the emitter include is needed, since this emitter binds no extra buffers.
    k.declarations = snippetDeclarations({"shaders/emitters/primitive_emitter_inl.comp"},
                                         "ParticleEmitterPrimitive_Params", SnippetBlockKind::Storage);
    return k;
  }();
  return c;
}

EngineComponent* particleemitterprimitivefx::Create(const std::string& name) {
  return particleFamilyCreate<particleemitterprimitivefx>(name);
}

void install_particleemitterprimitivefx() {
  // Registers Create under type index 13.
  component_registry_install(particleemitterprimitivefx::kTypeIndex, &particleemitterprimitivefx::Create);
}

void particleemitterprimitivefx::RegisterVariables() {
  const float one[3] = {1.0f, 1.0f, 1.0f}, zero[3] = {0.0f, 0.0f, 0.0f};
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  CvarTreeRegisterFloat3(&radius, "radius", one);
  CvarTreeRegisterFloat3(&rotation, "rotation", zero);
  CvarTreeRegisterFloat3(&position, "position", zero);
  CvarTreeRegisterFloat(&emissionRate, "emission rate", 500.0f, 0.0f, 10000.0f);
  CvarTreeRegisterFloat3(&size, "size", one);
  CvarTreeRegisterEnum(&primitive, "primitive", kPrimitiveOptions, 0);
  CvarTreeRegisterFloat(&lifetime, "lifetime", 10.0f, 0.0f, 1000.0f);
  CvarTreeRegisterFloat(&lifetimeRandomness, "lifetime randomness", 0.2f, 0.0f, 1.0f);
  CvarTreeRegisterColor(&color, "color", white);
  CvarTreeRegisterFloat(&seed, "seed", 50.0f, 0.0f, 100.0f);
  CvarTreeRegisterBool(&perimeterOnly, "perimeter only", 0.0f);
}

bool particleemitterprimitivefx::DrawCallback(Camera*, const Matrix& world, Renderer::Pass, const Timestep& timestep) {
  // The wireframe under key 0: the half-unit box for a cube, the rings for a sphere.
  const bool cube = CvarValueToInt(primitive.value[0]) >= 1;
  // The rings shape gets this all-zero box, and only the cube uses the half-unit box.
  const float zeroBox[6] = {0, 0, 0, 0, 0, 0};
  // Both the local placement matrix and the callback's world matrix are passed.
  debugDrawRegister(this, nullptr, RegistrationMatrix(), world, cube ? debugBoxHalfUnit : zeroBox,
                    cube ? DebugDrawShape_Box : DebugDrawShape_Rings);
  // The whole block, with this callback's time step.
  const float halfSize[3] = {size.value[0] * 0.5f, size.value[1] * 0.5f, size.value[2] * 0.5f};
  PutMatrix(kWorld, world);
  // The step's births start from the placement interpolated between the last step's and this
  // one's. A paused frame or the first one has no motion to spread them along.
  if (!hasPreviousWorld || timestep.delta <= 0.0f) previousWorld = world;
  PutMatrix(kPreviousWorld, previousWorld);
  PutFloat(kTime, timestep.time);
  // Kept for the next call, which will write it as the previous world.
  previousWorld = world;
  hasPreviousWorld = true;
  PutVec4(kColor, color.value);
  PutVec3(kHalfSize, halfSize);
  PutBool(kPerimeterOnly, perimeterOnly);
  PutEnum(kPrimitive, primitive);
  PutFloat(kLifetime, lifetime.value[0]);
  PutFloat(kLifetimeRandomness, lifetimeRandomness.value[0]);
  PutFloat(kSeed, seed.value[0]);
  // Emission is always on here, unlike the geometry and instances emitters, which depend on their
  // inputs.
  PutEmission(kRateTimesDelta, kPending, emissionRate.value[0], timestep.delta, true);
  return true;
}
