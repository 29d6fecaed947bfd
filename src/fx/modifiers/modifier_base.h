#pragma once
// What every modifier node shares: a snippet node (fx/common/snippet_node.h) that publishes, on
// its one output, a ModifierResource (a call snippet, a declarations snippet and a parameter
// buffer holding its variables). Consumers (engine/renderer/snippet_injection.h) splice the
// snippets into the programs they generate and bind the buffer under the name they give the record.
//
//   class description ... ModifierClass: names, kind, block size, the two constant snippets
//   snippet frames ...... modifierCodeSnippet (the declarations: snippetDeclarations)
//   shared variables .... "Modifier Function", "Influence Scope" and their option lists
//   ModifierNode ........ the pass registration each frame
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
#include "fx/common/snippet_node.h"

struct Camera;
struct GpuBuffer;

// ---- class description -------------------------------------------------------------------

// The constant part of a modifier class, built once per class (see the factor classes' Class()).
using ModifierClass = SnippetClass;

// The description of a modifier factor (record 22 on "mf") from its parts.
ModifierClass modifierFactorClass(const char* className, int typeIndex, uint32_t blockSize, const std::string& call,
                                  std::initializer_list<const char*> includes, const char* paramsStruct,
                                  SnippetBlockKind kind = SnippetBlockKind::Uniform);

// ---- snippet frames ------------------------------------------------------------------------

// "\n\n{\n\t" + call + "\n}\n\n".
std::string modifierCodeSnippet(const std::string& call);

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

// ---- ModifierNode --------------------------------------------------------------------------

// Base of every modifier node. Derived classes declare their cvars, register them in
// RegisterVariables, write their block in WriteBlock (Process) or DrawCallback (the draw item),
// and are made with modifierCreate<T>.
class ModifierNode : public SnippetNode {
 public:
  // WriteBlock and upload, queue the draw item (DrawCallback), republish.
  void Process(RenderRegistry* registry, const FrameContext* frame) override;

  const ModifierClass& modifierClass;

 protected:
  ModifierNode(const ModifierClass& cls, const std::string& name) : SnippetNode(cls, name), modifierClass(cls) {}

  // Writes the block from the variables in Process; nodes that write it in their draw callback
  // leave this empty. The base uploads after it when it returns true.
  virtual bool WriteBlock() { return false; }
  // The draw item's callback (camera or light, resolved matrix, pass).
  virtual void DrawCallback(Camera*, const Matrix&, Renderer::Pass) {}
  // The draw item's matrix: the node's own transform for spatial nodes, else the identity.
  virtual Matrix RegistrationMatrix() const;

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
