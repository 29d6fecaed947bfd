#version 460
// Composite (compute): combines the frame's images of one deferred renderer into
// its final colour. Without COMPOSITE_SIMPLE (the editor) the debug view of "CompositeParamsBuffer"
// may show one input instead; COMPOSITE_SIMPLE (the player) always composites.
//
// Composite order, per pixel:
//   sShadow (the light pass: direct light, environment, ambient, emissive)
//   + sVoxelLighting x albedo x vx_illumination_strength, dimmed by sVoxelOcclusion (both on
//     the voxel pass's grid, read through the upsample of deferred/vx_upsample.glsl, which
//     follows each pixel's plane and normal, sNormalMaterial)
//   + sSSR x ssr_strength on surfaces that ask for screen-space reflections (sSSR reads zero
//     while they are off)
//   transparent surfaces take sRaytrace by rt_strength
//   distance fog (fog_color.rgb by fog_color.a, range fog_range)
//   sVolumetricFog (rgb scattered light, a opacity), while volumetric_fog_strength is above 0:
//     colour x (1 - a x volumetric_fog_strength) + rgb x volumetric_fog_intensity
//   sParticles: colour x particle alpha (transmittance, cleared 1) + particle rgb
//   sWireframeColor over it where its depth is not behind the scene (sWireframeDepth)
// The result is written finite: NaN and infinity become 0.
//
// Variants: an input that nothing drew into still holds the value its target was last cleared
// to, so the program for that frame reads the constant instead of the image:
//   NO_VOXEL_LIGHTING    sVoxelLighting 0, sVoxelOcclusion 0
//   NO_SSR               sSSR 0
//   NO_RAYTRACE          sRaytrace (0, 0, 0, 1)
//   NO_VOLUMETRIC_FOG    sVolumetricFog 0 (as made)
//   VOLUMETRIC_FOG_OFF   sVolumetricFog (1, 1, 1, 1), the fog step's off value
//   NO_PARTICLES         sParticles (0, 0, 0, 1)
//   NO_WIREFRAME         sWireframeColor 0 (sWireframeDepth is then never needed)
// With none of them every input is sampled.
// VOLUMETRIC_FOG_UPSAMPLE: the fog was marched on a reduced grid; each pixel reads it through the
// depth-aware upsample (upsampledFog) instead of its block's texel.
// NO_TRANSPARENT: no pixel carries the transparent
// surface flag (no material of the frame is transparent), and the ray-trace step is left out.
// RAYTRACE_UPSAMPLE: the ray tracer traced a reduced region (raytrace_ratio below 1). Each pixel
// takes the four nearest traced texels, weighted by their bilinear share, by how close the depth
// at each texel's place is to the pixel's own and by whether a traced surface lies there, so
// reflections do not bleed across silhouettes or onto surfaces that do not trace.
//
// Inputs: CompositeParamsBuffer (1.0, debug view, ray-trace width ratio, the resolve's
// reprojection), DeferredCompositeSetupBuffer,
// DeferredParams (target size, near/far), the G-buffer (sAlbedo, sTextureDepth, sNormalMaterial,
// sMetalnessRoughnessMaterialTags), sScreenSpaceOcclusion and sDebug for the debug views.
// Output: imTarget (rgba16f).
//
// TAA_FUSED: the composite and its temporal resolve in one pass, so the composite is never written
// out and read back. Each invocation composites a block of 2 x 2 pixels, a group of 32 x 16 a tile
// of 64 x 32, into shared memory; the 62 x 30 inside the tile's one-pixel border then resolve
// against the history as deferred/taa_resolve.comp does with TAA_CURRENT_FINITE and TAA_OPAQUE
// (the border pixels, composited at the pixel clamped into the picture, are the neighbourhood, as
// that pass's clamped reads are). An invocation takes its own block's colours from its registers
// and only the ring around the block from shared memory: on lavapipe each shared access is a loop
// over the lanes, so a pixel reads 2 neighbours there instead of 4 (3 instead of 8 with the 3 x 3
// block). Its inputs besides the composite's:
//   sTargetPrevious         the previous result (history), reprojected through the camera's world
//                           and the previous view (folded into CompositeParamsBuffer's
//                           reprojection); pixels that land outside take the composite
//   sTextureDepthPrevious   the previous frame's depth: where the four depths around the landing
//                           point all lie off the point's own depth in the previous view, the
//                           history shows another surface (something moved off or onto it) and
//                           the pixel takes the composite alone, so nothing leaves a ghost
//   TAAResolveParamsBuffer  new-frame blend factor and the neighbourhood clamp gamma
//   TAA_CROSS               the neighbourhood is the pixel and its four direct neighbours
//                           instead of the 3 x 3 block
//   TAA_QUAD                the neighbourhood is the invocation's own block of 2 x 2 pixels (on
//                           even coordinates), one clamp box for its four pixels: groups of 8 x 8
//                           resolve 16 x 16 pixels, with no shared memory, no barrier and no
//                           border composited twice (on lavapipe the shared accesses and the
//                           border cost more than the rest of the resolve)
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>
#ifndef NO_VOXEL_LIGHTING
#include <shaders/deferred/vx_upsample.glsl>
#endif

#if defined(TAA_FUSED) && defined(TAA_QUAD)
// Each invocation composites and resolves a block of 2 x 2 pixels: a group's 8 x 8 invocations
// cover 16 x 16 pixels.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
#elif defined(TAA_FUSED)
// Each invocation composites a block of 2 x 2 pixels: a group's 32 x 16 invocations cover a tile
// of 64 x 32 pixels.
#define TAA_TILE_X 64
#define TAA_TILE_Y 32
layout(local_size_x = 32, local_size_y = 16, local_size_z = 1) in;
#else
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
#endif

layout(std140) uniform CompositeParamsBuffer {
  float one;
  int debug_view;
  float raytrace_ratio;
  // The temporal resolve's reprojection folded into one affine map: a pixel at uv with linear
  // view depth z lands at h.xy / h.z on the previous picture, h = z (R (uv, 1)) + R[.].w, in front
  // of the previous camera while h.z > 0 (the rows of R are xyz).
  vec4 reprojection[3];
} composite;

uniform sampler2D sAlbedo;
uniform sampler2D sTextureDepth;
uniform usampler2D sMetalnessRoughnessMaterialTags;
uniform sampler2D sShadow;
uniform sampler2D sScreenSpaceOcclusion;
#ifndef NO_SSR
uniform sampler2D sSSR;
#endif
#ifndef NO_VOXEL_LIGHTING
uniform sampler2D sVoxelLighting;
uniform sampler2D sVoxelOcclusion;
#endif
#ifndef NO_WIREFRAME
uniform sampler2D sWireframeColor;
uniform sampler2D sWireframeDepth;
#endif
#ifndef NO_RAYTRACE
uniform sampler2D sRaytrace;
#endif
#if !defined(NO_VOLUMETRIC_FOG) && !defined(VOLUMETRIC_FOG_OFF)
uniform sampler2D sVolumetricFog;
#endif
#ifndef NO_PARTICLES
uniform sampler2D sParticles;
#endif
#if !defined(COMPOSITE_SIMPLE) || !defined(NO_VOXEL_LIGHTING)
uniform usampler2D sNormalMaterial;
#endif
#ifndef COMPOSITE_SIMPLE
uniform sampler2D sDebug;
#endif

layout(rgba16f) uniform writeonly image2D imTarget;

#ifdef TAA_FUSED
layout(std140) uniform TAAResolveParamsBuffer {
  float new_frame_blend;
  float clamp_gamma;
} taa;

uniform sampler2D sTargetPrevious;
uniform sampler2D sTextureDepthPrevious;
#endif

// What the nearest clamped samplers the composite's images are bound with give at uv (every
// lookup here is at a pixel centre), read as the texel itself: no filtering work.
#define nearestTexel(s, uv) texelFetch(s, clamp(ivec2((uv) * vec2(textureSize(s, 0))), ivec2(0), textureSize(s, 0) - 1), 0)

#if !defined(NO_RAYTRACE) && defined(RAYTRACE_UPSAMPLE)
vec4 upsampledRaytrace(vec2 uv, float linearDepth) {
  float ratio = clamp(composite.raytrace_ratio, 0.0, 1.0);
  vec2 region = vec2(textureSize(sRaytrace, 0)) * ratio;  // the traced texels
  vec2 at = uv * region - 0.5;
  ivec2 base = ivec2(floor(at));
  vec2 f = at - vec2(base);
  ivec2 last = max(ivec2(region) - 1, ivec2(0));
  vec4 sum = vec4(0.0);
  float total = 0.0;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      ivec2 t = clamp(base + ivec2(i, j), ivec2(0), last);
      vec2 place = (vec2(t) + 0.5) / region;  // that texel's place on the full-size image
      float z = linearizeDepth(nearestTexel(sTextureDepth, place).r, deferred.near_far);
      float traced = gbufferWantsRaytrace(nearestTexel(sMetalnessRoughnessMaterialTags, place)) ? 1.0 : 0.02;
      float share = (i == 0 ? 1.0 - f.x : f.x) * (j == 0 ? 1.0 - f.y : f.y);
      float w = max(share, 1e-3) * traced / (1.0 + 50.0 * abs(z - linearDepth) / max(linearDepth, 1e-4));
      sum += texelFetch(sRaytrace, t, 0) * w;
      total += w;
    }
  return total > 0.0 ? sum / total : textureLod(sRaytrace, uv * ratio, 0.0);
}
#endif

#if !defined(NO_VOLUMETRIC_FOG) && !defined(VOLUMETRIC_FOG_OFF) && defined(VOLUMETRIC_FOG_UPSAMPLE)
#define FOG_BLOCK 1
// The fog marched on a reduced grid: texel t marched the ray of pixel t x divisor (the first of its
// block), which ends at that pixel's depth. A pixel takes the four texels around it, each weighted
// by its bilinear share and by how close the depth its ray ended at is to the pixel's own, so a
// silhouette in fog keeps the picture's edge instead of stepping in the texels' blocks; where none
// of the four resembles the pixel, the texel of the nearest depth.
//
// An invocation composites up to 2 x 2 neighbouring pixels, and every texel with a share in any of
// them lies in the 2 x 2 texels from the first pixel's: a pixel one further whose texel is the next
// one sits on that texel (its share of the texel after is 0). So the four texels and the depths
// their rays ended at are read once an invocation (fogBlockRead) and weighed for each pixel.
struct FogBlock {
  ivec2 base;     // the texel of the block's first pixel
  float divisor;  // picture pixels a texel across
  vec4 depth;     // linear depth at the traced pixels of base + (0, 0), (1, 0), (0, 1), (1, 1)
  vec4 fog[4];    // the texels in the same order
};
FogBlock fogBlock;

void fogBlockRead(ivec2 first) {
  ivec2 size = textureSize(sTextureDepth, 0);
  ivec2 lowSize = max(textureSize(sVolumetricFog, 0), ivec2(1));
  // ceil(size / lowSize), kept half a texel's share away from the integers (see vx_upsample.glsl).
  vec2 ratio = ceil((vec2(size) - 0.5) / vec2(lowSize));
  fogBlock.divisor = max(max(ratio.x, ratio.y), 1.0);
  fogBlock.base = ivec2(floor(vec2(first) / fogBlock.divisor));
  for (int k = 0; k < 4; ++k) {
    ivec2 t = min(fogBlock.base + ivec2(k & 1, k >> 1), lowSize - 1);
    fogBlock.depth[k] = linearizeDepth(
        texelFetch(sTextureDepth, min(ivec2(vec2(t) * fogBlock.divisor), size - 1), 0).r, deferred.near_far);
    fogBlock.fog[k] = texelFetch(sVolumetricFog, t, 0);
  }
}

// The fog at a pixel of the block fogBlockRead read.
vec4 upsampledFog(ivec2 pixel, float linearDepth) {
  const float kDepthTolerance = 0.03;  // relative view-depth difference that halves a weight
  vec2 at = vec2(pixel) / fogBlock.divisor;
  vec2 base = floor(at);
  vec2 f = at - base;
  // Shares of the block's first and second texel along each axis: a pixel whose own texel is the
  // block's second has f 0 there.
  bvec2 second = greaterThan(base, vec2(fogBlock.base));
  vec2 share0 = mix(1.0 - f, vec2(0.0), second);
  vec2 share1 = mix(f, 1.0 - f, second);
  vec4 share = vec4(share0.x * share0.y, share1.x * share0.y, share0.x * share1.y, share1.x * share1.y);
  float invTolerance = 1.0 / (max(linearDepth, 1e-4) * kDepthTolerance);
  vec4 off = abs(fogBlock.depth - linearDepth) * invTolerance;
  vec4 w = share / (1.0 + off * off);
  vec4 sum = fogBlock.fog[0] * w.x + fogBlock.fog[1] * w.y + fogBlock.fog[2] * w.z + fogBlock.fog[3] * w.w;
  float total = w.x + w.y + w.z + w.w;
  // The first of the nearest depths, in the block's order.
  float nearest = min(min(off.x, off.y), min(off.z, off.w));
  vec4 nearestFog = off.x == nearest   ? fogBlock.fog[0]
                    : off.y == nearest ? fogBlock.fog[1]
                    : off.z == nearest ? fogBlock.fog[2]
                                       : fogBlock.fog[3];
  return total > 1e-3 ? sum / total : nearestFog;
}
#endif

// Finite channels: NaN compares false and infinity lies above the largest float, so one compare
// a channel tells both.
const float kLargestFloat = 3.40282347e38;
bvec3 finiteChannels(vec3 v) { return lessThanEqual(abs(v), vec3(kLargestFloat)); }

vec3 finite3(vec3 v) { return mix(vec3(0.0), v, finiteChannels(v)); }

// A stable colour for an integer (material index, tag mask).
vec3 hashColor(uint v) {
  v = v * 747796405u + 2891336453u;
  v = ((v >> ((v >> 28u) + 4u)) ^ v) * 277803737u;
  v = (v >> 22u) ^ v;
  return vec3(float(v & 255u), float((v >> 8) & 255u), float((v >> 16) & 255u)) / 255.0;
}

#ifndef NO_VOXEL_LIGHTING
// The pixel as the voxel images' upsample sees it (vx_upsample.glsl), from its depth-buffer value.
VxPixel vxPixelAt(ivec2 pixel, float depth) {
  return vxPixelOf(pixel, textureSize(sTextureDepth, 0), deferred.projection_params, deferred.world,
                   linearizeDepth(depth, deferred.near_far),
                   gbufferDecodeNormal(texelFetch(sNormalMaterial, pixel, 0).r));
}
#endif

// The composited colour of a pixel inside the picture (finite), and its depth.
vec3 compositeColor(ivec2 pixel, out float depth) {
  vec2 uv = (vec2(pixel) + 0.5) * deferred.target_size.zw;

  // The G-buffer and the light pass's image are the picture's size: read at the pixel itself. The
  // light pass writes alpha 1 where the G-buffer holds a surface and 0 on the background: its
  // alpha tells the surfaces without a read of the normals.
  vec4 light = texelFetch(sShadow, pixel, 0);
  vec3 lighting = light.rgb;
  bool surface = light.a > 0.5;
  uvec4 tags = texelFetch(sMetalnessRoughnessMaterialTags, pixel, 0);
  vec3 albedo = texelFetch(sAlbedo, pixel, 0).rgb;
  depth = texelFetch(sTextureDepth, pixel, 0).r;
#ifdef NO_VOXEL_LIGHTING
  const vec3 vxLighting = vec3(0.0);
  const float vxOcclusion = 0.0;
#else
  // The voxel images are traced on a reduced grid: read through the upsample that follows the
  // pixel's plane and normal.
  VxTaps vxTaps = vxUpsampleTaps(sVoxelOcclusion, sNormalMaterial, vxPixelAt(pixel, depth));
  vec3 vxLighting = vxUpsampledLighting(sVoxelLighting, vxTaps);
  float vxOcclusion = saturate(vxUpsampledOcclusion(sVoxelOcclusion, vxTaps) * max(shading.vx_occlusion_strength, 0.0));
#endif
#ifdef NO_RAYTRACE
  const vec4 raytrace = vec4(0.0, 0.0, 0.0, 1.0);
#else
#ifdef RAYTRACE_UPSAMPLE
  vec4 raytrace = upsampledRaytrace(uv, linearizeDepth(depth, deferred.near_far));
#else
  vec4 raytrace = textureLod(sRaytrace, uv * clamp(composite.raytrace_ratio, 0.0, 1.0), 0.0);  // trace region
#endif
#endif
#if defined(NO_VOLUMETRIC_FOG)
  const vec4 fog = vec4(0.0);
#elif defined(VOLUMETRIC_FOG_OFF)
  const vec4 fog = vec4(1.0);
#elif defined(VOLUMETRIC_FOG_UPSAMPLE)
  vec4 fog = upsampledFog(pixel, linearizeDepth(depth, deferred.near_far));
#else
  vec4 fog = nearestTexel(sVolumetricFog, uv);
#endif
#ifdef NO_PARTICLES
  const vec4 particles = vec4(0.0, 0.0, 0.0, 1.0);
#else
  vec4 particles = nearestTexel(sParticles, uv);
#endif

  vec3 color = lighting;
  if (surface) {
#ifndef NO_VOXEL_LIGHTING
    vec3 vx = vxLighting * albedo * (1.0 - gbufferMetalness(tags)) *
              (shading.vx_illumination_strength + shading.vx_illumination_base_strength);
    color += vx * (1.0 - vxOcclusion);
#endif
#ifndef NO_SSR
    if ((gbufferSurfaceFlags(tags) & GBUFFER_SURFACE_SSR) != 0u)
      color += nearestTexel(sSSR, uv).rgb * max(shading.ssr_strength, 0.0);
#endif
#ifndef NO_TRANSPARENT
    if ((gbufferSurfaceFlags(tags) & GBUFFER_SURFACE_TRANSPARENT) != 0u)
      color = mix(color, raytrace.rgb, saturate(shading.rt_strength));
#endif
    if (shading.fog_range > 0.0) {
      float distance = linearizeDepth(depth, deferred.near_far);
      float amount = (1.0 - exp(-distance / shading.fog_range)) * saturate(shading.fog_color.a);
      color = mix(color, shading.fog_color.rgb, amount);
    }
  }
  // Strength 0 means fog is off: its image then holds the off value (1, 1, 1, 1), which adds nothing.
  if (shading.volumetric_fog_strength > 0.0)
    color = color * (1.0 - saturate(fog.a * shading.volumetric_fog_strength)) + fog.rgb * shading.volumetric_fog_intensity;
#ifndef NO_PARTICLES
  color = color * particles.a + particles.rgb;
#endif
#ifndef NO_WIREFRAME
  vec4 wire = nearestTexel(sWireframeColor, uv);
  if (wire.a > 0.0 && nearestTexel(sWireframeDepth, uv).r <= depth) color = mix(color, wire.rgb, wire.a);
#endif

#ifndef COMPOSITE_SIMPLE
  switch (composite.debug_view) {
    case 1: color = albedo; break;
    case 2:
      color = surface ? gbufferDecodeNormal(texelFetch(sNormalMaterial, pixel, 0).r) * 0.5 + 0.5 : vec3(0.0);
      break;
    case 3: color = vec3(gbufferRoughness(tags)); break;
    case 4: color = lighting; break;
    case 5: color = vxLighting; break;
    case 6: color = lighting + vxLighting; break;
#ifdef NO_VOXEL_LIGHTING
    case 7: color = vec3(1.0); break;
#else
    // The traced amount, whatever its strength, from the occlusion image itself (an
    // occlusion-only trace leaves the light image's copy of it at 0).
    case 7: color = vec3(1.0 - saturate(vxUpsampledOcclusion(sVoxelOcclusion, vxTaps))); break;
#endif
    case 8: color = surface ? hashColor(uint(gbufferMaterialIndex(tags))) : vec3(0.0); break;
    case 9: color = gbufferWantsRaytrace(tags) ? vec3(1.0) : vec3(0.0); break;
    case 10: color = raytrace.rgb; break;
    case 11: color = vec3(raytrace.a); break;
    case 12: color = fog.rgb; break;
    case 13: color = particles.rgb; break;
    case 14: color = gbufferTags(tags) != 0u ? hashColor(gbufferTags(tags)) : vec3(0.0); break;
    case 15: color = nearestTexel(sDebug, uv).rgb; break;
    default: break;
  }
#endif
  return finite3(color);
}

#ifndef TAA_FUSED
void main() {
  ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = ivec2(deferred.target_size.xy);
  if (pixel.x >= size.x || pixel.y >= size.y) return;
#ifdef FOG_BLOCK
  fogBlockRead(pixel);
#endif
  float depth;
  imageStore(imTarget, pixel, vec4(compositeColor(pixel, depth), 1.0));
}
#else
#ifndef TAA_QUAD
shared vec3 tile[TAA_TILE_X * TAA_TILE_Y];

vec3 tileAt(ivec2 at) { return tile[at.y * TAA_TILE_X + at.x]; }
#endif

// The pixel's history, reprojected into the previous camera, clamped into [boxLo, boxHi] grown to
// hold the pixel's own colour (a history equal to the frame is kept as it is: a still frame that
// resolves shows what it composites) and blended with its composited colour; written when
// `written`.
void blendAndStore(ivec2 pixel, bool written, vec3 current, float depth, vec3 boxLo, vec3 boxHi) {
  // Reprojection into the previous camera.
  vec2 uv = (vec2(pixel) + 0.5) * deferred.target_size.zw;
  float linear = linearizeDepth(depth, deferred.near_far);
  vec3 q = vec3(uv, 1.0);
  vec3 h = vec3(dot(composite.reprojection[0].xyz, q), dot(composite.reprojection[1].xyz, q),
                dot(composite.reprojection[2].xyz, q)) * linear +
           vec3(composite.reprojection[0].w, composite.reprojection[1].w, composite.reprojection[2].w);
  vec2 previousUV = h.xy / h.z;
  bool inside = h.z > 0.0 && all(greaterThanEqual(previousUV, vec2(0.0))) &&
                all(lessThanEqual(previousUV, vec2(1.0)));  // NaN compares false: outside

  vec4 history = textureLod(sTargetPrevious, inside ? previousUV : uv, 0.0);
  bool historyFinite = all(lessThanEqual(abs(history), vec4(kLargestFloat)));
  // The same surface there in the previous frame: h.z is the point's depth in the previous view.
  // The linear depth grows with the stored one: the nearest and farthest of the four are those of
  // the smallest and largest stored depth.
  vec4 before = textureGather(sTextureDepthPrevious, inside ? previousUV : uv, 0);
  float nearest = linearizeDepth(min(min(before.x, before.y), min(before.z, before.w)), deferred.near_far);
  float farthest = linearizeDepth(max(max(before.x, before.y), max(before.z, before.w)), deferred.near_far);
  float tolerance = 0.03 * h.z + 1e-3;
  inside = inside && h.z >= nearest - tolerance && h.z <= farthest + tolerance;
  vec3 blended = (!historyFinite || !inside) ? current
                                             : mix(clamp(history.rgb, min(boxLo, current), max(boxHi, current)),
                                                   current, saturate(taa.new_frame_blend));
  if (written) imageStore(imTarget, pixel, vec4(all(finiteChannels(blended)) ? blended : vec3(0.0), 1.0));
}

#ifndef TAA_QUAD
// The resolve of one pixel against the history, from its composited colour, its depth and its
// neighbours' colours (n: the direct ones; d: the diagonal ones, 3 x 3 block only); written when
// `written` (inside the tile's border and inside the picture).
void resolveAndStore(ivec2 pixel, bool written, vec3 current, float depth, vec3 n0, vec3 n1, vec3 n2, vec3 n3
#ifndef TAA_CROSS
                     , vec3 d0, vec3 d1, vec3 d2, vec3 d3
#endif
) {
  // Neighbourhood statistics of the composite.
  vec3 lo = min(min(current, n0), min(min(n1, n2), n3));
  vec3 hi = max(max(current, n0), max(max(n1, n2), n3));
  vec3 sum = current + n0 + n1 + n2 + n3;
  vec3 sum2 = current * current + n0 * n0 + n1 * n1 + n2 * n2 + n3 * n3;
#ifdef TAA_CROSS
  const float kTaps = 5.0;
#else
  const float kTaps = 9.0;
  lo = min(lo, min(min(d0, d1), min(d2, d3)));
  hi = max(hi, max(max(d0, d1), max(d2, d3)));
  sum += d0 + d1 + d2 + d3;
  sum2 += d0 * d0 + d1 * d1 + d2 * d2 + d3 * d3;
#endif
  vec3 mean = sum / kTaps;
  vec3 deviation = sqrt(max(sum2 / kTaps - mean * mean, vec3(0.0)));
  vec3 boxLo = max(lo, mean - taa.clamp_gamma * deviation);
  vec3 boxHi = min(hi, mean + taa.clamp_gamma * deviation);
  blendAndStore(pixel, written, current, depth, boxLo, boxHi);
}

#ifdef TAA_CROSS
#define TAA_DIAGONALS(a, b, c, d)
#else
#define TAA_DIAGONALS(a, b, c, d) , a, b, c, d
#endif

void main() {
  ivec2 size = ivec2(deferred.target_size.xy);
  // The group writes the (TAA_TILE_X - 2) x (TAA_TILE_Y - 2) pixels inside its tile's one-pixel
  // border; this invocation's block starts at `at` in the tile.
  ivec2 at = ivec2(gl_LocalInvocationID.xy) * 2;
  ivec2 pixel = ivec2(gl_WorkGroupID.xy) * ivec2(TAA_TILE_X - 2, TAA_TILE_Y - 2) + at - 1;
  ivec2 last = size - 1;
#ifdef FOG_BLOCK
  fogBlockRead(clamp(pixel, ivec2(0), last));
#endif
  float z00, z10, z01, z11;
  vec3 c00 = compositeColor(clamp(pixel, ivec2(0), last), z00);
  vec3 c10 = compositeColor(clamp(pixel + ivec2(1, 0), ivec2(0), last), z10);
  vec3 c01 = compositeColor(clamp(pixel + ivec2(0, 1), ivec2(0), last), z01);
  vec3 c11 = compositeColor(clamp(pixel + ivec2(1, 1), ivec2(0), last), z11);
  tile[at.y * TAA_TILE_X + at.x] = c00;
  tile[at.y * TAA_TILE_X + at.x + 1] = c10;
  tile[(at.y + 1) * TAA_TILE_X + at.x] = c01;
  tile[(at.y + 1) * TAA_TILE_X + at.x + 1] = c11;
  barrier();

  // The ring of pixels around the block, from the neighbouring blocks; the blocks on the tile's
  // border read inside the tile only (what they would read outside is never written).
  ivec2 lo = max(at - 1, ivec2(0)), hi = min(at + 2, ivec2(TAA_TILE_X - 1, TAA_TILE_Y - 1));
  vec3 up0 = tileAt(ivec2(at.x, lo.y)), up1 = tileAt(ivec2(at.x + 1, lo.y));
  vec3 down0 = tileAt(ivec2(at.x, hi.y)), down1 = tileAt(ivec2(at.x + 1, hi.y));
  vec3 left0 = tileAt(ivec2(lo.x, at.y)), left1 = tileAt(ivec2(lo.x, at.y + 1));
  vec3 right0 = tileAt(ivec2(hi.x, at.y)), right1 = tileAt(ivec2(hi.x, at.y + 1));
#ifndef TAA_CROSS
  vec3 upLeft = tileAt(lo), upRight = tileAt(ivec2(hi.x, lo.y));
  vec3 downLeft = tileAt(ivec2(lo.x, hi.y)), downRight = tileAt(hi);
#endif

  ivec2 tileLast = ivec2(TAA_TILE_X - 2, TAA_TILE_Y - 2);
  bvec2 first = bvec2(at.x >= 1, at.y >= 1), second = bvec2(at.x + 1 <= tileLast.x, at.y + 1 <= tileLast.y);
  bvec2 pictureFirst = bvec2(pixel.x >= 0 && pixel.x <= last.x, pixel.y >= 0 && pixel.y <= last.y);
  bvec2 pictureSecond = bvec2(pixel.x + 1 <= last.x, pixel.y + 1 <= last.y);
  bool x0 = first.x && pictureFirst.x, x1 = second.x && pictureSecond.x;
  bool y0 = first.y && pictureFirst.y, y1 = second.y && pictureSecond.y;
  // Neighbours: left, right, up, down; diagonals: up-left, up-right, down-left, down-right.
  resolveAndStore(pixel, x0 && y0, c00, z00, left0, c10, up0, c01 TAA_DIAGONALS(upLeft, up1, left1, c11));
  resolveAndStore(pixel + ivec2(1, 0), x1 && y0, c10, z10, c00, right0, up1, c11
                  TAA_DIAGONALS(up0, upRight, c01, right1));
  resolveAndStore(pixel + ivec2(0, 1), x0 && y1, c01, z01, left1, c11, c00, down0
                  TAA_DIAGONALS(left0, c10, downLeft, down1));
  resolveAndStore(pixel + ivec2(1, 1), x1 && y1, c11, z11, c01, right1, c10, down1
                  TAA_DIAGONALS(c00, right0, down0, downRight));
}
#else  // TAA_QUAD
void main() {
  ivec2 last = ivec2(deferred.target_size.xy) - 1;
  ivec2 pixel = ivec2(gl_GlobalInvocationID.xy) * 2;
  if (pixel.x > last.x || pixel.y > last.y) return;
  ivec2 other = min(pixel + 1, last);  // the block's second column and row, clamped into the picture
#ifdef FOG_BLOCK
  fogBlockRead(pixel);
#endif
  float z00, z10, z01, z11;
  vec3 c00 = compositeColor(pixel, z00);
  vec3 c10 = compositeColor(ivec2(other.x, pixel.y), z10);
  vec3 c01 = compositeColor(ivec2(pixel.x, other.y), z01);
  vec3 c11 = compositeColor(other, z11);
  // The block is each of its pixels' neighbourhood: one box for the four.
  vec3 lo = min(min(c00, c10), min(c01, c11));
  vec3 hi = max(max(c00, c10), max(c01, c11));
  vec3 mean = (c00 + c10 + c01 + c11) * 0.25;
  vec3 deviation = sqrt(max((c00 * c00 + c10 * c10 + c01 * c01 + c11 * c11) * 0.25 - mean * mean, vec3(0.0)));
  vec3 boxLo = max(lo, mean - taa.clamp_gamma * deviation);
  vec3 boxHi = min(hi, mean + taa.clamp_gamma * deviation);
  bool x1 = pixel.x + 1 <= last.x, y1 = pixel.y + 1 <= last.y;
  blendAndStore(pixel, true, c00, z00, boxLo, boxHi);
  blendAndStore(pixel + ivec2(1, 0), x1, c10, z10, boxLo, boxHi);
  blendAndStore(pixel + ivec2(0, 1), y1, c01, z01, boxLo, boxHi);
  blendAndStore(pixel + ivec2(1, 1), x1 && y1, c11, z11, boxLo, boxHi);
}
#endif  // TAA_QUAD
#endif
