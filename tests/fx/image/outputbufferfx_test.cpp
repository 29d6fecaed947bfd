// The image output node's main path: the linked image buffer becomes the image the main loop
// presents, and the post effects linked to "post" run in link order as a ping-pong chain that
// never writes the source's own textures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/window.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/image_types.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/scene/resource_records.h"
#include "fx/image/outputbufferfx.h"
#include "fx/image/postprocess_hooks.h"
#include "support/gpu/current_renderer.h"
#include "support/gpu/gpu_fixture.h"

namespace {

// A node publishing one image buffer on "img" over a colour and a depth texture of its own. Its
// record is kept out of presentation, as the scene player's is.
class FakeImageSource : public EngineComponent {
 public:
  explicit FakeImageSource(const std::string& n) : EngineComponent(67, n), tree(n, nullptr), record(n + "/img", nullptr) {
    tree.owner = this;
    record.colour = txtCreate((n + "/color").c_str(), TEXTURE_2D, 16, 8, IMAGE_TYPE_RGBA16F);
    record.depth = txtCreate((n + "/depth").c_str(), TEXTURE_2D, 16, 8, IMAGE_TYPE_DEPTH32);
    record.excludedFromPresentation = true;
    img = AddOutputPin("img", ResourceType_ImageBuffer);
    img->record = &record;
    UpdatePinLists();
  }
  ~FakeImageSource() override {
    txtRelease(record.colour);
    txtRelease(record.depth);
  }
  CvarTreeNode* GetCvarTree() override { return &tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}

  CvarTreeNode tree;
  ImageBufferResource record;
  OutputPin* img = nullptr;
};

// One step of a chain as a post effect saw it.
struct Step {
  std::string effect;
  TextureDesc* source = nullptr;
  TextureDesc* destination = nullptr;
};

// A post effect that writes down each step it is asked to render (setup must come first).
class FakePostEffect : public EngineComponent {
 public:
  FakePostEffect(const std::string& n, std::vector<Step>* log) : EngineComponent(68, n), tree(n, nullptr) {
    tree.owner = this;
    hooks.setup = [this](Camera*, const FrameContext&) { ++setups; };
    hooks.render = [this, log, n](Camera*, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass,
                                  const FrameContext&) {
      EXPECT_EQ(setups, renders + 1) << n << ": setup runs before each render";
      ++renders;
      log->push_back({n, src->slots[FB_SLOT_COLOR0].texture, dst->slots[FB_SLOT_COLOR0].texture});
    };
    post = AddOutputPin("post", ResourceType_Post);
    post->record = &hooks;
    UpdatePinLists();
  }
  CvarTreeNode* GetCvarTree() override { return &tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}

  CvarTreeNode tree;
  PostprocessHooks hooks;
  OutputPin* post = nullptr;
  int setups = 0, renders = 0;
};

class OutputNodeTest : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    referenceWidth = 16;
    referenceHeight = 8;
    static int projects = 0;
    projectMakeCurrent(projectCreate("image_output_" + std::to_string(++projects)));
    source = new FakeImageSource("Source");
    component_list_append(source);
    output = static_cast<outputbufferfx*>(outputbufferfx::Create("Output"));
    component_list_append(output);
    output->imgInput->links.push_back(source->img->id);
    output->RebuildDependencies();
  }
  void TearDown() override {
    for (EngineComponent* c : std::vector<EngineComponent*>(*currentComponents)) delete c;
    currentComponents->clear();
    // The project is this test's own: it goes with its lists (the nodes took their records).
    Project* project = currentProject;
    projectMakeCurrent(nullptr);
    EXPECT_TRUE(project->resources->resources.empty());
    delete project->components;
    delete project->resources;
    delete project;
    GpuTest::TearDown();
  }

  FakeImageSource* source = nullptr;
  outputbufferfx* output = nullptr;
};

TEST_F(OutputNodeTest, LinkedImageBufferIsPresented) {
  output->Render(frameContextOfGlobals());
  EXPECT_EQ(output->internalColor, nullptr) << "a linked source needs no stand-in targets";
  EXPECT_FALSE(output->output->excludedFromPresentation);
  EXPECT_EQ(output->output->colour, source->record.colour);
  EXPECT_EQ(presentColorImage(), source->record.colour);
}

TEST_F(OutputNodeTest, PostEffectsRunInLinkOrderAsAChain) {
  std::vector<Step> log;
  auto* first = new FakePostEffect("First", &log);
  auto* second = new FakePostEffect("Second", &log);
  component_list_append(first);
  component_list_append(second);
  // Linked second-named first: link order, not creation order, is the chain's order.
  output->postInput->links = {second->post->id, first->post->id};

  output->Render(frameContextOfGlobals());

  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].effect, "Second");
  EXPECT_EQ(log[1].effect, "First");
  EXPECT_EQ(log[0].source, source->record.colour);
  EXPECT_EQ(log[1].source, log[0].destination) << "each step reads what the one before wrote";
  for (const Step& s : log) {
    ASSERT_NE(s.destination, nullptr);
    EXPECT_NE(s.destination, source->record.colour) << s.effect << " wrote the source's own texture";
    EXPECT_NE(s.destination, s.source) << s.effect;
  }
  EXPECT_EQ(output->output->colour, log[1].destination);
  EXPECT_EQ(presentColorImage(), log[1].destination);

  // "Apply Postprocess" off: the source is presented untouched and no effect runs.
  log.clear();
  output->applyPostprocess.value[0] = 0.0f;
  output->Render(frameContextOfGlobals());
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(presentColorImage(), source->record.colour);
}

}  // namespace
