/*
 * Tests the debug-draw registry: what a registration stores, how a second registration of a
 * component replaces its entry, which entries collection returns, and clearing. Each entry is
 * keyed by component id and records the project that was current when it was registered.
 * debugDrawCollect returns items only for entries of the current project whose id still matches a
 * node in that project's component list. The tests therefore call projectMakeCurrent before
 * registering B's nodes and before each collection whose result depends on the project.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/project.h"
#include "engine/scene/debug_draw.h"

namespace {

// Smallest concrete component the registry can hold: it owns a cvar tree that points back to it
// and ignores input connection changes.
struct Node : EngineComponent {
  CvarTreeNode tree{"node", nullptr};
  Node() : EngineComponent(0, "node") { tree.owner = this; }
  CvarTreeNode* GetCvarTree() override { return &tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
};

// Two projects, each with its own nodes; A is current. Restores the globals and empties the
// registry afterwards.
struct TwoProjects : testing::Test {
  // Read during construction, before the constructor makes A current, so the destructor can
  // restore it.
  Project* previous = currentProject;
  Project a{"A"}, b{"B"};
  Node a1, a2, b1;
  TwoProjects() {
    // Collection matches entries against these lists, so a node counts as live only while it is in
    // its project's list.
    a.components->assign({&a1, &a2});
    b.components->assign({&b1});
    // Cleared before A is made current so entries left by another test cannot appear in collect().
    debugDrawClear();
    projectMakeCurrent(&a);
  }
  ~TwoProjects() override {
    debugDrawClear();
    projectMakeCurrent(previous);
    for (Project* p : {&a, &b}) {  // projects are never freed by the engine
      delete p->resources;
      delete p->components;
    }
  }

  // Identity with element 3 set to x, so each matrix carries one number the tests can read back to
  // tell the matrices apart.
  static Matrix translation(float x) {
    Matrix m;
    MatrixIdentity(&m);
    m[3] = x;
    return m;
  }
  static std::vector<DebugDrawItem> collect() {
    std::vector<DebugDrawItem> items;
    debugDrawCollect(items);
    return items;
  }
  // Matches by component pointer, not by id, so the twin and impostor nodes below are told apart
  // from a1.
  static const DebugDrawItem* find(const std::vector<DebugDrawItem>& items, const EngineComponent* c) {
    auto it = std::find_if(items.begin(), items.end(), [c](const DebugDrawItem& i) { return i.component == c; });
    return it == items.end() ? nullptr : &*it;
  }
};

// debugDrawRegister stores its last argument as the shape and sets the entry flag to 1; the
// NoFlags variant takes no shape and leaves both shape and flag at 0.
TEST_F(TwoProjects, RegistrationCarriesEverythingThrough) {
  const float bounds[6] = {-1, -2, -3, 4, 5, 6};
  int marker = 0;
  a2.selected = true;
  debugDrawRegister(&a1, &marker, translation(1), translation(2), bounds, 1);
  debugDrawRegisterNoFlags(&a2, nullptr, translation(3), translation(4), bounds);
  a2.selected = false;  // the selection is taken at registration

  struct Case {
    EngineComponent* component;
    const void* value;
    float first, placement;
    int shape;
    uint8_t selected, flag;
  } cases[] = {
      {&a1, &marker, 1, 2, 1, 0, 1},
      {&a2, nullptr, 3, 4, 0, 1, 0},
  };
  std::vector<DebugDrawItem> items = collect();
  ASSERT_EQ(items.size(), 2u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.component->id);
    const DebugDrawItem* item = find(items, c.component);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->value, c.value);
    EXPECT_EQ(item->firstMatrix[3], c.first);
    EXPECT_EQ(item->placement[3], c.placement);
    // Element 0 is 1 from the identity, showing the whole matrix is stored and not only element 3.
    EXPECT_EQ(item->placement[0], 1.0f);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(item->bounds[i], bounds[i]);
    EXPECT_EQ(item->shape, c.shape);
    EXPECT_EQ(item->selected, c.selected);
    // Looked up by component id, and the entry names A, the project current at registration.
    const DebugDrawEntry& entry = debugDrawRegistry.at(c.component->id);
    EXPECT_EQ(entry.flag, c.flag);
    EXPECT_EQ(entry.project, &a);
  }
}

TEST_F(TwoProjects, SecondRegistrationReplacesTheFirst) {
  const float box[6] = {0, 0, 0, 1, 1, 1};
  debugDrawRegister(&a1, nullptr, translation(0), translation(7), box, 2);
  // Same component again: null bounds read back as zeros, shape 0 replaces 2, and the registry
  // still has one entry.
  debugDrawRegister(&a1, nullptr, translation(0), translation(8), nullptr, 0);
  std::vector<DebugDrawItem> items = collect();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].shape, 0);
  EXPECT_EQ(items[0].placement[3], 8.0f);
  for (float b : items[0].bounds) EXPECT_EQ(b, 0.0f);
  EXPECT_EQ(debugDrawRegistry.size(), 1u);
}

TEST_F(TwoProjects, CollectionFiltersByProjectAndByLiveComponent) {
  debugDrawRegister(&a1, nullptr, translation(0), translation(0), nullptr, 0);
  debugDrawRegister(&a2, nullptr, translation(0), translation(0), nullptr, 0);
  // Switching first ties b1's entry to B; collecting while B is current yields B's entries only.
  projectMakeCurrent(&b);
  debugDrawRegister(&b1, nullptr, translation(0), translation(0), nullptr, 0);

  // B holds a node with the id of one of A's: A's outline still belongs to A.
  Node impostor;
  impostor.id = a1.id;
  b.components->push_back(&impostor);
  std::vector<DebugDrawItem> items = collect();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].component, &b1);

  // Back in A, a node deleted since it registered is skipped.
  projectMakeCurrent(&a);
  a.components->erase(a.components->begin() + 1);
  items = collect();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].component, &a1);

  // Two nodes of the list with the outline's id: the first in the list is the one drawn.
  Node twin;
  twin.id = a1.id;
  a.components->push_back(&twin);
  items = collect();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].component, &a1);
  // The local nodes are removed before they go out of scope, so the lists hold no pointers to
  // destroyed nodes.
  a.components->pop_back();
  b.components->pop_back();
}

TEST_F(TwoProjects, ClearEmptiesTheRegistry) {
  debugDrawRegister(&a1, nullptr, translation(0), translation(0), nullptr, 3);
  debugDrawClear();
  EXPECT_TRUE(collect().empty());
  EXPECT_TRUE(debugDrawRegistry.empty());
  debugDrawClear();  // clearing an empty registry is harmless
  // The three default items already in the vector are dropped: collection replaces the contents
  // rather than appending.
  std::vector<DebugDrawItem> stale(3);
  debugDrawCollect(stale);
  EXPECT_TRUE(stale.empty());
}

}  // namespace
