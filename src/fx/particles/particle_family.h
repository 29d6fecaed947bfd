#pragma once
// What the particle emitters and particle modifiers share. Like the shader modifier nodes they are
// snippet nodes (fx/common/snippet_node.h): each publishes on "modifier" a ParticleModifierResource
// (a code snippet, a declarations snippet and a parameter buffer), and a particle container linked
// to it splices the snippets into its lifecycle program. Emitters bring dead slots to life, modifiers
// change live particles, within one dispatch: the emitters first, then the modifiers, each in link
// order, so that a birth is moved by every modifier over the part of the step it lived.
//
//   record ........... ParticleModifierResource (type 11)
//   class description  ParticleFamilyClass, the snippet frames
//   transforms ....... modifierNodeTransform, modifierNodeTransformScaled
//   emission ......... particleEmissionPending
//   nodes ............ ParticleFamilyNode, then particleemitterfx and particlemodifierfx
//
// Main thread only.
#include <cstdint>
#include <initializer_list>
#include <string>

#include "engine/core/math.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/renderer/render_registry.h"
#include "engine/renderer/snippet_injection.h"
#include "fx/common/snippet_node.h"

struct Camera;
struct GpuBuffer;

// ---- record --------------------------------------------------------------------------------

// The record of a particle emitter's or modifier's "modifier" output (type 11). Its layout
// extends ModifierResource: a container splices both kinds through that part.
struct ParticleModifierResource : ModifierResource {
  ParticleModifierResource(std::string name_, std::string code_, std::string declarations_, GpuBuffer* params_);
  // Further buffers the snippets read, bound by the container as a set of their own; an entry's
  // name may hold "{Name}". Empty except for the instances emitter.
  ResourceSet extraBuffers;
  // Further images, names likewise; no node fills it and the container does not bind it.
  TextureSet extraImages;
  // An emitter's record: the container runs its code before every modifier's.
  bool emitter = false;
};

// ---- class description ---------------------------------------------------------------------

// The constant part of an emitter or modifier class: a snippet class whose record (type 11) is
// published on "modifier".
struct ParticleFamilyClass : SnippetClass {
  ParticleFamilyClass() {
    resourceType = ResourceType_ParticleModifier;
    pinName = "modifier";
  }
  bool emitter = false;  // emitters answer InputChanged for any pin, modifiers for the first
};

// A modifier's code: "\n\n{\n\tif (prt_is_alive(p.state))\n\t{\n\t\t" + call + "\n\t}\n}\n\n".
std::string particleModifierCodeSnippet(const std::string& call);
// An emitter's code: every dead slot takes one from "{Name}_params.pending" and emits when it
// took a positive count (the emit call runs then).
std::string particleEmitterCodeSnippet(const std::string& emitCall);

// ---- transforms ------------------------------------------------------------------------------

// diag(radius, 1) with `position` as translation (the placement of a node whose "Radius" is its
// scale); a null part is left out.
Matrix modifierNodeTransformScaled(const float* position, const float* radius);

// ---- emission --------------------------------------------------------------------------------

// The pending count of one upload: rate x delta truncated toward zero, 0 without a source, with
// a delta of 0 (paused) and for a non-finite or negative product; at most INT32_MAX.
// 2.7 gives 2; 500 at 1/60 gives 8.
int32_t particleEmissionPending(float rate, float delta, bool hasSource);

// ---- nodes -----------------------------------------------------------------------------------

// Base of every emitter and modifier. Derived classes declare their cvars, register them in
// RegisterVariables, write their block in WriteBlock (Process) and/or DrawCallback (the pass
// callback, with the world matrix), and are made with particleFamilyCreate<T>.
class ParticleFamilyNode : public SnippetNode {
 public:
  // WriteBlock (uploaded when it returns true); a spatial node then pushes its pass
  // registration; republish.
  void Process(RenderRegistry* registry, const FrameContext* frame) override;
  // Emitters: any pin; modifiers: the first input only; tells the consumers of "modifier".
  void InputChanged(int inputPinId) override;
  // What an emitter or modifier does is scaled by the step's time (none emitted, nothing moved in a
  // step of 0); its block holds its variables, its place and that step.
  bool HoldsWhileTimeStands() override { return true; }

  // The record on "modifier" with its further bindings.
  ParticleModifierResource* ParticleRecord() const { return static_cast<ParticleModifierResource*>(record); }

  const ParticleFamilyClass& familyClass;

 protected:
  ParticleFamilyNode(const ParticleFamilyClass& cls, const std::string& name)
      : SnippetNode(cls, name), familyClass(cls) {}

  ModifierResource* MakeRecord(const std::string& recordName) override;
  // Writes the block in Process (the frame's time step may be null); true to upload it.
  virtual bool WriteBlock(const Timestep* timestep) { return false; }
  // Spatial classes answer true: Process pushes a pass registration with RegistrationMatrix()
  // whose callback registers the debug wireframe, then calls DrawCallback.
  virtual bool Spatial() const { return false; }
  virtual Matrix RegistrationMatrix() const;
  // Writes what needs the world matrix or the callback's time step; true to upload.
  virtual bool DrawCallback(Camera* camera, const Matrix& world, Renderer::Pass pass, const Timestep& timestep) {
    return false;
  }

  template <class T>
  friend EngineComponent* particleFamilyCreate(const std::string& name);
};

// The create function of a family class: constructs T(name) and runs the creation steps.
template <class T>
EngineComponent* particleFamilyCreate(const std::string& name) {
  T* node = new T(name);
  node->Build();
  return node;
}

// The intermediate bases (no virtual operations of their own).
class particleemitterfx : public ParticleFamilyNode {
 public:
  // Writes the emission pair: the float rate x delta at `rateOffset` and the int pending count
  // (particleEmissionPending) at `pendingOffset`.
  void PutEmission(uint32_t rateOffset, uint32_t pendingOffset, float rate, float delta, bool hasSource);

 protected:
  particleemitterfx(const ParticleFamilyClass& cls, const std::string& name) : ParticleFamilyNode(cls, name) {}
};

class particlemodifierfx : public ParticleFamilyNode {
 protected:
  particlemodifierfx(const ParticleFamilyClass& cls, const std::string& name) : ParticleFamilyNode(cls, name) {}
};
