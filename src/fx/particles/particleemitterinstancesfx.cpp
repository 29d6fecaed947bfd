// Instances emitter.
#include "fx/particles/particleemitterinstancesfx.h"

#include "engine/graph/registry.h"
#include "engine/renderer/instancing.h"
#include "engine/renderer/render_helpers.h"

namespace {
// Process-wide and shared by every instances emitter. It starts at 1 and each WriteBlock adds one,
// as an unsigned value that wraps.
uint32_t g_emissionCounter = 1;

// The code: the search for an instance, then the emission protocol. An instance count of 0 (a
// set that placed nothing) or a transforms buffer shorter than the count never reaches the
// modulo or reads past the buffer: particle_emitter_instances_count cuts it first.
const char* kInstancesCode =
    "\n\n{\n\tif (!prt_is_alive(p.state))\n\t{\n"
    "\t\tuint instance_total = particle_emitter_instances_count(instance_params_{Name}.instance_count, "
    "uint(instance_transform_{Name}.length()));\n"
    "\t\tuint instance_id = 0u;\n"
    "\t\tbool instance_found = false;\n"
    "\t\tfor (uint pi = 0u; pi < 8u && instance_total > 0u && !instance_found; ++pi)\n\t\t{\n"
    "\t\t\tfloat fid = random(float(id) * 1.61803398875);\n"
    "\t\t\tinstance_id = (uint(fid * 10000000.0) + uint({Name}_params.seed) + pi * 7919u) % instance_total;\n"
    "\t\t\tvec3 row0 = instance_transform_{Name}[instance_id * 3u].xyz;\n"
    "\t\t\tinstance_found = dot(row0, row0) > 0.00001;\n\t\t}\n"
    "\t\tif (instance_found)\n\t\t{\n"
    "\t\t\tint pending = atomicAdd({Name}_params.pending, -1);\n"
    "\t\t\tif (pending > 0)\n\t\t\t{\n"
    "\t\t\t\tvec4 instance_transform0 = instance_transform_{Name}[instance_id * 3u + 0u];\n"
    "\t\t\t\tvec4 instance_transform1 = instance_transform_{Name}[instance_id * 3u + 1u];\n"
    "\t\t\t\tvec4 instance_transform2 = instance_transform_{Name}[instance_id * 3u + 2u];\n"
    "\t\t\t\tparticle_emitter_instances_emit({Name}_params, lifecycle_params, instance_transform0, "
    "instance_transform1, instance_transform2, p, id, pending);\n"
    "\t\t\t}\n\t\t}\n\t}\n}\n\n";

// The buffer and uniform block names here must match the keys WriteBlock puts into the record's
// extra set. Transforms are three vec4 rows per instance, which is why the code reads index
// instance_id * 3u onward; colors are one uint per instance.
const char* kInstancesDeclarations =
    "\n\n#include <shaders/emitters/instances_emitter_inl.comp>\n\n"
    "layout (std430) readonly buffer InstanceTransformBuffer{Name}\n{\n\tvec4 instance_transform_{Name}[];\n};\n\n"
    "layout (std430) readonly buffer InstanceColorBuffer{Name}\n{\n\tuint instance_color_{Name}[];\n};\n\n"
    "layout (std140, row_major) buffer {Name}\n{\n\tParticleEmitterInstances_Params {Name}_params;\n};\n\n"
    "struct InstanceParams{Name}\n{\n\tint buffer_capacity;\n\tint stride;\n\tint indices_per_instance;\n"
    "\tint instance_count;\n};\n\n"
    "layout (std140) uniform InstanceParamsBuffer{Name}\n{\n\tInstanceParams{Name} instance_params_{Name};\n};\n\n";
}  // namespace

const ParticleFamilyClass& particleemitterinstancesfx::Class() {
  static const ParticleFamilyClass c = [] {
    ParticleFamilyClass k;
    k.className = "particleemitterinstancesfx";
    k.typeIndex = kTypeIndex;
    k.emitter = true;
    k.blockSize = kBlockSize;
    // In the code, only dead particles search. Each try is (hash of id + seed + try * 7919) mod
    // the cut count. A found instance then takes one pending birth by atomicAdd, and emits only if
    // the count before the decrement was positive.
    k.code = kInstancesCode;
    k.declarations = kInstancesDeclarations;
    return k;
  }();
  return c;
}

EngineComponent* particleemitterinstancesfx::Create(const std::string& name) {
  return particleFamilyCreate<particleemitterinstancesfx>(name);
}

void install_particleemitterinstancesfx() {
  // Registers Create under type index 15.
  component_registry_install(particleemitterinstancesfx::kTypeIndex, &particleemitterinstancesfx::Create);
}

uint32_t particleemitterinstancesfx::EmissionCounter() { return g_emissionCounter; }

void particleemitterinstancesfx::RegisterVariables() {
  const float one[3] = {1.0f, 1.0f, 1.0f}, zero[3] = {0.0f, 0.0f, 0.0f};
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  CvarTreeRegisterFloat(&emissionRate, "emission rate", 500.0f, 0.0f, 10000.0f);
  CvarTreeRegisterFloat3(&size, "size", one);
  CvarTreeRegisterFloat(&lifetime, "lifetime", 10.0f, 0.0f, 10000.0f);
  CvarTreeRegisterFloat(&lifetimeRandomness, "lifetime randomness", 0.2f, 0.0f, 1.0f);
  CvarTreeRegisterFloat3(&positionRandomness, "position randomness", zero);
  CvarTreeRegisterColor(&color, "color", white);
  CvarTreeRegisterFloat(&seed, "seed", 50.0f, 0.0f, 100.0f);
  // Only the rate and the color follow animation.
  emissionRate.animatable = color.animatable = true;
}

void particleemitterinstancesfx::AddInputs() { instances = AddInputPin("inst", {ResourceType_Instancing}, false); }

InstancingBuffers* particleemitterinstancesfx::LinkedSet() const { return instancingLinkedBuffers(instances); }

bool particleemitterinstancesfx::WriteBlock(const Timestep* timestep) {
  const float delta = timestep ? timestep->delta : 0.0f;
  // The block from the variables; the seed from the shared counter; nothing pending yet.
  const float halfSize[3] = {size.value[0] * 0.5f, size.value[1] * 0.5f, size.value[2] * 0.5f};
  PutVec4(kColor, color.value);
  PutVec3(kHalfSize, halfSize);
  PutFloat(kLifetime, lifetime.value[0]);
  PutVec3(kPositionRandomness, positionRandomness.value);
  PutFloat(kLifetimeRandomness, lifetimeRandomness.value[0]);
  // The seed is the counter plus the variable: counter 1 with seed 50 writes 51, the next write
  // 52, so the instance hash shifts each time.
  PutFloat(kSeed, float(g_emissionCounter) + seed.value[0]);
  ++g_emissionCounter;
  // The record again, with an empty extra set.
  if (output) output->record = record;
  // Without a record there is no extra set to fill, and the pending slot is not written on this
  // call.
  if (!record) return true;
  // Cleared on each write so that bindings from a set linked earlier do not survive a relink.
  ParticleRecord()->extraBuffers.clear();
  // A linked set: its three buffers, and the pending count.
  InstancingBuffers* set = LinkedSet();
  // The pending count is computed before the fallback below, so only a truly linked set turns
  // emission on.
  PutEmission(kRateTimesDelta, kPending, emissionRate.value[0], delta, set != nullptr);
  // Otherwise the default set's (which emits nothing: pending is 0).
  if (!set) {
    instancingCreateDefaultBuffers();
    set = instancingDefaultBuffers();
  }
  // Checked again because the default set can still be null, and then no instance buffers are
  // bound.
  if (set) {
    ParticleRecord()->extraBuffers["InstanceTransformBuffer{Name}"] = bindWholeBuffer(set->transforms);
    ParticleRecord()->extraBuffers["InstanceColorBuffer{Name}"] = bindWholeBuffer(set->colors);
    // The params binding is used as the set holds it, while the other two buffers are bound whole.
    ParticleRecord()->extraBuffers["InstanceParamsBuffer{Name}"] = set->paramsBinding;
  }
  return true;
}

void particleemitterinstancesfx::Process(RenderRegistry* registry, const FrameContext* frame) {
  // The base Process runs first; the registration below is added after it.
  particleemitterfx::Process(registry, frame);
  // Only shows up in the frame's list of function instances.
  if (registry) {
    FunctionRegistration item;
    // The callback does nothing; the entry exists only so the node is listed in the frame's
    // functions with itself as owner.
    item.callback = [](Camera*, const FrameContext&) {};
    item.owner = this;
    registry->functions.push_back(std::move(item));
  }
}
