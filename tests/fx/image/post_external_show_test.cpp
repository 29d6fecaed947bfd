// The external-shader post effect's template on the picture the player presents: the sample
// scene's floor and cube, played through the scene player, its camera node and the image output
// node's chain (post_effects_show_fixture.h), outlined where depth and normals break.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "post_effects_show_fixture.h"

namespace {

TEST_F(PostEffectsShowTest, ExternalTemplateOutlinesTheCubeHalfWayByParam1) {
  // The cube (2 x 2 x 2 about the origin) stands half sunk in the floor in front of the camera.
  // The template's outline in red, mixed half way.
  const std::string cube =
      node(50, "Meshrenderer", "Cube",
           {value("object", 10, R"({"resource_name": "scene.gltf/mesh/1/Cube", "resource_type": 5})")});
  play({node(6, "PostCustomExternal", "Outline",
             {scalar("Param 1", 0, 0.5f), value("Color 1", 4, R"({"a": 1, "b": 0, "g": 0, "r": 1})")})},
       {cube}, {50});
  const std::vector<float> picture = presented(), scene = sceneImage();
  ASSERT_EQ(picture.size(), size_t(kWidth) * kHeight * 3);
  ASSERT_EQ(scene.size(), picture.size());
  writeRgbPng("post_external_outline_presented.png", picture, kWidth, kHeight);
  writeRgbPng("post_external_outline_scene.png", scene, kWidth, kHeight);

  // Each pixel is the scene's mixed towards red by its cover c: green and blue scale by (1 - c),
  // red goes to r (1 - c) + c. The cover is read from green where the scene has some.
  int changed = 0, halfCovered = 0;
  float widest = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const float r = channel(picture, x, y, 0), g = channel(picture, x, y, 1), b = channel(picture, x, y, 2);
      const float sr = channel(scene, x, y, 0), sg = channel(scene, x, y, 1), sb = channel(scene, x, y, 2);
      if (std::abs(r - sr) + std::abs(g - sg) + std::abs(b - sb) > 0.01f) ++changed;
      if (sg < 0.05f) continue;
      const float c = 1.0f - g / sg;
      ASSERT_NEAR(r, sr * (1.0f - c) + c, 0.01f + 0.01f * sr) << x << ", " << y << ": red by the cover";
      ASSERT_NEAR(b, sb * (1.0f - c), 0.01f + 0.01f * sb) << x << ", " << y << ": blue by the cover";
      widest = std::max(widest, c);
      if (c > 0.45f) ++halfCovered;
    }
  SCOPED_TRACE(testing::Message() << changed << " pixels changed, " << halfCovered << " half covered");
  EXPECT_NEAR(widest, 0.5f, 0.03f) << "a full edge takes half the outline colour";
  EXPECT_GE(halfCovered, 30) << "the cube's silhouette and creases";
  EXPECT_LT(changed, kWidth * kHeight / 4) << "flat floor and faces are left alone";

  // Up the middle column: the near floor is left alone, then the cube's outline begins.
  const int x = kWidth / 2;
  for (int y = kHeight - 1; y >= kHeight - 4; --y)
    EXPECT_NEAR(channel(picture, x, y, 1), channel(scene, x, y, 1), 0.01f) << "floor row " << y;
  int firstOutline = -1;
  for (int y = kHeight - 1; y >= 0 && firstOutline < 0; --y)
    if (channel(picture, x, y, 1) < channel(scene, x, y, 1) - 0.05f) firstOutline = y;
  EXPECT_GT(firstOutline, kHeight / 4);
}

}  // namespace
