// The quantize vertex modifier ("vertexmodifierquantizefx"): each switched-on coordinate of the
// vertex position is snapped to the nearest multiple of "Step" from "Offset" (a step of 0 leaves
// it), then blended with the original by "Quantization Modifier Factor" times the running factor.

#ifndef VERTEX_MODIFIERS_QUANTIZE_MODIFIER_GLSL
#define VERTEX_MODIFIERS_QUANTIZE_MODIFIER_GLSL

#include <shaders/materials/commons_modifiers.glsl>

struct VertexModifierQuantizeParams {
  vec3 step_size;  //  0  "Step"
  float factor;    // 12  "Quantization Modifier Factor"
  vec3 offset;     // 16  "Offset"
  int quantize_x;  // 28  "Quantize X"
  int quantize_y;  // 32  "Quantize Y"
  int quantize_z;  // 36  "Quantize Z"
};

void vertex_modifier_quantize_apply(VertexModifierQuantizeParams params, ModifierFactor mf, inout VertexInput v,
                                    ModifierTransforms cs) {
  vec3 p = v.pos.xyz;
  bvec3 on = bvec3(params.quantize_x != 0, params.quantize_y != 0, params.quantize_z != 0);
  on = bvec3(on.x && params.step_size.x != 0.0, on.y && params.step_size.y != 0.0, on.z && params.step_size.z != 0.0);
  vec3 grid = mix(vec3(1.0), params.step_size, on);
  vec3 snapped = params.offset + round((p - params.offset) / grid) * grid;
  vec3 q = mix(p, snapped, on);
  v.pos.xyz = mix(p, q, clamp(params.factor * mf.factor, 0.0, 1.0));
}

#endif  // VERTEX_MODIFIERS_QUANTIZE_MODIFIER_GLSL
