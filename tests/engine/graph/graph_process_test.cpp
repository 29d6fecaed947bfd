// Resolution and per-frame processing: order, once per pass, bound-input copies, cycles,
// wrong-type links and resource notifications.
#include <gtest/gtest.h>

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
