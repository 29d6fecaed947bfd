// The modifier nodes' common structure.
//
//   classes and snippets .. modifierFactorClass, modifierCodeSnippet
//   shared variables ...... option lists, registration
//   ModifierNode .......... Process
#include "fx/modifiers/modifier_base.h"

// ---- classes and snippets ----------------------------------------------------------------

std::string modifierCodeSnippet(const std::string& call) { return "\n\n{\n\t" + call + "\n}\n\n"; }

// Factor classes publish as ResourceType_ModifierFactor on the "mf" pin. The block kind defaults
// to Uniform, which the clamp factor uses.
ModifierClass modifierFactorClass(const char* className, int typeIndex, uint32_t blockSize, const std::string& call,
                                  std::initializer_list<const char*> includes, const char* paramsStruct,
                                  SnippetBlockKind kind) {
  ModifierClass c;
  c.className = className;
  c.typeIndex = typeIndex;
  c.resourceType = ResourceType_ModifierFactor;
  c.pinName = "mf";
  c.blockSize = blockSize;
  // The call is wrapped in its own braces between blank lines, so each node's spliced call sits in
  // a separate scope.
  c.code = modifierCodeSnippet(call);
  c.declarations = snippetDeclarations(includes, paramsStruct, kind);
  return c;
}

// ---- shared variables --------------------------------------------------------------------

const char* kModifierFunctionOptions[6] = {"Keep", "Override", "Add", "Subtract", "Multiply", nullptr};
// Null-terminated. Index 0 matches InfluenceScope_PerInstance, the default used below.
const char* kInfluenceScopeOptions[3] = {"Per Instance", "Global", nullptr};

void modifierRegisterFunction(Cvar* cvar, int defaultOption) {
  CvarTreeRegisterEnum(cvar, "Modifier Function", kModifierFunctionOptions, defaultOption);
  // Set after registration, so the variable ends up not animatable whatever the register call
  // left.
  cvar->animatable = false;
}

void modifierRegisterInfluenceScope(Cvar* cvar) {
  CvarTreeRegisterEnum(cvar, "Influence Scope", kInfluenceScopeOptions, InfluenceScope_PerInstance);
  cvar->animatable = false;
}

// ---- ModifierNode ------------------------------------------------------------------------

Matrix ModifierNode::RegistrationMatrix() const {
  // The identity, for nodes with no spatial placement; spatial nodes override this.
  Matrix m;
  MatrixIdentity(&m);
  return m;
}

void ModifierNode::Process(RenderRegistry* registry, const FrameContext*) {
  // The block is uploaded only when the derived class wrote it. Nodes that fill it in DrawCallback
  // keep the base WriteBlock, which returns false.
  if (WriteBlock()) UploadBlock();
  // With no registry, no draw item is queued, so DrawCallback does not run and blocks written
  // there stay unchanged that frame.
  if (registry) {
    PassRegistration item(
        [this](Camera* camera, const Matrix* world, Renderer::Pass pass, const FrameContext&) {
          Matrix identity;
          MatrixIdentity(&identity);
          // A null world matrix falls back to the identity, so DrawCallback always gets a valid
          // reference.
          DrawCallback(camera, world ? *world : identity, pass);
        },
        this, RegistrationMatrix());
    item.kind = kPassKindDefault;
    item.placesOnly = true;  // the same block whatever the pass: written once a frame
    registry->passes.push_back(std::move(item));
  }
  // Republish runs last, after the block has been written and any upload done.
  Republish();
}
