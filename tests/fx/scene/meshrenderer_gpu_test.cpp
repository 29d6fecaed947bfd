// The mesh renderer on lavapipe with the validation layer: whole frames through the frame driver
// (meshrenderer_frame.h); the G-buffer and the shadow map are read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/api/image.h"
#include "engine/api/texture_upload.h"
#include "engine/graph/registry.h"
#include "engine/scene/loaders/loader_fixture.h"
#include "engine/shaders/shader.h"
#include "meshrenderer_frame.h"
#include "meshrenderer_meshes.h"

namespace {

using namespace meshframe;
using MeshRendererGpuTest = MeshFrameTest;

// A cube drawn with "flat": depth and albedo at the centre; the shadow map holds the cube unless
// "shadow cast" is off, while the G-buffer has it either way.
TEST_F(MeshRendererGpuTest, CubeReachesTheGBufferAndTheShadowMap) {
  addObject("cube", testmesh::cube(1.0f));
  meshrendererfx* node = renderer_("cube");
  const float diffuse[3] = {0.2f, 0.4f, 0.6f};
  for (int c = 0; c < 3; ++c) node->slots[0][MATERIAL_SLOT_DIFFUSE].value[c] = diffuse[c];
  struct Case {
    float shadowCast;
    bool inShadowMap;
  } cases[] = {{1, true}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shadowCast);
    node->shadowCast.value[0] = c.shadowCast;
    frames(2);
    const GBufferImage image = gbuffer();
    const Texel centre = image.at(kWidth / 2, kHeight / 2);
    EXPECT_LT(centre.depth, 1.0f);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(centre.albedo[k], diffuse[k], 2e-3f) << k;
    const Texel corner = image.at(0, 0);
    EXPECT_EQ(corner.depth, 1.0f);
    const std::vector<float> shadow = shadowValues();
    ASSERT_EQ(shadow.size(), 256u);
    const float centreShadow = shadow[8 * 16 + 8];
    if (c.inShadowMap) EXPECT_LT(centreShadow, 1.0f);
    else EXPECT_EQ(std::count(shadow.begin(), shadow.end(), 1.0f), 256);
  }
}

// The material's shadow-map bias moves the caster's depth in the shadow map by its value, either
// way, and leaves the G-buffer's depth as it is.
TEST_F(MeshRendererGpuTest, ShadowMapBiasMovesTheCastersDepthByItsValue) {
  addObject("cube", testmesh::cube(1.0f));
  meshrendererfx* node = renderer_("cube");
  auto draw = [&](float bias) {
    node->slots[0][MATERIAL_SLOT_SHADOWMAP_BIAS].value[0] = bias;
    frames(2);
    return std::pair<float, float>{shadowValues()[8 * 16 + 8], gbuffer().at(kWidth / 2, kHeight / 2).depth};
  };
  const auto [plainShadow, plainDepth] = draw(0.0f);
  ASSERT_LT(plainShadow, 0.99f);
  ASSERT_GT(plainShadow, 0.01f);
  for (float bias : {0.004f, -0.004f}) {
    SCOPED_TRACE(bias);
    const auto [shadow, depth] = draw(bias);
    EXPECT_NEAR(shadow, plainShadow + bias, 2e-5f);
    EXPECT_EQ(depth, plainDepth);
  }
}

// Three surfaces side by side, the middle one disabled: it is not drawn, and the last surface
// (two quads) still draws with its own arguments, so both of its quads appear.
TEST_F(MeshRendererGpuTest, DisabledMiddleSurfaceKeepsTheOthersInPlace) {
  Geometry* g = testmesh::quadRow({{-3.4f}, {-1.6f}, {0.2f, 2.0f}});
  g->surfaces[1]->enabled = false;
  addObject("row", g);
  meshrendererfx* node = renderer_("row");
  const float colours[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int s = 0; s < 3; ++s) {
    for (int c = 0; c < 3; ++c) node->slots[s][MATERIAL_SLOT_DIFFUSE].value[c] = colours[s][c];
    node->slots[s][MATERIAL_SLOT_DOUBLESIDED].value[0] = 1;
  }
  frames(1);
  int counts[3] = {0, 0, 0};
  const GBufferImage image = gbuffer();
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      const Texel t = image.at(x, y);
      for (int s = 0; s < 3; ++s)
        if (std::fabs(t.albedo[0] - colours[s][0]) < 1e-3f && std::fabs(t.albedo[1] - colours[s][1]) < 1e-3f &&
            std::fabs(t.albedo[2] - colours[s][2]) < 1e-3f)
          ++counts[s];
    }
  EXPECT_GT(counts[0], 20);
  EXPECT_EQ(counts[1], 0);
  // Equal quads: the last surface covers twice the first.
  EXPECT_NEAR(double(counts[2]), 2.0 * counts[0], 0.25 * counts[0]);
}

// A surface's G-buffer program follows its slot's textures and mapping frame by frame: with an
// albedo texture (by uv or triplanar) the albedo is the diffuse times the texel, read from the
// element the frame gave it (another node's three textures take the first elements); without
// one, or with only a normal map, it is the diffuse. Each frame draws with the variant of the
// layout the slot has then.
TEST_F(MeshRendererGpuTest, SurfaceDrawsWithTheVariantOfItsTextureLayout) {
  std::vector<TextureResource*> published;
  auto publish = [&](const char* name, float r, float g, float b) {
    TextureDesc* t = txtCreate(name, TEXTURE_2D, 4, 4, IMAGE_TYPE_RGBA32F);
    textures.push_back(t);
    CpuImage* image = imgCreate(4, 4, IMAGE_TYPE_RGBA32F);
    auto* texels = reinterpret_cast<float*>(image->pixels);
    for (int i = 0; i < 16; ++i)
      texels[i * 4 + 0] = r, texels[i * 4 + 1] = g, texels[i * 4 + 2] = b, texels[i * 4 + 3] = 1;
    EXPECT_TRUE(txtUpdate(t, image));
    imgFree(image);
    auto* record = new TextureResource(name);
    record->texture = t;
    EXPECT_TRUE(resInsert(currentResources, record));
    published.push_back(record);
  };
  publish("decoy 0", 0.9f, 0.1f, 0.1f);
  publish("decoy 1", 0.1f, 0.9f, 0.1f);
  publish("decoy 2", 0.1f, 0.1f, 0.9f);
  publish("tint", 0.25f, 0.5f, 1.0f);
  publish("flat normal", 0.5f, 0.5f, 1.0f);

  addObject("cube", testmesh::cube(1.0f));
  // Off screen, but its material entry comes first and takes elements 0 to 2.
  meshrendererfx* decoy = renderer_("cube");
  decoy->position.value[0] = 100.0f;
  decoy->slots[0][MATERIAL_SLOT_ALBEDO_TEXTURE].text = "decoy 0";
  decoy->slots[0][MATERIAL_SLOT_EMISSIVE_TEXTURE].text = "decoy 1";
  decoy->slots[0][MATERIAL_SLOT_METALIC_ROUGHNESS_TEXTURE].text = "decoy 2";
  meshrendererfx* node = renderer_("cube");
  const float diffuse[3] = {0.8f, 0.6f, 0.4f};
  for (int c = 0; c < 3; ++c) node->slots[0][MATERIAL_SLOT_DIFFUSE].value[c] = diffuse[c];

  struct Case {
    const char* name;
    const char* albedo;
    const char* normal;
    float mapping;
    uint32_t layout;
    float tint[3];
  } cases[] = {
      {"no texture", "", "", 0, 0, {1, 1, 1}},
      {"albedo by uv", "tint", "", 0, MaterialLayoutAlbedo, {0.25f, 0.5f, 1.0f}},
      {"albedo triplanar", "tint", "", 1, MaterialLayoutAlbedo | MaterialLayoutTriplanar, {0.25f, 0.5f, 1.0f}},
      {"a flat normal map alone", "", "flat normal", 0, MaterialLayoutNormal, {1, 1, 1}},
      {"no texture again, triplanar", "", "", 1, 0, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    node->slots[0][MATERIAL_SLOT_ALBEDO_TEXTURE].text = c.albedo;
    node->slots[0][MATERIAL_SLOT_NORMAL_TEXTURE].text = c.normal;
    node->slots[0][MATERIAL_SLOT_MAPPING_MODE].value[0] = c.mapping;
    frames(1);
    const Texel centre = gbuffer().at(kWidth / 2, kHeight / 2);
    ASSERT_LT(centre.depth, 1.0f);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(centre.albedo[k], diffuse[k] * c.tint[k], 2e-3f) << k;
    const std::vector<MaterialVariant>& variants = node->slots[0].material->variants;
    ASSERT_FALSE(variants.empty());
    const MaterialVariant* drawn = nullptr;
    for (const MaterialVariant& v : variants)
      if (v.layout == c.layout) drawn = &v;
    ASSERT_NE(drawn, nullptr);
    ASSERT_NE(drawn->program, nullptr);
    EXPECT_EQ(drawn->program->error, 0u);
    EXPECT_EQ(drawn->program->defines.count("MATERIAL_ALBEDO_TEXTURE"), (c.layout & MaterialLayoutAlbedo) ? 1u : 0u);
    EXPECT_EQ(drawn->program->defines.count("MATERIAL_TRIPLANAR"), (c.layout & MaterialLayoutTriplanar) ? 1u : 0u);
  }
  for (TextureResource* r : published) {
    currentResources->resources.erase(r->name);
    delete r;
  }
}

// The scene import makes its renderers through the registry: each gets its mesh by name, one
// material branch per surface labelled with the surface's name, and the node's transform.
class MeshRendererImportTest : public LoaderTest {};

struct GroupStandIn : EngineComponent {
  CvarTreeNode tree{"group", nullptr};
  Cvar position, rotation, scale;
  explicit GroupStandIn(const std::string& name) : EngineComponent(73, name) { tree.owner = this; }
  CvarTreeNode* GetCvarTree() override { return &tree; }
  bool GetTransformVariables(Cvar*& p, Cvar*& r, Cvar*& s) override {
    p = &position;
    r = &rotation;
    s = &scale;
    return true;
  }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
};

TEST_F(MeshRendererImportTest, SceneImportMakesMeshRenderers) {
  install_meshrendererfx();
  const ComponentCreateFn previousGroup =
      component_registry_install(73, [](const std::string& n) -> EngineComponent* { return new GroupStandIn(n); });
  ASSERT_TRUE(cgltf_load_resource("gltf/scene.gltf"));
  ASSERT_TRUE(graph_load_scene("gltf/scene.gltf"));
  component_registry_install(73, previousGroup);
  component_registry_install(meshrendererfx::kTypeIndex, nullptr);
  ASSERT_EQ(components.size(), 3u);
  struct Expect {
    const char* name;
    const char* object;
  } expected[] = {{"left", "scene.gltf/mesh/0/left"}, {"right", "scene.gltf/mesh/1/right"}};
  for (size_t k = 0; k < 2; ++k) {
    auto* node = dynamic_cast<meshrendererfx*>(components[k + 1]);
    ASSERT_NE(node, nullptr) << k;
    EXPECT_EQ(node->name, expected[k].name);
    EXPECT_EQ(node->objectName.text, expected[k].object);
    ASSERT_NE(node->object, nullptr);
    ASSERT_NE(node->entityPin, nullptr);
    const Geometry* g = node->object->geometry;
    ASSERT_NE(g, nullptr);
    ASSERT_GE(node->materialsBranch->children.size(), g->surfaces.size());
    for (size_t i = 0; i < g->surfaces.size(); ++i)
      EXPECT_EQ(node->materialsBranch->children[i]->label, g->surfaces[i]->name);
  }
  EXPECT_FLOAT_EQ(static_cast<meshrendererfx*>(components[1])->position.value[2], 3.0f);
  EXPECT_NEAR(static_cast<meshrendererfx*>(components[2])->rotation.value[2], 90.0f, 1e-4f);
}

}  // namespace
