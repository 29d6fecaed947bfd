#pragma once
// The post effects' pixel tests: the repository's shaders in the asset folder, a project at a
// small reference size, a node publishing an HDR image buffer of the test's pixels, and the image
// output node linked to it. Effects are made through the registry, as a graph file makes them,
// and linked to the output node's "post" input in the order added; a frame of the output node
// then runs the chain, and the image it publishes is read back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/image.h"
#include "engine/api/image_types.h"
#include "engine/api/texture_upload.h"
#include "engine/core/half.h"
#include "engine/graph/registry.h"
#include "engine/renderer/cached_textures.h"
#include "fx/image/fx_image.h"
#include "fx/image/outputbufferfx.h"
#include "support/gpu/current_renderer.h"
#include "support/gpu/renderer_fixture.h"

// A node publishing one image buffer on "img" over an rgba16f colour texture of its own, kept
// out of presentation as the scene player's record is.
class PostGradeImageSource : public EngineComponent {
 public:
  PostGradeImageSource(const std::string& n, uint32_t width, uint32_t height)
      : EngineComponent(67, n), tree(n, nullptr), record(n + "/img", nullptr) {
    tree.owner = this;
    record.colour = txtCreate((n + "/color").c_str(), TEXTURE_2D, width, height, IMAGE_TYPE_RGBA16F);
    record.depth = txtCreate((n + "/depth").c_str(), TEXTURE_2D, width, height, IMAGE_TYPE_DEPTH32);
    record.excludedFromPresentation = true;
    img = AddOutputPin("img", ResourceType_ImageBuffer);
    img->record = &record;
    UpdatePinLists();
  }
  ~PostGradeImageSource() override {
    txtRelease(record.colour);
    txtRelease(record.depth);
  }
  CvarTreeNode* GetCvarTree() override { return &tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}

  // Four floats a pixel, rows from the top.
  void upload(const std::vector<float>& rgba) {
    const TextureDesc* t = record.colour;
    ASSERT_EQ(rgba.size(), size_t(t->width) * t->height * 4);
    CpuImage* image = imgCreate(t->width, t->height, IMAGE_TYPE_RGBA16F);
    auto* halves = reinterpret_cast<uint16_t*>(image->pixels);
    for (size_t i = 0; i < rgba.size(); ++i) halves[i] = FloatToHalf(rgba[i]);
    EXPECT_TRUE(txtUpdate(record.colour, image));
    imgFree(image);
  }

  CvarTreeNode tree;
  ImageBufferResource record;
  OutputPin* img = nullptr;
};

class PostGradeTest : public RendererTest {
 protected:
  static Setup setup(int width, int height) {
    Setup s;
    s.width = width;
    s.height = height;
    s.project = "post";
    s.assets = {"shaders"};
    s.programs = false;
    s.indirectBuilders = false;
    return s;
  }
  // The reference size, which the source image and the chain's targets take.
  explicit PostGradeTest(int width = 32, int height = 16)
      : RendererTest(setup(width, height)), imageWidth(width), imageHeight(height) {}

  void prepare() override { fx_image_install(); }

  void SetUp() override {
    RendererTest::SetUp();
    if (HasFatalFailure()) return;
    source = new PostGradeImageSource("Source", uint32_t(imageWidth), uint32_t(imageHeight));
    component_list_append(source);
    output = static_cast<outputbufferfx*>(makeNode("OutputBuffer", "Output"));
    ASSERT_NE(output, nullptr);
    output->imgInput->links.push_back(source->img->id);
    output->RebuildDependencies();
  }

  // A node of the registry's type, appended to the project as a graph file's load appends it.
  EngineComponent* makeNode(const char* typeName, const std::string& name) {
    const ComponentTypeInfo* info = component_registry_find(typeName);
    EngineComponent* node = info ? component_registry_create(*info, name) : nullptr;
    EXPECT_NE(node, nullptr) << typeName;
    if (node) component_list_append(node);
    return node;
  }
  // An effect of the registry's type, linked last into the output node's chain.
  template <typename Effect>
  Effect* addEffect(const char* typeName, const std::string& name) {
    auto* effect = static_cast<Effect*>(makeNode(typeName, name));
    if (!effect) return nullptr;
    OutputPin* post = nullptr;
    for (OutputPin* pin : effect->outputs)
      if (pin->name == "post") post = pin;
    EXPECT_NE(post, nullptr) << typeName << " publishes no \"post\" pin";
    if (post) output->postInput->links.push_back(post->id);
    return effect;
  }
  static void set(EngineComponent* node, const char* cvar, std::vector<float> v) {
    Cvar* c = CvarTreeFindVariable(cvar, node->GetCvarTree());
    ASSERT_NE(c, nullptr) << cvar;
    for (size_t i = 0; i < v.size() && i < 4; ++i) c->value[i] = v[i];
  }

  // One frame of the output node; the image it publishes, four floats a pixel, rows from the top.
  std::vector<float> renderFrame() {
    cachedTexturesReleaseAll();
    output->Render(frameContextOfGlobals());
    gpu_finish();
    if (!output->output->colour) return {};
    return readHalf4(output->output->colour);
  }

  float at(const std::vector<float>& image, int x, int y, int channel) const {
    return image[(size_t(y) * imageWidth + size_t(x)) * 4 + size_t(channel)];
  }

  const int imageWidth, imageHeight;
  PostGradeImageSource* source = nullptr;
  outputbufferfx* output = nullptr;
};
