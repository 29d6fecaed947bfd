#pragma once
// What every snippet node shares (the shader modifiers and factors, the particle emitters and
// modifiers): a node that does no GPU work of its own and publishes, on its one output, a
// ModifierResource holding a call snippet, a declarations snippet and a parameter buffer filled
// from its variables. Consumers (engine/renderer/snippet_injection.h, the particle container)
// splice the snippets into the programs they generate and bind the buffer under the name they
// give the record.
//
//   class description ... SnippetClass, the buffer rounding, the declarations frame
//   SnippetNode ......... creation, republishing, the block writers
//
// Blocks are written into the buffer's host copy as 4-byte floats and ints at fixed offsets (an
// enum as its option index, a bool as 0 or 1) and uploaded whole. Main thread only.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/core/math.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/renderer/snippet_injection.h"

struct GpuBuffer;

// ---- class description ---------------------------------------------------------------------

// How the parameter block is declared: a uniform block or a storage block.
enum class SnippetBlockKind : int { Uniform = 0, Storage = 1 };

// The constant part of a snippet-node class, built once per class (see the classes' Class()).
struct SnippetClass {
  std::string className;                           // "modifierfactornoisefx": the record's and buffer's name prefix
  int typeIndex = 0;                               // position in the component registry
  int resourceType = ResourceType_ModifierFactor;  // of the record and the output pin
  std::string pinName = "mf";                      // the output's name
  uint32_t blockSize = 0;                          // bytes the node writes; the buffer is this rounded up to 16
  std::string code;                                // the call snippet
  std::string declarations;                        // the declarations snippet (snippetDeclarations)
};

// The buffer size of a block: `blockSize` rounded up to a multiple of 16, so a block shorter
// than its std140 struct still covers the whole struct.
uint32_t snippetBufferSize(uint32_t blockSize);

// "\n\n", an "#include <path>" line per include, then "\n\nlayout (std140, row_major) " +
// "buffer"/"uniform" + " {Name}\n{\n\t" + paramsStruct + " {Name}_params;\n};\n\n".
std::string snippetDeclarations(std::initializer_list<const char*> includes, const char* paramsStruct,
                                SnippetBlockKind kind);

// An enum as its option index: the stored float truncated toward zero (2.9 gives 2).
int snippetEnumValue(const Cvar& cvar);
// A bool as 1 when the stored value is above 0.5, else 0.
int snippetBoolValue(const Cvar& cvar);

// ---- SnippetNode ---------------------------------------------------------------------------

// Base of every snippet node. Derived classes declare their cvars, register them in
// RegisterVariables, write their block in Process or their pass callback, and are made by a
// create function that constructs the object and then calls Build.
//
// From creation on, the record holds the buffer and both snippets, so a consumer that generates
// its program before the node was first processed or loaded still splices a block that compiles.
class SnippetNode : public EngineComponent {
 public:
  ~SnippetNode() override;

  // The node's own branch.
  CvarTreeNode* GetCvarTree() override { return cvarBranch; }
  // A connection forwards to InputChanged; a disconnection does nothing.
  void InputConnected(int inputPinId) override { InputChanged(inputPinId); }
  void InputDisconnected(int) override {}
  void RebuildDependencies() override {}
  // Loaded variables change no snippet: republish.
  void VariablesLoaded() override { Republish(); }
  bool VariableResourceReplaced(Cvar*, Resource*, Resource*) override { return false; }
  bool IsProcessedOnDemand() override { return true; }
  bool QueryUnused() override { return true; }

  // Points the record at the buffer and copies both constant snippets into it again.
  void Republish();

  // The host copy of the block (snippetBufferSize bytes, zero until written).
  const uint8_t* Block() const;
  uint32_t BlockBytes() const;

  // Writers into the host copy at a byte offset; a write past the buffer is dropped.
  void PutFloat(uint32_t offset, float value);
  void PutInt(uint32_t offset, int32_t value);
  void PutVec3(uint32_t offset, const float* xyz);
  void PutVec4(uint32_t offset, const float* xyzw);
  // The 16 floats in the engine's Matrix order (the block's row_major layout reads them so).
  void PutMatrix(uint32_t offset, const Matrix& m);
  void PutEnum(uint32_t offset, const Cvar& cvar) { PutInt(offset, snippetEnumValue(cvar)); }
  void PutBool(uint32_t offset, const Cvar& cvar) { PutInt(offset, snippetBoolValue(cvar)); }
  // Uploads the whole host copy, unless a uniform block holds it already (the block is written
  // for each pass that draws the node, and an upload waits for every pass recorded before it).
  void UploadBlock();

  const SnippetClass& snippetClass;
  ModifierResource* record = nullptr;  // lives as long as the node
  OutputPin* output = nullptr;
  GpuBuffer* params = nullptr;  // "{class}/{name}", created once
  CvarTreeNode* cvarBranch = nullptr;
  const bool uniformBlock;             // the class declares a uniform block (shaders cannot write it)
  std::vector<uint8_t> uploadedBlock;  // a uniform block's host copy as last uploaded
  uint32_t uploadedWrites = 0;         // the buffer's write count after that upload

 protected:
  SnippetNode(const SnippetClass& cls, const std::string& name);

  // Registers the class's variables into the current branch in the class's order and marks the
  // animatable ones.
  virtual void RegisterVariables() = 0;
  // The record published on the output, under `recordName`; a plain ModifierResource of the
  // class's type unless the family's record carries more.
  virtual ModifierResource* MakeRecord(const std::string& recordName);
  // Adds the class's input pins (after the output); most classes have none.
  virtual void AddInputs() {}

  // The creation steps after the derived object exists (they call RegisterVariables, MakeRecord
  // and AddInputs): the branch and its variables, the buffer, the record on the output, the
  // inputs, the first publication, and the "child" and "entity" pins of a node with a placement.
  void Build();
};
