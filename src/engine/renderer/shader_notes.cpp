/*
 * Turns rename notes of a built program into inspector labels on a cvar branch. words splits a
 * note into word spans; shader_notes_apply_renames requires "rename" as the first word, looks up
 * the second word as a cvar of the branch, and sets that cvar's label to the note from its third
 * word on. shader_notes_update_labels either clears the labels of the names it is given, when the
 * program is missing or failed, or applies the fragment stage's notes.
 */
#include "engine/renderer/shader_notes.h"

#include "engine/graph/cvar.h"
#include "engine/shaders/shader.h"

namespace {
// Start and end offsets of the space-separated words of a note.
std::vector<std::pair<size_t, size_t>> words(const std::string& text) {
  // Only the space character separates words; a tab stays inside a word, and a run of spaces
  // yields no empty word.
  std::vector<std::pair<size_t, size_t>> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size()) break;
    const size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    out.emplace_back(start, i);
  }
  return out;
}
}  // namespace

int shader_notes_apply_renames(const std::vector<std::string>& notes, CvarTreeNode* branch) {
  if (!branch) return 0;
  int renamed = 0;
  for (const std::string& note : notes) {
    const auto w = words(note);
    if (w.size() < 3 || note.substr(w[0].first, w[0].second - w[0].first) != "rename") continue;
    Cvar* cvar = CvarTreeFindVariable(note.substr(w[1].first, w[1].second - w[1].first), branch);
    if (!cvar) continue;
    // The substring runs from the third word's start to the note's end, so "rename P1 Ring width "
    // gives the label "Ring width " with its trailing space.
    cvar->label = note.substr(w[2].first);
    ++renamed;
  }
  return renamed;
}

void shader_notes_update_labels(const ShaderProgram* program, CvarTreeNode* branch,
                                const std::vector<std::string>& clearedNames) {
  if (!branch) return;
  // A program without a fragment stage is handled like a failed one, so labels from an earlier
  // build are cleared.
  if (!program || program->error || !program->fragment) {
    for (const std::string& name : clearedNames)
      if (Cvar* cvar = CvarTreeFindVariable(name, branch)) cvar->label.clear();
    return;
  }
  shader_notes_apply_renames(program->fragment->notes, branch);
}
