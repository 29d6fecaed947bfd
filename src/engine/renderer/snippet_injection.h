#pragma once
// Splicing the GLSL snippets of linked modifier records into a drawing node's shaders.
//
// Vertex modifiers and modifier factors draw nothing: each publishes a ModifierResource holding
// a call snippet, a declaration snippet and a parameter buffer. A drawing node splices the
// snippets of the records linked to its modifier input, in link order, into two text blocks and
// binds their parameter buffers, each under a name unique within the draw ("VM0", "VM1", ...),
// which replaces the placeholder "{Name}" in the snippets. The node pastes the blocks into its
// material shaders at their "#inline" points and adds `params` to the draw's bindings. Main
// thread only; nothing here logs: a failure is reported in the blocks.
#include <functional>
#include <string>
#include <vector>

#include "engine/pipeline/grd_binding.h"
#include "engine/graph/resource.h"

struct GpuBuffer;
struct Material;

// The record on vertex-modifier (16), instance-modifier (20) and modifier-factor (22) outputs.
struct ModifierResource : Resource {
  ModifierResource(int32_t type_, std::string name_) : Resource(type_, std::move(name_)) {}
  std::string code;          // the call snippet; may hold "{Name}"
  std::string declarations;  // include line and parameter block declaration; may hold "{Name}"
  GpuBuffer* params = nullptr;  // may be null; owned by the publishing node
  // Optional, for a vertex modifier: writes to `out` (min x, y, z then max x, y, z) a box of the
  // consumer's object space that holds whatever the modifier makes of any vertex inside `in`,
  // with the node placed and set as in the running frame (valid once the frame's registrations
  // are placed); false when it cannot say. Null: it cannot say.
  std::function<bool(const float in[6], float out[6])> movedBounds;
};

struct ModifierCodeBlocks {
  ResourceSet params;          // the parameter buffers under their generated names
  std::string paramsBlock;     // the declarations, concatenated
  std::string transformBlock;  // the calls, concatenated
  bool failed = false;
  std::string errorText;
};

// Re-seeds the factor's position from the vertex input before a factor that follows a vertex
// modifier.
inline constexpr const char* kModifierFactorPrefix = "\n\n\tmodifier_factor.position = vtx_input.pos.xyz;\n\n";

// `text` with every "{Name}" replaced by `name`, left to right; an inserted name is not scanned
// again.
std::string replaceNamePlaceholder(const std::string& text, const std::string& name);
// Fills the blocks from vertex modifiers and modifier factors (null entries skipped), naming
// buffered records "VM0", "VM1", ... On a record of another type: failed, errorText names it,
// and the blocks keep what preceded it.
void injectVertexModifiers(const std::vector<Resource*>& records, ModifierCodeBlocks* blocks);
// The same for modifier factors only, naming from "VM{firstIndex}"; no prefix is inserted.
void injectModifierFactors(const std::vector<Resource*>& records, int firstIndex, ModifierCodeBlocks* blocks);
// Pastes `vertex` (and `fragment`, when given) into the material's main and shadow programs at
// their "#inline" points and marks the material for a rebuild. A null material takes nothing.
void pasteModifierBlocks(Material* material, const ModifierCodeBlocks& vertex, const ModifierCodeBlocks* fragment);
