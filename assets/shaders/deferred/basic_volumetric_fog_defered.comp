#version 460
#extension GL_EXT_control_flow_attributes : require
// Volumetric fog (compute, 16 x 16 pixels a group): marches each pixel's view ray through the
// voxel volume up to the surface seen there (or the trace range). A march of its own takes nothing
// from the frames before; a still frame (one that draws what the last march saw, from its view)
// blends another march, its start turned, into the last one.
//
// The medium: its density at a point is "Scattering" times the voxel occupancy around it
// (read at the "Sampling Mip", so the fog gathers around the voxelised geometry, softly; the
// colour volume's alpha is that occupancy) times a 3D noise of "Noise Base" + "Noise Strength"
// x noise(point + "Noise Offset"). The light it
// scatters towards the camera is the mean lit colour of the voxelised surfaces around the point
// (the colours at the same mip, divided by their coverage) tinted by "Tint Color": fog glows
// near lit surfaces and stays dark in unlit ones. Each step adds its in-scattered light weighted
// by the transmittance in front of it and by the opacity of the step.
//
// Output: imTarget (rgba16f), rgb the in-scattered light, a the fog's opacity along the ray
// (1 - transmittance): the composite keeps colour x (1 - a x strength) and adds rgb x intensity.
// Both grow with the length of the ray through the fog. NaN and infinity never reach it.
//
// Inputs:
//   VoxelFogParams               (88 bytes) trace max range (the longest march), scattering,
//                                sampling mip, trace step (steps across the volume's diagonal),
//                                noise offset, tint colour, noise base and strength, temporal
//                                accumulation factor (weight of the last march in a still frame's
//                                blend), and the march's turn: 0 for a march of its own, n for
//                                the nth march a still frame blends into the last (it turns the
//                                per-pixel start offset, which the blend averages out). The light
//                                smoothing factors, light fall-off, occlusion fall-off, light trace
//                                distance scale and reprojection tolerance are not read here.
//   BBoxBuffer, s_voxel_colors_filtered, s_voxel_occupancy_filtered   the voxel volume
//                                (deferred/voxel_volume.glsl)
//   sTextureDepth                this frame's depth: where each ray ends
//   imNormalMaterial             the G-buffer normal: pixels without a surface march to the
//                                trace range
//   sTargetPrevious              the last march's fog (read by a still frame's march only, at the
//                                same texel: the view is the same)
//   DeferredParams               the camera (ray origin and direction), target size
//   sTextureDepthPrevious, imMetalnessRoughnessMaterialTags, the material and light tables:
//   bound, not read
//
// Variant FOG_RESOLUTION_DIVISOR (1 to 4; 1 without it): imTarget is the picture's size divided
// by it (rounded up), each texel marching the ray of the first pixel of its block.
// Variant FOG_MAX_STEPS (1 to 256; 256 without it): the most steps one ray takes. A ray that
// "Trace Step" would cut into more steps takes this many longer ones; the per-pixel start offset
// (interleaved gradient noise, turned from march to march) spreads them, and a still frame's
// blend averages what they miss.
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>
#include <shaders/deferred/voxel_volume.glsl>

layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140) uniform VoxelFogParams {
  vec4 light_smoothing;            //  0
  float occlusion_falloff;         // 16
  float light_trace_distance_scale;// 20
  float trace_max_range;           // 24
  float reprojection_tolerance;    // 28  not read
  float scattering;                // 32
  float sampling_mip;              // 36
  float trace_step;                // 40
  uint march;                      // 44  the march's turn (0: a march of its own)
  vec3 noise_offset;               // 48
  float reserved1;                 // 60
  vec3 tint;                       // 64
  float noise_base;                // 76
  float noise_strength;            // 80
  float temporal_accumulation;     // 84
} fog;

uniform sampler2D sTextureDepth;
uniform sampler2D sTargetPrevious;
layout(r32ui) uniform readonly uimage2D imNormalMaterial;
layout(rgba16f) uniform writeonly image2D imTarget;

const int kMaxSteps = 256;
#ifndef FOG_MAX_STEPS
#define FOG_MAX_STEPS 256
#endif
const float kNoiseCells = 8.0;  // noise cells across the volume

bool finite4(vec4 v) { return !any(isnan(v)) && !any(isinf(v)); }

float hash3(vec3 p) {
  p = fract(p * 0.3183099 + vec3(0.1, 0.2, 0.3));
  p *= 17.0;
  return fract(p.x * p.y * p.z * (p.x + p.y + p.z));
}

// Value noise in [0, 1].
float noise3(vec3 p) {
  vec3 i = floor(p), f = fract(p);
  f = f * f * (3.0 - 2.0 * f);
  return mix(mix(mix(hash3(i), hash3(i + vec3(1, 0, 0)), f.x), mix(hash3(i + vec3(0, 1, 0)), hash3(i + vec3(1, 1, 0)), f.x), f.y),
             mix(mix(hash3(i + vec3(0, 0, 1)), hash3(i + vec3(1, 0, 1)), f.x), mix(hash3(i + vec3(0, 1, 1)), hash3(i + vec3(1, 1, 1)), f.x), f.y),
             f.z);
}

float pixelNoise(vec2 p) { return fract(52.9829189 * fract(dot(p, vec2(0.06711056, 0.00583715)))); }

vec4 march(VoxelVolume v, vec3 origin, vec3 direction, float rayEnd, float jitter) {
  vec2 range = voxelVolumeRange(v, origin, direction);
  float t0 = max(range.x, 0.0);
  float t1 = min(range.y, rayEnd);
  if (!(t1 > t0)) return vec4(0.0);
  float diagonal = length(v.extent);
  float stepLength = diagonal / clamp(fog.trace_step, 1.0, float(kMaxSteps));
  int steps = int(min(ceil((t1 - t0) / stepLength), float(min(FOG_MAX_STEPS, kMaxSteps))));
  stepLength = (t1 - t0) / float(max(steps, 1));
  float sigmaScale = max(fog.scattering, 0.0) / diagonal;
  float mip = max(fog.sampling_mip, 0.0);
  vec3 scattered = vec3(0.0);
  float transmittance = 1.0;
  // The first sample's place in the volume and the step between samples.
  vec3 uvwStart = voxelUVW(v, origin + direction * (t0 + jitter * stepLength));
  vec3 uvwStep = direction * stepLength / v.extent;
  // A short march is written out (a loop costs the CPU driver several times its body); the
  // full-cost one of up to 256 steps stays a loop, which compiles in reasonable time.
#if FOG_MAX_STEPS <= 32
  [[unroll]]
#endif
  for (int i = 0; i < FOG_MAX_STEPS; ++i) {
    if (i >= steps) break;
    vec3 uvw = uvwStart + float(i) * uvwStep;
    // The colour volume's alpha is the occupancy (voxel_common.glsl): one lookup gives both.
    vec4 c = voxelColor(v, uvw, mip);
    float occupancy = c.a;
    if (occupancy <= 0.0) continue;  // no medium here: the noise is not needed
    float grain = noise3(uvw * kNoiseCells + fog.noise_offset);
    float density = sigmaScale * occupancy * max(fog.noise_base + fog.noise_strength * grain, 0.0);
    if (density <= 0.0) continue;
    vec3 light = fog.tint * c.rgb / max(c.a, 1e-3);
    float opacity = 1.0 - exp(-density * stepLength);
    scattered += transmittance * opacity * light;
    transmittance *= 1.0 - opacity;
    if (transmittance < 1e-3) break;
  }
  return vec4(scattered, 1.0 - transmittance);
}

#ifndef FOG_RESOLUTION_DIVISOR
#define FOG_RESOLUTION_DIVISOR 1
#endif
// The view ray of a texel of imTarget: towards the surface seen at its pixel (the first of its
// block on a reduced grid), ending there or at the trace range.
struct FogRay {
  vec3 world;      // the point seen at the pixel (far away where there is no surface)
  vec3 direction;
  float end;
  bool surface;
  vec2 uv;         // the pixel's place in the picture
};

FogRay texelRay(ivec2 texel) {
  ivec2 size = ivec2(deferred.target_size.xy);
  ivec2 pixel = min(texel * FOG_RESOLUTION_DIVISOR, size - 1);
  vec2 uv = (vec2(pixel) + 0.5) * deferred.target_size.zw;
  float depth = texelFetch(sTextureDepth, pixel, 0).r;
  FogRay ray;
  ray.uv = uv;
  ray.surface = gbufferHasSurface(imageLoad(imNormalMaterial, pixel).r);
  float linear = linearizeDepth(depth, deferred.near_far);
  vec3 viewPos = viewPositionFromUV(uv, linear, deferred.projection_params);
  ray.world = (deferred.world * vec4(viewPos, 1.0)).xyz;
  vec3 toPoint = ray.world - deferred.camera_position;
  float distance = length(toPoint);
  ray.direction = distance > 0.0 ? toPoint / distance : vec3(0.0, 0.0, -1.0);
  ray.end = ray.surface ? min(distance, fog.trace_max_range) : max(fog.trace_max_range, 0.0);
  return ray;
}

// This march's fog along `ray`; `turn` turns its start.
vec4 marchRay(FogRay ray, ivec2 texel, uint turn) {
  VoxelVolume v = voxelVolume();
  vec4 current = vec4(0.0);
  if (v.valid) {
    float jitter = fract(pixelNoise(vec2(texel)) + float(turn % 64u) * 0.618034);
    current = march(v, deferred.camera_position, ray.direction, ray.end, jitter);
  }
  return finite4(current) ? current : vec4(0.0);
}

void main() {
  ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(texel, imageSize(imTarget)))) return;
  vec4 result = marchRay(texelRay(texel), texel, fog.march);
  if (fog.march > 0u) {
    // A still frame: the last march at this texel, seen from this same view.
    vec4 last = texelFetch(sTargetPrevious, texel, 0);
    if (finite4(last)) result = mix(result, last, clamp(fog.temporal_accumulation, 0.0, 1.0));
  }
  imageStore(imTarget, texel, finite4(result) ? result : vec4(0.0));
}
