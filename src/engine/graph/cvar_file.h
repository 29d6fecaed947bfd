#pragma once
// The variables format: a branch of the cvar tree and everything below it as one JSON object
// (members in ascending key order, indent 4, floats widened to double). Used for each project's
// "{0}/variables.json", for the "variables" of every component in the graph file and for the
// editor's copy and paste.
//
// Loading fills cvars already registered in the receiving branch and makes loader placeholders
// for the others, which a later registration adopts (engine/graph/cvar.h). Malformed input never
// throws: each entry that cannot be read is skipped (or repaired where the format gives a
// default), logged as a warning with its source, and listed in a CvarLoadReport.

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

struct CvarTreeNode;

// What a load found wrong.
struct CvarLoadReport {
  bool malformed = false;              // the text is not a JSON object; nothing was loaded
  std::vector<std::string> problems;   // one line per skipped or repaired item, in file order
  bool ok() const { return problems.empty(); }

  // Set by a caller that loads into a node whose variables are registered already (the graph
  // file): a stored value that matches no variable of the node is kept as a placeholder, as
  // always, and logged as the warning "<file>: <node>: no variable <path>; kept as it was", each
  // path once per file (one report is one file). Empty `file`: nothing is logged.
  std::string file;
  std::string node;                    // the node loaded into; its tree's name when empty
  std::vector<std::string> unmatched;  // "<node>: <path>" of every value logged, in file order
};

// ---- Writing ------------------------------------------------------------------------------------

// Fills `out` with the node's branch object: its writable (not read_only) cvars and, recursively,
// its children whose `save` flag is set.
void CvarTreeSaveNode(CvarTreeNode* node, nlohmann::json& out);
// The text form; "" when the node's `save` flag is clear.
std::string CvarTreeToString(CvarTreeNode* node);
// Writes the text form to `path`: relative paths are put under the asset base, absolute ones
// ("/...", or a drive letter followed by ":/" or ":\") are used as given. Written through a
// temporary file and a rename; a file that failed to load earlier in this run is first moved
// aside as "<path>.broken-<time>". False, with an error logged, when nothing was written.
bool CvarTreeSave(CvarTreeNode* node, const std::string& path);

// ---- Reading ------------------------------------------------------------------------------------

// Loads one branch object below `node` (into `node` itself at depth 0 when the stored
// "branch_name" equals its name) and answers the branch that received it, or null when the
// object could not be read. Problems go to `report` when given; `source` names the input in
// log lines.
CvarTreeNode* CvarTreeLoadNode(CvarTreeNode* node, const nlohmann::json& object, int depth,
                               CvarLoadReport* report = nullptr, const std::string& source = "");
// Parses `text` and loads it into the branch selected by (where, node) (see CvarTreeSelectBranch);
// answers that branch. Text that is not a JSON object is reported and changes nothing.
CvarTreeNode* CvarTreeLoadFromString(const std::string& text, int where, CvarTreeNode* node,
                                     CvarLoadReport* report = nullptr, const std::string& source = "");
// Loads "<asset base><path>" into cvarTreeRoot. False, with the tree unchanged, when the file
// cannot be read or is not a JSON object. A file with problems is remembered, so the next
// CvarTreeSave to it moves it aside first.
bool CvarTreeLoad(const std::string& path, CvarLoadReport* report = nullptr);
