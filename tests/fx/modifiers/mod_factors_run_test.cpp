// The value factors' GLSL evaluated on the GPU (mod_base_factor_run.h): each factor's node
// writes its block as in a frame, and the factor runs over a row of inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/renderer/render_registry.h"
#include "engine/scene/atlas.h"
#include "fx/modifiers/modifierfactorclampfx.h"
#include "fx/modifiers/modifierfactorcurvetransferfx.h"
#include "fx/modifiers/modifierfactorhashfx.h"
#include "fx/modifiers/modifierfactorinstanceidfx.h"
#include "fx/modifiers/modifierfactormuladdfx.h"
#include "fx/modifiers/modifierfactornormalfx.h"
#include "fx/modifiers/modifierfactorquantizepositionfx.h"
#include "fx/modifiers/modifierfactorrangeremapfx.h"
#include "fx/modifiers/modifierfactorwavetransferfx.h"
#include "fx/modifiers/modifierfactorwrapfx.h"
#include "mod_base_factor_run.h"
#include "support/gpu/current_renderer.h"

namespace {

template <class T>
std::unique_ptr<T> make(const std::string& name) {
  return std::unique_ptr<T>(static_cast<T*>(T::Create(name)));
}

// A processed frame in which the renderer runs the node's draw item once.
void frame(ModifierNode* node) {
  RenderRegistry registry;
  node->Process(&registry, nullptr);
  ASSERT_EQ(registry.passes.size(), 1u);
  registry.passes[0].callback(nullptr, &registry.passes[0].matrix, Renderer::Geometry, frameContextOfGlobals());
}

// The harness runs one incoming value over a row of positions; a row of incoming values runs
// one value at a time.
class ModFactorsRunTest : public ModifierShaderTest {
 protected:
  void SetUp() override {
    ModifierShaderTest::SetUp();
    curveAtlasResetRows();
  }
  // The factor of `node` applied to each incoming value.
  std::vector<float> over(ModifierNode* node, const std::vector<float>& incoming) {
    frame(node);
    std::vector<float> out;
    for (float value : incoming) {
      const std::vector<float> got = runFactors({node->record}, positionsAlongZ({0.0f}), value);
      out.push_back(got.empty() ? NAN : got[0]);
    }
    return out;
  }
  void expectNear(const std::vector<float>& got, const std::vector<float>& want, const std::vector<float>& in,
                  float tolerance = 1e-5f) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "on " << in[i];
  }
};

}  // namespace

// The four arithmetic reshapers on their defaults and on settings that exercise each branch.
TEST_F(ModFactorsRunTest, MulAddClampWrap) {
  {
    auto n = make<modifierfactormuladdfx>("muladd");
    n->multiply.value[0] = 2.0f;
    n->add.value[0] = 1.0f;
    const std::vector<float> in = {0.25f, -1.0f};
    expectNear(over(n.get(), in), {1.5f, -1.0f}, in);
  }
  struct ClampCase {
    const char* label;
    float lowerOn, lower, upperOn, upper;
    std::vector<float> want;  // on -0.5, 0.4, 1.7
  };
  const std::vector<float> clampIn = {-0.5f, 0.4f, 1.7f};
  for (const ClampCase& c :
       std::vector<ClampCase>{{"defaults 0..1", 1, 0, 1, 1, {0.0f, 0.4f, 1.0f}},
                              {"lower bound off", 0, 0, 1, 1, {-0.5f, 0.4f, 1.0f}},
                              {"upper bound off", 1, 0, 0, 1, {0.0f, 0.4f, 1.7f}},
                              {"crossed bounds: the upper wins", 1, 0.8f, 1, 0.2f, {0.2f, 0.2f, 0.2f}}}) {
    SCOPED_TRACE(c.label);
    auto n = make<modifierfactorclampfx>("clamp");
    n->lowerEnable.value[0] = c.lowerOn;
    n->lower.value[0] = c.lower;
    n->upperEnable.value[0] = c.upperOn;
    n->upper.value[0] = c.upper;
    expectNear(over(n.get(), clampIn), c.want, clampIn);
  }
  struct WrapCase {
    const char* label;
    float min, max;
    std::vector<float> want;  // on 1.25, -0.25, 0.5
  };
  const std::vector<float> wrapIn = {1.25f, -0.25f, 0.5f};
  for (const WrapCase& c : std::vector<WrapCase>{{"defaults 0..1", 0, 1, {0.25f, 0.75f, 0.5f}},
                                                 {"-1..1", -1, 1, {-0.75f, -0.25f, 0.5f}},
                                                 {"bounds the other way round", 1, 0, {0.25f, 0.75f, 0.5f}},
                                                 {"an empty range gives its value", 2, 2, {2.0f, 2.0f, 2.0f}}}) {
    SCOPED_TRACE(c.label);
    auto n = make<modifierfactorwrapfx>("wrap");
    n->min.value[0] = c.min;
    n->max.value[0] = c.max;
    expectNear(over(n.get(), wrapIn), c.want, wrapIn);
  }
}

// "Input Min".."Input Max" onto the output range, with each out-of-bounds option on each side.
TEST_F(ModFactorsRunTest, RangeRemapAndItsOutOfBoundsOptions) {
  {
    auto n = make<modifierfactorrangeremapfx>("remap");
    n->outputMin.value[0] = 0.5f;
    n->outputMax.value[0] = 1.0f;
    const std::vector<float> in = {0.5f, 0.0f, 1.0f};
    expectNear(over(n.get(), in), {0.75f, 0.5f, 1.0f}, in);
  }
  // Input 0.2..0.6 onto 0..1; inputs 0.1 (below, a quarter of the range under it) and 0.9 (above,
  // three quarters over it).
  struct Case {
    int option;
    float belowWant, aboveWant;
  };
  const std::vector<Case> cases = {
      {0, 0.0f, 1.0f},    // clamp
      {1, 0.75f, 0.75f},  // wrap
      {2, 0.1f, 0.9f},    // keep the incoming value
      {3, 0.0f, 0.0f},    // zero
      {4, 1.0f, 1.0f},    // one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    auto n = make<modifierfactorrangeremapfx>("remap");
    n->inputMin.value[0] = 0.2f;
    n->inputMax.value[0] = 0.6f;
    n->minOutOfBounds.value[0] = float(c.option);
    n->maxOutOfBounds.value[0] = float(c.option);
    const std::vector<float> in = {0.1f, 0.9f, 0.4f};
    expectNear(over(n.get(), in), {c.belowWant, c.aboveWant, 0.5f}, in, 1e-4f);
  }
  // One side's option does not reach the other side.
  auto n = make<modifierfactorrangeremapfx>("remap");
  n->minOutOfBounds.value[0] = 4.0f;  // below: one
  n->maxOutOfBounds.value[0] = 3.0f;  // above: zero
  const std::vector<float> in = {-1.0f, 2.0f};
  expectNear(over(n.get(), in), {1.0f, 0.0f}, in);
  // An empty input range does not divide by zero.
  n->inputMin.value[0] = n->inputMax.value[0] = 0.5f;
  n->minOutOfBounds.value[0] = n->maxOutOfBounds.value[0] = 0.0f;
  const std::vector<float> at = {0.25f, 0.5f, 0.75f};
  expectNear(over(n.get(), at), {0.0f, 0.0f, 1.0f}, at);
}

// The three wave shapes, phase and frequency, amplitude and base.
TEST_F(ModFactorsRunTest, WaveTransferShapes) {
  struct Case {
    const char* label;
    int type;
    float frequency, phase, amplitude, base;
    std::vector<float> want;  // on 0, 0.25, 0.5, 0.6
  };
  const std::vector<float> in = {0.0f, 0.25f, 0.5f, 0.6f};
  const float sine06 = 0.5f - 0.5f * std::cos(6.2831853f * 0.6f);
  const std::vector<Case> cases = {
      {"sine", 0, 1, 0, 1, 0, {0.0f, 0.5f, 1.0f, sine06}},
      {"triangle", 1, 1, 0, 1, 0, {0.0f, 0.5f, 1.0f, 0.8f}},
      {"square", 2, 1, 0, 1, 0, {0.0f, 1.0f, 1.0f, 1.0f}},
      {"triangle at twice the frequency, a quarter on, amplitude 2 on base 1",
       1,
       2,
       0.25f,
       2,
       1,
       {2.0f, 2.0f, 2.0f, 2.8f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto n = make<modifierfactorwavetransferfx>("wave");
    n->waveType.value[0] = float(c.type);
    n->frequency.value[0] = c.frequency;
    n->phaseShift.value[0] = c.phase;
    n->amplitude.value[0] = c.amplitude;
    n->baseValue.value[0] = c.base;
    expectNear(over(n.get(), in), c.want, in, 1e-4f);
  }
}

// The curve read from this frame's atlas row over the input range, scaled and raised; row -1
// (a full atlas) is the identity.
TEST_F(ModFactorsRunTest, CurveTransferThroughItsAtlasRow) {
  auto n = make<modifierfactorcurvetransferfx>("curve");
  n->curve.curve->points = {{0.0f, 1.0f}, {1.0f, 0.0f}};  // falling
  n->inputMin.value[0] = 0.25f;
  n->inputMax.value[0] = 0.75f;
  n->outputAmplitude.value[0] = 2.0f;
  n->outputBase.value[0] = -1.0f;
  const std::vector<float> in = {0.0f, 0.25f, 0.5f, 1.0f};
  expectNear(over(n.get(), in), {1.0f, 1.0f, 0.0f, -1.0f}, in, 2e-3f);
  EXPECT_GE(*reinterpret_cast<const int32_t*>(n->Block() + modifierfactorcurvetransferfx::kCurveRow), 0);

  n->PutInt(modifierfactorcurvetransferfx::kCurveRow, -1);
  n->UploadBlock();
  for (size_t i = 0; i < in.size(); ++i) {
    const std::vector<float> got = runFactors({n->record}, positionsAlongZ({0.0f}), in[i]);
    ASSERT_EQ(got.size(), 1u);
    const float t = std::fmin(std::fmax((in[i] - 0.25f) / 0.5f, 0.0f), 1.0f);
    EXPECT_NEAR(got[0], -1.0f + 2.0f * t, 1e-5f) << "row -1 on " << in[i];
  }
}

// The index factors over a row: `id` is the position's index.
TEST_F(ModFactorsRunTest, InstanceIdAndHash) {
  const std::vector<Vector> row = positionsAlongZ({0, 0, 0, 0, 0, 0, 0, 0});
  {
    auto n = make<modifierfactorinstanceidfx>("ids");
    n->multiplier.value[0] = 1.0f;
    n->range.value[0] = 3.0f;
    n->base.value[0] = 0.5f;
    frame(n.get());
    std::vector<float> got = runFactors({n->record}, row, 7.0f);
    ASSERT_EQ(got.size(), row.size());
    for (size_t i = 0; i < row.size(); ++i) EXPECT_FLOAT_EQ(got[i], float(i % 3) + 0.5f) << "id " << i;

    n->function.value[0] = float(ModifierFunction_Subtract);
    n->multiplier.value[0] = 0.5f;
    n->range.value[0] = 0.0f;  // no wrapping rather than a division by zero
    frame(n.get());
    got = runFactors({n->record}, row, 7.0f);
    ASSERT_EQ(got.size(), row.size());
    for (size_t i = 0; i < row.size(); ++i) EXPECT_FLOAT_EQ(got[i], 7.0f - (0.5f * float(i) + 0.5f)) << "id " << i;
  }
  {
    auto n = make<modifierfactorhashfx>("hash");
    frame(n.get());
    const std::vector<float> first = runFactors({n->record}, row, 0.0f);
    const std::vector<float> again = runFactors({n->record}, row, 0.0f);
    ASSERT_EQ(first.size(), row.size());
    EXPECT_EQ(first, again) << "the same index gives the same value";
    std::set<float> distinct(first.begin(), first.end());
    EXPECT_EQ(distinct.size(), row.size()) << "neighbouring indices give unrelated values";
    for (float v : first) {
      EXPECT_GE(v, 0.0f);
      EXPECT_LT(v, 1.0f);
    }
    // Multiplier 4, range 2, base -1: the unit hash h becomes ((4 h) mod 2) - 1.
    n->multiplier.value[0] = 4.0f;
    n->range.value[0] = 2.0f;
    n->base.value[0] = -1.0f;
    n->function.value[0] = float(ModifierFunction_Multiply);
    frame(n.get());
    const std::vector<float> scaled = runFactors({n->record}, row, 3.0f);
    ASSERT_EQ(scaled.size(), row.size());
    for (size_t i = 0; i < row.size(); ++i)
      EXPECT_NEAR(scaled[i], 3.0f * (std::fmod(4.0f * first[i], 2.0f) - 1.0f), 1e-5f) << "id " << i;
  }
}

// The position later factors read, snapped to the cell's lower corner on the enabled axes; the
// factor passes unchanged.
TEST_F(ModFactorsRunTest, QuantizePositionSnapsTheEnabledAxes) {
  auto n = make<modifierfactorquantizepositionfx>("quantize");
  const float step[3] = {0.5f, 2.0f, 0.0f};  // z: a zero step leaves the axis alone
  const float offset[3] = {0.1f, 0.0f, 0.0f};
  for (int k = 0; k < 3; ++k) {
    n->step.value[k] = step[k];
    n->offset.value[k] = offset[k];
  }
  const std::vector<Vector> row = {{0.7f, 3.0f, 1.3f}, {-0.2f, -0.5f, -2.7f}, {0.6f, 2.0f, 0.0f}};
  struct Case {
    const char* label;
    float x, y;
    std::vector<Vector> want;
  };
  const std::vector<Case> cases = {
      {"x and y", 1, 1, {{0.6f, 2.0f, 1.3f}, {-0.4f, -2.0f, -2.7f}, {0.6f, 2.0f, 0.0f}}},
      {"y off", 1, 0, {{0.6f, 3.0f, 1.3f}, {-0.4f, -0.5f, -2.7f}, {0.6f, 2.0f, 0.0f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    n->quantizeX.value[0] = c.x;
    n->quantizeY.value[0] = c.y;
    frame(n.get());
    std::vector<Vector> moved;
    const std::vector<float> factors = runFactors({n->record}, row, 0.3f, &moved);
    ASSERT_EQ(moved.size(), row.size());
    for (size_t i = 0; i < row.size(); ++i) {
      EXPECT_FLOAT_EQ(factors[i], 0.3f);
      EXPECT_NEAR(moved[i].x, c.want[i].x, 1e-5f) << i;
      EXPECT_NEAR(moved[i].y, c.want[i].y, 1e-5f) << i;
      EXPECT_NEAR(moved[i].z, c.want[i].z, 1e-5f) << i;
    }
  }
}

// How far the normal faces "Direction": cut at 0, or wrapped round the back; a zero normal gives 0.
TEST_F(ModFactorsRunTest, NormalAgainstTheDirection) {
  // The harness hands each position in as the vertex normal too.
  const std::vector<Vector> normals = {{0, 2, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 1}, {0, 0, 0}};
  const float diagonal = std::sqrt(0.5f);
  struct Case {
    const char* label;
    float wrap;
    int function;
    float incoming;
    std::vector<float> want;
  };
  const std::vector<Case> cases = {
      {"facing only", 0, ModifierFunction_Keep, 0.0f, {1.0f, 0.0f, 0.0f, diagonal, 0.0f}},
      {"wrapped round", 1, ModifierFunction_Override, 0.0f, {1.0f, 0.5f, 0.0f, 0.5f + 0.5f * diagonal, 0.0f}},
      {"added to the incoming factor", 0, ModifierFunction_Add, 1.0f, {2.0f, 1.0f, 1.0f, 1.0f + diagonal, 1.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto n = make<modifierfactornormalfx>("normal");
    n->wrapAround.value[0] = c.wrap;
    n->function.value[0] = float(c.function);
    frame(n.get());
    const std::vector<float> got = runFactors({n->record}, normals, c.incoming);
    ASSERT_EQ(got.size(), normals.size());
    for (size_t i = 0; i < normals.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 1e-5f) << "normal " << i;
  }
}
