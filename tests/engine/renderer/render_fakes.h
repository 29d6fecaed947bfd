#pragma once
// Fake components for the frame driver: drawing nodes that push scripted registrations and a
// scene player that turns the registry into instances by a script, all recording what the
// executor called, with which camera, framebuffer and cull mode.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_texture.h"
#include "engine/api/render_context.h"
#include "engine/graph/graph_fixtures.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/render_registry.h"
#include "support/gpu/current_renderer.h"
#include "support/matrices.h"

namespace renderfake {

// What the callbacks saw: "owner/Pass" for draw callbacks, "fn:owner" for functions, with the
// framebuffer current during the call, the cull mode on top of the state stack and the context
// the callback was handed.
struct Call {
  std::string what;
  std::string framebuffer;
  std::string handedTarget;  // the context's target, named like `framebuffer`
  DeferredRenderer* handedRenderer = nullptr;
  RaytracePartition* handedPartition = nullptr;
  Project* handedProject = nullptr;
  float handedTime = -1.0f;
  int cull = -1;
  RenderState state;  // the state on top of the stack (the default one when the stack is empty)
  Camera* camera = nullptr;
  Matrix matrix;       // the registration's matrix the callback received
  Matrix projection;   // the camera's projection during the call
  Matrix view;
};
inline std::vector<Call> calls;

inline std::vector<std::string> callNames() {
  std::vector<std::string> names;
  for (const Call& c : calls) names.push_back(c.what);
  return names;
}

inline Call record(const std::string& what, Camera* camera, const FrameContext& frame) {
  Call c;
  c.what = what;
  c.framebuffer = currentFramebuffer ? currentFramebuffer->name : std::string("(none)");
  c.handedTarget = frame.target ? frame.target->name : std::string("(none)");
  c.handedRenderer = frame.renderer;
  c.handedPartition = frame.partition;
  c.handedProject = frame.project;
  c.handedTime = frame.timestep.time;
  c.cull = renderStateDepth() ? currentRenderState().cull : -1;
  c.state = currentRenderState();
  c.camera = camera;
  if (camera) {
    c.projection = camera->projection;
    c.view = camera->view;
  }
  return c;
}

// A registration to push: its local matrix, dependencies (by owner name, resolved when pushed)
// and kind; `appended` pushes it into appendedPasses.
struct DrawScript {
  Matrix local = translation(0, 0, 0);
  std::vector<std::pair<std::string, Renderer::Pass>> dependencies;
  int kind = kPassKindDefault;
  bool appended = false;
  bool beforeDeferred = false;  // registers a call recorded as "<name>/before Deferred"
};
struct FunctionScript {
  std::vector<std::pair<std::string, Renderer::Pass>> dependencies;
  bool beforeDraws = false;
};

EngineComponent* componentNamed(const std::string& name);

inline std::vector<PassDependency> resolve(const std::vector<std::pair<std::string, Renderer::Pass>>& deps) {
  std::vector<PassDependency> out;
  for (const auto& [name, pass] : deps) out.push_back(PassDependency{componentNamed(name), pass});
  return out;
}

// A node with a transform (so it has "child" and "entity" pins) that pushes its scripts.
class DrawNode : public fake::FakeRenderer {
 public:
  explicit DrawNode(const std::string& name) : FakeRenderer(name) {}
  void Process(RenderRegistry* registry, const FrameContext* frame) override {
    FakeRenderer::Process(registry, frame);
    processedWith = frame ? frame->renderer : nullptr;
    for (const DrawScript& script : draws) {
      PassRegistration r(
          [this](Camera* camera, Matrix const* matrix, Renderer::Pass pass, const FrameContext& frame) {
            Call c = record(name + "/" + renderPassName(pass), camera, frame);
            c.matrix = *matrix;
            calls.push_back(c);
          },
          this, script.local);
      r.dependencies = resolve(script.dependencies);
      r.kind = script.kind;
      if (script.beforeDeferred) r.beforeDeferred = [this] { calls.push_back(Call{name + "/before Deferred"}); };
      (script.appended ? registry->appendedPasses : registry->passes).push_back(r);
    }
    for (const FunctionScript& script : functions) {
      FunctionRegistration f;
      f.callback = [this](Camera* camera, const FrameContext& frame) {
        calls.push_back(record("fn:" + name, camera, frame));
      };
      f.owner = this;
      f.dependencies = resolve(script.dependencies);
      f.beforeDraws = script.beforeDraws;
      registry->functions.push_back(f);
    }
  }
  std::vector<DrawScript> draws;
  std::vector<FunctionScript> functions;
  DeferredRenderer* processedWith = nullptr;  // the renderer of the last Process's context
};

// Stands in for the scene player: for the registrations of the registry, in registry order,
// appends the draw instances its script names ((owner name, pass) per instance; a Shadowmap
// instance carries `light`, every other one `camera`), and its own function instances.
class FakeScenePlayer : public fake::FakeComponent {
 public:
  explicit FakeScenePlayer(const std::string& name) : FakeComponent(fake::kRelaySlot, name) {
    finishVariables();
    onDemand = false;
    MatrixIdentity(&camera.projection);
    camera.projection[0] = 2.0f;  // recognisable
  }
  struct Entry {
    std::string owner;     // a registration's owner; "" for a function of the player itself
    Renderer::Pass pass;
    int occurrence = 0;    // which registration of that owner (0: the first)
    uint8_t shadowFaces = 0xF;  // a Shadowmap instance's faces
  };
  void CollectRenderPasses(RenderRegistry* registry, std::vector<PassInstance>& passes) override {
    for (const Entry& e : script) {
      PassInstance instance;
      instance.pass = e.pass;
      if (e.owner.empty()) {
        own.callback = [this](Camera* c, const FrameContext& frame) {
          calls.push_back(record("fn:" + name, c, frame));
        };
        own.owner = this;
        instance.function = &own;
        instance.camera = &camera;
        passes.push_back(instance);
        continue;
      }
      int seen = 0;
      for (PassRegistration& r : registry->passes) {
        if (!r.owner || r.owner->name != e.owner || seen++ != e.occurrence) continue;
        instance.registration = &r;
        instance.camera = e.pass == Renderer::Shadowmap ? static_cast<Camera*>(light) : &camera;
        instance.view = e.pass == Renderer::Shadowmap ? translation(0, 0, 7) : camera.view;
        instance.projection = e.pass == Renderer::Shadowmap && light ? light->cascadeProjection[0] : camera.projection;
        instance.shadowFaces = e.shadowFaces;
        passes.push_back(instance);
        break;
      }
    }
  }
  std::vector<Entry> script;
  Camera camera;
  Light* light = nullptr;
  FunctionRegistration own;
};

// A project with fakes, a renderer whose framebuffers need no device, and the call log.
class DriverTest : public fake::GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    calls.clear();
    renderer.fbDeep = fbCreate("deferred_deep");
    renderer.fbDeepShadow = fbCreate("deferred_deep_shadow");
    savedParticles = rendererShared.particlesFramebuffer;
    if (!rendererShared.particlesFramebuffer) rendererShared.particlesFramebuffer = fbCreate("deferred_particles");
    current.set(&renderer);
    renderHierarchyReportsReset();
    renderPassLabelsShown = true;  // these tests read the editor's list
  }
  void TearDown() override {
    renderPassLabelsShown = false;
    current.restore();
    delete renderer.fbDeep;
    delete renderer.fbDeepShadow;
    if (!savedParticles) {
      // A blended-particle pass gives the framebuffer its full-size target.
      txtRelease(rendererShared.particlesFramebuffer->slots[FB_SLOT_COLOR0].texture);
      delete rendererShared.particlesFramebuffer;
      rendererShared.particlesFramebuffer = nullptr;
    }
    GraphTest::TearDown();
  }
  DrawNode* draw(const std::string& n) { return add<DrawNode>(n); }
  FakeScenePlayer* player(const std::string& n = "player") {
    auto* p = new FakeScenePlayer(n);
    currentComponents->push_back(p);
    return p;
  }
  // Links child's "entity" output to parent's "child" input.
  static void parent(EngineComponent* parentNode, EngineComponent* child) {
    parentNode->childPin->links.push_back(child->entityPin->id);
  }
  void frame(float time = 1.0f) { deferredRenderBegin(Timestep{time, 0.0f, 0}); }

  DeferredRenderer renderer;
  ScopedCurrentRenderer current;
  GFXAPI::Framebuffer* savedParticles = nullptr;
};

inline EngineComponent* componentNamed(const std::string& name) {
  if (currentComponents)
    for (EngineComponent* c : *currentComponents)
      if (c->name == name) return c;
  return nullptr;
}

}  // namespace renderfake
