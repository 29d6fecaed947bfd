/*
 * Decides whether any of a set of nodes reads a named resource this frame. A node counts as a
 * reader when a resource variable anywhere in its cvar tree names one of the resources and no
 * installed family answer excuses it. The answers are kept in one function-local static list.
 */
#include "fx/common/resource_readers.h"

#include <algorithm>

#include "engine/graph/component.h"
#include "engine/graph/cvar.h"

namespace {
std::vector<ResourceReadsNothing>& answers() {
  static std::vector<ResourceReadsNothing> installed;
  return installed;
}

// Depth-first over variables, then child branches; text must equal a name exactly, so an empty
// names list never matches.
bool namesOneOf(const CvarTreeNode* branch, const std::vector<std::string>& names) {
  if (!branch) return false;
  for (const Cvar* v : branch->cvars)
    if (v && v->type == CvarTypeResource && std::find(names.begin(), names.end(), v->text) != names.end()) return true;
  for (const CvarTreeNode* child : branch->children)
    if (namesOneOf(child, names)) return true;
  return false;
}
}  // namespace

void resourceReadersInstall(ResourceReadsNothing answer) {
  // Null and already-installed answers are dropped, so a family installed twice is asked once.
  if (answer && std::find(answers().begin(), answers().end(), answer) == answers().end()) answers().push_back(answer);
}

bool resourceReadThisFrame(const std::vector<EngineComponent*>& components, const std::vector<std::string>& names) {
  for (EngineComponent* c : components) {
    if (!c || !namesOneOf(c->GetCvarTree(), names)) continue;
    const bool readsNothing =
        std::any_of(answers().begin(), answers().end(), [c](ResourceReadsNothing answer) { return answer(c); });
    // The first naming node that no answer excuses settles it; null entries in components are
    // skipped.
    if (!readsNothing) return true;
  }
  return false;
}
