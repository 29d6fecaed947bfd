// Framebuffer validation and the framebuffer stack (no GPU needed: only descriptions).
#include <gtest/gtest.h>

#include "engine/api/grd_framebuffer.h"
#include "support/gpu/gpu_fixture.h"

namespace {

TextureDesc desc(uint32_t w, uint32_t h, int type) {
  TextureDesc d;
  txtDescInit(d, TEXTURE_2D);
  d.width = w;
  d.height = h;
  d.type = type;
  return d;
}

TEST(Framebuffer, ValidationTable) {
  TextureDesc c1920 = desc(1920, 1080, IMAGE_TYPE_RGBA8), c960 = desc(960, 540, IMAGE_TYPE_RGBA16F),
              c1024 = desc(1024, 1024, IMAGE_TYPE_RGBA8), d1920 = desc(1920, 1080, IMAGE_TYPE_DEPTH32),
              d512 = desc(512, 512, IMAGE_TYPE_DEPTH24), ds = desc(800, 600, IMAGE_TYPE_DEPTH32_STENCIL8),
              s8 = desc(640, 480, IMAGE_TYPE_STENCIL8);
  struct Slot {
    int slot;
    TextureDesc* tex;
    int shift;
  };
  struct Case {
    const char* what;
    std::vector<Slot> slots;
    uint32_t width, height;
    std::vector<int> active;
    const char* error;  // null: nothing logged
  } cases[] = {
      {"two colours: the smaller wins", {{2, &c1920, 0}, {3, &c960, 0}}, 960, 540, {2, 3}, nullptr},
      {"mip shift divides the size", {{2, &c1024, 2}}, 256, 256, {2}, nullptr},
      {"depth counts at full size", {{0, &d512, 0}, {2, &c1920, 0}}, 512, 512, {2}, nullptr},
      {"colour slots in slot order", {{5, &c960, 0}, {2, &c1920, 0}, {4, &c1920, 0}}, 960, 540, {2, 4, 5}, nullptr},
      {"depth-stencil in both depth and stencil slots", {{0, &ds, 0}, {1, &ds, 0}}, 800, 600, {}, nullptr},
      {"stencil type in the stencil slot", {{1, &s8, 0}, {0, &d1920, 0}}, 640, 480, {}, nullptr},
      {"colour in the depth slot is logged and still counts", {{0, &c960, 0}}, 960, 540, {},
       "Trying to bind COLOR texture to DEPTH attachment:fb"},
      {"depth in the stencil slot", {{1, &d1920, 0}}, 1920, 1080, {}, "Trying to bind texturetype 3 to STENCIL attachment:fb"},
      {"depth in a colour slot", {{3, &d512, 0}}, 512, 512, {3}, "Trying to bind DEPTH/STENCIL texture to COLOR attachment:fb"},
      {"stencil in a colour slot", {{2, &s8, 0}}, 640, 480, {2}, "Trying to bind DEPTH/STENCIL texture to COLOR attachment:fb"},
      {"no attachments keep the size of a new framebuffer", {}, 0, 0, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    GFXAPI::Framebuffer* fb = fbCreate("fb");
    EXPECT_EQ(fb->dirty, 1);
    for (const Slot& s : c.slots) {
      EXPECT_TRUE(fbAttach(fb, s.slot, s.tex));
      fb->slots[s.slot].mipShift = s.shift;
    }
    EXPECT_TRUE(setcurrent(fb));
    EXPECT_EQ(fb->dirty, 0);
    EXPECT_EQ(fb->width, c.width);
    EXPECT_EQ(fb->height, c.height);
    EXPECT_EQ(std::vector<int>(fb->activeColorSlots, fb->activeColorSlots + fb->activeColorCount), c.active);
    if (c.error) {
      EXPECT_EQ(log.count(c.error), 1) << log.text();
      EXPECT_NE(log.text().find("setcurrent"), std::string::npos);
    } else {
      EXPECT_EQ(log.text(), "");
    }
    delete fb;
  }
}

TEST(Framebuffer, EmptiedSlotsKeepThePreviousSizeAndLimitsCap) {
  TextureDesc c = desc(1920, 1080, IMAGE_TYPE_RGBA8);
  GFXAPI::Framebuffer* fb = fbCreate("limits");
  fbAttach(fb, FB_SLOT_COLOR0, &c);
  setcurrent(fb);
  fbAttach(fb, FB_SLOT_COLOR0, nullptr);
  setcurrent(fb);
  EXPECT_EQ(fb->width, 1920u);
  EXPECT_EQ(fb->activeColorCount, 0);
  struct {
    uint32_t limit, width;
  } cases[] = {{960, 960}, {4096, 1920}, {0, 1920}};
  for (auto& l : cases) {
    fb->widthLimit = l.limit;
    fb->heightLimit = l.limit;
    EXPECT_EQ(fbGetWidth(fb), l.width);
    EXPECT_EQ(fbGetHeight(fb), l.limit && l.limit < 1080 ? l.limit : 1080u);
  }
  EXPECT_FALSE(fbAttach(nullptr, 2, &c));
  EXPECT_TRUE(setcurrent(nullptr));
  delete fb;
}

TEST(Framebuffer, AttachingToTheCurrentOneValidatesAtOnce) {
  TextureDesc a = desc(64, 32, IMAGE_TYPE_RGBA8);
  GFXAPI::Framebuffer* fb = fbCreate("current");
  currentFramebuffer = fb;
  fbAttach(fb, FB_SLOT_COLOR1, &a);
  EXPECT_EQ(fb->dirty, 0);
  EXPECT_EQ(fb->width, 64u);
  currentFramebuffer = nullptr;
  delete fb;
}

TEST(Framebuffer, StackOverflowAndUnderflow) {
  TextureDesc a = desc(8, 8, IMAGE_TYPE_RGBA8);
  GFXAPI::Framebuffer* fbs[8];
  for (int i = 0; i < 8; ++i) fbs[i] = fbCreate(("fb" + std::to_string(i)).c_str());
  ASSERT_EQ(fbStackDepth(), 0);
  {
    LogCapture log;
    fbPop();  // nothing saved: names the bottom, "<default>" when it is null
    EXPECT_EQ(log.count("Framebuffer stack underflow! (current bottom:<default>)"), 1) << log.text();
  }
  currentFramebuffer = nullptr;
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(fbPush(), currentFramebuffer);
    currentFramebuffer = fbs[i];
  }
  EXPECT_EQ(fbStackDepth(), 7);
  {
    LogCapture log;
    fbPush();  // the eighth saves nothing
    EXPECT_EQ(fbStackDepth(), 7);
    EXPECT_EQ(log.count("Framebuffer stack overflow! (current top:fb5)"), 1) << log.text();
    EXPECT_NE(log.text().find("fbPush"), std::string::npos);
  }
  // Pops restore in reverse order and validate what they restore.
  fbAttach(fbs[5], FB_SLOT_COLOR0, &a);
  for (int i = 6; i >= 0; --i) {
    fbPop();
    EXPECT_EQ(currentFramebuffer, i == 0 ? nullptr : fbs[i - 1]);
  }
  EXPECT_EQ(fbs[5]->dirty, 0);
  EXPECT_EQ(fbs[5]->width, 8u);
  EXPECT_EQ(fbStackDepth(), 0);
  for (auto* fb : fbs) delete fb;
}

}  // namespace

// Frame logic is tested without a GPU: with no device the layer records nothing and holds on.
#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_context.h"
#include "engine/api/render_context.h"

namespace {
TEST(GpuLayerWithoutDevice, EverythingIsInert) {
  ASSERT_FALSE(gfxReady());
  {
    RenderContext root;
    EXPECT_TRUE(BeginRender(root));
    EXPECT_EQ(currentRenderContext, &root);
    EXPECT_EQ(root.cmd(), nullptr);
    GpuProfilerScope scope("NoDevice");
    GpuBuffer* b = gpubufferCreate("no device", 64);
    EXPECT_EQ(b->id, 0u);
    ASSERT_NE(b->hostCopy, nullptr);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    gpubufferUpdate(b, 0, 4, bytes);
    gpubufferUpdateRange(root, b, 0, 4, bytes);
    gpubufferFill(b);
    gpubufferDestroy(b);
    TextureDesc* t = txtCreate("no device", TEXTURE_2D, 4, 4, IMAGE_TYPE_RGBA8);
    EXPECT_EQ(t->id, 0u);
    const float c[4] = {1, 1, 1, 1};
    ClearColor(root, t->id, c);
    txtRelease(t);
    EndRender(root);
  }
  EXPECT_EQ(currentRenderContext, nullptr);
  gfxAdvanceFrame();
  EXPECT_EQ(txtFallbackWhite(), nullptr);
}
}  // namespace
