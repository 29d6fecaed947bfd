// The graph file "{0}/graph.json": save, validation and load.
//
// Load checks the whole document before it creates anything, so a file with bad JSON or wrong
// types changes nothing; such a file is reported with its path and the reason and remembered,
// and the next Save to that path moves it aside (".broken-<time>") before writing.
//
// Sections: reading numbers the way the file allows; validation; save; Graph::Save;
// Graph::Load.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/cvar_file.h"
#include "engine/graph/graph.h"
#include "engine/graph/project.h"
#include "engine/graph/registry.h"

using nlohmann::json;

namespace {
// Starts with no hooks set, so Load skips restoreLayout until something calls graphHooksInstall.
GraphHooks installedHooks;
}  // namespace

GraphHooks graphHooksInstall(const GraphHooks& hooks) {
  // The old hooks are copied before the overwrite, so a test can pass the returned value back in
  // to undo its install.
  const GraphHooks previous = installedHooks;
  installedHooks = hooks;
  return previous;
}

namespace {

// ---- reading numbers the way the file allows -------------------------------------------------
// Numbers may be any JSON number, and true and false count as 1 and 0 where an int or a float
// is read. Out-of-range values are clamped instead of converted with undefined behaviour.

bool isNumberOrBool(const json& v) { return v.is_number() || v.is_boolean(); }

// Booleans come first, then unsigned, because nlohmann reports an unsigned value as
// is_number_integer too. Examples: true gives 1, 4294967296 gives INT_MAX, -5000000000 gives
// INT_MIN, 3.9 gives 3 and -3.9 gives -3 (truncation toward zero).
int readInt(const json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    return u > uint64_t(INT_MAX) ? INT_MAX : int(u);
  }
  if (v.is_number_integer()) {
    const int64_t i = v.get<int64_t>();
    return i < INT_MIN ? INT_MIN : i > INT_MAX ? INT_MAX : int(i);
  }
  const double d = v.get<double>();
  // The double is compared with the int limits before the cast, because casting a double outside
  // int range is undefined behaviour. A NaN passes neither comparison, so it is turned into 0
  // first.
  if (std::isnan(d)) return 0;
  if (d <= double(INT_MIN)) return INT_MIN;
  if (d >= double(INT_MAX)) return INT_MAX;
  return int(d);
}

// There is no boolean branch: its callers read only uuid and cvar_uuid, which validation requires
// to be real numbers. A negative integer is converted modulo 2^64, so -1 gives
// 18446744073709551615.
uint64_t readU64(const json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) return uint64_t(v.get<int64_t>());
  const double d = v.get<double>();
  // Written as a negated test so that both negative values and NaN give 0.
  if (!(d >= 0.0)) return 0;
  // This literal rounds to 2^64 as a double, so any double at or above it is out of range. The
  // largest double below it, 2^64 - 2048, still converts.
  if (d >= 18446744073709551615.0) return UINT64_MAX;
  return uint64_t(d);
}

// Doubles beyond float range are clamped to plus or minus FLT_MAX instead of becoming infinity.
// For example, 1e39 gives FLT_MAX.
float readFloat(const json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0f : 0.0f;
  const double d = v.get<double>();
  if (std::isnan(d)) return 0.0f;
  if (d > double(FLT_MAX)) return FLT_MAX;
  if (d < -double(FLT_MAX)) return -FLT_MAX;
  return float(d);
}

// ---- validation ------------------------------------------------------------------------------

struct Checker {
  // Empty while nothing has failed. Load treats a non-empty reason as the single failure signal,
  // for parse errors as well as check failures.
  std::string reason;
  // Always returns false, so a caller can write `return c.fail(...)`.
  bool fail(const std::string& where, const char* what) {
    reason = where + ": " + what;
    return false;
  }
  // `key` of `obj`, when present, must satisfy `ok`.
  template <typename Pred>
  bool optional(const json& obj, const char* key, const std::string& where, Pred ok, const char* what) {
    auto it = obj.find(key);
    // An absent key passes; only a present key with the wrong type fails.
    if (it == obj.end() || ok(*it)) return true;
    return fail(where + "." + key, what);
  }
  template <typename Pred>
  bool required(const json& obj, const char* key, const std::string& where, Pred ok, const char* what) {
    auto it = obj.find(key);
    // A missing key is reported with its full path, for example "components[3].name: missing".
    if (it == obj.end()) return fail(where + "." + key, "missing");
    if (ok(*it)) return true;
    return fail(where + "." + key, what);
  }
};

const auto kString = [](const json& v) { return v.is_string(); };
const auto kNumberOrBool = [](const json& v) { return isNumberOrBool(v); };
const auto kNumber = [](const json& v) { return v.is_number(); };
const auto kBool = [](const json& v) { return v.is_boolean(); };
const auto kObject = [](const json& v) { return v.is_object(); };
const auto kArray = [](const json& v) { return v.is_array(); };

// Checks the keys Load reads, with the JSON types Load's get<> calls require, so those reads
// cannot throw later. For a type that is unknown or cannot be created, Load reads only "type" and
// skips the element, so nothing else in it is checked.
bool checkComponent(Checker& c, const json& el, const std::string& where) {
  if (!el.is_object()) return c.fail(where, "not an object");
  if (!c.required(el, "type", where, kString, "not a string")) return false;
  const ComponentTypeInfo* info = component_registry_find(el["type"].get<std::string>());
  if (!info || !info->create) return true;  // skipped by the loader, nothing more is read

  if (!c.required(el, "name", where, kString, "not a string")) return false;
  // Numbers and booleans are both accepted here because readInt turns true and false into 1 and 0.
  if (!c.required(el, "id", where, kNumberOrBool, "not a number")) return false;
  // Must be a real number, because readU64 has no branch for booleans.
  if (!c.optional(el, "uuid", where, kNumber, "not a number")) return false;
  if (!c.optional(el, "parent_id", where, kNumberOrBool, "not a number")) return false;

  if (!c.optional(el, "visual", where, kObject, "not an object")) return false;
  if (el.contains("visual")) {
    const json& visual = el["visual"];
    const std::string vw = where + ".visual";
    if (!c.optional(visual, "position", vw, kObject, "not an object")) return false;
    if (visual.contains("position")) {
      const json& pos = visual["position"];
      // x and y are required only when "position" is present.
      if (!c.required(pos, "x", vw + ".position", kNumberOrBool, "not a number")) return false;
      if (!c.required(pos, "y", vw + ".position", kNumberOrBool, "not a number")) return false;
    }
    // Load reads this with get<bool>, so only true or false is accepted.
    if (!c.optional(visual, "selected", vw, kBool, "not true or false")) return false;
  }

  if (!c.optional(el, "outputs", where, kArray, "not an array")) return false;
  if (el.contains("outputs")) {
    int i = 0;
    for (const json& out : el["outputs"]) {
      const std::string ow = where + ".outputs[" + std::to_string(i++) + "]";
      if (!out.is_object()) return c.fail(ow, "not an object");
      if (!c.required(out, "id", ow, kNumberOrBool, "not a number")) return false;
    }
  }

  if (!c.optional(el, "tags", where, kArray, "not an array")) return false;
  if (el.contains("tags")) {
    int i = 0;
    for (const json& tag : el["tags"]) {
      const std::string tw = where + ".tags[" + std::to_string(i++) + "]";
      if (!tag.is_object()) return c.fail(tw, "not an object");
      if (!c.required(tag, "tag", tw, kString, "not a string")) return false;
    }
  }

  // Only the outer type is checked here. The contents are read during resolution, and problems
  // there go into the variables report instead.
  if (!c.optional(el, "variables", where, kObject, "not an object")) return false;

  if (!c.optional(el, "inputs", where, kArray, "not an array")) return false;
  if (el.contains("inputs")) {
    int i = 0;
    for (const json& in : el["inputs"]) {
      const std::string iw = where + ".inputs[" + std::to_string(i++) + "]";
      if (!in.is_object()) return c.fail(iw, "not an object");
      if (!c.required(in, "name", iw, kString, "not a string")) return false;
      // Must be a real number, like uuid, because it is read with readU64.
      if (!c.optional(in, "cvar_uuid", iw, kNumber, "not a number")) return false;
      if (!c.optional(in, "output", iw, kNumberOrBool, "not a number")) return false;
      if (!c.optional(in, "outputs", iw, kArray, "not an array")) return false;
      if (in.contains("outputs"))
        for (const json& id : in["outputs"])
          if (!isNumberOrBool(id)) return c.fail(iw + ".outputs", "holds a value that is not a number");
    }
  }
  return true;
}

// JSON nesting that a graph can hold: a component's variables nest two levels per branch, and
// the variables loader takes at most 256 branches deep. Deeper documents are refused before
// anything walks them recursively (writing the variables back to text does).
constexpr size_t kMaxJsonDepth = 1024;

// Walks with an explicit list instead of recursion, so the depth check cannot itself overflow the
// stack. The root counts as depth 1. Scalars are skipped before the comparison, so only arrays and
// objects count: with a limit of 1024, 1025 nested arrays return true.
bool nestedDeeperThan(const json& root, size_t limit) {
  std::vector<std::pair<const json*, size_t>> pending{{&root, 1}};
  while (!pending.empty()) {
    auto [value, depth] = pending.back();
    pending.pop_back();
    if (!value->is_structured()) continue;
    if (depth > limit) return true;
    for (const json& child : *value) pending.emplace_back(&child, depth + 1);
  }
  return false;
}

bool checkGraph(Checker& c, const json& root) {
  // Depth is checked first, because the later checks and the variables dump recurse into the
  // document.
  if (nestedDeeperThan(root, kMaxJsonDepth)) return c.fail("root", "nested too deeply");
  // A null document means a graph with no components. Save writes null when there are no
  // components, so such a file loads back.
  if (root.is_null()) return true;
  if (!root.is_object()) return c.fail("root", "neither an object nor null");
  if (!c.optional(root, "components", "root", kArray, "not an array")) return false;
  if (!root.contains("components")) return true;
  int i = 0;
  for (const json& el : root["components"])
    if (!checkComponent(c, el, "components[" + std::to_string(i++) + "]")) return false;
  return true;
}

// ---- save ------------------------------------------------------------------------------------

json componentObject(EngineComponent* c) {
  json obj;
  obj["type"] = c->GetTypeName();
  // Ids are written as the current run's numbers. Load maps them to the ids it assigns through
  // componentIds and outputIds.
  obj["id"] = uint32_t(c->id);
  obj["uuid"] = c->uuid;
  obj["name"] = c->name;
  obj["parent_id"] = uint32_t(c->parentId);

  json visual;
  // Floats are widened to double, so 0.1f is written as 0.10000000149011612.
  visual["position"] = {{"x", double(c->editorX)}, {"y", double(c->editorY)}};
  if (c->collapsed) visual["collapsed"] = {{"v", true}};
  if (c->selected) visual["selected"] = true;
  obj["visual"] = visual;

  if (!c->allInputs.empty()) {
    json inputs = json::array();
    for (InputPin* pin : c->allInputs) {
      json in;
      in["name"] = pin->name;
      if (!pin->links.empty()) {
        json links = json::array();
        // Links are written as output pin ids, which Load rewrites through outputIds once every
        // component exists.
        for (int link : pin->links) links.push_back(uint32_t(link));
        in["outputs"] = links;
      }
      // Only bound inputs get a cvar_uuid. For each non-zero one, Load creates a variable input
      // pin and binds it after resolution.
      if (pin->boundVariable) in["cvar_uuid"] = pin->boundVariable->uuid;
      inputs.push_back(in);
    }
    obj["inputs"] = inputs;
  }
  if (!c->allOutputs.empty()) {
    json outputs = json::array();
    for (OutputPin* pin : c->allOutputs) outputs.push_back({{"id", uint32_t(pin->id)}});
    obj["outputs"] = outputs;
  }
  if (CvarTreeNode* tree = c->GetCvarTree()) {
    // A branch that is not saved has no text form; it is left out rather than written empty.
    const std::string text = CvarTreeToString(tree);
    // The text is parsed back into JSON so the variables are nested in the file rather than
    // quoted. With exceptions off, text that fails to parse leaves the key out.
    if (!text.empty()) {
      json variables = json::parse(text, nullptr, false);
      if (!variables.is_discarded()) obj["variables"] = variables;
    }
  }
  if (!c->tags.empty()) {
    json tags = json::array();
    for (const std::string& tag : c->tags) tags.push_back({{"tag", tag}});
    obj["tags"] = tags;
  }
  return obj;
}

// Written through a temporary file; a file at `path` that failed to load is moved aside first.
bool writeThroughTemp(const std::string& path, const std::string& text) {
  // Each failure step is logged with its own message and returns false. Only Saved continues to
  // the move-aside warning below.
  const DataSaveResult saved = dataSaveFile(path, text);
  switch (saved.step) {
    case DataSaveResult::Saved:
      break;
    case DataSaveResult::OpenFailed:
      LOG_ERROR("Cannot save graph file <%s>: no temporary file beside it: %s", path.c_str(), saved.reason.c_str());
      return false;
    case DataSaveResult::WriteFailed:
      LOG_ERROR("Cannot save graph file <%s>: writing its temporary file failed: %s", path.c_str(), saved.reason.c_str());
      return false;
    case DataSaveResult::MoveAsideFailed:
      // An empty `because` means the file was moved aside only because it had been remembered as
      // failing to load. Otherwise `because` gives the other reason.
      if (saved.because.empty())
        LOG_ERROR("Cannot move graph file <%s> that failed to load aside to <%s>: %s", path.c_str(),
                  saved.aside.c_str(), saved.reason.c_str());
      else
        LOG_ERROR("Cannot move graph file <%s> aside to <%s> (%s): %s", path.c_str(), saved.aside.c_str(),
                  saved.because.c_str(), saved.reason.c_str());
      return false;
    case DataSaveResult::ReplaceFailed:
      LOG_ERROR("Cannot replace graph file <%s>: %s", path.c_str(), saved.reason.c_str());
      return false;
  }
  // On success, a non-empty aside path means the old file was moved away before the new one
  // replaced it.
  if (!saved.aside.empty() && saved.because.empty())
    LOG_WARN("Graph file <%s> failed to load earlier; moved aside to <%s> before saving", path.c_str(), saved.aside.c_str());
  else if (!saved.aside.empty())
    LOG_WARN("Graph file <%s> moved aside to <%s> before saving: %s", path.c_str(), saved.aside.c_str(),
             saved.because.c_str());
  return true;
}

}  // namespace

// ---- Graph::Save -----------------------------------------------------------------------------

bool Graph::Save(const std::string& path) {
  json root;  // stays null for a project without components
  if (currentComponents)
    for (EngineComponent* c : *currentComponents) root["components"].push_back(componentObject(c));
  // Names and tags from outside may hold bytes that are not UTF-8; they are written as U+FFFD
  // rather than aborting the save.
  return writeThroughTemp(path, root.dump(2, ' ', false, json::error_handler_t::replace));
}

// ---- Graph::Load -----------------------------------------------------------------------------

bool Graph::Load(const std::string& path) {
  LOG_INFO("------------ Loading Graph for %s --------------------------", path.c_str());
  size_t size = 0;
  DataLoadError readError;
  char* data = dataLoadFile(path, &size, &readError);
  // The full path is used in every message and as the key that dataRememberBroken records.
  const std::string fullPath = dataFullPath(path);
  if (!data) {
    // A file that is there but cannot be read is broken, not missing: nothing is saved over it.
    if (!readError.missing) {
      LOG_ERROR("Graph file <%s> cannot be loaded: %s", fullPath.c_str(), readError.reason.c_str());
      dataRememberBroken(fullPath);
    }
    return false;
  }
  const std::string text(data, size);
  std::free(data);

  json root;
  Checker check;
  try {
    // A parse error throws. Its message becomes the reason, so parse failures and check failures
    // share the report below.
    root = json::parse(text);
  } catch (const json::exception& e) {
    check.reason = e.what();
  }
  // Checking runs only when parsing succeeded.
  if (check.reason.empty()) checkGraph(check, root);
  if (!check.reason.empty()) {
    LOG_ERROR("Graph file <%s> cannot be loaded: %s", fullPath.c_str(), check.reason.c_str());
    dataRememberBroken(fullPath);
    return false;
  }
  // The document was valid, but there is no list to append to. It returns false without being
  // remembered.
  if (!currentComponents) return false;

  // componentIds maps stored component ids to this run's ids; outputIds does the same for output
  // pin ids. If a stored id appears twice, the later element wins.
  std::unordered_map<int, int> componentIds;
  std::unordered_map<int, int> outputIds;
  PendingVariables pendingVariables;
  PendingBoundInputs pendingBound;
  std::vector<EngineComponent*> created;

  const json noComponents = json::array();
  // A null root, or an object without "components", is walked as an empty list.
  const json& elements = root.is_object() && root.contains("components") ? root["components"] : noComponents;
  int skipped = 0;  // elements whose type cannot be created: left out without a message
  for (const json& el : elements) {
    const ComponentTypeInfo* info = component_registry_find(el["type"].get<std::string>());
    // The name is read only for creatable types, the same elements whose "name" checkComponent
    // validated.
    const std::string name = info && info->create ? el["name"].get<std::string>() : std::string();
    EngineComponent* c = info && info->create ? component_registry_create(*info, name) : nullptr;
    if (!c) {
      ++skipped;
      continue;
    }
    // These pins are added before the stored outputs are paired with allOutputs by position below,
    // so they take part in that pairing.
    c->AddChildInputPin();
    c->AddEntityOutputPin();
    component_list_append(c);
    created.push_back(c);

    componentIds[readInt(el["id"])] = c->id;
    // This holds the stored parent id until the remap pass after the loop.
    if (el.contains("parent_id")) c->parentId = readInt(el["parent_id"]);
    if (el.contains("uuid")) c->uuid = readU64(el["uuid"]);
    if (el.contains("visual")) {
      const json& visual = el["visual"];
      if (visual.contains("position")) {
        c->editorX = readFloat(visual["position"]["x"]);
        c->editorY = readFloat(visual["position"]["y"]);
      }
      if (visual.contains("selected")) c->selected = visual["selected"].get<bool>();
    }
    LOG_INFO("Created component %d : <%s>", c->id, name.c_str());

    if (el.contains("outputs")) {
      const json& outputs = el["outputs"];
      // Stored outputs and actual pins are paired by index, up to the shorter list. Extra stored
      // outputs get no entry, so links to them become 0.
      for (size_t i = 0; i < outputs.size() && i < c->allOutputs.size(); ++i)
        outputIds[readInt(outputs[i]["id"])] = c->allOutputs[i]->id;
    }
    if (el.contains("tags"))
      for (const json& tag : el["tags"]) {
        const std::string t = tag["tag"].get<std::string>();
        // Tags the component already has are not added a second time.
        if (!c->HasTag(t)) c->tags.push_back(t);
      }
    // Kept as compact text. Loading waits for resolution, after the components this one links to
    // are resolved.
    if (el.contains("variables")) pendingVariables[c] = el["variables"].dump();
    if (el.contains("inputs")) {
      for (const json& in : el["inputs"]) {
        const std::string pinName = in["name"].get<std::string>();
        const uint64_t cvarUuid = in.contains("cvar_uuid") ? readU64(in["cvar_uuid"]) : 0;
        if (cvarUuid != 0) {
          // The pin is created unbound, with the name from the file. bind_exposed_cvar_pins later
          // binds it by uuid and renames it after its variable.
          InputPin* pin = c->AddCvarInputPin(nullptr);
          pin->name = pinName;
          pendingBound[pin] = cvarUuid;
        }
        if (in.contains("output")) {
          const int link = readInt(in["output"]);
          // 0 means no link. Non-zero ids are still stored ids here, because the output they name
          // may belong to an element read later.
          if (link != 0) c->ConnectInput(pinName, link);
        }
        if (in.contains("outputs"))
          for (const json& id : in["outputs"]) {
            const int link = readInt(id);
            if (link != 0) c->ConnectInput(pinName, link);
          }
      }
    }
  }

  // Stored ids become this run's ids; a link to an output nobody created dangles as 0.
  for (EngineComponent* c : created) {
    // Example: stored link 17 becomes outputIds[17] = 42; stored link 99 with no entry becomes 0.
    for (InputPin* pin : c->allInputs)
      for (int& link : pin->links) {
        auto it = outputIds.find(link);
        link = it == outputIds.end() ? 0 : it->second;
      }
    // Sorted only after the ids have been rewritten, since the order depends on the new values.
    c->SortInputConnections();
  }
  for (EngineComponent* c : created) {
    // A parentId of 0 means no parent. A stored parent that was not created also becomes 0.
    if (c->parentId == 0) continue;
    auto it = componentIds.find(c->parentId);
    c->parentId = it == componentIds.end() ? 0 : it->second;
  }

  // Keeps repeated loads from registering graphManager in the same list more than once.
  auto addOnce = [](auto& list, auto* listener) {
    if (std::find(list.begin(), list.end(), listener) == list.end()) list.push_back(listener);
  };
  // Registered before resolution, so modification notices raised while variables load already
  // reach the components. The replaced listener is added only at the end.
  if (currentResources) addOnce(currentResources->modifiedListeners, static_cast<ResourceModifiedListener*>(&graphManager));

  // A copy is walked, so components the list gains during resolution are not visited here.
  // Components that were already resolved before this load are visited too, and finishResolving
  // returns early for them.
  const std::vector<EngineComponent*> all = *currentComponents;
  CvarLoadReport variablesReport;
  variablesReport.file = fullPath;  // stored values that no variable takes are named with it
  for (EngineComponent* c : all) resolve_for_component(c, pendingVariables, &variablesReport);
  // Binding waits until every component is resolved, so the stored variables the uuids name have
  // been loaded into the trees.
  for (EngineComponent* c : all) bind_exposed_cvar_pins(c, pendingBound);

  // What was left out exists only in the file: keep the file from being saved over.
  if (skipped > 0 || !variablesReport.ok()) {
    LOG_WARN("Graph file <%s> loaded in part (%d component(s) not created, %d variable problem(s)); it is moved "
             "aside before it is saved over",
             fullPath.c_str(), skipped, int(variablesReport.problems.size()));
    dataRememberBroken(fullPath);
  }

  LOG_ERROR("would assign ID = %d", engine_component_peek_id());
  // Called only on this successful path; every earlier return skips it.
  if (installedHooks.restoreLayout) installedHooks.restoreLayout();
  if (currentResources) addOnce(currentResources->replacedListeners, static_cast<ResourceReplacedListener*>(&graphManager));
  LOG_INFO("------------ Loading Graph for %s Done----------------------", path.c_str());
  return true;
}
