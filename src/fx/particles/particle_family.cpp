// The particle emitters' and modifiers' common structure.
//
//   record and snippets .. ParticleModifierResource, the snippet frames
//   transforms ........... the node matrices
//   emission ............. the pending count
//   nodes ................ the record, InputChanged, Process
#include "fx/particles/particle_family.h"

#include <cmath>
#include <limits>

#include "engine/graph/graph_walks.h"
#include "engine/scene/debug_draw.h"
#include "fx/common/transform_variables.h"

// ---- record and snippets -------------------------------------------------------------------

ParticleModifierResource::ParticleModifierResource(std::string name_, std::string code_, std::string declarations_,
                                                   GpuBuffer* params_)
    : ModifierResource(ResourceType_ParticleModifier, std::move(name_)) {
  // The strings arrive by value and are moved in, so a caller passing temporaries pays no second
  // copy.
  code = std::move(code_);
  declarations = std::move(declarations_);
  params = params_;
}

std::string particleModifierCodeSnippet(const std::string& call) {
  // Each call gets its own brace scope, so locals of one snippet cannot clash with another's when
  // the container splices them together. Dead slots skip it.
  return "\n\n{\n\tif (prt_is_alive(p.state))\n\t{\n\t\t" + call + "\n\t}\n}\n\n";
}

std::string particleEmitterCodeSnippet(const std::string& emitCall) {
  // atomicAdd returns the value before the decrement. With pending 3 and five dead slots, the
  // slots that read 3, 2 and 1 emit, while those reading 0 and -1 do not. So at most `pending`
  // births happen per dispatch.
  return "\n\n{\n\tif (!prt_is_alive(p.state))\n\t{\n\t\tint pending = atomicAdd({Name}_params.pending, -1);\n"
         "\t\tif (pending > 0)\n\t\t{\n\t\t\t" +
         emitCall + "\n\t\t}\n\t}\n}\n\n";
}

// ---- transforms ------------------------------------------------------------------------------

Matrix modifierNodeTransformScaled(const float* position, const float* radius) {
  // Passing null rotation leaves rotation out, so the matrix is only the "Radius" scale plus the
  // translation.
  return transformMatrix(position, nullptr, radius);
}

// ---- emission --------------------------------------------------------------------------------

int32_t particleEmissionPending(float rate, float delta, bool hasSource) {
  // These cases return before any multiplication, so a paused step (delta 0) or a node with no
  // source never emits.
  if (!hasSource || delta == 0.0f) return 0;
  // The product in double, so a huge rate cannot round into a wrong int; the fraction is lost.
  const double product = double(rate) * double(delta);
  // NaN, infinity, or a negative rate or delta all give 0.
  if (!std::isfinite(product) || product <= 0.0) return 0;
  // A product of 3e9 clamps to INT32_MAX. Below that, the cast truncates: rate 90 at delta 0.05
  // gives 4.5, and so 4.
  if (product >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return int32_t(product);
}

// ---- nodes -----------------------------------------------------------------------------------

ModifierResource* ParticleFamilyNode::MakeRecord(const std::string& recordName) {
  // The record starts with empty code and declarations and shares the node's parameter buffer.
  auto* made = new ParticleModifierResource(recordName, std::string(), std::string(), params);
  // The container reads this flag to run emitters' code before every modifier's.
  made->emitter = familyClass.emitter;
  return made;
}

void ParticleFamilyNode::InputChanged(int inputPinId) {
  if (!output) return;
  // Modifiers pass on only a change of their first input pin. With an empty list or a null first
  // pin, they pass on nothing. Emitters pass on a change of any pin.
  if (!familyClass.emitter && (allInputs.empty() || !allInputs.front() || allInputs.front()->id != inputPinId)) return;
  graphNotifyInputChanged(output->id);
}

Matrix ParticleFamilyNode::RegistrationMatrix() const {
  Matrix m;
  MatrixIdentity(&m);
  return m;
}

void ParticleFamilyNode::Process(RenderRegistry* registry, const FrameContext* frame) {
  // Without a frame, WriteBlock receives a null time step. The block is uploaded only when
  // WriteBlock reports that it wrote.
  if (WriteBlock(frame ? &frame->timestep : nullptr)) UploadBlock();
  if (Spatial() && registry) {
    const Matrix local = RegistrationMatrix();
    PassRegistration item(
        [this, local](Camera* camera, const Matrix* world, Renderer::Pass pass, const FrameContext& frame) {
          // With no world matrix, the callback falls back to the registration matrix.
          const Matrix placed = world ? *world : local;
          const float box[6] = {0, 0, 0, 0, 0, 0};
          debugDrawRegister(this, camera, local, placed, box, 1);
          // A second upload can follow within the callback, for fields that need the world matrix
          // or the callback's time step.
          if (DrawCallback(camera, placed, pass, frame.timestep)) UploadBlock();
        },
        this, local);
    item.kind = kPassKindDefault;
    item.placesOnly = true;  // the same block whatever the pass: written once a frame
    registry->passes.push_back(std::move(item));
  }
  // The record is republished on every Process, after any block writes.
  Republish();
}

void particleemitterfx::PutEmission(uint32_t rateOffset, uint32_t pendingOffset, float rate, float delta,
                                    bool hasSource) {
  // Unlike the int count, the float is neither truncated nor clamped. At rate 500 and delta 1/60,
  // this stores about 8.33 while the count is 8.
  PutFloat(rateOffset, rate * delta);
  PutInt(pendingOffset, particleEmissionPending(rate, delta, hasSource));
}
