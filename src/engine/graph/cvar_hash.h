#pragma once
// A branch of variables summed up into a running hash (engine/core/hash.h), for work kept while
// the variables stay.
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string_view>

#include "engine/graph/cvar.h"

// The variables of `node` and its branches into `h`: kind, values, text, material and curve. The
// read-only ones (status texts the frames write themselves) and `skipped` are left out. Texts,
// which may be long (a node's shader code), go in as their length and the library's hash.
template <class Hash>
void hashVariables(Hash& h, CvarTreeNode* node, std::initializer_list<const Cvar*> skipped = {}) {
  CvarTreeAnyOf(node, [&](Cvar* cvar) {
    if (cvar->read_only || std::find(skipped.begin(), skipped.end(), cvar) != skipped.end()) return false;
    h.add(cvar->type);
    h.bytes(cvar->value, sizeof cvar->value);
    h.add(cvar->text.size());
    if (!cvar->text.empty()) h.add(std::hash<std::string_view>{}(cvar->text));
    h.add(cvar->material);
    if (cvar->curve) {
      h.add(cvar->curve->curve_type);
      h.bytes(cvar->curve->points.data(), cvar->curve->points.size() * sizeof(CvarCurvePoint));
    }
    return false;
  });
}
