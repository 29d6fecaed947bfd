#pragma once
// The geometry attractor ("Particle Modifier: Geometry Attractor"): pulls live particles towards
// the surface of the objects of the scene node linked to "fx_ent", among the faces of the frame's
// ray-trace partition. Each particle remembers the face it was last pulled to, so the parameter
// buffer is a 48-byte header followed by one face index per slot of the container it feeds:
// Process reallocates it (and has that container rebuild its program) whenever the first such
// container's slot count changes. The face indices are written by the GPU only; a relink of
// "fx_ent" forgets them. Main thread only.
#include <cstdint>
#include <string>

#include "fx/particles/particle_family.h"

// Puts the class's create function into the component registry.
void install_particlemodifiergeometryattractorfx();

class particlemodifiergeometryattractorfx : public particlemodifierfx {
 public:
  static constexpr int kTypeIndex = 27;
  static constexpr const char* kClassName = "particlemodifiergeometryattractorfx";
  static constexpr uint32_t kHeaderBytes = 48;
  static constexpr uint32_t kSlotCountOffset = 44;

  static EngineComponent* Create(const std::string& name);
  explicit particlemodifiergeometryattractorfx(const std::string& name);

  bool GetTransformVariables(Cvar*&, Cvar*&, Cvar*&) override { return false; }
  // "fx_ent": zero-fills the whole buffer (every slot forgets its face); any pin: tells the
  // consumers of "modifier".
  void InputChanged(int inputPinId) override;
  // Sizes the buffer for the first container fed, republishes and pushes the registration whose
  // callback writes and uploads the header.
  void Process(RenderRegistry* registry, const FrameContext* frame) override;

  // The slot count the buffer was sized for (the int at offset 44 of the host copy).
  int SizedFor() const;
  // The buffer size for n slots: 48 + 4n.
  static uint64_t BufferBytes(int slots);
  // Writes offsets 0 to 28 of the header from the variables, the source and the time step.
  void WriteHeader(const Timestep& timestep);

  Cvar strength, strengthFactor, minDistance, minDistanceFactor, searchDistance;
  InputPin* sourcePin = nullptr;
  uint32_t reallocations = 0;  // buffer reallocations so far

 protected:
  void RegisterVariables() override;
  void AddInputs() override;
};
