#pragma once
// A project made current with the graph's fakes, a listener that counts what the resource
// manager is told, and material nodes that are deleted with the project's components.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/graph/graph.h"
#include "engine/graph/graph_fixtures.h"
#include "engine/graph/resource.h"
#include "fx/scene/materialnode.h"

namespace materialtest {

// Counts the modification announcements of each record.
struct CountingListener : ResourceModifiedListener {
  std::vector<Resource*> told;
  void OnResourceModified(Resource* resource) override { told.push_back(resource); }
  int count() const { return static_cast<int>(told.size()); }
};

class MaterialNodeTest : public fake::GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    currentResources->modifiedListeners.push_back(&listener);
  }
  // A node in the current component list, as the graph loader leaves it.
  materialnode* addNode(const std::string& name) {
    auto* node = new materialnode(name);
    node->AddChildInputPin();
    node->AddEntityOutputPin();
    component_list_append(node);
    return node;
  }
  // Sets a variable's first value and tells the node, as the inspector does.
  static void set(materialnode* node, Cvar& variable, float value) {
    variable.value[0] = value;
    node->VariableChanged(&variable);
  }
  static void frames(materialnode* node, int count) {
    for (int i = 0; i < count; ++i) node->Process(nullptr, nullptr);
  }

  CountingListener listener;
};

}  // namespace materialtest
