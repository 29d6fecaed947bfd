// Shader snippet injection.
#include "engine/renderer/snippet_injection.h"

#include <fmt/format.h>

#include "engine/graph/component.h"
#include "engine/graph/graph_walks.h"
#include "engine/renderer/render_helpers.h"
#include "engine/scene/material.h"
#include "engine/shaders/shader.h"

namespace {
// `what` is "an VertexModifier or ModifierFactor" or "a ModifierFactor".
void fail(ModifierCodeBlocks* blocks, const Resource* record, const char* what) {
  // The blocks keep whatever earlier records added; the caller is expected to check failed and
  // read errorText.
  blocks->failed = true;
  // With a publishing component, the message names both the component and the record; otherwise it
  // names only the record.
  if (const EngineComponent* publisher = graphFindPublisher(record))
    blocks->errorText = fmt::format("Resource <{0}> : <{1}> in not {2} resource", publisher->name, record->name, what);
  else
    blocks->errorText = fmt::format("Resource <{0}> in not {1} resource", record->name, what);
}

void inject(const std::vector<Resource*>& records, int firstIndex, bool factorsOnly, ModifierCodeBlocks* blocks) {
  if (!blocks) return;
  // Every output is reset on entry, so a reused ModifierCodeBlocks never carries text, bindings or
  // an old error into this injection.
  blocks->params.clear();
  blocks->paramsBlock.clear();
  blocks->transformBlock.clear();
  blocks->errorText.clear();
  blocks->failed = false;
  const char* what = factorsOnly ? "a ModifierFactor" : "an VertexModifier or ModifierFactor";
  // The next name suffix advances only for records with a parameter buffer, so buffered,
  // unbuffered, buffered records get "VM0", "", "VM1"; an unbuffered record's "{Name}" becomes
  // empty.
  int n = firstIndex;
  // Set by a vertex modifier and cleared once the prefix is written, so only the first factor
  // after a vertex modifier gets the prefix; with factorsOnly no vertex modifier passes, so no
  // prefix appears.
  bool afterVertexModifier = false;
  for (Resource* record : records) {
    if (!record) continue;
    const bool typeAccepted = record->type == ResourceType_ModifierFactor ||
                              (!factorsOnly && record->type == ResourceType_VertexModifier);
    // A record of an accepted type that is not a modifier record cannot be read either.
    const auto* modifier = typeAccepted ? dynamic_cast<const ModifierResource*>(record) : nullptr;
    // A rejected type and a failed cast both stop injection at the first bad record; later records
    // are not read.
    if (!modifier) {
      fail(blocks, record, what);
      return;
    }
    const std::string name = modifier->params ? fmt::format("VM{0}", n) : std::string();
    if (modifier->type == ResourceType_ModifierFactor && afterVertexModifier) {
      blocks->transformBlock += kModifierFactorPrefix;
      afterVertexModifier = false;
    }
    // Both snippets of a record get the same name, so a call finds the parameter block its
    // declaration made.
    blocks->paramsBlock += replaceNamePlaceholder(modifier->declarations, name);
    blocks->transformBlock += replaceNamePlaceholder(modifier->code, name);
    if (modifier->params) {
      blocks->params[name] = bindWholeBuffer(modifier->params);
      ++n;
    }
    if (modifier->type == ResourceType_VertexModifier) afterVertexModifier = true;
  }
}
}  // namespace

std::string replaceNamePlaceholder(const std::string& text, const std::string& name) {
  static const std::string kPlaceholder = "{Name}";
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  // The search resumes in `text` after the placeholder, never in `out`, so a name containing
  // "{Name}" is not expanded again: "a{Name}b" with "VM0" gives "aVM0b".
  for (size_t at = text.find(kPlaceholder); at != std::string::npos; at = text.find(kPlaceholder, from)) {
    out.append(text, from, at - from);
    out += name;
    from = at + kPlaceholder.size();
  }
  out.append(text, from, std::string::npos);
  return out;
}

void injectVertexModifiers(const std::vector<Resource*>& records, ModifierCodeBlocks* blocks) {
  inject(records, 0, false, blocks);
}

void injectModifierFactors(const std::vector<Resource*>& records, int firstIndex, ModifierCodeBlocks* blocks) {
  inject(records, firstIndex, true, blocks);
}

void pasteModifierBlocks(Material* material, const ModifierCodeBlocks& vertex, const ModifierCodeBlocks* fragment) {
  if (!material) return;
  // The shadow program gets the same vertex blocks as the main program; a null fragment leaves the
  // fragment defines of both programs at their previous values.
  for (ShaderProgram* program : {material->mainProgram, material->shadowProgram}) {
    if (!program) continue;
    program->defines["INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK"] = vertex.paramsBlock;
    program->defines["INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK"] = vertex.transformBlock;
    if (!fragment) continue;
    program->defines["INLINE_FRAGMENT_MODIFIERS_PARAMS_BLOCK"] = fragment->paramsBlock;
    program->defines["INLINE_FRAGMENT_MODIFIERS_TRANSFORM_LOCAL_BLOCK"] = fragment->transformBlock;
  }
  // This is set even when neither program exists.
  material->rebuildCountdown = 1;
}
