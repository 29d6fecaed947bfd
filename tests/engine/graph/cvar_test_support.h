#pragma once
// Helpers shared by the cvar tests: a captured log, a temporary asset base, a clean global tree,
// fake materials and a printable snapshot of a cvar's stored state.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/graph/cvar.h"
#include "support/log_capture.h"
#include "support/test_paths.h"

namespace cvartest {


// A temporary folder as the asset base; the old base comes back afterwards.
struct AssetBase {
  testpaths::TempDir dir;
  std::string previous = assetBasePath;
  AssetBase() { std::snprintf(assetBasePath, sizeof assetBasePath, "%s", dir.str().c_str()); }
  ~AssetBase() { std::snprintf(assetBasePath, sizeof assetBasePath, "%s", previous.c_str()); }
};

// Empties the global root (children and list) and makes it current.
inline void resetGlobalTree() {
  for (CvarTreeNode* child : cvarTreeRoot.children) delete child;
  cvarTreeRoot.children.clear();
  cvarTreeRoot.cvars.clear();
  cvarTreeRoot.open = true;
  float black[4] = {0, 0, 0, 1};
  std::copy_n(black, 4, cvarTreeRoot.color);
  cvarTreeCurrent = &cvarTreeRoot;
}

// Two root materials and one derived material, named as the scene layer would name them.
struct FakeMaterials {
  struct Entry {
    std::string name;
  };
  static inline Entry flat{"flat"};
  static inline Entry glass{"glass"};
  static inline Entry flatDerived{"flat"};  // a derived material carries its root's name

  static Material* as(Entry& e) { return reinterpret_cast<Material*>(&e); }
  static inline int lookups = 0;  // calls of find
  static Material* find(const std::string& root, const std::string& material) {
    ++lookups;
    if (root == "flat" && material == "flat") return as(flat);
    if (root == "flat" && material == "flat-derived") return as(flatDerived);
    if (root == "glass" && material == "glass") return as(glass);
    return nullptr;
  }
  static std::string name(const Material* m) {
    if (m == as(flatDerived)) return "flat-derived";
    return reinterpret_cast<const Entry*>(m)->name;
  }
  FakeMaterials() {
    lookups = 0;
    CvarTreeSetMaterialLookup({&FakeMaterials::find, &FakeMaterials::name});
  }
  ~FakeMaterials() { CvarTreeSetMaterialLookup({}); }
};

// Everything of a cvar that files and registration decide, as one line.
inline std::string snapshot(const Cvar* c) {
  std::string s = "name=" + c->name + " type=" + std::to_string(c->type) + " value=";
  char buf[64];
  for (float v : c->value) {
    std::snprintf(buf, sizeof buf, "%.9g,", v);
    s += buf;
  }
  std::snprintf(buf, sizeof buf, " range=%.9g..%.9g", c->min, c->max);
  s += buf;
  s += " text=" + c->text + " rtype=" + std::to_string(c->resource_type);
  if (c->curve) {
    s += " curve=" + std::to_string(c->curve->curve_type) + ":";
    for (const CvarCurvePoint& p : c->curve->points) {
      std::snprintf(buf, sizeof buf, "(%.9g,%.9g)", p.x, p.y);
      s += buf;
    }
  }
  if (c->material) s += " material=" + FakeMaterials::name(c->material);
  if (c->enum_options) {
    int count = 0;
    while (c->enum_options[count]) ++count;
    s += " options=" + std::to_string(count);
  }
  if (c->dangling) s += " dangling";
  return s;
}

inline std::string snapshotBranch(CvarTreeNode* node) {
  std::string s = "[" + node->name + "]\n";
  for (const Cvar* c : node->cvars) s += snapshot(c) + "\n";
  for (CvarTreeNode* child : node->children) s += snapshotBranch(child);
  return s;
}

}  // namespace cvartest
