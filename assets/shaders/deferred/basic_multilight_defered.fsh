#version 460
// Deferred light pass: shades every G-buffer pixel with the frame's lights, the environment cube
// and the ray-trace, ambient-occlusion and voxel-occlusion results; drawn once as a full-screen
// quad, added onto the cleared light target.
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
//   "LightPropertiesBuffer"             the light records: spot (cone), point and directional
//                                       lights shine along `direction`; local lights fade to 0
//                                       at `range`; shadows through LightShadowmapCmpSamplers
//                                       (cascade by view depth for directional lights);
//                                       projected images multiply the light's colour
//   "MaterialPropertiesDataBuffer"      the pixel's material (flat surfaces show their albedo)
//   sDepth, sNormalMaterial, sAlbedo, sEmissive, sMetalnessRoughnessMaterialTags  the G-buffer
//   sEnviromentMap                      environment cube, filtered mips by roughness
//   sRaytrace                           traced reflections, replacing the environment's
//                                       specular on surfaces that ask for ray tracing
//   sScreenSpaceOcclusion               ambient-occlusion visibility (1 open, also the value
//                                       while the pass is off; 0 fully occluded)
//   sVoxelOcclusion                     voxel occlusion amount in .r (0 none, cleared value)
//   s_BRDF                              split-sum table (x NdotV, y roughness)
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>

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
uniform samplerCube sEnviromentMap;
uniform sampler2D sRaytrace;
uniform sampler2D sScreenSpaceOcclusion;
uniform sampler2D sVoxelOcclusion;
uniform sampler2D s_BRDF;

layout(location = 0) in vec3 vViewRay;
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

vec3 fresnelSchlick(float cosTheta, vec3 F0) { return F0 + (1.0 - F0) * pow(1.0 - cosTheta, 5.0); }

// Light-space texture coordinate and reference depth of a world position for a face.
// Lights are read in place by index: copying a whole 736-byte record per pixel and light is
// what a software rasteriser pays for most.
vec3 lightSpace(int i, int face, vec3 P) {
  vec4 c = lights[i].view_projection[face] * vec4(P, 1.0);
  vec3 ndc = c.xyz / max(abs(c.w), 1e-20) * sign(c.w);
  return vec3(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5, ndc.z);
}

bool insideUnit(vec3 s) { return all(greaterThanEqual(s, vec3(0.0))) && all(lessThanEqual(s, vec3(1.0))); }

// 1 lit, 0 in shadow.
float shadowVisibility(int i, vec3 P, float viewDepth) {
  int face = 0;
  if ((lights[i].flags & LIGHT_FLAG_DIRECTIONAL) != 0u) {
    vec4 splits = lights[i].cascade_splits;
    for (int k = 0; k < 3; ++k)
      if (splits[k] > 0.0 && viewDepth > splits[k] && splits[k + 1] > 0.0) face = k + 1;
  }
  vec3 s = lightSpace(i, face, P);
  if (!insideUnit(s)) return 1.0;
  float occluded = sampleShadowmapCompare(lights[i].shadowmap_index[face], vec3(s.xy, s.z - kShadowBias));
  return 1.0 - occluded;
}

// The light's radiance reaching P (colour x intensity x falloff x cone x shadow x projector) and
// the direction towards the light.
vec3 lightRadiance(int i, vec3 P, float viewDepth, bool receivesShadow, out vec3 L) {
  uint flags = lights[i].flags;
  vec3 radiance = lights[i].color.rgb * lights[i].intensity;
  vec3 axis = normalize(lights[i].direction.xyz);
  if ((flags & LIGHT_FLAG_LOCAL) != 0u) {
    vec3 toLight = lights[i].position.xyz - P;
    float d = length(toLight);
    L = toLight / max(d, 1e-6);
    float range = max(lights[i].range, 1e-6);
    float window = saturate(1.0 - pow(d / range, 4.0));
    radiance *= window * window / max(d * d, 1e-4);
    if ((flags & LIGHT_FLAG_SPOT) != 0u) {
      float coneCos = lights[i].cone_cos;
      float cosAngle = dot(-L, axis);
      if (cosAngle < coneCos) return vec3(0.0);
      radiance *= smoothstep(coneCos, mix(coneCos, 1.0, 0.1), cosAngle);
    }
  } else {
    L = -axis;
  }
  if ((flags & LIGHT_FLAG_PROJECTOR) != 0u) {
    vec3 s = lightSpace(i, 0, P);
    vec3 image = insideUnit(vec3(s.xy, 0.5)) ? sampleLightProjector(lights[i].projector_index, s.xy).rgb : vec3(0.0);
    radiance *= image * lights[i].projector_intensity;
  }
  if ((flags & LIGHT_FLAG_SHADOW) != 0u && receivesShadow) radiance *= shadowVisibility(i, P, viewDepth);
  return radiance;
}

void main() {
  ivec2 pixel = ivec2(gl_FragCoord.xy);
  uint code = texelFetch(sNormalMaterial, pixel, 0).r;
  if (!gbufferHasSurface(code)) {
    // Nothing drawn here: the background the scene player wrote into the albedo shows unlit.
    outColor = vec4(texelFetch(sAlbedo, pixel, 0).rgb, 0.0);
    return;
  }
  vec3 albedo = texelFetch(sAlbedo, pixel, 0).rgb;
  vec3 emissive = texelFetch(sEmissive, pixel, 0).rgb;
  uvec4 tags = texelFetch(sMetalnessRoughnessMaterialTags, pixel, 0);
  uint surface = gbufferSurfaceFlags(tags);
  if ((surface & GBUFFER_SURFACE_FLAT) != 0u) {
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
  for (int i = 0; i < min(pass.light_count, LIGHT_LIST_SIZE); ++i) {
    vec3 L;
    vec3 radiance = lightRadiance(i, P, viewDepth, receivesShadow, L);
    float NdotL = dot(N, L);
    if (NdotL <= 0.0 || all(equal(radiance, vec3(0.0)))) continue;
    vec3 H = normalize(L + V);
    vec3 F = fresnelSchlick(max(dot(H, V), 0.0), F0);
    float lightAlpha = max(alpha * max(lights[i].roughness_modifier, 0.0), 1e-3);
    vec3 specular = F * distributionGGX(max(dot(N, H), 0.0), lightAlpha) * visibilitySmith(NdotV, NdotL, roughness) /
                    max(4.0 * NdotV * NdotL, 1e-4);
    vec3 diffuse = (1.0 - F) * (1.0 - metalness) * albedo / M_PI;
    direct += (diffuse + specular) * radiance * NdotL;
  }

  // Occlusion of the indirect terms: the ambient-occlusion image holds a visibility (1 open),
  // the voxel occlusion an amount (its cleared 0 means none).
  vec2 uv = (vec2(pixel) + 0.5) / vec2(max(pass.width, 1u), max(pass.height, 1u));
  float ao = saturate((1.0 - textureLod(sScreenSpaceOcclusion, uv, 0.0).r) * max(shading.ssao_intensity, 0.0));
  float vxo = saturate(textureLod(sVoxelOcclusion, uv, 0.0).r * max(shading.vx_occlusion_strength, 0.0));
  float indirectVisibility = (1.0 - ao) * (1.0 - vxo);

  // Environment: split-sum specular and a diffuse term from the smallest mip.
  float levels = float(textureQueryLevels(sEnviromentMap));
  vec3 R = reflect(-V, N);
  vec3 prefiltered = textureLod(sEnviromentMap, R, roughness * max(levels - 1.0, 0.0)).rgb;
  vec3 irradiance = textureLod(sEnviromentMap, N, max(levels - 1.0, 0.0)).rgb;
  vec2 brdf = texture(s_BRDF, vec2(NdotV, roughness)).rg;
  vec3 specularWeight = F0 * brdf.x + brdf.y;
  vec3 environmentSpecular = prefiltered * specularWeight;
  if (gbufferWantsRaytrace(tags)) {
    // At half trace resolution the target holds the picture in its top-left part: raytrace_ratio
    // (trace width / G-buffer width) scales the picture's uv onto it.
    vec3 traced = textureLod(sRaytrace, uv * clamp(pass.raytrace_ratio, 0.0, 1.0), 0.0).rgb;
    environmentSpecular = mix(environmentSpecular, traced * specularWeight, saturate(pass.rt_strength));
  }
  vec3 environmentDiffuse = irradiance * albedo * (1.0 - metalness);
  vec3 environment = (environmentDiffuse + environmentSpecular) * max(pass.envmap_intensity, 0.0);
  vec3 ambient = shading.ambient.rgb * albedo * (1.0 - metalness);

  vec3 color = direct + (environment + ambient) * indirectVisibility + emissive;
  outColor = vec4(max(color, vec3(0.0)), 1.0);
}
