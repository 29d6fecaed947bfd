#pragma once
// Whole frames of the frame driver for the mesh renderer tests on lavapipe: a stand-in scene
// player that schedules every registration's Geometry and Deferred passes for its camera and
// Shadowmap for its light, after a function that uploads the frame's material table (as the
// player's RenderBegin does); a small renderer; depth read back through a sampling pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "engine/api/grd_commands.h"
#include "engine/core/half.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/indirect_builders.h"
#include "engine/renderer/material_table.h"
#include "engine/scene/geometry.h"
#include "engine/scene/lookup_textures.h"
#include "engine/scene/material.h"
#include "engine/scene/resource_records.h"
#include "engine/scene/transform.h"
#include "fx/scene/meshrendererfx.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/renderer_fixture.h"

namespace meshframe {

namespace fs = std::filesystem;

constexpr int kWidth = 64;
constexpr int kHeight = 32;

// Stands in for the scene player: processes what links to its "child" input and schedules, for
// every registration, Geometry and Deferred with its camera and Shadowmap with its light, after
// a function that uploads the frame's material table.
class StandInPlayer : public EngineComponent {
 public:
  StandInPlayer() : EngineComponent(0, "player") {
    tree = new CvarTreeNode("player", nullptr);
    tree->owner = this;
    AddInputPin("child", {ResourceType_EngineComponent}, true);
    begin.owner = this;
    begin.callback = [](Camera*, const FrameContext&) { deferredUpdateMaterialTable(); };
  }
  ~StandInPlayer() override { delete tree; }
  CvarTreeNode* GetCvarTree() override { return tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  bool IsProcessedOnDemand() override { return false; }
  void CollectRenderPasses(RenderRegistry* registry, std::vector<PassInstance>& passes) override {
    PassInstance first;
    first.function = &begin;
    first.pass = Renderer::RenderBegin;
    first.camera = camera;
    passes.push_back(first);
    for (Renderer::Pass pass : {Renderer::Geometry, Renderer::Shadowmap, Renderer::Deferred}) {
      for (PassRegistration& r : registry->passes) {
        if (pass == Renderer::Shadowmap && !light) continue;
        PassInstance instance;
        instance.registration = &r;
        instance.pass = pass;
        instance.camera = pass == Renderer::Shadowmap ? static_cast<Camera*>(light) : camera;
        instance.view = instance.camera->view;
        instance.projection = instance.camera->projection;
        passes.push_back(instance);
      }
    }
  }
  void link(EngineComponent* c) { inputs[0]->links.push_back(c->entityPin->id); }

  CvarTreeNode* tree = nullptr;
  FunctionRegistration begin;
  Camera* camera = nullptr;
  Light* light = nullptr;
};

// Places an entity and, for cameras and lights, builds its projection and view.
void place(Camera* c, Vector at) {
  c->position = at;
  entSetupTransformation(c);
  entRigidInverse(c->world, &c->view);
}

class MeshFrameTest : public RendererTest {
 protected:
  MeshFrameTest()
      : RendererTest(
            {.width = kWidth, .height = kHeight, .project = "meshrenderer", .programs = false, .startFrame = false}) {}
  void prepare() override {
    static bool made = false;
    if (!made && withMaterials) {
      made = true;
      lookupTexturesCreate();
      createBuiltinMaterials();
    }
  }
  void SetUp() override {
    RendererTest::SetUp();
    if (HasFatalFailure()) return;
    camera = entCreateCamera(60.0f);
    camera->aspect = float(kWidth) / float(kHeight);
    place(camera, Vector(0, 0, -4));
    light = entCreateLightSpot(60.0f, true, 16, 16);
    entSetLightNearFar(light, 0.5f, 20.0f);
    place(light, Vector(0, 0, -4));
    shadowDepth = txtCreate("test shadow depth", TEXTURE_2D, 16, 16, IMAGE_TYPE_DEPTH32);
    textures.push_back(shadowDepth);
    fbAttach(light->shadowFramebuffers[0], FB_SLOT_DEPTH, shadowDepth);

    player = new StandInPlayer;
    player->camera = camera;
    player->light = light;
    currentComponents->push_back(player);
  }
  void TearDown() override {
    freeProject();
    if (light)
      for (GFXAPI::Framebuffer* fb : light->shadowFramebuffers) delete fb;
    delete light;
    delete camera;
    RendererTest::TearDown();
  }

  meshrendererfx* renderer_(const std::string& objectName) {
    auto* node = new meshrendererfx("mesh");
    node->AddChildInputPin();
    node->AddEntityOutputPin();
    currentComponents->push_back(node);
    node->objectName.text = objectName;
    node->VariableChanged(&node->objectName);
    player->link(node);
    return node;
  }

  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      txtClearDepth(shadowDepth->id, 1.0f);
      deferredRenderBegin(Timestep{float(i) * 0.016f, 0.016f, 0});
    }
    gpu_finish();
  }

  // The G-buffer's albedo (RGBA16F) and depth, read back once.
  struct Texel {
    float albedo[3];
    float depth;
  };
  struct GBufferImage {
    std::vector<uint8_t> albedo, depth;
    Texel at(uint32_t x, uint32_t y) const {
      Texel t{};
      const size_t p = size_t(y) * kWidth + x;
      uint16_t h[4];
      std::memcpy(h, albedo.data() + p * 8, 8);
      for (int c = 0; c < 3; ++c) t.albedo[c] = HalfToFloat(h[c]);
      const size_t depthBytes = depth.size() / (size_t(kWidth) * kHeight);
      std::memcpy(&t.depth, depth.data() + p * depthBytes, 4);
      return t;
    }
  };
  GBufferImage gbuffer() {
    return GBufferImage{gpu_read_texture(renderer->color[renderer->pingPong]->id), depthBytes(renderer->currentDepth())};
  }
  // The depth target's values as bytes, four a texel.
  std::vector<uint8_t> depthBytes(TextureDesc* depth) {
    const std::vector<float> values = readDepthTexels(depth);
    std::vector<uint8_t> bytes(values.size() * 4);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
  }
  std::vector<float> shadowValues() { return readDepthTexels(shadowDepth); }

  bool withMaterials = true;  // the built-in materials, made once per process
  StandInPlayer* player = nullptr;
  Camera* camera = nullptr;
  Light* light = nullptr;
  TextureDesc* shadowDepth = nullptr;
};

}  // namespace meshframe
