#version 460
// Cube-map filtering, in two variants chosen by a define:
//
// CUBE_BOX_DOWNSAMPLE: one face of one level of a box chain. Each texel averages the 2x2
// texels of the level above, each weighted by the solid angle it covers (texels near a face's
// centre cover more of the sphere than those near its corners), so every level holds the light
// of mip 0 unchanged. The chain's first level averages mip 0 of the cube; it holds, level by
// level, mip 0 at half, quarter, ... the size, unblurred.
//
// Otherwise: one face of one mip of the cube, blurred. Kernel: a Gaussian lobe on the sphere
// around each texel's direction, with its standard deviation (in radians) equal to
// FilterCubemapParamsBuffer.radius texels of the target mip (radius = mip x the filter scale,
// so it grows with the mip), capped at 1 radian. The lobe is integrated over a disc of three
// deviations with 64 samples placed by the Gaussian (radii from its distribution, angles on a
// golden-angle spiral), each weighted by sin(r)/r for the sphere's area element. Each sample
// reads the box chain at the level whose texels are as wide as the area it stands for (small
// near the centre, growing outwards), so a small bright spot is neither missed between samples
// nor picked up by one alone, and the lobe keeps the spot's energy at every mip.
//
// Inputs:
//   sSourceFace        (box chain) face f of the level above alone (mip 0 of the cube, or the
//                      chain's previous level), read texel by texel
//   sBoxChain          (blur) every level of the box chain, linear sampler across its levels
//   imTarget           (box chain) the level's face; (blur) mip m of face f; storage, written,
//                      rgba16f, the type of cube textures
//   FilterCubemapParamsBuffer:
//     faceF       the face f as a float (unused: faceI is read)
//     radius      (blur) m x the filter scale: the lobe's deviation in texels of mip m
//     one         1.0 (unused)
//     unused      0.0, never read
//     faceI       the face f (Vulkan order +X, -X, +Y, -Y, +Z, -Z)
//     epsilon     0.0001 (unused)
//     sourceMip   m - 1 (unused)
//     size        face size of the target; invocations outside it write nothing
// Work groups of 8x8 texels; the dispatch rounds the group count up.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(std140) uniform FilterCubemapParamsBuffer {
  float faceF;
  float radius;
  float one;
  float unused;
  int faceI;
  float epsilon;
  float sourceMip;
  uint size;
};

#ifdef CUBE_BOX_DOWNSAMPLE
uniform sampler2D sSourceFace;
#else
uniform samplerCube sBoxChain;
#endif
layout(rgba16f) uniform writeonly image2D imTarget;

const int kSamples = 64;
const float kPi = 3.14159265358979;
const float kGoldenAngle = 2.39996322972865;
const float kTexelSpacings = 4.0;
const float kKept = 0.988891003;  // share of a Gaussian within three deviations: 1 - exp(-4.5)

// Adds a value of weight w to a running weighted mean. The mean moves by a share of its
// distance to the value, so equal values (an opaque alpha) give exactly that value, whatever the
// rounding of the division. Weights at or below zero add nothing.
void addToMean(inout vec4 mean, inout float weights, vec4 value, float w) {
  if (w <= 0.0) return;
  weights += w;
  mean = weights == w ? value : mean + (value - mean) * (w / weights);
}

// Direction through the centre of texel p of a face of `n` texels (the cube sampler's layout).
vec3 texelDirection(int face, ivec2 p, uint n) {
  vec2 st = (vec2(p) + 0.5) / float(n) * 2.0 - 1.0;
  float s = st.x, t = st.y;
  vec3 d;
  switch (face) {
    case 0: d = vec3(1.0, -t, -s); break;
    case 1: d = vec3(-1.0, -t, s); break;
    case 2: d = vec3(s, 1.0, t); break;
    case 3: d = vec3(s, -1.0, -t); break;
    case 4: d = vec3(s, -t, 1.0); break;
    default: d = vec3(-s, -t, -1.0); break;
  }
  return normalize(d);
}

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= int(size) || p.y >= int(size)) return;
  vec3 n = texelDirection(faceI, p, size);

#ifdef CUBE_BOX_DOWNSAMPLE
  // Solid angle per unit of face area at a texel centre: (1 + s^2 + t^2)^-3/2.
  uint above = size * 2u;
  vec4 mean = vec4(0.0);
  float weights = 0.0;
  for (int k = 0; k < 4; ++k) {
    ivec2 c = p * 2 + ivec2(k & 1, k >> 1);
    vec2 st = (vec2(c) + 0.5) / float(above) * 2.0 - 1.0;
    float w = pow(1.0 + dot(st, st), -1.5);
    addToMean(mean, weights, texelFetch(sSourceFace, c, 0), w);
  }
  imageStore(imTarget, p, mean);
#else
  // Texel angle of the target mip near the face centre: 2 / size radians.
  float sigma = min(max(radius, 0.0) * 2.0 / float(size), 1.0);
  // Each sample reads the chain at the level whose texels are two of its spacings wide (smooth
  // enough there for the samples to take it without missing or catching a small spot). That
  // widens the lobe by about half a texel near its centre (a variance of texel^2 / 4), so the
  // samples' own Gaussian is narrower by as much and the lobe keeps its width:
  // deviation^2 (1 + 2 pi / (kSamples * kKept)) = sigma^2.
  float deviation = sigma / sqrt(1.0 + kTexelSpacings * kTexelSpacings / 4.0 * 2.0 * kPi / (float(kSamples) * kKept));
  float firstTexel = 2.0 / float(textureSize(sBoxChain, 0).x);
  float lastLevel = float(textureQueryLevels(sBoxChain) - 1);
  // Spacing of the samples at the centre; it grows as exp(r^2 / (4 deviation^2)) outwards.
  float centreSpacing = sqrt(2.0 * kPi / (float(kSamples) * kKept)) * deviation;

  vec3 helper = abs(n.y) < 0.999 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
  vec3 tangent = normalize(cross(helper, n));
  vec3 bitangent = cross(n, tangent);

  vec4 mean = vec4(0.0);
  float weights = 0.0;
  for (int i = 0; i < kSamples; ++i) {
    // Radius drawn from the Gaussian (cut at three deviations), angle on the golden spiral.
    float u = (float(i) + 0.5) / float(kSamples) * kKept;
    float r = min(deviation * sqrt(-2.0 * log(1.0 - u)), kPi);
    float phi = float(i) * kGoldenAngle;
    vec3 d = n * cos(r) + (tangent * cos(phi) + bitangent * sin(phi)) * sin(r);
    float spacing = centreSpacing * exp(r * r / max(4.0 * deviation * deviation, 1e-12));
    float level = clamp(log2(max(kTexelSpacings * spacing / firstTexel, 1.0)), 0.0, lastLevel);
    // The samples follow the Gaussian over a flat disc; the sphere's area element is sin(r)/r of it.
    float w = r > 1e-6 ? sin(r) / r : 1.0;
    addToMean(mean, weights, textureLod(sBoxChain, d, level), w);
  }
  imageStore(imTarget, p, mean);
#endif
}
