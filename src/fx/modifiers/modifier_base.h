#pragma once
// What every modifier node shares: a node that does no GPU work of its own and publishes, on its
// one output, a ModifierResource (a call snippet, a declarations snippet and a parameter buffer
// holding its variables). Consumers (engine/renderer/snippet_injection.h) splice the snippets
// into the programs they generate and bind the buffer under the name they give the record.
//
//   class description ... ModifierClass: names, kind, block size, the two constant snippets
//   snippet frames ...... modifierCodeSnippet, modifierDeclarationsSnippet
//   shared variables .... "Modifier Function", "Influence Scope" and their option lists
//   packing ............. enums and bools as the block's ints
//   ModifierNode ........ creation steps, republishing, the slot table, the block writers
//
// Main thread only.
#include <cstdint>
#include <initializer_list>
#include <string>

#include "engine/core/math.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/renderer/render_registry.h"
#include "engine/renderer/snippet_injection.h"

struct Camera;
struct GpuBuffer;

// ---- class description -------------------------------------------------------------------

// How the parameter block is declared: a uniform block or a storage block.
enum class ModifierBlockKind : int { Uniform = 0, Storage = 1 };

// The constant part of a modifier class, built once per class (see the factor classes' Class()).
struct ModifierClass {
  std::string className;                           // "modifierfactornoisefx": the record's and buffer's name prefix
  int typeIndex = 0;                               // position in the component registry
  int resourceType = ResourceType_ModifierFactor;  // of the record and the output pin
  std::string pinName = "mf";                      // "mf", "vm" or "im"
  uint32_t blockSize = 0;                          // bytes the node writes; the buffer is this rounded up to 16
  std::string code;                                // the call snippet (modifierCodeSnippet)
  std::string declarations;                        // the declarations snippet (modifierDeclarationsSnippet)
};

// The description of a modifier factor (record 22 on "mf") from its parts.
ModifierClass modifierFactorClass(const char* className, int typeIndex, uint32_t blockSize, const std::string& call,
                                  std::initializer_list<const char*> includes, const char* paramsStruct,
                                  ModifierBlockKind kind = ModifierBlockKind::Uniform);

// The buffer size of a block: `blockSize` rounded up to a multiple of 16, so a block shorter
// than its std140 struct still covers the whole struct.
uint32_t modifierBufferSize(uint32_t blockSize);

// ---- snippet frames ------------------------------------------------------------------------

// "\n\n{\n\t" + call + "\n}\n\n".
std::string modifierCodeSnippet(const std::string& call);
// "\n\n", an "#include <path>" line per include, then the block "{Name}" holding one
// `paramsStruct` named "{Name}_params" (std140, row_major; uniform or buffer).
std::string modifierDeclarationsSnippet(std::initializer_list<const char*> includes, const char* paramsStruct,
                                        ModifierBlockKind kind);

// ---- shared variables ----------------------------------------------------------------------

// How a node's value is combined with the incoming factor (option index of "Modifier Function").
enum ModifierFunction : int {
  ModifierFunction_Keep = 0,
  ModifierFunction_Override = 1,
  ModifierFunction_Add = 2,
  ModifierFunction_Subtract = 3,
  ModifierFunction_Multiply = 4,
};
// Option index of "Influence Scope".
enum InfluenceScope : int {
  InfluenceScope_PerInstance = 0,
  InfluenceScope_Global = 1,
};

// "Keep", "Override", "Add", "Subtract", "Multiply", then null.
extern const char* kModifierFunctionOptions[6];
// "Per Instance", "Global", then null.
extern const char* kInfluenceScopeOptions[3];

// Registers "Modifier Function" into the current branch with that default option; never animatable.
void modifierRegisterFunction(Cvar* cvar, int defaultOption);
// Registers "Influence Scope" ("Per Instance" by default); never animatable.
void modifierRegisterInfluenceScope(Cvar* cvar);

// ---- packing -------------------------------------------------------------------------------

// An enum as its option index: the stored float truncated toward zero (2.9 gives 2).
int modifierEnumValue(const Cvar& cvar);
// A bool as 1 when the stored value is above 0.5, else 0.
int modifierBoolValue(const Cvar& cvar);

// ---- ModifierNode --------------------------------------------------------------------------

// Base of every modifier node. Derived classes declare their cvars, register them in
// RegisterVariables, write their block in WriteBlock (Process) or DrawCallback (the draw item),
// and are made with modifierCreate<T>.
//
// From creation on, the record holds the buffer and both snippets, so a consumer that generates
// its program before the node was first processed or loaded still splices a block that compiles.
class ModifierNode : public EngineComponent {
 public:
  ~ModifierNode() override;

  // 0: the node's own branch.
  CvarTreeNode* GetCvarTree() override { return cvarBranch; }
  // 2: forwards to InputChanged; 3: nothing.
  void InputConnected(int inputPinId) override { InputChanged(inputPinId); }
  void InputDisconnected(int) override {}
  void RebuildDependencies() override {}
  // 8: republish.
  void VariablesLoaded() override { Republish(); }
  // 9: WriteBlock and upload, queue the draw item (DrawCallback), republish.
  void Process(RenderRegistry* registry, const Timestep* timestep) override;
  bool VariableResourceReplaced(Cvar*, Resource*, Resource*) override { return false; }
  bool IsProcessedOnDemand() override { return true; }
  bool QueryUnused() override { return true; }

  // Points the record at the buffer and copies both constant snippets into it again.
  void Republish();

  // The host copy of the block (modifierBufferSize bytes, zero until written).
  const uint8_t* Block() const;
  uint32_t BlockBytes() const;

  // Writers into the host copy at a byte offset; a write past the buffer is dropped.
  void PutFloat(uint32_t offset, float value);
  void PutInt(uint32_t offset, int32_t value);
  void PutVec3(uint32_t offset, const float* xyz);
  // The 16 floats in the engine's Matrix order (the block's row_major layout reads them so).
  void PutMatrix(uint32_t offset, const Matrix& m);
  void PutEnum(uint32_t offset, const Cvar& cvar) { PutInt(offset, modifierEnumValue(cvar)); }
  void PutBool(uint32_t offset, const Cvar& cvar) { PutInt(offset, modifierBoolValue(cvar)); }
  // Uploads the whole host copy.
  void UploadBlock();

  const ModifierClass& modifierClass;
  ModifierResource* record = nullptr;  // lives as long as the node
  OutputPin* output = nullptr;
  GpuBuffer* params = nullptr;  // "{class}/{name}", created once
  CvarTreeNode* cvarBranch = nullptr;

 protected:
  ModifierNode(const ModifierClass& cls, const std::string& name);

  // Creation step 3 and 4: registers the class's variables into the current branch in the
  // class's order and marks the animatable ones.
  virtual void RegisterVariables() = 0;
  // Writes the block from the variables in Process; nodes that write it in their draw callback
  // leave this empty. The base uploads after it when it returns true.
  virtual bool WriteBlock() { return false; }
  // The draw item's callback (camera or light, resolved matrix, pass).
  virtual void DrawCallback(Camera*, const Matrix&, Renderer::Pass) {}
  // The draw item's matrix: the node's own transform for spatial nodes, else the identity.
  virtual Matrix RegistrationMatrix() const;

  // Creation steps 2 to 9, after the derived object exists (they call RegisterVariables).
  void Build();

  template <class T>
  friend EngineComponent* modifierCreate(const std::string& name);
};

// The create function of a modifier class: constructs T(name) and runs the creation steps.
template <class T>
EngineComponent* modifierCreate(const std::string& name) {
  T* node = new T(name);
  node->Build();
  return node;
}
