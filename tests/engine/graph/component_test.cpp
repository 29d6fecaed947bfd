// Engine components: ids, pins, links and their order, exposed variables, tags, destruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "engine/graph/tags.h"
#include "graph_fixtures.h"

namespace {
using namespace fake;

class ComponentTest : public GraphTest {};

TEST_F(ComponentTest, ComponentsAndPinsDrawIdsFromOneSequence) {
  auto* a = add<FakeRelay>("a");  // two pins of its own, no transform
  auto* b = add<FakeRelay>("b");
  // a's id and its two pins' ids come from the same counter, so b's id is three past a's.
  EXPECT_EQ(b->id, a->id + 3);
  std::vector<int> ids{a->id, b->id};
  for (auto* c : {a, b}) {
    for (InputPin* p : c->allInputs) ids.push_back(p->id);
    for (OutputPin* p : c->allOutputs) ids.push_back(p->id);
  }
  std::sort(ids.begin(), ids.end());
  // After sorting, any id handed out twice sits next to its copy, which adjacent_find finds.
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "an id was given twice";
  const int next = engine_component_peek_id();
  // peek answers the next id without taking it, so next_id then hands out that same value.
  EXPECT_EQ(engine_component_next_id(), next);
}

TEST_F(ComponentTest, ConnectInput) {
  auto* src = add<FakeRelay>("src");
  auto* r = add<FakeRenderer>("r");
  // Without the graph_exposed flag ExposeVariable adds no pin (see
  // ExposingAVariableAddsAndRemovesItsInput).
  r->speed.graph_exposed = true;
  r->ExposeVariable(&r->speed);  // a bound input is not multi
  const int out = outputId(src, "out");

  struct Case {
    const char* pin;
    std::vector<int> connect;
    bool lastResult;
    std::vector<int> links;
  } cases[] = {
      {"obj", {out, out}, true, {out}},             // already linked: unchanged
      {"speed", {out, out + 1000}, true, {out, out + 1000}},  // second link even on a single input
      {"nope", {out}, false, {}},
  };
  for (const Case& c : cases) {
    bool result = false;
    // Only the return of the last ConnectInput call is compared; nope logs once because it is
    // connected once.
    for (int id : c.connect) result = r->ConnectInput(c.pin, id);
    EXPECT_EQ(result, c.lastResult) << c.pin;
    // FindInputPin answers null for nope, so its links are not checked.
    if (InputPin* pin = r->FindInputPin(c.pin)) {
      EXPECT_EQ(pin->links, c.links) << c.pin;
    }
  }
  EXPECT_EQ(log.count("\"No pin nope found in component r\""), 1u);
}

TEST_F(ComponentTest, LinksFollowTheCanvasTopToBottom) {
  auto* r = add<FakeRenderer>("r");
  auto* low = add<FakeRelay>("low");
  auto* top = add<FakeRelay>("top");
  auto* mid = add<FakeRelay>("mid");
  low->editorY = 300;
  top->editorY = 100;
  mid->editorY = 200;
  for (auto* c : {low, top, mid}) r->ConnectInput("obj", outputId(c, "out"));
  InputPin* obj = r->FindInputPin("obj");
  // Links are kept in canvas order as they are connected: low, top, mid arrive in that order but
  // sit as top (y 100), mid (200), low (300).
  EXPECT_EQ(obj->links, (std::vector<int>{outputId(top, "out"), outputId(mid, "out"), outputId(low, "out")}));

  low->editorY = 0;
  // Moving a source does not reorder its links until SortInputConnections runs; it answers true
  // when the order changed and false when it was already sorted.
  EXPECT_TRUE(r->SortInputConnections());
  EXPECT_EQ(obj->links.front(), outputId(low, "out"));
  EXPECT_FALSE(r->SortInputConnections());
}

// A link that names no pin (0 after a load dropped its source, or an unknown id) used to make
// the order undefined. Whatever order the links start in, the sort gives the same result:
// resolved links by y (ties by id), then unresolved ones by id.
TEST_F(ComponentTest, DanglingLinksSortLastInATotalOrder) {
  auto* r = add<FakeRenderer>("r");
  auto* a = add<FakeRelay>("a");
  auto* b = add<FakeRelay>("b");
  auto* c = add<FakeRelay>("c");
  a->editorY = 50;
  b->editorY = 10;
  c->editorY = 10;  // ties with b: the smaller id first
  const int unknown = 999999;
  std::vector<int> links{outputId(a, "out"), 0, outputId(b, "out"), unknown, outputId(c, "out")};
  const std::vector<int> expected{outputId(b, "out"), outputId(c, "out"), outputId(a, "out"), 0, unknown};

  // next_permutation visits all orders only when it starts from the sorted sequence: 5 links give
  // 5! = 120.
  std::vector<int> perm = links;
  std::sort(perm.begin(), perm.end());
  InputPin* obj = r->FindInputPin("obj");
  int permutations = 0;
  do {
    obj->links = perm;
    r->SortInputConnections();
    ASSERT_EQ(obj->links, expected) << "from permutation " << permutations;
    // A sorted list sorts to itself, so a second call reports no change.
    EXPECT_FALSE(r->SortInputConnections());
    ++permutations;
  } while (std::next_permutation(perm.begin(), perm.end()));
  EXPECT_EQ(permutations, 120);
}

TEST_F(ComponentTest, ChildAndEntityPinsOnlyWithATransform) {
  auto* relay = add<FakeRelay>("relay");
  EXPECT_EQ(relay->childPin, nullptr);
  EXPECT_EQ(relay->entityPin, nullptr);
  // With no transform there are no extra pins, so the full pin lists equal the declared ones.
  EXPECT_EQ(relay->allInputs, relay->inputs);
  EXPECT_EQ(relay->allOutputs, relay->outputs);
  EXPECT_EQ(relay->AddChildInputPin(), nullptr);

  auto* r = add<FakeRenderer>("r");
  ASSERT_NE(r->childPin, nullptr);
  ASSERT_NE(r->entityPin, nullptr);
  EXPECT_EQ(r->allInputs.back(), r->childPin);
  EXPECT_EQ(r->childPin->name, "child");
  EXPECT_TRUE(r->childPin->multi);
  EXPECT_EQ(r->childPin->acceptedTypes, std::vector<int>{ResourceType_EngineComponent});
  EXPECT_EQ(r->allOutputs.back(), r->entityPin);
  EXPECT_EQ(r->entityPin->name, "entity");
  // The entity pin's record points back to its component, which lets find_component_by_pin_id
  // answer the component for that pin's id.
  auto* rec = dynamic_cast<ECResource*>(r->entityPin->record);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->type, ResourceType_EngineComponent);
  EXPECT_EQ(rec->name, "<ECResource>");
  EXPECT_EQ(rec->component, r);
  EXPECT_EQ(find_component_by_pin_id(r->entityPin->id), r);
  EXPECT_EQ(find_component_by_pin_id(-5), nullptr);
}

TEST_F(ComponentTest, ExposingAVariableAddsAndRemovesItsInput) {
  auto* r = add<FakeRenderer>("r");
  struct Case {
    Cvar* variable;
    int accepted;
  } cases[] = {{&r->albedo, ResourceType_Texture}, {&r->speed, ResourceType_Value}};
  for (const Case& c : cases) {
    // Each variable starts without a uuid; ExposeVariable gives it one, and the two get different
    // ones.
    ASSERT_EQ(c.variable->uuid, 0u);
    c.variable->graph_exposed = true;
    r->ExposeVariable(c.variable);
    InputPin* pin = r->FindInputPin(c.variable->name);
    ASSERT_NE(pin, nullptr) << c.variable->name;
    EXPECT_EQ(pin->boundVariable, c.variable);
    EXPECT_EQ(pin->acceptedTypes, std::vector<int>{c.accepted});
    EXPECT_FALSE(pin->multi);
    EXPECT_NE(c.variable->uuid, 0u) << "an exposed variable needs a uuid to be found again";
    EXPECT_EQ(r->allInputs.back(), r->childPin) << "exposed inputs come before the child pin";
  }
  EXPECT_NE(r->albedo.uuid, r->speed.uuid);

  r->albedo.graph_exposed = false;
  // Clearing the flag and exposing again removes the pin; a further call finds nothing bound and
  // changes nothing.
  r->ExposeVariable(&r->albedo);
  EXPECT_EQ(r->FindInputPin("albedo"), nullptr);
  EXPECT_EQ(r->exposedInputs.size(), 1u);
  r->albedo.graph_exposed = false;
  r->ExposeVariable(&r->albedo);  // nothing bound any more: nothing happens
  EXPECT_EQ(r->exposedInputs.size(), 1u);
}

TEST_F(ComponentTest, TagMasksFollowThePassNumbering) {
  auto* a = add<FakeRelay>("a");
  auto* b = add<FakeRelay>("b");
  a->tags = {"a", "f"};
  b->tags = {"b", "c", "d", "e"};
  update_engine_component_tag_indices();
  ASSERT_EQ(componentTagIndices.size(), 6u);
  // Indices are given over the tag names of all components in sorted order: a, b, c, d, e, f
  // become 0 to 5, so a's mask has bits 0 and 5, 0x21.
  EXPECT_EQ(componentTagIndices.at("a"), 0);
  EXPECT_EQ(componentTagIndices.at("f"), 5);
  EXPECT_EQ(a->GetTagMask(), 0x21u);
  EXPECT_TRUE(a->HasTag("f"));
  EXPECT_FALSE(a->HasTag("F"));

  b->tags.clear();
  update_engine_component_tag_indices();
  EXPECT_EQ(componentTagIndices.count("b"), 0u);
  // With b's tags gone, a and f become 0 and 1, giving 0x3.
  EXPECT_EQ(a->GetTagMask(), 0x3u);

  a->tags.clear();
  for (int i = 0; i < 33; ++i) a->tags.push_back("t" + std::to_string(100 + i));
  update_engine_component_tag_indices();
  // 33 distinct tags are one more than the 32 bits of a mask, which logs a warning.
  EXPECT_EQ(log.count("More than 32 tags present. All tagging functionality might be malfunctioning"), 1u);
  b->tags = {"t100"};
  auto* c = add<FakeRelay>("c");
  c->tags = {"t132"};
  // Indices come from the last update, when a held t100 to t132; t100 took index 0 and t132 index
  // 32, and both land on the same bit of the mask.
  EXPECT_EQ(b->GetTagMask(), c->GetTagMask()) << "the 1st and 33rd tag share a bit";

  a->tags.clear();
  b->tags.clear();
  c->tags.clear();
  update_engine_component_tag_indices();
  EXPECT_TRUE(componentTagIndices.empty());
}

TEST_F(ComponentTest, DeletingThroughTheBaseRunsTheClassDestructor) {
  // Create hands back a base pointer, so the delete below goes through EngineComponent.
  EngineComponent* c = FakeRenderer::Create("gone");
  c->AddChildInputPin();
  c->AddEntityOutputPin();
  c->AddCvarInputPin(nullptr);
  const int before = destroyed;
  delete c;
  // The counter shows the FakeRenderer destructor ran once.
  EXPECT_EQ(destroyed, before + 1);
}

}  // namespace
