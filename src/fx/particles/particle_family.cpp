// The particle emitters' and modifiers' common structure.
//
//   record and snippets .. ParticleModifierResource, the snippet frames
//   transforms ........... the node matrices
//   emission ............. the pending count
//   nodes ................ creation, republishing, Process, block writers
#include "fx/particles/particle_family.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/api/grd_buffer.h"
#include "engine/graph/graph_walks.h"
#include "engine/scene/debug_draw.h"

// ---- record and snippets -------------------------------------------------------------------

ParticleModifierResource::ParticleModifierResource(std::string name_, std::string code_, std::string declarations_,
                                                   GpuBuffer* params_)
    : ModifierResource(ResourceType_ParticleModifier, std::move(name_)) {
  code = std::move(code_);
  declarations = std::move(declarations_);
  params = params_;
}

std::string particleModifierCodeSnippet(const std::string& call) {
  return "\n\n{\n\tif (prt_is_alive(p.state))\n\t{\n\t\t" + call + "\n\t}\n}\n\n";
}

std::string particleEmitterCodeSnippet(const std::string& emitCall) {
  return "\n\n{\n\tif (!prt_is_alive(p.state))\n\t{\n\t\tint pending = atomicAdd({Name}_params.pending, -1);\n"
         "\t\tif (pending > 0)\n\t\t{\n\t\t\t" +
         emitCall + "\n\t\t}\n\t}\n}\n\n";
}

std::string particleDeclarationsSnippet(std::initializer_list<const char*> includes, const char* paramsStruct,
                                        ParticleBlockKind kind) {
  std::string text = "\n\n";
  for (const char* path : includes) text += std::string("#include <") + path + ">\n";
  text += "\nlayout (std140, row_major) ";
  text += kind == ParticleBlockKind::Storage ? "buffer" : "uniform";
  text += " {Name}\n{\n\t";
  text += paramsStruct;
  text += " {Name}_params;\n};\n\n";
  return text;
}

uint32_t particleBlockBufferSize(uint32_t blockSize) { return (blockSize + 15u) & ~15u; }

// ---- transforms ------------------------------------------------------------------------------

Matrix modifierNodeTransformScaled(const float* position, const float* radius) {
  Matrix m;
  MatrixIdentity(&m);
  if (radius) {
    m[0] = radius[0];
    m[5] = radius[1];
    m[10] = radius[2];
  }
  if (position) {
    m[3] = position[0];
    m[7] = position[1];
    m[11] = position[2];
  }
  return m;
}

Matrix modifierNodeTransform(const ParticleFamilyNode& node) {
  return modifierNodeTransformScaled(node.positionVariable ? node.positionVariable->value : nullptr, nullptr);
}

Matrix modifierNodeTransformScaled(const ParticleFamilyNode& node) {
  return modifierNodeTransformScaled(node.positionVariable ? node.positionVariable->value : nullptr,
                                     node.radiusVariable ? node.radiusVariable->value : nullptr);
}

// ---- emission --------------------------------------------------------------------------------

int32_t particleEmissionPending(float rate, float delta, bool hasSource) {
  if (!hasSource || delta == 0.0f) return 0;
  // The product in double, so a huge rate cannot round into a wrong int; the fraction is lost.
  const double product = double(rate) * double(delta);
  if (!std::isfinite(product) || product <= 0.0) return 0;
  if (product >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return int32_t(product);
}

// ---- nodes -----------------------------------------------------------------------------------

ParticleFamilyNode::ParticleFamilyNode(const ParticleFamilyClass& cls, const std::string& name)
    : EngineComponent(cls.typeIndex, name), familyClass(cls) {}

void ParticleFamilyNode::Build() {
  // The node's own branch, current while the variables register.
  cvarBranch = new CvarTreeNode(name, nullptr);
  CvarTreeNode* previous = cvarTreeCurrent;
  cvarTreeCurrent = cvarBranch;
  RegisterVariables();
  cvarTreeCurrent = previous ? previous : &cvarTreeRoot;
  cvarBranch->owner = this;
  // The buffer and the record, named once; the names do not follow renames.
  const std::string recordName = familyClass.className + "/" + name;
  params = gpubufferCreate(recordName.c_str(), particleBlockBufferSize(familyClass.blockSize));
  record = new ParticleModifierResource(recordName, std::string(), std::string(), params);
  output = AddOutputPin("modifier", ResourceType_ParticleModifier);
  output->record = record;
  AddInputs();
  // Published from the start, so a container that builds before the first frame splices a block
  // that compiles.
  Republish();
  Cvar *position = nullptr, *rotation = nullptr, *scale = nullptr;
  if (GetTransformVariables(position, rotation, scale)) {
    AddChildInputPin();
    AddEntityOutputPin();
  }
  UpdatePinLists();
}

ParticleFamilyNode::~ParticleFamilyNode() {
  if (output && output->record == record) output->record = nullptr;
  delete record;
  gpubufferDestroy(params);
  delete cvarBranch;
}

void ParticleFamilyNode::Republish() {
  if (!record) return;
  record->params = params;
  record->code = familyClass.code;
  record->declarations = familyClass.declarations;
}

void ParticleFamilyNode::InputChanged(int inputPinId) {
  if (!output) return;
  if (!familyClass.emitter && (allInputs.empty() || !allInputs.front() || allInputs.front()->id != inputPinId)) return;
  graphNotifyInputChanged(output->id);
}

Matrix ParticleFamilyNode::RegistrationMatrix() const {
  Matrix m;
  MatrixIdentity(&m);
  return m;
}

void ParticleFamilyNode::Process(RenderRegistry* registry, const Timestep* timestep) {
  if (WriteBlock(timestep)) UploadBlock();
  if (Spatial() && registry) {
    const Matrix local = RegistrationMatrix();
    PassRegistration item(
        [this, local](Camera* camera, const Matrix* world, Renderer::Pass pass, Timestep step) {
          const Matrix placed = world ? *world : local;
          const float box[6] = {0, 0, 0, 0, 0, 0};
          debugDrawRegister(this, camera, local, placed, box, 1);
          if (DrawCallback(camera, placed, pass, step)) UploadBlock();
        },
        this, local);
    item.kind = kPassKindDefault;
    registry->passes.push_back(std::move(item));
  }
  Republish();
}

const uint8_t* ParticleFamilyNode::Block() const { return params ? params->hostCopy : nullptr; }

uint32_t ParticleFamilyNode::BlockBytes() const { return params ? uint32_t(params->size) : 0u; }

namespace {
bool fits(const GpuBuffer* buffer, uint32_t offset, uint32_t bytes) {
  return buffer && buffer->hostCopy && uint64_t(offset) + bytes <= buffer->size;
}

void put(GpuBuffer* buffer, uint32_t offset, const void* data, uint32_t bytes) {
  if (!fits(buffer, offset, bytes)) return;
  std::memcpy(buffer->hostCopy + offset, data, bytes);
  buffer->dirty = 1;
}
}  // namespace

void ParticleFamilyNode::PutFloat(uint32_t offset, float value) { put(params, offset, &value, 4); }
void ParticleFamilyNode::PutInt(uint32_t offset, int32_t value) { put(params, offset, &value, 4); }
void ParticleFamilyNode::PutVec3(uint32_t offset, const float* xyz) { put(params, offset, xyz, 12); }
void ParticleFamilyNode::PutVec4(uint32_t offset, const float* xyzw) { put(params, offset, xyzw, 16); }
void ParticleFamilyNode::PutMatrix(uint32_t offset, const Matrix& m) { put(params, offset, m.m, 64); }
void ParticleFamilyNode::PutEnum(uint32_t offset, const Cvar& cvar) { PutInt(offset, CvarValueToInt(cvar.value[0])); }
void ParticleFamilyNode::PutBool(uint32_t offset, const Cvar& cvar) { PutInt(offset, cvar.value[0] > 0.5f ? 1 : 0); }

void ParticleFamilyNode::UploadBlock() {
  if (!params || !params->hostCopy) return;
  gpubufferUpdate(params, 0, params->size, params->hostCopy);
}

void particleemitterfx::PutEmission(uint32_t rateOffset, uint32_t pendingOffset, float rate, float delta,
                                    bool hasSource) {
  PutFloat(rateOffset, rate * delta);
  PutInt(pendingOffset, particleEmissionPending(rate, delta, hasSource));
}
