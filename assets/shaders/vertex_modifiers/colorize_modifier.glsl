// The colorize vertex modifier ("vertexmodifiercolorizefx"): a constant colour, or the colour of a
// gradient at the running factor, mixed into the vertex colour.
//
//   "Override"  albedo = mix(albedo, colour, blend)
//   "Modulate"  albedo = mix(albedo, albedo * colour, blend)
//   "Add"       albedo = albedo + colour * blend
//
// blend = "Color Blend" x mix(1, alpha, "Alpha Blend"), where alpha is "Alpha" times the
// gradient's alpha: the vertex colour has no alpha of its own, so alpha weighs the colour in.
// Without a gradient the blend is also scaled by the running factor; with one the factor picks
// the gradient's colour instead (0 its left end, 1 its right end).

#ifndef VERTEX_MODIFIERS_COLORIZE_MODIFIER_GLSL
#define VERTEX_MODIFIERS_COLORIZE_MODIFIER_GLSL

#include <shaders/materials/commons_modifiers.glsl>
#include <shaders/materials/commons_gradients.glsl>

struct VertexModifierColorizeParams {
  vec3 color;          //  0  "Color" rgb
  float alpha;         // 12  "Alpha"
  int use_gradient;    // 16  "Use Gradient" (0 when the gradient is missing)
  float color_blend;   // 20  "Color Blend"
  float alpha_blend;   // 24  "Alpha Blend"
  int gradient_row;    // 28  the gradient's row in "s_Gradients", -1 when missing
  int mixing_mode;     // 32  "Mixing Mode"
};

#define VERTEX_MODIFIER_COLORIZE_OVERRIDE 0
#define VERTEX_MODIFIER_COLORIZE_MODULATE 1
#define VERTEX_MODIFIER_COLORIZE_ADD 2

void vertex_modifier_colorize_apply(VertexModifierColorizeParams params, ModifierFactor mf, inout VertexInput v) {
  vec4 colour = vec4(params.color, 1.0);
  float weight = mf.factor;
  if (params.use_gradient != 0 && params.gradient_row >= 0) {
    colour = gradient_sample(params.gradient_row, mf.factor);
    weight = 1.0;
  }
  float alpha = params.alpha * colour.a;
  float blend = params.color_blend * mix(1.0, alpha, params.alpha_blend) * weight;
  if (params.mixing_mode == VERTEX_MODIFIER_COLORIZE_MODULATE)
    v.albedo = mix(v.albedo, v.albedo * colour.rgb, blend);
  else if (params.mixing_mode == VERTEX_MODIFIER_COLORIZE_ADD)
    v.albedo = v.albedo + colour.rgb * blend;
  else
    v.albedo = mix(v.albedo, colour.rgb, blend);
}

#endif  // VERTEX_MODIFIERS_COLORIZE_MODIFIER_GLSL
