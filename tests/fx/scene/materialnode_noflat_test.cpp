// A material node made while the root material "flat" does not exist (no built-in materials
// were made): it has no material, says so through the status listeners, and everything else
// works. Its own binary, since nothing removes a root once made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/graph/graph_walks.h"
#include "engine/scene/material.h"
#include "fx/scene/materialnode_fixture.h"

namespace {
using namespace materialtest;

struct StatusRecorder : ComponentStatusListener {
  struct Entry {
    uint64_t uuid;
    int code;
    std::string message;
  };
  std::vector<Entry> entries;
  void OnComponentStatus(uint64_t uuid, int code, const std::string& message) override {
    entries.push_back({uuid, code, message});
  }
};

TEST_F(MaterialNodeTest, WithoutTheRootFlatTheNodeHasNoMaterialAndReportsIt) {
  ASSERT_EQ(findRootMaterial("flat"), nullptr);
  StatusRecorder status;
  componentStatusAddListener(&status);
  materialnode* node = addNode("Lost");
  componentStatusRemoveListener(&status);

  EXPECT_EQ(node->slot.material, nullptr);
  ASSERT_EQ(status.entries.size(), 1u);
  EXPECT_EQ(status.entries[0].uuid, node->uuid);
  EXPECT_EQ(status.entries[0].code, kComponentStatusError);
  EXPECT_NE(status.entries[0].message.find("<flat>"), std::string::npos);

  // The record is published all the same, and every operation that hands text to the material
  // passes over the missing one.
  EXPECT_EQ(get_by_name_type("Material Nodes/Lost", ResourceType_Material), node->resource);
  node->slot[MATERIAL_SLOT_SHADER].text = "#define MATERIAL_OVERRIDE_DISCARD\n";
  node->VariablesLoaded();
  node->Process(nullptr, nullptr);
  node->VariableChanged(&node->slot[MATERIAL_SLOT_SHADER]);
  for (int i = 0; i < 60; ++i) node->Process(nullptr, nullptr);
  EXPECT_EQ(listener.count(), 4);  // loaded, first frame, the edit at once and 50 frames later
  node->name = "Found";
  node->NameChanged();
  EXPECT_EQ(get_by_name_type("Material Nodes/Found", ResourceType_Material), node->resource);
}

}  // namespace
