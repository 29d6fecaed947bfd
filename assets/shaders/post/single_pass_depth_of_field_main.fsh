#version 460
// Depth of field, main pass: each pixel gathers a golden-angle disc of 32 taps (DOF_TAPS: fewer)
// whose radius is its own circle of confusion times the largest blur (1.5% of the image height).
// Each tap counts
// as far as its own circle of confusion reaches back to the pixel, so a sharp pixel does not
// bleed over a blurred neighbour; a tap behind the pixel spreads no further than the pixel's own
// circle. Drawn over "shaders/basic_composite.vsh", which hands no uv: the pixel's uv is
// gl_FragCoord.xy times the block's inv_resolution.
//
// Variants (defines):
//   DOF_DEBUG_VIEW   the circle of confusion as grey instead of the picture ("Debug Blur Size")
//   DOF_COPY         the source copied unchanged (a step without camera or depth)
//   DOF_PREFILTER    the first pass of the half-size path, drawn into a target of half the
//                    destination's size (rounded down): rgb the mean of the source over the
//                    pixel's 2 x 2 destination pixels, each weighted by how much of the blur it
//                    will show (its circle in pixels through the upsample's blend), so the colour
//                    of a sharp pixel does not spread into the blurred ones around it; alpha the
//                    signed circle of confusion of the nearest of the pixels that carry the mean
//                    (all of them when all are sharp), signedCircle below: its size is the
//                    circle, its sign orders the depths the gather compares
//   DOF_HALF         the gather drawn into a target of half the destination's size (rounded
//                    down) from the DOF_PREFILTER result alone (one read a tap): each pixel
//                    gathers about the centre of its 2 x 2 destination pixels, taps and circles
//                    still in destination pixels; alpha the texel's signed circle
//   DOF_TAPS         the gather's taps (1 to 32; 32 without it): the first DOF_TAPS taps of the
//                    disc pushed out by sqrt(32 / DOF_TAPS), which is the golden-angle disc of
//                    that many taps; the pixel itself keeps its share of the sum
//   DOF_DIVISOR      4: DOF_PREFILTER and DOF_HALF at a quarter of the destination's size (rounded
//                    down), the prefilter over 4 x 4 destination pixels (2 without it)
//   DOF_UPSAMPLE     the destination from the source and the DOF_HALF result: the source where
//                    the pixel's circle (from its own depth) is under half a pixel, the half-size
//                    gather where it is over two, a blend between; the gather's four nearest
//                    texels weighted by their bilinear share and by how close their circles are
//                    to the pixel's (depth-aware upsample)
//   DOF_ADD          (with DOF_PREFILTER or DOF_UPSAMPLE) the source is read as source + the image
//                    the step before left to add (the glow): bilinear "s_added" at the pixel's uv x
//                    "PostAddedBuffer" color, so the sum is not stored first. The prefilter adds
//                    it once at its block's centre (the added image is no finer than the block).
//
// Inputs:
//   "sColor"      the source image, linear clamp (DOF_HALF: not read)
//   "sCoCDepth"   the full-size path's first pass: r circle of confusion, g linear depth; the
//                 taps fetch their nearest texel (not bound in the half-size path)
//   "sDepth"      the renderer's depth, nearest clamp: read by DOF_PREFILTER and DOF_UPSAMPLE
//                 (the full-size path's first pass read it for the others)
//   "sHalfSource" DOF_HALF only: the DOF_PREFILTER result; every tap fetches its nearest texel
//   "sHalfBlur"   DOF_UPSAMPLE only: the half-size gather (rgb, a its signed circle), gathered
//   "s_added"     DOF_ADD only: the image added to the source, linear clamp
//   "PostAddedBuffer"  DOF_ADD only: color (rgb) the added image's factor, a unused
//   "PostDepthOfFieldParamsBuffer"
//     resolution, inv_resolution  the destination's size in pixels and its reciprocal
//     planeSize, unused           not read here
//     nearFar          (near, far, 2 near far, far - near) of the camera (DOF_PREFILTER, DOF_UPSAMPLE)
//     focusDistance    far x "Focus Point": the distance that stays sharp (DOF_PREFILTER, DOF_UPSAMPLE)
//     focusScale       far x "Focus Scale": the aperture, how fast the blur grows away from the
//                      focus (DOF_PREFILTER, DOF_UPSAMPLE)
//     far              not read here
//     debugBlurSize    1.0 when "Debug Blur Size" is on (the DOF_DEBUG_VIEW variant is drawn then)
// Output: the blurred colour (alpha the source's), the debug view, or the DOF_PREFILTER image.
#if defined(DOF_PREFILTER) || defined(DOF_UPSAMPLE)
#include <shaders/materials/view_space.glsl>
#endif
layout(std140) uniform PostDepthOfFieldParamsBuffer {
  vec2 resolution;
  vec2 inv_resolution;
  vec2 planeSize;
  vec2 unused;
  vec4 nearFar;
  float focusDistance;
  float focusScale;
  float far;
  float debugBlurSize;
} params;

#if !defined(DOF_HALF)
uniform sampler2D sColor;
#endif
#if !defined(DOF_COPY) && !defined(DOF_HALF) && !defined(DOF_PREFILTER) && !defined(DOF_UPSAMPLE)
uniform sampler2D sCoCDepth;
#endif
#if defined(DOF_PREFILTER) || defined(DOF_UPSAMPLE)
uniform sampler2D sDepth;
#endif
#if defined(DOF_HALF)
uniform sampler2D sHalfSource;
#endif
#if defined(DOF_UPSAMPLE)
uniform sampler2D sHalfBlur;
#endif
#if defined(DOF_ADD)
uniform sampler2D s_added;
layout(std140) uniform PostAddedBuffer {
  vec4 color;
} added;
#endif

// What the step before left to add to the source at `at` (nothing without DOF_ADD).
vec3 addedAt(vec2 at) {
#if defined(DOF_ADD)
  return textureLod(s_added, at, 0.0).rgb * added.color.rgb;
#else
  return vec3(0.0);
#endif
}

layout(location = 0) out vec4 outColor;

const int kTaps = 32;
// The golden-angle disc at radius 1: tap i at distance sqrt((i + 0.5) / 32), angle i x 2.39996 rad
// (constants, so the gather pays no sine, cosine or root per tap).
const vec2 kDisc[kTaps] = vec2[](
    vec2(0.125000, 0.000000), vec2(-0.159645, 0.146248), vec2(0.024436, -0.278438), vec2(0.201222, 0.262459),
    vec2(-0.369268, -0.065318), vec2(0.349802, -0.222516), vec2(-0.117002, 0.435242), vec2(-0.223136, -0.429634),
    vec2(0.484115, 0.176798), vec2(-0.503641, 0.207896), vec2(0.242788, -0.518824), vec2(0.179414, 0.572001),
    vec2(-0.540757, -0.313380), vec2(0.634370, -0.139464), vec2(-0.387146, 0.550675), vec2(-0.089440, -0.690200),
    vec2(0.549072, 0.462758), vec2(-0.738878, 0.030555), vec2(0.538955, -0.536332), vec2(-0.036058, 0.779792),
    vec2(-0.512818, -0.614527), vec2(0.812360, 0.109302), vec2(-0.688311, 0.478909), vec2(0.188086, -0.836061),
    vec2(0.435033, 0.759191), vec2(-0.850448, -0.271316), vec2(0.826102, -0.381680), vec2(-0.357888, 0.855156),
    vec2(-0.319407, -0.888034), vec2(0.849909, 0.446688), vec2(-0.944035, 0.248844), vec2(0.536596, -0.834530));
#ifndef DOF_TAPS
#define DOF_TAPS 32
#endif
#ifndef DOF_DIVISOR
#define DOF_DIVISOR 2
#endif
const float kLargestBlur = 0.015;  // of the image height: the radius at CoC 1

// The circle of confusion at linear depth z, signed: below 0 in front of the focus. A thin lens's,
// focusScale x (1 / focus - 1 / z) within -1 .. 1 (the coc pass's r is its size): it grows with
// the scale from none at 0, so a small scale blurs a little, never the whole picture at once.
float signedCircle(float z) {
  float focus = max(params.focusDistance, params.nearFar.x);
  return clamp(max(params.focusScale, 0.0) * (1.0 / focus - 1.0 / max(z, 1e-6)), -1.0, 1.0);
}

void main() {
#if defined(DOF_HALF) || defined(DOF_PREFILTER)
  vec2 uv = gl_FragCoord.xy / max(floor(params.resolution / float(DOF_DIVISOR)), vec2(1.0));
#else
  vec2 uv = gl_FragCoord.xy * params.inv_resolution;
#endif
#if defined(DOF_PREFILTER)
  // The DOF_DIVISOR x DOF_DIVISOR destination pixels under this one, a gather of 2 x 2 at a time
  // (depths and the three colour channels).
  vec2 corner = floor(gl_FragCoord.xy) * float(DOF_DIVISOR);
  const int kBlocks = DOF_DIVISOR / 2;
  vec4 depths[kBlocks * kBlocks], weights[kBlocks * kBlocks];
  vec3 sum = vec3(0.0);
  float total = 0.0, heaviest = 0.0;
  float largest = kLargestBlur * params.resolution.y;
  for (int j = 0; j < kBlocks; ++j)
    for (int i = 0; i < kBlocks; ++i) {
      int k = j * kBlocks + i;
      vec2 at = (corner + vec2(i, j) * 2.0 + 1.0) * params.inv_resolution;
      depths[k] = textureGather(sDepth, at, 0);
      vec4 circles = vec4(signedCircle(linearizeDepth(depths[k].x, params.nearFar)),
                          signedCircle(linearizeDepth(depths[k].y, params.nearFar)),
                          signedCircle(linearizeDepth(depths[k].z, params.nearFar)),
                          signedCircle(linearizeDepth(depths[k].w, params.nearFar)));
      // A pixel counts by how much of the blur it will show (the upsample's blend, below): the
      // sharp ones keep their own colour there, and their colour would only spread into the
      // blurred ones around them.
      weights[k] = smoothstep(vec4(0.5), vec4(2.0), abs(circles) * largest) + 1e-3;
      sum += vec3(dot(weights[k], textureGather(sColor, at, 0)), dot(weights[k], textureGather(sColor, at, 1)),
                  dot(weights[k], textureGather(sColor, at, 2)));
      total += dot(weights[k], vec4(1.0));
      heaviest = max(heaviest, max(max(weights[k].x, weights[k].y), max(weights[k].z, weights[k].w)));
    }
  // The circle of the nearest of the pixels that carry the average (all of them when all are sharp).
  float nearest = 1.0;
  for (int k = 0; k < kBlocks * kBlocks; ++k) {
    vec4 carried = mix(vec4(1.0), depths[k], greaterThanEqual(weights[k], vec4(0.5 * heaviest)));
    nearest = min(nearest, min(min(carried.x, carried.y), min(carried.z, carried.w)));
  }
  outColor = vec4(sum / total + addedAt((corner + float(DOF_DIVISOR) * 0.5) * params.inv_resolution),
                  signedCircle(linearizeDepth(nearest, params.nearFar)));
#elif defined(DOF_UPSAMPLE)
  ivec2 pixel = ivec2(gl_FragCoord.xy);
  vec4 source = texelFetch(sColor, pixel, 0);
  source.rgb += addedAt(uv);
  float z = linearizeDepth(texture(sDepth, uv).r, params.nearFar);
  float signedOwn = signedCircle(z);
  float circle = abs(signedOwn) * kLargestBlur * params.resolution.y;
  // The four reduced texels around the pixel, each by its bilinear share and by how close its
  // circle (alpha) is to the pixel's own: the blur of another depth (a sharp object's texels
  // beside a blurred background) is not mixed in. Where none is alike, the plain bilinear read.
  vec2 halfSize = vec2(textureSize(sHalfBlur, 0));
  vec2 at = uv * halfSize - 0.5;
  vec2 f = fract(at);
  vec2 centre = (floor(at) + 1.0) / halfSize;  // the corner the four texels share
  vec4 r = textureGather(sHalfBlur, centre, 0), g = textureGather(sHalfBlur, centre, 1);
  vec4 b = textureGather(sHalfBlur, centre, 2), a = textureGather(sHalfBlur, centre, 3);
  // Gather order: (0, 1), (1, 1), (1, 0), (0, 0) from the first texel.
  vec4 share = vec4((1.0 - f.x) * f.y, f.x * f.y, f.x * (1.0 - f.y), (1.0 - f.x) * (1.0 - f.y));
  vec4 off = (a - signedOwn) * 4.0;
  vec4 w = share / (1.0 + off * off);
  float total = dot(w, vec4(1.0));
  vec3 blurred = total > 1e-3 ? vec3(dot(w, r), dot(w, g), dot(w, b)) / total
                              : vec3(dot(share, r), dot(share, g), dot(share, b));
  outColor = vec4(mix(source.rgb, blurred, smoothstep(0.5, 2.0, circle)), source.a);
#elif defined(DOF_COPY)
  outColor = texture(sColor, uv);
#elif defined(DOF_DEBUG_VIEW)
  outColor = vec4(vec3(texture(sCoCDepth, uv).r), 1.0);
#elif defined(DOF_HALF)
  // The prefiltered image carries colour and signed circle together: one fetch a tap.
  ivec2 lastTexel = textureSize(sHalfSource, 0) - 1;
  vec2 halfTexels = vec2(lastTexel + 1);
  vec4 centre = texelFetch(sHalfSource, clamp(ivec2(gl_FragCoord.xy), ivec2(0), lastTexel), 0);
  float largest = kLargestBlur * params.resolution.y;
  float radius = abs(centre.a) * largest;
  const float centreWeight = float(DOF_TAPS) / float(kTaps);
  const float spread = sqrt(float(kTaps) / float(DOF_TAPS));
  vec3 sum = centre.rgb * centreWeight;
  float total = centreWeight;
  for (int i = 0; i < DOF_TAPS; ++i) {
    vec2 offset = kDisc[i] * (radius * spread);
    float distance = length(offset);
    vec2 at = uv + offset * params.inv_resolution;
    // The nearest texel: a fetch costs far less than a filtered read.
    vec4 tap = texelFetch(sHalfSource, clamp(ivec2(at * halfTexels), ivec2(0), lastTexel), 0);
    float reach = abs(tap.a) * largest;
    reach = tap.a > centre.a ? min(reach, radius) : reach;  // behind the pixel
    float weight = clamp(reach - distance + 1.0, 0.0, 1.0);
    sum += tap.rgb * weight;
    total += weight;
  }
  // Alpha carries the texel's signed circle on to the upsample.
  outColor = vec4(sum / total, centre.a);
#else
  vec4 centre = texture(sColor, uv);
  vec2 centreCoC = texture(sCoCDepth, uv).rg;
  float largest = kLargestBlur * params.resolution.y;
  float radius = centreCoC.r * largest;
  // With fewer taps each stands for more of the disc: the pixel itself keeps 1 part in 33.
  const float centreWeight = float(DOF_TAPS) / float(kTaps);
  const float spread = sqrt(float(kTaps) / float(DOF_TAPS));
  vec3 sum = centre.rgb * centreWeight;
  float total = centreWeight;
  ivec2 lastTexel = textureSize(sCoCDepth, 0) - 1;
  vec2 cocTexels = vec2(textureSize(sCoCDepth, 0));
  for (int i = 0; i < DOF_TAPS; ++i) {
    vec2 offset = kDisc[i] * (radius * spread);
    float distance = length(offset);
    vec2 at = uv + offset * params.inv_resolution;
    // The circles are read at the nearest texel (a fetch costs far less than a filtered read).
    vec2 tap = texelFetch(sCoCDepth, clamp(ivec2(at * cocTexels), ivec2(0), lastTexel), 0).rg;
    float reach = tap.r * largest;
    reach = tap.g > centreCoC.g ? min(reach, radius) : reach;
    float weight = clamp(reach - distance + 1.0, 0.0, 1.0);
    sum += texture(sColor, at).rgb * weight;
    total += weight;
  }
  outColor = vec4(sum / total, centre.a);
#endif
}
