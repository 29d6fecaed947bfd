// The resources file: byte-exact round trips of resources and gradients, one file holding both,
// broken files reported and moved aside before the next save, and saves that fail.
// Sections: the fixture and file texts; round trips of resources and gradients; gradient keys;
// one file with both parts; broken and unwritable files; entries whose files fail; paths through
// ".." that stay inside; panoramas; a missing file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/api/grd_framebuffer.h"
#include "engine/core/data.h"
#include "engine/graph/project.h"
#include "engine/scene/atlas.h"
#include "engine/scene/loaders/loader_fixture.h"
#include "engine/scene/loaders/resources_file.h"
#include "engine/scene/resource_records.h"
#include "engine/scene/scene_resource.h"
#include "support/log_capture.h"

namespace fs = std::filesystem;
using testpaths::read_file;
using testpaths::write_file;

namespace {

class ResourcesFileTest : public LoaderTest {};

// A file as the save writes it: keys in byte order, indent 4, the scene's flag first.
const char* const kResources = R"({
    "object_resources": [
        {
            "name": "mesh",
            "path": "lwo/two_layers.lwo"
        }
    ],
    "scene_uri_resources": [
        {
            "load_on_startup": false,
            "name": "a scene",
            "path": "gltf/scene.gltf"
        },
        {
            "load_on_startup": true,
            "name": "b scene",
            "path": "gltf/two_primitives.gltf"
        }
    ],
    "texture_resources": [
        {
            "name": "checker",
            "path": "gltf/uri.png"
        },
        {
            "name": "checker again",
            "path": "gltf/uri.png"
        }
    ]
})";

const char* const kGradients = R"({
    "gradient_resources": [
        {
            "entries": [
                {
                    "color": "ff804000",
                    "pos": 0.0
                },
                {
                    "color": "00ff8040",
                    "pos": 0.30000001192092896
                },
                {
                    "color": "7f7f7fff",
                    "pos": 1.0
                }
            ],
            "interpolation": 1,
            "name": "fire"
        },
        {
            "interpolation": 0,
            "name": "plain"
        }
    ]
})";

// The two parts of one file, as the global project's file holds them ("gradient_resources"
// sorts before "object_resources").
std::string bothParts() {
  const std::string resources = kResources;
  const std::string gradients = kGradients;
  return "{\n" + gradients.substr(2, gradients.size() - 4) + ",\n" + resources.substr(2);
}

}  // namespace

TEST_F(ResourcesFileTest, ResourcesRoundTripByteForByte) {
  write_file(assets.path / "projects/p/resources.json", kResources);
  ASSERT_TRUE(LoadResources(currentResources, "projects/p/resources.json"));

  auto* mesh = static_cast<ObjectResource*>(get_by_name_type("mesh", ResourceType_Object));
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->path, "lwo/two_layers.lwo");
  auto* a = static_cast<SceneUriResource*>(get_by_name_type("a scene", ResourceType_SceneUri));
  auto* b = static_cast<SceneUriResource*>(get_by_name_type("b scene", ResourceType_SceneUri));
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(a->loadOnStartup);
  EXPECT_TRUE(b->loadOnStartup);
  // The scene marked for start-up is loaded, the other is not.
  EXPECT_NE(get_by_name_type("two_primitives.gltf/mesh/0/pair", ResourceType_Object), nullptr);
  EXPECT_EQ(get_by_name_type("scene.gltf/mesh/0/left", ResourceType_Object), nullptr);
  // One path, one decode: both names share the texture.
  auto* t1 = static_cast<TextureResource*>(get_by_name_type("checker", ResourceType_Texture));
  auto* t2 = static_cast<TextureResource*>(get_by_name_type("checker again", ResourceType_Texture));
  ASSERT_TRUE(t1 && t2);
  EXPECT_NE(t1->texture, nullptr);
  EXPECT_EQ(t1->texture, t2->texture);

  const fs::path out = assets.path / "projects/p/saved.json";
  ASSERT_TRUE(SaveResources(out.string()));
  EXPECT_EQ(read_file(out), kResources);
}

TEST_F(ResourcesFileTest, GradientsRoundTripByteForByte) {
  write_file(assets.path / "projects/global/resources.json", kGradients);
  ASSERT_TRUE(LoadGradientResources("projects/global/resources.json"));
  auto* fire = static_cast<GradientResource*>(get_by_name_type("fire", ResourceType_Gradient));
  auto* plain = static_cast<GradientResource*>(get_by_name_type("plain", ResourceType_Gradient));
  ASSERT_TRUE(fire && plain);
  ASSERT_EQ(fire->gradient->keys.size(), 3u);
  EXPECT_FLOAT_EQ(fire->gradient->keys[0].g, 128.0f / 255.0f);
  EXPECT_FLOAT_EQ(fire->gradient->keys[1].a, 64.0f / 255.0f);
  // Without "entries": one white key at 0; it is saved back with its key.
  ASSERT_EQ(plain->gradient->keys.size(), 1u);
  EXPECT_FLOAT_EQ(plain->gradient->keys[0].r, 1.0f);

  const fs::path out = assets.path / "out.json";
  ASSERT_TRUE(SaveGradientResources(out.string()));
  std::string expected = kGradients;
  const std::string plainOld = R"(            "interpolation": 0,
            "name": "plain")";
  const std::string plainNew = R"(            "entries": [
                {
                    "color": "ffffffff",
                    "pos": 0.0
                }
            ],
            "interpolation": 0,
            "name": "plain")";
  expected.replace(expected.find(plainOld), plainOld.size(), plainNew);
  EXPECT_EQ(read_file(out), expected);
  // And that text round-trips exactly.
  write_file(assets.path / "again.json", expected);
  ResourceManager fresh;
  currentResources = &fresh;
  ASSERT_TRUE(LoadGradientResources("again.json"));
  ASSERT_TRUE(SaveGradientResources(out.string()));
  EXPECT_EQ(read_file(out), expected);
  freeRecords(fresh);
}

// Keys are sorted on loading; channels are clamped and truncated when saved.
TEST_F(ResourcesFileTest, GradientKeysSortAndClamp) {
  auto* gradient = new Gradient();
  gradient->keys = {{1.2f, -0.1f, 0.5f, 1.0f, 0.25f}};
  auto* record = new GradientResource("g");
  record->gradient = gradient;
  resInsert(currentResources, record);
  const std::string text = ResourcesFileText(currentResources, false, true);
  EXPECT_NE(text.find("\"ff007fff\""), std::string::npos) << text;

  write_file(assets.path / "keys.json", R"({"gradient_resources":[{"name":"k","interpolation":0,"entries":[)"
                                        R"({"color":"ff8000","pos":0.7},{"color":"ffffffff","pos":0.2}]},)"
                                        R"({"name":"empty","interpolation":0,"entries":[]}]})");
  ASSERT_TRUE(LoadGradientResources("keys.json"));
  auto* k = static_cast<GradientResource*>(get_by_name_type("k", ResourceType_Gradient));
  ASSERT_NE(k, nullptr);
  ASSERT_EQ(k->gradient->keys.size(), 2u);
  EXPECT_FLOAT_EQ(k->gradient->keys[0].position, 0.2f);
  // Six digits read as 0x00ff8000.
  EXPECT_FLOAT_EQ(k->gradient->keys[1].r, 0.0f);
  EXPECT_FLOAT_EQ(k->gradient->keys[1].g, 1.0f);
  EXPECT_FLOAT_EQ(k->gradient->keys[1].b, 128.0f / 255.0f);
  auto* empty = static_cast<GradientResource*>(get_by_name_type("empty", ResourceType_Gradient));
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->gradient->keys.empty());
}

// A key colour is "rrggbbaa", as the save writes it, or the same with a leading "#", as people
// write colours; both are read alike, with nothing reported, and the save writes them back
// without the "#".
TEST_F(ResourcesFileTest, GradientKeyColoursWithAHashAreRead) {
  const fs::path file = assets.path / "projects/global/resources.json";
  write_file(file, R"({"gradient_resources": [{"name": "fire", "interpolation": 1, "entries": [)"
                   R"({"color": "#ff804000", "pos": 0.0}, {"color": "#00FF8040", "pos": 0.5},)"
                   R"({"color": "7f7f7fff", "pos": 1.0}]}]})");
  LogCapture log;
  ASSERT_TRUE(LoadGradientResources("projects/global/resources.json"));
  EXPECT_EQ(log.text().find("Resources file"), std::string::npos) << log.text();
  EXPECT_FALSE(dataIsRememberedBroken(file.string()));
  auto* fire = static_cast<GradientResource*>(get_by_name_type("fire", ResourceType_Gradient));
  ASSERT_NE(fire, nullptr);
  ASSERT_EQ(fire->gradient->keys.size(), 3u);
  const float bytes[3][4] = {{255, 128, 64, 0}, {0, 255, 128, 64}, {127, 127, 127, 255}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const GradientKey& k = fire->gradient->keys[i];
    EXPECT_FLOAT_EQ(k.r, bytes[i][0] / 255.0f);
    EXPECT_FLOAT_EQ(k.g, bytes[i][1] / 255.0f);
    EXPECT_FLOAT_EQ(k.b, bytes[i][2] / 255.0f);
    EXPECT_FLOAT_EQ(k.a, bytes[i][3] / 255.0f);
  }
  ASSERT_TRUE(SaveGradientResources(file.string()));
  const std::string saved = read_file(file);
  for (const char* colour : {"\"ff804000\"", "\"00ff8040\"", "\"7f7f7fff\""}) {
    EXPECT_NE(saved.find(colour), std::string::npos) << colour << "\n" << saved;
  }
  EXPECT_EQ(saved.find('#'), std::string::npos) << saved;
  int aside = 0;
  for (const auto& entry : fs::directory_iterator(file.parent_path()))
    aside += entry.path().filename().string().rfind("resources.json.broken-", 0) == 0;
  EXPECT_EQ(aside, 0);
}

// Records without a path are not saved; nothing at all is the JSON value null, written over a
// file that held entries, and no file is made for it (a project folder that does not exist is
// no failure then).
TEST_F(ResourcesFileTest, NothingToSaveWritesNull) {
  add_object_resource(currentResources, "scene.gltf/mesh/0/x", nullptr);
  const fs::path out = assets.path / "null.json";
  write_file(out, kResources);
  ASSERT_TRUE(SaveResources(out.string()));
  EXPECT_EQ(read_file(out), "null");
  const fs::path none = assets.path / "projects/never_made/resources.json";
  EXPECT_TRUE(SaveResources(none.string()));
  EXPECT_TRUE(SaveGradientResources(none.string()));
  EXPECT_FALSE(fs::exists(none.parent_path()));
}

// The global project's file holds its resources and the gradients: neither save drops the
// other's part, and the one-write save gives the same file.
TEST_F(ResourcesFileTest, OneFileKeepsBothParts) {
  const std::string both = bothParts();
  const fs::path file = assets.path / "projects/global/resources.json";
  write_file(file, both);
  ASSERT_TRUE(LoadResources(currentResources, "projects/global/resources.json"));
  ASSERT_TRUE(LoadGradientResources("projects/global/resources.json"));
  ASSERT_TRUE(SaveResources(file.string()));
  ASSERT_TRUE(SaveGradientResources(file.string()));
  const std::string plainNew = R"(            "entries": [
                {
                    "color": "ffffffff",
                    "pos": 0.0
                }
            ],
            "interpolation": 0,)";
  std::string expected = both;
  const std::string plainOld = "            \"interpolation\": 0,";
  expected.replace(expected.find(plainOld), plainOld.size(), plainNew);
  EXPECT_EQ(read_file(file), expected);
  ASSERT_TRUE(SaveResourcesAndGradients(file.string()));
  EXPECT_EQ(read_file(file), expected);

  // Another project's gradient save keeps the global project's resources in the file.
  ResourceManager other;
  currentResources = &other;
  ASSERT_TRUE(SaveGradientResources(file.string()));
  const std::string text = read_file(file);
  EXPECT_NE(text.find("\"object_resources\""), std::string::npos);
  EXPECT_EQ(text.find("\"gradient_resources\""), std::string::npos);
}

// Broken files and entries: reported with the path and reason, the good entries still load,
// nothing ends the program, and the next save moves the file aside first.
TEST_F(ResourcesFileTest, BrokenFilesAreReportedAndMovedAside) {
  struct Case {
    const char* what;
    const char* text;
    bool gradients;
    const char* reported;
    const char* loaded;  // a record that still loads, or null
  } cases[] = {
      {"not JSON", "{\"texture_resources\": [", false, "Failed to read resources file", nullptr},
      {"an array at the top", "[1, 2]", false, "the top level is not a JSON object", nullptr},
      {"a key that is not an array", R"({"texture_resources": 5})", false, "must be an array", nullptr},
      {"a name of another type",
       R"({"texture_resources": [{"name": 5, "path": "x.png"}, {"name": "ok", "path": "gltf/uri.png"}]})", false,
       "\"name\" must be a string, but is number", "ok"},
      {"a missing path",
       R"({"object_resources": [{"name": "m"}], "texture_resources": [{"name": "ok", "path": "gltf/uri.png"}]})", false,
       "\"path\" is missing", "ok"},
      {"a flag that is not a boolean",
       R"({"scene_uri_resources": [{"name": "s", "path": "a.gltf", "load_on_startup": "yes"}]})", false,
       "must be a boolean", nullptr},
      {"an entry that is not an object", R"({"envmap_resources": [7]})", false, "the entry is not an object", nullptr},
      {"two entries of one name",
       R"({"object_resources": [{"name": "twice", "path": "lwo/two_layers.lwo"}],)"
       R"( "texture_resources": [{"name": "twice", "path": "gltf/uri.png"}]})",
       false, "the name \"twice\" is taken", "twice"},
      {"a gradient without interpolation",
       R"({"gradient_resources": [{"name": "bad"}, {"name": "ok", "interpolation": 1}]})", true,
       "\"interpolation\" is missing", "ok"},
      {"a key colour of another type",
       R"({"gradient_resources": [{"name": "bad", "interpolation": 0, "entries": [{"color": 5, "pos": 0}]}]})", true,
       "\"color\" must be a string", nullptr},
      // A key colour that is not 8 hex digits (a leading "#" allowed) is named with its gradient
      // and key; the gradient is still read.
      {"a key colour of six digits",
       R"({"gradient_resources": [{"name": "short", "interpolation": 0, "entries": [{"color": "#ffffffff", "pos": 0},)"
       R"( {"color": "ff8000", "pos": 1}]}]})",
       true, "entry 0 of \"gradient_resources\" (\"short\"), key 1: \"color\" \"ff8000\" is not 8 hex digits", "short"},
      {"a key colour with a letter past f",
       R"({"gradient_resources": [{"name": "g", "interpolation": 0, "entries": [{"color": "#ff00zz00", "pos": 0}]}]})",
       true, "key 0: \"color\" \"#ff00zz00\" is not 8 hex digits", "g"},
      {"a key colour of ten digits",
       R"({"gradient_resources": [{"name": "g", "interpolation": 0, "entries": [{"color": "ff00ff00ff", "pos": 0}]}]})",
       true, "key 0: \"color\" \"ff00ff00ff\" is not 8 hex digits", "g"},
      {"an empty key colour",
       R"({"gradient_resources": [{"name": "g", "interpolation": 0, "entries": [{"color": "", "pos": 0}]}]})", true,
       "key 0: \"color\" \"\" is not 8 hex digits", "g"},
      {"a key colour of two hashes",
       R"({"gradient_resources": [{"name": "g", "interpolation": 0, "entries": [{"color": "##ff00ff00", "pos": 0}]}]})",
       true, "key 0: \"color\" \"##ff00ff00\" is not 8 hex digits", "g"},
      {"entries that are not an array",
       R"({"gradient_resources": [{"name": "bad", "interpolation": 0, "entries": {}}]})", true, "must be an array",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResourceManager manager;
    currentResources = &manager;
    const fs::path file = assets.path / "projects/b/resources.json";
    fs::remove_all(assets.path / "projects/b");
    write_file(file, c.text);
    LogCapture log;
    if (c.gradients) LoadGradientResources("projects/b/resources.json");
    else LoadResources(&manager, "projects/b/resources.json");
    EXPECT_TRUE(log.has(c.reported)) << log.text();
    EXPECT_TRUE(log.has(file.string())) << log.text();
    if (c.loaded) {
      EXPECT_NE(manager.resources.count(c.loaded), 0u);
    }
    ASSERT_TRUE(c.gradients ? SaveGradientResources(file.string()) : SaveResources(file.string()));
    int aside = 0;
    for (const auto& entry : fs::directory_iterator(assets.path / "projects/b")) {
      if (entry.path().filename().string().rfind("resources.json.broken-", 0) == 0) {
        ++aside;
        EXPECT_EQ(read_file(entry.path()), c.text);
      }
    }
    EXPECT_EQ(aside, 1);
    dataRememberBroken(file.string(), false);
    freeRecords(manager);
  }
}

// A file moved aside for another's sake (a backup read in its place loaded in part) is not said
// to have failed to load: the save says why it went aside. One that failed to load says so.
TEST_F(ResourcesFileTest, TheSaveSaysWhyAFileWentAside) {
  const fs::path file = assets.path / "projects/b/resources.json";
  for (const bool own : {false, true}) {
    SCOPED_TRACE(own ? "the file failed to load" : "moved aside for another");
    fs::remove_all(file.parent_path());
    write_file(file, kResources);
    if (own) dataRememberBroken(file.string());
    dataRememberMoveAside(file.string(),
                          "the backup's <b/resources.json> was read in its place and loaded only in part");
    LogCapture log;
    ASSERT_TRUE(SaveResources(file.string()));
    const std::string moved = own ? "Moved <" + file.string() + ">, which failed to load, aside to <"
                                  : "Moved <" + file.string() + "> aside to <" + file.string() + ".broken-";
    EXPECT_TRUE(log.has(moved)) << log.text();
    EXPECT_EQ(log.has("before saving over it: the backup's <b/resources.json> was read in its place"), !own)
        << log.text();
    EXPECT_EQ(log.has("which failed to load"), own) << log.text();
    int aside = 0;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
      aside += entry.path().filename().string().rfind("resources.json.broken-", 0) == 0;
    EXPECT_EQ(aside, 1);
  }
}

// A resources or gradients file that cannot even be looked at (a link that loops) is a broken
// file, not a missing one: reported with its path and reason, and moved aside before the save.
TEST_F(ResourcesFileTest, ALinkLoopIsReportedAndMovedAside) {
  for (const bool gradients : {false, true}) {
    SCOPED_TRACE(gradients ? "gradients" : "resources");
    ResourceManager manager;
    currentResources = &manager;
    const fs::path file = assets.path / "projects/b/resources.json";
    fs::remove_all(assets.path / "projects/b");
    fs::create_directories(file.parent_path());
    fs::create_symlink("resources.json", file);
    LogCapture log;
    if (gradients) LoadGradientResources("projects/b/resources.json");
    else LoadResources(&manager, "projects/b/resources.json");
    EXPECT_TRUE(log.has("Failed to read resources file <" + file.string() + ">: " + std::strerror(ELOOP)))
        << log.text();
    ASSERT_TRUE(gradients ? SaveGradientResources(file.string()) : SaveResources(file.string()));
    int aside = 0;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
      aside += entry.path().filename().string().rfind("resources.json.broken-", 0) == 0 && entry.is_symlink();
    EXPECT_EQ(aside, 1);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    dataRememberBroken(file.string(), false);
    currentResources = &this->manager;
  }
}

// A file that cannot be written is a failure with its path, not a success.
TEST_F(ResourcesFileTest, UnwritableFileIsReported) {
  add_texture_resource(currentResources, "t", nullptr)->path = "t.png";
  auto* gradient = new GradientResource("g");
  gradient->gradient = new Gradient();
  resInsert(currentResources, gradient);
  // A missing folder is made by the save; one whose place a plain file takes cannot be.
  write_file(assets.path / "not_a_folder", "text");
  const std::string file = (assets.path / "not_a_folder/resources.json").string();
  for (int which = 0; which < 3; ++which) {
    SCOPED_TRACE(which);
    LogCapture log;
    const bool saved = which == 0   ? SaveResources(file)
                       : which == 1 ? SaveGradientResources(file)
                                    : SaveResourcesAndGradients(file);
    EXPECT_FALSE(saved);
    EXPECT_TRUE(log.has(file)) << log.text();
  }
}

// An entry whose file does not load this run (missing, or damaged) keeps its record, with its
// path and without the asset, so the save writes the file back as it was.
TEST_F(ResourcesFileTest, EntriesWhoseFilesFailToLoadAreKept) {
  const char* const text = R"({
    "envmap_resources": [
        {
            "name": "sky",
            "path": "env/kept_missing.hdr"
        }
    ],
    "object_resources": [
        {
            "name": "damaged",
            "path": "lwo/damaged.lwo"
        },
        {
            "name": "gone",
            "path": "lwo/missing.lwo"
        },
        {
            "name": "mesh",
            "path": "lwo/two_layers.lwo"
        }
    ],
    "texture_resources": [
        {
            "name": "lost",
            "path": "textures/kept_missing.png"
        }
    ]
})";
  write_file(assets.path / "lwo/damaged.lwo", "FORM, but not much of one");
  const fs::path file = assets.path / "projects/p/resources.json";
  write_file(file, text);
  ASSERT_TRUE(LoadResources(currentResources, "projects/p/resources.json"));
  for (const char* name : {"damaged", "gone"}) {
    auto* record = static_cast<ObjectResource*>(get_by_name_type(name, ResourceType_Object));
    ASSERT_NE(record, nullptr) << name;
    EXPECT_EQ(record->object, nullptr) << name;
  }
  EXPECT_NE(static_cast<ObjectResource*>(get_by_name_type("mesh", ResourceType_Object))->object, nullptr);
  auto* sky = static_cast<EnvMapResource*>(get_by_name_type("sky", ResourceType_EnvMap));
  ASSERT_NE(sky, nullptr);
  EXPECT_EQ(sky->cubeMap, nullptr);
  EXPECT_EQ(sky->thumbnail, nullptr);
  EXPECT_FALSE(dataIsRememberedBroken(file.string()));

  ASSERT_TRUE(SaveResources(file.string()));
  EXPECT_EQ(read_file(file), text);
}

// Paths whose "." and ".." parts keep them inside the asset folder are read like any other, and
// the save writes each back as the file spelled it.
TEST_F(ResourcesFileTest, PathsThatStayInsideThroughDotDotAreLoadedAndKeptAsSpelled) {
  const char* const text = R"({
    "object_resources": [
        {
            "name": "mesh",
            "path": "lwo/../lwo/two_layers.lwo"
        }
    ],
    "scene_uri_resources": [
        {
            "load_on_startup": true,
            "name": "scene",
            "path": "lwo/../gltf/./two_primitives.gltf"
        }
    ],
    "texture_resources": [
        {
            "name": "checker",
            "path": "./gltf/../gltf/uri.png"
        }
    ]
})";
  const fs::path file = assets.path / "projects/p/resources.json";
  write_file(file, text);
  LogCapture log;
  ASSERT_TRUE(LoadResources(currentResources, "projects/p/resources.json"));
  EXPECT_FALSE(log.has("not inside the asset folder")) << log.text();
  auto* mesh = static_cast<ObjectResource*>(get_by_name_type("mesh", ResourceType_Object));
  ASSERT_NE(mesh, nullptr);
  EXPECT_NE(mesh->object, nullptr);
  EXPECT_NE(get_by_name_type("two_primitives.gltf/mesh/0/pair", ResourceType_Object), nullptr);
  auto* checker = static_cast<TextureResource*>(get_by_name_type("checker", ResourceType_Texture));
  ASSERT_NE(checker, nullptr);
  EXPECT_NE(checker->texture, nullptr);
  EXPECT_FALSE(dataIsRememberedBroken(file.string()));

  ASSERT_TRUE(SaveResources(file.string()));
  EXPECT_EQ(read_file(file), text);
}

// Writes a 4 x 2 Radiance HDR panorama whose second row is damaged: each decoding warns once.
static void writeDamagedPanorama(const fs::path& path) {
  std::string bytes = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 4\n";
  for (int x = 0; x < 4; ++x) bytes += std::string{'\x80', '\x40', '\x20', '\x81'};
  bytes += std::string{'\x01', '\x01', '\x01', '\x01'};  // a repeat with nothing to repeat
  bytes += std::string(12, '\x40');
  write_file(path, bytes);
}

// An env map's panorama is decoded once for its cube and its thumbnail; a second entry of the
// same path shares both textures without decoding again.
TEST_F(ResourcesFileTest, EnvMapPanoramaIsDecodedOnce) {
  const fs::path shaders = testpaths::data_dir() / "../../assets/shaders";
  for (const char* shader : {"ffx/SPDIntegrationLinearSampler.glsl", "blurcube.comp"})
    write_file(assets.path / "shaders" / shader, read_file(shaders / shader));
  writeDamagedPanorama(assets.path / "env/decoded_once.hdr");
  write_file(assets.path / "projects/p/resources.json",
             R"({"envmap_resources": [{"name": "sky", "path": "env/decoded_once.hdr"},)"
             R"( {"name": "sky again", "path": "env/decoded_once.hdr"}]})");
  LogCapture log;
  ASSERT_TRUE(LoadResources(currentResources, "projects/p/resources.json"));
  EXPECT_EQ(log.count("Damaged scanline in <env/decoded_once.hdr>"), 1) << log.text();
  auto* sky = static_cast<EnvMapResource*>(get_by_name_type("sky", ResourceType_EnvMap));
  auto* again = static_cast<EnvMapResource*>(get_by_name_type("sky again", ResourceType_EnvMap));
  ASSERT_TRUE(sky && again);
  ASSERT_NE(sky->cubeMap, nullptr);
  EXPECT_EQ(sky->cubeMap->kind, TEXTURE_CUBE);
  EXPECT_EQ(sky->cubeMap->name, "sky");
  ASSERT_NE(sky->thumbnail, nullptr);
  EXPECT_EQ(sky->thumbnail->width, 64u);
  EXPECT_EQ(sky->thumbnail->height, 32u);
  EXPECT_EQ(again->cubeMap, sky->cubeMap);
  EXPECT_EQ(again->thumbnail, sky->thumbnail);
}

// A missing file loads nothing and is no error.
TEST_F(ResourcesFileTest, MissingFileLoadsNothing) {
  LogCapture log;
  EXPECT_TRUE(LoadResources(currentResources, "projects/none/resources.json"));
  EXPECT_TRUE(LoadGradientResources("projects/none/resources.json"));
  EXPECT_TRUE(currentResources->resources.empty());
  EXPECT_FALSE(log.has("Failed"));
}
