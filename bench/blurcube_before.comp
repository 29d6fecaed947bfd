#version 460
// The cube-map blur as it was before the box chain (kept for bench/textures.cpp, which times it
// beside the current one): one face of one mip of a cube texture, blurred from mip 0.
//
// Kernel: a Gaussian lobe on the sphere around each texel's direction, with its standard
// deviation (in radians) equal to FilterCubemapParamsBuffer.radius texels of the target mip
// (radius = mip x the filter scale, so it grows with the mip), capped at 1 radian. The lobe is
// integrated over a disc of three deviations (at most the whole sphere) with 64 samples on a
// golden-angle spiral, evenly spread over the disc's area; each sample is weighted by the
// Gaussian and by sin(r)/r for the sphere's area element.
//
// Inputs:
//   sSourceCubemapMip  mip 0 of the whole cube, linear clamp-to-edge sampler
//   imTarget           mip m of face f (storage, written; rgba16f, the type of cube textures)
//   FilterCubemapParamsBuffer:
//     faceF       the face f as a float (unused: faceI is read)
//     radius      m x the filter scale: the lobe's deviation in texels of mip m
//     one         1.0 (unused)
//     unused      0.0, never read
//     faceI       the face f (Vulkan order +X, -X, +Y, -Y, +Z, -Z)
//     epsilon     smallest weight sum divided by
//     sourceMip   m - 1 (unused: the source is always mip 0)
//     size        face size of mip m; invocations outside it write nothing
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

uniform samplerCube sSourceCubemapMip;
layout(rgba16f) uniform writeonly image2D imTarget;

const int kSamples = 64;
const float kPi = 3.14159265358979;
const float kGoldenAngle = 2.39996322972865;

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

  // Texel angle of the target mip near the face centre: 2 / size radians.
  float sigma = min(max(radius, 0.0) * 2.0 / float(size), 1.0);
  float reach = min(3.0 * sigma, kPi);
  vec3 helper = abs(n.y) < 0.999 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
  vec3 tangent = normalize(cross(helper, n));
  vec3 bitangent = cross(n, tangent);

  vec4 sum = vec4(0.0);
  float weights = 0.0;
  for (int i = 0; i < kSamples; ++i) {
    float r = reach * sqrt((float(i) + 0.5) / float(kSamples));
    float phi = float(i) * kGoldenAngle;
    vec3 d = n * cos(r) + (tangent * cos(phi) + bitangent * sin(phi)) * sin(r);
    float w = exp(-0.5 * r * r / max(sigma * sigma, 1e-12)) * (r > 1e-6 ? sin(r) / r : 1.0);
    sum += textureLod(sSourceCubemapMip, d, 0.0) * w;
    weights += w;
  }
  imageStore(imTarget, p, sum / max(weights, epsilon));
}
