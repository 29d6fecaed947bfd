// The variables format.
//
// Sections: colours; writing; reading (value readers, one variable, one branch, text); files
// (save with move-aside of broken files, load).

#include "engine/graph/cvar_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/graph/resource.h"
#include "engine/core/timer.h"
#include "engine/graph/cvar.h"
#include "engine/graph/cvar_internal.h"

using json = nlohmann::json;

// ---- Colours ------------------------------------------------------------------------------------

namespace {

// "#rrggbbaa": each channel times 255, truncated toward zero, clamped to [0,255]; NaN gives 0.
std::string colorToText(const float (&color)[4]) {
  int bytes[4];
  for (int i = 0; i < 4; ++i) {
    float c = color[i] * 255.0f;
    // The negated test sends negatives and NaN to 0, because every comparison with NaN is false.
    // For example, 0.5 gives 127.5, which truncates to 127 ("7f"), and 1.2 gives 306, which clamps
    // to 255 ("ff").
    bytes[i] = !(c > 0.0f) ? 0 : c >= 255.0f ? 255 : (int)c;
  }
  char text[32];
  // Each byte is already in [0,255], so every %02x writes exactly two digits and the text is
  // always nine characters, well inside the buffer.
  std::snprintf(text, sizeof text, "#%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
  return text;
}

// Answers 0 to 15 for a digit of either case and -1 for anything else, which the caller treats as
// a failure.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts exactly "#" and 8 hex digits; each byte divided by 255.
bool colorFromText(const std::string& text, float (&color)[4]) {
  // Nine characters means "#" plus eight digits, so short forms such as "#rgb" or "#rrggbb" are
  // refused.
  if (text.size() != 9 || text[0] != '#') return false;
  // Digits go into a temporary first, so a bad digit late in the text leaves the caller's colour
  // exactly as it was.
  float parsed[4];
  for (int i = 0; i < 4; ++i) {
    int hi = hexDigit(text[1 + 2 * i]), lo = hexDigit(text[2 + 2 * i]);
    if (hi < 0 || lo < 0) return false;
    // For example, "7f" gives 127/255, about 0.498, so a channel saved from 0.5 does not load back
    // as exactly 0.5.
    parsed[i] = (float)(hi * 16 + lo) / 255.0f;
  }
  std::copy_n(parsed, 4, color);
  return true;
}

}  // namespace

// ---- Writing ------------------------------------------------------------------------------------

namespace {

// Builds one entry. "name" and "type" are always written, but "graph_exposed" and "uuid" only when
// set, so the reader treats those two as optional. The members of "value" depend on the type.
json writeVariable(const Cvar* cvar) {
  json out = json::object();
  out["name"] = cvar->name;
  out["type"] = cvar->type;
  if (cvar->graph_exposed) out["graph_exposed"] = true;
  if (cvar->uuid != 0) out["uuid"] = cvar->uuid;
  const float* v = cvar->value;
  switch (cvar->type) {
    case CvarTypeFloat:
    case CvarTypeInt:
    case CvarTypeEnum:
    case CvarTypeBool:
      // Whole-number kinds live in the float array and are written as doubles; an enum index 2 is
      // stored as 2.0, and the reader truncates it back through intValue.
      out["value"] = {{"v", (double)v[0]}};
      break;
    case CvarTypeColor:
      out["value"] = {{"r", (double)v[0]}, {"g", (double)v[1]}, {"b", (double)v[2]}, {"a", (double)v[3]}};
      break;
    case CvarTypeFloat3:
      out["value"] = {{"x", (double)v[0]}, {"y", (double)v[1]}, {"z", (double)v[2]}};
      break;
    case CvarTypeFloat2:
      out["value"] = {{"x", (double)v[0]}, {"y", (double)v[1]}};
      break;
    case CvarTypeCurve:
      // A curve cvar registered without a curve has nothing to store.
      if (cvar->curve) {
        json keys = json::array();
        // Keys are written in the curve's own point order, and the reader rebuilds them in that
        // same order.
        for (const CvarCurvePoint& p : cvar->curve->points) keys.push_back({{"x", (double)p.x}, {"y", (double)p.y}});
        out["value"] = {{"interpolation", cvar->curve->curve_type}, {"keys", std::move(keys)}};
      }
      break;
    case CvarTypeMaterial: {
      const CvarMaterialLookup& lookup = CvarTreeMaterialLookup();
      // With a live material and a name function, the name comes from the material. Otherwise the
      // name kept from the last load is written, so an unresolved material name survives a save.
      std::string name = cvar->material && lookup.name ? lookup.name(cvar->material) : cvar->material_name;
      out["value"] = {{"material_name", std::move(name)}};
      break;
    }
    case CvarTypeResource: {
      json value = {{"resource_name", cvar->text}, {"resource_type", cvar->resource_type}};
      // Texture settings are written only for texture resources; the reader reads them back only
      // under the same condition.
      if (cvar->resource_type == ResourceType_Texture)
        value["texture"] = {{"clip_01", cvar->texture.clip_01},
                            {"remap_from", (double)cvar->texture.remap_from},
                            {"remap_to", (double)cvar->texture.remap_to}};
      out["value"] = std::move(value);
      break;
    }
    case CvarTypeText:
      out["value"] = {{"text", cvar->text}};
      break;
    default:  // buttons and cvars never registered have no value
      break;
  }
  return out;
}

}  // namespace

void CvarTreeSaveNode(CvarTreeNode* node, json& out) {
  // Whatever `out` held before is discarded, so the caller may pass any json value.
  out = json::object();
  out["branch_name"] = node->name;
  out["open"] = node->open;
  out["color"] = colorToText(node->color);
  json variables = json::array();
  for (const Cvar* cvar : node->cvars)
    if (!cvar->read_only) variables.push_back(writeVariable(cvar));
  // Empty arrays are left out. The loader treats a missing "variables" or "children" as none.
  if (!variables.empty()) out["variables"] = std::move(variables);
  json children = json::array();
  for (CvarTreeNode* child : node->children) {
    // A child whose `save` flag is clear is dropped together with its whole subtree.
    if (!child->save) continue;
    json object;
    CvarTreeSaveNode(child, object);
    children.push_back(std::move(object));
  }
  if (!children.empty()) out["children"] = std::move(children);
}

std::string CvarTreeToString(CvarTreeNode* node) {
  // Only the node passed here has its own `save` flag checked; CvarTreeSaveNode writes the node it
  // is given regardless.
  if (!node->save) return "";
  json out;
  CvarTreeSaveNode(node, out);
  // Text from outside (names, text cvars) may hold invalid UTF-8; replace it rather than throw.
  return out.dump(4, ' ', false, json::error_handler_t::replace);
}

// ---- Reading ------------------------------------------------------------------------------------

namespace {

// Deeper branch nesting is refused: the loader recurses once per level.
constexpr int kMaxBranchDepth = 256;

// One context is shared by every call of a single load. It carries the optional report, the source
// used in log lines, and the node name used as the prefix of unmatched keys.
struct LoadContext {
  CvarLoadReport* report;
  std::string source;
  std::string node;  // the node loaded into, as unmatched values name it

  void problem(const std::string& what) {
    LOG_WARN_AS("CvarTreeLoadNode", "Cvar data <%s>: %s", source.c_str(), what.c_str());
    // Every problem is logged, but it is recorded only when a report was given, so ok() reflects
    // every logged problem of a load that has a report.
    if (report) report->problems.push_back(what);
  }
  // A stored value that no variable of the node took; `path` runs from the node to the value.
  void unmatched(const std::string& path) {
    // Without a file name nothing is logged or recorded, as the report's contract states.
    if (!report || report->file.empty()) return;
    std::string key = node + ": " + path;
    // A linear search removes duplicates, so a path such as "Scene: fog/density" met twice in one
    // file is logged once.
    if (std::find(report->unmatched.begin(), report->unmatched.end(), key) != report->unmatched.end()) return;
    LOG_WARN_AS("CvarTreeLoadNode", "%s: %s: no variable %s; kept as it was", report->file.c_str(), node.c_str(),
                path.c_str());
    report->unmatched.push_back(std::move(key));
  }
};

// Any JSON number, or a boolean as 1 or 0.
bool jsonNumber(const json& j, double& out) {
  // The order matters: nlohmann's is_number_integer is also true for unsigned numbers, so unsigned
  // is tested first. A uint64 above 2^53 loses precision as a double.
  if (j.is_number_float()) out = j.get<double>();
  else if (j.is_number_unsigned()) out = (double)j.get<uint64_t>();
  else if (j.is_number_integer()) out = (double)j.get<int64_t>();
  else if (j.is_boolean()) out = j.get<bool>() ? 1.0 : 0.0;
  else return false;
  return true;
}

// Reads the members of one object. The first failure makes the whole entry unreadable; values
// that were repaired (clamped) leave a note and the entry is kept.
struct MemberReader {
  // Only the first failure is kept; later reads still run but leave it alone. Notes record repairs
  // that do not reject the entry.
  std::string error;
  std::vector<std::string> notes;

  bool ok() const { return error.empty(); }
  void fail(std::string what) {
    if (error.empty()) error = std::move(what);
  }

  // A missing member fails the entry. Optional members are looked up with find by the callers
  // instead.
  const json* member(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) {
      fail(fmt::format("member \"{}\" is missing", key));
      return nullptr;
    }
    return &*it;
  }

  float floatValue(const json& object, const char* key, bool null_reads_zero = false) {
    const json* j = member(object, key);
    if (!j) return 0.0f;
    // Null counts as zero only where the caller asks, which is the vector components. Elsewhere
    // null fails as "not a number".
    if (j->is_null() && null_reads_zero) return 0.0f;
    double d = 0.0;
    if (!jsonNumber(*j, d)) {
      fail(fmt::format("member \"{}\" is not a number", key));
      return 0.0f;
    }
    // A value beyond FLT_MAX, such as 1e39, fails the entry rather than becoming infinity.
    if (!(std::fabs(d) <= (double)FLT_MAX)) {
      fail(fmt::format("member \"{}\" ({}) does not fit a float", key, d));
      return 0.0f;
    }
    return (float)d;
  }

  // Truncated toward zero; outside the int range it reads as the most negative int.
  int intValue(const json& object, const char* key) {
    const json* j = member(object, key);
    if (!j) return 0;
    double d = 0.0;
    if (!jsonNumber(*j, d)) {
      fail(fmt::format("member \"{}\" is not a number", key));
      return 0;
    }
    int v = CvarValueToInt(d);
    // The open bounds keep every value that truncates into the int range. For example,
    // 2147483647.9 reads as INT_MAX with no note, while 2147483648 gets a note. A note never
    // rejects the entry.
    if (!(d > -2147483649.0 && d < 2147483648.0))
      notes.push_back(fmt::format("member \"{}\" ({}) is outside the int range; read as {}", key, d, INT_MIN));
    return v;
  }

  std::string stringValue(const json& object, const char* key) {
    const json* j = member(object, key);
    if (!j) return {};
    if (!j->is_string()) {
      fail(fmt::format("member \"{}\" is not a string", key));
      return {};
    }
    return j->get<std::string>();
  }

  const json* objectValue(const json& object, const char* key) {
    const json* j = member(object, key);
    // A missing member has already failed in member(). A member that is present but not an object
    // fails here. Either way the null return tells the caller to read no further.
    if (j && !j->is_object()) {
      fail(fmt::format("member \"{}\" is not an object", key));
      return nullptr;
    }
    return j;
  }
};

// The accepted set runs from CvarTypeNone to CvarTypeText with one value excluded. Anything else,
// including the excluded value, makes readVariable reject the entry as unknown.
bool knownType(int type) { return type >= CvarTypeNone && type <= CvarTypeText && type != 3; }

// None and Button carry no "value" object, so readVariable stops before looking for one.
bool hasValueForm(int type) { return knownType(type) && type != CvarTypeNone && type != CvarTypeButton; }

// One stored variable, read completely before anything is changed.
struct StoredVariable {
  std::string name;
  int type = CvarTypeNone;
  bool graph_exposed = false;
  uint64_t uuid = 0;
  float v[4] = {};  // float, bool: v[0]; colour: rgba; float3, float2: xyz
  int index = 0;    // int, enum
  std::string text; // material name, resource name, text
  int resource_type = 0;
  bool has_texture = false;
  CvarTexture texture;
  int curve_type = CurveLinear;
  std::vector<CvarCurvePoint> points;
};

// Fills `s` according to the stored type. Failures land in `r` and may leave `s` partly filled;
// the caller then discards the whole entry.
void readValue(MemberReader& r, const json& value, StoredVariable& s) {
  switch (s.type) {
    case CvarTypeFloat:
    case CvarTypeBool:
      s.v[0] = r.floatValue(value, "v");
      break;
    case CvarTypeInt:
    case CvarTypeEnum: {
      s.index = r.intValue(value, "v");
      // The number as stored, for a variable of a float kind that receives the entry.
      double d = 0.0;
      auto v = value.find("v");
      // The raw number is kept alongside the truncated index. A stored 2.7 gives index 2 but v[0]
      // 2.7. A number too large for a float falls back to the index.
      s.v[0] = v != value.end() && jsonNumber(*v, d) && std::fabs(d) <= double(FLT_MAX) ? float(d) : float(s.index);
      break;
    }
    case CvarTypeColor:
      s.v[0] = r.floatValue(value, "r");
      s.v[1] = r.floatValue(value, "g");
      s.v[2] = r.floatValue(value, "b");
      s.v[3] = r.floatValue(value, "a");
      break;
    case CvarTypeFloat3:
      // Vector components accept null as 0, while colour channels do not.
      s.v[0] = r.floatValue(value, "x", true);
      s.v[1] = r.floatValue(value, "y", true);
      s.v[2] = r.floatValue(value, "z", true);
      break;
    case CvarTypeFloat2:
      s.v[0] = r.floatValue(value, "x", true);
      s.v[1] = r.floatValue(value, "y", true);
      break;
    case CvarTypeCurve: {
      auto keys = value.find("keys");
      // With no "keys", a flat two-point curve from (0,0) to (1,0) is used, and "interpolation" is
      // not read at all.
      if (keys == value.end()) {
        s.points = {{0.0f, 0.0f}, {1.0f, 0.0f}};
        s.curve_type = CurveLinear;
        break;
      }
      if (!keys->is_array()) {
        r.fail("member \"keys\" is not an array");
        break;
      }
      for (const json& key : *keys) {
        if (!key.is_object()) {
          r.fail("an element of \"keys\" is not an object");
          // This break leaves only the loop. `r` has already failed, so the entry is discarded
          // anyway.
          break;
        }
        float x = r.floatValue(key, "x");
        float y = r.floatValue(key, "y");
        s.points.push_back({x, y});
      }
      // Whenever "keys" is present, "interpolation" is required.
      s.curve_type = r.intValue(value, "interpolation");
      break;
    }
    case CvarTypeMaterial:
      s.text = r.stringValue(value, "material_name");
      break;
    case CvarTypeResource: {
      s.text = r.stringValue(value, "resource_name");
      s.resource_type = r.intValue(value, "resource_type");
      auto texture = value.find("texture");
      // Texture settings are read only when the earlier members succeeded and the resource is a
      // texture. For any other resource type a "texture" member is ignored.
      if (r.ok() && s.resource_type == ResourceType_Texture && texture != value.end()) {
        if (!texture->is_object()) {
          r.fail("member \"texture\" is not an object");
          break;
        }
        s.has_texture = true;
        // Read as an int through jsonNumber, so a stored boolean reads as 1 or 0.
        s.texture.clip_01 = r.intValue(*texture, "clip_01");
        s.texture.remap_from = r.floatValue(*texture, "remap_from");
        s.texture.remap_to = r.floatValue(*texture, "remap_to");
      }
      break;
    }
    case CvarTypeText:
      s.text = r.stringValue(value, "text");
      break;
    default:
      break;
  }
}

void readVariable(MemberReader& r, const json& object, StoredVariable& s) {
  s.name = r.stringValue(object, "name");
  s.type = r.intValue(object, "type");
  // The early return keeps a type that failed to read from also being reported as unknown.
  if (!r.ok()) return;
  if (!knownType(s.type)) {
    r.fail(fmt::format("unknown type {}", s.type));
    return;
  }
  auto exposed = object.find("graph_exposed");
  if (exposed != object.end()) {
    if (!exposed->is_boolean()) return r.fail("member \"graph_exposed\" is not a boolean");
    s.graph_exposed = exposed->get<bool>();
  }
  auto uuid = object.find("uuid");
  if (uuid != object.end()) {
    // The uuid must be a non-negative integer. A negative or fractional uuid rejects the whole
    // entry.
    if (!uuid->is_number_unsigned()) return r.fail("member \"uuid\" is not an unsigned integer");
    s.uuid = uuid->get<uint64_t>();
  }
  // Types without a value form read nothing more, even when a "value" member is present.
  if (!hasValueForm(s.type)) return;
  const json* value = r.objectValue(object, "value");
  if (value) readValue(r, *value, s);
}

bool wholeNumberKind(int type) { return type == CvarTypeInt || type == CvarTypeEnum || type == CvarTypeBool; }

// The enum index clamped to the option count (when the cvar has options).
int clampEnumIndex(LoadContext& ctx, const std::string& where, const Cvar* cvar, int index) {
  // A count of 0 means there are no options to clamp against, so the index passes through
  // unchanged.
  int count = cvarEnumOptionCount(cvar->enum_options);
  if (count == 0) return index;
  // For example, with 3 options a stored 5 becomes 2 and a stored -1 becomes 0, each with a
  // problem logged.
  int clamped = std::clamp(index, 0, count - 1);
  if (clamped != index)
    ctx.problem(fmt::format("{}: enum index {} is outside its {} options; read as {}", where, index, count, clamped));
  return clamped;
}

// `branch_path` leads from the node loaded into to `branch` ("" or "child/grandchild/").
void loadVariable(LoadContext& ctx, CvarTreeNode* branch, const std::string& branch_where,
                  const std::string& branch_path, const json& object) {
  if (!object.is_object()) {
    ctx.problem(fmt::format("{}: a variable is not an object; skipped", branch_where));
    return;
  }
  MemberReader r;
  StoredVariable s;
  readVariable(r, object, s);
  // Built even when reading failed. The name is then empty if "name" itself could not be read.
  std::string where = fmt::format("{}, variable <{}>", branch_where, s.name);
  if (!r.ok()) {
    ctx.problem(fmt::format("{}: {}; skipped", where, r.error));
    return;
  }
  // Repair notes, such as an int read out of range, are logged, and the entry is still applied.
  for (const std::string& note : r.notes) ctx.problem(fmt::format("{}: {}", where, note));

  Cvar* cvar = CvarTreeFindVariable(s.name, branch);
  // A type mismatch is only logged. The existing cvar keeps its type, and the switch below
  // converts by the stored type.
  if (cvar && cvar->type != s.type)
    LOG_WARN_AS("operator ()", "Mismatch loaded variable type %d vs existing %d for variable %s", s.type, cvar->type,
                s.name.c_str());
  // A placeholder (made by this load or an earlier one) is no variable of the node either.
  if ((cvar && cvar->loader_owned) || (!cvar && hasValueForm(s.type))) ctx.unmatched(branch_path + s.name);
  // An unknown name becomes a placeholder registered in `branch` with the stored value, then
  // marked dangling.
  if (!cvar) {
    if (!hasValueForm(s.type)) return;  // nothing to keep for a button no one registered
    cvar = cvarMakePlaceholder();
    cvar->uuid = s.uuid;
    cvar->graph_exposed = s.graph_exposed;
    switch (s.type) {
      case CvarTypeFloat: CvarTreeRegisterFloat(cvar, s.name, s.v[0], 0.0f, 1.0f, 2, branch); break;
      case CvarTypeInt: CvarTreeRegisterInt(cvar, s.name, s.index, 2, branch); break;
      case CvarTypeColor: CvarTreeRegisterColor(cvar, s.name, {s.v[0], s.v[1], s.v[2], s.v[3]}, 2, branch); break;
      case CvarTypeFloat3: CvarTreeRegisterFloat3(cvar, s.name, {s.v[0], s.v[1], s.v[2]}, 2, branch); break;
      case CvarTypeEnum: CvarTreeRegisterEnum(cvar, s.name, nullptr, s.index, 2, branch); break;
      case CvarTypeCurve: {
        // Each load makes a fresh curve that takes over the read points.
        CvarCurve* curve = cvarMakeLoadedCurve();
        curve->points = std::move(s.points);
        curve->curve_type = s.curve_type;
        CvarTreeRegisterCurve(cvar, s.name, curve, 2, branch);
        break;
      }
      case CvarTypeMaterial:
        CvarTreeRegisterMaterial(cvar, s.name, nullptr, 2, branch);
        // The name is set after registration, so a later save writes it back even though no
        // material is attached.
        cvar->material_name = s.text;
        break;
      case CvarTypeBool: CvarTreeRegisterBool(cvar, s.name, s.v[0], 2, branch); break;
      case CvarTypeResource: CvarTreeRegisterResource(cvar, s.name, s.text, s.resource_type, 2, branch); break;
      case CvarTypeFloat2: CvarTreeRegisterFloat2(cvar, s.name, {s.v[0], s.v[1]}, 2, branch); break;
      case CvarTypeText: CvarTreeRegisterText(cvar, s.name, s.text, 2, branch); break;
      default: break;
    }
    cvar->dangling = true;
  } else {
    // A stored entry always replaces the identifier; the cvar keeps its own type.
    cvar->uuid = s.uuid;
    cvar->graph_exposed = s.graph_exposed;
    float* v = cvar->value;
    switch (s.type) {
      case CvarTypeFloat:
      case CvarTypeBool:
        v[0] = s.v[0];
        // A scalar entry fills every component of a vector cvar. For example, 0.3 loaded into a
        // float3 gives (0.3, 0.3, 0.3).
        if (cvar->type == CvarTypeFloat3) v[1] = v[2] = s.v[0];
        if (cvar->type == CvarTypeFloat2) v[1] = s.v[0];
        break;
      // A variable of a float kind keeps the stored number; only whole-number kinds truncate it.
      case CvarTypeInt: v[0] = wholeNumberKind(cvar->type) ? (float)s.index : s.v[0]; break;
      case CvarTypeEnum:
        v[0] = wholeNumberKind(cvar->type) ? (float)clampEnumIndex(ctx, where, cvar, s.index) : s.v[0];
        break;
      // How many components are copied follows the stored type, not the cvar's own type.
      case CvarTypeColor: std::copy_n(s.v, 4, v); break;
      case CvarTypeFloat3: std::copy_n(s.v, 3, v); break;
      case CvarTypeFloat2: std::copy_n(s.v, 2, v); break;
      case CvarTypeCurve: {
        // The previous curve belongs to whoever made it and is left alone.
        CvarCurve* curve = cvarMakeLoadedCurve();
        curve->points = std::move(s.points);
        curve->curve_type = s.curve_type;
        cvar->curve = curve;
        break;
      }
      case CvarTypeMaterial: {
        cvar->material_name = s.text;
        // With a root material, an empty name clears the pointer and any other name is looked up
        // under the root's name. Without a root material only the stored name changes and the
        // pointer stays as it was.
        if (cvar->root_material && s.text.empty()) {
          cvar->material = nullptr;  // no material named: nothing to look up
        } else if (cvar->root_material) {
          const CvarMaterialLookup& lookup = CvarTreeMaterialLookup();
          std::string root_name = lookup.name ? lookup.name(cvar->root_material) : std::string();
          // If the lookup function is missing or finds nothing, the material becomes null. The
          // name is still kept, so a save writes it out.
          cvar->material = lookup.find ? lookup.find(root_name, s.text) : nullptr;
        }
        break;
      }
      case CvarTypeResource: cvar->text = s.text; break;
      case CvarTypeText: cvar->text = s.text; break;
      default: break;
    }
    // An enum indexes its options whatever kind of value the file stored under its name.
    if (cvar->type == CvarTypeEnum && s.type != CvarTypeEnum && cvarEnumOptionCount(cvar->enum_options) > 0)
      v[0] = (float)clampEnumIndex(ctx, where, cvar, CvarValueToInt(v[0]));
  }
  // Runs for placeholders and existing cvars alike. A resource entry without texture settings
  // resets them to their defaults.
  if (s.type == CvarTypeResource) cvar->texture = s.has_texture ? s.texture : CvarTexture{};
}

// `parent_path` leads from the node loaded into to `node` ("" or "child/grandchild/").
CvarTreeNode* loadBranch(LoadContext& ctx, CvarTreeNode* node, const json& object, int depth,
                         const std::string& parent_where, const std::string& parent_path) {
  if (!object.is_object()) {
    ctx.problem(fmt::format("{}: a child branch is not an object; skipped", parent_where));
    return nullptr;
  }
  // The depth limit is checked before any recursion, so deeply nested input cannot exhaust the
  // stack.
  if (depth > kMaxBranchDepth) {
    ctx.problem(fmt::format("{}: branches nested deeper than {} levels; skipped", parent_where, kMaxBranchDepth));
    return nullptr;
  }
  auto name_it = object.find("branch_name");
  if (name_it == object.end() || !name_it->is_string()) {
    ctx.problem(fmt::format("{}: a branch has no \"branch_name\" string; skipped",
                            parent_where.empty() ? "top level" : parent_where));
    return nullptr;
  }
  const std::string& name = name_it->get_ref<const std::string&>();
  // Builds labels such as "branch <a>/<b>" that prefix every message for this branch and its
  // entries.
  std::string where = parent_where.empty() ? fmt::format("branch <{}>", name) : fmt::format("{}/<{}>", parent_where, name);

  CvarTreeNode* branch = nullptr;
  bool made_current = false;
  std::string path = parent_path;
  // Only at depth 0 does a matching name load into `node` itself. For example, "Scene" loaded into
  // a node named Scene fills that node, while "fog" goes to a child "fog" and extends the path to
  // "fog/".
  if (depth == 0 && name == node->name) {
    branch = node;
  } else {
    path += name + "/";
    // An existing child of that name is reused; otherwise a new one is created and appended.
    branch = CvarTreeFindBranch(name, 2, node);
    if (!branch) {
      branch = new CvarTreeNode(name, node);
      node->children.push_back(branch);
    }
    // A branch made current here is popped before returning. The node loaded into itself is
    // neither made current nor popped.
    cvarTreeCurrent = branch;
    made_current = true;
  }

  // "open" and the colour are reset before reading, so a missing member means closed and
  // transparent rather than the previous state.
  branch->open = false;
  auto open = object.find("open");
  if (open != object.end()) {
    if (open->is_boolean()) branch->open = open->get<bool>();
    else ctx.problem(fmt::format("{}: member \"open\" is not a boolean; read as false", where));
  }

  float transparent[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  std::copy_n(transparent, 4, branch->color);
  auto color = object.find("color");
  if (color != object.end()) {
    if (!color->is_string()) {
      ctx.problem(fmt::format("{}: member \"color\" is not a string; read as #00000000", where));
    } else if (!colorFromText(color->get_ref<const std::string&>(), branch->color)) {
      ctx.problem(fmt::format("{}: color \"{}\" is not # and 8 hex digits; read as #00000000", where,
                              color->get_ref<const std::string&>()));
    }
  }

  auto variables = object.find("variables");
  if (variables != object.end()) {
    if (!variables->is_array()) ctx.problem(fmt::format("{}: member \"variables\" is not an array; skipped", where));
    else
      for (const json& variable : *variables) loadVariable(ctx, branch, where, path, variable);
  }

  auto children = object.find("children");
  if (children != object.end()) {
    if (!children->is_array()) ctx.problem(fmt::format("{}: member \"children\" is not an array; skipped", where));
    else
      for (const json& child : *children) loadBranch(ctx, branch, child, depth + 1, where, path);
  }

  // Every early return above happens before anything is made current, so this is the only pop
  // needed.
  if (made_current) CvarTreePopBranch();
  return branch;
}

// An empty source is named "text" in log lines.
std::string sourceName(const std::string& source) { return source.empty() ? "text" : source; }

}  // namespace

CvarTreeNode* CvarTreeLoadNode(CvarTreeNode* node, const json& object, int depth, CvarLoadReport* report,
                               const std::string& source) {
  // Unmatched keys are prefixed with the report's node name when one is set, and with `node`'s own
  // name otherwise.
  LoadContext ctx{report, sourceName(source), report && !report->node.empty() ? report->node : node->name};
  return loadBranch(ctx, node, object, depth, "", "");
}

CvarTreeNode* CvarTreeLoadFromString(const std::string& text, int where, CvarTreeNode* node, CvarLoadReport* report,
                                     const std::string& source) {
  CvarTreeNode* target = CvarTreeSelectBranch(where, node);
  // When no branch is selected, nothing is parsed and null is returned without touching the
  // report.
  if (!target) return nullptr;
  std::string reason;
  json parsed;
  try {
    // json::parse throws on a syntax error, which is caught below. A top level that parses but is
    // not an object, such as an array, is also refused.
    parsed = json::parse(text);
    if (!parsed.is_object()) reason = "the top level is not a JSON object";
  } catch (const json::exception& e) {
    reason = e.what();
  }
  if (!reason.empty()) {
    LOG_ERROR("Failed to read cvar data <%s>: %s", sourceName(source).c_str(), reason.c_str());
    if (report) {
      report->malformed = true;
      report->problems.push_back("not a JSON object: " + reason);
    }
    // The target is still returned for malformed text; callers tell the two cases apart through
    // report->malformed.
    return target;
  }
  CvarTreeLoadNode(target, parsed, 0, report, source);
  return target;
}

// ---- Files --------------------------------------------------------------------------------------

namespace {

bool isAbsolutePath(const std::string& path) {
  // Treats a leading "/", or ":\" or ":/" anywhere in the text, as absolute. For example, "C:/x"
  // and "C:\x" are used as given.
  return (!path.empty() && path[0] == '/') || path.find(":\\") != std::string::npos ||
         path.find(":/") != std::string::npos;
}

}  // namespace

bool CvarTreeSave(CvarTreeNode* node, const std::string& path) {
  std::string full = isAbsolutePath(path) ? path : dataFullPath(path);
  LOG_INFO("Saving cvar tree node <%s> to <%s>", node->name.c_str(), full.c_str());
  const DataSaveResult saved = dataSaveFile(full, CvarTreeToString(node));
  // Only Saved falls through; each failure step logs its reason and answers false.
  switch (saved.step) {
    case DataSaveResult::Saved:
      break;
    case DataSaveResult::OpenFailed:
      LOG_ERROR("Failed to save <%s>: no temporary file beside it: %s", full.c_str(), saved.reason.c_str());
      return false;
    case DataSaveResult::WriteFailed:
      LOG_ERROR("Failed to save <%s>: writing its temporary file failed: %s", full.c_str(), saved.reason.c_str());
      return false;
    case DataSaveResult::MoveAsideFailed:
      LOG_ERROR("Failed to move <%s>, which failed to load, aside: %s", full.c_str(), saved.reason.c_str());
      LOG_ERROR("Not saving over <%s>", full.c_str());
      return false;
    case DataSaveResult::ReplaceFailed:
      LOG_ERROR("Failed to replace <%s>: %s", full.c_str(), saved.reason.c_str());
      return false;
  }
  // `aside` is non-empty only when a file that failed to load earlier was moved away before
  // writing.
  if (!saved.aside.empty())
    LOG_WARN("Moved <%s>, which failed to load, aside to <%s>", full.c_str(), saved.aside.c_str());
  return true;
}

bool CvarTreeLoad(const std::string& path, CvarLoadReport* report) {
  ScopedTimer timer("CvarTreeLoad");
  // The full path is used for log lines and the broken-file record, while dataLoadFile receives
  // the path as given.
  std::string full = dataFullPath(path);
  LOG_INFO("Loading cvar tree from <%s>", full.c_str());
  size_t size = 0;
  DataLoadError readError;
  char* data = dataLoadFile(path, &size, &readError);
  if (!data) {
    LOG_ERROR("Failed to load cvar file <%s>", path.c_str());
    // A missing file is not remembered as broken; a file that exists but cannot be read is.
    if (!readError.missing) dataRememberBroken(full);  // there, but unreadable
    return false;
  }
  std::string text(data, size);
  std::free(data);
  CvarLoadReport local;
  // A null node with where 0 lets CvarTreeSelectBranch choose the target. The full path is the
  // source, so log lines name the file. `file` is not set on the report, so unmatched values are
  // not logged.
  CvarTreeLoadFromString(text, 0, nullptr, &local, full);
  // Passes whether any problem, skipped or repaired, was reported, so a file that only needed
  // repairs also counts.
  dataRememberBroken(full, !local.ok());
  // True even with problems, as long as the text was a JSON object.
  bool loaded = !local.malformed;
  // A local report is always used, so broken-file tracking works even when the caller passes none.
  if (report) *report = std::move(local);
  return loaded;
}
