// The mesh renderer in a process without the built-in materials: its slots have no material, so
// whole frames run with nothing drawn, the node reports the missing "flat" every frame and the
// validation layer stays silent.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "engine/graph/graph_walks.h"
#include "meshrenderer_frame.h"
#include "meshrenderer_meshes.h"

namespace {

using namespace meshframe;

class MeshRendererWithoutFlatTest : public MeshFrameTest {
 protected:
  void SetUp() override {
    withMaterials = false;
    MeshFrameTest::SetUp();
  }
};

struct StatusLog : ComponentStatusListener {
  StatusLog() { componentStatusAddListener(this); }
  ~StatusLog() { componentStatusRemoveListener(this); }
  void OnComponentStatus(uint64_t, int code, const std::string& message) override {
    reports.push_back(fmt::format("{0}:{1}", code, message));
  }
  std::vector<std::string> reports;
};

TEST_F(MeshRendererWithoutFlatTest, NothingIsDrawnAndTheNodeSaysWhy) {
  ASSERT_EQ(findRootMaterial("flat"), nullptr);
  addObject("cube", testmesh::cube(1.0f));
  StatusLog status;
  meshrendererfx* node = renderer_("cube");
  for (const MaterialSlot& slot : node->slots) EXPECT_EQ(slot.material, nullptr);
  frames(3);
  EXPECT_EQ(status.reports, std::vector<std::string>(3, "2:Material \"flat\" is missing: 1 surface(s) not drawn"));
  const GBufferImage image = gbuffer();
  for (uint32_t y = 0; y < kHeight; y += 7)
    for (uint32_t x = 0; x < kWidth; x += 7) ASSERT_EQ(image.at(x, y).depth, 1.0f) << x << "," << y;
  for (float v : shadowValues()) ASSERT_EQ(v, 1.0f);
}

}  // namespace
