// Loading a resources file decodes its files ahead on workers: the records, their assets and the
// log (errors of broken files with their path and reason included) are those of the same file
// loaded one entry at a time.
#include <gtest/gtest.h>

#include <algorithm>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/grd_framebuffer.h"
#include "engine/core/data.h"
#include "engine/scene/loaders/asset_prefetch.h"
#include "engine/scene/loaders/loader_fixture.h"
#include "engine/scene/loaders/resources_file.h"
#include "engine/scene/resource_records.h"
#include "engine/scene/scene_resource.h"
#include "support/log_capture.h"

namespace fs = std::filesystem;
using testpaths::read_file;
using testpaths::write_file;

namespace {

// A small sound Radiance HDR panorama of 8 x 4 flat pixels.
std::string panorama() {
  std::string bytes = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4 +X 8\n";
  for (int p = 0; p < 32; ++p) bytes += std::string{char(0x40 + p), '\x40', '\x20', '\x81'};
  return bytes;
}

// The same project under two folders: several textures (one copied twice, one broken, one
// missing), env maps (one broken), scenes (one with a URI image, one binary with an embedded
// image, one broken, one not loaded at start-up), meshes (one damaged) and an entry whose name is
// taken. The file names the folder, so the loaders' caches by path never mix the two.
std::string project(const fs::path& assets, const std::string& folder) {
  const fs::path data = testpaths::data_dir() / "scene";
  const fs::path dir = assets / folder;
  fs::create_directories(dir);
  for (const char* name : {"a.png", "b.png", "c.png", "d.png"}) fs::copy_file(data / "gltf/uri.png", dir / name);
  write_file(dir / "broken.png", "these bytes are not a picture");
  write_file(dir / "sky.hdr", panorama());
  write_file(dir / "broken.hdr", "#?RADIANCE\nnothing after the header");
  for (const char* name : {"uri.gltf", "uri.bin", "uri.png", "embedded.glb"})
    fs::copy_file(data / "gltf" / name, dir / name);
  write_file(dir / "broken.gltf", "{ \"asset\": ");
  for (const char* name : {"two_layers.lwo", "damaged.lwo"}) fs::copy_file(data / "lwo" / name, dir / name);
  const std::string f = folder + "/";
  std::ostringstream j;
  j << R"({"object_resources": [)"
    << R"({"name": "layers", "path": ")" << f << R"(two_layers.lwo"},)"
    << R"({"name": "damaged", "path": ")" << f << R"(damaged.lwo"}],)"
    << R"("scene_uri_resources": [)"
    << R"({"name": "uri scene", "path": ")" << f << R"(uri.gltf", "load_on_startup": true},)"
    << R"({"name": "broken scene", "path": ")" << f << R"(broken.gltf", "load_on_startup": true},)"
    << R"({"name": "later scene", "path": ")" << f << R"(broken.gltf", "load_on_startup": false},)"
    << R"({"name": "binary scene", "path": ")" << f << R"(embedded.glb", "load_on_startup": true}],)"
    << R"("envmap_resources": [)"
    << R"({"name": "broken sky", "path": ")" << f << R"(broken.hdr"},)"
    << R"({"name": "sky", "path": ")" << f << R"(sky.hdr"}],)"
    << R"("texture_resources": [)"
    << R"({"name": "a", "path": ")" << f << R"(a.png"},)"
    << R"({"name": "layers", "path": ")" << f << R"(b.png"},)"
    << R"({"name": "broken", "path": ")" << f << R"(broken.png"},)"
    << R"({"name": "missing", "path": ")" << f << R"(missing.png"},)"
    << R"({"name": "a again", "path": ")" << f << R"(a.png"},)"
    << R"({"name": "c", "path": ")" << f << R"(c.png"},)"
    << R"({"name": "d", "path": ")" << f << R"(d.png"}]})";
  write_file(dir / "resources.json", j.str());
  return f + "resources.json";
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// One line per record, in name order, with what its asset is; the folder name taken out.
std::string describe(const ResourceManager& manager, const std::string& folder) {
  std::ostringstream out;
  for (const auto& [name, record] : manager.resources) {
    out << record->type << " " << name;
    if (record->type == ResourceType_Object) {
      auto* o = static_cast<ObjectResource*>(record);
      out << " path=" << o->path;
      if (o->object) {
        const Geometry* g = o->object->geometry;
        out << " object=" << o->object->name << " vertices=" << g->vertexCount << " surfaces=" << g->surfaces.size();
        for (const GeometrySurface* s : g->surfaces) out << " " << s->name << ":" << s->triangleCount;
      }
      if (Object* simplified = o->simplifiedObject) out << " simplified=" << simplified->geometry->vertexCount;
    } else if (record->type == ResourceType_Texture) {
      auto* t = static_cast<TextureResource*>(record);
      out << " path=" << t->path;
      if (t->texture)
        out << " texture=" << t->texture->name << " " << t->texture->width << "x" << t->texture->height << " mips "
            << t->texture->mips << " type " << t->texture->type << " sampled " << int(t->texture->sampledOnly);
    } else if (record->type == ResourceType_EnvMap) {
      auto* e = static_cast<EnvMapResource*>(record);
      out << " path=" << e->path << " cube=" << (e->cubeMap != nullptr) << " thumbnail=" << (e->thumbnail != nullptr);
    } else if (record->type == ResourceType_SceneUri) {
      auto* s = static_cast<SceneUriResource*>(record);
      out << " path=" << s->path << " onStartup=" << s->loadOnStartup;
    }
    out << "\n";
  }
  return replaceAll(out.str(), folder + "/", "<folder>/");
}

// The log with the folder name taken out and the timers' figures blanked.
std::string normalised(const std::string& log, const std::string& folder) {
  // The first load makes the env maps' pipelines, which the program library keeps for the second:
  // lines about making pipelines say nothing of what was loaded.
  std::string kept;
  for (size_t at = 0; at < log.size();) {
    const size_t end = std::min(log.find('\n', at), log.size());
    const std::string line = log.substr(at, end - at);
    if (line.find("[BeginRenderCompute ") == std::string::npos &&
        line.find("[vk_build_pipeline_layout ") == std::string::npos)
      kept += line + "\n";
    at = end + 1;
  }
  std::string text = replaceAll(kept, folder + "/", "<folder>/");
  // " : <digits>ms : <digits and dots>s" becomes " : #ms : #s".
  auto digits = [&](size_t at, const char* also) {
    while (at < text.size() && (std::isdigit((unsigned char)text[at]) || std::strchr(also, text[at]))) ++at;
    return at;
  };
  for (size_t at = text.find(" : "); at != std::string::npos; at = text.find(" : ", at + 1)) {
    const size_t ms = digits(at + 3, "");
    if (ms == at + 3 || text.compare(ms, 5, "ms : ") != 0) continue;
    const size_t s = digits(ms + 5, ".");
    if (s == ms + 5 || s >= text.size() || text[s] != 's') continue;
    text.replace(at, s + 1 - at, " : #ms : #s");
  }
  return text;
}

class ResourcesParallelTest : public LoaderTest {
 protected:
  void SetUp() override {
    LoaderTest::SetUp();
    const fs::path shaders = testpaths::data_dir() / "../../assets/shaders";
    for (const char* shader : {"ffx/SPDIntegrationLinearSampler.glsl", "blurcube.comp"})
      write_file(assets.path / "shaders" / shader, read_file(shaders / shader));
  }
  void TearDown() override {
    // The glTF images are the records' own; the files' textures stay with the loaders' caches.
    for (ResourceManager* m : {&manager, &serialManager}) {
      for (auto& [name, record] : m->resources)
        if (record->type == ResourceType_Texture && name.find("/images/") != std::string::npos)
          txtRelease(static_cast<TextureResource*>(record)->texture);
    }
    freeRecords(serialManager);
    LoaderTest::TearDown();
  }
  ResourceManager serialManager;
};

// The built-in loads, called through other functions: LoadResources then decodes nothing ahead.
ResourcesFileLoaders builtIn;
const ResourcesFileLoaders kOneByOne = {
    [](const char* path) { return builtIn.mesh(path); },
    [](const char* path) { return builtIn.scene(path); },
    [](ResourceManager* m, const std::string& name, const std::string& path) { builtIn.envMap(m, name, path); },
    [](ResourceManager* m, const std::string& name, const std::string& path) { builtIn.texture(m, name, path); },
};

}  // namespace

TEST_F(ResourcesParallelTest, DecodingAheadLoadsWhatLoadingInOrderLoads) {
  const std::string ahead = project(assets.path, "ahead");
  const std::string inOrder = project(assets.path, "in_order");

  std::string aheadLog, inOrderLog;
  const uint64_t takenBefore = prefetchResultsTaken();
  {
    LogCapture log;
    ASSERT_TRUE(LoadResources(&manager, ahead));
    aheadLog = log.text();
  }
  // Decoded ahead and used: both meshes, the three scenes loaded at start-up, both env maps and
  // the textures a, broken, missing, c and d ("layers" is skipped, "a again" is the cache's).
  EXPECT_EQ(prefetchResultsTaken() - takenBefore, 12u);
  const uint64_t takenAhead = prefetchResultsTaken();
  builtIn = resourcesFileLoaders;
  resourcesFileLoaders = kOneByOne;
  {
    LogCapture log;
    currentResources = &serialManager;
    const bool loaded = LoadResources(&serialManager, inOrder);
    currentResources = &manager;
    resourcesFileLoaders = builtIn;
    ASSERT_TRUE(loaded);
    inOrderLog = log.text();
  }
  EXPECT_EQ(prefetchResultsTaken(), takenAhead);  // nothing decoded ahead for replaced loaders

  EXPECT_EQ(describe(manager, "ahead"), describe(serialManager, "in_order"));
  EXPECT_EQ(normalised(aheadLog, "ahead"), normalised(inOrderLog, "in_order"));

  // What the comparison covers: every kind loaded, every broken file reported with its path.
  const std::string records = describe(manager, "ahead");
  for (const char* expected :
       {"15 a path=<folder>/a.png texture=a ", "15 a again path=<folder>/a.png texture=a ",
        "15 broken path=<folder>/broken.png\n", "15 missing path=<folder>/missing.png\n",
        "15 uri.gltf/images/0/<unnamed> path= texture=uri.gltf/images/0/<unnamed>", "15 embedded.glb/images/0/",
        "2 sky path=<folder>/sky.hdr cube=1 thumbnail=1", "2 broken sky path=<folder>/broken.hdr cube=0",
        "5 uri.gltf/mesh/0/tri path= object=tri vertices=3",
        "5 layers path=<folder>/two_layers.lwo object=", "5 damaged path=<folder>/damaged.lwo\n"})
    EXPECT_NE(records.find(expected), std::string::npos) << expected << "\n" << records;
  const std::string log = normalised(aheadLog, "ahead");
  for (const char* expected :
       {"Unable to decode PNG <<folder>/broken.png>", "Failed to open file <<folder>/missing.png>",
        "<folder>/broken.gltf>: ", "<folder>/broken.hdr", "Mesh file <<folder>/damaged.lwo> refused",
        "the name \"layers\" is taken"})
    EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
}
