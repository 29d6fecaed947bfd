// The resources file: saving and loading a project's resources and the shared gradients.
//
// Sections: the shared caches; writing (entries, gradients, the kept part, save); reading
// (the file, entry members, env maps, textures); the texts and loads callers use.
#include "engine/scene/loaders/resources_file.h"

#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/api/envmap.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/image.h"
#include "engine/api/texture_upload.h"
#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/core/timer.h"
#include "engine/pipeline/texture_mips.h"
#include "engine/scene/atlas.h"
#include "engine/scene/loaders/asset_prefetch.h"
#include "engine/scene/loaders/gltf_loader.h"
#include "engine/scene/loaders/lwo.h"
#include "engine/scene/resource_records.h"
#include "engine/scene/scene_resource.h"
#include "engine/scene/shared_gradients.h"

using json = nlohmann::json;

namespace {

const char* const kResourceKeys[] = {"envmap_resources", "object_resources", "scene_uri_resources",
                                     "texture_resources"};
const char* const kGradientKey = "gradient_resources";

// Env maps and textures shared by every project for the whole run, by path.
struct EnvMapCacheEntry {
  TextureDesc* cube = nullptr;
  TextureDesc* thumbnail = nullptr;
};
std::map<std::string, EnvMapCacheEntry>& envMapCache() {
  static std::map<std::string, EnvMapCacheEntry> cache;
  return cache;
}
std::map<std::string, TextureDesc*>& textureCache() {
  static std::map<std::string, TextureDesc*> cache;
  return cache;
}

void addResourceEntries(const ResourceManager* manager, json& j) {
  for (Resource* r : get_resources_of_type(manager, ResourceType_Object)) {
    auto* o = static_cast<ObjectResource*>(r);
    if (!o->path.empty()) j["object_resources"].push_back({{"name", o->name}, {"path", o->path}});
  }
  for (Resource* r : get_resources_of_type(manager, ResourceType_SceneUri)) {
    auto* s = static_cast<SceneUriResource*>(r);
    if (!s->path.empty())
      j["scene_uri_resources"].push_back(
          {{"name", s->name}, {"path", s->path}, {"load_on_startup", s->loadOnStartup}});
  }
  for (Resource* r : get_resources_of_type(manager, ResourceType_EnvMap)) {
    auto* e = static_cast<EnvMapResource*>(r);
    if (!e->path.empty()) j["envmap_resources"].push_back({{"name", e->name}, {"path", e->path}});
  }
  for (Resource* r : get_resources_of_type(manager, ResourceType_Texture)) {
    auto* t = static_cast<TextureResource*>(r);
    if (!t->path.empty()) j["texture_resources"].push_back({{"name", t->name}, {"path", t->path}});
  }
}

uint8_t channelByte(float c) {
  const float scaled = std::trunc(c * 255.0f);
  if (!(scaled > 0.0f)) return 0;  // also NaN
  return scaled >= 255.0f ? 255 : uint8_t(scaled);
}

void addGradientEntries(const ResourceManager* manager, json& j) {
  for (Resource* r : get_resources_of_type(manager, ResourceType_Gradient)) {
    auto* g = static_cast<GradientResource*>(r);
    if (!g->gradient) continue;
    json entry;
    entry["name"] = g->name;
    entry["interpolation"] = g->gradient->interpolation;
    for (const GradientKey& key : g->gradient->keys) {
      char color[16];
      std::snprintf(color, sizeof(color), "%02x%02x%02x%02x", channelByte(key.r), channelByte(key.g),
                    channelByte(key.b), channelByte(key.a));
      entry["entries"].push_back({{"color", color}, {"pos", double(key.position)}});
    }
    j[kGradientKey].push_back(entry);
  }
}

json buildJson(const ResourceManager* manager, const ResourceManager* gradientOwner, bool resources, bool gradients) {
  json j;
  if (resources) addResourceEntries(manager, j);
  if (gradients) addGradientEntries(gradientOwner, j);
  return j;
}

// The part of the file on disk that this save does not write, so that a file holding both
// parts keeps the other one. Nothing when the file is missing, unreadable, not an object, or
// remembered as broken (it is moved aside by the save).
json keptPart(const std::string& fullPath, bool keepResources, bool keepGradients) {
  json kept;
  if (dataIsRememberedBroken(fullPath)) return kept;
  size_t size = 0;
  char* text = dataLoadFileAbsolute(fullPath, &size);
  if (!text) return kept;
  json old = json::parse(text, text + size, nullptr, false);
  std::free(text);
  if (!old.is_object()) return kept;
  if (keepResources)
    for (const char* key : kResourceKeys)
      if (old.contains(key)) kept[key] = old[key];
  if (keepGradients && old.contains(kGradientKey)) kept[kGradientKey] = old[kGradientKey];
  return kept;
}

bool writeFile(const std::string& fullPath, const std::string& text) {
  const DataSaveResult saved = dataSaveFile(fullPath, text);
  switch (saved.step) {
    case DataSaveResult::Saved:
      break;
    case DataSaveResult::OpenFailed:
      LOG_ERROR("Failed to save <%s>: no temporary file beside it: %s", fullPath.c_str(), saved.reason.c_str());
      return false;
    case DataSaveResult::WriteFailed:
      LOG_ERROR("Failed to save <%s>: writing its temporary file failed: %s", fullPath.c_str(),
                saved.reason.c_str());
      return false;
    case DataSaveResult::MoveAsideFailed:
      if (saved.because.empty())
        LOG_ERROR("Failed to move <%s>, which failed to load, aside: %s", fullPath.c_str(), saved.reason.c_str());
      else
        LOG_ERROR("Failed to move <%s> aside (%s): %s", fullPath.c_str(), saved.because.c_str(), saved.reason.c_str());
      LOG_ERROR("Not saving over <%s>", fullPath.c_str());
      return false;
    case DataSaveResult::ReplaceFailed:
      LOG_ERROR("Failed to replace <%s>: %s", fullPath.c_str(), saved.reason.c_str());
      return false;
  }
  // A file moved aside for another's sake (a backup read in its place) did not fail to load.
  if (!saved.aside.empty() && saved.because.empty())
    LOG_WARN("Moved <%s>, which failed to load, aside to <%s>", fullPath.c_str(), saved.aside.c_str());
  else if (!saved.aside.empty())
    LOG_WARN("Moved <%s> aside to <%s> before saving over it: %s", fullPath.c_str(), saved.aside.c_str(),
             saved.because.c_str());
  return true;
}

bool saveParts(const std::string& fullPath, bool resources, bool gradients) {
  json j = keptPart(fullPath, !resources, !gradients);
  // The project's own records, and the one list of gradients every project shares.
  json own = buildJson(currentResources, sharedGradientOwner(), resources, gradients);
  if (own.is_object())
    for (auto& [key, value] : own.items()) j[key] = value;
  // Nothing to keep and no file yet: writing "null" would only make a file (or fail in a
  // project folder that was never made); there is nothing to lose by not writing.
  std::error_code ec;
  if (j.is_null() && !std::filesystem::exists(fullPath, ec) && !dataIsRememberedBroken(fullPath)) return true;
  // A project folder that does not exist yet (the shared gradients' project, which bundled assets
  // need not have) is made, so what there is to write is not lost.
  const std::filesystem::path folder = std::filesystem::path(fullPath).parent_path();
  if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) std::filesystem::create_directories(folder, ec);
  // A file that already holds this text is left as it is: the shared gradients are saved with
  // every project, and only the first save of a round has anything to write.
  const std::string text = j.dump(4);
  if (!dataIsRememberedBroken(fullPath)) {
    size_t size = 0;
    char* old = dataLoadFileAbsolute(fullPath, &size);
    const bool same = old && std::string_view(old, size) == text;
    std::free(old);
    if (same) return true;
  }
  return writeFile(fullPath, text);
}

// Reading ------------------------------------------------------------------------------------

// The parsed file, or a discarded value: missing (nothing to do) or broken (reported and
// remembered). `missing` tells the two apart.
json readFile(const std::string& path, bool& missing, bool& broken) {
  missing = false;
  broken = false;
  const std::string full = dataFullPath(path);
  DataLoadError error;
  size_t size = 0;
  char* text = nullptr;
  {
    // A missing resources file is normal: look before asking the data layer, which logs. Only
    // "no such file" is missing: a path that cannot be looked at (a link loop, a file where a
    // folder should be) is a broken file, reported below.
    struct stat status;
    if (full.size() <= kDataMaxPath && stat(full.c_str(), &status) != 0 && errno == ENOENT) {
      missing = true;
      return json::value_t::discarded;
    }
    text = dataLoadFile(path, &size, &error);
  }
  if (!text) {
    missing = error.missing;
    if (!missing) {
      LOG_ERROR("Failed to read resources file <%s>: %s", full.c_str(), error.reason.c_str());
      dataRememberBroken(full);
      broken = true;
    }
    return json::value_t::discarded;
  }
  json j;
  std::string reason;
  try {
    j = json::parse(text, text + size);
    if (!j.is_object() && !j.is_null()) reason = "the top level is not a JSON object";
  } catch (const json::exception& e) {
    reason = e.what();
  }
  std::free(text);
  if (!reason.empty()) {
    LOG_ERROR("Failed to read resources file <%s>: %s", full.c_str(), reason.c_str());
    dataRememberBroken(full);
    broken = true;
    return json::value_t::discarded;
  }
  return j;
}

// Members of one entry; each reader gives false and keeps the first reason when the member is
// missing or of another JSON type.
struct EntryReader {
  const json& entry;
  std::string reason;

  const json* member(const char* key) {
    if (!entry.is_object()) {
      if (reason.empty()) reason = std::string("the entry is not an object but ") + entry.type_name();
      return nullptr;
    }
    auto it = entry.find(key);
    if (it == entry.end()) {
      if (reason.empty()) reason = std::string("\"") + key + "\" is missing";
      return nullptr;
    }
    return &*it;
  }
  bool wrong(const char* key, const char* wanted, const json& value) {
    if (reason.empty()) reason = std::string("\"") + key + "\" must be " + wanted + ", but is " + value.type_name();
    return false;
  }
  bool string(const char* key, std::string& out) {
    const json* v = member(key);
    if (!v) return false;
    if (!v->is_string()) return wrong(key, "a string", *v);
    out = v->get<std::string>();
    return true;
  }
  bool integer(const char* key, int& out) {
    const json* v = member(key);
    if (!v) return false;
    if (!v->is_number_integer()) return wrong(key, "an integer", *v);
    const int64_t value = v->get<int64_t>();
    if (value < INT32_MIN || value > INT32_MAX) return wrong(key, "a 32-bit integer", *v);
    out = int(value);
    return true;
  }
  bool number(const char* key, float& out) {
    const json* v = member(key);
    if (!v) return false;
    if (!v->is_number()) return wrong(key, "a number", *v);
    const double value = v->get<double>();
    constexpr double kMax = 3.4028234663852886e38;  // beyond the float range: its largest value
    out = value > kMax ? float(kMax) : value < -kMax ? float(-kMax) : float(value);
    return true;
  }
  // Optional: absent gives `fallback`.
  bool boolean(const char* key, bool& out, bool fallback) {
    out = fallback;
    if (!entry.is_object()) return member(key) != nullptr;
    auto it = entry.find(key);
    if (it == entry.end()) return true;
    if (!it->is_boolean()) return wrong(key, "a boolean", *it);
    out = it->get<bool>();
    return true;
  }
};

// The array under `key`, or null when absent; a value that is not an array is reported.
const json* entryArray(const json& j, const char* key, const std::string& full, bool& partial) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  if (it == j.end()) return nullptr;
  if (!it->is_array()) {
    LOG_ERROR("Resources file <%s>: \"%s\" must be an array, but is %s", full.c_str(), key, it->type_name());
    partial = true;
    return nullptr;
  }
  return &*it;
}

// Records of every type share one name space: a second entry of a name taken would be lost.
bool nameTaken(const ResourceManager* manager, const std::string& name) { return manager->resources.count(name) > 0; }

void skipEntry(const std::string& full, const char* key, size_t index, const std::string& reason, bool& partial) {
  LOG_ERROR("Resources file <%s>: skipping entry %d of \"%s\": %s", full.c_str(), int(index), key, reason.c_str());
  partial = true;
}

// An entry's path is read only inside the asset folder: anything else is skipped (the file is
// then moved aside before a save, so the entry is neither read nor written back).
bool pathRefused(const std::string& full, const char* key, size_t index, const std::string& file, bool& partial) {
  if (dataPathIsInsideAssets(file)) return false;
  skipEntry(full, key, index, "the path <" + file + "> is not inside the asset folder", partial);
  return true;
}

// The panorama is decoded once: the cube and the thumbnail are both made from it. An entry
// whose cube cannot be made is still listed (without textures) so that the save keeps it, and
// the failure is remembered for the run like a texture's.
void loadEnvMap(ResourceManager* manager, const std::string& name, const std::string& path) {
  auto cached = envMapCache().find(path);
  if (cached != envMapCache().end()) {
    add_envmap_resource(manager, name, cached->second.cube, cached->second.thumbnail)->path = path;
    return;
  }
  std::unique_ptr<PrefetchedImage> decoded = prefetchTakeAs<PrefetchedImage>("envmap", path);
  CpuImage* panorama = decoded ? decoded->release() : GFXAPI::imgLoadTypeHDR(path.c_str(), IMAGE_TYPE_RGB32F);
  TextureDesc* cube = panorama ? txtCreateCubeFromPanorama(name.c_str(), panorama) : nullptr;
  TextureDesc* thumbnailTexture = nullptr;
  if (cube) {
    CpuImage* thumbnail =
        panorama->width ? CreateEquirectThumbnail(panorama, panorama->height * 64 / panorama->width) : nullptr;
    if (thumbnail) {
      thumbnailTexture =
          txtCreate((name + " Thumbnail").c_str(), TEXTURE_2D, thumbnail->width, thumbnail->height, thumbnail->type);
      if (thumbnailTexture) txtUpdate(thumbnailTexture, thumbnail, 0);
      imgFree(thumbnail);
    }
    cube->name = name;
    if (cube->id) txtSetDebugName(cube->id, name.c_str());
  }
  imgFree(panorama);
  add_envmap_resource(manager, name, cube, thumbnailTexture)->path = path;
  envMapCache()[path] = {cube, thumbnailTexture};
}

void loadTexture(ResourceManager* manager, const std::string& name, const std::string& path) {
  auto cached = textureCache().find(path);
  if (cached != textureCache().end()) {
    add_texture_resource(manager, name, cached->second)->path = path;
    return;
  }
  TextureDesc* texture = nullptr;
  std::unique_ptr<PrefetchedImage> decoded = prefetchTakeAs<PrefetchedImage>("texture", path);
  if (CpuImage* image = decoded ? decoded->release() : GFXAPI::imgLoad(path.c_str())) {
    texture = txtCreateWithMips(name.c_str(), TEXTURE_2D, image->width, image->height, image->type);
    if (texture) {
      txtUpdate(texture, image, 0);
      const bool colour = image->type == IMAGE_TYPE_RGBA8 || image->type == IMAGE_TYPE_RGB8;
      texture->colorFlag = colour;
      texture->sampledOnly = colour;
      txtGenerateMips(texture);
      texture->name = name;
      if (texture->id) txtSetDebugName(texture->id, name.c_str());
    }
    imgFree(image);
  }
  add_texture_resource(manager, name, texture)->path = path;
  textureCache()[path] = texture;
}

// Starts decoding every file the entries of `j` will load, on workers, for the built-in loaders
// (a replaced loader decodes nothing ahead). The entries are read as LoadResources reads them;
// one that it will skip only costs its decode, which is dropped unused.
void startPrefetches(const json& j) {
  auto each = [&](const char* key, auto start) {
    if (!j.is_object()) return;
    auto it = j.find(key);
    if (it == j.end() || !it->is_array()) return;
    for (const json& entry : *it) {
      EntryReader e{entry, {}};
      std::string name, file;
      bool onStartup = false;
      if (e.string("name", name) && e.string("path", file) && e.boolean("load_on_startup", onStartup, false) &&
          dataPathIsInsideAssets(file))
        start(file, onStartup);
    }
  };
  if (resourcesFileLoaders.mesh == entLoadLWO)
    each("object_resources", [](const std::string& file, bool) { entPrefetchLWO(file.c_str()); });
  if (resourcesFileLoaders.scene == cgltf_load_resource)
    each("scene_uri_resources", [](const std::string& file, bool onStartup) {
      if (onStartup) cgltf_prefetch(file.c_str());
    });
  if (resourcesFileLoaders.envMap == loadEnvMap)
    each("envmap_resources", [](const std::string& file, bool) {
      if (envMapCache().count(file)) return;
      prefetchCurrent()->start("envmap", file, [file] {
        return std::make_unique<PrefetchedImage>(GFXAPI::imgLoadTypeHDR(file.c_str(), IMAGE_TYPE_RGB32F));
      });
    });
  if (resourcesFileLoaders.texture == loadTexture)
    each("texture_resources", [](const std::string& file, bool) {
      if (textureCache().count(file)) return;
      prefetchCurrent()->start("texture", file,
                               [file] { return std::make_unique<PrefetchedImage>(GFXAPI::imgLoad(file.c_str())); });
    });
}

}  // namespace

ResourcesFileLoaders resourcesFileLoaders = {entLoadLWO, cgltf_load_resource, loadEnvMap, loadTexture};

std::string ResourcesFileText(const ResourceManager* manager, bool resources, bool gradients) {
  return buildJson(manager, manager, resources, gradients).dump(4);
}

bool SaveResources(const std::string& fullPath) { return saveParts(fullPath, true, false); }

bool SaveGradientResources(const std::string& fullPath) { return saveParts(fullPath, false, true); }

bool SaveResourcesAndGradients(const std::string& fullPath) { return saveParts(fullPath, true, true); }

bool LoadResources(ResourceManager* manager, const std::string& path) {
  ScopedTimer timer("LoadResources");
  bool missing = false, broken = false;
  const json j = readFile(path, missing, broken);
  if (missing) return true;
  if (broken) return false;
  const std::string full = dataFullPath(path);
  bool partial = false;
  // The files the entries name start decoding on workers; the loads below still run one by
  // one in file order and take what was decoded, so records, names and messages are as before.
  AssetPrefetch prefetch;
  startPrefetches(j);

  if (const json* list = entryArray(j, "object_resources", full, partial)) {
    for (size_t i = 0; i < list->size(); ++i) {
      EntryReader e{(*list)[i], {}};
      std::string name, file;
      if (!e.string("name", name) || !e.string("path", file)) {
        skipEntry(full, "object_resources", i, e.reason, partial);
        continue;
      }
      if (pathRefused(full, "object_resources", i, file, partial)) continue;
      if (nameTaken(manager, name)) {
        skipEntry(full, "object_resources", i, "the name \"" + name + "\" is taken", partial);
        continue;
      }
      // A mesh that does not load this time (a missing disk, a renamed folder) stays listed
      // without its object, so the save writes the entry back.
      add_object_resource(manager, name, resourcesFileLoaders.mesh(file.c_str()))->path = file;
    }
  }
  if (const json* list = entryArray(j, "scene_uri_resources", full, partial)) {
    for (size_t i = 0; i < list->size(); ++i) {
      EntryReader e{(*list)[i], {}};
      std::string name, file;
      bool onStartup = false;
      if (!e.string("name", name) || !e.string("path", file) || !e.boolean("load_on_startup", onStartup, false)) {
        skipEntry(full, "scene_uri_resources", i, e.reason, partial);
        continue;
      }
      if (pathRefused(full, "scene_uri_resources", i, file, partial)) continue;
      if (nameTaken(manager, name)) {
        skipEntry(full, "scene_uri_resources", i, "the name \"" + name + "\" is taken", partial);
        continue;
      }
      auto* record = new SceneUriResource(name);
      record->path = file;
      resInsert(manager, record);
      if (onStartup) {
        // The scene's meshes and images go into the current manager, which start-up sets to
        // the project being loaded.
        resourcesFileLoaders.scene(file.c_str());
        record->loadOnStartup = true;
      }
    }
  }
  // Environment maps and textures share their entries' shape: a name and a path.
  auto loadNamedPaths = [&](const char* key, const char* timerName, auto load) {
    const json* list = entryArray(j, key, full, partial);
    if (!list) return;
    ScopedTimer timer(timerName);
    for (size_t i = 0; i < list->size(); ++i) {
      EntryReader e{(*list)[i], {}};
      std::string name, file;
      if (!e.string("name", name) || !e.string("path", file)) {
        skipEntry(full, key, i, e.reason, partial);
        continue;
      }
      if (pathRefused(full, key, i, file, partial)) continue;
      if (nameTaken(manager, name)) {
        skipEntry(full, key, i, "the name \"" + name + "\" is taken", partial);
        continue;
      }
      load(name, file);
    }
  };
  loadNamedPaths("envmap_resources", "LoadEnvMapTextures",
                 [&](const std::string& name, const std::string& file) { resourcesFileLoaders.envMap(manager, name, file); });
  loadNamedPaths("texture_resources", "LoadTextures",
                 [&](const std::string& name, const std::string& file) { resourcesFileLoaders.texture(manager, name, file); });
  if (partial) dataRememberBroken(full);
  return true;
}

bool LoadGradientResources(const std::string& path) {
  bool missing = false, broken = false;
  const json j = readFile(path, missing, broken);
  if (missing) return true;
  if (broken) return false;
  const std::string full = dataFullPath(path);
  bool partial = false;
  if (const json* list = entryArray(j, kGradientKey, full, partial)) {
    for (size_t i = 0; i < list->size(); ++i) {
      EntryReader e{(*list)[i], {}};
      std::string name;
      int interpolation = 0;
      if (!e.string("name", name) || !e.integer("interpolation", interpolation)) {
        skipEntry(full, kGradientKey, i, e.reason, partial);
        continue;
      }
      auto* gradient = new Gradient();
      gradient->keys.push_back(GradientKey{1.0f, 1.0f, 1.0f, 1.0f, 0.0f});
      gradient->interpolation = interpolation;
      gradient->atlasRow = -1;
      bool ok = true;
      if (e.entry.contains("entries")) {
        const json& entries = e.entry["entries"];
        if (!entries.is_array()) {
          e.wrong("entries", "an array", entries);
          ok = false;
        } else {
          gradient->keys.clear();
          for (size_t keyIndex = 0; keyIndex < entries.size(); ++keyIndex) {
            EntryReader k{entries[keyIndex], {}};
            std::string color;
            float pos = 0.0f;
            if (!k.string("color", color) || !k.number("pos", pos)) {
              e.reason = "a key: " + k.reason;
              ok = false;
              break;
            }
            bool exact = false;
            const uint32_t rgba = gradientParseColor(color.c_str(), &exact);
            // A colour in another form is read as far as it goes; the file counts as loaded in
            // part, so it is moved aside before a save writes the colour read over it.
            if (!exact) {
              LOG_ERROR(
                  "Resources file <%s>: entry %d of \"%s\" (\"%s\"), key %d: \"color\" \"%s\" is not 8 hex "
                  "digits \"rrggbbaa\" (a leading '#' allowed); read as %08x",
                  full.c_str(), int(i), kGradientKey, name.c_str(), int(keyIndex), color.c_str(), rgba);
              partial = true;
            }
            GradientKey key;
            gradientKeySetColor(key, rgba);
            key.position = pos;
            gradient->keys.push_back(key);
          }
        }
      }
      if (!ok) {
        delete gradient;
        skipEntry(full, kGradientKey, i, e.reason, partial);
        continue;
      }
      std::stable_sort(gradient->keys.begin(), gradient->keys.end(),
                       [](const GradientKey& a, const GradientKey& b) { return a.position < b.position; });
      auto* record = new GradientResource(name);
      record->gradient = gradient;
      if (!resInsert(sharedGradientOwner(), record)) {
        delete gradient;
        delete record;
      }
    }
  }
  gradientAtlasRebuild();
  if (partial) dataRememberBroken(full);
  return true;
}
