/*
 * Each node takes its colour from nextColor when it is built and joins all, so a test sets
 * nextColor before making a node and finds nodes by creation order. The first Process makes the
 * texture and image buffer under the project current at that moment, inserts the buffer into the
 * current resources and remembers that project; every Process then clears the texture and may set
 * the deferred camera's fov.
 */
#pragma once
// A test node that publishes an image buffer whose colour texture it clears to its colour
// every frame, and records the time steps it was given.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "engine/api/grd_commands.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/scene/resource_records.h"
#include "engine/scene/scene_resource.h"

class FakeImageNode : public EngineComponent {
 public:
  // Shared by all nodes and read only in the constructor, so changing it later leaves existing
  // nodes as they are.
  static inline float nextColor[4] = {1, 0, 0, 1};
  static inline std::vector<FakeImageNode*> all;

  explicit FakeImageNode(const std::string& name) : EngineComponent(kTypeIndex, name), tree(name, nullptr) {
    tree.owner = this;
    for (int i = 0; i < 4; ++i) color[i] = nextColor[i];
    all.push_back(this);
  }
  static constexpr int kTypeIndex = 66;  // any creatable slot will do for the tests
  static EngineComponent* Create(const std::string& name) { return new FakeImageNode(name); }

  CvarTreeNode* GetCvarTree() override { return &tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  bool IsProcessedOnDemand() override { return false; }
  void Process(RenderRegistry*, const FrameContext* frame) override {
    steps.push_back(frame->timestep);
    // Made once, so the names keep the first project's name, e.g. project "a" and node "Image"
    // give "a/Image/MainOutput".
    if (!image) {
      texture = txtCreate(fmt::format("{0}/{1}/Color", currentProject->name, name).c_str(), TEXTURE_2D, 32, 32, 1);
      image = new ImageBufferResource(fmt::format("{0}/{1}/MainOutput", currentProject->name, name), nullptr);
      image->colour = texture;
      resInsert(currentResources, image);
      project = currentProject;
    }
    txtClearColor(texture->id, color);
    if (currentDeferredRenderer) {
      // With three nodes made, the fov becomes 33 + 3 = 36.
      currentDeferredRenderer->camera.fov = 33.0f + float(all.size());
    }
  }

  CvarTreeNode tree;
  float color[4];
  TextureDesc* texture = nullptr;
  ImageBufferResource* image = nullptr;
  Project* project = nullptr;
  // One entry per Process call, in call order.
  std::vector<Timestep> steps;
};
