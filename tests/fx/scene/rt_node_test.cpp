// The ray tracer node: its bounce variants, the objects all ray tracers share, and the frames in
// which nothing is traced (node off, empty partition, no ray-trace material), which must leave
// the renderer's Raytrace target at "nothing traced" whatever the trace textures held before.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/half.h"
#include "engine/renderer/graph_queries.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/raytrace_partition.h"
#include "engine/scene/entity.h"
#include "engine/scene/lookup_textures.h"
#include "engine/scene/material.h"
#include "fx/scene/raytracerfx.h"
#include "fx/scene/rt_fixture.h"

namespace {

constexpr uint32_t kW = 32, kH = 18;

struct StatusLog : ComponentStatusListener {
  void OnComponentStatus(uint64_t uuid, int code, const std::string& message) override {
    codes.push_back(code);
    messages.push_back(message);
  }
  std::vector<int> codes;
  std::vector<std::string> messages;
};

class RtNodeTest : public RtFixture {
 protected:
  RtNodeTest() : RtFixture(kW, kH) {}
  void SetUp() override {
    RtFixture::SetUp();
    static bool made = false;
    if (!made) {
      made = true;
      lookupTexturesCreate();
      createBuiltinMaterials();
    }
    install_raytracerfx();
  }
  void TearDown() override {
    nodes.clear();
    lightList.clear();
    RtFixture::TearDown();
  }
  raytracerfx* make(const std::string& name) {
    EngineComponent* c = raytracerfx::Create(name);
    EXPECT_NE(c, nullptr);
    nodes.emplace_back(c);
    return static_cast<raytracerfx*>(c);
  }
  // The current Raytrace target, four floats per texel.
  std::vector<float> raytraceTarget() {
    TextureDesc* t = renderer->fbRaytrace[renderer->pingPong & 1]->slots[FB_SLOT_COLOR0].texture;
    const std::vector<uint8_t> bytes = gpu_read_texture(t->id);
    std::vector<float> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
      uint16_t h;
      std::memcpy(&h, &bytes[2 * i], 2);
      out[i] = HalfToFloat(h);
    }
    return out;
  }
  Camera camera() {
    Camera c;
    c.fov = 60.0f;
    c.nearPlane = 0.1f;
    c.farPlane = 100.0f;
    MatrixIdentity(&c.world);
    c.world.m[11] = 5.0f;
    MatrixIdentity(&c.view);
    c.view.m[11] = -5.0f;
    MatrixIdentity(&c.projection);
    return c;
  }
  std::vector<std::unique_ptr<EngineComponent>> nodes;
};

// "max bounces" is used clamped to 2..6; after loading the variants 2 to 6 exist, each with its
// count and the stencil define, and the glass material carries its two defines.
TEST_F(RtNodeTest, BounceCountsMapToTheirVariants) {
  raytracerfx* rt = make("Raytracer");
  rt->VariablesLoaded();
  ASSERT_EQ(rt->maxBounceMaterials.size(), 5u);
  for (int count = 2; count <= 6; ++count) {
    SCOPED_TRACE(count);
    Material* m = rt->maxBounceMaterials.at(count);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->mainProgram->defines.at("MAX_BOUNCES"), std::to_string(count));
    EXPECT_EQ(m->mainProgram->defines.at("PROXY_PASS_STENCIL_PRIMID"), "1");
    EXPECT_EQ(m->rebuildCountdown, 1);
  }
  ASSERT_NE(rt->glassReflectionMaterial, nullptr);
  EXPECT_EQ(rt->glassReflectionMaterial->mainProgram->defines.at("GLASS_REFLECTION_PASS"), "1");
  EXPECT_EQ(rt->glassReflectionMaterial->mainProgram->defines.at("PROXY_PASS_STENCIL_PRIMID"), "1");

  const struct {
    float setting;
    int used;
  } cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 3}, {4, 4}, {6, 6}, {7, 6}, {10, 6}, {-3, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    rt->maxBounces.value[0] = c.setting;
    EXPECT_EQ(rt->GetMaxBounces(), c.used);
    EXPECT_EQ(rt->get_material_for_max_bounces(rt->GetMaxBounces()), rt->maxBounceMaterials.at(c.used));
  }
  EXPECT_EQ(rt->maxBounceMaterials.size(), 5u) << "no variant beyond 2..6";
}

// The first ray tracer makes the glass, composite and primitive-id textures and the partition;
// a second one shares them (and the primitive-id texture keeps the first one's name).
TEST_F(RtNodeTest, SecondRaytracerSharesTexturesAndPartition) {
  const bool fresh = rtPrimitiveIdTexture == nullptr;
  raytracerfx* first = make("Raytracer");
  TextureDesc* shared[3] = {rtGlassReflectionTexture, rtCompositeTexture, rtPrimitiveIdTexture};
  for (TextureDesc* t : shared) ASSERT_NE(t, nullptr);
  ASSERT_NE(first->partition, nullptr);
  EXPECT_EQ(rtGlassReflectionTexture->name, "raytrace_glass_reflection");
  EXPECT_EQ(rtCompositeTexture->name, "raytrace_composite");
  EXPECT_EQ(rtCompositeTexture->width, kW);
  EXPECT_EQ(rtCompositeTexture->height, kH);
  if (fresh) {
    EXPECT_EQ(rtPrimitiveIdTexture->name, "Raytracer:PrimitiveIDTagMask");
  }

  const size_t texturesBefore = txtTableSize();
  raytracerfx* second = make("Raytracer 2");
  EXPECT_EQ(rtGlassReflectionTexture, shared[0]);
  EXPECT_EQ(rtCompositeTexture, shared[1]);
  EXPECT_EQ(rtPrimitiveIdTexture, shared[2]);
  EXPECT_EQ(second->partition, first->partition);
  EXPECT_EQ(raytracerPartitionOf(second), first->partition);
  // Only the node's own fallback cube is new.
  EXPECT_EQ(txtTableSize(), texturesBefore + 1);
}

// Frames that trace nothing leave "nothing traced" (0, 0, 0, 1) in the current Raytrace target,
// even when the trace textures still hold an earlier frame's image (red here).
TEST_F(RtNodeTest, FramesWithoutTracingLeaveTheTargetCleared) {
  StatusLog status;
  componentStatusAddListener(&status);
  Camera cam = camera();
  const float red[4] = {1, 0, 0, 1};

  enum Why { Disabled, EmptyPartition, NoMaterial };
  for (Why why : {Disabled, EmptyPartition, NoMaterial}) {
    SCOPED_TRACE(why);
    raytracerfx* rt = make("Raytracer");
    if (why == NoMaterial) {
      // As if the built-in root were missing: nothing to derive the variants from.
      Material* m = rt->raytraceMaterial;
      shaderProgramRelease(m->mainProgram);
      shaderProgramRelease(m->shadowProgram);
      delete m;
      rt->raytraceMaterial = nullptr;
    }
    rt->VariablesLoaded();
    if (why == NoMaterial) {
      EXPECT_TRUE(rt->maxBounceMaterials.empty());
      EXPECT_EQ(rt->glassReflectionMaterial, nullptr);
      EXPECT_EQ(rt->get_material_for_max_bounces(rt->GetMaxBounces()), nullptr);
      ASSERT_FALSE(status.codes.empty());
      EXPECT_EQ(status.codes.back(), kComponentStatusError);
    }
    rt->enabled.value[0] = why == Disabled ? 0.0f : 1.0f;
    // Surfaces present unless the partition is to be empty.
    rt->partition->surfaceCount = why == EmptyPartition ? 0u : 1u;

    txtClearColor(rtCompositeTexture->id, red);
    txtClearColor(rtGlassReflectionTexture->id, red);
    deferredStartFrameTargets();
    rt->Render(&cam, nullptr, Renderer::Deferred, Timestep{0.0f, 0.016f, 0});
    rt->partition->surfaceCount = 0;
    const std::vector<float> target = raytraceTarget();
    ASSERT_EQ(target.size(), (size_t)kW * kH * 4);
    int wrong = 0;
    for (size_t i = 0; i < target.size(); i += 4)
      if (target[i] != 0 || target[i + 1] != 0 || target[i + 2] != 0 || target[i + 3] != 1) ++wrong;
    EXPECT_EQ(wrong, 0) << "first texel " << target[0] << " " << target[3];
  }
  componentStatusRemoveListener(&status);
}

}  // namespace
