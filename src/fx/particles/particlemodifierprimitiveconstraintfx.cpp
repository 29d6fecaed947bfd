// Primitive constraint.
#include "fx/particles/particlemodifierprimitiveconstraintfx.h"

#include "engine/api/grd_buffer.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/registry.h"
#include "engine/pipeline/program_library.h"
#include "engine/shaders/shader.h"
#include "fx/particles/particlecontainerfx.h"

namespace {
// A null-terminated option list; "sphere", at index 0, is the only choice.
const char* kPrimitiveOptions[] = {"sphere", nullptr};
}  // namespace

const ParticleFamilyClass& particlemodifierprimitiveconstraintfx::Class() {
  static const ParticleFamilyClass c = [] {
    ParticleFamilyClass k;
    k.className = "particlemodifierprimitiveconstraintfx";
    k.typeIndex = kTypeIndex;
    k.blockSize = 16;  // the family's creation makes one; Create gives it back at once
    return k;
  }();
  return c;
}

EngineComponent* particlemodifierprimitiveconstraintfx::Create(const std::string& name) {
  // Every Create asks for the program before the node exists, so it is requested from the first
  // creation on.
  Program();  // the shared program, built by the first node
  auto* node = static_cast<particlemodifierprimitiveconstraintfx*>(
      particleFamilyCreate<particlemodifierprimitiveconstraintfx>(name));
  // No record and no buffer: the output carries nothing a container splices.
  if (node->output) node->output->record = nullptr;
  // The output's record pointer is cleared first, so nothing keeps the record that is deleted
  // here.
  delete node->record;
  node->record = nullptr;
  // Both pointers are nulled after release, so later code sees no record and no buffer instead of
  // freed ones.
  gpubufferDestroy(node->params);
  node->params = nullptr;
  return node;
}

ShaderProgram* particlemodifierprimitiveconstraintfx::Program() { return programLibraryCompute(kProgramPath); }

void install_particlemodifierprimitiveconstraintfx() {
  component_registry_install(particlemodifierprimitiveconstraintfx::kTypeIndex,
                             &particlemodifierprimitiveconstraintfx::Create);
}

void particlemodifierprimitiveconstraintfx::RegisterVariables() {
  const float one[3] = {1.0f, 1.0f, 1.0f};
  CvarTreeRegisterFloat3(&size, "size", one);
  CvarTreeRegisterFloat(&strength, "strength", 1.0f, 0.0f, 10.0f);
  CvarTreeRegisterEnum(&primitive, "primitive", kPrimitiveOptions, 0);
}

void particlemodifierprimitiveconstraintfx::AddInputs() {
  // Accepts particle-modifier links, and several at once.
  modifierInput = AddInputPin("modifier", {ResourceType_ParticleModifier}, true);
}

void particlemodifierprimitiveconstraintfx::Process(RenderRegistry*, const FrameContext*) {
  // Cleared first so the list holds only this frame's containers; without an output it stays
  // empty.
  downstream.clear();
  if (output) graphCollectDownstreamOfTypes({particlecontainerfx::kTypeIndex}, output->id, downstream);
}
