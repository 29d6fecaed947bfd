// Gradient evaluator, curve evaluation and the CPU side of both atlases (no device: the atlas
// images are written and their uploads skipped).
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "engine/api/image.h"
#include "engine/core/half.h"
#include "engine/graph/cvar.h"
#include "engine/scene/atlas.h"
#include "engine/scene/resource_records.h"
#include "support/log_capture.h"

namespace {

// The helper builds a key with alpha fixed at 1, so tests only state the colour and the position.
GradientKey key(float r, float g, float b, float position) { return GradientKey{r, g, b, 1.0f, position}; }

struct Rgb {
  float r, g, b;
};
// The output is pre-filled with -7 so that any colour channel the evaluator leaves unwritten
// stands out. Only r, g and b are returned.
Rgb eval(const Gradient& gradient, float x) {
  float out[4] = {-7, -7, -7, -7};
  GradientCieLABCurveEvaluator().Evaluate(out, x, gradient);
  return {out[0], out[1], out[2]};
}

// For the grey ramp, 0.5 lands exactly on mid grey, but 0.25 gives 0.1788 rather than 0.25. That
// shows the interpolation is not linear in RGB.
TEST(GradientEvaluator, SplineValuesInLab) {
  Gradient greys{{key(0, 0, 0, 0), key(1, 1, 1, 1)}};
  Gradient rbg{{key(1, 0, 0, 0), key(0, 0, 1, 0.5f), key(0, 1, 0, 1)}};
  struct Case {
    const Gradient* gradient;
    float x;
    Rgb expected;
    float tolerance;
  } cases[] = {
      {&greys, 0.25f, {0.1788f, 0.1788f, 0.1788f}, 1e-3f},
      {&greys, 0.5f, {0.5f, 0.5f, 0.5f}, 1e-3f},
      {&greys, 0.75f, {0.8212f, 0.8212f, 0.8212f}, 1e-3f},
      {&rbg, 0.5f, {0, 0, 1}, 1e-4f},
      // Values outside 0..1 are kept.
      {&rbg, 0.25f, {0.524f, -0.0625f, 0.539f}, 2e-3f},
      // At a key's own position: that key.
      {&rbg, 0.0f, {1, 0, 0}, 1e-4f},
      {&rbg, 1.0f, {0, 1, 0}, 1e-4f},
      // x is clamped to 0..1.
      {&rbg, -3.0f, {1, 0, 0}, 1e-4f},
      {&rbg, 4.0f, {0, 1, 0}, 1e-4f},
  };
  for (const Case& c : cases) {
    const Rgb got = eval(*c.gradient, c.x);
    EXPECT_NEAR(got.r, c.expected.r, c.tolerance) << "x " << c.x;
    EXPECT_NEAR(got.g, c.expected.g, c.tolerance) << "x " << c.x;
    EXPECT_NEAR(got.b, c.expected.b, c.tolerance) << "x " << c.x;
  }
}

TEST(GradientEvaluator, NoKeyAndOneKey) {
  Gradient none;
  Gradient one{{key(0.2f, 0.4f, 0.6f, 0.3f)}};
  for (float x : {0.0f, 0.3f, 0.9f}) {
    // This buffer starts at zero, so out[0] == 0 alone would not prove a write. The alpha check of
    // 1 does.
    float out[4] = {};
    GradientCieLABCurveEvaluator().Evaluate(out, x, none);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[3], 1.0f);
    const Rgb c = eval(one, x);
    EXPECT_FLOAT_EQ(c.r, 0.2f);
    EXPECT_FLOAT_EQ(c.g, 0.4f);
    EXPECT_FLOAT_EQ(c.b, 0.6f);
  }
}

// Two keys at one position make a hard edge; the neighbour interval of length zero must not
// divide by zero.
TEST(GradientEvaluator, HardEdgeStaysFinite) {
  // The keys at 0.5 are red and then blue. The spline's neighbour interval between them has length
  // zero.
  Gradient edge{{key(0, 0, 0, 0), key(1, 0, 0, 0.5f), key(0, 0, 1, 0.5f), key(1, 1, 1, 1)},
                GradientLABSpline};
  // Both ends repeat their position, so the zero-length interval sits at the first and the last
  // segment.
  Gradient doubledEnds{{key(0, 0, 0, 0), key(1, 1, 0, 0), key(0, 1, 1, 1), key(1, 1, 1, 1)}};
  for (const Gradient* g : {&edge, &doubledEnds})
    for (int i = 0; i < 128; ++i) {
      const Rgb c = eval(*g, float(i) / 127.0f);
      ASSERT_TRUE(std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b)) << "column " << i;
    }
  // The edge keeps the key colours on its sides.
  const Rgb left = eval(edge, 0.5f);
  // At exactly 0.5 the evaluator gives the first of the two keys at that position, which is red.
  EXPECT_NEAR(left.r, 1.0f, 1e-4f);
}

// Hex digits are read up to the first non-hex character and at most eight are read. So "12zz"
// gives 0x12, a ninth digit is dropped, and an empty string gives 0.
TEST(GradientColor, ParsesThirtyTwoBits) {
  struct Case {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"ff000080", 0xff000080u},  {"FFfF0000", 0xffff0000u},  {"12zz", 0x12u}, {"", 0u},
      {"123456789", 0x12345678u},                              // a ninth digit never widens the value
      {"fffffffff", 0xffffffffu}, {"#ff000080", 0xff000080u},  // a leading "#" is passed over
      {"#FFfF0000", 0xffff0000u},
  };
  for (const Case& c : cases) EXPECT_EQ(gradientParseColor(c.text), c.value) << c.text;
  // Exactly 8 hex digits after an optional "#" is a colour as written; anything else is not.
  struct Form {
    const char* text;
    bool exact;
  } forms[] = {{"ff000080", true},    {"#FFfF0000", true}, {"", false},          {"#", false},
               {"12zz", false},       {"ff8000", false},   {"123456789", false}, {"#ff00zz00", false},
               {"##ff000080", false}, {"ff000080 ", false}};
  for (const Form& f : forms) {
    // exact starts as the opposite of the expected answer, so the check passes only if the parser
    // writes the flag in both the true and the false case.
    bool exact = !f.exact;
    gradientParseColor(f.text, &exact);
    EXPECT_EQ(exact, f.exact) << f.text;
  }
  GradientKey k;
  // The bytes of 0xff804000 map in order to r, g, b and a: 0xff gives 1, 0x80 gives 128/255, 0x40
  // gives 64/255, and the low byte 00 gives alpha 0.
  gradientKeySetColor(k, gradientParseColor("ff804000"));
  EXPECT_FLOAT_EQ(k.r, 1.0f);
  EXPECT_FLOAT_EQ(k.g, 128.0f / 255.0f);
  EXPECT_FLOAT_EQ(k.b, 64.0f / 255.0f);
  EXPECT_FLOAT_EQ(k.a, 0.0f);
}

// A manager made current for the test; frees its records afterwards.
struct CurrentManager {
  ResourceManager manager;
  // previous is initialised before the constructor body runs, so it holds the manager that was
  // current before this one is installed.
  ResourceManager* previous = currentResources;
  std::vector<Gradient*> gradients;
  CurrentManager() { currentResources = &manager; }
  ~CurrentManager() {
    currentResources = previous;
    // Every record in the manager is deleted, including records a test inserts directly with
    // resInsert, such as "d" below.
    for (auto& [name, record] : manager.resources) delete record;
    for (Gradient* g : gradients) delete g;
  }
  // The gradient is returned so that tests can read the atlas row the atlas gives it.
  Gradient* add(const std::string& name, GradientKey k) {
    auto* g = new Gradient{{k}};
    gradients.push_back(g);
    auto* record = new GradientResource(name);
    record->gradient = g;
    resInsert(&manager, record);
    return g;
  }
};

// Texels are 16-bit halves stored row by row with interleaved channels. For example, column 64,
// row 1, channel 2 of a 4-channel, 128-wide image is at index (1 * 128 + 64) * 4 + 2 = 770.
float atlasTexel(const CpuImage* image, int channels, int column, int row, int channel) {
  auto* h = reinterpret_cast<const uint16_t*>(image->pixels);
  return HalfToFloat(h[(size_t(row) * image->width + column) * channels + channel]);
}

// b is inserted first, yet a gets row 0: rows follow the sorted resource names, not insertion
// order.
TEST(GradientAtlas, RowsFollowResourceNames) {
  CurrentManager cur;
  Gradient* b = cur.add("b", key(0, 0, 1, 0));
  Gradient* a = cur.add("a", key(1, 0, 0, 0));
  Gradient* c = cur.add("c", key(0, 1, 0, 0));
  auto* empty = new GradientResource("d");  // a record without a gradient takes no row
  resInsert(&cur.manager, empty);
  // The rebuild takes no arguments; the rows checked below come from the manager that cur made
  // current.
  gradientAtlasRebuild();
  EXPECT_EQ(a->atlasRow, 0);
  EXPECT_EQ(b->atlasRow, 1);
  EXPECT_EQ(c->atlasRow, 2);
  const CpuImage* image = gradientAtlasImage();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width, 128u);
  EXPECT_EQ(image->height, 256u);
  EXPECT_EQ(image->type, 9);
  // Each gradient has a single key, so its row is one constant colour and any column can be
  // sampled.
  EXPECT_EQ(atlasTexel(image, 4, 64, 0, 0), 1.0f);  // a: red
  EXPECT_EQ(atlasTexel(image, 4, 64, 1, 2), 1.0f);  // b: blue
  EXPECT_EQ(atlasTexel(image, 4, 127, 2, 1), 1.0f);  // c: green
}

TEST(GradientAtlas, NoRowPastTheLast) {
  LogCapture log;
  // There are 260 gradients for a 256-row atlas, and the update runs twice over them. The log
  // count of 1 shows the overflow is reported once across both calls.
  std::vector<Gradient> storage(260, Gradient{{key(0.5f, 0.5f, 0.5f, 0)}});
  std::vector<Gradient*> list;
  for (Gradient& g : storage) list.push_back(&g);
  gradientAtlasUpdate(list);
  gradientAtlasUpdate(list);
  EXPECT_EQ(storage[255].atlasRow, 255);
  // The gradients past the last row are marked with -1 instead of being given a row.
  for (size_t i = 256; i < storage.size(); ++i) EXPECT_EQ(storage[i].atlasRow, -1);
  EXPECT_EQ(log.count("do not fit the 256 rows of the gradient atlas"), 1);
}

CvarCurve curve(int type, std::vector<CvarCurvePoint> points) {
  CvarCurve c;
  c.curve_type = type;
  c.points = std::move(points);
  return c;
}

// Trace of the smoothstep case at 0.25: 3 * 0.0625 - 2 * 0.015625 = 0.15625. The predefined types
// ignore their points, and both the unknown type and an empty point list evaluate to 0.
TEST(CurveEvaluate, EveryType) {
  const CvarCurve linear = curve(CurveLinear, {{0, 0}, {1, 1}});
  const CvarCurve steps = curve(CurveDiscrete, {{0, 0.2f}, {0.5f, 0.8f}, {1, 1}});
  const CvarCurve cubic = curve(CurveCubic, {{0, 0}, {0.5f, 1}, {1, 0}});
  const CvarCurve smooth = curve(CurvePredefinedSmoothstep, {{0, 7}, {1, 7}});
  const CvarCurve square = curve(CurvePredefinedQuadratic, {});
  const CvarCurve identity = curve(CurvePredefinedLinear, {});
  const CvarCurve unknown = curve(9, {{0, 1}, {1, 1}});
  const CvarCurve empty = curve(CurveLinear, {});
  struct Case {
    const CvarCurve* c;
    float x;
    float expected;
  } cases[] = {
      {&linear, 0.25f, 0.25f},  {&linear, 2.0f, 1.0f},   {&linear, -0.5f, -0.5f},  // extrapolated below
      {&steps, 0.0f, 0.2f},     {&steps, 0.1f, 0.2f},    {&steps, 0.5f, 0.2f},      {&steps, 0.51f, 0.8f},
      {&steps, 1.0f, 0.8f},     {&steps, -1.0f, 0.2f},   {&cubic, 0.5f, 1.0f},      {&cubic, 0.0f, 0.0f},
      {&cubic, 1.0f, 0.0f},     {&smooth, 0.5f, 0.5f},   {&smooth, 0.25f, 0.15625f}, {&square, 0.5f, 0.25f},
      {&identity, 0.3f, 0.3f},  {&unknown, 0.5f, 0.0f},  {&empty, 0.5f, 0.0f},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(curveEvaluate(*c.c, c.x), c.expected, 1e-6f) << "type " << c.c->curve_type << " x " << c.x;
  // The cubic passes through its points and stays smooth between them.
  EXPECT_GT(curveEvaluate(cubic, 0.25f), 0.5f);
}

TEST(CurveAtlas, RowsInCallOrderAndSampledToTheLastPoint) {
  // Row numbering is global, so each test resets it before checking that rows count up from 0.
  curveAtlasResetRows();
  CvarCurve linear = curve(CurveLinear, {{0, 0}, {1, 1}});
  CvarCurve half = curve(CurveLinear, {{0, 0}, {0.5f, 1}});
  EXPECT_EQ(curveAtlasUpdateRow(linear), 0);
  EXPECT_EQ(curveAtlasUpdateRow(half), 1);
  EXPECT_EQ(curveAtlasUpdateRow(linear), 2);  // one curve used twice takes two rows
  // The curve's own atlas_row field is set to the last row it was given.
  EXPECT_EQ(linear.atlas_row, 2);
  const CpuImage* image = curveAtlasImage();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->type, 11);
  for (int i = 0; i < 128; ++i) {
    // Row 0 must hold exactly the half-precision rounding of i / 127.
    EXPECT_EQ(atlasTexel(image, 1, i, 0, 0), HalfToFloat(FloatToHalf(float(i) / 127.0f))) << i;
    // x runs from 0 to 0.5 across the row: the value at x is 2x, so i / 127 again.
    EXPECT_NEAR(atlasTexel(image, 1, i, 1, 0), float(i) / 127.0f, 1e-3f) << i;
  }
  curveAtlasResetRows();
  EXPECT_EQ(curveAtlasUpdateRow(half), 0);
}

TEST(CurveAtlas, NoRowPastTheLast) {
  LogCapture log;
  curveAtlasResetRows();
  CvarCurve c = curve(CurveLinear, {{0, 0}, {1, 1}});
  // The atlas has 256 rows, numbered 0 to 255. The next call gets -1, sets atlas_row to -1, and
  // logs the overflow only once however often it repeats. A reset makes rows available again from
  // 0.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(curveAtlasUpdateRow(c), i);
  EXPECT_EQ(curveAtlasUpdateRow(c), -1);
  EXPECT_EQ(c.atlas_row, -1);
  EXPECT_EQ(curveAtlasUpdateRow(c), -1);
  EXPECT_EQ(log.count("do not fit the curve atlas"), 1);
  curveAtlasResetRows();
  EXPECT_EQ(curveAtlasUpdateRow(c), 0);
}

}  // namespace
