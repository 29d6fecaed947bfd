// The renderer on lavapipe with the validation layer: the texture pool, the binding helpers and
// whole frames of deferredRenderBegin on fake components.
// Sections: the texture pool; binding helpers; whole frames.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/graph/project.h"
#include "engine/renderer/cached_textures.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/raytrace/partition.h"
#include "engine/renderer/render_helpers.h"
#include "engine/scene/geometry.h"
#include "render_fakes.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/renderer_fixture.h"
#include "system/vulkan/VulkanDevice.h"

namespace {
using namespace renderfake;

// The fixture adds nothing to DrawTest. The tests rely on its device context and its buffers list,
// which also holds the buffers created here.
class RendererGpuTest : public DrawTest {};

// ---- the texture pool ------------------------------------------------------------------------

TEST_F(RendererGpuTest, PoolReusesTexturesInCreationOrder) {
  // Releasing first returns every pooled texture to the pool. The expected names come from the
  // pool size taken after this call, so textures left by earlier tests don't change them.
  cachedTexturesReleaseAll();
  const size_t before = cachedTexturePool().size();
  // With before = N, the first request creates "CachedTexture N", and because a is still held, the
  // second request creates "CachedTexture N+1".
  TextureDesc* a = get_cached_texture(24, 20, IMAGE_TYPE_RGBA16F);
  TextureDesc* b = get_cached_texture(24, 20, IMAGE_TYPE_RGBA16F);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);  // the first is reserved
  EXPECT_EQ(a->name, fmt::format("CachedTexture {0}", before));
  EXPECT_EQ(b->name, fmt::format("CachedTexture {0}", before + 1));
  EXPECT_EQ(a->width, 24u);
  EXPECT_EQ(a->height, 20u);
  EXPECT_EQ(a->kind, TEXTURE_2D);
  EXPECT_EQ(a->mips, 1u);

  // The pool matches on image type as well as size. An RG16F request at 24x20 can't reuse a or b,
  // so a third texture is created and the pool grows to N+3.
  TextureDesc* other = get_cached_texture(24, 20, IMAGE_TYPE_RG16F);  // only the type differs
  EXPECT_NE(other, a);
  EXPECT_NE(other, b);
  EXPECT_EQ(cachedTexturePool().size(), before + 3);

  // An early hand-back serves the next matching request of the same frame.
  EXPECT_TRUE(cachedTextureHandBack(b));
  // Once b is handed back, the same request returns b instead of creating a fourth texture.
  EXPECT_EQ(get_cached_texture(24, 20, IMAGE_TYPE_RGBA16F), b);
  // Handing back a texture the pool never gave out, such as the white fallback, returns false.
  EXPECT_FALSE(cachedTextureHandBack(txtFallbackWhite()));

  // The next frame: the same two, in the same order, nothing created.
  cachedTexturesReleaseAll();
  // After a release, matches are handed out in creation order. The first two requests get a and
  // then b again, and the pool size stays N+3.
  EXPECT_EQ(get_cached_texture(24, 20, IMAGE_TYPE_RGBA16F), a);
  EXPECT_EQ(get_cached_texture(24, 20, IMAGE_TYPE_RGBA16F), b);
  EXPECT_EQ(cachedTexturePool().size(), before + 3);
  // Releasing again keeps these textures from being held into later tests.
  cachedTexturesReleaseAll();
}

// ---- binding helpers -------------------------------------------------------------------------

BufferBinding at(const ResourceSet& set, const std::string& name) {
  // A missing name fails the current test and prints the name. The function then returns an empty
  // BufferBinding, so the caller's check fails rather than reading past end().
  auto it = set.find(name);
  EXPECT_NE(it, set.end()) << name;
  return it == set.end() ? BufferBinding{} : it->second;
}

TEST_F(RendererGpuTest, GeometryBindingsStandInForMissingAttributes) {
  // bare has only coordinates and UV0, and full has only coordinates and albedo, so each lacks an
  // attribute the other has.
  Geometry* bare = GeometryCreate(4, 1, 0, 1, {kGeometryCoords, kGeometryUV0});
  Geometry* full = GeometryCreate(4, 1, 0, 1, {kGeometryCoords, kGeometryAlbedo});
  GpuBuffer* dummy = GeometryDummyAttributeBuffer();
  ASSERT_NE(dummy, nullptr);
  EXPECT_EQ(dummy->size, 32u);

  ResourceSet set;
  bindGeometryAttributes(bare, &set);
  EXPECT_EQ(at(set, "VTXAlbedo").source, dummy);
  EXPECT_EQ(at(set, "VTXNormals").source, dummy);
  EXPECT_EQ(at(set, "VTXUV1").source, dummy);
  EXPECT_EQ(at(set, "VTXUV0").source, GeometryFindAttribute(bare, "VTXUV0"));
  EXPECT_EQ(at(set, "VTXCoords").source, GeometryFindAttribute(bare, "VTXCoords"));
  EXPECT_EQ(at(set, "GeometryInformationBuffer").source, bare->information);
  EXPECT_EQ(at(set, "VTXAlbedo").size, 32u);

  ResourceSet own;
  bindGeometryAttributes(full, &own);
  EXPECT_EQ(at(own, "VTXAlbedo").source, GeometryFindAttribute(full, "VTXAlbedo"));

  // "In" then "Out" into one set: the dummies keep their plain names.
  ResourceSet mirror;
  bindGeometryAttributesPrefixed(bare, &mirror, "In");
  bindGeometryAttributesPrefixed(full, &mirror, "Out");
  EXPECT_EQ(at(mirror, "VTXUV0").source, dummy);
  EXPECT_EQ(at(mirror, "InVTXUV0").source, GeometryFindAttribute(bare, "VTXUV0"));
  EXPECT_EQ(at(mirror, "OutVTXAlbedo").source, GeometryFindAttribute(full, "VTXAlbedo"));
  EXPECT_EQ(at(mirror, "InGeometryInformationBuffer").source, bare->information);
  EXPECT_EQ(mirror.count("VTXCoords"), 0u);

  EXPECT_EQ(GeometryFindAttributeData(bare, "VTXUV0"), GeometryFindAttribute(bare, "VTXUV0")->hostCopy);
  EXPECT_EQ(GeometryFindAttributeData(bare, "VTXAlbedo"), nullptr);
  GeometryDestroy(bare);
  GeometryDestroy(full);
}

TEST_F(RendererGpuTest, SceneParticleAndPartitionBindingNames) {
  // The material buffer is bound twice on the same source: under its block name and under its
  // ".materials" member name.
  ResourceSet scene = bindSceneMaterialsAndLights();
  EXPECT_EQ(at(scene, "MaterialPropertiesDataBuffer").source, materialPropertiesBinding.source);
  EXPECT_EQ(at(scene, "MaterialPropertiesDataBuffer.materials").source, materialPropertiesBinding.source);
  EXPECT_EQ(at(scene, "LightPropertiesBuffer").source, lightPropertiesBinding.source);

  // These stack buffers have only a size set and serve as handles. Nothing is created on the
  // device for them.
  GpuBuffer positions, states, previous;
  positions.size = states.size = previous.size = 160;
  ResourceSet particles;
  // With a null previous-positions buffer, that slot falls back to the current positions buffer.
  bindParticleBuffers(&particles, ParticleBuffers{0, &positions, nullptr, &states});
  EXPECT_EQ(at(particles, "ParticlePositionsData").source, &positions);
  EXPECT_EQ(at(particles, "ParticlePrevPositionsData").source, &positions);
  EXPECT_EQ(at(particles, "ParticleStatesData").source, &states);
  // Binding into the same set again replaces the entry once a previous-positions buffer is given.
  bindParticleBuffers(&particles, ParticleBuffers{0, &positions, &previous, &states});
  EXPECT_EQ(at(particles, "ParticlePrevPositionsData").source, &previous);

  // Handles only (sizes as the partition makes them); nothing is created on the device.
  GpuBuffer b[14];
  // Two sizes, 320,000,000 and 192,000,004, lie above a 128 MiB range and the rest lie below it.
  // The loop therefore checks both clamped and whole bindings.
  const uint64_t sizes[14] = {192,        192,         320'000'000, 72'000'000, 24'000'000, 1280,      67'108'864,
                              67'108'864, 192'000'004, 67'108'864,  524'288,    524'288,    4'194'304, 64};
  for (int i = 0; i < 14; ++i) b[i].size = sizes[i];
  RaytracePartition p;
  p.bboxBuffer = &b[0];
  p.bboxReadback = &b[1];
  p.geometryRaytrace = &b[2];
  p.transformedDataIndices = &b[3];
  p.transformedDataFaces = &b[4];
  p.rtPartitioning = &b[5];
  p.voxelColors = &b[6];
  p.voxelOcclusion = &b[7];
  p.geometryIndicesList = &b[8];
  p.geometryIndicesListTails = &b[9];
  p.transformedDataLocation = &b[10];
  p.transformedDataLocationReadback = &b[11];
  p.voxelTiles = &b[12];
  p.voxelRegionBuffer = &b[13];
  // geometryRaytrace appears under two names. bboxReadback, transformedDataLocationReadback and
  // voxelColors have no entry in the raytrace set.
  const std::vector<std::pair<std::string, GpuBuffer*>> table = {{"VoxelOcclusionBuffer", &b[7]},
                                                                 {"BBoxBuffer", &b[0]},
                                                                 {"InVertexBuffer", &b[2]},
                                                                 {"TransformedDataFacesBuffer", &b[4]},
                                                                 {"TransformedDataIndexBuffer", &b[3]},
                                                                 {"TransformedDataGeometryBuffer", &b[2]},
                                                                 {"BucketData", &b[5]},
                                                                 {"FacesLinkedListBuffer", &b[8]},
                                                                 {"FacesLinkedListTailsBuffer", &b[9]},
                                                                 {"TransformedDataLocationBuffer", &b[10]},
                                                                 {"VoxelTileBuffer", &b[12]},
                                                                 {"VoxelRegionBuffer", &b[13]}};
  // The device's storage-buffer limit caps every binding size checked below.
  const uint64_t range = gfxContext().device->properties.limits.maxStorageBufferRange;
  ResourceSet rt, voxel;
  bindRaytracePartitionBuffers(&rt, &p);
  // The voxel set holds the same twelve names, plus VoxelLightBuffer bound to voxelColors.
  bindVoxelLightBuffers(&voxel, &p);
  EXPECT_EQ(rt.size(), table.size());
  EXPECT_EQ(voxel.size(), table.size() + 1);
  EXPECT_EQ(at(voxel, "VoxelLightBuffer").source, &b[6]);
  for (const auto& [name, buffer] : table) {
    SCOPED_TRACE(name);
    EXPECT_EQ(at(rt, name).source, buffer);
    EXPECT_EQ(at(voxel, name).source, buffer);
    EXPECT_EQ(at(rt, name).offset, 0u);
    // For example, the 320,000,000-byte InVertexBuffer binds min(320,000,000, range) bytes
    // starting at offset 0.
    EXPECT_EQ(at(rt, name).size, std::min<uint64_t>(buffer->size, range));  // never beyond the range
  }
  EXPECT_LT(at(rt, "InVertexBuffer").size, 320'000'000u);  // lavapipe's range is 128 MiB

  // InsertAll keeps what is there; CopyTo replaces everything.
  ResourceSet target;
  // This entry's name also appears in the scene set, so it shows which one wins.
  target["LightPropertiesBuffer"] = BufferBinding::range(&positions, 0, 16);
  // Names target already has are left as they are, which is why LightPropertiesBuffer still points
  // at positions. Only the missing names are added.
  ResourceSetInsertAll(&target, scene);
  EXPECT_EQ(at(target, "LightPropertiesBuffer").source, &positions);
  EXPECT_EQ(at(target, "MaterialPropertiesDataBuffer").source, materialPropertiesBinding.source);
  ResourceSet copy;
  copy["stale"] = BufferBinding{};
  // CopyTo returns its destination and drops the stale entry, leaving exactly rt's entries.
  EXPECT_EQ(ResourceSetCopyTo(rt, &copy), &copy);
  EXPECT_EQ(copy.size(), rt.size());
  EXPECT_EQ(copy.count("stale"), 0u);
}

// A buffer larger than the storage range and the global variables block, as a shader reads
// them: the buffer is bound over its leading range (the validation layer stays silent) and the
// block arrives as (time, timer seconds, delta, frame counter).
// The one-instance default set as instanced shaders read it: inline parameters {1, 0, 0, 1}, an
// identity transform of three rows, an opaque white colour in half floats; a prefix names all five.
TEST_F(RendererGpuTest, TheDefaultInstanceSetHoldsOneOpaqueWhiteInstance) {
  ResourceSet set;
  // "Source" is put before each of the five instance buffer names.
  instancingBindDefaultBuffers(&set, "Source");
  const BufferBinding params = at(set, "SourceInstanceParamsBuffer");
  // Kind 0 is the inline form. Its source is read directly as four 32-bit words, 16 bytes, rather
  // than as a GpuBuffer.
  ASSERT_EQ(params.kind, 0);
  ASSERT_EQ(params.size, 16u);
  const uint32_t* words = static_cast<const uint32_t*>(params.source);
  EXPECT_EQ(std::vector<uint32_t>(words, words + 4), (std::vector<uint32_t>{1, 0, 0, 1}));
  // buffer() gives the GpuBuffer behind a binding. Both must exist before their host copies are
  // read.
  GpuBuffer* transform = at(set, "SourceInstanceTransformBuffer").buffer();
  GpuBuffer* color = at(set, "SourceInstanceColorBuffer").buffer();
  ASSERT_TRUE(transform && color);
  // 48 bytes holds three rows of four floats.
  ASSERT_GE(transform->size, 48u);
  const float* rows = reinterpret_cast<const float*>(transform->hostCopy);
  EXPECT_EQ(std::vector<float>(rows, rows + 12), (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}));
  const uint16_t* halves = reinterpret_cast<const uint16_t*>(color->hostCopy);
  EXPECT_EQ(std::vector<uint16_t>(halves, halves + 4), (std::vector<uint16_t>{0x3C00, 0x3C00, 0x3C00, 0x3C00}));
  EXPECT_NE(at(set, "SourceInstanceHashBuffer").buffer(), nullptr);
  EXPECT_NE(at(set, "SourceInstanceFlipbookCardBuffer").buffer(), nullptr);
}

TEST_F(RendererGpuTest, ABufferBeyondTheStorageRangeBindsItsLeadingRange) {
  const uint64_t range = gfxContext().device->properties.limits.maxStorageBufferRange;
  // A limit below UINT32_MAX lets a buffer 4096 bytes past it be created, and lets the bound
  // length come back as a shader uint.
  ASSERT_LT(range, uint64_t(UINT32_MAX));
  GpuBuffer* big = gpubufferCreateStorage("Big", range + 4096);
  buffers.push_back(big);
  // The shader writes time, delta, frame and the bound array length into words 0 to 3. timer only
  // keeps the block layout and is not read back.
  ShaderProgram* program = computeProgram("globals", R"(#version 460
layout(local_size_x = 1) in;
layout(std140) uniform GlobalVariablesBuffer { float time; float timer; float delta; uint frame; };
layout(std430) buffer Big { uint words[]; };
void main() {
  words[0] = floatBitsToUint(time);
  words[1] = floatBitsToUint(delta);
  words[2] = frame;
  words[3] = uint(words.length());
}
)");
  // The block carries this counter as its frame field.
  renderFrameCounter = 1234;
  // These come back as time 12.5 and delta 0.25, so the pair fills the block's first and third
  // floats.
  const float pair[2] = {12.5f, 0.25f};
  ResourceSet set;
  // Binding the whole range + 4096 byte buffer is clamped to range bytes.
  set["Big"] = bindWholeBuffer(big);
  EXPECT_EQ(set["Big"].size, range);
  bindGlobalVariables(&set, pair);
  const BufferBinding globals = at(set, "GlobalVariablesBuffer");
  EXPECT_EQ(globals.kind, 0);
  EXPECT_EQ(globals.size, 16u);
  RenderContext context;
  ASSERT_TRUE(BeginRenderCompute(context, program));
  BindBuffers(context, set);
  EXPECT_TRUE(Dispatch(context, 1, 1, 1));
  BarrierUsedResources(context);
  EndRender(context);
  std::vector<uint8_t> bytes = gpu_read_buffer(big, 0, 16);
  ASSERT_EQ(bytes.size(), 16u);
  float time, delta;
  uint32_t frame, length;
  std::memcpy(&time, &bytes[0], 4);
  std::memcpy(&delta, &bytes[4], 4);
  std::memcpy(&frame, &bytes[8], 4);
  std::memcpy(&length, &bytes[12], 4);
  EXPECT_EQ(time, 12.5f);
  EXPECT_EQ(delta, 0.25f);
  EXPECT_EQ(frame, 1234u);
  // The shader saw range / 4 words. The bound size is therefore the clamped range, not the
  // buffer's full size.
  EXPECT_EQ(uint64_t(length) * 4, range);
}

// ---- whole frames ----------------------------------------------------------------------------

// A project made current, fakes installed, the renderer's targets at a small reference size.
class FrameGpuTest : public RendererTest {
 protected:
  // No assets, programs or indirect builders are loaded and no frame is started, so each test
  // calls deferredRenderBegin itself.
  FrameGpuTest()
      : RendererTest({.project = "gpu frames",
                      .assets = {},
                      .programs = false,
                      .indirectBuilders = false,
                      .startFrame = false}) {}
  void SetUp() override {
    RendererTest::SetUp();
    // Records from an earlier test are cleared. Turning the labels on makes frames fill
    // renderPassLabels.
    calls.clear();
    renderPassLabelsShown = true;
  }
  void TearDown() override {
    // Labels are switched off before the base teardown so later tests don't record them.
    renderPassLabelsShown = false;
    RendererTest::TearDown();
  }
  template <class T>
  T* add(const std::string& name) {
    // The component gets a child input pin and an entity output pin, and currentComponents keeps
    // the pointer. The test itself never deletes it.
    T* c = new T(name);
    c->AddChildInputPin();
    c->AddEntityOutputPin();
    currentComponents->push_back(c);
    return c;
  }
};

TEST_F(FrameGpuTest, AnEmptyProjectRendersTwoFrames) {
  // Time follows the index, and the delta is 0 on the first frame and 1 on the second.
  for (int i = 0; i < 2; ++i) deferredRenderBegin(Timestep{float(i), i ? 1.0f : 0.0f, 0});
  gpu_finish();
  // With no components, no pass label is recorded.
  EXPECT_TRUE(renderPassLabels.empty());
  // 64x32 is the fixture's reference output size.
  EXPECT_EQ(renderer->outputWidth, 64u);
  EXPECT_EQ(renderer->outputHeight, 32u);
  // After two frames the ping-pong index is back at 0 and no framebuffer is left pushed.
  EXPECT_EQ(renderer->pingPong, 0);
  EXPECT_EQ(fbStackDepth(), 0);
}

// Draws, shadow maps and functions through two frames: the shadow callbacks clear the target they
// are handed (their face's), the function clears a colour texture, each in a context nested in the
// executor's.
TEST_F(FrameGpuTest, FakeComponentsRenderTwoFrames) {
  // A shadowed directional light with 16x16 maps. Its face count is raised to 2, and face 1 is
  // given its own framebuffer.
  Light* light = entCreateLightDirectional(10, 10, true, 16, 16);
  light->shadowFaceCount = 2;
  light->shadowFramebuffers[1] = fbCreate("shadow");
  // The function callback clears this 4x4 texture to green. All 16 pixels are checked.
  TextureDesc* marker = txtCreate("function marker", TEXTURE_2D, 4, 4, IMAGE_TYPE_RGBA8);
  textures.push_back(marker);

  DrawNode* mesh = add<DrawNode>("Mesh");
  mesh->draws = {DrawScript{}};
  DrawNode* particles = add<DrawNode>("Particles");
  DrawScript blended;
  // The blended-particle kind sends Particles' deferred pass to deferred_particles, while Mesh's
  // goes to deferred_deep.
  blended.kind = kPassKindBlendedParticles;
  particles->draws = {blended};

  class Shadowed : public DrawNode {
   public:
    using DrawNode::DrawNode;
    // Besides the base node's draws, this registers a pass callback and a function that depends on
    // this node's Shadowmap pass.
    void Process(RenderRegistry* registry, const FrameContext* frame) override {
      DrawNode::Process(registry, frame);
      PassRegistration r(
          [this](Camera* camera, Matrix const*, Renderer::Pass pass, const FrameContext& frame) {
            // Every pass call is recorded, but only the shadow-map pass clears anything.
            calls.push_back(record(name + "/" + renderPassName(pass), camera, frame));
            if (pass != Renderer::Shadowmap) return;
            RenderContext context;
            BeginRender(context);
            // face rises once per shadow call, so the first face is cleared to 0.25 and the second
            // to 0.5.
            const float shade = 0.25f * float(++face);
            const float colour[4] = {shade, 0, 0, 1};
            // frame.target is the framebuffer of the face being drawn, so this clears that face's
            // colour texture.
            ClearColor(context, frame.target->slots[FB_SLOT_COLOR0].texture->id, colour);
            EndRender(context);
          },
          this, translation(0, 0, 0));
      registry->passes.push_back(r);
      FunctionRegistration f;
      f.owner = this;
      // The dependency places the function after Caster's shadow-map calls. The expected list has
      // fn:Caster right after both of them.
      f.dependencies = {PassDependency{this, Renderer::Shadowmap}};
      f.callback = [this](Camera*, const FrameContext& frame) {
        calls.push_back(record("fn:" + name, nullptr, frame));
        const float green[4] = {0, 1, 0, 1};
        RenderContext context;
        BeginRender(context);
        ClearColor(context, target->id, green);
        EndRender(context);
      };
      registry->functions.push_back(f);
    }
    int face = 0;
    TextureDesc* target = nullptr;
  };
  auto* caster = add<Shadowed>("Caster");
  caster->target = marker;

  auto* player = new FakeScenePlayer("player");
  currentComponents->push_back(player);
  player->light = light;
  // Of these script entries, only Geometry, Shadowmap (once per face) and Deferred appear among
  // the expected calls, together with the two function calls. Lighting and VoxelLighting produce
  // no call.
  player->script = {{"Mesh", Renderer::Geometry},     {"Caster", Renderer::Shadowmap},
                    {"", Renderer::RenderBegin},      {"Mesh", Renderer::Deferred},
                    {"Particles", Renderer::Deferred}, {"Caster", Renderer::Lighting},
                    {"Mesh", Renderer::VoxelLighting}};

  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    // The pool is released before the two shadow targets are requested. From frame 1 on, the faces
    // reuse the textures created in frame 0.
    cachedTexturesReleaseAll();
    for (uint32_t f = 0; f < 2; ++f)
      fbAttach(light->shadowFramebuffers[f], FB_SLOT_COLOR0, get_cached_texture(16, 16, IMAGE_TYPE_RGBA8));
    calls.clear();
    // Resetting face lets each frame clear the faces to 0.25 and 0.5 again.
    caster->face = 0;
    deferredRenderBegin(Timestep{float(frame), 0.5f, 0});
    EXPECT_EQ(callNames(), (std::vector<std::string>{"Mesh/Geometry", "Caster/Shadowmap", "Caster/Shadowmap",
                                                      "fn:Caster", "fn:player", "Mesh/Deferred",
                                                      "Particles/Deferred"}));
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls[5].framebuffer, "deferred_deep");
    EXPECT_EQ(calls[6].framebuffer, "deferred_particles");
    EXPECT_EQ(renderPassLabels.size(), 8u);  // the skipped passes are listed too
    gpu_finish();
    for (uint32_t f = 0; f < 2; ++f) {
      // Depth images cannot be read back here, so each face carries a colour target.
      std::vector<uint8_t> face = gpu_read_texture(light->shadowFramebuffers[f]->slots[FB_SLOT_COLOR0].texture->id);
      // Face 0 gives 0.25 × 255 + 0.5 = 64.25, or 64. Face 1 gives 0.5 × 255 + 0.5 = 128. All 256
      // pixels of a 16x16 face must match.
      const uint8_t red = uint8_t(0.25f * float(f + 1) * 255.0f + 0.5f);
      EXPECT_EQ(countPixels(face, Rgba8{red, 0, 0, 255}), 256) << "face " << f;
    }
    std::vector<uint8_t> pixels = gpu_read_texture(marker->id);
    EXPECT_EQ(countPixels(pixels, Rgba8{0, 255, 0, 255}), 16);
  }
  EXPECT_EQ(renderer->pingPong, 0);
  EXPECT_EQ(fbStackDepth(), 0);
  // The textures go back to the pool first. Then the test deletes the light's framebuffers and the
  // light it created.
  cachedTexturesReleaseAll();
  for (auto* fb : light->shadowFramebuffers) delete fb;
  delete light;
}

}  // namespace
