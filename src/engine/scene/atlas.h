#pragma once
// Gradient and curve atlases: two engine-wide 128 x 256 textures with one row per colour
// gradient ("ColorGradientTexture", rgba16f) or per scalar curve ("CurveTexture", r16f), which
// every pipeline samples as "s_Gradients" and "s_Curves".
//
// Sections: gradients and their evaluator; the gradient atlas; curves and the curve atlas.
//
// Main thread only. Both atlases are made on first use and live until exit; their CPU images
// stay resident and are the source of every upload. Gradient rows are given out afresh by each
// gradientAtlasUpdate (a gradient's row is its list index); curve rows are given out in call
// order and start again at 0 when the frame driver calls curveAtlasResetRows. Neither atlas
// gives out a row past its last: such a gradient or curve gets row -1 (logged once).
#include <cstdint>
#include <vector>

struct CpuImage;
struct CvarCurve;
struct TextureDesc;

// ---- gradients ------------------------------------------------------------------------------

struct GradientKey {
  float r = 0.0f, g = 0.0f, b = 0.0f, a = 1.0f;  // nominally 0 to 1
  float position = 0.0f;                          // 0 to 1
};

enum GradientInterpolation : int { GradientLinear = 0, GradientLABSpline = 1 };

struct Gradient {
  std::vector<GradientKey> keys;  // sorted by ascending position
  int interpolation = GradientLinear;  // stored and edited; the atlas always uses the Lab spline
  int atlasRow = -1;                   // row last written; -1 until then
};

struct GradientEvaluator {
  virtual ~GradientEvaluator() = default;
  // Writes the gradient's colour at x into out[0..3] (alpha only when the gradient has no key).
  virtual void Evaluate(float out[4], float x, const Gradient& gradient) const = 0;
};

// A Catmull-Rom spline (centripetal knots) through the keys' colours taken in CIE L*a*b*. Keys
// sharing a position (a hard edge) are allowed: a zero-length interval adds nothing to the
// tangents. Results are not clamped.
struct GradientCieLABCurveEvaluator : GradientEvaluator {
  void Evaluate(float out[4], float x, const Gradient& gradient) const override;
};

// The colour conversions the evaluator uses, on the 0 to 255 scale (sRGB, D65, CIE L*a*b*).
void colorRgbToLab(const double rgb[3], double lab[3]);
void colorLabToRgb(const double lab[3], double rgb[3]);

// A key colour "rrggbbaa" (hexadecimal, after an optional leading '#'; read up to the first
// non-hex character) as a 32-bit value; digits past the eighth are ignored, so the value never
// leaves 32 bits. `exact`, when given, tells whether the text is just that: an optional '#' and
// exactly 8 hex digits (the save writes the digits alone).
uint32_t gradientParseColor(const char* text, bool* exact = nullptr);
// Fills the key's colour from such a value.
void gradientKeySetColor(GradientKey& key, uint32_t rgba);

// ---- the gradient atlas -----------------------------------------------------------------------

inline constexpr uint32_t kAtlasWidth = 128;
inline constexpr uint32_t kAtlasRows = 256;

// Writes row g from entry g (entries past the last row get atlasRow -1), sets each gradient's
// atlasRow and uploads the whole image; makes the atlas when needed. Null entries are skipped
// (their row keeps its content).
void gradientAtlasUpdate(const std::vector<Gradient*>& gradients);
// gradientAtlasUpdate with the shared gradients (engine/scene/shared_gradients.h), by name.
void gradientAtlasRebuild();
// The atlas texture and its CPU image, made on first use (without the GPU image when no device
// exists).
TextureDesc* gradientAtlasTexture();
const CpuImage* gradientAtlasImage();

// ---- curves and the curve atlas -----------------------------------------------------------------

// The curve's value at x (types of CurveType; a curve without points gives 0).
float curveEvaluate(const CvarCurve& curve, float x);
// Makes the curve atlas when it does not exist (whole image uploaded) and returns it.
TextureDesc* curveAtlasGet();
const CpuImage* curveAtlasImage();
// Samples the curve into the next free row, uploads that row alone and returns its number (also
// stored in the curve's atlas_row); -1 when every row of this frame is taken.
int curveAtlasUpdateRow(CvarCurve& curve);
// The frame driver calls this when it starts drawing a project: rows start again at 0.
void curveAtlasResetRows();
