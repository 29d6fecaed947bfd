// Broken and hostile mesh files against every loader, each case in a process of its own (a
// death test that must end with a clean exit): the file is refused with its path and reason, or,
// where the content is sound whatever its name says, loaded; never an abort, a crash or a hang.
// Then what the glTF loader does with primitive modes, "data:" images and non-finite positions.
// Sections: the table of broken and hostile files; each case in its own process; glTF primitive
// modes, data URIs and non-finite positions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/api/grd_framebuffer.h"
#include "engine/scene/entity.h"
#include "engine/scene/geometry.h"
#include "engine/scene/geometry_support.h"
#include "engine/scene/loaders/gltf_loader.h"
#include "engine/scene/loaders/loader_fixture.h"
#include "engine/scene/loaders/lwo.h"
#include "engine/scene/resource_records.h"
#include "engine/scene/scene_resource.h"
#include "support/log_capture.h"

using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

class BrokenInputTest : public LoaderWithImagesTest {};

// Small sound files of the formats assimp reads, to cut, damage and rename.
const std::string kObj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
const std::string kPly =
    "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
    "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
const std::string kOff = "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
const std::string kDae = R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <library_geometries>
    <geometry id="tri"><mesh>
      <source id="p"><float_array id="pa" count="9">0 0 0 1 0 0 0 1 0</float_array>
        <technique_common><accessor source="#pa" count="3" stride="3">
          <param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/>
        </accessor></technique_common></source>
      <vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
      <triangles count="1"><input semantic="VERTEX" source="#v" offset="0"/><p>0 1 2</p></triangles>
    </mesh></geometry>
  </library_geometries>
  <library_visual_scenes><visual_scene id="s"><node id="n">
    <instance_geometry url="#tri"/></node></visual_scene></library_visual_scenes>
  <scene><instance_visual_scene url="#s"/></scene>
</COLLADA>
)";
// The binary FBX header, its version and nothing after it.
const std::string kFbxHeaderOnly = std::string("Kaydara FBX Binary  \0\x1a\0", 23) + std::string("\xe8\x1c\0\0", 4);
// assimp takes these 11 bytes with a reader that gives a scene without a root node.
const std::string kNoRootNode = std::string("\0indexarray", 11);
// Declares two faces and gives one: the empty second face makes triangulation assert.
const std::string kOffFaceCount = "OFF\n4 2 0\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n3 0 1 2\n";

std::string firstHalf(const std::string& s) { return s.substr(0, s.size() / 2); }
std::string withByte(std::string s, size_t at, char c) {
  s[at] = c;
  return s;
}

std::string base64(const std::string& in) {
  static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (i < in.size()) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16;
    if (i + 1 < in.size()) v |= uint32_t(uint8_t(in[i + 1])) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

enum class Make { File, Folder, Fifo };
enum class Loader { Mesh, Gltf };

struct Case {
  std::string what;
  std::string file;     // relative to the asset base
  std::string content;  // for Make::File
  Make make;
  Loader loader;
  bool loads;           // the content is sound: the loader gives an object
  std::string message;  // a regular expression the log must match (extended POSIX)
};

void make(const fs::path& base, const Case& c) {
  const fs::path p = base / c.file;
  fs::create_directories(p.parent_path());
  if (c.make == Make::File) testpaths::write_file(p, c.content);
  if (c.make == Make::Folder) fs::create_directories(p);
  if (c.make == Make::Fifo) {
    ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
  }
}

}  // namespace

// Every broken-input case of every format, each loaded in a child process that must exit
// cleanly after the loader has said why the file was refused (or loaded a sound file).
TEST_F(BrokenInputTest, EveryCaseIsRefusedWithAMessageInItsOwnProcess) {
  const std::string lwo = testpaths::read_file(assets.path / "lwo/two_layers.lwo");
  const std::string gltf = testpaths::read_file(assets.path / "gltf/scene.gltf");
  const std::string glb = testpaths::read_file(assets.path / "gltf/embedded.glb");
  const std::string refused = "Mesh file <[^>]*> refused: ";
  const std::string gltfRefused = "Failed to load glTF file <[^>]*>: ";
  std::vector<Case> cases;
  struct Format {
    const char* ext;
    std::string truncated;   // a sound file of the format cut short
    std::string cutReason;   // why that is refused
    std::string wrongMagic;  // a sound file with its first bytes damaged
    std::string other;       // a sound file of another format under this name
  } formats[] = {
      {"lwo", firstHalf(lwo), "Chunk length points behind the file", withByte(lwo, 8, 'X'), kPly},
      {"obj", firstHalf(kObj), "the file holds no triangle", std::string("\x01\x02\x03\xff garbage\n", 13), kOff},
      // A header cut short sends assimp's PLY reader into an endless loop: its process is ended.
      {"ply", firstHalf(kPly), "assimp did not finish reading it within 5 seconds", withByte(kPly, 2, 'x'), kObj},
      {"off", firstHalf(kOff), "assimp cannot import it", withByte(kOff, 1, 'X'), kPly},
      {"dae", firstHalf(kDae), "malformed XML", withByte(kDae, 1, '!'), kObj},
      {"fbx", kFbxHeaderOnly, "out of bounds", withByte(kFbxHeaderOnly, 0, 'X'), kOff},
  };
  // The endless PLY case is ended after 5 seconds; every other case keeps the loader's own limit,
  // which a busy machine under the sanitizers needs (a truncated OBJ took from 2.2 s to over 5 s).
  const int loaderTimeout = lwoImportTimeoutSeconds;
  auto timeoutFor = [&](const std::string& message) {
    return message.find("did not finish") != std::string::npos ? 5 : loaderTimeout;
  };
  for (const Format& f : formats) {
    const std::string name = std::string("broken/case.") + f.ext;
    cases.push_back(
        {std::string(f.ext) + " empty", name, "", Make::File, Loader::Mesh, false, refused + "the file is empty"});
    cases.push_back({std::string(f.ext) + " truncated", name, f.truncated, Make::File, Loader::Mesh, false,
                     refused + ".*" + f.cutReason});
    cases.push_back({std::string(f.ext) + " wrong magic", name, f.wrongMagic, Make::File, Loader::Mesh, false,
                     refused + "assimp cannot import it"});
    cases.push_back(
        {std::string(f.ext) + " wrong extension", name, f.other, Make::File, Loader::Mesh, true, "V:3 F:1 "});
    cases.push_back({std::string(f.ext) + " folder", name, "", Make::Folder, Loader::Mesh, false,
                     "LoadFile: Failed to read a file: " + name + ": Is a directory"});
    cases.push_back({std::string(f.ext) + " FIFO", name, "", Make::Fifo, Loader::Mesh, false,
                     "LoadFile: Failed to read a file: " + name + ": not a regular file"});
  }
  cases.push_back({"no root node", "broken/indexarray.lwo", kNoRootNode, Make::File, Loader::Mesh, false,
                   refused + "the imported scene has no root node"});
  cases.push_back({"reader crash", "broken/damaged.lwo", testpaths::read_file(assets.path / "lwo/damaged.lwo"),
                   Make::File, Loader::Mesh, false, refused + "assimp crashed while reading it \\(signal 11"});
  cases.push_back({"face count", "broken/faces.off", kOffFaceCount, Make::File, Loader::Mesh, false,
                   refused + "face 1 of mesh 0 has no index"});
  cases.push_back({"infinite position", "broken/infinite.obj", "v 0 0 0\nv 1e39 0 0\nv 0 1 0\nf 1 2 3\n", Make::File,
                   Loader::Mesh, false, refused + "mesh 0 has a vertex position that is not finite"});

  // glTF and GLB: the same cases, then the versions and extensions the loader does not read and
  // the external buffer replaced by a folder or a FIFO.
  json v1 = json::parse(gltf);
  v1["asset"]["version"] = "1.0";
  v1["meshes"] = json::object();  // glTF 1.0 keeps its lists in objects
  json draco = json::parse(gltf);
  draco["extensionsUsed"] = {"KHR_draco_mesh_compression"};
  draco["extensionsRequired"] = {"KHR_draco_mesh_compression"};
  std::string glbV1 = glb;
  glbV1[4] = 1;
  for (const auto& [ext, sound, other] : {std::tuple<std::string, std::string, std::string>{"gltf", gltf, glb},
                                          std::tuple<std::string, std::string, std::string>{"glb", glb, gltf}}) {
    const std::string name = "broken/case." + ext;
    cases.push_back({ext + " empty", name, "", Make::File, Loader::Gltf, false, gltfRefused + "the file is empty"});
    cases.push_back({ext + " truncated", name, firstHalf(sound), Make::File, Loader::Gltf, false,
                     gltfRefused + (ext == "glb" ? "Invalid glTF binary" : ".*parse error")});
    cases.push_back({ext + " wrong magic", name, withByte(sound, 0, 'X'), Make::File, Loader::Gltf, false,
                     gltfRefused + ".*parse error"});
    cases.push_back({ext + " wrong extension", name, other, Make::File, Loader::Gltf, true, ""});
    cases.push_back({ext + " folder", name, "", Make::Folder, Loader::Gltf, false,
                     gltfRefused + "the file cannot be read: Is a directory"});
    cases.push_back({ext + " FIFO", name, "", Make::Fifo, Loader::Gltf, false,
                     gltfRefused + "the file cannot be read: not a regular file"});
  }
  cases.push_back({"glTF 1.0", "broken/v1.gltf", v1.dump(), Make::File, Loader::Gltf, false,
                   gltfRefused + "glTF 1.0 is not supported"});
  cases.push_back(
      {"GLB 1", "broken/v1.glb", glbV1, Make::File, Loader::Gltf, false, gltfRefused + "glTF 1.0 is not supported"});
  cases.push_back({"Draco", "broken/draco.gltf", draco.dump(), Make::File, Loader::Gltf, false,
                   gltfRefused + "it requires the extension KHR_draco_mesh_compression, which is not supported"});
  cases.push_back({"buffer is a folder", "gltf/uri.bin", "", Make::Folder, Loader::Gltf, false,
                   gltfRefused + ".*uri.bin> cannot be read: Is a directory"});
  cases.push_back({"buffer is a FIFO", "gltf/uri.bin", "", Make::Fifo, Loader::Gltf, false,
                   gltfRefused + ".*uri.bin> cannot be read: not a regular file"});
  cases.push_back({"buffer is empty", "gltf/uri.bin", "", Make::File, Loader::Gltf, false,
                   gltfRefused + ".*uri.bin> cannot be read: the file is empty"});

  // Refusals in a forked child: nothing there reaches the GPU. A sound file under another
  // format's name loads here, where the GPU is at hand.
  testing::FLAGS_gtest_death_test_style = "fast";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.loads) {
      fs::remove_all(assets.path / c.file);
      make(assets.path, c);
      LogCapture log;
      if (c.loader == Loader::Mesh) {
        Object* o = entLoadLWO(c.file.c_str());
        keep(o);
        EXPECT_NE(o, nullptr) << log.text();
      } else {
        EXPECT_TRUE(cgltf_load_resource(c.file.c_str())) << log.text();
      }
      EXPECT_TRUE(log.has(c.message)) << log.text();
      continue;
    }
    const bool buffer = c.file == "gltf/uri.bin";
    const std::string loaded = buffer ? "gltf/uri.gltf" : c.file;
    EXPECT_EXIT(
        {
          fs::remove_all(assets.path / c.file);
          make(assets.path, c);
          lwoImportTimeoutSeconds = timeoutFor(c.message);
          bool ok = false;
          std::string text;
          {
            LogCapture log;
            if (c.loader == Loader::Mesh) {
              ok = entLoadLWO(loaded.c_str()) != nullptr;
            } else {
              ok = cgltf_load_resource(loaded.c_str());
              cgltf_reload_resource(loaded.c_str());
              graph_load_scene(loaded.c_str());
            }
            text = log.text();
          }
          std::fprintf(stderr, "%s\n%s\n", ok ? "LOADED" : "REFUSED", text.c_str());
          std::fflush(stderr);
          _exit(0);
        },
        testing::ExitedWithCode(0), "REFUSED(.|\n)*" + c.message);
  }
}

// Strips and fans become triangle lists wound as glTF says; points and lines make no triangle and
// are named in a warning.
TEST_F(BrokenInputTest, PrimitiveModesAreConvertedOrLeftOut) {
  // Six vertices (k, k % 2, 0), no indices: the primitive's vertices in order.
  std::string positions;
  for (int k = 0; k < 6; ++k) {
    const float p[3] = {float(k), float(k % 2), 0.0f};
    positions.append(reinterpret_cast<const char*>(p), sizeof p);
  }
  json j = {{"asset", {{"version", "2.0"}}},
            {"buffers",
             json::array({{{"byteLength", 72}, {"uri", "data:application/octet-stream;base64," + base64(positions)}}})},
            {"bufferViews", json::array({{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", 72}}})},
            {"accessors", json::array({{{"bufferView", 0},
                                        {"componentType", 5126},
                                        {"count", 6},
                                        {"type", "VEC3"},
                                        {"min", {0, 0, 0}},
                                        {"max", {5, 1, 0}}}})},
            {"nodes", json::array({{{"name", "n"}, {"mesh", 0}}})}};
  const json base = {{"attributes", {{"POSITION", 0}}}};
  const size_t vertices = 6;
  struct ModeCase {
    int mode;
    std::vector<uint32_t> first;  // the first two triangles
    uint32_t triangles;
  } modes[] = {
      {4, {0, 1, 2, 3, 4, 5}, uint32_t(vertices / 3)},
      {5, {0, 1, 2, 1, 3, 2}, uint32_t(vertices - 2)},
      {6, {1, 2, 0, 2, 3, 0}, uint32_t(vertices - 2)},
      {0, {}, 0},
      {1, {}, 0},
      {3, {}, 0},
  };
  for (const ModeCase& m : modes) {
    SCOPED_TRACE(m.mode);
    json file = j;
    file["meshes"] = json::array({json{{"name", "m"}, {"primitives", json::array({base})}}});
    file["meshes"][0]["primitives"][0]["mode"] = m.mode;
    const std::string name = "gltf/mode" + std::to_string(m.mode) + ".gltf";
    testpaths::write_file(assets.path / name, file.dump());
    LogCapture log;
    ASSERT_TRUE(cgltf_load_resource(name.c_str())) << log.text();
    ObjectResource* r = object("mode" + std::to_string(m.mode) + ".gltf/mesh/0/m");
    ASSERT_NE(r, nullptr);
    GeometrySurface* s = r->object->geometry->surfaces[0];
    EXPECT_EQ(s->triangleCount, m.triangles);
    for (size_t k = 0; k < m.first.size() && k < size_t(s->triangleCount) * 3; ++k)
      EXPECT_EQ(indicesOf(s)[k], m.first[k]) << k;
    EXPECT_EQ(log.has(m.mode == 0 ? "holds points, which are not drawn" : "holds lines, which are not drawn"),
              m.mode < 4)
        << log.text();
  }
}

// An image in a "data:" URI is decoded; one that is not a PNG loads as an empty texture, named in
// a warning; so does a URI image whose file is missing.
TEST_F(BrokenInputTest, DataUriImagesAreLoadedOrNamed) {
  json j = json::parse(testpaths::read_file(assets.path / "gltf/uri.gltf"));
  const std::string png = testpaths::read_file(assets.path / "gltf/uri.png");
  j["images"] = json::array({json{{"name", "good"}, {"uri", "data:image/png;base64," + base64(png)}},
                             json{{"name", "bad"}, {"uri", "data:image/png;base64," + base64("not a png at all")}},
                             json{{"name", "gone"}, {"uri", "missing.png"}}});
  testpaths::write_file(assets.path / "gltf/datauri.gltf", j.dump());
  LogCapture log;
  ASSERT_TRUE(cgltf_load_resource("gltf/datauri.gltf")) << log.text();
  auto texture = [&](const std::string& name) {
    auto* r = static_cast<TextureResource*>(get_by_name_type(name, ResourceType_Texture));
    return r ? r->texture : nullptr;
  };
  TextureDesc* good = texture("datauri.gltf/images/0/good");
  ASSERT_NE(good, nullptr) << log.text();
  EXPECT_GT(good->width, 0u);
  EXPECT_EQ(texture("datauri.gltf/images/1/bad"), nullptr);
  EXPECT_EQ(texture("datauri.gltf/images/2/gone"), nullptr);
  EXPECT_TRUE(log.has("image 1 (datauri.gltf/images/1/bad) from a data URI could not be loaded as a PNG"))
      << log.text();
  EXPECT_TRUE(log.has("image 2 (datauri.gltf/images/2/gone) from <gltf/missing.png> could not be loaded"))
      << log.text();
  EXPECT_FALSE(log.has("image 0")) << log.text();
}

// A position that is not finite would give bounds that are not either: the file is refused.
TEST_F(BrokenInputTest, NonFinitePositionsAreRefused) {
  json j = json::parse(testpaths::read_file(assets.path / "gltf/scene.gltf"));
  const int position = j["meshes"][0]["primitives"][0]["attributes"]["POSITION"].get<int>();
  // A sparse value (+infinity, 0, 0) over the first vertex: index 0 as u32, then three floats.
  j["buffers"].push_back(
      {{"byteLength", 16}, {"uri", "data:application/octet-stream;base64,AAAAAAAAgH8AAAAAAAAAAA=="}});
  const int buffer = int(j["buffers"].size()) - 1;
  j["bufferViews"].push_back({{"buffer", buffer}, {"byteOffset", 0}, {"byteLength", 4}});
  j["bufferViews"].push_back({{"buffer", buffer}, {"byteOffset", 4}, {"byteLength", 12}});
  const int views = int(j["bufferViews"].size());
  j["accessors"][position]["sparse"] = {{"count", 1},
                                        {"indices", {{"bufferView", views - 2}, {"componentType", 5125}}},
                                        {"values", {{"bufferView", views - 1}}}};
  testpaths::write_file(assets.path / "gltf/infinite.gltf", j.dump());
  LogCapture log;
  EXPECT_FALSE(cgltf_load_resource("gltf/infinite.gltf"));
  EXPECT_TRUE(log.has("vertex position 0 is not finite")) << log.text();
  EXPECT_TRUE(manager.resources.empty());
}
