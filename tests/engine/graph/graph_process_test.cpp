// Resolution and per-frame processing: order (links, then images read by name), once per pass,
// bound-input copies, cycles, wrong-type links and resource notifications.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/graph/graph.h"
#include "graph_fixtures.h"

namespace {
using namespace fake;
using Strings = std::vector<std::string>;

class ProcessTest : public GraphTest {
 protected:
  int pass = 100;  // stamps of new components are 0, so any later pass processes them
  void runPass() { process_engine_components(nullptr, nullptr, ++pass); }
  static void link(EngineComponent* to, const char* pin, EngineComponent* from, const char* out) {
    ASSERT_TRUE(to->ConnectInput(pin, outputId(from, out)));
  }
  static void expose(FakeRenderer* r, Cvar* v) {
    v->graph_exposed = true;
    r->ExposeVariable(v);
  }
};

TEST_F(ProcessTest, UpstreamFirstAndOncePerPass) {
  auto* r1 = add<FakeRenderer>("r1");
  auto* shared = add<FakeRelay>("shared");
  auto* deep = add<FakeRelay>("deep");
  auto* r2 = add<FakeRenderer>("r2");
  add<FakeRelay>("unreached");  // processed on demand and linked by nothing
  auto* root = add<FakeRelay>("late root");
  root->onDemand = false;
  link(r1, "obj", shared, "out");
  link(r2, "obj", shared, "out");
  link(shared, "in", deep, "out");
  link(r2, "child", r1, "entity");  // r1 is a root and upstream of r2: still once

  runPass();
  EXPECT_EQ(trace.processed, (Strings{"deep", "shared", "r1", "r2", "late root"}));
  for (EngineComponent* c : {static_cast<EngineComponent*>(r1), static_cast<EngineComponent*>(shared)})
    EXPECT_EQ(c->frameStamp, pass);
  EXPECT_EQ(byName("unreached")->frameStamp, 0);

  trace.clear();
  process_engine_component(nullptr, r2, nullptr, pass);  // same pass: nothing again
  EXPECT_TRUE(trace.processed.empty());
  runPass();
  EXPECT_EQ(trace.processed.size(), 5u);
}

TEST_F(ProcessTest, ValuesAreCopiedByMask) {
  struct Case {
    std::vector<float> floats;
    int mask;
    float expected[3];
  } cases[] = {
      {{1, 2, 3}, 5, {1, -1, 3}},       // bits 0 and 2
      {{1, 2, 3}, 7, {1, 2, 3}},
      {{1, 2}, 2, {-1, 2, -1}},
      {{1}, 1, {1, -1, -1}},
      {{1}, 0, {-1, -1, -1}},
      {{1, 2, 3, 4}, 15, {-1, -1, -1}},  // any other count copies nothing
      {{}, 7, {-1, -1, -1}},
  };
  auto* r = add<FakeRenderer>("r");
  auto* v = add<FakeValue>("v");
  expose(r, &r->position);
  link(r, "position", v, "value");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.floats.size() << " floats, mask " << c.mask);
    for (float& x : r->position.value) x = -1;
    v->record.value = c.floats;
    v->record.mask = c.mask;
    trace.clear();
    runPass();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r->position.value[i], c.expected[i]) << i;
    EXPECT_EQ(r->position.value[3], -1);
    // Told in every pass, whether or not a value changed.
    EXPECT_EQ(trace.events, Strings{"r:changed:position"});
  }
}

TEST_F(ProcessTest, OnlyTheFirstLinkDrivesTheVariable) {
  auto* r = add<FakeRenderer>("r");
  auto* first = add<FakeValue>("first");
  auto* second = add<FakeValue>("second");
  first->editorY = 0;
  second->editorY = 10;
  first->record.value = {5, 0, 0};
  second->record.value = {9, 0, 0};
  expose(r, &r->speed);
  link(r, "speed", second, "value");
  link(r, "speed", first, "value");
  runPass();
  EXPECT_EQ(r->speed.value[0], 5.0f);
  EXPECT_EQ(trace.processed, (Strings{"first", "second", "r"}));
}

TEST_F(ProcessTest, ALinkedRecordRenamesTheResourceVariable) {
  auto* r = add<FakeRenderer>("r");
  auto* t = add<FakeTexture>("t");
  expose(r, &r->albedo);
  link(r, "albedo", t, "texture");

  runPass();  // "none" is not a resource of the project
  EXPECT_EQ(trace.events, (Strings{"r:replaced:albedo:null->t/tex", "r:changed:albedo"}));
  EXPECT_EQ(r->albedo.text, "t/tex");
  // The lookup is the resource manager's own, and its warning says so.
  EXPECT_EQ(log.count("\"Resource <none> not found\""), 1u);
  EXPECT_TRUE(logHas(log.text(), "\x1b[33m", "get_by_name", "Resource <none> not found")) << log.text();

  trace.clear();
  runPass();  // same name: nothing happens
  EXPECT_TRUE(trace.events.empty());

  Resource before(ResourceType_Texture, "before");
  currentResources->resources["before"] = &before;
  r->albedo.text = "before";
  runPass();
  EXPECT_EQ(trace.events, (Strings{"r:replaced:albedo:before->t/tex", "r:changed:albedo"}));
}

// A link to a record of a type the input does not take is skipped, with one warning.
TEST_F(ProcessTest, WrongTypeLinksAreSkipped) {
  auto* r = add<FakeRenderer>("r");
  auto* t = add<FakeTexture>("t");
  auto* other = add<FakeRenderer>("other");
  expose(r, &r->speed);
  expose(r, &r->albedo);
  link(r, "speed", t, "texture");     // a texture into a value input
  link(r, "albedo", other, "out");    // an object into a texture input
  r->speed.value[0] = 2;
  for (int i = 0; i < 3; ++i) runPass();
  EXPECT_EQ(r->speed.value[0], 2.0f);
  EXPECT_EQ(r->albedo.text, "none");
  EXPECT_TRUE(trace.events.empty());
  EXPECT_EQ(log.count("is linked to record <t/tex> of type 15, which it does not accept; not copied"), 1u);
  EXPECT_EQ(log.count("is linked to record <other/mesh> of type 5, which it does not accept; not copied"), 1u);
  EXPECT_EQ(std::count(trace.processed.begin(), trace.processed.end(), "t"), 3);
}

// A texture maker: output "texture" (type 15) whose record "<name>/tex" is entered in the
// project's resources, a resource variable "source" that may name another texture and an input
// "in" (objects).
class Maker : public FakeComponent {
 public:
  explicit Maker(const std::string& name)
      : FakeComponent(kTextureSlot, name), record(ResourceType_Texture, name + "/tex") {
    CvarTreeRegisterResource(&source, "source", "", ResourceType_Texture);
    finishVariables();
    onDemand = false;
    AddInputPin("in", {ResourceType_Object}, true);
    AddOutputPin("texture", ResourceType_Texture)->record = &record;
    resInsert(currentResources, &record);
  }
  ~Maker() override { remove_resource(&record); }
  Resource record;
  Cvar source;
};

// What a component reads by name (an image record its resource variables name, published on an
// output pin) is processed before it, after what its inputs link to, whether listed later or
// processed on demand. A name back into the chain, or to a maker whose links lead back to the
// reader, is passed over without a warning: the reader reads the texture as last made.
TEST_F(ProcessTest, WhatAComponentReadsByNameIsProcessedBeforeIt) {
  Resource loose(ResourceType_Texture, "loose");  // in the project's resources, on no pin
  struct Case {
    const char* label;
    std::function<void()> build;
    Strings expected;
  };
  const std::vector<Case> cases = {
      {"a reader listed before the texture it names",
       [&] {
         add<FakeRenderer>("r")->albedo.text = "a/tex";
         add<Maker>("a");
       },
       {"a", "r"}},
      {"a texture processed on demand is made for its reader",
       [&] {
         add<FakeRenderer>("r")->albedo.text = "a/tex";
         add<Maker>("a")->onDemand = true;
       },
       {"a", "r"}},
      {"a chain of names",
       [&] {
         add<FakeRenderer>("r")->albedo.text = "b/tex";
         add<Maker>("b")->source.text = "a/tex";
         add<Maker>("a");
       },
       {"a", "b", "r"}},
      {"what the inputs link to first, then what is named",
       [&] {
         auto* r = add<FakeRenderer>("r");
         r->albedo.text = "a/tex";
         add<Maker>("a");
         link(r, "obj", add<FakeRelay>("x"), "out");
       },
       {"x", "a", "r"}},
      {"names that close a loop",
       [&] {
         add<Maker>("a")->source.text = "b/tex";
         add<Maker>("b")->source.text = "a/tex";
         add<Maker>("self")->source.text = "self/tex";
       },
       {"b", "a", "self"}},
      {"a texture whose maker links back to its reader comes in its own turn",
       [&] {
         auto* r = add<FakeRenderer>("r");
         r->albedo.text = "p/tex";
         auto* p = add<Maker>("p");
         link(p, "in", add<FakeRelay>("x"), "out");
         link(p, "in", r, "out");
         add<FakeRenderer>("s")->albedo.text = "p/tex";
       },
       {"r", "x", "p", "s"}},
      {"a name of no record, and of a record nobody publishes",
       [&] {
         add<FakeRenderer>("r1")->albedo.text = "nothing";
         resInsert(currentResources, &loose);
         add<FakeRenderer>("r2")->albedo.text = "loose";
         add<Maker>("a");
       },
       {"r1", "r2", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    clearComponents();
    currentResources->resources.clear();
    c.build();
    trace.clear();
    runPass();
    EXPECT_EQ(trace.processed, c.expected);
    trace.clear();
    runPass();
    EXPECT_EQ(trace.processed, c.expected) << "the next pass";
  }
  remove_resource(&loose);
  EXPECT_EQ(log.count("Cycle in graph"), 0u);
  EXPECT_EQ(log.count("not found"), 0u) << "names are looked up without a word";
}

TEST_F(ProcessTest, CyclesEndAndWarnOnce) {
  auto* r = add<FakeRenderer>("r");
  auto* a = add<FakeRelay>("a");
  auto* b = add<FakeRelay>("b");
  auto* self = add<FakeRelay>("self");
  link(r, "obj", a, "out");
  link(a, "in", b, "out");
  link(b, "in", a, "out");
  link(r, "obj", self, "out");
  link(self, "in", self, "out");
  for (int i = 0; i < 3; ++i) runPass();
  EXPECT_EQ(trace.processed.size(), 12u);
  EXPECT_EQ(std::count(trace.processed.begin(), trace.processed.end(), "a"), 3);
  EXPECT_EQ(log.count("Cycle in graph"), 2u);
}

TEST_F(ProcessTest, ResolutionFollowsLinksUpstreamAndEndsOnCycles) {
  auto* a = add<FakeRelay>("a");
  auto* b = add<FakeRelay>("b");
  auto* c = add<FakeRelay>("c");
  link(a, "in", b, "out");
  link(b, "in", c, "out");
  link(c, "in", b, "out");
  link(c, "in", c, "out");
  for (EngineComponent* x : {a, b, c}) resolve_for_component(x, {});
  EXPECT_EQ(trace.events, (Strings{"c:rebuild", "c:loaded", "b:rebuild", "b:loaded", "a:rebuild", "a:loaded"}));
  for (EngineComponent* x : {a, b, c}) EXPECT_EQ(x->loadState, ComponentLoadState_Resolved);
  EXPECT_EQ(log.count("Resolving dependencies for " + std::to_string(b->id) + " : <b> done. Loading configuration"), 2u)
      << "reached from a, and again on its own turn";
  EXPECT_EQ(log.count("Cycle in graph"), 2u);
}

TEST_F(ProcessTest, ResourceNotificationsReachTheVariablesNamingTheResource) {
  auto* r = add<FakeRenderer>("r");
  auto* s = add<FakeRenderer>("s");
  r->albedo.text = "wood";
  s->albedo.text = "stone";
  Resource wood(ResourceType_Texture, "wood"), oak(ResourceType_Texture, "oak");
  graphManager.OnResourceModified(&wood);
  EXPECT_EQ(trace.events, Strings{"r:changed:albedo"});
  trace.clear();
  graphManager.OnResourceReplaced(&wood, &oak);
  EXPECT_EQ(trace.events, Strings{"r:replaced:albedo:wood->oak"});
  EXPECT_EQ(r->albedo.text, "wood");
}

}  // namespace
