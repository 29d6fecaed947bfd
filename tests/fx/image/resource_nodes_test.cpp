// The texture and image-buffer resource nodes: their pins and names, the notifications in pin
// order, and what their pins carry after the producer renames, re-creates or deletes what they
// name (never a freed record or texture).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/graph/graph.h"
#include "engine/graph/resource.h"
#include "engine/renderer/render_registry.h"
#include "fx/common/image_buffer_records.h"
#include "fx/image/resourceimagebufferfx.h"
#include "fx/image/resourcetexturefx.h"
#include "fx/image/texgen4pointrampfx.h"
#include "support/gpu/current_renderer.h"
#include "texture_processor_fixture.h"

namespace {

// A node with one texture or image-buffer input per linked output; it logs the inputs told of a
// change, in order.
class ChangeLog : public EngineComponent {
 public:
  ChangeLog(const std::string& n, const std::vector<OutputPin*>& from) : EngineComponent(67, n), tree(n, nullptr) {
    tree.owner = this;
    for (OutputPin* pin : from) {
      InputPin* input = AddInputPin(pin->name, {pin->type}, false);
      input->links = {pin->id};
      sources.push_back(pin);
    }
    UpdatePinLists();
  }
  CvarTreeNode* GetCvarTree() override { return &tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  // The name of the output whose input was told.
  void InputChanged(int pin) override {
    for (size_t i = 0; i < inputs.size(); ++i)
      if (inputs[i]->id == pin) changed.push_back(sources[i]->name);
  }
  std::vector<std::string> take() { return std::exchange(changed, {}); }
  CvarTreeNode tree;
  std::vector<OutputPin*> sources;
  std::vector<std::string> changed;
};

using Names = std::vector<std::string>;

class ResourceNodeTest : public TexMergeTest {
 protected:
  ChangeLog* watch(const std::vector<OutputPin*>& pins) {
    auto* log = new ChangeLog("log", pins);
    component_list_append(log);
    return log;
  }
  static void setText(EngineComponent* node, const char* cvar, const std::string& text) {
    Cvar* c = CvarTreeFindVariable(cvar, node->GetCvarTree());
    ASSERT_NE(c, nullptr) << cvar;
    c->text = text;
    node->VariableChanged(c);
  }
  // A texture record of the project, or null when the map holds no such record.
  static bool inMap(const Resource* record) {
    for (const auto& [name, r] : currentResources->resources)
      if (r == record) return true;
    return false;
  }
  // One processed frame of the node: its per-frame look and its (empty) registration.
  static void frame(EngineComponent* node) {
    RenderRegistry registry;
    node->Process(&registry, nullptr);
    ASSERT_EQ(registry.functions.size(), 1u);
    EXPECT_EQ(registry.functions[0].owner, node);
    EXPECT_TRUE(registry.functions[0].dependencies.empty());
    registry.functions[0].callback(nullptr, frameContextOfGlobals());
  }
};

TEST_F(ResourceNodeTest, TextureNodeFollowsItsRecord) {
  auto* node = static_cast<resourcetexturefx*>(makeNode("ResourceTexture", "RT"));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->typeIndex, 86);
  EXPECT_TRUE(node->IsProcessedOnDemand());
  EXPECT_TRUE(node->inputs.empty());
  ASSERT_EQ(node->outputs.size(), 1u);
  EXPECT_EQ(node->outputs[0]->name, "txt");
  EXPECT_EQ(node->outputs[0]->type, ResourceType_Texture);
  EXPECT_EQ(node->outputs[0]->flags, 3);
  EXPECT_EQ(node->outputs[0]->record, nullptr);
  EXPECT_EQ(node->texture.type, CvarTypeResource);
  EXPECT_EQ(node->texture.resource_type, ResourceType_Texture);
  EXPECT_EQ(node->GetCvarTree()->cvars, std::vector<Cvar*>{&node->texture});
  EXPECT_EQ(cvarTreeCurrent, &cvarTreeRoot);
  ChangeLog* log = watch({node->txtOutput});

  // A generator's record, linked by name; the pin follows the generator's texture.
  auto* ramp = static_cast<texgen4pointrampfx*>(makeNode("TextureGenerator4PointRamp", "Ramp"));
  setText(node, "Texture", "texgen4pointrampfx/Ramp/Color");
  EXPECT_EQ(node->txtOutput->record, ramp->textureRecord);
  EXPECT_EQ(log->take(), Names{"txt"});
  frame(node);
  EXPECT_TRUE(log->take().empty()) << "nothing changed: nobody is told";

  // Renamed: "Texture" still names the old name; the pin keeps the live record.
  ramp->name = "Ramp2";
  ramp->NameChanged();
  frame(node);
  EXPECT_EQ(node->txtOutput->record, ramp->textureRecord);
  EXPECT_EQ(static_cast<TextureResource*>(node->txtOutput->record)->texture, ramp->target);
  EXPECT_TRUE(log->take().empty());

  // Deleted: the pin lets go at the next frame and the consumers are told.
  component_list_remove(ramp);
  delete ramp;
  frame(node);
  EXPECT_EQ(node->txtOutput->record, nullptr);
  EXPECT_EQ(log->take(), Names{"txt"});

  // Re-created under the same name (a reloaded image, made before the old one is dropped): the
  // pin takes the new record.
  auto* first = new TextureResource("images/a");
  first->texture = txtCreate("a1", TEXTURE_2D, 4, 4, IMAGE_TYPE_RGBA8);
  ASSERT_TRUE(resInsert(currentResources, first));
  setText(node, "Texture", "images/a");
  EXPECT_EQ(node->txtOutput->record, first);
  log->take();
  auto* second = new TextureResource("images/a");
  second->texture = txtCreate("a2", TEXTURE_2D, 8, 8, IMAGE_TYPE_RGBA8);
  remove_resource(first);
  txtRelease(first->texture);
  delete first;
  ASSERT_TRUE(resInsert(currentResources, second));
  frame(node);
  EXPECT_EQ(node->txtOutput->record, second);
  EXPECT_EQ(log->take(), Names{"txt"});

  // A name that belongs to another type publishes nothing, with the lookup's warning.
  ImageBufferResource* buffer = add_image_buffer_resource("buffer");
  setText(node, "Texture", "buffer");
  EXPECT_EQ(node->txtOutput->record, nullptr);
  setText(node, "Texture", "");
  EXPECT_EQ(node->txtOutput->record, nullptr);
  frame(node);
  EXPECT_EQ(node->txtOutput->record, nullptr);

  remove_resource(second);
  txtRelease(second->texture);
  delete second;
  remove_resource(buffer);
  delete buffer;
}

TEST_F(ResourceNodeTest, ImageBufferNodeFollowsItsBuffer) {
  auto* node = static_cast<resourceimagebufferfx*>(makeNode("ResourcImageBuffer", "RI"));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->typeIndex, 87);
  EXPECT_TRUE(node->IsProcessedOnDemand());
  const struct {
    const char* name;
    int type;
    int flags;
  } pins[] = {{"img", ResourceType_ImageBuffer, 0},
              {"txt color", ResourceType_Texture, 3},
              {"txt depth", ResourceType_Texture, 0}};
  ASSERT_EQ(node->outputs.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(node->outputs[i]->name, pins[i].name);
    EXPECT_EQ(node->outputs[i]->type, pins[i].type);
    EXPECT_EQ(node->outputs[i]->flags, pins[i].flags);
  }
  // Before its variables are loaded.
  EXPECT_EQ(node->imgOutput->record, nullptr);
  EXPECT_EQ(node->colorOutput->record, node->colorRecord);
  EXPECT_EQ(node->depthOutput->record, node->depthRecord);
  EXPECT_EQ(node->colorRecord->name, "<empty>/txt/color");
  EXPECT_EQ(node->depthRecord->name, "<empty>/txt/depth");
  EXPECT_EQ(node->colorRecord->texture, nullptr);
  EXPECT_EQ(node->depthRecord->texture, nullptr);
  EXPECT_FALSE(inMap(node->colorRecord));
  EXPECT_EQ(cvarTreeCurrent, &cvarTreeRoot);
  ChangeLog* log = watch({node->imgOutput, node->colorOutput, node->depthOutput});
  const Names all{"img", "txt color", "txt depth"};

  ImageBufferResource* b = add_image_buffer_resource("B");
  b->colour = txtCreate("B colour", TEXTURE_2D, 4, 4, IMAGE_TYPE_RGBA16F);
  b->depth = txtCreate("B depth", TEXTURE_2D, 4, 4, IMAGE_TYPE_DEPTH32);
  ImageBufferResource* c = add_image_buffer_resource("C");
  c->colour = txtCreate("C colour", TEXTURE_2D, 4, 4, IMAGE_TYPE_RGBA16F);

  setText(node, "Image Buffer", "B");
  EXPECT_EQ(node->imgOutput->record, b);
  EXPECT_EQ(node->colorRecord->name, "B/txt/color");
  EXPECT_EQ(node->depthRecord->name, "B/txt/depth");
  EXPECT_EQ(node->colorRecord->texture, b->colour);
  EXPECT_EQ(node->depthRecord->texture, b->depth);
  EXPECT_EQ(log->take(), all) << "every pin, in pin order";

  // Without a depth image: "txt depth" has no texture and keeps its name.
  setText(node, "Image Buffer", "C");
  EXPECT_EQ(node->colorRecord->name, "C/txt/color");
  EXPECT_EQ(node->colorRecord->texture, c->colour);
  EXPECT_EQ(node->depthRecord->name, "B/txt/depth");
  EXPECT_EQ(node->depthRecord->texture, nullptr);
  EXPECT_EQ(log->take(), all);

  setText(node, "Image Buffer", "B");
  log->take();
  frame(node);
  EXPECT_TRUE(log->take().empty()) << "nothing changed: nobody is told";

  // The producer re-creates its colour image (possibly at the old address): only "txt color"
  // changes.
  txtRelease(b->colour);
  b->colour = txtCreate("B colour 2", TEXTURE_2D, 8, 8, IMAGE_TYPE_RGBA16F);
  frame(node);
  EXPECT_EQ(node->colorRecord->texture, b->colour);
  EXPECT_EQ(node->depthRecord->texture, b->depth);
  EXPECT_EQ(log->take(), Names{"txt color"});

  // Renamed: the buffer stays linked; the own records take its new name.
  rename_resource(b, "B2");
  frame(node);
  EXPECT_EQ(node->imgOutput->record, b);
  EXPECT_EQ(node->colorRecord->name, "B2/txt/color");
  EXPECT_EQ(node->depthRecord->name, "B2/txt/depth");
  EXPECT_EQ(log->take(), (Names{"txt color", "txt depth"}));

  // Deleted: nothing of it is left on any pin.
  remove_resource(b);
  txtRelease(b->colour);
  txtRelease(b->depth);
  delete b;
  frame(node);
  EXPECT_EQ(node->imgOutput->record, nullptr);
  EXPECT_EQ(node->colorRecord->texture, nullptr);
  EXPECT_EQ(node->depthRecord->texture, nullptr);
  EXPECT_EQ(log->take(), all);

  // Found again once a buffer of that name exists, as the frame looks it up.
  ImageBufferResource* again = add_image_buffer_resource("B");
  again->colour = c->colour;
  frame(node);
  EXPECT_EQ(node->imgOutput->record, again);
  EXPECT_EQ(node->colorRecord->texture, c->colour);
  EXPECT_EQ(log->take(), (Names{"img", "txt color"}));

  // The node's processing comes first when a processed node depends on it.
  remove_resource(again);
  delete again;
  process_engine_component(nullptr, log, nullptr, 1);
  EXPECT_EQ(node->frameStamp, 1);
  EXPECT_EQ(node->imgOutput->record, nullptr);

  remove_resource(c);
  txtRelease(c->colour);
  delete c;
}

}  // namespace
