// Framebuffer validation and the framebuffer stack (no GPU needed: only descriptions).
#include <gtest/gtest.h>

#include "engine/api/grd_framebuffer.h"
#include "support/gpu/gpu_fixture.h"

namespace {

// Builds only a 2D texture description. No GPU image is created, so these tests can run without a
// device.
TextureDesc desc(uint32_t w, uint32_t h, int type) {
  TextureDesc d;
  txtDescInit(d, TEXTURE_2D);
  d.width = w;
  d.height = h;
  d.type = type;
  return d;
}

// Each case attaches textures, then validates with setcurrent. It checks that the size is the
// smallest attached extent, that the colour slots are listed in ascending order, and that the
// expected error is logged exactly once. Slot 0 takes depth, slot 1 stencil, and slots 2 and up
// take colour.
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
    // A new framebuffer starts dirty, and setcurrent validates it and clears the flag.
    EXPECT_EQ(fb->dirty, 1);
    for (const Slot& s : c.slots) {
      EXPECT_TRUE(fbAttach(fb, s.slot, s.tex));
      // The mip shift is written straight into the slot after attaching. A 1024 texture with a
      // shift of 2 gives 1024 >> 2 = 256.
      fb->slots[s.slot].mipShift = s.shift;
    }
    EXPECT_TRUE(setcurrent(fb));
    EXPECT_EQ(fb->dirty, 0);
    EXPECT_EQ(fb->width, c.width);
    EXPECT_EQ(fb->height, c.height);
    // Attaching slots 5, 2 and 4 in that order yields active colour slots {2, 4, 5}. Depth and
    // stencil attachments never appear in this list.
    EXPECT_EQ(std::vector<int>(fb->activeColorSlots, fb->activeColorSlots + fb->activeColorCount), c.active);
    if (c.error) {
      EXPECT_EQ(log.count(c.error), 1) << log.text();
      // A mismatched attachment is reported during validation, so the message names setcurrent.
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
  // Emptying the only slot leaves the previous 1920 x 1080 size in place, with no active colour
  // slots.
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
  // Attaching to a null framebuffer fails. Setting null as current succeeds and selects the
  // default framebuffer.
  EXPECT_FALSE(fbAttach(nullptr, 2, &c));
  EXPECT_TRUE(setcurrent(nullptr));
  delete fb;
}

// The size follows the textures held when the framebuffer is used, not when they were attached:
// a renderer gives a kept description a new image of another size (the prewarm's eighth, then the
// full size), and a node's framebuffer that holds it attaches nothing new.
TEST(Framebuffer, TheSizeFollowsTheTexturesHeldWhenUsed) {
  struct Case {
    const char* what;
    // Each change alters the descriptions or slots after validation, without calling fbAttach.
    void (*change)(GFXAPI::Framebuffer* fb, TextureDesc* colour, TextureDesc* depth, TextureDesc* other);
    uint32_t width, height;
  } cases[] = {
      {"the colour image made again eight times larger",
       [](GFXAPI::Framebuffer*, TextureDesc* c, TextureDesc*, TextureDesc*) { c->width = 480, c->height = 270; }, 240,
       135},  // the depth image, still small, is the smaller
      {"both images made again larger",
       [](GFXAPI::Framebuffer*, TextureDesc* c, TextureDesc* d, TextureDesc*) {
         c->width = d->width = 480, c->height = d->height = 270;
       },
       480, 270},
      {"the depth image made again smaller",
       [](GFXAPI::Framebuffer*, TextureDesc*, TextureDesc* d, TextureDesc*) { d->width = 30, d->height = 16; }, 30, 16},
      {"a mip shift written into the slot",
       [](GFXAPI::Framebuffer* fb, TextureDesc*, TextureDesc*, TextureDesc*) {
         // A shift of 1 halves 240 x 135 to 120 x 67, since 135 >> 1 = 67.
         fb->slots[FB_SLOT_COLOR0].mipShift = 1;
       },
       120, 67},
      {"a texture written into a slot without an attach",
       [](GFXAPI::Framebuffer* fb, TextureDesc*, TextureDesc*, TextureDesc* o) {
         // The 100 x 50 texture in slot COLOR1 is smaller than 240 x 135, so it sets the size.
         fb->slots[FB_SLOT_COLOR1].texture = o;
       },
       100, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextureDesc colour = desc(240, 135, IMAGE_TYPE_RGBA16F), depth = desc(240, 135, IMAGE_TYPE_DEPTH32),
                other = desc(100, 50, IMAGE_TYPE_RGBA8);
    GFXAPI::Framebuffer* fb = fbCreate("kept");
    fbAttach(fb, FB_SLOT_COLOR0, &colour);
    fbAttach(fb, FB_SLOT_DEPTH, &depth);
    setcurrent(fb);
    EXPECT_FALSE(fbStale(fb));
    EXPECT_EQ(fb->width, 240u);
    c.change(fb, &colour, &depth, &other);
    // fbStale notices these changes even though nothing marked the framebuffer dirty.
    EXPECT_TRUE(fbStale(fb));
    // Before validation the size reads as the textures give it now; validation then takes it.
    EXPECT_EQ(fbGetWidth(fb), c.width);
    EXPECT_EQ(fbGetHeight(fb), c.height);
    EXPECT_TRUE(setcurrent(fb));
    EXPECT_FALSE(fbStale(fb));
    EXPECT_EQ(fb->width, c.width);
    EXPECT_EQ(fb->height, c.height);
    EXPECT_EQ(fbGetWidth(fb), c.width);
    delete fb;
  }
  // Limits still cap what the textures give.
  TextureDesc colour = desc(60, 34, IMAGE_TYPE_RGBA16F);
  GFXAPI::Framebuffer* fb = fbCreate("limited");
  fbAttach(fb, FB_SLOT_COLOR0, &colour);
  setcurrent(fb);
  // Only a width limit is set. The width is capped from 480 to 100, while the height follows the
  // texture to 270.
  fb->widthLimit = 100;
  colour.width = 480, colour.height = 270;
  EXPECT_EQ(fbGetWidth(fb), 100u);
  EXPECT_EQ(fbGetHeight(fb), 270u);
  delete fb;
}

// When the framebuffer is already current, fbAttach validates it at once, so it ends up neither
// dirty nor stale.
TEST(Framebuffer, AttachingToTheCurrentOneValidatesAtOnce) {
  TextureDesc a = desc(64, 32, IMAGE_TYPE_RGBA8);
  GFXAPI::Framebuffer* fb = fbCreate("current");
  currentFramebuffer = fb;
  fbAttach(fb, FB_SLOT_COLOR1, &a);
  EXPECT_EQ(fb->dirty, 0);
  EXPECT_EQ(fb->width, 64u);
  // The global is reset so that later tests do not start with this framebuffer as current.
  currentFramebuffer = nullptr;
  delete fb;
}

// The stack holds seven entries. fbPush returns the framebuffer it saved, which is the current
// one.
TEST(Framebuffer, StackOverflowAndUnderflow) {
  TextureDesc a = desc(8, 8, IMAGE_TYPE_RGBA8);
  GFXAPI::Framebuffer* fbs[8];
  for (int i = 0; i < 8; ++i) fbs[i] = fbCreate(("fb" + std::to_string(i)).c_str());
  ASSERT_EQ(fbStackDepth(), 0);
  {
    LogCapture log;
    // Popping with nothing saved logs an underflow and names the bottom entry.
    fbPop();  // nothing saved: names the bottom, "<default>" when it is null
    EXPECT_EQ(log.count("Framebuffer stack underflow! (current bottom:<default>)"), 1) << log.text();
  }
  currentFramebuffer = nullptr;
  for (int i = 0; i < 7; ++i) {
    // Each push saves the current framebuffer, which is then replaced by fbs[i]. After the loop
    // the stack holds null and fbs[0] to fbs[5], with fbs[6] current. This is why the overflow
    // message names fb5 as the top.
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
    // Pop number i restores fbs[i - 1], and the last pop restores null.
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
// Without a device, BeginRender still succeeds with a null command buffer. Buffers and textures
// get id 0, buffers keep a host copy, and update, fill, clear and release calls do nothing on the
// GPU.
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
  // EndRender on the root context clears currentRenderContext.
  EXPECT_EQ(currentRenderContext, nullptr);
  gfxAdvanceFrame();
  // Without a device there is no fallback white texture.
  EXPECT_EQ(txtFallbackWhite(), nullptr);
}
}  // namespace
