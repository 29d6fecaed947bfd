#version 460
// Deferred light pass: shades every G-buffer pixel with the frame's lights, the environment cube
// and the ray-trace, ambient-occlusion and voxel-occlusion results; drawn once as a full-screen
// quad, added onto the cleared light target. The frame's variant is drawn only where a G-buffer
// writer marked the stencil, deferred/background.fsh on the other pixels (lights.cpp); the pixels
// without a surface that it meets (or that the general programs meet) get the same background.
//
// Shading: Cook-Torrance specular (GGX distribution, Smith-Schlick visibility, Schlick Fresnel
// with F0 = mix(0.04, albedo, metalness)) and Lambert diffuse for metalness < 1. The environment
// gives the split-sum specular (the cube's mip chosen by roughness, scaled by the s_BRDF table)
// and a diffuse term from its smallest mip.
//
// Inputs:
//   "DeferredRenderLightsParamsBuffer"  G-buffer size, light count, environment intensity,
//                                       ray-trace width ratio, ray-trace strength
//   "BasicDeferredParamsBuffer"         camera world matrix, near/far terms, camera position
//   "DeferredCompositeSetupBuffer"      ambient colour (.rgb), SSAO and voxel-occlusion
//                                       strengths
//   "LightPropertiesBuffer"             the light records: spot (cone, or one cube face of a
//                                       shadowed point light), point and directional lights
//                                       shine along `direction`; local lights fade to 0
//                                       at `range`; shadows through LightShadowmapCmpSamplers
//                                       (cascade by view depth for directional lights);
//                                       projected images multiply the light's colour;
//                                       with AREA_LIGHTS, lights flagged LIGHT_FLAG_AREA are
//                                       rectangles (below)
//   "MaterialPropertiesDataBuffer"      the pixel's material (flat surfaces show their albedo)
//   sDepth, sNormalMaterial, sAlbedo, sEmissive, sMetalnessRoughnessMaterialTags  the G-buffer
//   sEnviromentMap                      environment cube, filtered mips by roughness
//   sRaytrace                           traced reflections, replacing the environment's
//                                       specular on surfaces that ask for ray tracing (alpha 0
//                                       where nothing was traced)
//   sRaytraceDepth                      the trace's half-size depth (RAYTRACE_UPSAMPLE only)
//   sScreenSpaceOcclusion               ambient-occlusion visibility (1 open, also the value
//                                       while the pass is off; 0 fully occluded); with
//                                       SCREEN_SPACE_OCCLUSION_REDUCED the occlusion's reduced
//                                       grid (r visibility, g depth), read through the same
//                                       upsample as the voxel occlusion
//   sVoxelOcclusion                     voxel occlusion amount in .r (0 none, cleared value), on
//                                       the voxel pass's grid, read through the upsample that
//                                       follows the pixel's plane and normal
//                                       (deferred/vx_upsample.glsl; g its depths; the G-buffer
//                                       normals at the texels' pixels)
//   s_BRDF                              split-sum table (x NdotV, y roughness)
//   s_LTC1, s_LTC2                      (AREA_LIGHTS) the GGX tables of the linearly transformed
//                                       cosines (assets/internal/ltc)
//
// Variants (engine/renderer/deferred/lights.cpp builds one per define set a frame needs and
// keeps it):
//   LIGHT_SET                 the frame's lights unrolled: a list of
//                             LIGHT_ENTRY(i, flags, s0, s1, s2, s3, projector), one per light in
//                             list order (lights of zero intensity or black colour left out), with the record's LIGHT_FLAG_* bits the pass reads, the
//                             shadow-map elements of faces 0..3 and the projector element as
//                             constants (-1: none, read as lit / white). Without it the pass loops
//                             over light_count records and reads the elements from them.
//   NO_SCREEN_SPACE_OCCLUSION the ambient-occlusion image holds its cleared 1 (the pass is off)
//   SCREEN_SPACE_OCCLUSION_REDUCED  the occlusion was left on its reduced grid (no full-size
//                             upsample pass ran): sScreenSpaceOcclusion is that grid
//   NO_VOXEL_OCCLUSION        the voxel occlusion holds its cleared 0 (no voxel lighting ran)
//   NO_RAYTRACE               the ray-trace image holds its cleared black (no ray tracer ran)
//   RAYTRACE_UPSAMPLE         the ray tracer traced a reduced grid (its image is smaller than the
//                             G-buffer): sRaytrace is read through the depth- and mask-aware
//                             upsample (upsampledRaytrace) instead of one bilinear sample, with
//                             the trace's own half-size depth (sRaytraceDepth)
//   NO_ENVIRONMENT            the environment is the black fallback cube (no env map named)
//   ENVIRONMENT_FACES         the cube's smallest level is 1 x 1: the diffuse term filters that
//                             level along N from its six texels, which the vertex stage read
//                             (shaders/basic_defered.vsh), as the sampler's seamless filter does
//                             (a face's texel blended with those of the faces across its nearest
//                             edges, the three of a corner averaged), not with a cube read a pixel
// Each gives the picture the image it replaces would give.
//
// LTC_HORIZON_FIT (with AREA_LIGHTS; the default, not under the full-cost switch): the horizon
// clipping of the area lights' integrals from a rational fit instead of two table reads.
//
// AREA_LIGHTS is defined only for frames whose light list holds an area light: an area light is the
// rectangle of its world matrix's first two columns (the unit square of the light's area geometry,
// so "dimensions" are already in them) around its position, lit on the side its third axis points
// to. Its radiance is colour x intensity / area, so that from afar it lights like a point light of
// the same intensity. Specular and diffuse are the polygon integrals of the linearly transformed
// cosines method (Heitz, Dupuy, Hill, Neubelt 2016): the rectangle is moved into the cosine lobe's
// space by the fitted inverse matrix of s_LTC1, integrated edge by edge, clipped to the horizon
// through the sphere approximation in s_LTC2.w, and scaled by the fitted norm and Fresnel terms of
// s_LTC2.xy.
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>
#include <shaders/materials/basic_deferred_params.glsl>

layout(std140) uniform DeferredRenderLightsParamsBuffer {
  uint width;
  uint height;
  int light_count;
  float envmap_intensity;
  float raytrace_ratio;
  float rt_strength;
} pass;

uniform sampler2D sDepth;
uniform usampler2D sNormalMaterial;
uniform sampler2D sAlbedo;
uniform sampler2D sEmissive;
uniform usampler2D sMetalnessRoughnessMaterialTags;
#ifndef NO_ENVIRONMENT
uniform samplerCube sEnviromentMap;
#endif
#ifndef NO_RAYTRACE
uniform sampler2D sRaytrace;
#endif
#ifndef NO_SCREEN_SPACE_OCCLUSION
uniform sampler2D sScreenSpaceOcclusion;
#endif
#ifndef NO_VOXEL_OCCLUSION
uniform sampler2D sVoxelOcclusion;
#endif
#if !defined(NO_VOXEL_OCCLUSION) || defined(SCREEN_SPACE_OCCLUSION_REDUCED)
#include <shaders/deferred/vx_upsample.glsl>
#endif
uniform sampler2D s_BRDF;

#if !defined(NO_RAYTRACE) && defined(RAYTRACE_UPSAMPLE)
// The ray tracer's half-size depth: texel t holds the nearest depth of the block of pixels from
// t x 2, the depth the trace of that texel started from.
uniform sampler2D sRaytraceDepth;

// The traced reflections where the ray tracer traced a reduced grid: texel t of the trace stands
// for the block of pixels from t x divisor. A pixel takes the four nearest texels, each weighted
// by its bilinear share, by how close the depth the texel was traced from (sRaytraceDepth) is to
// this pixel's and by whether it was traced (the trace's alpha: 1 traced, 0.5 filled, 0 where no
// pixel of its block asks for tracing), so reflections neither bleed across silhouettes nor break
// into the texels' rows there. Where none of the four resembles the pixel the plain bilinear
// share of the four stands. Five gathers at the four texels' shared corner (the clamp samplers
// repeat the border texels): the depths, the alphas and the three colour channels.
vec3 upsampledRaytrace(ivec2 pixel, float linearDepth) {
  const float kDepthTolerance = 0.03;  // relative view-depth difference that halves a weight
  ivec2 size = textureSize(sDepth, 0);
  vec2 traceSize = vec2(max(textureSize(sRaytrace, 0), ivec2(1)));
  float divisor = max(floor(float(size.x) / traceSize.x + 0.5), 1.0);
  vec2 at = (vec2(pixel) + 0.5) / divisor - 0.5;
  vec2 base = floor(at);
  vec2 f = at - base;
  // The gathers' order from the base texel: (0, 1), (1, 1), (1, 0), (0, 0).
  vec4 share = vec4((1.0 - f.x) * f.y, f.x * f.y, f.x * (1.0 - f.y), (1.0 - f.x) * (1.0 - f.y));
  vec2 corner = base + 1.0;
  vec4 z = textureGather(sRaytraceDepth, corner / vec2(textureSize(sRaytraceDepth, 0)), 0);
  vec4 linear = vec4(linearizeDepth(z.x, basic.near_far), linearizeDepth(z.y, basic.near_far),
                     linearizeDepth(z.z, basic.near_far), linearizeDepth(z.w, basic.near_far));
  vec2 traceCorner = corner / traceSize;
  vec4 traced = step(vec4(0.25), textureGather(sRaytrace, traceCorner, 3));
  vec4 off = (linear - linearDepth) * (1.0 / (max(linearDepth, 1e-4) * kDepthTolerance));
  vec4 weight = share * traced / (1.0 + off * off);
  float total = dot(weight, vec4(1.0));
  vec4 red = textureGather(sRaytrace, traceCorner, 0);
  vec4 green = textureGather(sRaytrace, traceCorner, 1);
  vec4 blue = textureGather(sRaytrace, traceCorner, 2);
  vec4 w = total > 1e-4 ? weight / total : share;
  return vec3(dot(red, w), dot(green, w), dot(blue, w));
}
#endif

#ifdef AREA_LIGHTS
uniform sampler2D s_LTC1;
uniform sampler2D s_LTC2;
#endif

layout(location = 0) in vec3 vViewRay;
#ifdef ENVIRONMENT_FACES
layout(location = 1) flat in vec3 vEnvironmentFaces[6];  // +x, -x, +y, -y, +z, -z
#endif
layout(location = 0) out vec4 outColor;

const float kShadowBias = 0.002;

float distributionGGX(float NdotH, float alpha) {
  float a2 = alpha * alpha;
  float d = NdotH * NdotH * (a2 - 1.0) + 1.0;
  return a2 / max(M_PI * d * d, 1e-7);
}

float visibilitySmith(float NdotV, float NdotL, float roughness) {
  float k = (roughness + 1.0) * (roughness + 1.0) / 8.0;
  float gv = NdotV / (NdotV * (1.0 - k) + k);
  float gl = NdotL / (NdotL * (1.0 - k) + k);
  return gv * gl;
}

vec3 fresnelSchlick(float cosTheta, vec3 F0) {
  float m = 1.0 - cosTheta;
  float m2 = m * m;
  return F0 + (1.0 - F0) * (m2 * m2 * m);  // (1 - cos)^5 as products, not pow
}

// The local lights' window 1 - (d / range)^4, as products.
float rangeWindow(float d, float range) {
  float x = d / range;
  float x2 = x * x;
  return saturate(1.0 - x2 * x2);
}

#ifdef ENVIRONMENT_FACES
// The cube's level of one texel a face filtered along the direction N as a linear sampler does
// at the edges of faces: on the face of N's largest component, at face coordinates (u, v) from its
// centre (each 0 .. 0.5, half of N's other components over the largest), the face's texel and the
// texels across its two nearest edges, bilinearly, the corner's weight shared equally among the
// three. The weights by axis, with w the three halves (the largest's 0.5) and p = 2 w.x w.y w.z
// (= u v): the largest 1 - u - v + 4/3 p, the others their w - 2/3 p.
vec3 environmentFacesFiltered(vec3 N) {
  vec3 a = abs(N);
  float largest = max(max(a.x, a.y), a.z);
  vec3 w = 0.5 * a / max(largest, 1e-20);
  float p = 2.0 * w.x * w.y * w.z;
  float major = 1.5 - (w.x + w.y + w.z) + (4.0 / 3.0) * p;
  vec3 minor = w - (2.0 / 3.0) * p;
  bool xMajor = a.x >= a.y && a.x >= a.z;
  bool yMajor = !xMajor && a.y >= a.z;
  vec3 weight = vec3(xMajor ? major : minor.x, yMajor ? major : minor.y, !xMajor && !yMajor ? major : minor.z);
  vec3 x = N.x >= 0.0 ? vEnvironmentFaces[0] : vEnvironmentFaces[1];
  vec3 y = N.y >= 0.0 ? vEnvironmentFaces[2] : vEnvironmentFaces[3];
  vec3 z = N.z >= 0.0 ? vEnvironmentFaces[4] : vEnvironmentFaces[5];
  return weight.x * x + weight.y * y + weight.z * z;
}
#endif

// Light-space texture coordinate and reference depth of a world position for a face.
// Lights are read in place by index: copying a whole 736-byte record per pixel and light is
// what a software rasteriser pays for most.
vec3 lightSpace(int i, int face, vec3 P) {
  vec4 c = lights[i].view_projection[face] * vec4(P, 1.0);
  vec3 ndc = c.xyz / max(abs(c.w), 1e-20) * sign(c.w);
  return vec3(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5, ndc.z);
}

bool insideUnit(vec3 s) { return all(greaterThanEqual(s, vec3(0.0))) && all(lessThanEqual(s, vec3(1.0))); }

// Shadow-map compare of face `face` of a light whose faces use the elements `slots`. In the
// unrolled variant the elements are constants: a light of one face samples its own map, a
// directional light chooses among its own four, never the whole array.
float sampleShadowmapFace(ivec4 slots, int face, vec3 coord) {
#ifdef LIGHT_SET
  if (face == 1) return sampleShadowmapCompare(slots.y, coord);
  if (face == 2) return sampleShadowmapCompare(slots.z, coord);
  if (face == 3) return sampleShadowmapCompare(slots.w, coord);
  return sampleShadowmapCompare(slots.x, coord);
#else
  return sampleShadowmapCompare(slots[face], coord);
#endif
}

// 1 lit, 0 in shadow. `flags` and `slots` (the shadow-map elements of the faces) are the
// record's, or constants of the unrolled variant.
float shadowVisibility(int i, uint flags, ivec4 slots, vec3 P, float viewDepth) {
  int face = 0;
  if ((flags & LIGHT_FLAG_DIRECTIONAL) != 0u) {
    vec4 splits = lights[i].cascade_splits;
    for (int k = 0; k < 3; ++k)
      if (splits[k] > 0.0 && viewDepth > splits[k] && splits[k + 1] > 0.0) face = k + 1;
  }
  vec3 s = lightSpace(i, face, P);
  if (!insideUnit(s)) return 1.0;
  float occluded = sampleShadowmapFace(slots, face, vec3(s.xy, s.z - kShadowBias));
  return 1.0 - occluded;
}

// What the projected image and the shadow map leave of the light at P.
vec3 lightMask(int i, uint flags, ivec4 slots, int projector, vec3 P, float viewDepth, bool receivesShadow) {
  vec3 mask = vec3(1.0);
  if ((flags & LIGHT_FLAG_PROJECTOR) != 0u) {
    vec3 s = lightSpace(i, 0, P);
    vec3 image = insideUnit(vec3(s.xy, 0.5)) ? sampleLightProjector(projector, s.xy).rgb : vec3(0.0);
    mask *= image * lights[i].projector_intensity;
  }
  if ((flags & LIGHT_FLAG_SHADOW) != 0u && receivesShadow) mask *= shadowVisibility(i, flags, slots, P, viewDepth);
  return mask;
}

// The light's radiance reaching P (colour x intensity x falloff x cone x shadow x projector) and
// the direction towards the light.
vec3 lightRadiance(int i, uint flags, ivec4 slots, int projector, vec3 P, float viewDepth, bool receivesShadow,
                   out vec3 L) {
  vec3 radiance = lights[i].color.rgb * lights[i].intensity;
  vec3 axis = normalize(lights[i].direction.xyz);
  if ((flags & LIGHT_FLAG_LOCAL) != 0u) {
    vec3 toLight = lights[i].position.xyz - P;
    float d = length(toLight);
    L = toLight / max(d, 1e-6);
    float window = rangeWindow(d, max(lights[i].range, 1e-6));
    radiance *= window * window / max(d * d, 1e-4);
    if ((flags & LIGHT_FLAG_SPOT) != 0u) {
      float share = spotShare(i, flags, -L);
      if (share <= 0.0) return vec3(0.0);
      radiance *= share;
    }
  } else {
    L = -axis;
  }
  return radiance * lightMask(i, flags, slots, projector, P, viewDepth, receivesShadow);
}

#ifdef AREA_LIGHTS
const float kLtcSize = 64.0;

// Texel centres of the 64 x 64 tables for coordinates in 0 .. 1.
vec2 ltcUv(vec2 t) { return clamp(t, 0.0, 1.0) * ((kLtcSize - 1.0) / kLtcSize) + 0.5 / kLtcSize; }

// Vector form factor of the great-circle edge v1 -> v2 (unit vectors): cross(v1, v2) scaled by
// theta / sin(theta) / (2 pi), theta / sin(theta) from a rational fit (accurate to about 1e-3).
vec3 ltcEdge(vec3 v1, vec3 v2) {
  float x = dot(v1, v2);
  float y = abs(x);
  float a = 0.8543985 + (0.4965155 + 0.0145206 * y) * y;
  float b = 3.4175940 + (4.1616724 + y) * y;
  float v = a / b;
  float thetaOverSin = x > 0.0 ? v : 0.5 * inversesqrt(max(1.0 - x * x, 1e-7)) - v;
  return cross(v1, v2) * thetaOverSin;
}

// The vector form factor of the polygon whose corners, seen from the shaded point, are the unit
// vectors L0 .. L3.
vec3 ltcFormFactor(vec3 L0, vec3 L1, vec3 L2, vec3 L3) {
  return ltcEdge(L0, L1) + ltcEdge(L1, L2) + ltcEdge(L2, L3) + ltcEdge(L3, L0);
}

// The integral from a form factor vector of length `len` whose part along the lobe's axis is `z`:
// the sphere of the same vector form factor, clipped to the horizon. With LTC_HORIZON_FIT the
// clipped sphere's rational fit (len^2 + z) / (len + 1), exact overhead and far away, instead of
// the table's read.
float ltcClipped(float len, float z) {
#ifdef LTC_HORIZON_FIT
  return max((len * len + z) / (len + 1.0), 0.0);
#else
  if (len < 1e-7) return 0.0;
  float horizon = textureLod(s_LTC2, ltcUv(vec2(z / len * 0.5 + 0.5, len)), 0.0).w;
  return len * horizon;
#endif
}

// The rotation from world space into the frame of N and the plane of N and V (rows T1, T2, N).
mat3 ltcFrame(vec3 N, vec3 V) {
  vec3 T1 = V - N * dot(V, N);
  float t = length(T1);
  // Looking straight down the normal any tangent does.
  T1 = t > 1e-5 ? T1 / t : normalize(abs(N.x) < 0.9 ? cross(N, vec3(1.0, 0.0, 0.0)) : cross(N, vec3(0.0, 1.0, 0.0)));
  vec3 T2 = cross(N, T1);
  return transpose(mat3(T1, T2, N));
}

// Specular plus diffuse light of area light i at P.
vec3 areaLightShade(int i, uint flags, ivec4 slots, int projector, vec3 P, vec3 N, vec3 V, float NdotV,
                    float viewDepth, bool receivesShadow, vec3 F0, vec3 diffuseColor, float alpha) {
  vec3 center = lights[i].position.xyz;
  vec3 axis = normalize(lights[i].direction.xyz);
  if (dot(P - center, axis) <= 0.0) return vec3(0.0);  // behind the rectangle
  vec3 ex = 0.5 * lights[i].right.xyz;
  vec3 ey = 0.5 * lights[i].up.xyz;
  vec3 normal = cross(ex, ey);
  float area = 4.0 * length(normal);
  if (area < 1e-8) return vec3(0.0);
  if (dot(normal, axis) < 0.0) ex = -ex;  // a mirrored light still faces along its axis
  // Wound so that the corners' own normal points away from the lit side, as the integral wants.
  vec3 q[4] = vec3[4](center - ex - ey, center - ex + ey, center + ex + ey, center + ex - ey);

  vec3 radiance = lights[i].color.rgb * lights[i].intensity / area;
  if ((flags & LIGHT_FLAG_LOCAL) != 0u) {
    float d = length(center - P);
    float window = rangeWindow(d, max(lights[i].range, 1e-6));
    radiance *= window * window;
  }
  radiance *= lightMask(i, flags, slots, projector, P, viewDepth, receivesShadow);
  if (all(equal(radiance, vec3(0.0)))) return vec3(0.0);

  // The tables are laid out by roughness (sqrt of the GGX alpha) and sqrt(1 - cos(theta_v)).
  float lightAlpha = max(alpha * max(lights[i].roughness_modifier, 0.0), 1e-3);
  vec2 uv = ltcUv(vec2(sqrt(lightAlpha), sqrt(1.0 - NdotV)));
  vec4 t1 = textureLod(s_LTC1, uv, 0.0);
  vec4 t2 = textureLod(s_LTC2, uv, 0.0);
  mat3 Minv = mat3(vec3(t1.x, 0.0, t1.y), vec3(0.0, 1.0, 0.0), vec3(t1.z, 0.0, t1.w));
  vec3 d0 = q[0] - P, d1 = q[1] - P, d2 = q[2] - P, d3 = q[3] - P;
  // Specular: the rectangle moved into the cosine lobe's space by the inverse matrix, in the
  // frame of N and V.
  mat3 toLobe = Minv * ltcFrame(N, V);
  vec3 Fs = ltcFormFactor(normalize(toLobe * d0), normalize(toLobe * d1), normalize(toLobe * d2),
                          normalize(toLobe * d3));
  vec3 specular = ltcClipped(length(Fs), Fs.z) * (F0 * t2.x + (1.0 - F0) * t2.y);
  // Diffuse: the cosine lobe around N needs only the frame's rotation, which turns the form factor
  // vector without changing its length: integrated in world space, its part along the lobe's axis
  // is its part along N.
  vec3 Fd = ltcFormFactor(normalize(d0), normalize(d1), normalize(d2), normalize(d3));
  vec3 diffuse = ltcClipped(length(Fd), dot(Fd, N)) * diffuseColor;
  return (specular + diffuse) * radiance;
}
#endif

// What light i adds at P (direct diffuse and specular).
vec3 shadeLight(int i, uint flags, ivec4 slots, int projector, vec3 P, vec3 N, vec3 V, float NdotV, float viewDepth,
                bool receivesShadow, vec3 F0, vec3 albedo, float metalness, float roughness, float alpha) {
#ifdef AREA_LIGHTS
  if ((flags & LIGHT_FLAG_AREA) != 0u)
    return areaLightShade(i, flags, slots, projector, P, N, V, NdotV, viewDepth, receivesShadow, F0,
                          albedo * (1.0 - metalness), alpha);
#endif
  vec3 L;
  vec3 radiance = lightRadiance(i, flags, slots, projector, P, viewDepth, receivesShadow, L);
  float NdotL = dot(N, L);
  if (NdotL <= 0.0 || all(equal(radiance, vec3(0.0)))) return vec3(0.0);
  vec3 H = normalize(L + V);
  vec3 F = fresnelSchlick(max(dot(H, V), 0.0), F0);
  float lightAlpha = max(alpha * max(lights[i].roughness_modifier, 0.0), 1e-3);
  vec3 specular = F * distributionGGX(max(dot(N, H), 0.0), lightAlpha) * visibilitySmith(NdotV, NdotL, roughness) /
                  max(4.0 * NdotV * NdotL, 1e-4);
  vec3 diffuse = (1.0 - F) * (1.0 - metalness) * albedo / M_PI;
  return (diffuse + specular) * radiance * NdotL;
}

void main() {
  ivec2 pixel = ivec2(gl_FragCoord.xy);
#if !defined(NO_VOXEL_OCCLUSION) || defined(SCREEN_SPACE_OCCLUSION_REDUCED)
  // The view ray's step from one pixel to the next (for the reduced grids' upsample), taken while
  // every pixel of the quad still runs.
  vec2 rayStep = vec2(dFdx(vViewRay.x), dFdy(vViewRay.y));
#endif
  uint code = texelFetch(sNormalMaterial, pixel, 0).r;
  vec3 albedo = texelFetch(sAlbedo, pixel, 0).rgb;
  // Nothing drawn here: the pass writes the background, what lies behind the scene along the view
  // ray (the environment cube at its full size, or the fog colour without one), with alpha 0.
  bool background = !gbufferHasSurface(code);
#ifdef NO_ENVIRONMENT
  if (background) {
    outColor = vec4(shading.fog_color.rgb, 0.0);
    return;
  }
#endif
  vec3 emissive = texelFetch(sEmissive, pixel, 0).rgb;
  uvec4 tags = texelFetch(sMetalnessRoughnessMaterialTags, pixel, 0);
  uint surface = gbufferSurfaceFlags(tags);
  if (!background && (surface & GBUFFER_SURFACE_FLAT) != 0u) {
    outColor = vec4(albedo + emissive, 1.0);
    return;
  }
  vec3 N = gbufferDecodeNormal(code);
  float metalness = gbufferMetalness(tags);
  float roughness = clamp(gbufferRoughness(tags), 0.02, 1.0);
  float alpha = roughness * roughness;

  float depth = texelFetch(sDepth, pixel, 0).r;
  float viewDepth = linearizeDepth(depth, basic.near_far);
  vec3 viewPos = viewPositionFromPlane(vViewRay, viewDepth);
  vec3 P = (basic.world * vec4(viewPos, 1.0)).xyz;
  vec3 V = normalize(basic.camera_position.xyz - P);
  float NdotV = max(dot(N, V), 1e-4);
  vec3 F0 = mix(vec3(0.04), albedo, metalness);
  bool receivesShadow = (surface & GBUFFER_SURFACE_SHADOW_RECEIVE) != 0u;

  vec3 direct = vec3(0.0);
#ifdef LIGHT_SET
#define LIGHT_ENTRY(i, flags, s0, s1, s2, s3, projector)                                                         \
  direct += shadeLight(i, flags, ivec4(s0, s1, s2, s3), projector, P, N, V, NdotV, viewDepth, receivesShadow, F0, \
                       albedo, metalness, roughness, alpha);
  LIGHT_SET
#undef LIGHT_ENTRY
#else
  for (int i = 0; i < min(pass.light_count, LIGHT_LIST_SIZE); ++i)
    direct += shadeLight(i, lights[i].flags, lights[i].shadowmap_index, lights[i].projector_index, P, N, V, NdotV,
                         viewDepth, receivesShadow, F0, albedo, metalness, roughness, alpha);
#endif

  // Occlusion of the indirect terms: the ambient-occlusion image holds a visibility (1 open),
  // the voxel occlusion an amount (its cleared 0 means none). Their reduced grids are read
  // through the upsample that follows the pixel's plane and normal.
  vec2 uv = (vec2(pixel) + 0.5) / vec2(max(pass.width, 1u), max(pass.height, 1u));
#if !defined(NO_VOXEL_OCCLUSION) || defined(SCREEN_SPACE_OCCLUSION_REDUCED)
  VxPixel upsampled;
  upsampled.pixel = pixel;
  upsampled.size = textureSize(sDepth, 0);
  upsampled.position = viewPos;
  upsampled.worldNormal = N;
  upsampled.normal = (vec4(N, 0.0) * basic.world).xyz;  // world to view: the transpose of the rotation
  upsampled.ray = vViewRay.xy;
  upsampled.rayStep = rayStep;
#endif
#ifdef NO_SCREEN_SPACE_OCCLUSION
  float ao = 0.0;
#else
#ifdef SCREEN_SPACE_OCCLUSION_REDUCED
  float visibility = saturate(
      vxUpsampledOcclusion(sScreenSpaceOcclusion, vxUpsampleTaps(sScreenSpaceOcclusion, sNormalMaterial, upsampled)));
#else
  float visibility = textureLod(sScreenSpaceOcclusion, uv, 0.0).r;
#endif
  float ao = saturate((1.0 - visibility) * max(shading.ssao_intensity, 0.0));
#endif
#ifdef NO_VOXEL_OCCLUSION
  float vxo = 0.0;
#else
  float vxo = saturate(vxUpsampledOcclusion(sVoxelOcclusion, vxUpsampleTaps(sVoxelOcclusion, sNormalMaterial, upsampled)) *
                       max(shading.vx_occlusion_strength, 0.0));
#endif
  float indirectVisibility = (1.0 - ao) * (1.0 - vxo);

  // Environment: split-sum specular and a diffuse term from the smallest mip.
#ifdef NO_ENVIRONMENT
  vec3 prefiltered = vec3(0.0);
  vec3 irradiance = vec3(0.0);
#else
  float levels = float(textureQueryLevels(sEnviromentMap));
  // The background reads the cube along the view ray at its full size through the same sample
  // as the surfaces' reflections (one sample serves both).
  vec3 backgroundRay = normalize(mat3(basic.world) * viewPositionFromPlane(vViewRay, 1.0));
  vec3 R = background ? backgroundRay : reflect(-V, N);
  vec3 prefiltered = textureLod(sEnviromentMap, R, background ? 0.0 : roughness * max(levels - 1.0, 0.0)).rgb;
#ifdef ENVIRONMENT_FACES
  vec3 irradiance = environmentFacesFiltered(N);
#else
  vec3 irradiance = textureLod(sEnviromentMap, N, max(levels - 1.0, 0.0)).rgb;
#endif
#endif
#if defined(NO_ENVIRONMENT) && defined(NO_RAYTRACE)
  // Black environment and no traced reflections: nothing to weigh.
  vec3 environment = vec3(0.0);
#else
  vec2 brdf = textureLod(s_BRDF, vec2(NdotV, roughness), 0.0).rg;  // one level: no derivatives needed
  vec3 specularWeight = F0 * brdf.x + brdf.y;
  vec3 environmentSpecular = prefiltered * specularWeight;
  if (gbufferWantsRaytrace(tags)) {
    // At half trace resolution the target holds the picture in its top-left part: raytrace_ratio
    // (trace width / G-buffer width) scales the picture's uv onto it.
#ifdef NO_RAYTRACE
    vec3 traced = vec3(0.0);
#elif defined(RAYTRACE_UPSAMPLE)
    vec3 traced = upsampledRaytrace(pixel, viewDepth);
#else
    vec3 traced = textureLod(sRaytrace, uv * clamp(pass.raytrace_ratio, 0.0, 1.0), 0.0).rgb;
#endif
    environmentSpecular = mix(environmentSpecular, traced * specularWeight, saturate(pass.rt_strength));
  }
  vec3 environmentDiffuse = irradiance * albedo * (1.0 - metalness);
  vec3 environment = (environmentDiffuse + environmentSpecular) * max(pass.envmap_intensity, 0.0);
#endif
  vec3 ambient = shading.ambient.rgb * albedo * (1.0 - metalness);

  vec3 color = direct + (environment + ambient) * indirectVisibility + emissive;
  outColor = vec4(max(color, vec3(0.0)), 1.0);
#ifndef NO_ENVIRONMENT
  // A cube of one texel a face stands for no environment: the fog colour (a select, not a branch).
  vec3 behind = textureSize(sEnviromentMap, 0).x > 1 ? prefiltered : shading.fog_color.rgb;
  if (background) outColor = vec4(behind, 0.0);
#endif
}
