// The user interface's renderer on lavapipe with validation: the library's draw data drawn into a
// render pass over an rgba8 target with every draw command's own texture, read back.
//
// One draw list holds two 2 x 2 textures, shown with ui_draw_texture (alpha forced to one) and
// ui_draw_texture_by_id (alpha as stored), a clipped copy and a line of text in the font atlas.
// The target is cleared to transparent black, so a stored alpha a shows as (rgb x a, a).
#include <gtest/gtest.h>

#include <imgui.h>

#include <cmath>
#include <vector>

#include "app/ui_renderer.h"
#include "app/window.h"
#include "editor/ui_textures.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_texture.h"
#include "engine/api/image.h"
#include "engine/api/image_types.h"
#include "engine/api/render_context.h"
#include "engine/api/texture_upload.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/gpu_fixture.h"

namespace {

constexpr uint32_t kW = 64, kH = 32;

// Texel (x, y) of the two textures, rows from the first stored.
const Rgba8 kA[2][2] = {{{200, 0, 0, 100}, {0, 200, 0, 100}}, {{0, 0, 200, 100}, {200, 200, 0, 100}}};
const Rgba8 kB[2][2] = {{{255, 255, 255, 51}, {255, 0, 255, 255}}, {{0, 255, 255, 153}, {255, 128, 0, 204}}};

TextureDesc* makeTexture(const char* name, const Rgba8 (&texels)[2][2]) {
  TextureDesc* t = txtCreate(name, TEXTURE_2D, 2, 2, IMAGE_TYPE_RGBA8);
  std::vector<uint8_t> pixels;
  for (const auto& row : texels)
    for (const Rgba8& p : row) pixels.insert(pixels.end(), {p.r, p.g, p.b, p.a});
  CpuImage image;
  image.pixels = pixels.data();
  image.width = image.height = 2;
  image.type = IMAGE_TYPE_RGBA8;
  EXPECT_TRUE(txtUpdate(t, &image));
  return t;
}

class UiRendererTest : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    if (HasFatalFailure()) return;
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(float(kW), float(kH));
    io.DeltaTime = 1.0f / 60.0f;
    io.Fonts->AddFontDefault();
    ASSERT_TRUE(uiRendererInit());
    ASSERT_TRUE(uiRendererCreateFontsTexture());
    makeRenderPass();
  }
  void TearDown() override {
    gpu_finish();
    VkDevice device = gfxDevice();
    if (framebuffer) vkDestroyFramebuffer(device, framebuffer, nullptr);
    if (renderPass) vkDestroyRenderPass(device, renderPass, nullptr);
    for (TextureDesc* t : textures) txtRelease(t);
    uiRendererShutdown();
    ImGui::DestroyContext();
    GpuTest::TearDown();
  }

  // An rgba8 target with a render pass like the swapchain's (cleared, subpass 0), kept in the
  // colour-attachment layout so the texture layer's tracking stays true.
  void makeRenderPass() {
    target = txtCreate("ui target", TEXTURE_2D, kW, kH, IMAGE_TYPE_RGBA8);
    textures.push_back(target);
    VkAttachmentDescription colour{};
    colour.format = VK_FORMAT_R8G8B8A8_UNORM;
    colour.samples = VK_SAMPLE_COUNT_1_BIT;
    colour.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    colour.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    colour.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    colour.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    colour.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &ref;
    VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    info.attachmentCount = 1;
    info.pAttachments = &colour;
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    ASSERT_EQ(vkCreateRenderPass(gfxDevice(), &info, nullptr, &renderPass), VK_SUCCESS);
    VkImageView view = txtGetView(target->id, {0, 1, -1, VIEW_STORAGE});
    VkFramebufferCreateInfo fb{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    fb.renderPass = renderPass;
    fb.attachmentCount = 1;
    fb.pAttachments = &view;
    fb.width = kW;
    fb.height = kH;
    fb.layers = 1;
    ASSERT_EQ(vkCreateFramebuffer(gfxDevice(), &fb, nullptr, &framebuffer), VK_SUCCESS);
  }

  // The present path's steps after the editor built its frame: the shown textures to the
  // shader-read layout, the library's render step, the pass over the cleared target.
  std::vector<uint8_t> renderFrame() {
    transitionUiTextures(gfxContext().uiTextures);
    ImGui::Render();
    {
      RenderContext context;
      BeginRender(context);
      ImageTransition(context, txtTableGet(target->id), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                      VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
      const VkClearValue clear{};
      VkRenderPassBeginInfo begin{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
      begin.renderPass = renderPass;
      begin.framebuffer = framebuffer;
      begin.renderArea.extent = {kW, kH};
      begin.clearValueCount = 1;
      begin.pClearValues = &clear;
      vkCmdBeginRenderPass(context.cmd(), &begin, VK_SUBPASS_CONTENTS_INLINE);
      uiRendererDraw(ImGui::GetDrawData(), context.cmd(), renderPass);
      vkCmdEndRenderPass(context.cmd());
      EndRender(context);
    }
    std::vector<uint8_t> pixels = gpu_read_texture(target->id);
    gfxAdvanceFrame();
    return pixels;
  }

  TextureDesc* target = nullptr;
  std::vector<TextureDesc*> textures;
  VkRenderPass renderPass = VK_NULL_HANDLE;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
};

::testing::AssertionResult near(const Rgba8& got, const Rgba8& want, int tolerance) {
  if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
      std::abs(got.b - want.b) <= tolerance && std::abs(got.a - want.a) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << int(got.r) << "," << int(got.g) << "," << int(got.b) << ","
                                       << int(got.a) << "; want " << int(want.r) << "," << int(want.g) << ","
                                       << int(want.b) << "," << int(want.a);
}

// Each texture in its 16 x 16 rectangle, one 8 x 8 block per texel: v flipped, so the texture's
// second row is on top; the first with alpha one, the second with its stored alpha. A copy of the
// first clipped to its left half, text in the font, and transparent black everywhere else.
TEST_F(UiRendererTest, DrawsEveryCommandWithItsOwnTexture) {
  TextureDesc* a = makeTexture("ui a", kA);
  TextureDesc* b = makeTexture("ui b", kB);
  textures.push_back(a);
  textures.push_back(b);

  ImGui::NewFrame();
  ImDrawList* list = ImGui::GetBackgroundDrawList();
  const ImTextureID font = ImGui::GetIO().Fonts->TexID;
  ASSERT_NE(font, nullptr);
  ui_draw_texture(list, a, ImVec2(0, 0), ImVec2(16, 16), ImVec2(0, 0), ImVec2(1, 1));
  EXPECT_EQ(list->_CmdHeader.TextureId, font) << "the list's texture is the font's again";
  ui_draw_texture_by_id(list, b->id, ImVec2(16, 0), ImVec2(32, 16), ImVec2(0, 0), ImVec2(1, 1));
  list->PushClipRect(ImVec2(0, 16), ImVec2(8, 32));
  ui_draw_texture(list, a, ImVec2(0, 16), ImVec2(16, 32), ImVec2(0, 0), ImVec2(1, 1));
  list->PopClipRect();
  list->AddText(ImVec2(34, 8), IM_COL32_WHITE, "Mg#");
  // Nothing is added for what cannot be shown: no texture, an unknown id, integers (a float
  // sampler cannot read them), a volume.
  TextureDesc* integers = txtCreate("ui integers", TEXTURE_2D, 2, 2, IMAGE_TYPE_R32UI);
  TextureDesc* volume = txtCreate("ui volume", TEXTURE_3D, 2, 2, IMAGE_TYPE_RGBA8);
  textures.push_back(integers);
  textures.push_back(volume);
  const int commands = list->CmdBuffer.Size, vertices = list->VtxBuffer.Size;
  ui_draw_texture(list, nullptr, ImVec2(0, 0), ImVec2(4, 4), ImVec2(0, 0), ImVec2(1, 1));
  ui_draw_texture_by_id(list, 0x7fff0001, ImVec2(0, 0), ImVec2(4, 4), ImVec2(0, 0), ImVec2(1, 1));
  ui_draw_texture(list, integers, ImVec2(0, 0), ImVec2(4, 4), ImVec2(0, 0), ImVec2(1, 1));
  ui_draw_texture_by_id(list, volume->id, ImVec2(0, 0), ImVec2(4, 4), ImVec2(0, 0), ImVec2(1, 1));
  EXPECT_EQ(list->VtxBuffer.Size, vertices);
  EXPECT_EQ(list->CmdBuffer.Size, commands);
  EXPECT_EQ(gfxContext().uiTextures.count(a->id), 1u);
  EXPECT_EQ(gfxContext().uiTextures.count(b->id), 1u);

  const std::vector<uint8_t> pixels = renderFrame();
  writePng("ui_renderer.png", pixels, kW, kH);

  // Texel (tx, ty) lands in the block with row 1 on top; `at` 1 or 6 pixels into it (with the
  // nearest sampler the block is one colour up to its edges).
  auto block = [&](int x0, int y0, int tx, int ty, int at = 4) {
    return pixelAt(pixels, kW, uint32_t(x0 + tx * 8 + at), uint32_t(y0 + (1 - ty) * 8 + at));
  };
  for (int ty = 0; ty < 2; ++ty)
    for (int tx = 0; tx < 2; ++tx)
      for (int at : {1, 6}) {
        SCOPED_TRACE(::testing::Message() << "texel " << tx << ", " << ty << ", " << at << " pixels in");
        const Rgba8 ta = kA[ty][tx], tb = kB[ty][tx];
        EXPECT_TRUE(near(block(0, 0, tx, ty, at), Rgba8{ta.r, ta.g, ta.b, 255}, 0)) << "alpha forced to one";
        auto scaled = [&](uint8_t c) { return uint8_t(std::lround(c * tb.a / 255.0)); };
        EXPECT_TRUE(near(block(16, 0, tx, ty, at), Rgba8{scaled(tb.r), scaled(tb.g), scaled(tb.b), tb.a}, 1))
            << "alpha as stored";
      }
  // The clipped copy: its left column only.
  EXPECT_TRUE(near(block(0, 16, 0, 1), Rgba8{kA[1][0].r, kA[1][0].g, kA[1][0].b, 255}, 0));
  EXPECT_TRUE(near(block(0, 16, 0, 0), Rgba8{kA[0][0].r, kA[0][0].g, kA[0][0].b, 255}, 0));
  for (uint32_t y = 16; y < 32; ++y)
    for (uint32_t x = 8; x < 32; ++x)
      ASSERT_TRUE(near(pixelAt(pixels, kW, x, y), Rgba8{0, 0, 0, 0}, 0)) << x << "," << y;
  // Text: white glyph pixels to the right of the textures, nothing above or below the line.
  int lit = 0;
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 32; x < kW; ++x) {
      const Rgba8 p = pixelAt(pixels, kW, x, y);
      if (p.a > 0) {
        ++lit;
        EXPECT_EQ(p.r, p.g);
        EXPECT_EQ(p.g, p.b);
        EXPECT_GE(y, 8u);
        EXPECT_LT(y, 8u + 14u);
      }
    }
  EXPECT_GT(lit, 20) << "the font atlas is bound for the text";
}

// A cube shows its first face through the same 2D sampler (the validation layer checks the view).
TEST_F(UiRendererTest, ACubeShowsItsFirstFace) {
  TextureDesc* cube = txtCreate("ui cube", TEXTURE_CUBE, 2, 2, IMAGE_TYPE_RGBA8);
  textures.push_back(cube);
  const float colour[4] = {0.2f, 0.4f, 0.6f, 1.0f};
  txtClearColor(cube->id, colour);
  ImGui::NewFrame();
  ui_draw_texture(ImGui::GetBackgroundDrawList(), cube, ImVec2(0, 0), ImVec2(8, 8), ImVec2(0, 0), ImVec2(1, 1));
  const std::vector<uint8_t> pixels = renderFrame();
  EXPECT_TRUE(near(pixelAt(pixels, kW, 4, 4), Rgba8{51, 102, 153, 255}, 1));
  EXPECT_TRUE(near(pixelAt(pixels, kW, 12, 4), Rgba8{0, 0, 0, 0}, 0));
}

// Lists, vertex offsets and the frame's storage: a second list after the first (its vertices
// and indices start past the first list's) draws in place, and an empty frame draws nothing.
TEST_F(UiRendererTest, SecondListAndEmptyFrame) {
  TextureDesc* a = makeTexture("ui a", kA);
  textures.push_back(a);

  ImGui::NewFrame();
  ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(8, 8), IM_COL32(10, 20, 30, 255));
  ui_draw_texture(ImGui::GetForegroundDrawList(), a, ImVec2(40, 16), ImVec2(56, 32), ImVec2(0, 0), ImVec2(1, 1));
  std::vector<uint8_t> pixels = renderFrame();
  EXPECT_TRUE(near(pixelAt(pixels, kW, 4, 4), Rgba8{10, 20, 30, 255}, 0));
  EXPECT_TRUE(near(pixelAt(pixels, kW, 44, 20), Rgba8{kA[1][0].r, kA[1][0].g, kA[1][0].b, 255}, 0));
  EXPECT_TRUE(near(pixelAt(pixels, kW, 52, 28), Rgba8{kA[0][1].r, kA[0][1].g, kA[0][1].b, 255}, 0));
  EXPECT_EQ(ImGui::GetDrawData()->CmdListsCount, 2);

  ImGui::NewFrame();
  pixels = renderFrame();
  EXPECT_EQ(countPixels(pixels, Rgba8{0, 0, 0, 0}), int(kW * kH));
}

}  // namespace
