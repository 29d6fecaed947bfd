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
// so it grows with the mip), capped at 1 radian. The lobe is integrated with 64 samples placed
// by the Gaussian (radii from its distribution cut at three deviations, angles on a golden-angle
// spiral), each weighted by sin(r)/r for the sphere's area element. Each sample reads the box
// chain at the level whose texels are as wide as four times the spacing of the samples where it
// lies (close near the centre, wider outwards), so a small bright spot is neither missed
// between samples nor picked up by one alone, and the lobe keeps the spot's energy at every
// mip. The engine works the samples out once per mip (FilterCubemapSamples): reading that
// level widens the lobe, so their Gaussian is narrower by as much and the lobe keeps its width.
//
// Inputs:
//   sSourceFace        (box chain) face f of the level above alone (mip 0 of the cube, or the
//                      chain's previous level), read texel by texel
//   sBoxChain          (blur) every level of the box chain, linear sampler across its levels
//   FilterCubemapSamples (blur) the mip's samples, see above
//   imTarget           (box chain) the level's face; (blur) mip m of face f; storage, written,
//                      rgba16f, the type of cube textures
//   FilterCubemapParamsBuffer:
//     faceF       the face f as a float (unused: faceI is read)
//     radius      (blur) m x the filter scale: the lobe's deviation in texels of mip m
//     one         1.0 (unused)
//     unused      0.0, never read
//     faceI       the face f (Vulkan order +X, -X, +Y, -Y, +Z, -Z)
//     epsilon     (blur) smallest weight sum divided by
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
const int kSamples = 64;
// The samples of the mip, the same for each of its texels (worked out once by the engine):
// per sample cos r, sin r cos phi, sin r sin phi and its weight, and the chain level it reads
// (four to a vec4).
layout(std140) uniform FilterCubemapSamples {
  vec4 sampleTurn[kSamples];
  vec4 sampleLevel[kSamples / 4];
};
#endif
layout(rgba16f) uniform writeonly image2D imTarget;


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

#ifdef CUBE_BOX_DOWNSAMPLE
  if (p.x >= int(size) || p.y >= int(size)) return;
  // Solid angle per unit of face area at a texel centre: (1 + s^2 + t^2)^-3/2.
  uint above = size * 2u;
  vec4 sum = vec4(0.0);
  float weights = 0.0;
  for (int k = 0; k < 4; ++k) {
    ivec2 c = p * 2 + ivec2(k & 1, k >> 1);
    vec2 st = (vec2(c) + 0.5) / float(above) * 2.0 - 1.0;
    float w = pow(1.0 + dot(st, st), -1.5);
    sum += texelFetch(sSourceFace, c, 0) * w;
    weights += w;
  }
  imageStore(imTarget, p, sum / weights);
#else
  if (p.x >= int(size) || p.y >= int(size)) return;
  vec3 n = texelDirection(faceI, p, size);

  vec3 helper = abs(n.y) < 0.999 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
  vec3 tangent = normalize(cross(helper, n));
  vec3 bitangent = cross(n, tangent);

  vec4 sum = vec4(0.0);
  float weights = 0.0;
  for (int i = 0; i < kSamples; ++i) {
    vec4 turn = sampleTurn[i];
    vec3 d = n * turn.x + tangent * turn.y + bitangent * turn.z;
    sum += textureLod(sBoxChain, d, sampleLevel[i >> 2][i & 3]) * turn.w;
    weights += turn.w;
  }
  imageStore(imTarget, p, sum / max(weights, epsilon));
#endif
}
