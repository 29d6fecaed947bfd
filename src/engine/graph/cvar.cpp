// The cvar tree.
//
// Sections: ownership of placeholders and detached objects; records; globals and selection;
// navigation and lookups; registration; walks; material lookup.

#include "engine/graph/cvar.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <unordered_set>

#include "engine/core/log.h"
#include "engine/graph/cvar_internal.h"

// ---- Ownership ----------------------------------------------------------------------------------
// Branches hold plain pointers, most of them to cvars that components own. The tree's own objects
// are tracked here by address, so destroying a branch never has to read a cvar that its owner may
// already have destroyed. These tables are never destroyed: branches of static components may be
// torn down after this file's statics at exit.

namespace {

// Tables for the objects the tree itself owns. Placeholders are known only by address, so a branch
// can test membership without reading a cvar whose owner may be gone. Everything that leaves the
// tree goes into the vectors and stays alive for the rest of the run.
struct Owned {
  std::unordered_set<const Cvar*> placeholders;
  std::vector<std::unique_ptr<Cvar>> detachedCvars;
  std::vector<std::unique_ptr<CvarTreeNode>> detachedBranches;
  std::vector<std::unique_ptr<CvarCurve>> loadedCurves;
};

// The table is built on first call through a function-local static. This lets registrations made
// during other files' static initialisation use it.
Owned& owned() {
  static Owned* table = new Owned;
  return *table;
}


// Deletes only when the address is still in the placeholder set. A component's cvar, or a second
// call for the same address, does nothing, and the pointer is never read.
void destroyPlaceholder(Cvar* cvar) {
  if (owned().placeholders.erase(cvar)) delete cvar;
}

// Folds only ASCII A–Z, so "Gain" matches "gAIN". Bytes of 128 and above must be equal, and
// strings of different length fail before any byte is compared.
bool equalsIgnoreCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
    if (x >= 'A' && x <= 'Z') x = (unsigned char)(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = (unsigned char)(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Both function pointers are null until CvarTreeSetMaterialLookup installs the scene layer's pair.
CvarMaterialLookup materialLookup;

}  // namespace

// The loader_owned flag and set membership let registerCommon, the branch destructor and
// CvarTreePrune recognise this cvar as the tree's own.
Cvar* cvarMakePlaceholder() {
  Cvar* cvar = new Cvar;
  cvar->loader_owned = true;
  owned().placeholders.insert(cvar);
  return cvar;
}

// The curve sits behind a unique_ptr, so its address stays valid when the vector grows. It is
// never freed.
CvarCurve* cvarMakeLoadedCurve() {
  owned().loadedCurves.push_back(std::make_unique<CvarCurve>());
  return owned().loadedCurves.back().get();
}

// Counts entries up to the terminating null. A null array counts 0, and the count stops at
// INT_MAX.
int cvarEnumOptionCount(const char** options) {
  int count = 0;
  if (options)
    while (options[count] && count < INT_MAX) ++count;
  return count;
}

// ---- Records ------------------------------------------------------------------------------------

const char* const curveTypeNames[6] = {
    "Discreete",
    "Linear",
    "Cubic",
    "Predefined Linear 0-1 Range",
    "Predefined Quadratic 0-1 Range",
    "Predefined Smoothstep 0-1 Range",
};

// Examples: 2.9 gives 2, -2.9 gives -2, and NaN gives 0. 3e9 and +inf give INT_MIN. The bounds
// admit -2147483648.5, whose truncation -2147483648 still fits.
int CvarValueToInt(double value) {
  if (std::isnan(value)) return 0;
  // Truncation toward zero is defined only when the truncated value fits.
  if (value > -2147483649.0 && value < 2147483648.0) return (int)value;
  return INT_MIN;
}

// Checks run in this order: disabled, fixed output, function, then comparison. An empty function,
// a null source or an op other than 0 and 1 all give Shown. Example: source value 2.7 truncates to
// 2, so with compare_value 2 and op 0 it yields `output`.
VisibilityConditionOutput CvarVisibilityCondition::Evaluate() const {
  if (!enabled) return Shown;
  if (const auto* fixed = std::get_if<VisibilityConditionOutput>(&rule)) return *fixed;
  if (const auto* function = std::get_if<Function>(&rule)) return *function ? (*function)() : Shown;
  const Comparison& cmp = std::get<Comparison>(rule);
  if (!cmp.source) return Shown;
  int source = CvarValueToInt(cmp.source->value[0]);
  if (cmp.op == 0) return source == cmp.compare_value ? cmp.output : Shown;
  if (cmp.op == 1) return source != cmp.compare_value ? cmp.output : Shown;
  return Shown;
}

CvarTreeNode::CvarTreeNode(const std::string& name_, CvarTreeNode* parent_) : name(name_), parent(parent_) {}

// Child branches are freed recursively. Among the cvars, only loader placeholders still in the set
// are deleted; registered cvars are left to their owners.
CvarTreeNode::~CvarTreeNode() {
  for (CvarTreeNode* child : children) delete child;
  for (Cvar* cvar : cvars) destroyPlaceholder(cvar);
  // A branch destroyed while current (a deleted component's tree) must not leave the
  // registration target dangling.
  if (cvarTreeCurrent == this) cvarTreeCurrent = &cvarTreeRoot;
}

// ---- Globals and selection ----------------------------------------------------------------------

CvarTreeNode cvarTreeRoot("", nullptr);
// Moved by push and pop, and reset to the root when the current branch is destroyed.
CvarTreeNode* cvarTreeCurrent = &cvarTreeRoot;

// Where 2 returns `node` unchanged, so a null node gives null. Values 1, 3 and negatives all
// select the current branch.
CvarTreeNode* CvarTreeSelectBranch(int where, CvarTreeNode* node) {
  if (where == 0) return &cvarTreeRoot;
  if (where == 2) return node;
  return cvarTreeCurrent;
}

// ---- Navigation and lookups ---------------------------------------------------------------------

CvarTreeNode* CvarTreeFindBranch(const std::string& name, int where, CvarTreeNode* node) {
  // Unlike variable lookup, branch names compare byte for byte, and the first matching child wins.
  CvarTreeNode* branch = CvarTreeSelectBranch(where, node);
  if (!branch) return nullptr;
  for (CvarTreeNode* child : branch->children)
    if (child->name == name) return child;
  return nullptr;
}

void CvarTreePushBranch(const std::string& name, int where, CvarTreeNode* node) {
  CvarTreeNode* branch = CvarTreeSelectBranch(where, node);
  // Where 2 searches the branch already selected, so the lookup and the creation use the same
  // parent.
  CvarTreeNode* child = CvarTreeFindBranch(name, 2, branch);
  if (!child) {
    child = new CvarTreeNode(name, branch);
    branch->children.push_back(child);
  }
  cvarTreeCurrent = child;
}

// Three cases. A branch with a parent steps up. The root stays and warns. A parentless component
// top branch jumps to the global root rather than to its own tree.
void CvarTreePopBranch() {
  if (cvarTreeCurrent->parent) {
    cvarTreeCurrent = cvarTreeCurrent->parent;
  } else if (cvarTreeCurrent == &cvarTreeRoot) {
    LOG_WARN("Reached tree root node. Can not go to parent");
  } else {
    cvarTreeCurrent = &cvarTreeRoot;
  }
}

// Linear scan with the first case-insensitive match winning.
Cvar* CvarTreeFindVariable(const std::string& name, CvarTreeNode* node) {
  if (!node) return nullptr;
  for (Cvar* cvar : node->cvars)
    if (equalsIgnoreCase(cvar->name, name)) return cvar;
  return nullptr;
}

// Example: root "" → "fx" → "bloom" gives names [bloom, fx, ""], and the result is "fx/bloom". The
// top-most name is never included, and a null node or a top branch gives "".
std::string CvarTreeGetPath(CvarTreeNode* node) {
  std::vector<const std::string*> names;  // node first
  for (CvarTreeNode* n = node; n; n = n->parent) names.push_back(&n->name);
  if (names.size() < 2) return "";
  std::string path = *names[names.size() - 2];
  // `i-- > 0` visits indexes size-3 down to 0, appending from the second-highest level toward the
  // node.
  for (size_t i = names.size() - 2; i-- > 0;) {
    path += '/';
    path += *names[i];
  }
  return path;
}

// Example: start named "comp" and path "comp/fx/bloom" split into [comp, fx, bloom]. Parts after
// the first are walked as exact child names. "a//b" yields an empty middle part, which must match
// a child with an empty name.
CvarTreeNode* CvarTreeFindByPath(const std::string& path, CvarTreeNode* start) {
  if (path.empty()) {
    LOG_WARN("Empty path encountered");
    return nullptr;
  }
  if (!start) return nullptr;
  constexpr size_t kMaxParts = 128;
  std::vector<std::string> parts;
  size_t begin = 0;
  for (;;) {
    size_t slash = path.find('/', begin);
    // Parts are capped at 128. Once 127 are split, the remainder, slashes included, becomes the
    // last part.
    if (slash == std::string::npos || parts.size() == kMaxParts - 1) {
      parts.push_back(path.substr(begin));
      break;
    }
    parts.push_back(path.substr(begin, slash - begin));
    begin = slash + 1;
  }
  if (parts[0] != start->name) {
    LOG_WARN("Root node <%s> for path <%s> not matching\\n", start->name.c_str(), path.c_str());
    return nullptr;
  }
  CvarTreeNode* branch = start;
  for (size_t i = 1; i < parts.size(); ++i) {
    branch = CvarTreeFindBranch(parts[i], 2, branch);
    if (!branch) {
      LOG_WARN("Path <%s> could not be resolved to tree node", path.c_str());
      return nullptr;
    }
  }
  return branch;
}

// Depth first, with the node's own cvars before any child. Searching for 0 returns the first cvar
// that has no uuid.
Cvar* CvarTreeFindByUuid(uint64_t uuid, CvarTreeNode* node) {
  if (!node) return nullptr;
  for (Cvar* cvar : node->cvars)
    if (cvar->uuid == uuid) return cvar;
  for (CvarTreeNode* child : node->children)
    if (Cvar* found = CvarTreeFindByUuid(uuid, child)) return found;
  return nullptr;
}

EngineComponent* CvarTreeFindOwner(CvarTreeNode* node) {
  for (CvarTreeNode* n = node; n; n = n->parent)
    if (n->owner) return n->owner;
  return nullptr;
}

// Only the node's descendants can be detached; the node itself stays in place.
void CvarTreePrune(CvarTreeNode* node) {
  if (!node) return;
  Owned& table = owned();
  auto& cvars = node->cvars;
  for (auto it = cvars.begin(); it != cvars.end();) {
    Cvar* cvar = *it;
    // Non-dangling cvars stay. Dangling ones leave the list whether or not the tree owns them.
    if (!cvar->dangling) {
      ++it;
      continue;
    }
    it = cvars.erase(it);
    // A placeholder listed twice is handed over once.
    if (table.placeholders.erase(cvar)) table.detachedCvars.emplace_back(cvar);
  }
  // Children are pruned first, so a branch emptied by its own pruning is detached in this same
  // call.
  for (CvarTreeNode* child : node->children) CvarTreePrune(child);
  auto& children = node->children;
  for (auto it = children.begin(); it != children.end();) {
    CvarTreeNode* child = *it;
    if (child->cvars.empty() && child->children.empty()) {
      it = children.erase(it);
      // The branch is kept, not deleted, so outside pointers into it stay valid. It is empty, so
      // no children travel with it.
      table.detachedBranches.emplace_back(child);
    } else {
      ++it;
    }
  }
}

// ---- Registration -------------------------------------------------------------------------------

namespace {

// Steps shared by the registration family: find the same-named cvar, let `take` copy what the
// kind takes over, remove every entry of it, destroy it when it is a placeholder, then set the
// common fields. The caller sets the value and appends.
template <class Take>
void registerCommon(CvarTreeNode* branch, Cvar* cvar, const std::string& name_in, int type, Take&& take) {
  std::string name = name_in;  // may refer to the placeholder destroyed below
  // Only the first case-insensitive match is taken over. `take` runs whatever that cvar's type is,
  // so a float taking over a same-named text cvar receives its value[0].
  Cvar* found = CvarTreeFindVariable(name, branch);
  if (found) {
    // `take` runs before any destruction so it reads a live object. When `found` is `cvar` itself,
    // its own current value replaces the default.
    take(found);
    auto& list = branch->cvars;
    // Every entry of `found` is erased. This includes `cvar` itself on re-registration, so the
    // caller's push_back leaves exactly one entry.
    list.erase(std::remove(list.begin(), list.end(), found), list.end());
    // A component's cvar that is replaced is only unlisted. A placeholder adopting itself is not
    // deleted.
    if (found->loader_owned && found != cvar) destroyPlaceholder(found);
  }
  cvar->type = type;
  cvar->name = std::move(name);
  cvar->dangling = false;
}

// Writes all four components and the range, which zeroes the components a kind does not use.
void setValue(Cvar* cvar, float x, float y, float z, float w, float min, float max) {
  cvar->value[0] = x;
  cvar->value[1] = y;
  cvar->value[2] = z;
  cvar->value[3] = w;
  cvar->min = min;
  cvar->max = max;
}

}  // namespace

void CvarTreeRegisterFloat(Cvar* cvar, const std::string& name, float value, float min, float max, int where,
                           CvarTreeNode* node) {
  CvarTreeNode* branch = CvarTreeSelectBranch(where, node);
  registerCommon(branch, cvar, name, CvarTypeFloat, [&](Cvar* found) { value = found->value[0]; });
  cvar->text.clear();
  setValue(cvar, value, 0, 0, 0, min, max);
  branch->cvars.push_back(cvar);
}

void CvarTreeRegisterInt(Cvar* cvar, const std::string& name, int value, int where, CvarTreeNode* node) {
  CvarTreeNode* branch = CvarTreeSelectBranch(where, node);
  // A taken value is truncated, so a stored 3.7 becomes 3 and is then kept as the float 3.
  registerCommon(branch, cvar, name, CvarTypeInt, [&](Cvar* found) { value = CvarValueToInt(found->value[0]); });
  cvar->text.clear();
  setValue(cvar, (float)value, 0, 0, 0, 0, 0);
  branch->cvars.push_back(cvar);
}

void CvarTreeRegisterButton(Cvar* cvar, const std::string& name) {
  // Ignores the selector and always targets cvarTreeCurrent.
  CvarTreeNode* branch = cvarTreeCurrent;
  registerCommon(branch, cvar, name, CvarTypeButton, [](Cvar*) {});
  cvar->text.clear();
  setValue(cvar, 0, 0, 0, 0, 0, 1);
  branch->cvars.push_back(cvar);
}

void CvarTreeRegisterColor(Cvar* cvar, const std::string& name, const float (&rgba)[4], int where,
                           CvarTreeNode* node) {
  CvarTreeNode* branch = CvarTreeSelectBranch(where, node);
  // A local copy lets `take` overwrite values without writing into the caller's array.
  float v[4] = {rgba[0], rgba[1], rgba[2], rgba[3]};
  registerCommon(branch, cvar, name, CvarTypeColor, [&](Cvar* found) { std::copy_n(found->value, 4, v); });
  cvar->text.clear();
  setValue(cvar, v[0], v[1], v[2], v[3], 0, 0);
  branch->cvars.push_back(cvar);
}

void CvarTreeRegisterFloat3(Cvar* cvar, const std::string& name, const float (&xyz)[3], int where,
                            CvarTreeNode* node) {
  CvarTreeNode* branch = CvarTreeSelectBranch(where, node);
  float v[3] = {xyz[0], xyz[1], xyz[2]};
  registerCommon(branch, cvar, name, CvarTypeFloat3, [&](Cvar* found) { std::copy_n(found->value, 3, v); });
  cvar->text.clear();
  setValue(cvar, v[0], v[1], v[2], 0, 0, 0);
  branch->cvars.push_back(cvar);
}

void CvarTreeRegisterEnum(Cvar* cvar, const std::string& name, const char** options, int value, int where,
                          CvarTreeNode* node) {
  CvarTreeNode* branch = CvarTreeSelectBranch(where, node);
  // The index is kept as a float so the taken value[0] can be clamped after the lambda.
  float index = (float)value;
  bool taken = false;
  registerCommon(branch, cvar, name, CvarTypeEnum, [&](Cvar* found) {
    index = found->value[0];
    if (found->enum_options) options = found->enum_options;
    taken = true;
  });
  // A taken index comes from a file or an earlier registration: keep it within the options.
  int count = cvarEnumOptionCount(options);
  // Example: three options with a taken index of 5 gives 2; -1 or NaN gives 0. A given default is
  // never clamped, and with a count of 0 no clamp happens.
  if (taken && count > 0) index = (float)std::clamp(CvarValueToInt(index), 0, count - 1);
  cvar->enum_options = options;
  cvar->text.clear();
  setValue(cvar, index, 0, 0, 0, 0, 1);
  branch->cvars.push_back(cvar);
}

void CvarTreeRegisterCurve(Cvar* cvar, const std::string& name, CvarCurve* curve, int where, CvarTreeNode* node) {
  CvarTreeNode* branch = CvarTreeSelectBranch(where, node);
  // A same-named cvar of another kind has no curve; the given one stays then.
  registerCommon(branch, cvar, name, CvarTypeCurve, [&](Cvar* found) {
    if (found->curve) curve = found->curve;
  });
  // Material pointers are cleared so a kind change leaves no stale material.
  cvar->curve = curve;
  cvar->root_material = nullptr;
  cvar->material = nullptr;
  cvar->text.clear();
  setValue(cvar, 0, 0, 0, 0, 0, 0);
  branch->cvars.push_back(cvar);
}

void CvarTreeRegisterMaterial(Cvar* cvar, const std::string& name, Material* root, int where, CvarTreeNode* node) {
  CvarTreeNode* branch = CvarTreeSelectBranch(where, node);
  Material* chosen = root;
  // Unlike the other kinds, setValue is not called, so `value` is left as it was; only the range
  // is reset below.
  registerCommon(branch, cvar, name, CvarTypeMaterial, [&](Cvar* found) {
    // No name (a file that stored none, or the cvar's own earlier registration) chooses nothing:
    // the root stays, and there is nothing to look up.
    if (!root || found->material_name.empty()) return;
    // With no lookup installed, the root name is "" and `find` is absent. The material is then
    // null and the warning names an empty root.
    std::string root_name = materialLookup.name ? materialLookup.name(root) : std::string();
    Material* material = materialLookup.find ? materialLookup.find(root_name, found->material_name) : nullptr;
    if (material) {
      chosen = material;
    } else {
      LOG_WARN_AS("CvarTreeRegisterMaterial", "Loaded material <%s> for root_material <%s> does not exist, ignoring",
                  found->material_name.c_str(), root_name.c_str());
    }
  });
  cvar->root_material = root;
  cvar->material = chosen;
  cvar->text.clear();
  cvar->min = 0;
  cvar->max = 0;
  branch->cvars.push_back(cvar);
}

void CvarTreeRegisterBool(Cvar* cvar, const std::string& name, float value, int where, CvarTreeNode* node) {
  CvarTreeNode* branch = CvarTreeSelectBranch(where, node);
  registerCommon(branch, cvar, name, CvarTypeBool, [&](Cvar* found) { value = found->value[0]; });
  cvar->text.clear();
  setValue(cvar, value, 0, 0, 0, 0, 1);
  branch->cvars.push_back(cvar);
}

void CvarTreeRegisterResource(Cvar* cvar, const std::string& name, std::string resource_name, int resource_type,
                              int where, CvarTreeNode* node) {
  CvarTreeNode* branch = CvarTreeSelectBranch(where, node);
  // The taken name is the other cvar's `text`, which is "" for most kinds after their
  // registration.
  registerCommon(branch, cvar, name, CvarTypeResource, [&](Cvar* found) { resource_name = found->text; });
  cvar->text = std::move(resource_name);
  // The given resource type always wins, even when a name is taken over.
  cvar->resource_type = resource_type;
  cvar->root_material = nullptr;
  cvar->material = nullptr;
  setValue(cvar, 0, 0, 0, 0, 0, 0);
  branch->cvars.push_back(cvar);
}

void CvarTreeRegisterFloat2(Cvar* cvar, const std::string& name, const float (&xy)[2], int where,
                            CvarTreeNode* node) {
  CvarTreeNode* branch = CvarTreeSelectBranch(where, node);
  float v[2] = {xy[0], xy[1]};
  registerCommon(branch, cvar, name, CvarTypeFloat2, [&](Cvar* found) { std::copy_n(found->value, 2, v); });
  cvar->text.clear();
  setValue(cvar, v[0], v[1], 0, 0, 0, 0);
  branch->cvars.push_back(cvar);
}

void CvarTreeRegisterText(Cvar* cvar, const std::string& name, const std::string& text_in, int where,
                          CvarTreeNode* node) {
  CvarTreeNode* branch = CvarTreeSelectBranch(where, node);
  // The copy outlives the destruction of a placeholder whose text `text_in` may refer to.
  std::string text = text_in;  // may be the text of the cvar itself or of the placeholder
  registerCommon(branch, cvar, name, CvarTypeText, [&](Cvar* found) { text = found->text; });
  cvar->text = std::move(text);
  cvar->root_material = nullptr;
  cvar->material = nullptr;
  setValue(cvar, 0, 0, 0, 0, 0, 0);
  branch->cvars.push_back(cvar);
}

// ---- Walks --------------------------------------------------------------------------------------

namespace {
void collect(CvarTreeNode* node, int type, std::vector<Cvar*>& out) {
  for (Cvar* cvar : node->cvars)
    if (type == -1 || cvar->type == type) out.push_back(cvar);
  for (CvarTreeNode* child : node->children) collect(child, type, out);
}
}  // namespace

// A null node gives an empty vector.
std::vector<Cvar*> CvarTreeCollectCvars(CvarTreeNode* node, int type) {
  std::vector<Cvar*> out;
  if (node) collect(node, type, out);
  return out;
}

// ---- Material lookup ----------------------------------------------------------------------------

void CvarTreeSetMaterialLookup(const CvarMaterialLookup& lookup) { materialLookup = lookup; }

// Returns the stored copy, whose pointers stay null until CvarTreeSetMaterialLookup is called.
const CvarMaterialLookup& CvarTreeMaterialLookup() { return materialLookup; }
