#pragma once
// Parameter labels from a program's note lines: nodes whose shaders the user writes let the
// shader rename their parameters in the inspector with a line
//
//   #note rename Param1 Ring width
//
// The preprocessor keeps the text after the directive as a note of the stage
// (engine/shaders/shader.h, ShaderStage::notes). A note naming a variable the branch does not
// hold, a note of fewer than three words, or a first word other than exactly "rename" changes
// nothing. Labels are not saved; a later build clears or replaces them. Main thread only.
#include <string>
#include <vector>

struct CvarTreeNode;
struct ShaderProgram;

// Applies the rename notes, in order, to the cvars of `branch` (its own cvars, names compared
// without regard to case): the label becomes the note's text from its third word to the end,
// inner spaces kept. Returns how many labels were set.
int shader_notes_apply_renames(const std::vector<std::string>& notes, CvarTreeNode* branch);

// After a build: a null or failed program clears the labels of the named cvars of `branch`;
// otherwise the rename notes of the program's fragment stage are applied.
void shader_notes_update_labels(const ShaderProgram* program, CvarTreeNode* branch,
                                const std::vector<std::string>& clearedNames);
