// The parameter blocks and image sets of the simple image 2D, depth of field, displace and
// aberration post effects, as the nodes fill them from their settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "engine/core/math.h"
#include "engine/scene/entity.h"
#include "engine/shaders/shader.h"
#include "fx/image/postaberrationfx.h"
#include "fx/image/postdepthoffieldfx.h"
#include "fx/image/postdisplacefx.h"
#include "fx/image/postsimpleimage2dfx.h"
#include "post_effects_fixture.h"

namespace {

using PostEffectBlocks = PostEffectsTest;

// Packs the depth-of-field block for a 90° camera on a 1920×1080 target with focus point 1.0 and
// focus scale 0.01, the node defaults checked further down. The numbers follow from the inputs:
// the plane height is 2·tan(45°) = 2, its width is 2·1920/1080 ≈ 3.5556, twoNearFar is 2·0.1·10000
// = 2000, and farMinusNear is 10000 − 0.1.
TEST_F(PostEffectBlocks, DepthOfFieldFromTheCameraAndTheSettings) {
  Camera camera;
  camera.fov = 90;
  camera.nearPlane = 0.1f;
  camera.farPlane = 10000;
  const PostDepthOfFieldParams p = postDepthOfFieldPackParams(camera, 1920, 1080, 1.0f, 0.01f, false);
  EXPECT_FLOAT_EQ(p.size[0], 1920);
  EXPECT_FLOAT_EQ(p.size[1], 1080);
  EXPECT_FLOAT_EQ(p.invSize[0], 1.0f / 1920);
  EXPECT_FLOAT_EQ(p.invSize[1], 1.0f / 1080);
  EXPECT_NEAR(p.planeSize[0], 3.5556f, 1e-4f);
  EXPECT_NEAR(p.planeSize[1], 2.0f, 1e-6f);
  EXPECT_FLOAT_EQ(p.nearPlane, 0.1f);
  EXPECT_FLOAT_EQ(p.farPlane, 10000);
  EXPECT_FLOAT_EQ(p.twoNearFar, 2000);
  EXPECT_FLOAT_EQ(p.farMinusNear, 9999.9f);
  EXPECT_FLOAT_EQ(p.focusDistance, 10000);
  EXPECT_FLOAT_EQ(p.focusScale, 100);
  EXPECT_FLOAT_EQ(p.far, 10000);
  // The last argument of the pack call chooses debugBlurSize, 0 for false here and 1 for true on
  // the next line.
  EXPECT_EQ(p.debugBlurSize, 0.0f);
  EXPECT_EQ(postDepthOfFieldPackParams(camera, 1920, 1080, 1.0f, 0.01f, true).debugBlurSize, 1.0f);
  // The tangent: the angle's product taken in double and rounded before the single tangent.
  for (float fov : {1.0f, 33.3f, 60.0f, 90.0f, 179.0f})
    EXPECT_EQ(postDepthOfFieldTangent(fov), std::tan(float(double(fov / 180.0f) * 1.5707963267948966))) << fov;

  // A node's settings reach the block through its cvars.
  auto* node = static_cast<postdepthoffieldfx*>(postdepthoffieldfx::Create("DoF"));
  component_list_append(node);
  // These defaults are the focus point and scale passed to the pack call above, so that call
  // matches a fresh node's block.
  EXPECT_EQ(node->focusPoint.value[0], 1.0f);
  EXPECT_FLOAT_EQ(node->focusScale.value[0], 0.01f);
  EXPECT_EQ(node->debugBlurSize.value[0], 0.0f);
  EXPECT_EQ(node->cocFramebuffer->name, "DOF:TempCOC");
  // The non-null check comes first so the two error reads below never dereference a null program;
  // both variants, 0 and 1, must compile.
  ASSERT_NE(postDepthOfFieldProgram(0), nullptr);
  EXPECT_EQ(postDepthOfFieldProgram(0)->error, 0u);
  EXPECT_EQ(postDepthOfFieldProgram(1)->error, 0u);
}

TEST_F(PostEffectBlocks, SimpleImageFieldsSamplersAndTheLinkedTransform) {
  auto* node = static_cast<postsimpleimage2dfx*>(postsimpleimage2dfx::Create("Overlay"));
  component_list_append(node);
  ASSERT_NE(node->transformBranch, nullptr);
  EXPECT_EQ(node->transformBranch->name, "Transform");
  // The counts fix how many settings the node and its "Transform" branch expose, so adding or
  // removing a cvar breaks this line.
  EXPECT_EQ(node->tree->cvars.size(), 11u);
  EXPECT_EQ(node->transformBranch->cvars.size(), 7u);
  // The framebuffer carries the source's colour, so the block's size and inverse size come out as
  // kWidth by kHeight.
  GFXAPI::Framebuffer* fb = fbCreate("blocks");
  fbAttach(fb, FB_SLOT_COLOR0, source->record.colour);
  setcurrent(fb);

  // No textures: both absent, aspect 1, the white fallback under both names with sampler 0.
  PostSimpleImage2DParams p = postSimpleImage2DPackParams(*node, fb, nullptr, nullptr);
  EXPECT_EQ(p.hasColor, 0);
  EXPECT_EQ(p.hasAlpha, 0);
  EXPECT_EQ(p.colorAspect, 1.0f);
  EXPECT_EQ(p.alphaAspect, 1.0f);
  EXPECT_EQ(p.size[0], float(kWidth));
  EXPECT_EQ(p.invSize[1], 1.0f / kHeight);
  EXPECT_EQ(p.saturation, 1.0f);
  // The last argument is the source texture; it is always sampled with border addressing, while
  // the user images default to repeat.
  TextureSet images = postSimpleImage2DImages(*node, nullptr, nullptr, source->record.colour);
  for (const char* name : {"sImageColor", "sImageAlpha"}) {
    ASSERT_TRUE(images.count(name)) << name;
    EXPECT_EQ(images[name].samplerType, int(SAMPLER_LINEAR_REPEAT)) << name;
    EXPECT_EQ(images[name].textures.at(0).texture, txtFallbackWhite()->id) << name;
  }
  EXPECT_EQ(images["sImageSource"].samplerType, int(SAMPLER_LINEAR_BORDER));

  // A placed texture: its aspect and flip, border sampling until "Color Repeat" is on.
  TextureResource* wide = addTexture("wide", 4, 2, Rgba(4 * 2 * 4, 1.0f));
  wide->texture->previewOrientation = 1;
  p = postSimpleImage2DPackParams(*node, fb, wide->texture, nullptr);
  EXPECT_EQ(p.hasColor, 1);
  EXPECT_EQ(p.colorAspect, 2.0f);
  EXPECT_EQ(p.colorFlip, 1);
  EXPECT_EQ(p.colorRepeat, 0);
  EXPECT_EQ(postSimpleImage2DImages(*node, wide->texture, nullptr, nullptr)["sImageColor"].samplerType,
            int(SAMPLER_LINEAR_BORDER));
  // One switch sets both the block's colorRepeat flag and the colour sampler, so the shader and
  // the sampler agree.
  node->colorRepeat.value[0] = 1;
  EXPECT_EQ(postSimpleImage2DPackParams(*node, fb, wide->texture, nullptr).colorRepeat, 1);
  EXPECT_EQ(postSimpleImage2DImages(*node, wide->texture, nullptr, nullptr)["sImageColor"].samplerType,
            int(SAMPLER_LINEAR_REPEAT));
  // Only the alpha slot is filled here, and the colour's repeat switch does not reach it.
  EXPECT_EQ(postSimpleImage2DImages(*node, nullptr, wide->texture, nullptr)["sImageAlpha"].samplerType,
            int(SAMPLER_LINEAR_BORDER))
      << "the alpha texture repeats by its own switch";

  // The operations by index; "Negative" is 4.
  for (int op = 0; op < 5; ++op) {
    // The operation cvar holds a float; the block takes it as the same integer index.
    node->operation.value[0] = float(op);
    EXPECT_EQ(postSimpleImage2DPackParams(*node, fb, nullptr, nullptr).operation, op);
  }

  // The transform: with the link on (the default) the alpha placement is the colour's, whatever
  // the alpha cvars hold; with it off each keeps its own.
  node->colorRotation.value[0] = 30;
  // The alpha cvars are given values different from the colour's so that copying under the link
  // shows.
  node->colorTranslation.value[0] = 0.25f, node->colorTranslation.value[1] = -0.5f;
  node->colorPlacement.value[0] = 2, node->colorPlacement.value[1] = 3;
  node->alphaRotation.value[0] = -45;
  node->alphaTranslation.value[0] = 0.1f;
  node->alphaPlacement.value[0] = 0.5f;
  p = postSimpleImage2DPackParams(*node, fb, nullptr, nullptr);
  EXPECT_EQ(p.colorRotation, 30.0f);
  EXPECT_EQ(p.alphaRotation, 30.0f);
  EXPECT_EQ(p.alphaTranslation[0], 0.25f);
  EXPECT_EQ(p.alphaTranslation[1], -0.5f);
  EXPECT_EQ(p.alphaPlacementScale[0], 2.0f);
  EXPECT_EQ(p.alphaPlacementScale[1], 3.0f);
  // A byte compare demands the same rotation matrix, not one merely close to it.
  EXPECT_EQ(std::memcmp(p.alphaRotationMatrix, p.colorRotationMatrix, sizeof p.colorRotationMatrix), 0);
  // The expected matrix is built by the same helper, rotating 30° about the third axis, so the
  // compare can be exact.
  Matrix expected;
  MatrixFromEulerDegrees(&expected, 0, 0, 30);
  EXPECT_EQ(std::memcmp(p.colorRotationMatrix, expected.m, sizeof expected.m), 0);
  // With the link off, each alpha value and the alpha matrix come from the alpha cvars: −45°, 0.1
  // and 0.5.
  node->linkAlpha.value[0] = 0;
  p = postSimpleImage2DPackParams(*node, fb, nullptr, nullptr);
  EXPECT_EQ(p.alphaRotation, -45.0f);
  EXPECT_EQ(p.alphaTranslation[0], 0.1f);
  EXPECT_EQ(p.alphaPlacementScale[0], 0.5f);
  MatrixFromEulerDegrees(&expected, 0, 0, -45);
  EXPECT_EQ(std::memcmp(p.alphaRotationMatrix, expected.m, sizeof expected.m), 0);
  delete fb;
}

TEST_F(PostEffectBlocks, DisplaceDefaultsAndTheTagMask) {
  auto* node = static_cast<postdisplacefx*>(postdisplacefx::Create("Displace"));
  component_list_append(node);
  GFXAPI::Framebuffer* fb = fbCreate("blocks");
  fbAttach(fb, FB_SLOT_COLOR0, source->record.colour);
  setcurrent(fb);
  // With no textures the whole block must equal the listed defaults, which include tag mask 1 and
  // both flip flags 0.
  PostDisplaceParams p = postDisplacePackParams(*node, fb, nullptr, nullptr);
  const PostDisplaceParams defaults = {
      {float(kWidth), float(kHeight)}, {1.0f / kWidth, 1.0f / kHeight}, {0, 0}, {1, 1}, 0.0f, 1u, 0, 0};
  EXPECT_EQ(std::memcmp(&p, &defaults, sizeof p), 0);
  EXPECT_TRUE(componentTagIndices.count("")) << "the empty text is entered at index 0";

  // A tag at index 5 sets bit 1 << 5 = 32 in the mask.
  componentTagIndices["glass"] = 5;
  node->includedTags.text = "glass";
  EXPECT_EQ(postDisplacePackParams(*node, fb, nullptr, nullptr).tagMask, 32u);
  // 37 − 32 = 5, so "far" lands on the same bit as "glass".
  componentTagIndices["far"] = 37;  // bits wrap at 32
  node->includedTags.text = "far";
  EXPECT_EQ(postDisplacePackParams(*node, fb, nullptr, nullptr).tagMask, 32u);

  // The flip flags follow the textures given.
  TextureResource* mask = addTexture("mask", 1, 1, {1, 1, 1, 1});
  mask->texture->previewOrientation = 1;
  p = postDisplacePackParams(*node, fb, mask->texture, nullptr);
  EXPECT_EQ(p.maskFlip, 1);
  EXPECT_EQ(p.displacementFlip, 0);
  delete fb;
}

TEST_F(PostEffectBlocks, AberrationDefaultsAndTwoNodesOfDifferentTags) {
  auto* warm = static_cast<postaberrationfx*>(postaberrationfx::Create("Warm"));
  auto* cold = static_cast<postaberrationfx*>(postaberrationfx::Create("Cold"));
  component_list_append(warm);
  component_list_append(cold);
  GFXAPI::Framebuffer* fb = fbCreate("blocks");
  fbAttach(fb, FB_SLOT_COLOR0, source->record.colour);
  setcurrent(fb);
  // The default mask 1 is bit 0, the index of the empty tag checked below.
  const PostAberrationParams p = postAberrationPackParams(*warm, fb);
  EXPECT_EQ(p.size[0], float(kWidth));
  EXPECT_EQ(p.size[1], float(kHeight));
  EXPECT_EQ(p.invSize[0], 1.0f / kWidth);
  EXPECT_EQ(p.invSize[1], 1.0f / kHeight);
  EXPECT_EQ(p.strength, 1.0f);
  EXPECT_EQ(p.spread, 1.0f);
  EXPECT_EQ(p.tagMask, 1u);
  ASSERT_TRUE(componentTagIndices.count(""));
  EXPECT_EQ(componentTagIndices.at(""), 0);

  // The frame's tag table numbers the tags the project's nodes carry.
  warm->tags = {"sun"};
  cold->tags = {"ice"};
  // The tag table is renumbered from the tags the nodes carry; it must run before packing so that
  // "sun" and "ice" have indices to look up.
  update_engine_component_tag_indices();
  warm->includedTags.text = "sun";
  cold->includedTags.text = "ice";
  // Each node's mask is a single bit at its own tag's index, so the two nodes select different
  // tags.
  const uint32_t a = postAberrationPackParams(*warm, fb).tagMask, b = postAberrationPackParams(*cold, fb).tagMask;
  EXPECT_NE(a, b);
  EXPECT_EQ(a, 1u << componentTagIndices.at("sun"));
  EXPECT_EQ(b, 1u << componentTagIndices.at("ice"));
  delete fb;
}

}  // namespace
