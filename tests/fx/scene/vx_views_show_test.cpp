// The editor's views of the voxel images ("VXLighting", "VXOcclusion") judged on the picture the
// editor's viewport presents, at 96 x 54 (vx_effects_show_fixture.h): they show what the voxels
// trace whatever the strengths that weigh it in the composite say.
#define VX_SHOW_WIDTH 96
#define VX_SHOW_HEIGHT 54
#include "vx_effects_show_fixture.h"

#include <string>

#include "engine/renderer/deferred/deferred_renderer.h"
#include "support/command_line.h"

namespace {

// With every voxel strength at 0 the "VXLighting" view shows the light the voxels bounce and the
// "VXOcclusion" view the occlusion at the cubes' feet as they do with their strength at 1: never
// a blank picture.
TEST_F(VxEffectsShow, EditorVoxelViewsShowTheTraceWithTheStrengthsAtZero) {
  static TestCommandLine* editor = new TestCommandLine({"-ui"});
  editor->use();
  projectSettings();
  sceneplayerfx* p = player();
  p->volumetricFogStrength.value[0] = 0.0f;
  const float saved[3] = {p->vxIlluminationStrength.value[0], p->vxIlluminationBaseStrength.value[0],
                          p->vxOcclusionStrength.value[0]};
  const auto strengths = [&](float illumination, float occlusion) {
    p->vxIlluminationStrength.value[0] = illumination;
    p->vxIlluminationBaseStrength.value[0] = 0.0f;
    p->vxOcclusionStrength.value[0] = occlusion;
  };
  struct View {
    const char* name;
    int index;
    float illumination, occlusion;  // the strengths it is compared at
  };
  for (const View& view : {View{"VXLighting", 5, 1.0f, 0.0f}, View{"VXOcclusion", 7, 0.0f, 1.0f}}) {
    SCOPED_TRACE(view.name);
    viewportImageBuffer = view.index;
    strengths(view.illumination, view.occlusion);
    const Picture strong = render(std::string("vx_view_") + view.name + "_strength_1");
    strengths(0.0f, 0.0f);
    const Picture zero = render(std::string("vx_view_") + view.name + "_strength_0");
    ASSERT_EQ(zero.pixels.size(), size_t(kWidth) * kHeight);
    ASSERT_EQ(strong.pixels.size(), zero.pixels.size());
    int shown = 0;
    double difference = 0;
    for (size_t i = 0; i < zero.pixels.size(); ++i) {
      const float v = zero.pixels[i].luminance();
      shown += view.index == 7 ? v < 0.9f : v > 0.02f;
      difference += std::fabs(v - strong.pixels[i].luminance());
    }
    EXPECT_GT(shown, kWidth * kHeight / 100) << "the view is blank with its strength at 0";
    EXPECT_LT(difference / double(zero.pixels.size()), 0.02) << "the view differs from the one at strength 1";
  }
  viewportImageBuffer = 0;
  p->vxIlluminationStrength.value[0] = saved[0];
  p->vxIlluminationBaseStrength.value[0] = saved[1];
  p->vxOcclusionStrength.value[0] = saved[2];
  projectSettings();
  static TestCommandLine* plain = new TestCommandLine({});
  plain->use();
}

}  // namespace
