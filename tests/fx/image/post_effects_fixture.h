#pragma once
// Fixture of the post-effect tests: a renderer at a small reference size (RendererTest), an
// image source node whose rgba16f colour the test fills, and the image output node linked to it,
// so an effect runs as one step of the output node's chain, the way a project reaches it.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/image.h"
#include "engine/api/image_types.h"
#include "engine/api/texture_upload.h"
#include "engine/core/half.h"
#include "engine/graph/tags.h"
#include "engine/renderer/cached_textures.h"
#include "engine/scene/resource_records.h"
#include "fx/image/fx_image.h"
#include "fx/image/outputbufferfx.h"
#include "support/gpu/current_renderer.h"
#include "support/gpu/renderer_fixture.h"

// Four floats a pixel, rows in memory order (row 0 first).
using Rgba = std::vector<float>;

// A texture of rgba16f (or rgba32f) pixels given as four floats each.
inline TextureDesc* postEffectsUpload(const char* name, uint32_t width, uint32_t height, const Rgba& pixels,
                                      int type = IMAGE_TYPE_RGBA16F) {
  TextureDesc* t = txtCreate(name, TEXTURE_2D, width, height, type);
  CpuImage* image = imgCreate(width, height, type);
  for (size_t i = 0; i < pixels.size(); ++i) {
    if (type == IMAGE_TYPE_RGBA16F) {
      const uint16_t h = FloatToHalf(pixels[i]);
      std::memcpy(image->pixels + 2 * i, &h, 2);
    } else {
      std::memcpy(image->pixels + 4 * i, &pixels[i], 4);
    }
  }
  EXPECT_TRUE(txtUpdate(t, image));
  imgFree(image);
  return t;
}

// A node publishing an image buffer over a colour and a depth texture of its own, with or
// without a camera, kept out of presentation as the scene player's record is.
class PostEffectsSource : public EngineComponent {
 public:
  PostEffectsSource(const std::string& n, uint32_t w, uint32_t h)
      : EngineComponent(67, n), tree(n, nullptr), record(n + "/img", nullptr) {
    tree.owner = this;
    record.colour = txtCreate((n + "/color").c_str(), TEXTURE_2D, w, h, IMAGE_TYPE_RGBA16F);
    record.depth = txtCreate((n + "/depth").c_str(), TEXTURE_2D, w, h, IMAGE_TYPE_DEPTH32);
    record.excludedFromPresentation = true;
    img = AddOutputPin("img", ResourceType_ImageBuffer);
    img->record = &record;
    UpdatePinLists();
  }
  ~PostEffectsSource() override {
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

class PostEffectsTest : public RendererTest {
 protected:
  static constexpr int kWidth = 32, kHeight = 16;
  // The renderer (and its depth) at `width` x `height`.
  explicit PostEffectsTest(int width = kWidth, int height = kHeight)
      : RendererTest({.width = width, .height = height}) {}

  void prepare() override { fx_image_install(); }
  void SetUp() override {
    RendererTest::SetUp();
    if (HasFatalFailure()) return;
    componentTagIndices.clear();
    makeChain(kWidth, kHeight);
  }
  void TearDown() override {
    gpu_finish();
    cachedTexturesReleaseAll();
    componentTagIndices.clear();
    for (TextureResource* r : textureRecords) {
      remove_resource(r);
      txtRelease(r->texture);
      delete r;
    }
    textureRecords.clear();
    RendererTest::TearDown();
  }

  // The source and the output node over a source of that size (the reference size follows).
  void makeChain(int width, int height) {
    referenceWidth = width;
    referenceHeight = height;
    source = new PostEffectsSource("Source", uint32_t(width), uint32_t(height));
    component_list_append(source);
    output = static_cast<outputbufferfx*>(outputbufferfx::Create("Output"));
    component_list_append(output);
    output->imgInput->links.push_back(source->img->id);
    output->RebuildDependencies();
  }

  // A new effect node of the class, linked last into the output node's chain.
  template <class Effect>
  Effect* effect(const std::string& name) {
    auto* node = static_cast<Effect*>(Effect::Create(name));
    component_list_append(node);
    EXPECT_EQ(node->post->record, &node->hooks);
    output->postInput->links.push_back(node->post->id);
    return node;
  }

  // The source's colour.
  void fillSource(const Rgba& pixels) {
    TextureDesc* t = source->record.colour;
    CpuImage* image = imgCreate(t->width, t->height, IMAGE_TYPE_RGBA16F);
    for (size_t i = 0; i < pixels.size(); ++i) {
      const uint16_t h = FloatToHalf(pixels[i]);
      std::memcpy(image->pixels + 2 * i, &h, 2);
    }
    ASSERT_TRUE(txtUpdate(t, image));
    imgFree(image);
  }

  // A texture resource of the project under `name`, freed at the end.
  TextureResource* addTexture(const std::string& name, uint32_t w, uint32_t h, const Rgba& pixels) {
    auto* r = new TextureResource(name);
    r->texture = postEffectsUpload(name.c_str(), w, h, pixels, IMAGE_TYPE_RGBA32F);
    resInsert(currentResources, r);
    textureRecords.push_back(r);
    return r;
  }

  // One frame of the output node: the chain over the source; the presented colour read back.
  Rgba run() {
    cachedTexturesReleaseAll();
    output->Render(frameContextOfGlobals(Timestep{1.0f, 1.0f / 60.0f, 0}));
    gpu_finish();
    EXPECT_NE(output->output->colour, nullptr);
    return output->output->colour ? readHalf4(output->output->colour) : Rgba{};
  }

  // The pixels of a source of the fixture's size made by f(x, y) -> rgba.
  template <class F>
  static Rgba pattern(int width, int height, F f) {
    Rgba out;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const std::array<float, 4> c = f(x, y);
        out.insert(out.end(), c.begin(), c.end());
      }
    return out;
  }
  static const float* at(const Rgba& image, int width, int x, int y) { return &image[(size_t(y) * width + x) * 4]; }

  PostEffectsSource* source = nullptr;
  outputbufferfx* output = nullptr;
  std::vector<TextureResource*> textureRecords;
};
