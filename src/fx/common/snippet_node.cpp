// The snippet nodes' common structure: the class description's helpers, creation,
// republishing and the block writers.
#include "fx/common/snippet_node.h"

#include <cstring>

#include "engine/api/grd_buffer.h"

// ---- class description ---------------------------------------------------------------------

uint32_t snippetBufferSize(uint32_t blockSize) { return (blockSize + 15u) & ~15u; }

std::string snippetDeclarations(std::initializer_list<const char*> includes, const char* paramsStruct,
                                SnippetBlockKind kind) {
  std::string text = "\n\n";
  for (const char* path : includes) text += std::string("#include <") + path + ">\n";
  text += "\nlayout (std140, row_major) ";
  text += kind == SnippetBlockKind::Storage ? "buffer" : "uniform";
  text += " {Name}\n{\n\t";
  text += paramsStruct;
  text += " {Name}_params;\n};\n\n";
  return text;
}

int snippetEnumValue(const Cvar& cvar) { return CvarValueToInt(cvar.value[0]); }

int snippetBoolValue(const Cvar& cvar) { return cvar.value[0] > 0.5f ? 1 : 0; }

// ---- SnippetNode ---------------------------------------------------------------------------

SnippetNode::SnippetNode(const SnippetClass& cls, const std::string& name)
    : EngineComponent(cls.typeIndex, name),
      snippetClass(cls),
      uniformBlock(cls.declarations.find("row_major) uniform ") != std::string::npos) {}

ModifierResource* SnippetNode::MakeRecord(const std::string& recordName) {
  return new ModifierResource(snippetClass.resourceType, recordName);
}

void SnippetNode::Build() {
  // The node's own branch, current while the variables register.
  cvarBranch = new CvarTreeNode(name, nullptr);
  CvarTreeNode* previous = cvarTreeCurrent;
  cvarTreeCurrent = cvarBranch;
  RegisterVariables();
  // Back to where registration was before; the branch belongs to the node.
  cvarTreeCurrent = previous ? previous : &cvarTreeRoot;
  cvarBranch->owner = this;
  // The buffer and the record, named and sized once; the names do not follow renames.
  const std::string recordName = snippetClass.className + "/" + name;
  params = gpubufferCreate(recordName.c_str(), snippetBufferSize(snippetClass.blockSize));
  record = MakeRecord(recordName);
  output = AddOutputPin(snippetClass.pinName, snippetClass.resourceType);
  output->record = record;
  AddInputs();
  // Published from the start: the snippets never depend on the variables, and a record
  // without its buffer would be spliced under the empty name.
  Republish();
  // A node with a placement takes children and offers its entity (both ask for the placement).
  AddChildInputPin();
  AddEntityOutputPin();
  UpdatePinLists();
}

SnippetNode::~SnippetNode() {
  if (output && output->record == record) output->record = nullptr;
  delete record;
  gpubufferDestroy(params);
  delete cvarBranch;
}

void SnippetNode::Republish() {
  if (!record) return;
  record->params = params;
  record->code = snippetClass.code;
  record->declarations = snippetClass.declarations;
}

const uint8_t* SnippetNode::Block() const { return params ? params->hostCopy : nullptr; }

uint32_t SnippetNode::BlockBytes() const { return params ? uint32_t(params->size) : 0u; }

namespace {
void put(GpuBuffer* buffer, uint32_t offset, const void* data, uint32_t bytes) {
  if (!buffer || !buffer->hostCopy || uint64_t(offset) + bytes > buffer->size) return;
  std::memcpy(buffer->hostCopy + offset, data, bytes);
  buffer->dirty = 1;
}
}  // namespace

void SnippetNode::PutFloat(uint32_t offset, float value) { put(params, offset, &value, 4); }
void SnippetNode::PutInt(uint32_t offset, int32_t value) { put(params, offset, &value, 4); }
void SnippetNode::PutVec3(uint32_t offset, const float* xyz) { put(params, offset, xyz, 12); }
void SnippetNode::PutVec4(uint32_t offset, const float* xyzw) { put(params, offset, xyzw, 16); }
void SnippetNode::PutMatrix(uint32_t offset, const Matrix& m) { put(params, offset, m.m, 64); }

void SnippetNode::UploadBlock() {
  if (!params || !params->hostCopy) return;
  const uint8_t* block = params->hostCopy;
  // A uniform block holds what was last uploaded while nothing else wrote the buffer since (shaders
  // may write a storage block).
  if (uniformBlock && uploadedWrites == params->writes && uploadedBlock.size() == params->size &&
      std::memcmp(uploadedBlock.data(), block, params->size) == 0)
    return;
  gpubufferUpdate(params, 0, params->size, block);
  if (uniformBlock) uploadedBlock.assign(block, block + params->size);
  uploadedWrites = params->writes;
}
