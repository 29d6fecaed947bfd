// The voxel lighting's images read at a picture pixel, by the passes that use them (the light
// pass, the composite). The voxel pass traces on a grid divided by 1 to 4 (its resolution
// divisor); each texel was traced at the pixel in the centre of its block. A pixel interpolates
// the four nearest texels, each weighted by its bilinear weight and by how close its traced
// pixel's depth is to this pixel's, so that nothing bleeds across silhouettes; a pixel that none
// of the four resembles takes the texel of the nearest depth. On the full-size grid the weights
// pick the pixel's own texel: the read is the image itself.
//
// Inputs:
//   occlusion  the voxel occlusion (rg16f): r the occlusion amount; on a reduced grid g holds
//              the traced pixel's linear depth (-1 without a surface), on the full-size grid
//              the specular cone's occlusion (read by nobody)
//   lighting   the voxel light (rgba16f, rgb; a the occlusion amount again, for the filtered
//              read; its size is the occlusion's)
//   pixel      the picture pixel; size the picture's size (the divisor is found from the two
//              sizes, exact for pictures 12 pixels or more across)
//   depth      the pixel's linear view depth
// Needs commons_deferred.glsl included before it.

// The four texels a pixel reads (one gather each channel, at the corner they share) and their
// weights in the gather's order (summing to 1).
struct VxTaps {
  vec2 uv;
  vec4 weight;
  vec2 texel;  // one texel of the reduced grid in uv
};

VxTaps vxUpsampleTaps(sampler2D occlusion, ivec2 pixel, ivec2 size, float depth) {
  const float kDepthTolerance = 0.02;  // relative view-depth difference that halves a weight
  ivec2 lowSize = max(textureSize(occlusion, 0), ivec2(1));
  // ceil(size / lowSize) in floats, without an integer division a lane: the half pixel taken off
  // keeps the quotient half a texel's share away from the integers, whatever the rounding.
  vec2 ratio = ceil((vec2(size) - 0.5) / vec2(lowSize));
  float divisor = max(max(ratio.x, ratio.y), 1.0);
  vec2 at = (vec2(pixel) + 0.5) / divisor - 0.5;
  vec2 base = floor(at);
  vec2 f = at - base;
  VxTaps taps;
  taps.texel = 1.0 / vec2(lowSize);
  taps.uv = (base + 1.0) * taps.texel;
  // Gather order: (0, 1), (1, 1), (1, 0), (0, 0) from the base texel; the clamp to the edge
  // repeats the border texels.
  vec4 bilinear = vec4((1.0 - f.x) * f.y, f.x * f.y, f.x * (1.0 - f.y), (1.0 - f.x) * (1.0 - f.y));
  vec4 sourceDepth = textureGather(occlusion, taps.uv, 1);
  bvec4 surface = greaterThanEqual(sourceDepth, vec4(0.0));  // no surface there: -1
  vec4 difference = mix(vec4(1e30), abs(sourceDepth - depth) / max(depth, 1e-4), surface);
  vec4 relative = difference / kDepthTolerance;
  vec4 w = mix(vec4(0.0), bilinear / (1.0 + relative * relative), surface);
  float weights = dot(w, vec4(1.0));
  if (weights > 1e-4) {
    taps.weight = w / weights;
  } else {
    float nearest = min(min(difference.x, difference.y), min(difference.z, difference.w));
    vec4 pick = vec4(equal(difference, vec4(nearest)));
    taps.weight = pick / max(dot(pick, vec4(1.0)), 1.0);
  }
  return taps;
}

// The occlusion amount (r) at the pixel; 0 where it is not finite.
float vxUpsampledOcclusion(sampler2D occlusion, VxTaps taps) {
  float sum = dot(taps.weight, textureGather(occlusion, taps.uv, 0));
  return isnan(sum) || isinf(sum) ? 0.0 : sum;
}

// The voxel light (rgb) at the pixel; 0 where it is not finite.
vec3 vxUpsampledLighting(sampler2D lighting, VxTaps taps) {
  vec3 sum = vec3(dot(taps.weight, textureGather(lighting, taps.uv, 0)),
                  dot(taps.weight, textureGather(lighting, taps.uv, 1)),
                  dot(taps.weight, textureGather(lighting, taps.uv, 2)));
  return any(isnan(sum)) || any(isinf(sum)) ? vec3(0.0) : sum;
}

// The taps read through one filtered sample of an image (the composite below the full cost; the
// image bound with a linear sampler): the weights' shares along x and along y place the sample
// inside the four texels. Where the weights are separable, as the plain bilinear blend of a
// surface of one depth is, that is the weighted sum itself; at a silhouette it is close to it.
vec2 vxFilteredUV(VxTaps taps) {
  vec2 share = vec2(taps.weight.y + taps.weight.z, taps.weight.x + taps.weight.y);  // of the texels at +1
  return taps.uv + (share - 0.5) * taps.texel;
}

// vxUpsampledLighting (rgb) and vxUpsampledOcclusion (a) through the one filtered sample of the
// light image, whose alpha holds the occlusion amount; each 0 where it is not finite.
vec4 vxFilteredLightingOcclusion(sampler2D lighting, VxTaps taps) {
  vec4 sum = textureLod(lighting, vxFilteredUV(taps), 0.0);
  return mix(vec4(0.0), sum, lessThanEqual(abs(sum), vec4(3.40282347e38)));  // NaN compares false
}
