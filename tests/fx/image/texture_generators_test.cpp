// The texture generators that read the G-buffer (from depth, mask from depth, from normal, mask
// from tags): their frame (record, pin, registration, rename), their parameter blocks against the
// shaders' declarations, and their pictures over a synthetic G-buffer drawn into the current
// renderer at a small reference size, on lavapipe with the validation layer.
//
//   frame ............. TexGenFrame: one table over the four classes; where every generator's
//                       frame work runs
//   blocks ............ TexGenBlocks: packers, the tag bit, reflected layouts
//   pictures .......... TexGenPictures: tags, depth, normals, the depth band, unusable buffers
//   edges ............. TexGenEdges: a 13 x 13 reference size
#include <gtest/gtest.h>

#include <spirv_cross/spirv_cross.hpp>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/grd_commands.h"
#include "engine/api/grd_texture.h"
#include "engine/api/image_types.h"
#include "engine/core/half.h"
#include "engine/core/math.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/registry.h"
#include "engine/graph/tags.h"
#include "engine/renderer/deferred/targets.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/render_registry.h"
#include "engine/renderer/view_space.h"
#include "engine/scene/resource_records.h"
#include "engine/shaders/shader.h"
#include "fx/image/fx_image.h"
#include "fx/image/post_effects_pass.h"
#include "fx/image/texgenfromdepthfx.h"
#include "fx/image/texgenfromnormalfx.h"
#include "fx/image/texgenmaskfromdepthfx.h"
#include "fx/image/texgenmaskfromtagsfx.h"
#include "support/gpu/current_renderer.h"
#include "support/gpu/renderer_fixture.h"
#include "support/log_capture.h"

namespace {

// ---- helpers ---------------------------------------------------------------------------------

// Draws one surface over the whole G-buffer: the world normal of the block except in column
// `emptyColumn` (no surface), the tag mask 1 << ((x + 2 y) % 6), and per row y the depth-buffer
// value of the linear depth z0 + dz * y for (near, far), the background from row
// `backgroundFromRow` on.
const char* kFullScreenVertex = R"(#version 460
void main() {
  vec2 p = vec2((gl_VertexIndex & 1) * 4 - 1, (gl_VertexIndex & 2) * 2 - 1);
  gl_Position = vec4(p, 0.5, 1.0);
}
)";
// The depth written per row inverts the perspective mapping: (f - n f / z) / (f - n) gives 0 at z
// = n and 1 at z = f. With n 0.5, f 50 and z 1 it gives (50 - 25) / 49.5 ≈ 0.505. When highTags is
// set, pattern index k sets bit kHighBits[k] instead of bit k.
const char* kSyntheticGBuffer = R"(#version 460
#define GBUFFER_OUTPUTS 1
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>
layout(std140) uniform SyntheticGBuffer {
  vec4 normal;
  vec4 ramp;  // near, far, z0, dz
  int emptyColumn;
  int backgroundFromRow;
  int highTags;  // 1: the pattern's six bits are spread over 0..31
};
const uint kHighBits[6] = uint[6](0u, 9u, 16u, 21u, 27u, 31u);
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  gbuffer_albedo = vec4(1.0);
  gbuffer_normal = p.x == emptyColumn ? GBUFFER_NORMAL_EMPTY : gbufferEncodeNormal(normalize(normal.xyz));
  uint k = uint((p.x + 2 * p.y) % 6);
  gbuffer_material_tags = gbufferEncodeMaterialTags(0.0, 1.0, 0, 0u, 1u << (highTags != 0 ? kHighBits[k] : k));
  gbuffer_emissive = vec4(0.0);
  float n = ramp.x, f = ramp.y, z = ramp.z + ramp.w * float(p.y);
  gl_FragDepth = p.y >= backgroundFromRow ? 1.0 : (f - n * f / z) / (f - n);
}
)";

// The struct mirrors the std140 block: two vec4s, three ints and a float of padding, 48 bytes. By
// default the normal is +z, the ramp is near 0.5, far 50, rows at z 1 + 0.5 y, no empty column
// (-1), and a background row (1 << 20) beyond any target, so no row is background.
struct SyntheticGBuffer {
  float normal[4] = {0, 0, 1, 0};
  float ramp[4] = {0.5f, 50.0f, 1.0f, 0.5f};
  int32_t emptyColumn = -1;
  int32_t backgroundFromRow = 1 << 20;
  int32_t highTags = 0;
  float pad = 0;
};

// A camera with only fov, the two planes and the world matrix set; the tests compare these fields,
// and position, after a generator has used a camera.
Camera makeCamera(float fov, float nearPlane, float farPlane, const float (&world)[16]) {
  Camera c;
  c.fov = fov;
  c.nearPlane = nearPlane;
  c.farPlane = farPlane;
  for (int i = 0; i < 16; ++i) c.world[i] = world[i];
  return c;
}

// A rotation of 90 degrees about y followed by 30 about x, at (1, 2, 3): no axis left alone.
const float kTurned[16] = {0.0f,  0.5f, 0.8660254f, 1.0f, 0.0f, 0.8660254f, -0.5f, 2.0f,
                           -1.0f, 0.0f, 0.0f,       3.0f, 0,    0,          0,     1};
// This matrix is also the renderer camera the depth test expects to find restored.
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

using CreateFn = EngineComponent* (*)(const std::string&);

// Every test gets a renderer at its reference size, with the image effects installed before the
// components are made.
class TexGenTest : public RendererTest {
 protected:
  explicit TexGenTest(Setup setup = {}) : RendererTest(setup) {}
  void prepare() override { fx_image_install(); }
  // Tag indices, components and records made by one test must not reach the next. The texture
  // records' textures are released here because the records themselves do not free them.
  void TearDown() override {
    componentTagIndices.clear();
    freeProject();
    buffers.clear();
    for (auto& t : textureRecords) txtRelease(t->texture);
    textureRecords.clear();
    RendererTest::TearDown();
  }

  // The component is appended to the global list, where the graph and the renames find it; the
  // cast trusts the caller to pass the matching create function.
  template <class T>
  T* make(CreateFn create, const std::string& name) {
    EngineComponent* c = create(name);
    component_list_append(c);
    return static_cast<T*>(c);
  }

  // The synthetic G-buffer into the renderer's current targets.
  void drawGBuffer(const SyntheticGBuffer& params) {
    // The program is built on the first draw only and reused by later draws in the same test.
    if (!gbufferProgram) gbufferProgram = graphicsProgram("synthetic_gbuffer", kFullScreenVertex, kSyntheticGBuffer);
    // The block lives in static storage so that the pointer given to BufferBinding::constants
    // still points at valid bytes after this function returns.
    static SyntheticGBuffer p;
    p = params;
    RenderState state;
    state.cull = 2;
    // Depth testing and writing are on so that gl_FragDepth lands in the renderer's depth buffer,
    // which the depth generators read.
    state.depthTest = 1;
    state.depthCompare = 1;
    state.depthWrite = 1;
    state.blendOp = 0;
    RenderContext context;
    // The draw goes into the renderer's deep framebuffer with the G-buffer writer state derived
    // from this one, so the normal and tag targets are filled along with depth.
    ASSERT_TRUE(BeginRenderGfx(context, gbufferProgram, renderer->fbDeep, deferredGBufferWriterState(state)));
    ResourceSet set = bindSceneMaterialsAndLights();
    set["SyntheticGBuffer"] = BufferBinding::constants(&p, sizeof p);
    BindBuffers(context, set);
    ASSERT_TRUE(Draw(context, DRAW_TRIANGLE_LIST, 0, 3, 1));
    EndRender(context);
  }

  // An image buffer record over the renderer's current depth, rendered by `camera` (null: no
  // camera has rendered into it).
  ImageBufferResource* depthBuffer(const std::string& name, const Camera* camera, bool withDepth = true) {
    // With withDepth false the record has no depth, and with camera nullptr no camera has rendered
    // into it; the unusable-buffer test uses both.
    buffers.push_back(std::make_unique<ImageBufferResource>(name, camera));
    ImageBufferResource* b = buffers.back().get();
    if (withDepth) b->depth = renderer->currentDepth();
    // The record is owned by the fixture but entered in the global map, where generators look
    // names up.
    resInsert(currentResources, b);
    return b;
  }

  // The record is made under name, holds texture, and is entered in the map; TearDown releases the
  // texture.
  TextureResource* textureRecord(const std::string& name, TextureDesc* texture) {
    textureRecords.push_back(std::make_unique<TextureResource>(name));
    textureRecords.back()->texture = texture;
    resInsert(currentResources, textureRecords.back().get());
    return textureRecords.back().get();
  }

  // Per texel, the first channel of an r8, r16f or rgba8 target as 0..1 (all four for rgba8).
  static std::vector<float> readTarget(const TextureDesc* t) {
    // Reading back waits for the GPU first, so the texels are those of the last Generate.
    gpu_finish();
    const std::vector<uint8_t> bytes = gpu_read_texture(t->id);
    std::vector<float> out;
    // An r16f target yields one float per texel from each half. Other types yield one value per
    // byte, so rgba8 gives four per texel and r8 one.
    if (t->type == IMAGE_TYPE_R16F) {
      for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint16_t h;
        std::memcpy(&h, &bytes[i], 2);
        out.push_back(HalfToFloat(h));
      }
    } else {
      for (uint8_t b : bytes) out.push_back(float(b) / 255.0f);
    }
    return out;
  }

  ShaderProgram* gbufferProgram = nullptr;
  std::vector<std::unique_ptr<ImageBufferResource>> buffers;
  std::vector<std::unique_ptr<TextureResource>> textureRecords;
};

// ---- frame -----------------------------------------------------------------------------------

using TexGenFrame = TexGenTest;

// The same checks run over the four classes: registry name and index, cvars in order, a target at
// the reference size published under "<class>/A/Color" and on the one pin, a shared compute
// program with 8 x 8 groups, one registration a frame, renames and deletion.
TEST_F(TexGenFrame, EachClassPublishesItsTargetOnItsPinAndMovesTheRecordOnRename) {
  struct Case {
    CreateFn create;
    const char* className;
    const char* typeName;
    int typeIndex;
    const char* pin;
    int imageType;
    std::vector<std::string> cvars;
    std::function<ShaderProgram*()> program;
  };
  const std::vector<Case> cases = {
      {&texgenfromdepthfx::Create,
       "texgenfromdepthfx",
       "TextureGeneratorFromDepth",
       72,
       "txt color",
       IMAGE_TYPE_R16F,
       {"Depth Image", "Depth Min", "Depth Max"},
       &texgenfromdepthfx::Program},
      {&texgenmaskfromdepthfx::Create,
       "texgenmaskfromdepthfx",
       "TextureGeneratorMaskFromDepth",
       69,
       "txt color",
       IMAGE_TYPE_R8,
       {"Depth Image", "Base Depth", "Depth Range", "Depth Range Repeat", "Depth Range Repeat Intereval", "Depth Min",
        "Depth Max", "Worldspace Depth", "Invert", "Include Background"},
       &texgenmaskfromdepthfx::Program},
      {&texgenfromnormalfx::Create,
       "texgenfromnormalfx",
       "TextureGeneratorFromNormal",
       71,
       "txt normal",
       IMAGE_TYPE_RGBA8,
       {"Packed Normals", "Worldspace Normal"},
       &texgenfromnormalfx::Program},
      {&texgenmaskfromtagsfx::Create,
       "texgenmaskfromtagsfx",
       "TextureGeneratorMaskFromTags",
       70,
       "txt color",
       IMAGE_TYPE_R8,
       {"Tags", "Tags Texture"},
       &texgenmaskfromtagsfx::Program},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.className);
    // The registry hands out the class under its type name and index.
    const ComponentTypeInfo* info = component_registry_find(c.typeName);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->create, c.create);
    EXPECT_EQ(component_registry_index(info), c.typeIndex);
    auto* node = make<TextureGenerator>(c.create, "A");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->typeIndex, c.typeIndex);
    EXPECT_FALSE(node->IsProcessedOnDemand());
    ASSERT_NE(node->GetCvarTree(), nullptr);
    EXPECT_EQ(node->GetCvarTree()->owner, node);
    EXPECT_EQ(node->GetCvarTree()->name, "A");
    std::vector<std::string> names;
    for (Cvar* v : node->GetCvarTree()->cvars) names.push_back(v->name);
    // The cvar names must come in this order, including each name's spelling as it stands.
    EXPECT_EQ(names, c.cvars);

    // The target at the reference size, published in the map and on the pin.
    ASSERT_NE(node->target, nullptr);
    EXPECT_EQ(node->target->name, "A:Output");
    EXPECT_EQ(node->target->width, uint32_t(referenceWidth));
    EXPECT_EQ(node->target->height, uint32_t(referenceHeight));
    EXPECT_EQ(node->target->type, c.imageType);
    EXPECT_NE(node->target->id, 0u);
    const std::string recordA = std::string(c.className) + "/A/Color";
    EXPECT_EQ(currentResources->resources[recordA], node->textureRecord);
    EXPECT_EQ(node->textureRecord->texture, node->target);
    ASSERT_EQ(node->outputs.size(), 1u);
    EXPECT_EQ(node->outputs[0], node->outputPin);
    EXPECT_EQ(node->outputPin->name, c.pin);
    EXPECT_EQ(node->outputPin->type, ResourceType_Texture);
    EXPECT_EQ(node->outputPin->flags, 3);
    EXPECT_EQ(node->outputPin->record, node->textureRecord);

    // One program for the class, built once and sound; a second node shares it.
    ShaderProgram* program = c.program();
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->error, 0u);
    ASSERT_TRUE(program->compute);
    EXPECT_EQ(program->compute->local_size_x, 8u);
    EXPECT_EQ(program->compute->local_size_y, 8u);
    make<TextureGenerator>(c.create, "Second");
    EXPECT_EQ(c.program(), program);

    // One Function registration a frame, owned by the node.
    RenderRegistry registry;
    node->Process(&registry, nullptr);
    ASSERT_EQ(registry.functions.size(), 1u);
    EXPECT_EQ(registry.functions[0].owner, node);

    // A to B moves the record; the texture keeps its name.
    node->name = "B";
    node->NameChanged();
    const std::string recordB = std::string(c.className) + "/B/Color";
    EXPECT_EQ(currentResources->resources.count(recordA), 0u);
    EXPECT_EQ(currentResources->resources[recordB], node->textureRecord);
    EXPECT_EQ(node->textureRecord->name, recordB);
    EXPECT_EQ(node->target->name, "A:Output");
    // A record someone else took out of the map keeps its name.
    remove_resource(node->textureRecord);
    node->name = "C";
    node->NameChanged();
    EXPECT_EQ(node->textureRecord->name, recordB);
    EXPECT_EQ(currentResources->resources.count(std::string(c.className) + "/C/Color"), 0u);
    resInsert(currentResources, node->textureRecord);

    // Deleting the node takes its record out of the map.
    component_list_remove(node);
    delete node;
    EXPECT_EQ(currentResources->resources.count(recordB), 0u);
  }
}

// A generator whose texture follows from nothing the layer draws makes it before the frame's draws,
// which then read what it made for that frame; one that reads the G-buffer makes it after them.
TEST_F(TexGenFrame, GeneratorsThatReadNothingDrawnRunBeforeTheFramesDraws) {
  // beforeDraws is expected true for the three generator types that read nothing drawn this frame,
  // and false for the four that read the G-buffer or depth. None of them has dependencies.
  const struct {
    const char* typeName;
    bool beforeDraws;
  } cases[] = {
      {"TextureGeneratorCustom", true},         {"TextureGenerator4PointRamp", true},
      {"TextureGeneratorLoopback", true},       {"TextureGeneratorFromDepth", false},
      {"TextureGeneratorMaskFromDepth", false}, {"TextureGeneratorFromNormal", false},
      {"TextureGeneratorMaskFromTags", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typeName);
    const ComponentTypeInfo* info = component_registry_find(c.typeName);
    ASSERT_NE(info, nullptr);
    auto* node = make<TextureGenerator>(info->create, "A");
    ASSERT_NE(node, nullptr);
    RenderRegistry registry;
    node->Process(&registry, nullptr);
    ASSERT_EQ(registry.functions.size(), 1u);
    EXPECT_EQ(registry.functions[0].beforeDraws, c.beforeDraws);
    EXPECT_TRUE(registry.functions[0].dependencies.empty());
    component_list_remove(node);
    delete node;
  }
}

// ---- blocks ----------------------------------------------------------------------------------

// The reflected member offsets of a uniform block of a compiled stage.
std::vector<std::pair<std::string, uint32_t>> reflectedMembers(const ShaderProgram* program, const std::string& block) {
  // This returns name and offset for each member of the named uniform block in the compute stage's
  // SPIR-V, and an empty list when there is no program or compute stage.
  std::vector<std::pair<std::string, uint32_t>> out;
  if (!program || !program->compute) return out;
  spirv_cross::Compiler compiler(program->compute->output.words);
  for (const spirv_cross::Resource& r : compiler.get_shader_resources().uniform_buffers) {
    if (r.name != block) continue;
    const spirv_cross::SPIRType& type = compiler.get_type(r.base_type_id);
    for (uint32_t i = 0; i < type.member_types.size(); ++i)
      out.emplace_back(compiler.get_member_name(type.self, i), compiler.type_struct_member_offset(type, i));
  }
  return out;
}

using TexGenBlocks = TexGenTest;

// The four bool cvars are carried as 32-bit integers at offsets 24, 40, 44 and 48. Setting one
// cvar to 1 must change only its own word, from 0 to 1.
TEST_F(TexGenBlocks, MaskFromDepthCarriesEachBoolAsAnIntegerAtItsOffset) {
  auto* node = make<texgenmaskfromdepthfx>(&texgenmaskfromdepthfx::Create, "Band");
  struct Case {
    Cvar* cvar;
    size_t offset;
  };
  const std::vector<Case> bools = {
      {&node->repeat, 24}, {&node->worldspaceDepth, 40}, {&node->invert, 44}, {&node->includeBackground, 48}};
  // Reading the word through memcpy compares raw bytes, padding included, without aliasing the
  // struct.
  auto word = [](const MaskFromDepthParamsGPU& p, size_t offset) {
    int32_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(&p) + offset, 4);
    return v;
  };
  const MaskFromDepthParamsGPU defaults = texgenPackMaskFromDepthParams(64, 32, *node);
  for (const Case& c : bools) EXPECT_EQ(word(defaults, c.offset), 0) << c.offset;
  for (const Case& on : bools) {
    on.cvar->value[0] = 1.0f;
    const MaskFromDepthParamsGPU p = texgenPackMaskFromDepthParams(64, 32, *node);
    // Only this word changes, to 1; the other bytes stay as they were.
    for (size_t offset = 0; offset < sizeof p; offset += 4)
      EXPECT_EQ(word(p, offset), offset == on.offset ? 1 : word(defaults, offset)) << on.offset << " at " << offset;
    // Each cvar is reset so the next case starts from the defaults again.
    on.cvar->value[0] = 0.0f;
  }
  // The floats from the defaults and the size.
  EXPECT_EQ(defaults.size[0], 64.0f);
  // invSize is 1 / height: 32 here.
  EXPECT_EQ(defaults.invSize[1], 1.0f / 32);
  EXPECT_FLOAT_EQ(defaults.baseDepth, 0.5f);
  EXPECT_FLOAT_EQ(defaults.depthRange, 0.1f);
  EXPECT_FLOAT_EQ(defaults.repeatInterval, 0.2f);
  EXPECT_EQ(defaults.depthMin, 0.0f);
  EXPECT_EQ(defaults.depthMax, 1.0f);
}

// The expected mask is 1 << index for indices 0, 5, 16 and 31. Index 37 is expected to give 32,
// the same as index 5. A name not in the table, and "", give 1, the mask of index 0.
TEST_F(TexGenBlocks, TheTagBitComesFromTheFramesTagTable) {
  componentTagIndices["a"] = 0;
  componentTagIndices["glow"] = 5;
  componentTagIndices["late"] = 37;
  struct Case {
    const char* tag;
    uint32_t mask;
  };
  // Entries can be added between cases' setup because the table is read only when texgenTagMask is
  // called.
  componentTagIndices["high"] = 16;
  componentTagIndices["last"] = 31;
  for (const Case& c : std::vector<Case>{{"glow", 32u},
                                         {"a", 1u},
                                         {"late", 32u},
                                         {"high", 1u << 16},
                                         {"last", 1u << 31},
                                         {"unknown", 1u},
                                         {"", 1u}}) {
    EXPECT_EQ(texgenTagMask(c.tag), c.mask) << c.tag;
    EXPECT_EQ(texgenPackMaskFromTagsParams(8, 8, c.tag).tagMask, c.mask) << c.tag;
  }
  // An unknown name is entered with index 0, as the displace and aberration effects enter theirs.
  ASSERT_EQ(componentTagIndices.count("unknown"), 1u);
  EXPECT_EQ(componentTagIndices.at("unknown"), 0);
  // After "unknown" is erased, the post-effect helper and the texture generator helper must agree
  // on a name neither knows, both in the mask and in whether the name is entered in the table.
  componentTagIndices.erase("unknown");
  EXPECT_EQ(postEffectTagMask("unknown"), texgenTagMask("nor this one"));
  EXPECT_EQ(componentTagIndices.count("unknown"), componentTagIndices.count("nor this one"));
}

// For each class, the shader's reflected offsets must equal the C++ offsetof. size and inv_size
// are at 0 and 8 in every block.
TEST_F(TexGenBlocks, EveryBlockMatchesTheShadersDeclaration) {
  make<texgenfromdepthfx>(&texgenfromdepthfx::Create, "D");
  make<texgenmaskfromdepthfx>(&texgenmaskfromdepthfx::Create, "M");
  make<texgenfromnormalfx>(&texgenfromnormalfx::Create, "N");
  make<texgenmaskfromtagsfx>(&texgenmaskfromtagsfx::Create, "T");
  using Members = std::vector<std::pair<std::string, uint32_t>>;
  EXPECT_EQ(reflectedMembers(texgenfromdepthfx::Program(), "FromDepthParamsBuffer"),
            (Members{{"size", offsetof(FromDepthParamsGPU, size)},
                     {"inv_size", offsetof(FromDepthParamsGPU, invSize)},
                     {"depth_min", offsetof(FromDepthParamsGPU, depthMin)},
                     {"depth_max", offsetof(FromDepthParamsGPU, depthMax)},
                     {"reserved", offsetof(FromDepthParamsGPU, reserved)}}));
  EXPECT_EQ(reflectedMembers(texgenmaskfromdepthfx::Program(), "MaskFromDepthParamsBuffer"),
            (Members{{"size", 0},
                     {"inv_size", 8},
                     {"base_depth", offsetof(MaskFromDepthParamsGPU, baseDepth)},
                     {"depth_range", offsetof(MaskFromDepthParamsGPU, depthRange)},
                     {"repeat", offsetof(MaskFromDepthParamsGPU, repeat)},
                     {"repeat_interval", offsetof(MaskFromDepthParamsGPU, repeatInterval)},
                     {"depth_min", offsetof(MaskFromDepthParamsGPU, depthMin)},
                     {"depth_max", offsetof(MaskFromDepthParamsGPU, depthMax)},
                     {"worldspace_depth", offsetof(MaskFromDepthParamsGPU, worldspaceDepth)},
                     {"invert", offsetof(MaskFromDepthParamsGPU, invert)},
                     {"include_background", offsetof(MaskFromDepthParamsGPU, includeBackground)}}));
  EXPECT_EQ(reflectedMembers(texgenfromnormalfx::Program(), "FromNormalParamsBuffer"),
            (Members{{"size", 0}, {"inv_size", 8}, {"worldspace", offsetof(FromNormalParamsGPU, worldspace)}}));
  EXPECT_EQ(reflectedMembers(texgenmaskfromtagsfx::Program(), "MaskFromTagsParamsBuffer"),
            (Members{{"size", 0}, {"inv_size", 8}, {"tag_mask", offsetof(MaskFromTagsParamsGPU, tagMask)}}));
}

// ---- pictures --------------------------------------------------------------------------------

using TexGenPictures = TexGenTest;

// Tag indices are set before each Generate reads them. With the plain pattern, bit k is index k.
// With highTags, kHighBits maps k 1, 2, 4 and 5 to 9, 16, 27 and 31, so those names select k 1, 2,
// 4 and 5. rim (index 2) is then carried by no pixel.
TEST_F(TexGenPictures, MaskFromTagsMarksExactlyTheTaggedPixels) {
  auto* node = make<texgenmaskfromtagsfx>(&texgenmaskfromtagsfx::Create, "Tags");
  componentTagIndices["glow"] = 5;
  componentTagIndices["rim"] = 2;
  componentTagIndices["sixteenth"] = 16;
  componentTagIndices["upper"] = 27;
  componentTagIndices["last"] = 31;
  componentTagIndices["nine"] = 9;
  struct Case {
    const char* tag;
    bool highTags;  // the pattern's bits spread over 0..31
    int bit;        // k = (x + 2 y) % 6 of the synthetic pattern that carries the tag
  };
  const Case cases[] = {{"glow", false, 5},     {"rim", false, 2},  {"nobody carries this", false, 0},
                        {"sixteenth", true, 2}, {"upper", true, 4}, {"last", true, 5},
                        {"nine", true, 1},      {"rim", true, -1}};
  // drawnHigh starts true so that the first, plain case draws the G-buffer.
  bool drawnHigh = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    if (c.highTags != drawnHigh) {
      SyntheticGBuffer g;
      g.highTags = c.highTags ? 1 : 0;
      drawGBuffer(g);
      drawnHigh = c.highTags;
    }
    node->tags.text = c.tag;
    node->Generate(frameContextOfGlobals());
    const std::vector<float> mask = readTarget(node->target);
    ASSERT_EQ(mask.size(), size_t(referenceWidth) * referenceHeight);
    int wrong = 0, marked = 0;
    for (int y = 0; y < referenceHeight; ++y)
      for (int x = 0; x < referenceWidth; ++x) {
        // With bit -1 no pixel matches, so an all-zero mask is expected.
        const float expected = (x + 2 * y) % 6 == c.bit ? 1.0f : 0.0f;  // -1: no pixel carries it
        const float got = mask[size_t(y) * referenceWidth + x];
        wrong += got != expected;
        marked += got == 1.0f;
      }
    EXPECT_EQ(wrong, 0);
    if (c.bit >= 0) {
      EXPECT_GT(marked, 0);
    }
  }
}

// The buffer's camera has near 0.5 and far 50, so row y lies at z = 1 + 0.5 y. Mapped through min
// 2 and max 10: y 2 (z 2) gives 0, y 6 (z 4) gives 0.25, and rows from y 18 (z 10) give 1. The
// renderer camera is given other values to show which camera decodes the depth.
TEST_F(TexGenPictures, FromDepthWritesTheLinearDepthOfTheBuffersCameraAndGivesTheRendererItsOwnBack) {
  // Rows at linear depths 1, 1.5, 2, ... through the buffer's camera (near 0.5, far 50).
  SyntheticGBuffer g;
  drawGBuffer(g);
  // The buffer camera's planes must match the ramp's near and far, or the linear depths would not
  // come back as 1 + 0.5 y.
  const Camera bufferCamera = makeCamera(60, g.ramp[0], g.ramp[1], kTurned);
  renderer->camera = makeCamera(45, 0.1f, 1000.0f, kIdentity);
  renderer->camera.position = Vector(4, 5, 6);
  auto* node = make<texgenfromdepthfx>(&texgenfromdepthfx::Create, "Depth");
  depthBuffer("Rendered", &bufferCamera);
  node->depthImage.text = "Rendered";
  node->depthMin.value[0] = 2.0f;
  node->depthMax.value[0] = 10.0f;
  node->Generate(frameContextOfGlobals());

  const std::vector<float> depth = readTarget(node->target);
  ASSERT_EQ(depth.size(), size_t(referenceWidth) * referenceHeight);
  for (int y = 0; y < referenceHeight; ++y) {
    const float z = g.ramp[2] + g.ramp[3] * float(y);
    const float expected = std::fmin(std::fmax((z - 2.0f) / 8.0f, 0.0f), 1.0f);
    for (int x : {0, referenceWidth / 2, referenceWidth - 1})
      EXPECT_NEAR(depth[size_t(y) * referenceWidth + x], expected, 2e-3f) << x << ", " << y;
  }
  // The renderer's camera is its own again.
  EXPECT_EQ(renderer->camera.fov, 45.0f);
  EXPECT_EQ(renderer->camera.nearPlane, 0.1f);
  EXPECT_EQ(renderer->camera.farPlane, 1000.0f);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(renderer->camera.world[i], kIdentity[i]) << i;
  EXPECT_EQ(renderer->camera.position.x, 4.0f);
}

// Each name must leave the target untouched: empty, absent, a record of another type, a buffer
// without depth, and a buffer no camera rendered. Only "Rendered" is written. The target is
// cleared to 0.25 before each Generate, so an untouched target keeps 0.25 everywhere.
TEST_F(TexGenPictures, NothingIsRecordedWithoutABufferACameraRenderedInto) {
  drawGBuffer({});
  const Camera camera = makeCamera(60, 0.5f, 50.0f, kIdentity);
  depthBuffer("Never rendered", nullptr);
  depthBuffer("No depth", &camera, false);
  depthBuffer("Rendered", &camera);
  auto* objectRecord = new ObjectResource("An object");
  resInsert(currentResources, objectRecord);
  auto* fromDepth = make<texgenfromdepthfx>(&texgenfromdepthfx::Create, "Depth");
  auto* band = make<texgenmaskfromdepthfx>(&texgenmaskfromdepthfx::Create, "Band");
  band->includeBackground.value[0] = 1.0f;
  // Invert together with the background means the band is expected to write 1 on every pixel; the
  // test then expects every texel to differ from 0.25.
  band->invert.value[0] = 1.0f;  // every pixel of the ramp written as 1
  struct Case {
    const char* image;
    bool written;
  };
  const std::vector<Case> cases = {
      {"", false},         {"Nothing by this name", false}, {"An object", false},
      {"No depth", false}, {"Never rendered", false},       {"Rendered", true},
  };
  const float sentinel[4] = {0.25f, 0.25f, 0.25f, 0.25f};
  for (TextureGenerator* node : std::vector<TextureGenerator*>{fromDepth, band})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << node->ClassName() << " with <" << c.image << ">");
      // Both nodes get the name whichever one is generated, so the two loops see the same cases.
      fromDepth->depthImage.text = c.image;
      band->depthImage.text = c.image;
      txtClearColor(node->target->id, sentinel);
      node->Generate(frameContextOfGlobals());
      const std::vector<float> texels = readTarget(node->target);
      int kept = 0;
      for (float v : texels) kept += std::fabs(v - 0.25f) < 0.01f;
      EXPECT_EQ(kept, c.written ? 0 : int(texels.size()));
    }
  remove_resource(objectRecord);
  delete objectRecord;
}

TEST_F(TexGenPictures, FromNormalEncodesAKnownNormalInWorldAndViewSpace) {
  // The normal (1, -2, 3) / sqrt 14 has no zero component. With column 3 drawn as the empty
  // normal, the picture tests an empty pixel beside drawn ones.
  const Vector n = Vector(1, -2, 3) * (1.0f / std::sqrt(14.0f));
  SyntheticGBuffer g;
  g.normal[0] = n.x, g.normal[1] = n.y, g.normal[2] = n.z;
  g.emptyColumn = 3;
  drawGBuffer(g);
  renderer->camera = makeCamera(60, 0.1f, 100.0f, kTurned);
  // The view-space normal is the world normal through the transposed rotation of the camera.
  const float* w = kTurned;
  const Vector view(w[0] * n.x + w[4] * n.y + w[8] * n.z, w[1] * n.x + w[5] * n.y + w[9] * n.z,
                    w[2] * n.x + w[6] * n.y + w[10] * n.z);
  // An r32ui texture of packed normals all holding +z (both octahedral halves at the middle of
  // 0..32767), and an rgba8 texture that cannot be read as packed normals.
  TextureDesc* packed = txtCreate("packed up", TEXTURE_2D, 8, 8, IMAGE_TYPE_R32UI);
  // Each 15-bit half is set to 16384, the middle value, packed as low | (high << 15); this packed
  // value is expected to decode to +z.
  const uint32_t up[4] = {16384u | (16384u << 15), 0, 0, 0};
  txtClearColorUint(packed, up);
  textureRecord("Packed Up", packed);
  TextureDesc* colour = txtCreate("not packed", TEXTURE_2D, 8, 8, IMAGE_TYPE_RGBA8);
  textureRecord("Colour", colour);

  auto* node = make<texgenfromnormalfx>(&texgenfromnormalfx::Create, "Normals");
  struct Case {
    const char* packedNormals;
    float worldspace;
    Vector expected;
    bool emptyColumn;  // the G-buffer's own normals, with their empty column
  };
  const Vector zUp(0, 0, 1.0f);
  // With no name the G-buffer's normals are used, in world or view space. "Packed Up" replaces
  // them with +z and has no empty column. An rgba8 texture, or a missing name, falls back to the
  // G-buffer's normals.
  const std::vector<Case> cases = {
      {"", 1.0f, n, true},
      {"", 0.0f, view, true},
      {"Packed Up", 1.0f, zUp, false},
      {"Colour", 1.0f, n, true},
      {"Nothing by this name", 0.0f, view, true},
  };
  LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "<" << c.packedNormals << "> world " << c.worldspace);
    node->packedNormals.text = c.packedNormals;
    node->worldspaceNormal.value[0] = c.worldspace;
    node->Generate(frameContextOfGlobals());
    const std::vector<float> rgba = readTarget(node->target);
    ASSERT_EQ(rgba.size(), size_t(referenceWidth) * referenceHeight * 4);
    int wrong = 0;
    for (int y = 0; y < referenceHeight; ++y)
      for (int x = 0; x < referenceWidth; ++x) {
        const float* p = &rgba[(size_t(y) * referenceWidth + x) * 4];
        const bool empty = c.emptyColumn && x == 3;
        // A normal is stored as 0.5 + 0.5 n with alpha 1, and an empty pixel as 0.5 grey with
        // alpha 0. A channel is wrong when it is more than 1.5 / 255 off, which allows for rgba8
        // rounding.
        const float e[4] = {empty ? 0.5f : c.expected.x * 0.5f + 0.5f, empty ? 0.5f : c.expected.y * 0.5f + 0.5f,
                            empty ? 0.5f : c.expected.z * 0.5f + 0.5f, empty ? 0.0f : 1.0f};
        for (int k = 0; k < 4; ++k) wrong += std::fabs(p[k] - e[k]) > 1.5f / 255.0f;
      }
    EXPECT_EQ(wrong, 0);
  }
  // The rgba8 texture was passed over with one warning, not one a frame.
  node->packedNormals.text = "Colour";
  // One more Generate with the rgba8 name after the loop must not add a second warning.
  node->Generate(frameContextOfGlobals());
  gpu_finish();
  EXPECT_EQ(log.count("is not an r32ui texture of packed normals"), 1);
}

// With rows at z 1 + 0.5 y, the band 4.25 .. 6.25 covers rows 7 to 10 (z 4.5 to 6). With depthMin
// 1 and depthMax 3, base 1 and range 0.6 are read in 0..1 of that span, giving 3 ± 0.6, that is
// 2.4 .. 3.6.
TEST_F(TexGenPictures, TheDepthBandMarksTheExpectedRowsOfADepthRamp) {
  // Rows at linear depths 1 + 0.5 y; the background from row 28 on.
  SyntheticGBuffer g;
  g.backgroundFromRow = 28;
  drawGBuffer(g);
  const Camera camera = makeCamera(60, g.ramp[0], g.ramp[1], kTurned);
  depthBuffer("Rendered", &camera);
  auto* node = make<texgenmaskfromdepthfx>(&texgenmaskfromdepthfx::Create, "Band");
  node->depthImage.text = "Rendered";
  auto rowDepth = [&](int y) { return g.ramp[2] + g.ramp[3] * float(y); };
  struct Case {
    const char* what;
    float base, range, repeat, interval, depthMin, depthMax, invert, background;
    std::function<bool(float z)> inBand;  // for rows in front of the background
  };
  const std::vector<Case> cases = {
      {"band 4.25 .. 6.25", 5.25f, 2, 0, 0.2f, 0, 1, 0, 0, [](float z) { return z > 4.25f && z < 6.25f; }},
      {"repeated every 4", 5.25f, 2, 1, 4, 0, 1, 0, 0,
       [](float z) {
         // For the repeated band, t is z's distance from the nearest centre 5.25 + 4 k, and rows
         // with |t| below half the range (1) are in the band.
         const float t = z - 5.25f - 4.0f * std::floor((z - 5.25f) / 4.0f + 0.5f);
         return std::fabs(t) < 1.0f;
       }},
      {"inverted, background included", 5.25f, 2, 0, 0.2f, 0, 1, 1, 1,
       [](float z) { return !(z > 4.25f && z < 6.25f); }},
      {"mapped from 1 .. 3", 1, 0.6f, 0, 0.2f, 1, 3, 0, 0, [](float z) { return z > 2.4f && z < 3.6f; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    node->baseDepth.value[0] = c.base;
    node->depthRange.value[0] = c.range;
    node->repeat.value[0] = c.repeat;
    node->repeatInterval.value[0] = c.interval;
    node->depthMin.value[0] = c.depthMin;
    node->depthMax.value[0] = c.depthMax;
    node->invert.value[0] = c.invert;
    node->includeBackground.value[0] = c.background;
    node->Generate(frameContextOfGlobals());
    const std::vector<float> mask = readTarget(node->target);
    ASSERT_EQ(mask.size(), size_t(referenceWidth) * referenceHeight);
    std::string expectedRows, gotRows;
    for (int y = 0; y < referenceHeight; ++y) {
      const bool background = y >= g.backgroundFromRow;
      expectedRows += (background ? c.background > 0.5f : c.inBand(rowDepth(y))) ? '1' : '0';
      int ones = 0;
      for (int x = 0; x < referenceWidth; ++x) ones += mask[size_t(y) * referenceWidth + x] == 1.0f;
      // A row must be all 1 or all 0, since depth is constant along a row; a mixed row shows as
      // '?' and fails the comparison.
      gotRows += ones == referenceWidth ? '1' : ones == 0 ? '0' : '?';
    }
    EXPECT_EQ(gotRows, expectedRows);
    // A case whose band marks no row would pass while showing nothing, so each case must expect at
    // least one '1'.
    EXPECT_NE(expectedRows.find('1'), std::string::npos);
  }

  // In world space each pixel's distance from the camera, not its depth along the view axis.
  node->worldspaceDepth.value[0] = 1;
  node->invert.value[0] = 0;
  node->includeBackground.value[0] = 0;
  node->repeat.value[0] = 0;
  node->depthMin.value[0] = 0;
  node->depthMax.value[0] = 1;
  node->baseDepth.value[0] = 7.0f;
  node->depthRange.value[0] = 2.0f;
  node->Generate(frameContextOfGlobals());
  const std::vector<float> mask = readTarget(node->target);
  float plane[4];
  viewPlaneParams(camera.fov, float(referenceWidth) / float(referenceHeight), plane);
  int wrong = 0, marked = 0, checked = 0;
  for (int y = 0; y < g.backgroundFromRow; ++y)
    for (int x = 0; x < referenceWidth; ++x) {
      const Vector p = viewPositionFromUV((float(x) + 0.5f) / float(referenceWidth),
                                          (float(y) + 0.5f) / float(referenceHeight), rowDepth(y), plane);
      const float distance = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
      // Pixels whose distance lies within 0.01 of 6 or 8 are skipped, since rounding could put
      // them on either side.
      if (std::fabs(std::fabs(distance - 7.0f) - 1.0f) < 0.01f) continue;  // too near the edge to call
      ++checked;
      const bool in = std::fabs(distance - 7.0f) < 1.0f;
      const float got = mask[size_t(y) * referenceWidth + x];
      wrong += got != (in ? 1.0f : 0.0f);
      marked += in;
    }
  EXPECT_EQ(wrong, 0) << "of " << checked;
  EXPECT_GT(marked, referenceWidth);
}

// ---- edges -----------------------------------------------------------------------------------

class TexGenEdges : public TexGenTest {
 protected:
  // 13 is not a multiple of the 8 x 8 group size, so every class must write the last partial tile.
  TexGenEdges() : TexGenTest({.width = 13, .height = 13}) {}
};

// Each target is cleared to a value its generator never writes in the checked channel (the last
// one, alpha for rgba8). Any texel still holding it is listed by coordinate. Tag "t" is index 0,
// the first bit of the pattern.
TEST_F(TexGenEdges, A13By13TargetGetsItsLastRowAndColumn) {
  drawGBuffer({});
  componentTagIndices["t"] = 0;
  const Camera camera = makeCamera(60, 0.5f, 50.0f, kIdentity);
  depthBuffer("Rendered", &camera);
  auto* fromDepth = make<texgenfromdepthfx>(&texgenfromdepthfx::Create, "Depth");
  fromDepth->depthImage.text = "Rendered";
  fromDepth->depthMax.value[0] = 100.0f;
  auto* band = make<texgenmaskfromdepthfx>(&texgenmaskfromdepthfx::Create, "Band");
  band->depthImage.text = "Rendered";
  auto* normals = make<texgenfromnormalfx>(&texgenfromnormalfx::Create, "Normals");
  auto* tags = make<texgenmaskfromtagsfx>(&texgenmaskfromtagsfx::Create, "Tags");
  tags->tags.text = "t";
  // A value none of them writes in the checked channel: depth is clamped to 0..1, masks are 0
  // or 1, the normals' alpha is 0 or 1.
  for (TextureGenerator* node : std::vector<TextureGenerator*>{fromDepth, band, normals, tags}) {
    SCOPED_TRACE(node->ClassName());
    ASSERT_EQ(node->target->width, 13u);
    const bool half = node->target->type == IMAGE_TYPE_R16F;
    // r16f depth is clamped to 0..1, so -0.5 cannot be written. The unorm targets only write 0 or
    // 1 in the checked channel, so 0.5 (about 128 / 255 in rgba8) marks an untouched texel within
    // the 0.01 tolerance.
    const float sentinel[4] = {half ? -0.5f : 0.5f, 0.5f, 0.5f, 0.5f};
    txtClearColor(node->target->id, sentinel);
    node->Generate(frameContextOfGlobals());
    const std::vector<float> texels = readTarget(node->target);
    const int channels = node->target->type == IMAGE_TYPE_RGBA8 ? 4 : 1;
    ASSERT_EQ(texels.size(), size_t(13 * 13 * channels));
    std::string unwritten;
    for (int y = 0; y < 13; ++y)
      for (int x = 0; x < 13; ++x) {
        // The index picks the last channel of texel (x, y): alpha for rgba8, the only channel
        // otherwise.
        const float v = texels[(size_t(y) * 13 + x) * channels + (channels - 1)];
        const bool kept = half ? v < 0.0f : std::fabs(v - 0.5f) < 0.01f;
        if (kept) unwritten += "(" + std::to_string(x) + "," + std::to_string(y) + ")";
      }
    EXPECT_EQ(unwritten, "");
  }
}

}  // namespace
