#pragma once
// Fake component classes installed into registry slots, a project made current for one test,
// and log capture. Tests of the graph use these instead of real node classes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/project.h"
#include "engine/graph/registry.h"
#include "support/log_capture.h"
#include "engine/graph/value_resource.h"
#include "support/test_paths.h"

namespace fake {

// What the fakes saw, in order: "name" for Process, "name:changed:var",
// "name:replaced:var:old->new" for notifications.
struct Trace {
  std::vector<std::string> processed;
  std::vector<std::string> events;
  void clear() {
    processed.clear();
    events.clear();
  }
};
inline Trace trace;
inline int destroyed = 0;  // destructors of fake classes run

// Registry slots the fakes occupy.
constexpr int kRendererSlot = 1;   // "Meshrenderer"
constexpr int kValueSlot = 29;     // "ValueWave"
constexpr int kRelaySlot = 46;     // "PostCustom"
constexpr int kTextureSlot = 86;   // "ResourceTexture"
constexpr int kImageBufSlot = 87;  // "ResourcImageBuffer"

// Registers its variables into a parentless branch of its own, as every node class does.
class FakeComponent : public EngineComponent {
 public:
  FakeComponent(int typeIndex, const std::string& name) : EngineComponent(typeIndex, name) {
    tree = new CvarTreeNode(name, nullptr);
    cvarTreeCurrent = tree;
  }
  ~FakeComponent() override {
    delete tree;
    ++destroyed;
  }
  // Leaves the branch after registration and claims it.
  void finishVariables() {
    CvarTreePopBranch();
    tree->owner = this;
  }
  CvarTreeNode* GetCvarTree() override { return tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  void Process(RenderRegistry*, const FrameContext*) override { trace.processed.push_back(name); }
  void VariableChanged(Cvar* v) override { trace.events.push_back(name + ":changed:" + v->name); }
  bool VariableResourceReplaced(Cvar* v, Resource* oldRes, Resource* newRes) override {
    trace.events.push_back(name + ":replaced:" + v->name + ":" + (oldRes ? oldRes->name : "null") + "->" +
                           (newRes ? newRes->name : "null"));
    return true;
  }
  void RebuildDependencies() override { trace.events.push_back(name + ":rebuild"); }
  void VariablesLoaded() override { trace.events.push_back(name + ":loaded"); }
  bool IsProcessedOnDemand() override { return onDemand; }

  CvarTreeNode* tree = nullptr;
  bool onDemand = true;
};

// A value source: one "value" output (type 8) carrying a ValueResource; processed on demand.
class FakeValue : public FakeComponent {
 public:
  explicit FakeValue(const std::string& name) : FakeComponent(kValueSlot, name), record(name + "/internal/output", {0, 0, 0}) {
    CvarTreeRegisterFloat(&amplitude, "amplitude", 1.0f, 0.0f, 10.0f);
    finishVariables();
    AddOutputPin("value", ResourceType_Value)->record = &record;
  }
  static EngineComponent* Create(const std::string& name) { return new FakeValue(name); }
  ValueResource record;
  Cvar amplitude;
};

// A texture source: one "texture" output (type 15); processed on demand.
class FakeTexture : public FakeComponent {
 public:
  explicit FakeTexture(const std::string& name, int slot = kTextureSlot)
      : FakeComponent(slot, name), record(ResourceType_Texture, name + "/tex") {
    finishVariables();
    AddOutputPin("texture", ResourceType_Texture)->record = &record;
  }
  static EngineComponent* Create(const std::string& name) { return new FakeTexture(name); }
  static EngineComponent* CreateImageBuffer(const std::string& name) { return new FakeTexture(name, kImageBufSlot); }
  Resource record;
};

// A root with a transform (so it takes "child" and "entity" pins), two declared inputs, two
// outputs and a float and a texture variable that can be exposed.
class FakeRenderer : public FakeComponent {
 public:
  explicit FakeRenderer(const std::string& name)
      : FakeComponent(kRendererSlot, name), mesh(ResourceType_Object, name + "/mesh"), mod(ResourceType_VertexModifier, name + "/mod") {
    const float zero[3] = {0, 0, 0}, one[3] = {1, 1, 1};
    CvarTreeRegisterFloat3(&position, "position", zero);
    CvarTreeRegisterFloat3(&rotation, "rotation", zero);
    CvarTreeRegisterFloat3(&scale, "scale", one);
    CvarTreeRegisterFloat(&speed, "speed", 1.0f, 0.0f, 10.0f);
    CvarTreeRegisterResource(&albedo, "albedo", "none", ResourceType_Texture);
    finishVariables();
    onDemand = false;
    AddInputPin("obj", {ResourceType_Object}, true);
    AddInputPin("vm", {ResourceType_VertexModifier, ResourceType_ModifierFactor}, true);
    AddOutputPin("out", ResourceType_Object)->record = &mesh;
    AddOutputPin("aux", ResourceType_VertexModifier)->record = &mod;
  }
  static EngineComponent* Create(const std::string& name) { return new FakeRenderer(name); }
  bool GetTransformVariables(Cvar*& p, Cvar*& r, Cvar*& s) override {
    p = &position;
    r = &rotation;
    s = &scale;
    return true;
  }
  Resource mesh, mod;
  Cvar position, rotation, scale, speed, albedo;
};

// A pass-through node: input "in" (objects, multi), output "out" (an object record).
// Processed on demand unless told otherwise; chains and cycles are built from it.
class FakeRelay : public FakeComponent {
 public:
  explicit FakeRelay(const std::string& name) : FakeComponent(kRelaySlot, name), out(ResourceType_Object, name + "/out") {
    finishVariables();
    AddInputPin("in", {ResourceType_Object}, true);
    AddOutputPin("out", ResourceType_Object)->record = &out;
  }
  static EngineComponent* Create(const std::string& name) { return new FakeRelay(name); }
  Resource out;
};

// Installs the fakes into their registry slots for the life of the object.
struct Registry {
  struct Slot {
    int index;
    ComponentCreateFn previous;
  };
  std::vector<Slot> slots;
  Registry() {
    install(kRendererSlot, &FakeRenderer::Create);
    install(kValueSlot, &FakeValue::Create);
    install(kRelaySlot, &FakeRelay::Create);
    install(kTextureSlot, &FakeTexture::Create);
    install(kImageBufSlot, &FakeTexture::CreateImageBuffer);
  }
  void install(int index, ComponentCreateFn fn) { slots.push_back({index, component_registry_install(index, fn)}); }
  ~Registry() {
    for (auto it = slots.rbegin(); it != slots.rend(); ++it) component_registry_install(it->index, it->previous);
  }
};


// A fresh project made current, a temporary asset base, the fakes installed and the log
// captured; the project's components are deleted afterwards.
class GraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedBase = assetBasePath;
    dataSetBasePath(assets.str().c_str());
    project = new Project("test");
    projectMakeCurrent(project);
    trace.clear();
  }
  void TearDown() override {
    clearComponents();
    projectMakeCurrent(nullptr);
    delete project->components;
    delete project->resources;
    delete project;
    dataSetBasePath(savedBase.c_str());
  }
  void clearComponents() {
    for (EngineComponent* c : *project->components) delete c;
    project->components->clear();
  }
  template <class T>
  T* add(const std::string& name) {
    T* c = new T(name);
    c->AddChildInputPin();
    c->AddEntityOutputPin();
    currentComponents->push_back(c);
    return c;
  }
  EngineComponent* byName(const std::string& name) {
    for (EngineComponent* c : *currentComponents)
      if (c->name == name) return c;
    return nullptr;
  }
  static int outputId(EngineComponent* c, const std::string& pin) {
    for (OutputPin* p : c->allOutputs)
      if (p->name == pin) return p->id;
    return 0;
  }

  LogCapture log;
  testpaths::TempDir assets;
  std::string savedBase;
  Registry registry;
  Project* project = nullptr;
};

}  // namespace fake
