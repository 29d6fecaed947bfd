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
//   lighting   the voxel light (rgba16f, rgb; its size is the occlusion's)
//   pixel      the picture pixel; size the picture's size (the divisor is found from the two
//              sizes, exact for pictures 12 pixels or more across)
//   depth      the pixel's linear view depth
// Needs commons_deferred.glsl included before it.

// The four texels a pixel reads and their weights (summing to 1).
struct VxTaps {
  ivec2 texel[4];
  vec4 weight;
};

VxTaps vxUpsampleTaps(sampler2D occlusion, ivec2 pixel, ivec2 size, float depth) {
  const float kDepthTolerance = 0.02;  // relative view-depth difference that halves a weight
  ivec2 lowSize = max(textureSize(occlusion, 0), ivec2(1));
  ivec2 ratio = (size + lowSize - 1) / lowSize;
  float divisor = float(max(max(ratio.x, ratio.y), 1));
  vec2 at = (vec2(pixel) + 0.5) / divisor - 0.5;
  ivec2 base = ivec2(floor(at));
  vec2 f = at - vec2(base);
  VxTaps taps;
  taps.weight = vec4(0.0);
  float nearest = 1e30;
  int nearestTap = 0;
  for (int k = 0; k < 4; ++k) {
    ivec2 o = ivec2(k & 1, k >> 1);
    taps.texel[k] = clamp(base + o, ivec2(0), lowSize - 1);
    float sourceDepth = texelFetch(occlusion, taps.texel[k], 0).g;
    if (!(sourceDepth >= 0.0)) continue;  // no surface there
    float difference = abs(sourceDepth - depth) / max(depth, 1e-4);
    if (difference < nearest) {
      nearest = difference;
      nearestTap = k;
    }
    vec2 b = mix(vec2(1.0) - f, f, vec2(o));
    taps.weight[k] = b.x * b.y / (1.0 + difference / kDepthTolerance * difference / kDepthTolerance);
  }
  float weights = taps.weight.x + taps.weight.y + taps.weight.z + taps.weight.w;
  if (weights > 1e-4) {
    taps.weight /= weights;
  } else {
    taps.weight = vec4(0.0);
    taps.weight[nearestTap] = 1.0;
  }
  return taps;
}

// The occlusion amount (r) at the pixel; 0 where it is not finite.
float vxUpsampledOcclusion(sampler2D occlusion, VxTaps taps) {
  float sum = 0.0;
  for (int k = 0; k < 4; ++k) sum += taps.weight[k] * texelFetch(occlusion, taps.texel[k], 0).r;
  return isnan(sum) || isinf(sum) ? 0.0 : sum;
}

// The voxel light (rgb) at the pixel; 0 where it is not finite.
vec3 vxUpsampledLighting(sampler2D lighting, VxTaps taps) {
  vec3 sum = vec3(0.0);
  for (int k = 0; k < 4; ++k) sum += taps.weight[k] * texelFetch(lighting, taps.texel[k], 0).rgb;
  return any(isnan(sum)) || any(isinf(sum)) ? vec3(0.0) : sum;
}
