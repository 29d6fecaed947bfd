#version 460
// Composite (compute, 8 x 8 groups): combines the frame's images of one deferred renderer into
// its final colour. Without COMPOSITE_SIMPLE (the editor) the debug view of "CompositeParamsBuffer"
// may show one input instead; COMPOSITE_SIMPLE (the player) always composites.
//
// Composite order, per pixel:
//   sShadow (the light pass: direct light, environment, ambient, emissive)
//   + sVoxelLighting x albedo x vx_illumination_strength, dimmed by sVoxelOcclusion (both on
//     the voxel pass's grid, read through the depth-aware upsample of deferred/vx_upsample.glsl)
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
// With none of them every input is sampled. VX_UPSAMPLE_FILTERED (below the full cost): the
// voxel images, bound with a linear sampler, are read through one filtered sample each at the
// place the upsample's weights give (vxFilteredLighting), not through their four taps.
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
// out and read back. Groups of 32 x 32 composite their pixels into shared memory; the 30 x 30
// inside the one-pixel border then resolve against the history as deferred/taa_resolve.comp does
// with TAA_CURRENT_FINITE and TAA_OPAQUE (the border pixels, composited at the pixel clamped into
// the picture, are the neighbourhood, as that pass's clamped reads are). Its inputs besides the
// composite's:
//   sTargetPrevious         the previous result (history), reprojected through the camera's world
//                           and the previous view (folded into CompositeParamsBuffer's
//                           reprojection); pixels that land outside take the composite
//   TAAResolveParamsBuffer  new-frame blend factor and the neighbourhood clamp gamma
//   TAA_CROSS               the neighbourhood is the pixel and its four direct neighbours
//                           instead of the 3 x 3 block
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>
#ifndef NO_VOXEL_LIGHTING
#include <shaders/deferred/vx_upsample.glsl>
#endif

#ifdef TAA_FUSED
#define TAA_TILE 32
layout(local_size_x = 32, local_size_y = 32, local_size_z = 1) in;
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
uniform usampler2D sNormalMaterial;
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

// The composited colour of a pixel inside the picture (finite), and its depth.
vec3 compositeColor(ivec2 pixel, out float depth) {
  vec2 uv = (vec2(pixel) + 0.5) * deferred.target_size.zw;

  // The G-buffer and the light pass's image are the picture's size: read at the pixel itself.
  uint code = texelFetch(sNormalMaterial, pixel, 0).r;
  bool surface = gbufferHasSurface(code);
  uvec4 tags = texelFetch(sMetalnessRoughnessMaterialTags, pixel, 0);
  vec3 albedo = texelFetch(sAlbedo, pixel, 0).rgb;
  depth = texelFetch(sTextureDepth, pixel, 0).r;
  vec3 lighting = texelFetch(sShadow, pixel, 0).rgb;
#ifdef NO_VOXEL_LIGHTING
  const vec3 vxLighting = vec3(0.0);
  const float vxOcclusion = 0.0;
#else
  // The voxel images are traced on a reduced grid: read through the depth-aware upsample.
  VxTaps vxTaps = vxUpsampleTaps(sVoxelOcclusion, pixel, textureSize(sTextureDepth, 0),
                                 linearizeDepth(depth, deferred.near_far));
#ifdef VX_UPSAMPLE_FILTERED
  vec3 vxLighting = vxFilteredLighting(sVoxelLighting, vxTaps);
  float vxOcclusion = saturate(vxFilteredOcclusion(sVoxelOcclusion, vxTaps) * max(shading.vx_occlusion_strength, 0.0));
#else
  vec3 vxLighting = vxUpsampledLighting(sVoxelLighting, vxTaps);
  float vxOcclusion = saturate(vxUpsampledOcclusion(sVoxelOcclusion, vxTaps) * max(shading.vx_occlusion_strength, 0.0));
#endif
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
    case 2: color = surface ? gbufferDecodeNormal(code) * 0.5 + 0.5 : vec3(0.0); break;
    case 3: color = vec3(gbufferRoughness(tags)); break;
    case 4: color = lighting; break;
    case 5: color = vxLighting; break;
    case 6: color = lighting + vxLighting; break;
    case 7: color = vec3(1.0 - vxOcclusion); break;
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
  float depth;
  imageStore(imTarget, pixel, vec4(compositeColor(pixel, depth), 1.0));
}
#else
shared vec3 tile[TAA_TILE * TAA_TILE];

void main() {
  ivec2 size = ivec2(deferred.target_size.xy);
  ivec2 local = ivec2(gl_LocalInvocationID.xy);
  // The group's 30 x 30 pixels start one pixel inside its 32 x 32 tile.
  ivec2 pixel = ivec2(gl_WorkGroupID.xy) * (TAA_TILE - 2) + local - 1;
  float depth;
  vec3 current = compositeColor(clamp(pixel, ivec2(0), size - 1), depth);
  tile[local.y * TAA_TILE + local.x] = current;
  barrier();
  if (any(lessThan(local, ivec2(1))) || any(greaterThan(local, ivec2(TAA_TILE - 2))) ||
      any(lessThan(pixel, ivec2(0))) || any(greaterThanEqual(pixel, size)))
    return;

  // Neighbourhood statistics of the composite.
#ifdef TAA_CROSS
  const int kTaps = 5;
  const ivec2 kOffsets[5] = ivec2[5](ivec2(0, 0), ivec2(-1, 0), ivec2(1, 0), ivec2(0, -1), ivec2(0, 1));
#else
  const int kTaps = 9;
  const ivec2 kOffsets[9] = ivec2[9](ivec2(0, 0), ivec2(-1, -1), ivec2(0, -1), ivec2(1, -1), ivec2(-1, 0),
                                     ivec2(1, 0), ivec2(-1, 1), ivec2(0, 1), ivec2(1, 1));
#endif
  // The pixel itself is the first tap: its colour is at hand.
  vec3 lo = current, hi = current, sum = current, sum2 = current * current;
  for (int k = 1; k < kTaps; ++k) {
    ivec2 at = local + kOffsets[k];
    vec3 c = tile[at.y * TAA_TILE + at.x];
    lo = min(lo, c);
    hi = max(hi, c);
    sum += c;
    sum2 += c * c;
  }
  vec3 mean = sum / float(kTaps);
  vec3 deviation = sqrt(max(sum2 / float(kTaps) - mean * mean, vec3(0.0)));
  vec3 boxLo = max(lo, mean - taa.clamp_gamma * deviation);
  vec3 boxHi = min(hi, mean + taa.clamp_gamma * deviation);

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
  vec3 blended = (!historyFinite || !inside) ? current
                                             : mix(clamp(history.rgb, boxLo, boxHi), current, saturate(taa.new_frame_blend));
  imageStore(imTarget, pixel, vec4(all(finiteChannels(blended)) ? blended : vec3(0.0), 1.0));
}
#endif
