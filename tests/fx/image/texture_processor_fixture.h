#pragma once
// The texture processor tests: the repository's shaders in the asset folder, a project at a small
// reference size, and nodes publishing textures of the test's values on a "txt" pin, as a texture
// generator publishes its target. Processors are made through the registry, as a graph file makes
// them, and linked to those pins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/image.h"
#include "engine/api/image_types.h"
#include "engine/api/texture_upload.h"
#include "engine/core/half.h"
#include "engine/graph/registry.h"
#include "fx/image/fx_image.h"
#include "support/gpu/renderer_fixture.h"

// A node publishing one texture record on its "txt" output.
class TexMergeSource : public EngineComponent {
 public:
  TexMergeSource(const std::string& n, uint32_t width, uint32_t height, int imageType)
      : EngineComponent(67, n), tree(n, nullptr), record(n + "/txt") {
    tree.owner = this;
    record.texture = txtCreate((n + "/texture").c_str(), TEXTURE_2D, width, height, imageType);
    txt = AddOutputPin("txt", ResourceType_Texture);
    txt->record = &record;
    UpdatePinLists();
  }
  ~TexMergeSource() override { txtRelease(record.texture); }
  CvarTreeNode* GetCvarTree() override { return &tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}

  // Every texel `value` in every channel (r16f or rgba8 textures).
  void fill(float value) {
    const TextureDesc* t = record.texture;
    CpuImage* image = imgCreate(t->width, t->height, t->type);
    const size_t texels = size_t(t->width) * t->height;
    if (t->type == IMAGE_TYPE_R16F) {
      auto* halves = reinterpret_cast<uint16_t*>(image->pixels);
      for (size_t i = 0; i < texels; ++i) halves[i] = FloatToHalf(value);
    } else {
      ASSERT_EQ(t->type, IMAGE_TYPE_RGBA8);
      for (size_t i = 0; i < texels * 4; ++i) image->pixels[i] = uint8_t(value * 255.0f + 0.5f);
    }
    EXPECT_TRUE(txtUpdate(record.texture, image));
    imgFree(image);
  }

  CvarTreeNode tree;
  TextureResource record;
  OutputPin* txt = nullptr;
};

class TexMergeTest : public RendererTest {
 protected:
  static Setup setup() {
    Setup s;
    s.width = 32;
    s.height = 16;
    s.project = "tex";
    s.assets = {"shaders"};
    s.programs = false;
    s.indirectBuilders = false;
    return s;
  }
  TexMergeTest() : RendererTest(setup()) {}

  void prepare() override { fx_image_install(); }

  // A node of the registry's type, appended to the project as a graph file's load appends it.
  EngineComponent* makeNode(const char* typeName, const std::string& name) {
    const ComponentTypeInfo* info = component_registry_find(typeName);
    EngineComponent* node = info ? component_registry_create(*info, name) : nullptr;
    EXPECT_NE(node, nullptr) << typeName;
    if (node) component_list_append(node);
    return node;
  }
  TexMergeSource* makeSource(const std::string& name, uint32_t w, uint32_t h, int type, float value) {
    auto* source = new TexMergeSource(name, w, h, type);
    component_list_append(source);
    source->fill(value);
    return source;
  }
  // Sets the cvar's first channels and tells the node, as the inspector does.
  static void set(EngineComponent* node, const char* cvar, std::vector<float> v) {
    Cvar* c = CvarTreeFindVariable(cvar, node->GetCvarTree());
    ASSERT_NE(c, nullptr) << cvar;
    for (size_t i = 0; i < v.size() && i < 4; ++i) c->value[i] = v[i];
    node->VariableChanged(c);
  }
  // Links the input to the output pin, as the editor does.
  static void link(EngineComponent* node, InputPin* input, OutputPin* from) {
    input->links = {from->id};
    node->InputConnected(input->id);
  }
  static void unlink(EngineComponent* node, InputPin* input) {
    input->links.clear();
    node->InputDisconnected(input->id);
  }
  // The texels of an r16f texture as floats, rows from the top.
  static std::vector<float> readR16f(const TextureDesc* t) {
    const std::vector<uint8_t> bytes = gpu_read_texture(t->id);
    std::vector<float> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
      uint16_t h;
      std::memcpy(&h, &bytes[i * 2], 2);
      out[i] = HalfToFloat(h);
    }
    return out;
  }
};
