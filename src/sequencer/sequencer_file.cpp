// The timeline file "{0}/sequencer.json": global settings, every project's ranges, the current
// project's keyframe tracks.
//
// Sections: writing (SaveToString, Save, the save handler) - reading (checks, then Load).
// A file is checked whole before anything is taken from it, so a malformed file changes
// nothing; it is then remembered as broken and moved aside before the next save over it. So is a
// file that is there but cannot be read (no permission, a FIFO, larger than 4 GiB). Numbers that
// are not finite are never written (JSON has no text for them); a key or zoom read as null, or
// beyond the float range, is refused alone and the rest of the file still loads.
#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>

#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/project.h"
#include "sequencer/sequencer.h"

using json = nlohmann::json;

// ---- writing -----------------------------------------------------------------------------------

std::string SequencerManager::SaveToString() {
  Sequence& seq = sequencerGet();
  seq.RebuildRows(currentProject);

  json root = json::object();
  json& global = root["global"];
  global["audio_track_name"] = audioTrackName;
  global["auto_keyframe_enabled"] = autoKeyframes;
  global["export_time_to_global"] = seq.export_time_to_global;
  global["export_variables"] = export_variables;
  global["frame_current"] = seq.currentFrame;
  // Loop bounds and the frame count are stored as their 32-bit unsigned pattern, and readInt wraps
  // them back. For example, an int of -1 is written as 4294967295 and loads again as -1.
  global["frame_end"] = uint32_t(seq.frameCount);
  // This is always 0. checkFile does not check a global start frame and readGlobal does not read
  // one.
  global["frame_start"] = 0;
  global["loop_enabled"] = seq.loopEnabled;
  global["loop_end"] = uint32_t(seq.loopEnd);
  global["loop_start"] = uint32_t(seq.loopStart);
  global["preview_selected_layer"] = previewSelectedProject;
  // Left out when it is not a finite number: it then reads back as the default zoom.
  if (std::isfinite(seq.zoom)) global["view_frame_range"] = double(seq.zoom);
  else LOG_WARN("Timeline zoom is not a finite number; saved without it");
  // When this key is absent on load, the first visible frame becomes 0.
  global["view_frame_start"] = seq.firstFrame;

  json projects = json::array();
  // Each project gets an entry keyed by its name. On load, only the entry whose name matches the
  // current project is used.
  for (Project* project : projectList) {
    SequenceItem* item = Sequencer::GetSequenceItemForProject(project);
    json entry = {{"name", project->name}};
    // A project without ranges gets no "ranges" key, and readProjects then clears that project's
    // ranges on load.
    if (!item->ranges.empty()) {
      json ranges = json::array();
      for (const FrameRange& r : item->ranges) ranges.push_back({{"frame_end", r.end}, {"frame_start", r.start}});
      entry["ranges"] = std::move(ranges);
    }
    projects.push_back(std::move(entry));
  }
  root["projects"] = std::move(projects);

  // With no component list, no "components" key is written, and Load then leaves component tracks
  // alone.
  if (currentComponents) {
    for (EngineComponent* c : *currentComponents) {
      Sequencer::GetSequenceItemForComponent(c);
      // Components are matched by uuid on load. A component with no keyed variable still gets an
      // entry, so its item is added again when the file is read.
      json component = {{"uuid", c->uuid}};
      for (Cvar* cvar : CvarTreeCollectCvars(c->GetCvarTree(), -1)) {
        if (!Sequencer::HasKeyframes(cvar)) continue;
        const KeyframeTrack& track = Sequencer::GetTrack(cvar);
        json keys = json::array();
        for (const Keyframe& k : track.keys) {
          // A key is dropped whole if any of its four channels is not finite. nlohmann writes NaN
          // and infinity as null, which readFiniteFloat would refuse.
          if (!std::isfinite(k.value[0]) || !std::isfinite(k.value[1]) || !std::isfinite(k.value[2]) ||
              !std::isfinite(k.value[3])) {
            LOG_WARN("Key at frame %d of variable <%s> holds a value that is not a finite number; not saved",
                     k.frame, cvar->name.c_str());
            continue;
          }
          keys.push_back({{"frame", k.frame},
                          {"v0", double(k.value[0])},
                          {"v1", double(k.value[1])},
                          {"v2", double(k.value[2])},
                          {"v3", double(k.value[3])}});
        }
        if (keys.empty()) continue;  // a track with no key is not written
        // component["cvars"] starts as null and becomes an array on the first push_back. A
        // component whose tracks were all skipped has no "cvars" key.
        component["cvars"].push_back({{"active", track.active},
                                      {"interpolated", track.interpolated},
                                      {"keyframes", std::move(keys)},
                                      {"linear", track.linear},
                                      {"spherical", track.spherical},
                                      {"uuid", cvar->uuid}});
      }
      // Like "cvars", root["components"] turns from null into an array on the first push_back.
      root["components"].push_back(std::move(component));
    }
  }
  // Names from outside may hold bytes that are not UTF-8; they are written as U+FFFD.
  return root.dump(2, ' ', false, json::error_handler_t::replace);
}

bool SequencerManager::Save(const std::string& fullPath) {
  const std::string text = SaveToString();
  if (text.empty()) return false;
  // Going by the messages below, the text goes to <path>.tmp before the file is replaced. step
  // names the stage at which the save stopped.
  const DataSaveResult saved = dataSaveFile(fullPath, text);
  switch (saved.step) {
    case DataSaveResult::Saved:
      break;
    case DataSaveResult::OpenFailed:
      LOG_ERROR("Cannot open timeline file <%s.tmp> for writing", fullPath.c_str());
      return false;
    case DataSaveResult::WriteFailed:
      LOG_ERROR("Cannot write timeline file <%s.tmp>", fullPath.c_str());
      return false;
    case DataSaveResult::MoveAsideFailed:
      // An empty because means the old file was moved aside for having failed to load. Otherwise
      // because carries the other reason given for moving it.
      if (saved.because.empty())
        LOG_ERROR("Cannot move timeline file <%s> that failed to load aside to <%s>: %s", fullPath.c_str(),
                  saved.aside.c_str(), saved.reason.c_str());
      else
        LOG_ERROR("Cannot move timeline file <%s> aside to <%s> (%s): %s", fullPath.c_str(), saved.aside.c_str(),
                  saved.because.c_str(), saved.reason.c_str());
      return false;
    case DataSaveResult::ReplaceFailed:
      LOG_ERROR("Cannot replace timeline file <%s>: %s", fullPath.c_str(), saved.reason.c_str());
      return false;
  }
  // A successful save may still have moved the old file aside. The warning names where it went, so
  // whatever loading refused can be recovered from there.
  if (!saved.aside.empty() && saved.because.empty())
    LOG_WARN("Timeline file <%s> failed to load earlier; moved aside to <%s> before saving", fullPath.c_str(),
             saved.aside.c_str());
  else if (!saved.aside.empty())
    LOG_WARN("Timeline file <%s> moved aside to <%s> before saving: %s", fullPath.c_str(), saved.aside.c_str(),
             saved.because.c_str());
  return true;
}

void saveProjectSequencer() {
  if (!currentProject) return;
  // The path is relative to the project's folder and dataFullPath resolves it. Failures are
  // reported only by Save's own log lines.
  SequencerManager::Save(dataFullPath(fmt::format("{0}/sequencer.json", currentProject->path)));
}

// ---- reading -----------------------------------------------------------------------------------

namespace {

// The stored 32-bit pattern of an int field: unsigned and negative integers wrap to 32 bits;
// a float is truncated, and one outside the int range is refused.
bool readInt(const json& v, int& out) {
  // Worked example: an unsigned 4294967295 becomes uint32 4294967295 and then int32 -1. A signed
  // -5 goes through uint64 and uint32 and comes back as -5.
  if (v.is_number_unsigned()) {
    out = int32_t(uint32_t(v.get<uint64_t>()));
  } else if (v.is_number_integer()) {
    out = int32_t(uint32_t(uint64_t(v.get<int64_t>())));
  } else if (v.is_number_float()) {
    const double d = v.get<double>();
    // The negated test also refuses NaN. The accepted range spans both the signed and the unsigned
    // 32-bit ranges.
    if (!(d > -2147483649.0 && d < 4294967296.0)) return false;
    // Negatives are truncated toward zero, so -2.7 gives -2. Non-negatives pass through uint32, so
    // 3.9 gives 3, and 3000000000.0 gives the pattern of -1294967296, just as the integer branches
    // wrap.
    out = d < 0 ? int32_t(d) : int32_t(uint32_t(d));
  } else {
    return false;
  }
  return true;
}

// A finite number within the float range; null (how a value that was not finite used to be
// written) and anything beyond the range are refused.
bool readFiniteFloat(const json& v, float& out) {
  if (!v.is_number()) return false;
  const double d = v.get<double>();
  // fabs of NaN compares false and infinity exceeds the maximum, so both fail here. For example,
  // 1e39 fails while 3.4e38 passes. On failure, out is left untouched.
  if (!(std::fabs(d) <= double(std::numeric_limits<float>::max()))) return false;
  out = float(d);
  return true;
}

// Unlike readInt, floats are refused. A negative integer keeps its two's-complement pattern, so -1
// reads as 18446744073709551615.
bool readU64(const json& v, uint64_t& out) {
  if (v.is_number_unsigned()) out = v.get<uint64_t>();
  else if (v.is_number_integer()) out = uint64_t(v.get<int64_t>());
  else return false;
  return true;
}

// What the file says, checked whole before any of it is used.
struct Checker {
  // Only the first failure is kept, so the logged reason names the earliest problem the walk met.
  std::string reason;
  // fail always returns false, so it can end an || chain: "test || fail(...)" yields the test's
  // result and records why whenever the test is false.
  bool fail(std::string why) {
    if (reason.empty()) reason = std::move(why);
    return false;
  }
  bool object(const json& v, const std::string& where) { return v.is_object() || fail(where + " is not an object"); }
  bool array(const json& v, const std::string& where) { return v.is_array() || fail(where + " is not an array"); }
  // The key must be present and pass readInt. The value found here is discarded, because reading
  // happens later through intOf.
  bool integer(const json& obj, const char* key, const std::string& where) {
    int ignored;
    if (!obj.contains(key)) return fail(fmt::format("{0} lacks \"{1}\"", where, key));
    return readInt(obj[key], ignored) || fail(fmt::format("\"{1}\" of {0} is not an integer", where, key));
  }
  bool optionalBool(const json& obj, const char* key, const std::string& where) {
    // An absent key passes, and boolOr then supplies the default when the file is read.
    return !obj.contains(key) || obj[key].is_boolean() ||
           fail(fmt::format("\"{1}\" of {0} is not a boolean", where, key));
  }
  // A number, or null: a value that was not finite, refused alone when it is read.
  bool number(const json& obj, const char* key, const std::string& where) {
    if (!obj.contains(key)) return fail(fmt::format("{0} lacks \"{1}\"", where, key));
    return obj[key].is_number() || obj[key].is_null() ||
           fail(fmt::format("\"{1}\" of {0} is not a number", where, key));
  }
  // The uuid must be an integer of either sign. Floats and strings fail, since readU64 refuses
  // them.
  bool uuid(const json& obj, const std::string& where) {
    uint64_t ignored;
    if (!obj.contains("uuid")) return fail(where + " lacks \"uuid\"");
    return readU64(obj["uuid"], ignored) || fail(fmt::format("\"uuid\" of {0} is not an integer", where));
  }
};

// Every failed check returns at once, so the Checker ends with exactly one reason. What is
// required is the four global frame fields, project names, component and variable uuids, and each
// key's frame and v0 to v3.
bool checkFile(Checker& c, const json& root) {
  if (!c.object(root, "the document")) return false;
  if (root.contains("global")) {
    const json& g = root["global"];
    if (!c.object(g, "\"global\"")) return false;
    // These four are required whenever "global" is present, because readGlobal reads them through
    // intOf without checking they exist.
    for (const char* key : {"frame_current", "frame_end", "loop_end", "loop_start"})
      if (!c.integer(g, key, "\"global\"")) return false;
    for (const char* key : {"auto_keyframe_enabled", "export_time_to_global", "export_variables", "loop_enabled",
                            "preview_selected_layer"})
      if (!c.optionalBool(g, key, "\"global\"")) return false;
    if (g.contains("audio_track_name") && !g["audio_track_name"].is_string())
      return c.fail("\"audio_track_name\" of \"global\" is not a text");
    // null passes here, so readGlobal can refuse the zoom alone rather than the whole file.
    if (g.contains("view_frame_range") && !c.number(g, "view_frame_range", "\"global\"")) return false;
    if (g.contains("view_frame_start") && !c.integer(g, "view_frame_start", "\"global\"")) return false;
  }
  if (root.contains("projects")) {
    const json& projects = root["projects"];
    if (!c.array(projects, "\"projects\"")) return false;
    for (size_t i = 0; i < projects.size(); ++i) {
      const json& p = projects[i];
      const std::string where = fmt::format("project {0}", i);
      if (!c.object(p, where)) return false;
      // readProjects compares this name with the current project's, so it must be text.
      if (!p.contains("name") || !p["name"].is_string()) return c.fail(where + " has no text \"name\"");
      if (p.contains("ranges")) {
        if (!c.array(p["ranges"], where + " \"ranges\"")) return false;
        for (size_t r = 0; r < p["ranges"].size(); ++r) {
          const json& range = p["ranges"][r];
          const std::string rw = fmt::format("range {0} of {1}", r, where);
          // Each range must be an object carrying both ends as integers.
          if (!c.object(range, rw) || !c.integer(range, "frame_start", rw) || !c.integer(range, "frame_end", rw))
            return false;
        }
      } else if ((p.contains("frame_start") || p.contains("frame_end")) &&
                 (!c.integer(p, "frame_start", where) || !c.integer(p, "frame_end", where))) {
        // Without "ranges", a single frame_start/frame_end pair is accepted. If either is present,
        // both must be integers, and readProjects relies on that.
        return false;
      }
    }
  }
  if (root.contains("components")) {
    const json& components = root["components"];
    if (!c.array(components, "\"components\"")) return false;
    for (size_t i = 0; i < components.size(); ++i) {
      const json& comp = components[i];
      const std::string where = fmt::format("component {0}", i);
      if (!c.object(comp, where) || !c.uuid(comp, where)) return false;
      // A component may come without variables; Load still adds its item.
      if (!comp.contains("cvars")) continue;
      if (!c.array(comp["cvars"], where + " \"cvars\"")) return false;
      for (size_t v = 0; v < comp["cvars"].size(); ++v) {
        const json& var = comp["cvars"][v];
        const std::string vw = fmt::format("variable {0} of {1}", v, where);
        if (!c.object(var, vw) || !c.uuid(var, vw)) return false;
        for (const char* key : {"active", "interpolated", "linear", "spherical"})
          if (!c.optionalBool(var, key, vw)) return false;
        // Unlike "cvars", "keyframes" is required for every variable, though the array may be
        // empty.
        if (!var.contains("keyframes")) return c.fail(vw + " has no \"keyframes\"");
        if (!c.array(var["keyframes"], vw + " \"keyframes\"")) return false;
        for (size_t k = 0; k < var["keyframes"].size(); ++k) {
          const json& key = var["keyframes"][k];
          const std::string kw = fmt::format("key {0} of {1}", k, vw);
          // Each key needs an integer frame. Its values may be numbers or null, and null is
          // refused later for that key alone.
          if (!c.object(key, kw) || !c.integer(key, "frame", kw)) return false;
          for (const char* value : {"v0", "v1", "v2", "v3"})
            if (!c.number(key, value, kw)) return false;
        }
      }
    }
  }
  return true;
}

int intOf(const json& v) {
  int out = 0;
  // The result of readInt is ignored, so a refused value reads as 0. That cannot happen for fields
  // that checkFile has passed.
  readInt(v, out);
  return out;
}

// get<bool> throws on a non-boolean. checkFile has already required booleans for every key read
// this way.
bool boolOr(const json& obj, const char* key, bool fallback) { return obj.contains(key) ? obj[key].get<bool>() : fallback; }

// What reading refused while the rest of the file loaded.
struct Refusals {
  std::string fullPath;
  // This is set when any value was refused. Load passes it to dataRememberBroken after reading.
  bool any = false;
};

void readGlobal(Sequence& seq, const json& g, Refusals& refused) {
  audioTrackName = g.contains("audio_track_name") ? g["audio_track_name"].get<std::string>() : std::string();
  // A music path outside the asset folder is refused. The name is cleared so nothing is played,
  // and the refusal marks the file to be moved aside before the next save.
  if (!audioTrackName.empty() && !dataPathIsInsideAssets(audioTrackName)) {
    // Never played, and the file is moved aside before a save rather than written back with it.
    LOG_ERROR("Timeline file <%s>: the music path <%s> is not inside the asset folder; the show runs on the timer",
              refused.fullPath.c_str(), audioTrackName.c_str());
    audioTrackName.clear();
    refused.any = true;
  }
  autoKeyframes = boolOr(g, "auto_keyframe_enabled", true);
  seq.export_time_to_global = boolOr(g, "export_time_to_global", false);
  export_variables = boolOr(g, "export_variables", false);
  // frame_current, frame_end, loop_end and loop_start are read unconditionally, since checkFile
  // requires all four.
  seq.currentFrame = intOf(g["frame_current"]);
  seq.frameCount = intOf(g["frame_end"]);
  seq.loopEnabled = boolOr(g, "loop_enabled", false);
  seq.loopEnd = intOf(g["loop_end"]);
  seq.loopStart = intOf(g["loop_start"]);
  previewSelectedProject = boolOr(g, "preview_selected_layer", false);
  // The default is set before the read, so an absent key also leaves the zoom at 0.4.
  seq.zoom = 0.4f;
  if (g.contains("view_frame_range") && !readFiniteFloat(g["view_frame_range"], seq.zoom)) {
    LOG_WARN("Timeline file <%s>: \"view_frame_range\" is not a finite number; the zoom is 0.4",
             refused.fullPath.c_str());
    seq.zoom = 0.4f;
    refused.any = true;
  }
  seq.firstFrame = g.contains("view_frame_start") ? intOf(g["view_frame_start"]) : 0;
}

void readProjects(Sequence& seq, const json& projects) {
  // Without a current project no name can match, so project ranges are left as they are.
  if (!currentProject) return;
  for (const json& entry : projects) {
    // The first entry with the current project's name is applied and the loop then returns.
    // Entries for other projects are ignored.
    if (entry["name"].get<std::string>() != currentProject->name) continue;
    SequenceItem* item = seq.FindOrAddProjectItem(currentProject);
    // The first case clears the ranges when neither key is present. checkFile ensures that
    // frame_end never appears without frame_start.
    if (!entry.contains("ranges") && !entry.contains("frame_start")) {
      item->ranges.clear();  // saved without a range
    } else if (!entry.contains("ranges")) {
      // The single-pair form overwrites only the first range. For example, ranges [10..20, 30..40]
      // read with frame_start 0 and frame_end 5 become [0..5, 30..40]. An empty list gets one
      // default range to overwrite.
      if (item->ranges.empty()) item->ranges.push_back({});
      item->ranges[0] = {intOf(entry["frame_start"]), intOf(entry["frame_end"])};
    } else {
      // A "ranges" array replaces all ranges, in file order.
      item->ranges.clear();
      for (const json& r : entry["ranges"]) item->ranges.push_back({intOf(r["frame_start"]), intOf(r["frame_end"])});
    }
    return;
  }
}

void printTree(CvarTreeNode* tree) {
  // Every variable of the tree is printed with its uuid on standard output, to show which
  // identifiers were there when a stored one did not match.
  for (Cvar* cvar : CvarTreeCollectCvars(tree, -1))
    std::printf("<%s> : %lld\n", cvar->name.c_str(), (long long)cvar->uuid);
}

void readComponents(Sequence& seq, const json& components, Refusals& refused) {
  for (const json& entry : components) {
    uint64_t uuid = 0;
    readU64(entry["uuid"], uuid);
    EngineComponent* component = nullptr;
    // uuid 0 is never looked up, so an entry carrying 0 is reported as not found and skipped.
    if (currentComponents && uuid != 0)
      for (EngineComponent* c : *currentComponents)
        if (c->uuid == uuid) {
          component = c;
          break;
        }
    if (!component) {
      LOG_WARN_AS("SequencerManager::Load", "No component with UUID %lld found", (long long)uuid);
      continue;
    }
    // The item is added even when the entry has no variables, or none of them is found.
    seq.FindOrAddComponentItem(component);
    if (!entry.contains("cvars")) continue;
    CvarTreeNode* tree = component->GetCvarTree();
    for (const json& var : entry["cvars"]) {
      uint64_t cvarUuid = 0;
      readU64(var["uuid"], cvarUuid);
      // Variables not yet given an identifier carry 0; no stored track belongs to them.
      Cvar* cvar = cvarUuid != 0 && tree ? CvarTreeFindByUuid(cvarUuid, tree) : nullptr;
      if (!cvar) {
        LOG_WARN_AS("SequencerManager::Load", "Variable with UUID <%llx> not found", (unsigned long long)cvarUuid);
        if (tree) printTree(tree);
        continue;
      }
      // Each key is read alone. One with a null or out-of-range value is skipped and marked
      // refused, while the others are still set.
      for (const json& key : var["keyframes"]) {
        float value[4];
        if (!readFiniteFloat(key["v0"], value[0]) || !readFiniteFloat(key["v1"], value[1]) ||
            !readFiniteFloat(key["v2"], value[2]) || !readFiniteFloat(key["v3"], value[3])) {
          LOG_WARN("Timeline file <%s>: key at frame %d of variable <%s> is not a finite number; left out",
                   refused.fullPath.c_str(), intOf(key["frame"]), cvar->name.c_str());
          refused.any = true;
          continue;
        }
        Sequencer::SetKeyframeValue(cvar, intOf(key["frame"]), value);
      }
      // Flags are applied after the keys. An owner the track already has is kept, and missing
      // flags default to active and interpolated on, linear and spherical off.
      KeyframeTrack& track = Sequencer::GetTrack(cvar);
      if (!track.owner) track.owner = component;
      track.active = boolOr(var, "active", true);
      track.interpolated = boolOr(var, "interpolated", true);
      track.linear = boolOr(var, "linear", false);
      track.spherical = boolOr(var, "spherical", false);
    }
  }
}

}  // namespace

bool SequencerManager::Load(const std::string& path) {
  Sequence& seq = sequencerGet();
  // The path is handed to dataLoadFile as given. fullPath is used only in messages and in the
  // broken-file record.
  const std::string fullPath = dataFullPath(path);
  size_t size = 0;
  DataLoadError readError;
  char* data = dataLoadFile(path, &size, &readError);
  if (!data) {
    // There but unreadable: the save at close must not replace it with a default timeline.
    if (!readError.missing) {
      LOG_ERROR("Timeline file <%s> cannot be loaded: %s", fullPath.c_str(), readError.reason.c_str());
      dataRememberBroken(fullPath);
    }
    return false;
  }
  const std::string text(data, size);
  // The bytes have been copied into text, so the buffer is released here.
  std::free(data);

  json root;
  Checker check;
  try {
    // json::parse throws on malformed text. The exception's message becomes the reason, and
    // checkFile is skipped because root is then unusable.
    root = json::parse(text);
  } catch (const json::exception& e) {
    check.reason = e.what();
  }
  if (check.reason.empty()) checkFile(check, root);
  // Either failure leaves the sequence untouched, because nothing has been assigned from the file
  // yet.
  if (!check.reason.empty()) {
    LOG_ERROR("Timeline file <%s> cannot be loaded: %s", fullPath.c_str(), check.reason.c_str());
    dataRememberBroken(fullPath);
    return false;
  }
  Refusals refused{fullPath};
  // Each section is read only if present, in this order. An absent section leaves the values it
  // would have set as they were.
  if (root.contains("global")) readGlobal(seq, root["global"], refused);
  if (root.contains("projects")) readProjects(seq, root["projects"]);
  if (root.contains("components")) readComponents(seq, root["components"], refused);
  // A file read in part is moved aside before a save replaces it, so what was refused is kept.
  dataRememberBroken(fullPath, refused.any);
  // The result is true even when parts were refused; false means nothing was taken from the file.
  return true;
}
