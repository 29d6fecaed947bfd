// glTF loading over the fixtures of fixtures/make_gltf.py: mesh layout, skins and weights,
// animation sampling, images from buffer views and URIs, loading twice, reload, the graph import
// with test node classes, valid files the loader must not assume away, and files the validation
// pass refuses with nothing left registered.
// Sections: the fixture; mesh layout and skins; animation and keyframes; images; loading twice
// and reload; the graph import; valid files and refused files.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <functional>

#include "engine/api/grd_framebuffer.h"
#include "engine/graph/cvar.h"
#include "engine/graph/registry.h"
#include "engine/scene/entity.h"
#include "engine/scene/geometry.h"
#include "engine/scene/geometry_support.h"
#include "engine/scene/loaders/gltf_adapter.h"
#include "engine/scene/loaders/gltf_loader.h"
#include "engine/scene/loaders/loader_fixture.h"
#include "engine/scene/resource_records.h"
#include "engine/scene/scene_resource.h"
#include "support/log_capture.h"

using json = nlohmann::json;

namespace {

class GltfTest : public LoaderWithImagesTest {
 protected:
  AnimationNode* node(ObjectAnimation* animation, const std::string& name) {
    for (AnimationNode* n : animation->nodes)
      if (n->name == name) return n;
    return nullptr;
  }
};

void expectPoint(const Matrix& m, Vector in, Vector expected) {
  const Vector out = MatrixTransformPoint(m, in);
  EXPECT_NEAR(out.x, expected.x, 1e-5f);
  EXPECT_NEAR(out.y, expected.y, 1e-5f);
  EXPECT_NEAR(out.z, expected.z, 1e-5f);
}

// A graph node class with a transform and an "object" variable, installed in the registry in
// place of the scene-group and mesh-renderer classes.
struct FakeNode : EngineComponent {
  CvarTreeNode tree{"fake", nullptr};
  Cvar position, rotation, scale, objectName;
  int rebuilds = 0;
  FakeNode(int type, const std::string& name) : EngineComponent(type, name) {
    tree.owner = this;
    CvarTreeRegisterFloat3(&position, "position", {0, 0, 0}, 2, &tree);
    CvarTreeRegisterFloat3(&rotation, "rotation", {0, 0, 0}, 2, &tree);
    CvarTreeRegisterFloat3(&scale, "scale", {1, 1, 1}, 2, &tree);
    CvarTreeRegisterResource(&objectName, "object", "", ResourceType_Object, 2, &tree);
  }
  CvarTreeNode* GetCvarTree() override { return &tree; }
  bool GetTransformVariables(Cvar*& p, Cvar*& r, Cvar*& s) override {
    p = &position;
    r = &rotation;
    s = &scale;
    return true;
  }
  void RebuildDependencies() override { ++rebuilds; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
};
constexpr int kMeshRendererType = 1;
constexpr int kSceneGroupType = 73;

struct InstalledFakes {
  ComponentCreateFn oldRenderer, oldGroup;
  InstalledFakes() {
    oldRenderer = component_registry_install(
        kMeshRendererType, [](const std::string& n) -> EngineComponent* { return new FakeNode(kMeshRendererType, n); });
    oldGroup = component_registry_install(
        kSceneGroupType, [](const std::string& n) -> EngineComponent* { return new FakeNode(kSceneGroupType, n); });
  }
  ~InstalledFakes() {
    component_registry_install(kMeshRendererType, oldRenderer);
    component_registry_install(kSceneGroupType, oldGroup);
  }
};

struct Listener : ResourceReplacedListener {
  std::vector<std::pair<Resource*, Resource*>> calls;
  void OnResourceReplaced(Resource* a, Resource* b) override { calls.push_back({a, b}); }
};

}  // namespace

// Two primitives of one material share a surface, the second's triangles and UVs start after the
// first's vertices; a mesh without normals gets computed ones.
TEST_F(GltfTest, PrimitivesShareASurfaceAndNormalsAreComputed) {
  ASSERT_TRUE(cgltf_load_resource("gltf/two_primitives.gltf"));
  ObjectResource* pair = object("two_primitives.gltf/mesh/0/pair");
  ASSERT_NE(pair, nullptr);
  EXPECT_TRUE(pair->path.empty());
  EXPECT_NE(pair->simplifiedObject, nullptr);
  Geometry* g = pair->object->geometry;
  EXPECT_EQ(pair->object->name, "pair");
  EXPECT_EQ(g->vertexCount, 8u);
  ASSERT_EQ(g->surfaces.size(), 1u);
  EXPECT_EQ(g->surfaces[0]->name, "shared");
  EXPECT_FLOAT_EQ(g->surfaces[0]->diffuse[0], 1.0f);
  ASSERT_EQ(g->surfaces[0]->triangleCount, 4u);
  const uint32_t expected[12] = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
  EXPECT_EQ(indicesOf(g->surfaces[0]), std::vector<uint32_t>(expected, expected + 12));
  EXPECT_FLOAT_EQ(floatsOf(g, "VTXUV0", 4)[0], 0.5f);
  EXPECT_FLOAT_EQ(floatsOf(g, "VTXCoords", 5)[0], 3.0f);
  EXPECT_FLOAT_EQ(pair->object->bounds[3], 3.0f);
  ASSERT_EQ(g->attributes.size(), 3u);
  EXPECT_EQ(g->attributes[0].name, "VTXNormals");
  EXPECT_EQ(g->attributes[1].name, "VTXCoords");
  EXPECT_EQ(g->attributes[2].name, "VTXUV0");

  ObjectResource* bare = object("two_primitives.gltf/mesh/1/<unnamed>");
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->object->geometry->surfaces[0]->name, "<unnamed>");
  for (uint32_t v = 0; v < 4; ++v)
    EXPECT_NEAR(std::fabs(floatsOf(bare->object->geometry, "VTXNormals", v)[2]), 1.0f, 1e-5f);
}

// Skin weights and joints as stored, the bind-pose copies, the node transform, and sampling of
// the three interpolations.
TEST_F(GltfTest, SkinnedAndAnimatedMesh) {
  ASSERT_TRUE(cgltf_load_resource("gltf/skinned.gltf"));
  ObjectResource* skinned = object("skinned.gltf/mesh/0/skinned");
  ASSERT_NE(skinned, nullptr);
  Geometry* g = skinned->object->geometry;
  ASSERT_EQ(g->attributes.size(), 5u);
  EXPECT_EQ(g->attributes[2].name, "VTXBonesWeights");
  EXPECT_EQ(g->attributes[3].name, "VTXCoordsCopy");
  EXPECT_EQ(g->attributes[3].builtin, GEOMETRY_CUSTOM);
  EXPECT_EQ(g->attributes[4].name, "VTXNormalsCopy");
  const uint16_t* bw = reinterpret_cast<const uint16_t*>(GeometryAttributeData(g, "VTXBonesWeights", 0));
  EXPECT_EQ(bw[0], 0);
  EXPECT_EQ(bw[1], 65535);
  EXPECT_EQ(bw[2], 1);
  bw = reinterpret_cast<const uint16_t*>(GeometryAttributeData(g, "VTXBonesWeights", 1));
  EXPECT_EQ(bw[0], 1);
  EXPECT_EQ(bw[1], 32767);
  EXPECT_EQ(std::memcmp(floatsOf(g, "VTXCoordsCopy"), floatsOf(g, "VTXCoords"), 4 * 12), 0);
  EXPECT_EQ(std::memcmp(floatsOf(g, "VTXNormalsCopy"), floatsOf(g, "VTXNormals"), 4 * 12), 0);

  ObjectAnimation* animation = skinned->object->animation;
  ASSERT_NE(animation, nullptr);
  EXPECT_EQ(animation->nodes.size(), 4u);
  EXPECT_EQ(animation->roots.size(), 2u);
  ASSERT_EQ(animation->skins.size(), 1u);
  AnimationSkin* skin = animation->skins[0];
  EXPECT_EQ(skin->name, " <unnamned>");
  ASSERT_EQ(skin->joints.size(), 2u);
  EXPECT_EQ(skin->joints[0]->name, "hip");
  EXPECT_FLOAT_EQ(skin->inverseBindMatrices[0][3], -1.0f);  // transposed translation
  EXPECT_FLOAT_EQ(skin->inverseBindMatrices[0][11], -3.0f);
  AnimationNode* body = node(animation, "body");
  AnimationNode* hip = node(animation, "hip");
  AnimationNode* knee = node(animation, "knee");
  AnimationNode* spinner = node(animation, "spinner");
  ASSERT_TRUE(body && hip && knee && spinner);
  EXPECT_EQ(body->skin, skin);
  EXPECT_EQ(body->object, skinned);
  EXPECT_EQ(knee->parent, hip);
  // Translation (1, 0, 0), 90 degrees about z, scale 2, as loaded.
  expectPoint(knee->rest, {0, 0, 0}, {1, 0, 0});
  expectPoint(knee->rest, {1, 0, 0}, {1, 2, 0});

  ASSERT_EQ(animation->animations.size(), 1u);
  AnimationClip* clip = animation->animations[0];
  EXPECT_FLOAT_EQ(clip->duration, 4.0f);
  EXPECT_EQ(clip->channels.size(), 4u);

  // t is in hundredths of a second: 50 is 0.5 s.
  cgltf_sample_animation(clip, 50.0f);  // before the first translation key (1.0)
  EXPECT_FLOAT_EQ(hip->translation.x, 0.0f);
  EXPECT_FLOAT_EQ(hip->scale.y, 1.0f);   // step: the key at 0.5
  cgltf_sample_animation(clip, 150.0f);  // halfway between 1.0 and 2.0, the step's second key
  EXPECT_FLOAT_EQ(hip->translation.x, 5.0f);
  EXPECT_FLOAT_EQ(hip->scale.y, 3.0f);
  expectPoint(hip->local, {1, 1, 1}, {5 + 2, 3, 4});
  cgltf_sample_animation(clip, 3000.0f);  // 30 s: past the last key, within ten durations
  EXPECT_FLOAT_EQ(hip->translation.x, 10.0f);
  EXPECT_FLOAT_EQ(hip->translation.y, 20.0f);

  // Cubic spline at f = 0.5 between (0,0,0,1) with out-tangent (0,0,0.5,0) and
  // (0,0,s,s) with in-tangent (0,0,0.5,0), delta 2, then normalised.
  cgltf_sample_animation(clip, 100.0f);
  const float s = std::sqrt(0.5f);
  const float h00 = 0.5f, h10 = 0.125f, h01 = 0.5f, h11 = -0.125f;
  float q[4] = {0, 0, h10 * 2 * 0.5f + h01 * s + h11 * 2 * 0.5f, h00 + h01 * s};
  const float len = std::sqrt(q[2] * q[2] + q[3] * q[3]);
  Matrix expected;
  MatrixFromQuaternion(&expected, Quaternion(0, 0, q[2] / len, q[3] / len));
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(knee->rotation[i], expected[i], 1e-5f) << i;

  // Linear rotation from normalised shorts (identity to 180 degrees about z), slerped and
  // normalised: 90 degrees at 0.5 s, 45 at 0.25 s.
  cgltf_sample_animation(clip, 50.0f);
  expectPoint(spinner->local, {1, 0, 0}, {0, 1, 0});
  cgltf_sample_animation(clip, 25.0f);
  expectPoint(spinner->local, {1, 0, 0}, {s, s, 0});
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(Vec3Length(MatrixTransformDirection(spinner->local, {0, 0, 1})), 1.0f, 1e-5f);
}

TEST_F(GltfTest, KeyframeSearch) {
  AnimationChannel channel;
  channel.times = {1.0f, 2.0f, 4.0f};
  channel.componentsPerKey = 3;
  struct Case {
    float x;
    int k;
    float factor;
    size_t a, b;
  } cases[] = {{0.0f, 1, 0.0f, 0, 0},
               {1.0f, 1, 0.0f, 0, 3},
               {3.0f, 1, 0.5f, 3, 6},
               {9.0f, 1, 0.0f, 6, 6},
               {1.5f, 3, 0.5f, 0, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    const KeyframeSpan span = cgltf_find_keyframe(channel, c.x, c.k);
    EXPECT_FLOAT_EQ(span.factor, c.factor);
    EXPECT_EQ(span.offsetA, c.a);
    EXPECT_EQ(span.offsetB, c.b);
  }
}

// Images: PNG from a buffer view of a GLB, and a URI relative to the file with an external .bin.
TEST_F(GltfTest, ImagesFromBufferViewsAndUris) {
  ASSERT_TRUE(cgltf_load_resource("gltf/embedded.glb"));
  auto* embedded =
      static_cast<TextureResource*>(get_by_name_type("embedded.glb/images/0/checker", ResourceType_Texture));
  ASSERT_NE(embedded, nullptr);
  ASSERT_NE(embedded->texture, nullptr);
  EXPECT_EQ(embedded->texture->width, 2u);
  EXPECT_EQ(embedded->texture->name, "embedded.glb/images/0/checker");
  EXPECT_NE(object("embedded.glb/mesh/0/tri"), nullptr);
  // Binary by its magic bytes, whatever the name.
  std::filesystem::copy_file(assets.path / "gltf/embedded.glb", assets.path / "gltf/renamed.gltf");
  ASSERT_TRUE(cgltf_load_resource("gltf/renamed.gltf"));
  EXPECT_NE(object("renamed.gltf/mesh/0/tri"), nullptr);

  ASSERT_TRUE(cgltf_load_resource("gltf/uri.gltf"));
  auto* uri = static_cast<TextureResource*>(get_by_name_type("uri.gltf/images/0/<unnamed>", ResourceType_Texture));
  ASSERT_NE(uri, nullptr);
  ASSERT_NE(uri->texture, nullptr);
  EXPECT_GT(uri->texture->mips, 1u);
  ObjectResource* tri = object("uri.gltf/mesh/0/tri");
  ASSERT_NE(tri, nullptr);
  EXPECT_FLOAT_EQ(floatsOf(tri->object->geometry, "VTXCoords", 2)[1], 1.0f);
}

// Loading twice adds no record and gives the objects the newest animation; a reload replaces
// every loaded mesh and tells the listeners.
TEST_F(GltfTest, LoadTwiceAndReload) {
  ASSERT_TRUE(cgltf_load_resource("gltf/embedded.glb"));
  const size_t count = manager.resources.size();
  ObjectResource* first = object("embedded.glb/mesh/0/tri");
  ObjectAnimation* before = first->object->animation;
  animations.insert(before);  // the second load drops it
  LogCapture log;
  ASSERT_TRUE(cgltf_load_resource("gltf/embedded.glb"));
  EXPECT_EQ(manager.resources.size(), count);
  EXPECT_EQ(object("embedded.glb/mesh/0/tri"), first);
  EXPECT_NE(first->object->animation, before);
  EXPECT_TRUE(log.has("Texture embedded.glb/images/0/checker was already loaded. Skipping"));

  Listener listener;
  manager.replacedListeners.push_back(&listener);
  ASSERT_TRUE(cgltf_reload_resource("gltf/embedded.glb"));
  ASSERT_EQ(listener.calls.size(), 1u);
  EXPECT_EQ(listener.calls[0].first, first);
  EXPECT_EQ(listener.calls[0].second, object("embedded.glb/mesh/0/tri"));
  EXPECT_NE(listener.calls[0].second, first);
  EXPECT_EQ(manager.resources.size(), count);
  manager.replacedListeners.clear();
  freeRecord(first);  // the replaced record was handed to the listener
}

// The import: a collapsed group whose child input links one renderer per mesh node, flattened
// and laid out below it, with the node's own transform (rotation +90 degrees about z as z = 90).
TEST_F(GltfTest, GraphImportWithTestClasses) {
  InstalledFakes fakes;
  ASSERT_TRUE(cgltf_load_resource("gltf/scene.gltf"));  // so the renderers get their object
  LogCapture log;
  ASSERT_TRUE(graph_load_scene("gltf/scene.gltf"));
  EXPECT_TRUE(log.has("Result: 0"));
  EXPECT_TRUE(log.has("LoadScene:gltf/scene.gltf"));
  ASSERT_EQ(components.size(), 3u);
  auto* group = static_cast<FakeNode*>(components[0]);
  EXPECT_EQ(group->name, "stage");
  EXPECT_TRUE(group->collapsed);
  auto* left = static_cast<FakeNode*>(components[1]);
  auto* right = static_cast<FakeNode*>(components[2]);
  EXPECT_EQ(left->name, "left");
  EXPECT_EQ(right->name, "right");
  ASSERT_NE(group->childPin, nullptr);
  ASSERT_EQ(group->childPin->links.size(), 2u);
  EXPECT_EQ(group->childPin->links[0], left->entityPin->id);
  EXPECT_EQ(group->childPin->links[1], right->entityPin->id);
  EXPECT_FLOAT_EQ(left->editorX, group->editorX - 150.0f);
  EXPECT_FLOAT_EQ(left->editorY, group->editorY + 75.0f);
  EXPECT_FLOAT_EQ(right->editorY, group->editorY + 150.0f);
  EXPECT_EQ(left->parentId, group->id);
  EXPECT_EQ(left->objectName.text, "scene.gltf/mesh/0/left");
  EXPECT_EQ(left->rebuilds, 1);
  EXPECT_FLOAT_EQ(left->position.value[2], 3.0f);
  EXPECT_NEAR(right->rotation.value[0], 0.0f, 1e-4f);
  EXPECT_NEAR(right->rotation.value[1], 0.0f, 1e-4f);
  EXPECT_NEAR(right->rotation.value[2], 90.0f, 1e-4f);
  EXPECT_FLOAT_EQ(right->scale.value[0], 2.0f);
  // The angles give back the node's rotation matrix.
  Matrix fromEuler, fromQuaternion;
  MatrixFromEulerDegrees(&fromEuler, 30.0f, -50.0f, 70.0f);
  const Vector e = cgltf_euler_degrees(fromEuler);
  EXPECT_NEAR(e.x, 30.0f, 1e-3f);
  EXPECT_NEAR(e.y, -50.0f, 1e-3f);
  EXPECT_NEAR(e.z, 70.0f, 1e-3f);
  (void)fromQuaternion;
}

TEST_F(GltfTest, GraphImportNeedsTheNodeClasses) {
  LogCapture log;
  InstalledFakes fakes;
  component_registry_install(kSceneGroupType, nullptr);
  EXPECT_FALSE(graph_load_scene("gltf/scene.gltf"));
  EXPECT_TRUE(components.empty());
  // A class that makes no node: the objects already made are released (the sanitizer build
  // reports them otherwise).
  component_registry_install(kSceneGroupType, [](const std::string&) -> EngineComponent* { return nullptr; });
  EXPECT_FALSE(graph_load_scene("gltf/scene.gltf"));
  EXPECT_TRUE(components.empty());
}

// Valid files the loader must handle: no indices, an animation of zero duration, no default
// scene (scene 0), and no scene at all for the import; sparse, normalized positions.
TEST_F(GltfTest, ValidFilesNotAssumedAway) {
  ASSERT_TRUE(cgltf_load_resource("gltf/assumed_away.gltf"));
  ObjectResource* soup = object("assumed_away.gltf/mesh/0/soup");
  ASSERT_NE(soup, nullptr);
  GeometrySurface* s = soup->object->geometry->surfaces[0];
  ASSERT_EQ(s->triangleCount, 2u);
  for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(indicesOf(s)[k], k);
  AnimationClip* clip = soup->object->animation->animations[0];
  EXPECT_FLOAT_EQ(clip->duration, 0.0f);
  cgltf_sample_animation(clip, 123.0f);
  AnimationNode* n = soup->object->animation->nodes[0];
  EXPECT_FLOAT_EQ(n->translation.x, 3.0f);
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite(n->local[i]));

  InstalledFakes fakes;
  LogCapture log;
  EXPECT_FALSE(graph_load_scene("gltf/assumed_away.gltf"));
  EXPECT_TRUE(log.has("has no scene"));
  EXPECT_TRUE(components.empty());
  ASSERT_TRUE(graph_load_scene("gltf/two_primitives.gltf"));  // "scene": 0
  EXPECT_EQ(components.size(), 3u);
  EXPECT_EQ(components[0]->name, "two_primitives.gltf");  // the scene has no name

  ASSERT_TRUE(cgltf_load_resource("gltf/sparse.gltf"));
  ObjectResource* sparse = object("sparse.gltf/mesh/0/sparse");
  ASSERT_NE(sparse, nullptr);
  const float* p = floatsOf(sparse->object->geometry, "VTXCoords", 2);
  EXPECT_FLOAT_EQ(p[0], 0.0f);
  EXPECT_FLOAT_EQ(p[1], 32768.0f / 65535.0f);
  EXPECT_FLOAT_EQ(p[2], 1.0f);
  EXPECT_FLOAT_EQ(floatsOf(sparse->object->geometry, "VTXCoords", 1)[0], 1.0f);
}

// Files the validation pass refuses: each is reported with its path and reason, and nothing of
// it is registered.
TEST_F(GltfTest, ValidationRefusesBrokenFiles) {
  const json base = json::parse(testpaths::read_file(assets.path / "gltf/skinned.gltf"));
  struct Case {
    const char* what;
    std::function<void(json&)> edit;
    const char* reason;
  } cases[] = {
      {"accessor past its view", [](json& j) { j["accessors"][1]["count"] = 400; }, "run past the end"},
      {"view past its buffer", [](json& j) { j["bufferViews"][0]["byteLength"] = 100000; },
       "past the end of its buffer"},
      {"node cycle", [](json& j) { j["nodes"][2]["children"] = json::array({1}); }, "the child of two nodes"},
      {"self cycle", [](json& j) { j["nodes"][3]["children"] = json::array({3}); }, "cycle"},
      {"joint out of range", [](json& j) { j["skins"][0]["joints"][1] = 9; }, "a joint is out of range"},
      {"animation output count", [](json& j) { j["animations"][0]["samplers"][0]["output"] = 11; }, "does not match"},
      {"channel node out of range", [](json& j) { j["animations"][0]["channels"][0]["target"]["node"] = 40; },
       "its node is out of range"},
      {"mesh out of range", [](json& j) { j["nodes"][0]["mesh"] = 3; }, "its mesh is out of range"},
      {"attribute accessor missing", [](json& j) { j["meshes"][0]["primitives"][0]["attributes"]["NORMAL"] = 99; },
       "names no accessor"},
      {"not JSON", [](json& j) { j = "[not a glTF"; }, "Failed to load glTF file"},
  };
  // An index value past the vertices, the accessor itself in range.
  {
    json j = base;
    j["buffers"].push_back({{"byteLength", 12}, {"uri", "data:application/octet-stream;base64,AAAJAAEAAgACAAMA"}});
    j["bufferViews"].push_back({{"buffer", 1}, {"byteOffset", 0}, {"byteLength", 12}});
    j["accessors"][0]["bufferView"] = int(j["bufferViews"].size()) - 1;
    testpaths::write_file(assets.path / "gltf/bad_index.gltf", j.dump());
    LogCapture log;
    EXPECT_FALSE(cgltf_load_resource("gltf/bad_index.gltf"));
    EXPECT_TRUE(log.has("is not below the vertex count 4")) << log.text();
    EXPECT_TRUE(manager.resources.empty());
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json j = base;
    c.edit(j);
    const std::string text = j.is_string() ? j.get<std::string>() : j.dump();
    testpaths::write_file(assets.path / "gltf/broken.gltf", text);
    LogCapture log;
    EXPECT_FALSE(cgltf_load_resource("gltf/broken.gltf"));
    EXPECT_FALSE(cgltf_reload_resource("gltf/broken.gltf"));
    EXPECT_TRUE(log.has(c.reason)) << log.text();
    EXPECT_TRUE(log.has((assets.path / "gltf/broken.gltf").string())) << log.text();
    EXPECT_TRUE(manager.resources.empty());
  }
  LogCapture log;
  EXPECT_FALSE(cgltf_load_resource("gltf/missing.gltf"));
  EXPECT_TRUE(log.has("cannot be opened"));
}
