// The noise, twist, displace, texture displace and quantize vertex modifiers on a 16 x 16 plane
// drawn by a mesh renderer, seen through a scene player and a camera node on lavapipe with the
// validation layer, each picture against the same plane drawn without the modifier. The plane is
// emissive white on black (unlit), so its outline is what a modifier moves; quantize is judged on
// the depth target. Every picture is written as a PNG beside the test's output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/grd_texture.h"
#include "engine/api/image.h"
#include "engine/api/texture_upload.h"
#include "engine/graph/graph_walks.h"
#include "engine/graph/project.h"
#include "engine/renderer/deferred/deferred.h"
#include "engine/renderer/material_slot.h"
#include "engine/scene/camera_controller.h"
#include "engine/scene/lookup_textures.h"
#include "engine/scene/material.h"
#include "engine/scene/mesh_gen.h"
#include "engine/scene/resource_records.h"
#include "engine/scene/scene_resource.h"
#include "fx/modifiers/fx_modifiers.h"
#include "fx/modifiers/vertexmodifierdisplacefx.h"
#include "fx/modifiers/vertexmodifiernoisefx.h"
#include "fx/modifiers/vertexmodifierquantizefx.h"
#include "fx/modifiers/vertexmodifiertexturedisplacefx.h"
#include "fx/modifiers/vertexmodifiertwistfx.h"
#include "fx/scene/camerafx.h"
#include "fx/scene/fx_scene.h"
#include "fx/scene/meshrendererfx.h"
#include "fx/scene/sceneplayer/sceneplayerfx.h"
#include "support/gpu/draw_fixture.h"
#include "support/gpu/renderer_fixture.h"

namespace {

constexpr int kSize = 96;  // the picture is kSize x kSize

// A picture the player presented: whether each pixel shows the plane, the 8-bit picture and the
// depth target.
struct Picture {
  std::vector<uint8_t> lit;  // 1 where the plane shows
  std::vector<uint8_t> rgba8;
  std::vector<float> depth;
  bool at(int x, int y) const {
    return x >= 0 && y >= 0 && x < kSize && y < kSize && lit[size_t(y) * kSize + size_t(x)];
  }
  // The first lit row from the top in column x, or -1.
  int topRow(int x) const {
    for (int y = 0; y < kSize; ++y)
      if (at(x, y)) return y;
    return -1;
  }
  // The first and last lit columns of row y (-1, -1 when none).
  std::pair<int, int> span(int y) const {
    int first = -1, last = -1;
    for (int x = 0; x < kSize; ++x)
      if (at(x, y)) {
        if (first < 0) first = x;
        last = x;
      }
    return {first, last};
  }
  int litCount() const { return int(std::count(lit.begin(), lit.end(), uint8_t(1))); }
};

class VertexModifierSceneTest : public RendererTest {
 protected:
  VertexModifierSceneTest() : RendererTest({.width = kSize, .height = kSize, .project = "vertex modifiers"}) {}
  void prepare() override {
    static bool made = false;  // the built-in materials and lookup textures live for the process
    if (!made) {
      made = true;
      lookupTexturesCreate();
      materialInstallCvarLookup();
      createBuiltinMaterials();
      fx_scene_install();
      fx_modifiers_install();
    }
  }
  void TearDown() override {
    freeProject();
    for (TextureResource* t : textures) {
      txtRelease(t->texture);
      delete t;
    }
    RendererTest::TearDown();
  }

  template <class T>
  T* add(EngineComponent* c) {
    currentComponents->push_back(c);
    return static_cast<T*>(c);
  }

  // A scene player drawing through a camera node at `position`, turned by `rotation` (degrees),
  // with the plane renderer on its input, as a project file links them.
  void scene(const Vector& position, const Vector& rotation, Geometry* plane) {
    player = add<sceneplayerfx>(sceneplayerCreateOwningScene("Sceneplayer", new Scene()));
    auto* camera = add<camerafx>(camerafx::Create("Camera"));
    const float p[3] = {position.x, position.y, position.z}, r[3] = {rotation.x, rotation.y, rotation.z};
    for (int a = 0; a < 3; ++a) {
      camera->position.value[a] = p[a];
      camera->rotation.value[a] = r[a];
    }
    camera->fov.value[0] = 60.0f;
    camera->VariablesLoaded();
    player->cmrInput->links.push_back(camera->outputs[0]->id);
    player->VariablesLoaded();
    player->cameraIdx.value[0] = float(player->scene->cameras.size() - 1);
    player->controller->detached.value[0] = 0.0f;

    addObject("plane", plane);
    renderer_ = add<meshrendererfx>(meshrendererfx::Create("Plane"));
    renderer_->AddChildInputPin();
    renderer_->AddEntityOutputPin();
    renderer_->objectName.text = "plane";
    renderer_->VariableChanged(&renderer_->objectName);
    renderer_->slots[0][MATERIAL_SLOT_DOUBLESIDED].value[0] = 1;
    for (int k = 0; k < 3; ++k) {
      renderer_->slots[0][MATERIAL_SLOT_DIFFUSE].value[k] = 0.0f;
      renderer_->slots[0][MATERIAL_SLOT_EMISSIVE].value[k] = 1.0f;
    }
    renderer_->slots[0][MATERIAL_SLOT_EMISSIVE_FACTOR].value[0] = 1.0f;
    renderer_->VariablesLoaded();
    player->fxInput->links.push_back(renderer_->entityPin->id);
    player->InputConnected(player->fxInput->id);
  }

  // A square plane of side `size` in XY (normal -z), 16 x 16 quads.
  static Geometry* plane(float size) { return meshGenPlane(size, 16, false, 0); }

  // Links the modifiers to the renderer's "vm" input as the editor does; the renderer rebuilds
  // its programs after its settling frames.
  void link(std::initializer_list<ModifierNode*> modifiers) {
    for (ModifierNode* m : modifiers) renderer_->vmPin->links.push_back(m->output->id);
    renderer_->InputChanged(renderer_->vmPin->id);
  }

  Picture render(int count, const std::string& png) {
    for (int i = 0; i < count; ++i) deferredRenderBegin(Timestep{float(frame++) * 0.016f, 0.016f, 0});
    gpu_finish();
    Picture out;
    const std::vector<float> colour = readHalf4(renderer->finalComposite[renderer->pingPong]);
    const size_t n = size_t(kSize) * kSize;
    EXPECT_EQ(colour.size(), n * 4);
    out.lit.assign(n, 0);
    out.rgba8.assign(n * 4, 255);
    for (size_t i = 0; i < n && i * 4 + 3 < colour.size(); ++i) {
      const float l = 0.2126f * colour[4 * i] + 0.7152f * colour[4 * i + 1] + 0.0722f * colour[4 * i + 2];
      out.lit[i] = l > 0.5f ? 1 : 0;
      for (int c = 0; c < 3; ++c)
        out.rgba8[4 * i + size_t(c)] = uint8_t(std::lround(std::clamp(colour[4 * i + size_t(c)], 0.0f, 1.0f) * 255.0f));
    }
    out.depth = readDepthTexels(renderer->currentDepth());
    EXPECT_TRUE(writePng(png, out.rgba8, kSize, kSize));
    return out;
  }

  // The plain picture (the renderer settled), then the picture with the modifiers linked.
  std::pair<Picture, Picture> plainAndModified(const std::string& name,
                                               std::initializer_list<ModifierNode*> modifiers) {
    Picture plain = render(4, "vm_" + name + "_plain.png");
    link(modifiers);
    Picture modified = render(meshrendererfx::kSettleFrames + 4, "vm_" + name + ".png");
    EXPECT_GT(plain.litCount(), kSize * kSize / 20) << "the plane shows";
    return {std::move(plain), std::move(modified)};
  }

  // The pixel of a world point in this frame's camera (rows from the top).
  bool toPixel(Vector p, float* x, float* y) const {
    const Camera& camera = renderer->camera;
    const Vector v = MatrixTransformPoint(camera.view, p);
    const float* m = camera.projection.m;
    const float cx = m[0] * v.x + m[1] * v.y + m[2] * v.z + m[3];
    const float cy = m[4] * v.x + m[5] * v.y + m[6] * v.z + m[7];
    const float cw = m[12] * v.x + m[13] * v.y + m[14] * v.z + m[15];
    if (cw <= 0) return false;
    *x = (cx / cw * 0.5f + 0.5f) * kSize;
    *y = (1.0f - (cy / cw * 0.5f + 0.5f)) * kSize;
    return true;
  }

  // A texture resource of `w` x `h` RGBA8 pixels in the project.
  void addTexture(const std::string& name, uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba) {
    TextureDesc* texture = txtCreate(name.c_str(), TEXTURE_2D, w, h, IMAGE_TYPE_RGBA8);
    CpuImage* image = imgCreate(w, h, IMAGE_TYPE_RGBA8);
    std::memcpy(image->pixels, rgba.data(), rgba.size());
    EXPECT_TRUE(txtUpdate(texture, image));
    imgFree(image);
    auto* record = new TextureResource(name);
    record->texture = texture;
    ASSERT_TRUE(resInsert(currentResources, record));
    textures.push_back(record);
  }

  template <class T>
  T* modifier(const char* name) {
    T* node = add<T>(T::Create(name));
    node->VariablesLoaded();
    return node;
  }

  sceneplayerfx* player = nullptr;
  meshrendererfx* renderer_ = nullptr;
  std::vector<TextureResource*> textures;
  int frame = 0;
};

}  // namespace

// "Displacement" (0, 0.5, 0) lifts the whole plane: its top and bottom edges rise by the rows
// half a unit makes at the plane's distance.
TEST_F(VertexModifierSceneTest, DisplaceMovesTheTopEdgeUp) {
  scene(Vector(0, 0, -4), Vector(0, 0, 0), plane(2.0f));
  auto* displace = modifier<vertexmodifierdisplacefx>("Displace");
  displace->displacement.value[1] = 0.5f;
  const auto [plain, moved] = plainAndModified("displace", {displace});
  float x0, yTop, yRaised;
  ASSERT_TRUE(toPixel(Vector(0, 1, 0), &x0, &yTop));
  ASSERT_TRUE(toPixel(Vector(0, 1.5f, 0), &x0, &yRaised));
  const int expected = int(std::lround(yTop - yRaised));
  ASSERT_GT(expected, 5);
  const int centre = kSize / 2;
  ASSERT_GE(plain.topRow(centre), 0);
  EXPECT_NEAR(plain.topRow(centre) - moved.topRow(centre), expected, 1) << "top edge rows";
  const auto bottom = [](const Picture& p, int x) {
    for (int y = kSize - 1; y >= 0; --y)
      if (p.at(x, y)) return y;
    return -1;
  };
  EXPECT_NEAR(bottom(plain, centre) - bottom(moved, centre), expected, 1) << "bottom edge rows";
  EXPECT_EQ(std::abs(plain.litCount() - moved.litCount()) < kSize, true) << "the same plane, moved";
}

// Twist about the local y axis turns each row by "Angle" times its height: the middle row stays
// where it was, the top and bottom rows turn the opposite ways, so their far corners move.
TEST_F(VertexModifierSceneTest, TwistTurnsTheFarCorners) {
  scene(Vector(0, 0, -7), Vector(0, 0, 0), plane(6.0f));
  auto* twist = modifier<vertexmodifiertwistfx>("Twist");
  twist->angle.value[0] = 10.0f;
  const float axis[3] = {0, 1, 0}, radius[3] = {30, 30, 30};
  std::memcpy(twist->twistAxis.value, axis, 12);
  std::memcpy(twist->radius.value, radius, 12);
  const auto [plain, turned] = plainAndModified("twist", {twist});
  float xc, yc, xt, yt, xb, yb;
  ASSERT_TRUE(toPixel(Vector(0, 0, 0), &xc, &yc));
  ASSERT_TRUE(toPixel(Vector(0, 2.8f, 0), &xt, &yt));
  ASSERT_TRUE(toPixel(Vector(0, -2.8f, 0), &xb, &yb));
  const int middle = int(yc), top = int(yt), low = int(yb);
  const auto [pm0, pm1] = plain.span(middle);
  const auto [tm0, tm1] = turned.span(middle);
  EXPECT_NEAR(tm0, pm0, 1);
  EXPECT_NEAR(tm1, pm1, 1);
  // At the top the right corner comes towards the camera and the left one goes away: the row
  // shifts right; at the bottom the other way.
  const auto [pt0, pt1] = plain.span(top);
  const auto [tt0, tt1] = turned.span(top);
  const auto [pb0, pb1] = plain.span(low);
  const auto [tb0, tb1] = turned.span(low);
  SCOPED_TRACE(testing::Message() << "top " << pt0 << ".." << pt1 << " -> " << tt0 << ".." << tt1 << ", bottom " << pb0
                                  << ".." << pb1 << " -> " << tb0 << ".." << tb1);
  EXPECT_GE(tt0 - pt0, 4) << "the far top-left corner turns away";
  EXPECT_LE(tb1 - pb1, -4) << "the far bottom-right corner turns away";
}

// A 2 x 2 texture, black on the left and white on the right, mapped over the plane: only the
// right half moves (towards the camera, along the normal), the left half stays to the pixel.
TEST_F(VertexModifierSceneTest, TextureDisplaceMovesExactlyTheWhiteHalf) {
  scene(Vector(0, 3, -3), Vector(45, 0, 0), plane(2.0f));
  addTexture("halves", 2, 2, {0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255});
  auto* displace = modifier<vertexmodifiertexturedisplacefx>("Texture Displace");
  displace->texture.text = "halves";
  // A box of half-size 10 keeps the falloff near 1 over the plane, whose uv then spans 0.45..0.55:
  // the left texel for x < 0, the right one from x = 0 on (nearest texel, no smoothing).
  const float radius[3] = {10, 10, 10};
  std::memcpy(displace->radius.value, radius, 12);
  const auto [plain, moved] = plainAndModified("texture_displace", {displace});
  float xLeft, xRight, xMid, y;
  ASSERT_TRUE(toPixel(Vector(-0.2f, 1, 0), &xLeft, &y));
  ASSERT_TRUE(toPixel(Vector(0.2f, 1, 0), &xRight, &y));
  ASSERT_TRUE(toPixel(Vector(0, 1, 0), &xMid, &y));
  int leftChanged = 0, rightChanged = 0, rightColumns = 0;
  for (int x = 0; x < kSize; ++x) {
    const int a = plain.topRow(x), b = moved.topRow(x);
    if (a < 0) continue;
    if (x < int(xLeft)) leftChanged += (a != b) ? 1 : 0;
    if (x > int(xRight) + 1) {
      ++rightColumns;
      rightChanged += std::abs(a - b) >= 2 ? 1 : 0;
    }
  }
  EXPECT_EQ(leftChanged, 0) << "the black half stays";
  EXPECT_GT(rightColumns, 5);
  EXPECT_EQ(rightChanged, rightColumns) << "the white half moves";
  for (int y2 = 0; y2 < kSize; ++y2)
    for (int x = 0; x < int(xLeft); ++x) ASSERT_EQ(plain.at(x, y2), moved.at(x, y2)) << x << ", " << y2;
}

// Radial noise of "Strength" 0.15 reshapes the outline, but every vertex stays within that
// distance: the modified plane lies inside the plain one grown by 0.15 and covers it shrunk by
// 0.15 (a pixel of slack each way).
TEST_F(VertexModifierSceneTest, NoiseKeepsTheSilhouetteWithinStrength) {
  scene(Vector(0, 0, -4), Vector(0, 0, 0), plane(2.0f));
  auto* noise = modifier<vertexmodifiernoisefx>("Noise");
  noise->displacementMode.value[0] = 1;  // radial: in the plane's own plane
  const float strength[3] = {0.15f, 0.15f, 0.15f}, scale[3] = {3, 3, 3}, radius[3] = {10, 10, 10};
  std::memcpy(noise->strength.value, strength, 12);
  std::memcpy(noise->noiseScale.value, scale, 12);
  std::memcpy(noise->radius.value, radius, 12);
  const auto [plain, noisy] = plainAndModified("noise", {noise});
  float x0, y0, x1, y1;
  ASSERT_TRUE(toPixel(Vector(-1.15f, 1.15f, 0), &x0, &y0));
  ASSERT_TRUE(toPixel(Vector(1.15f, -1.15f, 0), &x1, &y1));
  float i0, j0, i1, j1;
  ASSERT_TRUE(toPixel(Vector(-0.85f, 0.85f, 0), &i0, &j0));
  ASSERT_TRUE(toPixel(Vector(0.85f, -0.85f, 0), &i1, &j1));
  int differing = 0, outside = 0, holes = 0;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      differing += plain.at(x, y) != noisy.at(x, y) ? 1 : 0;
      const bool inGrown = x >= int(x0) - 1 && x <= int(x1) + 1 && y >= int(y0) - 1 && y <= int(y1) + 1;
      const bool inShrunk = x >= int(i0) + 1 && x <= int(i1) - 1 && y >= int(j0) + 1 && y <= int(j1) - 1;
      if (noisy.at(x, y) && !inGrown) ++outside;
      if (inShrunk && !noisy.at(x, y)) ++holes;
    }
  EXPECT_GT(differing, 20) << "the noise changes the picture";
  EXPECT_EQ(outside, 0);
  EXPECT_EQ(holes, 0);
}

// A plane tilted in depth (z = y) and quantized along z in steps of 0.5: most of its pixels lie on
// five terraces, where the plain plane spreads over every depth.
TEST_F(VertexModifierSceneTest, QuantizeLeavesAFewDepthLevels) {
  Geometry* tilted = plane(2.0f);
  auto* coords = reinterpret_cast<float*>(tilted->attributeBuffers[size_t(tilted->coordsIndex)]->hostCopy);
  for (uint32_t v = 0; v < tilted->vertexCount; ++v) coords[3 * v + 2] = coords[3 * v + 1];
  scene(Vector(0, 0, -4), Vector(0, 0, 0), tilted);
  auto* quantize = modifier<vertexmodifierquantizefx>("Quantize");
  const float step[3] = {0.5f, 0.5f, 0.5f};
  std::memcpy(quantize->step.value, step, 12);
  quantize->quantizeX.value[0] = 0;
  quantize->quantizeY.value[0] = 0;
  const auto [plain, stepped] = plainAndModified("quantize", {quantize});
  // The share of the plane's pixels in the five fullest of 100 depth bins.
  auto terraced = [](const Picture& p) {
    std::vector<float> d;
    for (size_t i = 0; i < p.lit.size() && i < p.depth.size(); ++i)
      if (p.lit[i]) d.push_back(p.depth[i]);
    if (d.empty()) return 0.0f;
    const auto [lo, hi] = std::minmax_element(d.begin(), d.end());
    std::vector<int> bins(100, 0);
    for (float v : d) ++bins[size_t(std::min(99.0f, (v - *lo) / std::max(*hi - *lo, 1e-9f) * 100.0f))];
    std::sort(bins.rbegin(), bins.rend());
    return float(bins[0] + bins[1] + bins[2] + bins[3] + bins[4]) / float(d.size());
  };
  const float before = terraced(plain), after = terraced(stepped);
  SCOPED_TRACE(testing::Message() << "plain " << before << ", quantized " << after);
  EXPECT_LT(before, 0.25f);
  EXPECT_GT(after, 0.6f);
}
