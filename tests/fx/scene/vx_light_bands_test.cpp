// The voxel light judged on the picture the player presents (vx_effects_show_fixture.h), at a
// size where a band or a stripe of voxel light across a side of a cube spans several pixels.
#define VX_SHOW_WIDTH 480
#define VX_SHOW_HEIGHT 270
#include "vx_effects_show_fixture.h"

#include "fx/scene/camerafx.h"

namespace {

// The spot light falls on the big cube's side facing -z, which the camera sees: the voxel light
// it throws brightens the floor in front of it more than the open floor, and no lit side of
// either cube shows bands of voxel light.
TEST_F(VxEffectsShow, VoxelLightBrightensTheFloorBesideTheLitSideWithoutBands) {
  projectSettings();
  player()->volumetricFogStrength.value[0] = 0.0f;  // the fog would add to both pictures
  player()->ssaoEnabled.value[0] = 0.0f;
  const Picture lit = render("vx_voxel_light_on");
  voxelizer()->diffuse.value[0] = 0.0f;
  const Picture unlit = render("vx_voxel_light_off");
  projectSettings();
  // The voxel light's whole share (diffuse and specular) for the sides of the cubes: the same
  // frames with the illumination's strength at 0 (its occlusion stays).
  const float illumination = player()->vxIlluminationStrength.value[0];
  player()->volumetricFogStrength.value[0] = 0.0f;
  player()->ssaoEnabled.value[0] = 0.0f;
  player()->vxIlluminationStrength.value[0] = 0.0f;
  const Picture noVoxelLight = render("vx_voxel_illumination_off");
  player()->vxIlluminationStrength.value[0] = illumination;
  projectSettings();
  ASSERT_FALSE(lit.pixels.empty());
  ASSERT_FALSE(unlit.pixels.empty());
  ASSERT_FALSE(noVoxelLight.pixels.empty());

  // The floor in front of the lit side against the open floor to the cube's right, both in the
  // spot light. The floor's own voxels light it too, in proportion to its direct light, so the
  // voxel light is compared as a share of the picture without it.
  float beside[3];
  kCubes[0].point(0.0f, -1.0f, -1.6f, beside);
  const float away[3] = {3.0f, 0.0f, 1.5f};
  const ScreenPoint b = project(camera(), beside), a = project(camera(), away);
  ASSERT_TRUE(b.inside(kWidth, kHeight));
  ASSERT_TRUE(a.inside(kWidth, kHeight));
  const float baseBeside = unlit.around(int(b.x), int(b.y)), baseAway = unlit.around(int(a.x), int(a.y));
  ASSERT_GT(baseAway, 0.1f) << "the open floor compared with is not in the light";
  const float gainBeside = lit.around(int(b.x), int(b.y)) - baseBeside;
  const float gainAway = lit.around(int(a.x), int(a.y)) - baseAway;
  EXPECT_GT(gainBeside, 2.0f / 255.0f) << "the floor beside the lit side gets no voxel light";
  EXPECT_GT(gainBeside / baseBeside, 1.2f * gainAway / baseAway)
      << gainBeside * 255.0f << "/255 on " << baseBeside * 255.0f << "/255 beside, " << gainAway * 255.0f << "/255 on "
      << baseAway * 255.0f << "/255 away";

  // Every side of both cubes the camera sees: the voxel light's share of it (against the picture
  // without voxel illumination: the direct light is the same in both), down three lines from near its top to near its bottom and
  // across three lines from near one edge to near the other, grows or falls or turns once, never
  // back and forth (steps of a tenth of its level, at least 1/255, count as turns): no bands and
  // no stripes. A line that crosses the other cube in the picture is left out. The lines looked
  // along are drawn into <picture>_lines.png. The lambda compares `withLight` against `without`
  // for the sides of `cubes` seen from the current camera and counts the sides seen, the lit ones
  // and the lines looked along.
  struct Counts {
    int sides = 0, litSides = 0, checked = 0;
  };
  const float spot[3] = {-3.5f, 8.0f, -2.5f};  // the sample's light
  auto expectNoBands = [&](const Picture& withLight, const Picture& without, std::initializer_list<int> cubes,
                           const std::string& picture) {
    Counts counts;
    int &sides = counts.sides, &litSides = counts.litSides, &checked = counts.checked;
    const float eye[3] = {camera().world[3], camera().world[7], camera().world[11]};
    std::vector<uint8_t> lines(size_t(kWidth) * kHeight * 4, 0);
    for (size_t i = 0; i < withLight.pixels.size(); ++i) {
      lines[4 * i] = lines[4 * i + 1] = lines[4 * i + 2] =
          uint8_t(std::clamp(withLight.pixels[i].luminance(), 0.0f, 1.0f) * 255.0f);
      lines[4 * i + 3] = 255;
    }
    for (int cubeIndex : cubes)
      for (int side = 0; side < 4; ++side) {
        const CubePlacement& cube = kCubes[cubeIndex];
        const float nx = side == 0 ? 1.0f : side == 1 ? -1.0f : 0.0f, nz = side == 2 ? 1.0f : side == 3 ? -1.0f : 0.0f;
        float centre[3], normalEnd[3];
        cube.point(nx, 0.0f, nz, centre);
        cube.point(2.0f * nx, 0.0f, 2.0f * nz, normalEnd);
        float facingEye = 0, facingLight = 0;
        for (int a = 0; a < 3; ++a) {
          facingEye += (normalEnd[a] - centre[a]) * (eye[a] - centre[a]);
          facingLight += (normalEnd[a] - centre[a]) * (spot[a] - centre[a]);
        }
        if (facingEye <= 0) continue;
        ++sides;
        litSides += facingLight > 0;
        const Outline other = outline(&cube == &kCubes[0] ? kCubes[1] : kCubes[0], 1.0f);
        // (along the side, up) of each line's ends: three down, three across.
        struct Line {
          float a0, h0, a1, h1;
        };
        const Line sideLines[] = {{-0.5f, 0.7f, -0.5f, -0.7f}, {0.0f, 0.7f, 0.0f, -0.7f}, {0.5f, 0.7f, 0.5f, -0.7f},
                                  {-0.8f, 0.5f, 0.8f, 0.5f},   {-0.8f, 0.0f, 0.8f, 0.0f}, {-0.8f, -0.5f, 0.8f, -0.5f}};
        for (const Line& line : sideLines) {
          float p0[3], p1[3];
          cube.point(nx + (nz != 0 ? line.a0 : 0.0f), line.h0, nz + (nx != 0 ? line.a0 : 0.0f), p0);
          cube.point(nx + (nz != 0 ? line.a1 : 0.0f), line.h1, nz + (nx != 0 ? line.a1 : 0.0f), p1);
          const ScreenPoint s0 = project(camera(), p0), s1 = project(camera(), p1);
          EXPECT_TRUE(s0.inside(kWidth, kHeight) && s1.inside(kWidth, kHeight)) << picture;
          if (!s0.inside(kWidth, kHeight) || !s1.inside(kWidth, kHeight)) continue;
          const int steps = int(std::max(std::fabs(s1.x - s0.x), std::fabs(s1.y - s0.y)));
          EXPECT_GE(steps, 8) << cube.name << ": the side is too small in the picture";
          bool crosses = false;
          for (int i = 0; i <= steps; ++i) {
            const float f = float(i) / float(steps);
            crosses = crosses || other.covers({s0.x + (s1.x - s0.x) * f, s0.y + (s1.y - s0.y) * f});
          }
          if (crosses) continue;
          ++checked;
          std::vector<float> profile;
          float level = 0;
          for (int i = 0; i <= steps; ++i) {
            const float f = float(i) / float(steps);
            const int x = int(std::lround(s0.x + (s1.x - s0.x) * f)), y = int(std::lround(s0.y + (s1.y - s0.y) * f));
            profile.push_back(withLight.around(x, y, 0) - without.around(x, y, 0));
            level += profile.back() / float(steps + 1);
            uint8_t* m = &lines[(size_t(y) * kWidth + x) * 4];
            m[0] = 255;
            m[1] = 120;
          }
          std::string values;
          for (float v : profile) {
            char text[16];
            std::snprintf(text, sizeof text, "%.1f ", v * 255.0f);
            values += text;
          }
          EXPECT_LE(turns(profile, std::max(1.0f / 255.0f, 0.1f * level)), 1)
              << picture << ": " << cube.name << " side " << side << " from (" << line.a0 << ", " << line.h0 << ") to ("
              << line.a1 << ", " << line.h1 << "): bands in the voxel light (1/255): " << values;
        }
      }
    writePng(picture + "_lines.png", lines, kWidth, kHeight);
    return counts;
  };

  const Counts intro = expectNoBands(lit, noVoxelLight, {0, 1}, "vx_voxel_light");
  EXPECT_EQ(intro.sides, 4) << "the camera sees two sides of each cube";
  EXPECT_GE(intro.litSides, 2) << "a lit side of each cube";
  EXPECT_GE(intro.checked, 12) << "lines looked along";

  // The main cube as the show's break frames it (its camera key: low and near, the cube's lit
  // side facing the camera nearly square), the voxel light at full strength.
  camerafx* cameraNode = static_cast<camerafx*>(node("Camera"));
  ASSERT_NE(cameraNode, nullptr);
  float position[3], rotation[3];
  for (int a = 0; a < 3; ++a) {
    position[a] = cameraNode->position.value[a];
    rotation[a] = cameraNode->rotation.value[a];
  }
  const float breakEye[3] = {4.5f, 2.2f, -7.0f}, breakTurn[3] = {3.571f, -27.9f, 0.0f};
  for (int a = 0; a < 3; ++a) {
    cameraNode->position.value[a] = breakEye[a];
    cameraNode->rotation.value[a] = breakTurn[a];
  }
  cameraNode->VariableChanged(&cameraNode->position);
  player()->volumetricFogStrength.value[0] = 0.0f;
  player()->ssaoEnabled.value[0] = 0.0f;
  const Picture breakLit = render("vx_break_light_on");
  player()->vxIlluminationStrength.value[0] = 0.0f;
  const Picture breakWithout = render("vx_break_illumination_off");
  player()->vxIlluminationStrength.value[0] = illumination;
  for (int a = 0; a < 3; ++a) {
    cameraNode->position.value[a] = position[a];
    cameraNode->rotation.value[a] = rotation[a];
  }
  cameraNode->VariableChanged(&cameraNode->position);
  projectSettings();
  const Counts seen = expectNoBands(breakLit, breakWithout, {0}, "vx_break_light");
  EXPECT_EQ(seen.sides, 2) << "the break's camera sees two sides of the main cube";
  EXPECT_GE(seen.checked, 4) << "lines looked along";
}

}  // namespace
