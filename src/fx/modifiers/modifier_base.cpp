// The modifier nodes' common structure.
//
//   classes and snippets .. modifierFactorClass, modifierCodeSnippet, modifierDeclarationsSnippet
//   shared variables ...... option lists, registration, packing
//   ModifierNode .......... creation, republishing, Process, block writers
#include "fx/modifiers/modifier_base.h"

#include <cstring>

#include "engine/api/grd_buffer.h"

// ---- classes and snippets ----------------------------------------------------------------

uint32_t modifierBufferSize(uint32_t blockSize) { return (blockSize + 15u) & ~15u; }

std::string modifierCodeSnippet(const std::string& call) { return "\n\n{\n\t" + call + "\n}\n\n"; }

std::string modifierDeclarationsSnippet(std::initializer_list<const char*> includes, const char* paramsStruct,
                                        ModifierBlockKind kind) {
  std::string text = "\n\n";
  for (const char* path : includes) text += std::string("#include <") + path + ">\n";
  text += "\nlayout (std140, row_major) ";
  text += kind == ModifierBlockKind::Storage ? "buffer" : "uniform";
  text += " {Name}\n{\n\t";
  text += paramsStruct;
  text += " {Name}_params;\n};\n\n";
  return text;
}

ModifierClass modifierFactorClass(const char* className, int typeIndex, uint32_t blockSize, const std::string& call,
                                  std::initializer_list<const char*> includes, const char* paramsStruct,
                                  ModifierBlockKind kind) {
  ModifierClass c;
  c.className = className;
  c.typeIndex = typeIndex;
  c.resourceType = ResourceType_ModifierFactor;
  c.pinName = "mf";
  c.blockSize = blockSize;
  c.code = modifierCodeSnippet(call);
  c.declarations = modifierDeclarationsSnippet(includes, paramsStruct, kind);
  return c;
}

// ---- shared variables --------------------------------------------------------------------

const char* kModifierFunctionOptions[6] = {"Keep", "Override", "Add", "Subtract", "Multiply", nullptr};
const char* kInfluenceScopeOptions[3] = {"Per Instance", "Global", nullptr};

void modifierRegisterFunction(Cvar* cvar, int defaultOption) {
  CvarTreeRegisterEnum(cvar, "Modifier Function", kModifierFunctionOptions, defaultOption);
  cvar->animatable = false;
}

void modifierRegisterInfluenceScope(Cvar* cvar) {
  CvarTreeRegisterEnum(cvar, "Influence Scope", kInfluenceScopeOptions, InfluenceScope_PerInstance);
  cvar->animatable = false;
}

int modifierEnumValue(const Cvar& cvar) { return CvarValueToInt(cvar.value[0]); }

int modifierBoolValue(const Cvar& cvar) { return cvar.value[0] > 0.5f ? 1 : 0; }

// ---- ModifierNode ------------------------------------------------------------------------

ModifierNode::ModifierNode(const ModifierClass& cls, const std::string& name)
    : EngineComponent(cls.typeIndex, name), modifierClass(cls) {}

void ModifierNode::Build() {
  // The node's own branch, current while the variables register.
  cvarBranch = new CvarTreeNode(name, nullptr);
  CvarTreeNode* previous = cvarTreeCurrent;
  cvarTreeCurrent = cvarBranch;
  // 3, 4. The class's variables in its order, animatable ones marked.
  RegisterVariables();
  // Back to where registration was before; the branch belongs to the node.
  cvarTreeCurrent = previous ? previous : &cvarTreeRoot;
  cvarBranch->owner = this;
  // The buffer, named and sized once; its name does not follow renames.
  const std::string recordName = modifierClass.className + "/" + name;
  params = gpubufferCreate(recordName.c_str(), modifierBufferSize(modifierClass.blockSize));
  // 7, 8. The record on the output pin.
  record = new ModifierResource(modifierClass.resourceType, recordName);
  output = AddOutputPin(modifierClass.pinName, modifierClass.resourceType);
  output->record = record;
  // Published from the start: the snippets never depend on the variables, and a record
  // without its buffer would be spliced under the empty name.
  Republish();
  // Spatial nodes take children and offer their entity.
  AddChildInputPin();
  AddEntityOutputPin();
  UpdatePinLists();
}

ModifierNode::~ModifierNode() {
  if (output && output->record == record) output->record = nullptr;
  delete record;
  gpubufferDestroy(params);
  delete cvarBranch;
}

void ModifierNode::Republish() {
  if (!record) return;
  record->params = params;
  record->code = modifierClass.code;
  record->declarations = modifierClass.declarations;
}

Matrix ModifierNode::RegistrationMatrix() const {
  Matrix m;
  MatrixIdentity(&m);
  return m;
}

void ModifierNode::Process(RenderRegistry* registry, const Timestep*) {
  if (WriteBlock()) UploadBlock();
  if (registry) {
    PassRegistration item(
        [this](Camera* camera, const Matrix* world, Renderer::Pass pass, Timestep) {
          Matrix identity;
          MatrixIdentity(&identity);
          DrawCallback(camera, world ? *world : identity, pass);
        },
        this, RegistrationMatrix());
    item.kind = kPassKindDefault;
    registry->passes.push_back(std::move(item));
  }
  Republish();
}

const uint8_t* ModifierNode::Block() const { return params ? params->hostCopy : nullptr; }

uint32_t ModifierNode::BlockBytes() const { return params ? uint32_t(params->size) : 0u; }

namespace {
bool fits(const GpuBuffer* buffer, uint32_t offset, uint32_t bytes) {
  return buffer && buffer->hostCopy && uint64_t(offset) + bytes <= buffer->size;
}
}  // namespace

void ModifierNode::PutFloat(uint32_t offset, float value) {
  if (!fits(params, offset, 4)) return;
  std::memcpy(params->hostCopy + offset, &value, 4);
  params->dirty = 1;
}

void ModifierNode::PutInt(uint32_t offset, int32_t value) {
  if (!fits(params, offset, 4)) return;
  std::memcpy(params->hostCopy + offset, &value, 4);
  params->dirty = 1;
}

void ModifierNode::PutVec3(uint32_t offset, const float* xyz) {
  if (!fits(params, offset, 12)) return;
  std::memcpy(params->hostCopy + offset, xyz, 12);
  params->dirty = 1;
}

void ModifierNode::PutMatrix(uint32_t offset, const Matrix& m) {
  if (!fits(params, offset, 64)) return;
  std::memcpy(params->hostCopy + offset, m.m, 64);
  params->dirty = 1;
}

void ModifierNode::UploadBlock() {
  if (!params || !params->hostCopy) return;
  gpubufferUpdate(params, 0, params->size, params->hostCopy);
}
