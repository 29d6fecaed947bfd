// Gradient and curve atlases.
// Sections: colour conversions; the Lab spline evaluator; colour parsing; the gradient atlas;
// curves; the curve atlas.
#include "engine/scene/atlas.h"

#include <fmt/format.h>

#include <bitset>
#include <cmath>
#include <cstring>

#include "engine/api/gpu_profiler.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/image.h"
#include "engine/api/texture_upload.h"
#include "engine/core/half.h"
#include "engine/core/log.h"
#include "engine/graph/cvar.h"
#include "engine/graph/resource.h"
#include "engine/scene/resource_records.h"
#include "engine/scene/shared_gradients.h"

// ---- colour conversions ---------------------------------------------------------------------
// The published sRGB (D65) and CIE L*a*b* formulas, in double precision, channels on 0..255.

namespace {
// Reference white scaled so that white's Y is 100; the linear channels below are multiplied by 100
// to match this scale.
constexpr double kWhite[3] = {95.047, 100.0, 108.883};

// Cube root above the CIE threshold 0.008856 and the linear segment below it; the two pieces meet
// at that threshold.
double labF(double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; }
// The inverse tests the cube of w against the same threshold, so values near the join map back to
// the side they came from.
double labFInverse(double w) {
  const double cube = w * w * w;
  return cube > 0.008856 ? cube : (w - 16.0 / 116.0) / 7.787;
}
}  // namespace

void colorRgbToLab(const double rgb[3], double lab[3]) {
  double lin[3];
  for (int c = 0; c < 3; ++c) {
    const double v = rgb[c] / 255.0;
    // Undoes the sRGB transfer curve, then scales by 100 to match kWhite: 255 gives 100 and 0
    // gives 0.
    lin[c] = (v > 0.04045 ? std::pow((v + 0.055) / 1.055, 2.4) : v / 12.92) * 100.0;
  }
  const double X = 0.4124564 * lin[0] + 0.3575761 * lin[1] + 0.1804375 * lin[2];
  const double Y = 0.2126729 * lin[0] + 0.7151522 * lin[1] + 0.0721750 * lin[2];
  const double Z = 0.0193339 * lin[0] + 0.1191920 * lin[1] + 0.9503041 * lin[2];
  const double fx = labF(X / kWhite[0]), fy = labF(Y / kWhite[1]), fz = labF(Z / kWhite[2]);
  // White, rgb (255, 255, 255), gives X, Y, Z equal to kWhite, so each f is 1 and Lab is about
  // (100, 0, 0).
  lab[0] = 116.0 * fy - 16.0;
  lab[1] = 500.0 * (fx - fy);
  lab[2] = 200.0 * (fy - fz);
}

void colorLabToRgb(const double lab[3], double rgb[3]) {
  const double y = (lab[0] + 16.0) / 116.0;
  const double x = lab[1] / 500.0 + y;
  const double z = y - lab[2] / 200.0;
  // Dividing by 100 undoes kWhite's scale and leaves linear channels on 0..1 for the sRGB encode
  // below.
  const double X = labFInverse(x) * kWhite[0] / 100.0;
  const double Y = labFInverse(y) * kWhite[1] / 100.0;
  const double Z = labFInverse(z) * kWhite[2] / 100.0;
  const double lin[3] = {3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z,
                         -0.9692660 * X + 1.8760108 * Y + 0.0415560 * Z,
                         0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z};
  for (int c = 0; c < 3; ++c) {
    const double v = lin[c];
    // No clamp is applied, so a Lab value outside the sRGB gamut comes back below 0 or above 255.
    rgb[c] = (v > 0.0031308 ? 1.055 * std::pow(v, 1.0 / 2.4) - 0.055 : 12.92 * v) * 255.0;
  }
}

// ---- the Lab spline evaluator -----------------------------------------------------------------

namespace {
// (b - a) / d, or nothing for a zero-length interval (two keys at one position make a hard
// edge; the interval has no slope to give).
float slope(float a, float b, float d) { return d != 0.0f ? (b - a) / d : 0.0f; }
}  // namespace

void GradientCieLABCurveEvaluator::Evaluate(float out[4], float x, const Gradient& gradient) const {
  // Only r, g and b are written, except for an empty gradient, so out[3] keeps whatever the caller
  // put there.
  x = std::fmin(std::fmax(x, 0.0f), 1.0f);
  const std::vector<GradientKey>& keys = gradient.keys;
  const int n = int(keys.size());
  if (n == 0) {
    out[0] = out[1] = out[2] = 0.0f;
    out[3] = 1.0f;
    return;
  }
  // Keys are searched by position, not by index: a is the key closest below x, b the key closest
  // at or above it; on equal positions the lower index wins.
  int a = -1, b = -1;
  for (int i = 0; i < n; ++i) {
    const float p = keys[i].position;
    if (p < x && (a < 0 || p > keys[a].position)) a = i;
    if (p >= x && (b < 0 || p < keys[b].position)) b = i;
  }
  // When x lies outside the keys' range, only one side exists, and that key's colour is returned
  // unblended.
  if (a < 0) a = b;
  if (b < 0) b = a;
  if (a == b) {
    out[0] = keys[a].r, out[1] = keys[a].g, out[2] = keys[a].b;
    return;
  }
  // Catmull-Rom control points are the keys next to a and b by index; at either end, the end key
  // is repeated at position -0.1 or 1.1, so the outer interval keeps a non-zero length.
  GradientKey points[4] = {keys[a], keys[a], keys[b], keys[b]};
  if (a > 0) {
    points[0] = keys[a - 1];
  } else {
    points[0] = keys[0];
    points[0].position = -0.1f;
  }
  if (b < n - 1) {
    points[3] = keys[b + 1];
  } else {
    points[3] = keys[n - 1];
    points[3].position = 1.1f;
  }
  float lab[4][3];
  for (int k = 0; k < 4; ++k) {
    const double rgb[3] = {points[k].r, points[k].g, points[k].b};
    double l[3];
    colorRgbToLab(rgb, l);
    for (int c = 0; c < 3; ++c) lab[k][c] = float(l[c]);
  }
  const float t0 = 0.0f;
  // Knots are spaced by the square root of each position gap: gaps 0.25 and 0.04 give steps 0.5
  // and 0.2.
  const float t1 = std::sqrt(points[1].position - points[0].position);
  const float t2 = t1 + std::sqrt(points[2].position - points[1].position);
  const float t3 = t2 + std::sqrt(points[3].position - points[2].position);
  // u is 0 at key a and 1 at key b; the denominator is positive because a lies below x and b at or
  // above it.
  const float u = (x - points[1].position) / (points[2].position - points[1].position);
  double result[3];
  for (int c = 0; c < 3; ++c) {
    const float P0 = lab[0][c], P1 = lab[1][c], P2 = lab[2][c], P3 = lab[3][c];
    // Tangents at P1 and P2 follow the non-uniform Catmull-Rom form, scaled by the middle knot
    // span to suit u on 0..1; slope yields 0 for a zero-length span.
    const float m1 = (t2 - t1) * (slope(P0, P1, t1 - t0) - slope(P0, P2, t2 - t0) + slope(P1, P2, t2 - t1));
    const float m2 = (t2 - t1) * (slope(P1, P2, t2 - t1) - slope(P1, P3, t3 - t1) + slope(P2, P3, t3 - t2));
    // A Hermite cubic in u: u = 0 gives P1, and u = 1 gives P1 + (2(P1 - P2) + m1 + m2) + (-3(P1 -
    // P2) - 2 m1 - m2) + m1 = P2.
    result[c] = (2.0f * (P1 - P2) + m1 + m2) * u * u * u + (-3.0f * (P1 - P2) - 2.0f * m1 - m2) * u * u + m1 * u + P1;
  }
  double rgb[3];
  colorLabToRgb(result, rgb);
  out[0] = float(rgb[0]), out[1] = float(rgb[1]), out[2] = float(rgb[2]);
}

// ---- colour parsing -------------------------------------------------------------------------------

uint32_t gradientParseColor(const char* text, bool* exact) {
  // An optional '#' is skipped, then up to eight hex digits are read, most significant first;
  // parsing stops at the first non-hex character, and a null text gives 0.
  if (text && *text == '#') ++text;
  uint32_t value = 0;
  int digits = 0;
  for (; text && digits < 8; ++digits, ++text) {
    const char ch = *text;
    uint32_t d;
    if (ch >= '0' && ch <= '9') d = uint32_t(ch - '0');
    else if (ch >= 'a' && ch <= 'f') d = uint32_t(ch - 'a' + 10);
    else if (ch >= 'A' && ch <= 'F') d = uint32_t(ch - 'A' + 10);
    else break;
    value = (value << 4) | d;
  }
  // exact is true only when exactly eight digits end the string; "FF8000" returns 0x00FF8000 with
  // exact false.
  if (exact) *exact = text && digits == 8 && *text == '\0';
  return value;
}

void gradientKeySetColor(GradientKey& key, uint32_t rgba) {
  // The top byte is red: 0xFF8000FF gives r 1, g 128 / 255 (about 0.502), b 0 and a 1.
  key.r = float(rgba >> 24) / 255.0f;
  key.g = float((rgba >> 16) & 255u) / 255.0f;
  key.b = float((rgba >> 8) & 255u) / 255.0f;
  key.a = float(rgba & 255u) / 255.0f;
}

// ---- the gradient atlas ---------------------------------------------------------------------------

namespace {
TextureDesc* g_gradientTexture = nullptr;
CpuImage* g_gradientImage = nullptr;

void makeGradientAtlas() {
  // The CPU image's existence marks the atlas as made, so both image and texture are created once
  // and later calls return at once.
  if (g_gradientImage) return;
  g_gradientTexture = txtCreate("ColorGradientTexture", TEXTURE_2D, kAtlasWidth, kAtlasRows, IMAGE_TYPE_RGBA16F);
  g_gradientImage = imgCreate(kAtlasWidth, kAtlasRows, IMAGE_TYPE_RGBA16F);
  // Shaders may sample the atlas before the first gradient is written: start from zeros.
  txtUpdate(g_gradientTexture, g_gradientImage, 0);
}
}  // namespace

TextureDesc* gradientAtlasTexture() {
  makeGradientAtlas();
  return g_gradientTexture;
}

const CpuImage* gradientAtlasImage() {
  makeGradientAtlas();
  return g_gradientImage;
}

void gradientAtlasUpdate(const std::vector<Gradient*>& gradients) {
  makeGradientAtlas();
  // If the image could not be created, nothing is written or uploaded.
  if (!g_gradientImage) return;
  // Static, so the overflow error is logged once per run, however many updates overflow.
  static bool overflowLogged = false;
  const GradientCieLABCurveEvaluator evaluator;
  auto* texels = reinterpret_cast<uint16_t*>(g_gradientImage->pixels);
  for (size_t g = 0; g < gradients.size(); ++g) {
    Gradient* gradient = gradients[g];
    if (!gradient) continue;
    // A gradient's row is its index in the list, null entries included, so a null entry leaves its
    // row as it was and indices past the last row get -1.
    if (g >= kAtlasRows) {
      gradient->atlasRow = -1;
      if (!overflowLogged) {
        overflowLogged = true;
        LOG_ERROR("%zu gradients do not fit the %u rows of the gradient atlas; those past the last row get none",
                  gradients.size(), kAtlasRows);
      }
      continue;
    }
    gradient->atlasRow = int(g);
    for (uint32_t i = 0; i < kAtlasWidth; ++i) {
      // Evaluate writes alpha only for an empty gradient, and then as 1, so every atlas texel's
      // alpha is 1.
      float colour[4] = {0.0f, 0.0f, 0.0f, 1.0f};
      // Texel i samples x = i / 127, so texel 0 is x 0 and texel 127 is x 1; Evaluate clamps any x
      // past 1.
      evaluator.Evaluate(colour, float(i) / 127.0f, *gradient);
      // Each RGBA16F texel is four halves, and each row holds kAtlasWidth texels.
      uint16_t* texel = texels + (g * kAtlasWidth + i) * 4;
      for (int c = 0; c < 4; ++c) texel[c] = FloatToHalf(colour[c]);
    }
  }
  // The whole image is uploaded once after all rows are written, including rows this call did not
  // rewrite.
  txtUpdate(g_gradientTexture, g_gradientImage, 0);
}

void gradientAtlasRebuild() {
  std::vector<Gradient*> gradients;
  // One atlas for the run, so its rows come from the one list every project shares.
  for (Resource* record : get_resources_of_type(sharedGradientOwner(), ResourceType_Gradient))
    if (Gradient* gradient = static_cast<GradientResource*>(record)->gradient) gradients.push_back(gradient);
  gradientAtlasUpdate(gradients);
}

// ---- curves -------------------------------------------------------------------------------------

float curveEvaluate(const CvarCurve& curve, float x) {
  // Predefined shapes ignore the points and do not clamp x: smoothstep at x = 2 gives (3 - 4) x 4
  // = -4.
  switch (curve.curve_type) {
    case CurvePredefinedLinear: return x;
    case CurvePredefinedQuadratic: return x * x;
    case CurvePredefinedSmoothstep: return (3.0f - 2.0f * x) * x * x;
    default: break;
  }
  const std::vector<CvarCurvePoint>& p = curve.points;
  const int n = int(p.size());
  if (n == 0) return 0.0f;  // no points, no value
  int i = 0;
  while (i < n && !(x <= p[i].x)) ++i;
  // An x at or before the first point uses the first interval, so linear and cubic curves
  // extrapolate there; with a single point, i becomes 1 and that point's y is returned.
  if (i == 0) i = 1;
  if (i >= n) return p[n - 1].y;
  const float span = p[i].x - p[i - 1].x;
  // A zero span, from two points at one x, gives t 0 and so the earlier point's value.
  const float t = span != 0.0f ? (x - p[i - 1].x) / span : 0.0f;
  switch (curve.curve_type) {
    case CurveDiscrete: return p[i - 1].y;
    case CurveLinear: return (1.0f - t) * p[i - 1].y + t * p[i].y;
    case CurveCubic: {
      // Uses only the y values, as if the points were evenly spaced, with end values repeated; t =
      // 0 gives y1, and t = 1 gives a0 + (y0 - y1 - a0) + (y2 - y0) + y1 = y2.
      const float y0 = i >= 2 ? p[i - 2].y : p[0].y;
      const float y1 = p[i - 1].y, y2 = p[i].y;
      const float y3 = i + 1 < n ? p[i + 1].y : p[n - 1].y;
      const float a0 = y3 - y2 - y0 + y1;
      return a0 * t * t * t + (y0 - y1 - a0) * t * t + (y2 - y0) * t + y1;
    }
    // A type this switch does not list evaluates to 0.
    default: return 0.0f;
  }
}

// ---- the curve atlas -------------------------------------------------------------------------------

namespace {
TextureDesc* g_curveTexture = nullptr;
CpuImage* g_curveImage = nullptr;
// The next free row; it is reset by curveAtlasResetRows, so rows are handed out in call order
// between resets.
int g_nextCurveRow = 0;
// Rows whose texels the image holds as the host copy does (the copy is what was last uploaded).
std::bitset<kAtlasRows> g_curveRowsOnGpu;
}  // namespace

TextureDesc* curveAtlasGet() {
  if (!g_curveImage) {
    g_curveImage = imgCreate(kAtlasWidth, kAtlasRows, IMAGE_TYPE_R16F);
    g_curveTexture = txtCreate("CurveTexture", TEXTURE_2D, kAtlasWidth, kAtlasRows, IMAGE_TYPE_R16F);
    txtUpdate(g_curveTexture, g_curveImage, 0);
    g_curveRowsOnGpu.reset();
    // Rows count as uploaded only when the texture received an id; otherwise each row is uploaded
    // on its first update.
    if (g_curveTexture && g_curveTexture->id) g_curveRowsOnGpu.set();
  }
  return g_curveTexture;
}

const CpuImage* curveAtlasImage() {
  curveAtlasGet();
  return g_curveImage;
}

int curveAtlasUpdateRow(CvarCurve& curve) {
  curveAtlasGet();
  if (!g_curveImage) return -1;
  // Once every row is taken, further curves get -1 until the rows are reset; the error is logged
  // once per run.
  if (g_nextCurveRow >= int(kAtlasRows)) {
    static bool overflowLogged = false;
    if (!overflowLogged) {
      overflowLogged = true;
      LOG_ERROR("More than %u curves in one frame do not fit the curve atlas; the rest get no row", kAtlasRows);
    }
    curve.atlas_row = -1;
    return -1;
  }
  float xmax = 0.0f;
  // The sampled range is 0 to the largest point x; xmax starts at 0, so negative x values never
  // widen it, and a curve without points samples x 0 only.
  for (const CvarCurvePoint& p : curve.points) xmax = std::fmax(xmax, p.x);
  const int k = g_nextCurveRow;
  uint16_t row[kAtlasWidth];
  for (uint32_t i = 0; i < kAtlasWidth; ++i) {
    // With xmax 2, texel 127 samples x 2 and texel 64 samples about 1.008.
    const float x = float(double(i) / 127.0 * double(xmax));
    row[i] = FloatToHalf(curveEvaluate(curve, x));
  }
  // A row the image already holds (the same curve baked into the same row the frame before, or
  // a pass before) is not uploaded again: an upload waits for every pass recorded before it.
  auto* texels = reinterpret_cast<uint16_t*>(g_curveImage->pixels) + size_t(k) * kAtlasWidth;
  // memcmp compares half bit patterns, so 0 and -0, which convert to different bits, count as a
  // change and cause an upload.
  if (!g_curveRowsOnGpu.test(size_t(k)) || std::memcmp(texels, row, sizeof row) != 0) {
    std::memcpy(texels, row, sizeof row);
    const uint32_t id = g_curveTexture ? g_curveTexture->id : 0;
    gpuMarkerBegin(fmt::format("TextureUpdate {0} {1}", id, txtTableGet(id).name).c_str());
    // Uploads only row k, from the CPU image, which now holds the new texels.
    txtUploadRegion(id, 0, uint32_t(k), kAtlasWidth, 1, g_curveImage);
    gpuMarkerEnd();
    g_curveRowsOnGpu.set(size_t(k));
  }
  curve.atlas_row = k;
  // Each call takes a new row, even for a curve baked earlier before the reset, so a curve updated
  // twice uses two rows.
  g_nextCurveRow = k + 1;
  return k;
}

// Rewinds row assignment only; the image and the uploaded-row marks stay, so a curve baked into
// the same row after the reset skips its upload.
void curveAtlasResetRows() { g_nextCurveRow = 0; }
