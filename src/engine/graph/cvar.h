#pragma once
// The cvar tree: every tweakable parameter of the engine is a `Cvar`, registered by name into a
// branch (`CvarTreeNode`). The global tree hangs from `cvarTreeRoot`; every component owns a
// parentless tree of its own. Branches keep pointers: registered cvars belong to their owners,
// only the loader's placeholders (and child branches) belong to the tree.
//
// Sections:
//   Kinds and records: CvarType, CvarCurve, CvarVisibilityCondition, Cvar, CvarTreeNode
//   Globals and the (where, node) branch selector
//   Navigation and lookups
//   Registration
//   Walks
//   Material lookup, installed by the scene layer
// The variables format (JSON text and files) is in engine/graph/cvar_file.h.

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

class EngineComponent;
struct Material;
struct Cvar;

// ---- 1. Kinds and records ---------------------------------------------------------------------

// Value of `Cvar::type`. 3 is not used; -1 until the first registration.
enum CvarType : int {
  CvarTypeNone = -1,
  CvarTypeFloat = 0,     // value[0]
  CvarTypeInt = 1,       // value[0] holds the integer as a float
  CvarTypeButton = 2,    // no value
  CvarTypeColor = 4,     // value[0..3], RGBA
  CvarTypeFloat3 = 5,    // value[0..2]
  CvarTypeEnum = 6,      // value[0] holds the option index as a float
  CvarTypeCurve = 7,     // *curve
  CvarTypeMaterial = 8,  // material, chosen among root_material and its derived materials
  CvarTypeBool = 9,      // value[0] is 0 or 1
  CvarTypeResource = 10, // text = resource name, resource_type; texture settings for type 15
  CvarTypeFloat2 = 11,   // value[0..1]
  CvarTypeText = 12,     // text
};

enum CurveType : int {
  CurveDiscrete = 0,
  CurveLinear = 1,
  CurveCubic = 2,
  CurvePredefinedLinear = 3,
  CurvePredefinedQuadratic = 4,
  CurvePredefinedSmoothstep = 5,
};
// The names the editor lists for the six curve types, in `CurveType` order.
extern const char* const curveTypeNames[6];

struct CvarCurvePoint {
  float x = 0.0f;
  float y = 0.0f;
};

// Value of a curve cvar: points in the unit square, kept sorted by x by the editor.
struct CvarCurve {
  std::vector<CvarCurvePoint> points{{0.0f, 0.0f}, {1.0f, 1.0f}};
  int curve_type = CurveLinear;
  int atlas_row = -1;  // curve-atlas row last written for this curve; -1 none
};

// When the editor shows, greys out or hides a cvar.
struct CvarVisibilityCondition {
  enum VisibilityConditionOutput : int { Shown = 0, Disabled = 1, Hidden = 2 };
  // Gives `output` when the source's value[0], truncated to int, compares with compare_value
  // by `op` (0 equal, 1 not equal); 0 otherwise.
  struct Comparison {
    Cvar* source = nullptr;
    int compare_value = 0;
    uint8_t op = 0;
    VisibilityConditionOutput output = Shown;
  };
  using Function = std::function<VisibilityConditionOutput()>;

  bool enabled = false;  // false: always shown
  std::variant<VisibilityConditionOutput, Comparison, Function> rule{Shown};

  // 0 when disabled; else the fixed output, the function's answer or the comparison's result.
  VisibilityConditionOutput Evaluate() const;
};
using VisibilityConditionOutput = CvarVisibilityCondition::VisibilityConditionOutput;

// Settings of a resource cvar that refers to a texture (resource type 15).
struct CvarTexture {
  int clip_01 = 0;  // flag: clamp sampled values to [0,1]
  float remap_from = 0.0f;
  float remap_to = 1.0f;
};

// One tweakable variable. Components construct their cvars with the defaults below and then
// register them; registration never changes `uuid`, `label`, `texture`, the flags other than
// `dangling`, or `visibility`.
struct Cvar {
  uint64_t uuid = 0;          // survives across runs; 0 none; see uuidNext() in engine/graph/ids.h
  std::string name;           // key within its branch, compared ignoring ASCII case
  std::string text;           // text cvar: the text; resource cvar: the resource name
  std::string label;          // shown by the editor instead of the name when not empty
  float value[4] = {};        // components a kind does not use are 0 after registration
  float min = 0.0f;           // editor range; min == max shows an unbounded field
  float max = 0.0f;
  int type = CvarTypeNone;    // CvarType
  int resource_type = 0;      // ResourceType of a resource cvar
  CvarTexture texture;
  bool has_alpha = true;      // colours are edited with alpha
  bool dangling = false;      // made by the loader and not claimed by a registration since
  bool read_only = false;     // shown as text; never written to a file
  bool hidden = false;        // not shown by the editor
  bool loader_owned = false;  // a placeholder of the loader; the registration adopting it destroys it
  bool graph_exposed = false; // exposed as an input pin of its component; stored in files
  bool animatable = false;    // the editor offers keyframing
  bool multiline = true;      // text edited as multi-line code
  bool fine_step = false;     // float2/float3 dragged at 0.1 per step
  bool show_remap = false;    // texture cvar shows its remap range and clamp setting
  Material* root_material = nullptr;
  Material* material = nullptr;  // the chosen material: the root or one derived from it
  std::string material_name;     // material name read from a file, looked up at registration
  CvarCurve* curve = nullptr;
  const char** enum_options = nullptr;  // null-terminated option names; the value indexes them
  CvarVisibilityCondition visibility;
};

// A named branch. It owns its child branches and any loader placeholders it still holds, never
// the registered cvars it points to.
struct CvarTreeNode {
  CvarTreeNode(const std::string& name, CvarTreeNode* parent);
  ~CvarTreeNode();
  CvarTreeNode(const CvarTreeNode&) = delete;
  CvarTreeNode& operator=(const CvarTreeNode&) = delete;

  std::string label;                   // editor title "{name} ({label})" when set
  std::string name;                    // child lookups compare it byte for byte
  std::vector<Cvar*> cvars;            // in registration order, see CvarTreeRegisterFloat
  std::vector<CvarTreeNode*> children; // in creation order; owned
  float color[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  EngineComponent* owner = nullptr;    // set by a component on its top branch
  CvarTreeNode* parent = nullptr;      // null for the root and for a component's top branch
  bool open = true;
  bool save = true;                    // written to files
  bool visible = true;
};

// ---- 2. Globals and the (where, node) branch selector -------------------------------------------

// The global tree's root: empty name, no parent. Lives for the whole run.
extern CvarTreeNode cvarTreeRoot;
// Target of registrations with where 1; `cvarTreeRoot` at start; never null.
extern CvarTreeNode* cvarTreeCurrent;

// where 0: cvarTreeRoot; where 2: `node`; anything else: cvarTreeCurrent.
CvarTreeNode* CvarTreeSelectBranch(int where, CvarTreeNode* node);

// A cvar value as an int the way every reader truncates it: toward zero; NaN gives 0 and a value
// outside the int range gives the most negative int.
int CvarValueToInt(double value);

// ---- 3. Navigation and lookups ------------------------------------------------------------------

// Makes the selected branch's child `name` current, creating it when missing.
void CvarTreePushBranch(const std::string& name, int where = 1, CvarTreeNode* node = nullptr);
// Makes the current branch's parent current; a parentless component branch returns to the root;
// at the root it warns "Reached tree root node. Can not go to parent" and stays.
void CvarTreePopBranch();
// The selected branch's first child named exactly `name`, or null.
CvarTreeNode* CvarTreeFindBranch(const std::string& name, int where, CvarTreeNode* node);
// The node's first cvar named `name` ignoring ASCII case, or null (also for a null node).
Cvar* CvarTreeFindVariable(const std::string& name, CvarTreeNode* node);
// Names from below the top-most ancestor down to the node, joined by "/"; "" for a top branch.
std::string CvarTreeGetPath(CvarTreeNode* node);
// Follows "start/child/grandchild" from `start` (whose name is the first part); null and a
// warning when a part does not match.
CvarTreeNode* CvarTreeFindByPath(const std::string& path, CvarTreeNode* start);
// The first cvar with that uuid: the node's own cvars, then each child's subtree in order.
Cvar* CvarTreeFindByUuid(uint64_t uuid, CvarTreeNode* node);
// The branch's owner, else the nearest ancestor's owner, else null.
EngineComponent* CvarTreeFindOwner(CvarTreeNode* node);
// Detaches dangling cvars and then child branches left empty, recursively. Detached objects are
// kept alive for the rest of the run, since timeline tracks may still point at them.
void CvarTreePrune(CvarTreeNode* node);

// ---- 4. Registration ----------------------------------------------------------------------------
// Every member sets `type` and `name`, clears `dangling` and appends the cvar to the selected
// branch. A same-named cvar already in the branch (ignoring case) is removed from the list and
// its value taken over in place of the given default; a loader placeholder is then destroyed.
// The given default is therefore ignored when the branch already holds a value, including the
// cvar's own when it is registered a second time.

void CvarTreeRegisterFloat(Cvar* cvar, const std::string& name, float value, float min, float max,
                           int where = 1, CvarTreeNode* node = nullptr);
void CvarTreeRegisterInt(Cvar* cvar, const std::string& name, int value, int where = 1,
                         CvarTreeNode* node = nullptr);
// Always into the current branch; takes nothing over.
void CvarTreeRegisterButton(Cvar* cvar, const std::string& name);
void CvarTreeRegisterColor(Cvar* cvar, const std::string& name, const float (&rgba)[4], int where = 1,
                           CvarTreeNode* node = nullptr);
void CvarTreeRegisterFloat3(Cvar* cvar, const std::string& name, const float (&xyz)[3], int where = 1,
                            CvarTreeNode* node = nullptr);
// Takes over the index (clamped to the option count) and the options when the other has any.
void CvarTreeRegisterEnum(Cvar* cvar, const std::string& name, const char** options, int value,
                          int where = 1, CvarTreeNode* node = nullptr);
// Takes over the other's curve pointer when it has one.
void CvarTreeRegisterCurve(Cvar* cvar, const std::string& name, CvarCurve* curve, int where = 1,
                           CvarTreeNode* node = nullptr);
// Takes over the other's `material_name` and chooses that material of the root when it exists.
void CvarTreeRegisterMaterial(Cvar* cvar, const std::string& name, Material* root, int where = 1,
                              CvarTreeNode* node = nullptr);
void CvarTreeRegisterBool(Cvar* cvar, const std::string& name, float value, int where = 1,
                          CvarTreeNode* node = nullptr);
// Takes over the resource name; the resource type is always the given one.
void CvarTreeRegisterResource(Cvar* cvar, const std::string& name, std::string resource_name,
                              int resource_type, int where = 1, CvarTreeNode* node = nullptr);
void CvarTreeRegisterFloat2(Cvar* cvar, const std::string& name, const float (&xy)[2], int where = 1,
                            CvarTreeNode* node = nullptr);
void CvarTreeRegisterText(Cvar* cvar, const std::string& name, const std::string& text, int where = 1,
                          CvarTreeNode* node = nullptr);

// ---- 5. Walks -----------------------------------------------------------------------------------
// Depth first: a branch's own cvars in list order, then each child's subtree in order.

// The cvars of that CvarType (-1: every kind).
std::vector<Cvar*> CvarTreeCollectCvars(CvarTreeNode* node, int type);

// True as soon as `pred(Cvar*)` holds.
template <class Pred>
bool CvarTreeAnyOf(CvarTreeNode* node, Pred&& pred) {
  if (!node) return false;
  for (Cvar* cvar : node->cvars)
    if (pred(cvar)) return true;
  for (CvarTreeNode* child : node->children)
    if (CvarTreeAnyOf(child, pred)) return true;
  return false;
}

// As CvarTreeAnyOf over the cvars of one CvarType (-1 all); `pred(CvarTreeNode*, Cvar*)` also
// receives the branch that holds the cvar.
template <class Pred>
bool CvarTreeAnyOfTyped(CvarTreeNode* node, int type, Pred&& pred) {
  if (!node) return false;
  for (Cvar* cvar : node->cvars)
    if ((type == -1 || cvar->type == type) && pred(node, cvar)) return true;
  for (CvarTreeNode* child : node->children)
    if (CvarTreeAnyOfTyped(child, type, pred)) return true;
  return false;
}

// ---- 6. Material lookup -------------------------------------------------------------------------
// Materials live in the scene layer above this one, which installs these two functions at start.
// Until then no material name is known: lookups give null and files store `material_name`.
struct CvarMaterialLookup {
  // findMaterial(root name, material name): the material, or null (the lookup logs its error).
  Material* (*find)(const std::string& root_name, const std::string& material_name) = nullptr;
  // The material's name.
  std::string (*name)(const Material* material) = nullptr;
};
void CvarTreeSetMaterialLookup(const CvarMaterialLookup& lookup);
const CvarMaterialLookup& CvarTreeMaterialLookup();
