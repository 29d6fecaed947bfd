#pragma once
// A RendererTest for scene nodes made in code and drawn by a real scene player: the lookup
// textures and built-in materials made once in the process, the composite's timeline hook on the
// current project for the test (the previous one put back), and after each test the project's
// nodes, the light list and the cached textures freed. frame() runs one whole frame of the frame
// driver; toPixel finds where a world point lands in the picture.
#include "engine/api/grd_context.h"
#include "engine/graph/frame_context.h"
#include "engine/renderer/cached_textures.h"
#include "engine/renderer/deferred/composite.h"
#include "engine/renderer/light_list.h"
#include "engine/scene/entity.h"
#include "engine/scene/lookup_textures.h"
#include "engine/scene/material.h"
#include "support/gpu/renderer_fixture.h"
#include "support/gpu/scene_lookup.h"

class SceneNodesTest : public RendererTest {
 protected:
  SceneNodesTest(int width, int height)
      : RendererTest({.width = width, .height = height, .startFrame = false}), width_(width), height_(height) {}

  void prepare() override {
    static bool made = false;
    if (!made) {
      made = true;
      lookupTexturesCreate();
      createBuiltinMaterials();
    }
    savedTimeline_ = compositeHooksInstall({[] { return currentProject; }});
  }
  void TearDown() override {
    freeProject();
    lightList.clear();
    cachedTexturesReleaseAll();
    compositeHooksInstall(savedTimeline_);
    RendererTest::TearDown();
  }

  // One whole frame of the frame driver, 16 ms after the previous one.
  static void frame() {
    static float t = 0;
    t += 0.016f;
    deferredRenderBegin(Timestep{t, 0.016f, 0});
    gfxAdvanceFrame();
  }

  // The pixel where world point `p` lands in `camera`'s picture at the test's size (rows from the
  // top); false behind the camera or outside the picture.
  bool toPixel(const Camera* camera, Vector p, int* x, int* y) const {
    return cameraPixel(camera, p, width_, height_, x, y);
  }

 private:
  int width_, height_;
  CompositeHooks savedTimeline_;
};
