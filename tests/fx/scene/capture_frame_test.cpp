// A whole frame through the scene player: a capture node's spot light linked to the player sees
// a ray-marched sphere below a group; the player renders the light's shadow map, the capture node
// turns it into its depth copy and mask after the player has handed the pool texture back. The
// capture is made only in frames where something reads the map or the mask.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/graph/cvar.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/composite.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/deferred/params.h"
#include "engine/renderer/deferred/targets.h"
#include "engine/renderer/indirect_builders.h"
#include "engine/renderer/light_list.h"
#include "engine/scene/entity.h"
#include "engine/scene/material.h"
#include "engine/scene/resource_records.h"
#include "fx/common/resource_readers.h"
#include "fx/scene/raymarchproceduralfx.h"
#include "fx/scene/scenegroupfx.h"
#include "fx/scene/sceneplayer/sceneplayerfx.h"
#include "fx/scene/shadowmapcapturefx.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/renderer_fixture.h"

namespace {
namespace fs = std::filesystem;

constexpr uint32_t kSize = 32;
constexpr uint32_t kMap = 16;

float depthOf(const Light& light, Vector p) {
  const Vector v = MatrixTransformPoint(light.view, p);
  const Matrix& m = light.projection;
  return (m[8] * v.x + m[9] * v.y + m[10] * v.z + m[11]) / (m[12] * v.x + m[13] * v.y + m[14] * v.z + m[15]);
}

// A node naming a resource in a resource variable, as an image step that reads the mask does;
// "reads" says whether it reads what it names this frame (the answer installed below).
class NamingNode : public EngineComponent {
 public:
  NamingNode(const std::string& name, const std::string& resource) : EngineComponent(-1, name) {
    tree = new CvarTreeNode(name, nullptr);
    CvarTreeNode* previous = cvarTreeCurrent;
    cvarTreeCurrent = tree;
    CvarTreeRegisterResource(&named, "Mask", resource, ResourceType_Texture);
    cvarTreeCurrent = previous ? previous : &cvarTreeRoot;
    tree->owner = this;
  }
  ~NamingNode() override { delete tree; }
  CvarTreeNode* GetCvarTree() override { return tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}

  CvarTreeNode* tree = nullptr;
  Cvar named;
  bool reads = true;
};

bool namingNodeReadsNothing(EngineComponent* node) {
  auto* naming = dynamic_cast<NamingNode*>(node);
  return naming && !naming->reads;
}

class CaptureFrameTest : public RendererTest {
 protected:
  CaptureFrameTest()
      : RendererTest({.width = int(kSize), .height = int(kSize), .project = "frame", .assets = {"shaders"}}) {}
  void prepare() override {
    savedTimeline = compositeHooksInstall({[] { return currentProject; }});
    static bool flatMade = false;
    if (!flatMade) createMaterial("flat", MaterialKindSurface, nullptr, nullptr);  // the slots need the root only
    flatMade = true;
  }
  void SetUp() override {
    RendererTest::SetUp();
    if (project) project->renderer = renderer;
  }
  void TearDown() override {
    freeProject();
    lightList.clear();
    compositeHooksInstall(savedTimeline);
    RendererTest::TearDown();
  }
  template <class T>
  T* withPins(T* c) {
    c->AddChildInputPin();
    c->AddEntityOutputPin();
    component_list_append(c);
    return c;
  }

  // The scene player drawing a ray-marched sphere below a group, and a capture node linked to the
  // player by its light, looking at the sphere; with `maskLinked` the group's input "mask" reads
  // the capture's mask. Null when the ray marcher's shadow program failed.
  shadowmapcapturefx* captureOverSphere(bool maskLinked) {
    auto* player = static_cast<sceneplayerfx*>(sceneplayerfx::CreateWithDefaultScene("Sceneplayer"));
    withPins(player);
    auto* group = withPins(scenegroupfx::Create("group"));
    auto* raymarcher = withPins(new raymarchproceduralfx("rm"));
    raymarcher->VariablesLoaded();
    if (raymarcher->shadowmapProgram->error) return nullptr;
    auto* capture = withPins(new shadowmapcapturefx("capture"));
    capture->resolutionVar.value[0] = (float)kMap;
    capture->position.value[2] = -2.0f;
    capture->fov.value[0] = 60.0f;
    capture->nearPlane.value[0] = 0.5f;
    capture->farPlane.value[0] = 10.0f;
    capture->VariablesLoaded();
    group->childPin->links.push_back(raymarcher->entityPin->id);
    player->fxInput->links.push_back(group->entityPin->id);
    player->fxInput->links.push_back(capture->outputs[0]->id);  // "light"
    if (maskLinked)
      group->AddInputPin("mask", {ResourceType_Texture}, false)->links.push_back(capture->outputs[2]->id);  // "smask"
    player->VariablesLoaded();
    return capture;
  }

  CompositeHooks savedTimeline;
};

TEST_F(CaptureFrameTest, PlayerRendersTheCaptureLightsMapAndTheNodeKeepsItsCopy) {
  shadowmapcapturefx* capture = captureOverSphere(true);
  ASSERT_NE(capture, nullptr);

  deferredRenderBegin(Timestep{1.0f, 0.0f, 0});

  // The light's view comes from the node's registration, unscaled: the sphere's front (0.3 in
  // front of the centre, 1.7 from the light) is where the light's own projection puts it.
  ASSERT_NE(capture->depthRecord->texture, nullptr);
  const std::vector<float> depth = readDepthTexels(capture->depthRecord->texture);
  const uint32_t centre = (kMap / 2) * kMap + kMap / 2;
  EXPECT_NEAR(depth[centre], depthOf(*capture->light, Vector{0, 0, -0.3f}), 0.01f);
  EXPECT_EQ(depth[0], 1.0f);  // the box does not reach the map's corners
  const std::vector<uint8_t> mask = gpu_read_texture(capture->mask->id);
  ASSERT_EQ(mask.size(), kMap * kMap);
  EXPECT_EQ(mask[centre], 255);
  EXPECT_EQ(mask[0], 0);
  for (size_t i = 0; i < mask.size(); ++i) ASSERT_EQ(mask[i], depth[i] < 1.0f ? 255 : 0) << i;
  // The light lights nothing: the player's light list does not hold it.
  for (Light* l : lightList) EXPECT_NE(l, capture->light);
}

// The capture is drawn only in frames where a node reads the map or the mask: linked to them, or
// naming them in a resource variable while reading this frame; the scene player that draws the
// light's map does not count. Frames without a reader leave the records as the last capture made.
TEST_F(CaptureFrameTest, CaptureIsMadeOnlyForItsReaders) {
  resourceReadersInstall(&namingNodeReadsNothing);
  shadowmapcapturefx* capture = captureOverSphere(false);
  ASSERT_NE(capture, nullptr);
  auto* reader = new NamingNode("reader", "shadowmapcapturefx/Texture/Mask");
  auto* other = new NamingNode("other", "some/other/texture");
  component_list_append(other);

  struct Step {
    const char* what;
    bool named, reads;
    bool captured;
  };
  const Step steps[] = {
      {"no reader, another name read", false, true, false},
      {"a node naming the mask that reads it", true, true, true},
      {"the node reads nothing this frame", true, false, false},
      {"it reads again", true, true, true},
  };
  float t = 1.0f;
  uint32_t captures = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.named &&
        std::find(currentComponents->begin(), currentComponents->end(), reader) == currentComponents->end())
      component_list_append(reader);
    reader->reads = step.reads;
    TextureDesc* before = capture->depthRecord->texture;
    deferredRenderBegin(Timestep{t, 1.0f / 60.0f, 0});
    t += 1.0f / 60.0f;
    EXPECT_EQ(capture->light->castsShadow, step.captured);
    if (step.captured) {
      ++captures;
      ASSERT_NE(capture->depthRecord->texture, nullptr);
      const std::vector<uint8_t> mask = gpu_read_texture(capture->mask->id);
      ASSERT_EQ(mask.size(), kMap * kMap);
      EXPECT_EQ(mask[(kMap / 2) * kMap + kMap / 2], 255);
    } else {
      EXPECT_EQ(capture->depthRecord->texture, before) << "the records keep the last capture";
    }
  }
  EXPECT_EQ(captures, 2u);
}

}  // namespace
