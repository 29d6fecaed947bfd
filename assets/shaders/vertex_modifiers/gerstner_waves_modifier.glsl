// The Gerstner waves vertex modifier ("vertexmodifiergerstnerwavesfx"): the sum of "Wave Octaves"
// Gerstner waves travelling in the node's local x-z plane, added to the vertex.
//
// The vertex is brought into the node's local space with inverse(W) (the consumer's local space
// read as the space the node is placed in), scaled by "Domain Scale", displaced there and brought
// back with W; its normal follows the displacement's Jacobian.
//
// Octave i (0 .. octaves - 1) uses direction i & 63 of the table, the wave length
// wave_length x scale^i and the steepness wave_steepness x scale^i (scale = "Wave Octave Scale").
// A wave of length l and steepness q has wave number k = 2 pi / l and amplitude a = q / (k n),
// n the octave count, so the summed crests never fold over while every steepness stays at most 1.
// Its phase is k (d . x) - sqrt(9.81 k) "Phase": a crest moves like a deep-water wave, "Phase"
// playing the time. Horizontally the vertex moves by a d cos(theta), vertically by a sin(theta);
// the displacement is then scaled per axis by "Strength" and by the running factor.

#ifndef VERTEX_MODIFIERS_GERSTNER_WAVES_MODIFIER_GLSL
#define VERTEX_MODIFIERS_GERSTNER_WAVES_MODIFIER_GLSL

#include <shaders/vertex_modifiers/commons_vertex_modifiers.glsl>

struct VertexModifierGerstnerWavesParams {
  ModifierTransformBlock transforms;  //   0  W, L and their products (commons_vertex_modifiers.glsl)
  vec4 directions[32];        // 384  64 unit directions, two per vec4: (sin a, cos a, sin b, cos b)
  vec4 phase;                 // 896  "Phase" in all four
  vec3 domain_scale;          // 912  "Domain Scale"
  vec3 strength;              // 928  "Strength"
  vec3 position;              // 944  "Position"
  float _pad0;                // 956
  vec3 _pad1;                 // 960
  float wave_length;          // 972  "Wave Length"
  float wave_steepness;       // 976  "Wave Steepness"
  int wave_octaves;           // 980  "Wave Octaves", 1 .. 128
  float wave_octave_scale;    // 984  "Wave Octave Scale"
};

void vertex_modifier_gerstner_waves_apply(VertexModifierGerstnerWavesParams params, ModifierFactor mf,
                                          inout VertexInput v) {
  vec3 local = (params.transforms.inverse_world * v.pos).xyz;
  vec3 domain = local * params.domain_scale;
  int octaves = clamp(params.wave_octaves, 1, 128);
  float n = float(octaves);
  float lengthScale = 1.0;
  vec3 offset = vec3(0.0);
  // Derivatives of the offset along the domain's x and z.
  vec3 alongX = vec3(0.0), alongZ = vec3(0.0);
  for (int i = 0; i < octaves; ++i) {
    // Direction i & 63: the pair's first half for even i, its second for odd i. Read in place:
    // passing the block to a helper would copy all of it on every octave.
    vec4 pair = params.directions[(i & 63) >> 1];
    vec2 d = (i & 1) == 0 ? pair.xy : pair.zw;
    float waveLength = max(params.wave_length * lengthScale, 1e-6);
    float steepness = params.wave_steepness * lengthScale;
    lengthScale *= params.wave_octave_scale;
    float k = 6.2831853 / waveLength;
    float a = steepness / (k * n);
    float theta = k * dot(d, domain.xz) - sqrt(9.81 * k) * params.phase.x;
    float c = cos(theta), s = sin(theta);
    offset += vec3(a * d.x * c, a * s, a * d.y * c);
    // d theta / dx = k d.x, d theta / dz = k d.y.
    vec3 slope = vec3(-a * d.x * s, a * c, -a * d.y * s) * k;
    alongX += slope * d.x;
    alongZ += slope * d.y;
  }
  vec3 gain = params.strength * mf.factor;
  // The offset in local units; the domain scale stretches its derivatives.
  vec3 moved = local + gain * offset;
  mat3 jacobian = mat3(vec3(1.0, 0.0, 0.0) + gain * alongX * params.domain_scale.x, vec3(0.0, 1.0, 0.0),
                       vec3(0.0, 0.0, 1.0) + gain * alongZ * params.domain_scale.z);
  // Normals go through the inverse transpose of the Jacobian, here its cofactor matrix: the same up
  // to the determinant, which the normalisation removes (its sign turns over only where a crest
  // folds, and the folded surface faces the other way).
  mat3 cofactor =
      mat3(cross(jacobian[1], jacobian[2]), cross(jacobian[2], jacobian[0]), cross(jacobian[0], jacobian[1]));
  vec3 localNormal = cofactor * (mat3(params.transforms.inverse_world) * v.normal);
  v.pos = vec4((params.transforms.world * vec4(moved, 1.0)).xyz, v.pos.w);
  v.normal = normalize(mat3(params.transforms.world) * localNormal);
}

#endif  // VERTEX_MODIFIERS_GERSTNER_WAVES_MODIFIER_GLSL
