// The shadow-map capture node on the GPU: the mask of a known depth pattern (also at sizes the
// 8 x 8 work groups do not divide and at the smallest size), the node's own copy of the shadow map
// after the pool texture went to another user, the shared record names and the size limits.
// Sections: the fixture; the mask at every size; the depth copy; shared record names; size
// limits.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/api/grd_commands.h"
#include "engine/api/image_types.h"
#include "engine/graph/project.h"
#include "engine/renderer/cached_textures.h"
#include "engine/renderer/render_registry.h"
#include "engine/scene/entity.h"
#include "engine/scene/resource_records.h"
#include "engine/shaders/shader.h"
#include "fx/scene/scene_programs.h"
#include "fx/scene/shadowmapcapturefx.h"
#include "support/gpu/current_renderer.h"
#include "support/gpu/draw_fixture.h"

namespace {
namespace fs = std::filesystem;

// A depth pattern over the whole target: the cleared depth 1.0 on every third texel, just below
// it on the next, and nearer depths that vary with x elsewhere.
const char* kPatternVertex = R"(#version 460
void main() {
  vec2 p = vec2((gl_VertexIndex & 1) * 4 - 1, (gl_VertexIndex & 2) * 2 - 1);
  gl_Position = vec4(p, 0.5, 1.0);
}
)";
const char* kPatternFragment = R"(#version 460
layout(std140) uniform PatternParams { int shift; };
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  int k = (p.x + 2 * p.y + shift) % 3;
  gl_FragDepth = k == 0 ? 1.0 : k == 1 ? 0.9999 : 0.25 + 0.05 * float(p.x % 8);
}
)";

class CaptureTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    const fs::path source = testpaths::data_dir() / "../../assets/shaders/deferred/copy_depth_to_mask.comp";
    ASSERT_TRUE(fs::exists(source)) << source;
    testpaths::write_file(assets.path / "shaders/deferred/copy_depth_to_mask.comp", testpaths::read_file(source));
    project = new Project("capture");
    projectMakeCurrent(project);
    pattern = graphicsProgram("pattern", kPatternVertex, kPatternFragment);
  }
  void TearDown() override {
    for (shadowmapcapturefx* n : nodes) delete n;
    projectMakeCurrent(nullptr);
    delete project->components;
    delete project->resources;
    delete project;
    DrawTest::TearDown();
  }

  shadowmapcapturefx* node(const std::string& name) {
    nodes.push_back(new shadowmapcapturefx(name));
    return nodes.back();
  }
  static void setResolution(shadowmapcapturefx* n, float value) {
    n->resolutionVar.value[0] = value;
    n->VariableChanged(&n->resolutionVar);
  }

  // What the scene player does for the light: a pool depth texture in the shadow framebuffer,
  // here filled with the pattern instead of the scene.
  TextureDesc* renderShadowMap(shadowmapcapturefx* n, int shift) {
    const uint32_t s = n->light->shadowWidth;
    TextureDesc* depth = get_cached_texture(s, s, IMAGE_TYPE_DEPTH32);
    GFXAPI::Framebuffer* fb = n->light->shadowFramebuffers[0];
    fbAttach(fb, FB_SLOT_DEPTH, depth);
    RenderState state;
    state.cull = 2;
    state.depthCompare = 1;
    state.depthWrite = 1;
    state.colorWrite = 0;
    RenderContext context;
    EXPECT_TRUE(BeginRenderGfx(context, pattern, fb, state));
    static int32_t params[4];
    params[0] = shift;
    ResourceSet set;
    set["PatternParams"] = BufferBinding::constants(params, sizeof params);
    BindBuffers(context, set);
    EXPECT_TRUE(Draw(context, DRAW_TRIANGLE_LIST, 0, 3, 1));
    EndRender(context);
    return depth;
  }
  std::vector<float> depths(const TextureDesc* t) { return readDepthTexels(t); }
  // The mask the pattern must give: 255 where something was drawn (depth below 1), 0 elsewhere.
  static std::vector<uint8_t> expectedMask(const std::vector<float>& depth) {
    std::vector<uint8_t> out(depth.size());
    for (size_t i = 0; i < depth.size(); ++i) out[i] = depth[i] < 1.0f ? 255 : 0;
    return out;
  }

  Project* project = nullptr;
  ShaderProgram* pattern = nullptr;
  std::vector<shadowmapcapturefx*> nodes;
};

TEST_F(CaptureTest, MaskMarksEveryTexelThatHoldsACasterAtEverySize) {
  shadowmapcapturefx* n = node("capture");
  ASSERT_NE(shadowmapcapturefx::MaskProgram(), nullptr);
  ASSERT_EQ(shadowmapcapturefx::MaskProgram()->error, 0u);
  // 4 to 7 fit in no whole work group; 13 and 21 leave a partial one; 16 is two whole ones.
  for (uint32_t size : {4u, 5u, 7u, 13u, 16u, 21u}) {
    SCOPED_TRACE(size);
    setResolution(n, (float)size);
    ASSERT_EQ(n->mask->width, size);
    const float sentinel[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    txtClearColor(n->mask->id, sentinel);
    TextureDesc* pool = renderShadowMap(n, (int)size);
    const std::vector<float> depth = depths(pool);
    ASSERT_EQ(depth.size(), size * size);
    int casters = 0, empty = 0;
    for (float d : depth) (d < 1.0f ? casters : empty)++;
    ASSERT_GT(casters, 0);
    ASSERT_GT(empty, 0);

    n->ConvertToMask();
    EXPECT_EQ(gpu_read_texture(n->mask->id), expectedMask(depth));
    // "smap" carries the node's copy, texel for texel.
    ASSERT_NE(n->depthRecord->texture, nullptr);
    EXPECT_NE(n->depthRecord->texture, pool);
    EXPECT_EQ(depths(n->depthRecord->texture), depth);
    cachedTextureHandBack(pool);
  }
  uint32_t gx = 0, gy = 0;
  shadowmapcapturefx::maskGroups(1024, 1024, &gx, &gy);
  EXPECT_EQ(gx, 128u);
  EXPECT_EQ(gy, 128u);
  shadowmapcapturefx::maskGroups(4, 13, &gx, &gy);
  EXPECT_EQ(gx, 1u);
  EXPECT_EQ(gy, 2u);
}

TEST_F(CaptureTest, DepthRecordKeepsThisLightsMapAfterThePoolTextureIsTakenAgain) {
  shadowmapcapturefx* n = node("capture");
  setResolution(n, 8.0f);
  TextureDesc* pool = renderShadowMap(n, 0);
  const std::vector<float> captured = depths(pool);
  n->ConvertToMask();
  const std::vector<uint8_t> mask = gpu_read_texture(n->mask->id);

  // The scene player hands the texture back at the end of its frame; the next user of the pool
  // (another light, a later layer) takes the same texture and clears it.
  ASSERT_TRUE(cachedTextureHandBack(pool));
  TextureDesc* reused = get_cached_texture(8, 8, IMAGE_TYPE_DEPTH32);
  ASSERT_EQ(reused, pool);
  txtClearDepth(reused->id, 0.5f);

  EXPECT_EQ(depths(n->depthRecord->texture), captured);
  // The light no longer points at the pool texture: a frame that does not render it converts
  // nothing and the records keep what they had.
  EXPECT_EQ(n->light->shadowFramebuffers[0]->slots[FB_SLOT_DEPTH].texture, nullptr);
  TextureDesc* copy = n->depthRecord->texture;
  n->ConvertToMask();
  EXPECT_EQ(n->depthRecord->texture, copy);
  EXPECT_EQ(gpu_read_texture(n->mask->id), mask);
  EXPECT_EQ(depths(copy), captured);
  cachedTextureHandBack(reused);
}

TEST_F(CaptureTest, CaptureNodesShareTheRecordNamesAndTheMapKeepsTheFirst) {
  shadowmapcapturefx* first = node("first");
  shadowmapcapturefx* second = node("second");
  for (const char* name : {"shadowmapcapturefx/Texture/Depth", "shadowmapcapturefx/Texture/Mask"})
    EXPECT_EQ(currentResources->resources.count(name), 1u) << name;
  EXPECT_EQ(get_by_name("shadowmapcapturefx/Texture/Depth"), first->depthRecord);
  EXPECT_EQ(get_by_name("shadowmapcapturefx/Texture/Mask"), first->maskRecord);
  EXPECT_EQ(second->depthRecord->name, first->depthRecord->name);
  EXPECT_NE(second->depthRecord, first->depthRecord);
  // Each node's pins carry its own records, in pin order.
  ASSERT_EQ(second->outputs.size(), 3u);
  EXPECT_EQ(second->outputs[0]->name, "light");
  EXPECT_EQ(second->outputs[0]->record, second->lightRecord);
  EXPECT_EQ(second->outputs[1]->record, second->depthRecord);
  EXPECT_EQ(second->outputs[2]->record, second->maskRecord);
  EXPECT_EQ(second->lightRecord->name, "second/light");
  EXPECT_EQ(second->mask->name, "second/light/mask");
  EXPECT_EQ(first->maskRecord->texture, first->mask);
  EXPECT_EQ(first->depthRecord->texture, nullptr);

  // The light lights nothing itself; its shadow map is what the node is for.
  EXPECT_EQ(first->light->intensity, 0.0f);
  EXPECT_EQ(first->light->colour.x + first->light->colour.y + first->light->colour.z + first->light->colour.w, 0.0f);
  EXPECT_TRUE(first->light->castsShadow);
  EXPECT_EQ(first->light->ownerComponent, first);

  // Each frame: the outline registration and the conversion.
  RenderRegistry registry;
  first->Process(&registry, nullptr);
  ASSERT_EQ(registry.passes.size(), 1u);
  ASSERT_EQ(registry.functions.size(), 1u);
  EXPECT_EQ(registry.passes[0].owner, first);
  EXPECT_EQ(registry.passes[0].kind, kPassKindDefault);
  EXPECT_EQ(registry.functions[0].owner, first);
  Matrix world = registry.passes[0].matrix;
  world[3] = 5.0f;
  registry.passes[0].callback(nullptr, &world, Renderer::Geometry, frameContextOfGlobals());
  EXPECT_EQ(first->lastWorld[3], 5.0f);

  // The first node's records leave the map with it; the second's stay out of it.
  delete first;
  nodes.erase(nodes.begin());
  EXPECT_EQ(currentResources->resources.count("shadowmapcapturefx/Texture/Depth"), 0u);
}

TEST_F(CaptureTest, ResolutionIsLimitedForTheLightAndTheMask) {
  shadowmapcapturefx* n = node("capture");
  struct Case {
    float value;
    uint32_t size;
  };
  for (const Case& c : {Case{-3.0f, 4u}, Case{2.0f, 4u}, Case{4.0f, 4u}, Case{7.0f, 7u}, Case{8192.0f, 8192u},
                        Case{9000.0f, 8192u}}) {
    SCOPED_TRACE(c.value);
    LightResource* record = n->lightRecord;
    setResolution(n, c.value);
    EXPECT_EQ(n->lightRecord, record);  // the record keeps its identity, its light is new
    EXPECT_EQ(n->light->shadowWidth, c.size);
    EXPECT_EQ(n->light->shadowHeight, c.size);
    EXPECT_EQ(n->mask->width, c.size);
    EXPECT_EQ(n->mask->height, c.size);
    EXPECT_EQ(n->maskRecord->texture, n->mask);
    EXPECT_EQ(record->light, n->light);
  }
  // "culling" only updates the light.
  Light* light = n->light;
  n->culling.value[0] = 1.0f;
  n->VariableChanged(&n->culling);
  EXPECT_EQ(n->light, light);
  EXPECT_EQ(light->shadowCulling, 0);
  // "type" Directional makes a directional light with "dimensions" as its extents.
  n->dimensions.value[0] = 30.0f;
  n->dimensions.value[1] = 20.0f;
  n->type.value[0] = 1.0f;
  n->VariableChanged(&n->type);
  EXPECT_EQ(n->light->lightType, LightType_Directional);
  EXPECT_EQ(n->light->fov, 0.0f);
  EXPECT_EQ(n->light->orthoWidth, 30.0f);
  EXPECT_EQ(n->light->orthoHeight, 20.0f);
  EXPECT_EQ(n->light->intensity, 0.0f);
}

}  // namespace
