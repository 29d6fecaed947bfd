#pragma once
// Stands in for the scene player in the drawing benchmarks: its "child" input takes the nodes to
// draw (it gives no transform of its own, so they count as parented), and it schedules every
// registration's Geometry and Deferred passes with its camera, after a function that uploads the
// frame's material table as the player's RenderBegin does.
#include <vector>

#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/render_registry.h"
#include "engine/scene/entity.h"

class StandInPlayer : public EngineComponent {
 public:
  StandInPlayer() : EngineComponent(46, "player") {
    tree = new CvarTreeNode("player", nullptr);
    tree->owner = this;
    AddChildInputPin();
    begin.owner = this;
    begin.callback = [](Camera*, const FrameContext&) { deferredUpdateMaterialTable(); };
  }
  ~StandInPlayer() override { delete tree; }
  CvarTreeNode* GetCvarTree() override { return tree; }
  bool GetTransformVariables(Cvar*& p, Cvar*& r, Cvar*& s) override {
    p = r = s = nullptr;
    return true;  // takes children
  }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  bool IsProcessedOnDemand() override { return false; }
  void CollectRenderPasses(RenderRegistry* registry, std::vector<PassInstance>& passes) override {
    PassInstance first;
    first.function = &begin;
    first.pass = Renderer::RenderBegin;
    first.camera = &camera;
    passes.push_back(first);
    for (Renderer::Pass pass : {Renderer::Geometry, Renderer::Deferred})
      for (PassRegistration& r : registry->passes) {
        PassInstance instance;
        instance.registration = &r;
        instance.pass = pass;
        instance.camera = &camera;
        instance.view = camera.view;
        instance.projection = camera.projection;
        passes.push_back(instance);
      }
  }
  CvarTreeNode* tree;
  FunctionRegistration begin;
  Camera camera;
};
