// A reduced grid read at a picture pixel, by the passes that use one (the light pass for the voxel
// occlusion and the ambient occlusion, the composite for the voxel light). The grid was computed
// at a divisor of 1 to 4; each texel at the pixel in the centre of its block. A pixel takes the
// four nearest texels, each weighted by its bilinear weight and by how well it stands for the
// pixel's surface: the point it was computed at must lie on the plane of the pixel (its distance
// from the plane through the pixel's point along the pixel's normal, against the size of a texel
// there), and the normal it was computed for (the G-buffer's at its pixel) must be the pixel's.
// So no texel of one face lights or darkens another, whatever their depths: the top of a cube
// takes nothing of its front at their shared edge, a floor nothing of the cube standing on it. A
// pixel that none of the four stands for (a feature thinner than a texel) takes the one that comes
// nearest. On the full-size grid the weights pick the pixel's own texel: the read is the image.
//
// Inputs:
//   grid       the reduced image whose g holds each texel's linear view depth (-1 without a
//              surface): the voxel occlusion (rg16f: r the occlusion amount) or the ambient
//              occlusion (rg16f: r the visibility)
//   normals    the G-buffer normals (r32ui), read at the texels' pixels
//   lighting   the voxel light (rgba16f, rgb; a the occlusion amount again; the occlusion's size)
//   VxPixel    the pixel, its size's picture, and its surface in view space: its point, its
//              normal (and the world normal, as the G-buffer holds it), its view ray on the plane
//              at distance 1 and the step of that ray from one pixel to the next (x right, y down)
// Needs commons_deferred.glsl included before it.

struct VxPixel {
  ivec2 pixel;
  ivec2 size;
  vec3 position;     // view space
  vec3 normal;       // view space
  vec3 worldNormal;  // world space (the G-buffer's)
  vec2 ray;          // the view ray's x and y at distance 1
  vec2 rayStep;      // the change of `ray` from one pixel to the next
};

// The pixel `pixel` of a picture `size` from its linear view depth and its world normal, for a
// camera with the projection terms `projectionParams` (DeferredParams' projection_params) and the
// world matrix `world` (whose rotation's transpose takes the normal to view space).
VxPixel vxPixelOf(ivec2 pixel, ivec2 size, vec4 projectionParams, mat4 world, float viewDepth, vec3 worldNormal) {
  VxPixel p;
  p.pixel = pixel;
  p.size = size;
  vec2 uv = (vec2(pixel) + 0.5) / vec2(size);
  p.ray = viewPositionFromUV(uv, 1.0, projectionParams).xy;
  p.rayStep = vec2(projectionParams.x, -projectionParams.y) / vec2(size);
  p.position = vec3(p.ray, 1.0) * viewDepth;
  p.worldNormal = worldNormal;
  p.normal = (vec4(worldNormal, 0.0) * world).xyz;
  return p;
}

// The four texels a pixel reads (one gather each channel, at the corner they share) and their
// weights in the gather's order (summing to 1).
struct VxTaps {
  vec2 uv;
  vec4 weight;
};

// How far from the pixel's plane a texel's point may lie, in texel sizes at the pixel's depth,
// before its weight halves; and the cosines between its normal and the pixel's over which its
// weight rises from nothing to whole (about 35 to 20 degrees).
const float kVxPlaneTolerance = 0.5;
const vec2 kVxNormalCosines = vec2(0.82, 0.94);

// How well the texel `t` of a grid `lowSize` at `divisor`, computed at linear depth `depth`,
// stands for the pixel: 0 (not at all) to 1.
float vxTexelFits(usampler2D normals, VxPixel p, ivec2 t, ivec2 lowSize, int divisor, float depth, float tolerance) {
  ivec2 traced = min(clamp(t, ivec2(0), lowSize - 1) * divisor + divisor / 2, p.size - 1);
  vec3 point = vec3(p.ray + vec2(traced - p.pixel) * p.rayStep, 1.0) * depth;
  float off = abs(dot(p.normal, point - p.position)) / tolerance;
  uint code = texelFetch(normals, traced, 0).r;
  float cosine = gbufferHasSurface(code) ? dot(gbufferDecodeNormal(code), p.worldNormal) : -1.0;
  float fits = smoothstep(kVxNormalCosines.x, kVxNormalCosines.y, cosine) / (1.0 + off * off);
  return depth >= 0.0 ? fits : 0.0;
}

VxTaps vxUpsampleTaps(sampler2D grid, usampler2D normals, VxPixel p) {
  ivec2 lowSize = max(textureSize(grid, 0), ivec2(1));
  // ceil(size / lowSize) in floats, without an integer division a lane: the half pixel taken off
  // keeps the quotient half a texel's share away from the integers, whatever the rounding.
  vec2 ratio = ceil((vec2(p.size) - 0.5) / vec2(lowSize));
  float divisor = max(max(ratio.x, ratio.y), 1.0);
  vec2 at = (vec2(p.pixel) + 0.5) / divisor - 0.5;
  vec2 base = floor(at);
  vec2 f = at - base;
  VxTaps taps;
  taps.uv = (base + 1.0) / vec2(lowSize);
  // Gather order: (0, 1), (1, 1), (1, 0), (0, 0) from the base texel; the clamp to the edge
  // repeats the border texels (vxTexelFits clamps alike).
  vec4 bilinear = vec4((1.0 - f.x) * f.y, f.x * f.y, f.x * (1.0 - f.y), (1.0 - f.x) * (1.0 - f.y));
  vec4 depth = textureGather(grid, taps.uv, 1);
  float tolerance = max(kVxPlaneTolerance * p.position.z * divisor * abs(p.rayStep.y), 1e-6);
  ivec2 b = ivec2(base);
  int d = int(divisor);
  vec4 fits = vec4(vxTexelFits(normals, p, b + ivec2(0, 1), lowSize, d, depth.x, tolerance),
                   vxTexelFits(normals, p, b + ivec2(1, 1), lowSize, d, depth.y, tolerance),
                   vxTexelFits(normals, p, b + ivec2(1, 0), lowSize, d, depth.z, tolerance),
                   vxTexelFits(normals, p, b + ivec2(0, 0), lowSize, d, depth.w, tolerance));
  vec4 w = bilinear * fits;
  float weights = dot(w, vec4(1.0));
  if (weights > 1e-3) {
    taps.weight = w / weights;
  } else {
    // None stands for the pixel: the one that comes nearest (a texel without a surface never).
    vec4 score = mix(vec4(-1.0), fits + 1e-3 * bilinear, greaterThanEqual(depth, vec4(0.0)));
    float best = max(max(score.x, score.y), max(score.z, score.w));
    vec4 pick = vec4(equal(score, vec4(best)));
    taps.weight = pick / max(dot(pick, vec4(1.0)), 1.0);
  }
  return taps;
}

// The grid's r at the pixel (the occlusion amount, or the visibility); 0 where it is not finite.
float vxUpsampledOcclusion(sampler2D grid, VxTaps taps) {
  float sum = dot(taps.weight, textureGather(grid, taps.uv, 0));
  return isnan(sum) || isinf(sum) ? 0.0 : sum;
}

// The voxel light (rgb) at the pixel; 0 where it is not finite.
vec3 vxUpsampledLighting(sampler2D lighting, VxTaps taps) {
  vec3 sum = vec3(dot(taps.weight, textureGather(lighting, taps.uv, 0)),
                  dot(taps.weight, textureGather(lighting, taps.uv, 1)),
                  dot(taps.weight, textureGather(lighting, taps.uv, 2)));
  return any(isnan(sum)) || any(isinf(sum)) ? vec3(0.0) : sum;
}
