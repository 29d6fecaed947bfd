#pragma once
// Primitive constraint ("Particle Modifier: Primitive Constraint"): declared with its variables,
// its "modifier" input and output and a compute program shared by all its nodes, but inert: it
// publishes no record and no parameter buffer (a container linked to it splices nothing for it),
// and its program is built, never dispatched. Process only collects the containers downstream.
#include <vector>

#include "fx/particles/particle_family.h"

struct ShaderProgram;

class particlemodifierprimitiveconstraintfx : public particlemodifierfx {
 public:
  static constexpr int kTypeIndex = 25;
  static constexpr const char* kProgramPath = "shaders/particles/modifiers/primitive_constraint.comp";

  static const ParticleFamilyClass& Class();
  static EngineComponent* Create(const std::string& name);
  // The class's program, built at the first creation (null before, or when it failed to build).
  static ShaderProgram* Program();

  bool GetTransformVariables(Cvar*&, Cvar*&, Cvar*&) override { return false; }
  // 8: nothing.
  void VariablesLoaded() override {}
  // 9: collects the containers downstream of "modifier" (kept in `downstream`), nothing more.
  void Process(RenderRegistry* registry, const FrameContext* frame) override;

  Cvar size;                          // "size"
  Cvar strength;                      // "strength"
  Cvar primitive;                     // "primitive": "sphere"
  InputPin* modifierInput = nullptr;  // "modifier", type 11, several links
  std::vector<EngineComponent*> downstream;

 protected:
  explicit particlemodifierprimitiveconstraintfx(const std::string& name) : particlemodifierfx(Class(), name) {}
  void RegisterVariables() override;
  void AddInputs() override;
  friend EngineComponent* particleFamilyCreate<particlemodifierprimitiveconstraintfx>(const std::string&);
};

void install_particlemodifierprimitiveconstraintfx();
