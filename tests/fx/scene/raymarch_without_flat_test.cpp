// The custom ray-marcher in a process where the built-in material "flat" was never made (its own
// executable, so no other test can have made it): the node is built, draws nothing and says why.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/graph/graph_fixtures.h"
#include "engine/graph/graph_walks.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/render_registry.h"
#include "engine/scene/material.h"
#include "fx/scene/raymarchproceduralfx.h"

namespace {
using namespace fake;

struct StatusLog : ComponentStatusListener {
  void OnComponentStatus(uint64_t, int code, const std::string& message) override {
    messages.push_back(std::to_string(code) + ":" + message);
  }
  std::vector<std::string> messages;
};

class RaymarchWithoutFlatTest : public GraphTest {};

TEST_F(RaymarchWithoutFlatTest, NodeWithoutItsMaterialDrawsNothingAndReports) {
  StatusLog status;
  componentStatusAddListener(&status);
  materialTableBeginFrame();
  raymarchproceduralfx* n = add<raymarchproceduralfx>("rm");
  EXPECT_FALSE(n->materialsReady);
  ASSERT_EQ(n->slots.size(), 16u);
  for (const MaterialSlot& slot : n->slots) EXPECT_EQ(slot.material, nullptr);
  EXPECT_TRUE(log.has("the built-in material \"flat\" is missing")) << log.text();

  n->VariablesLoaded();  // hands the slots' texts to no material
  raymarchproceduralfx* group = add<raymarchproceduralfx>("group");
  group->childPin->links.push_back(n->entityPin->id);

  RenderRegistry registry;
  n->Process(&registry, nullptr);
  EXPECT_EQ(materialCount, 1);
  EXPECT_TRUE(registry.passes.empty());
  ASSERT_FALSE(status.messages.empty());
  EXPECT_EQ(status.messages.back(), "2:The built-in material \"flat\" is missing: nothing is drawn");
  componentStatusRemoveListener(&status);
}

}  // namespace
