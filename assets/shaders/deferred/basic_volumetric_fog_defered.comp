#version 460
#extension GL_EXT_control_flow_attributes : require
// Volumetric fog (compute, 16 x 16 pixels a group): marches each pixel's view ray through the
// voxel volume up to the surface seen there (or the trace range), and blends the result with
// the previous frame's fog.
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
//   VoxelFogParams               (88 bytes) trace max range (the longest march), reprojection
//                                tolerance (history rejected when the previous depth at the
//                                reprojected pixel differs by more than this percentage),
//                                scattering, sampling mip, trace step (steps across the volume's
//                                diagonal), noise offset, tint colour, noise base and strength,
//                                temporal accumulation factor (weight of the history), and the
//                                count of marches so far, which turns the per-pixel start offset
//                                of the march from one march to the next (the history averages it
//                                out) and, interleaved, chooses the texels due. The light
//                                smoothing factors, light fall-off, occlusion fall-off and light
//                                trace distance scale are the voxel lighting's; not read here.
//   BBoxBuffer, s_voxel_colors_filtered, s_voxel_occupancy_filtered   the voxel volume
//                                (deferred/voxel_volume.glsl)
//   sTextureDepth                this frame's depth: where each ray ends
//   imNormalMaterial             the G-buffer normal: pixels without a surface march to the
//                                trace range
//   sTextureDepthPrevious        the previous frame's depth, for the history test
//   sTargetPrevious              the previous frame's fog (history)
//   DeferredParams               cameras (ray origin and direction, reprojection), target size
//   imMetalnessRoughnessMaterialTags, the material and light tables: bound, not read
//
// Variant FOG_RESOLUTION_DIVISOR (1 to 4; 1 without it): imTarget is the picture's size divided
// by it (rounded up), each texel marching the ray of the first pixel of its block.
// Variant FOG_MAX_STEPS (1 to 256; 256 without it): the most steps one ray takes. A ray that
// "Trace Step" would cut into more steps takes this many longer ones; the per-pixel start offset
// (interleaved gradient noise, turned from march to march) spreads them, and the history averages
// what they miss.
// Variant FOG_INTERLEAVE (2 or 4; 1 without it): each invocation takes a 2 x 2 block of imTarget,
// of which the texels due this march (a diagonal pair, or one texel, in turn with the march
// count) march and blend with the history as above; the others take the previous fog at the
// same point (reprojected, where the previous depth agrees), or where there is none the block's
// first marched texel's result. Run only with a history a march wrote.
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>
#include <shaders/deferred/voxel_volume.glsl>

layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std140) uniform VoxelFogParams {
  vec4 light_smoothing;            //  0
  float occlusion_falloff;         // 16
  float light_trace_distance_scale;// 20
  float trace_max_range;           // 24
  float reprojection_tolerance;    // 28
  float scattering;                // 32
  float sampling_mip;              // 36
  float trace_step;                // 40
  uint march;                      // 44  marches before this one
  vec3 noise_offset;               // 48
  float reserved1;                 // 60
  vec3 tint;                       // 64
  float noise_base;                // 76
  float noise_strength;            // 80
  float temporal_accumulation;     // 84
} fog;

uniform sampler2D sTextureDepth;
uniform sampler2D sTextureDepthPrevious;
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
#ifndef FOG_INTERLEAVE
#define FOG_INTERLEAVE 1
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

// This march's fog along `ray`; `turn` counts the marches of this texel so far.
vec4 marchRay(FogRay ray, ivec2 texel, uint turn) {
  VoxelVolume v = voxelVolume();
  vec4 current = vec4(0.0);
  if (v.valid) {
    float jitter = fract(pixelNoise(vec2(texel)) + float(turn % 64u) * 0.618034);
    current = march(v, deferred.camera_position, ray.direction, ray.end, jitter);
  }
  return finite4(current) ? current : vec4(0.0);
}

// The previous fog at the ray's point, when it is in the previous view and the previous depth
// there agrees (always, for a ray without a surface). The previous fog image is read at the
// place of `texel` within it: on a reduced grid the ray's pixel is the first of the texel's
// block, not its centre, and a still camera then reads each texel as it was.
bool historyOf(FogRay ray, ivec2 texel, out vec4 history) {
  history = vec4(0.0);
  vec3 previous = (deferred.previous_view * vec4(ray.world, 1.0)).xyz;
  float w = previous.z;  // cameras look along +z
  vec2 previousUV = vec2((previous.x / w + deferred.projection_params.z) / deferred.projection_params.x,
                         (deferred.projection_params.w - previous.y / w) / deferred.projection_params.y);
  bool inside = w > 0.0 && all(greaterThanEqual(previousUV, vec2(0.0))) && all(lessThanEqual(previousUV, vec2(1.0)));
  if (!inside) return false;
  float previousLinear = linearizeDepth(textureLod(sTextureDepthPrevious, previousUV, 0.0).r, deferred.near_far);
  float tolerance = max(fog.reprojection_tolerance, 0.0) * 0.01 * w;
  bool agrees = !ray.surface || abs(previousLinear - w) <= tolerance;
  vec2 texelUV = (vec2(texel) + 0.5) / vec2(imageSize(imTarget));
  history = textureLod(sTargetPrevious, previousUV + texelUV - ray.uv, 0.0);
  return agrees && finite4(history);
}

// A marched texel's fog: this march blended with the history.
vec4 marchedFog(ivec2 texel, uint turn) {
  FogRay ray = texelRay(texel);
  vec4 current = marchRay(ray, texel, turn);
  vec4 history;
  vec4 result = historyOf(ray, texel, history) ? mix(current, history, clamp(fog.temporal_accumulation, 0.0, 1.0)) : current;
  return finite4(result) ? result : vec4(0.0);
}

void storeInside(ivec2 texel, vec4 value) {
  if (all(lessThan(texel, imageSize(imTarget)))) imageStore(imTarget, texel, value);
}

#if FOG_INTERLEAVE > 1
// A texel not due this march: the previous fog at its point, else `fallback`.
void storeReused(ivec2 texel, vec4 fallback) {
  vec4 history;
  storeInside(texel, historyOf(texelRay(texel), texel, history) ? history : fallback);
}

void main() {
  // Straight code, no loop and no branch on the phase: every invocation marches as many rays.
  const ivec2 kOrder[4] = ivec2[4](ivec2(0, 0), ivec2(1, 1), ivec2(1, 0), ivec2(0, 1));
  const int kDue = 4 / FOG_INTERLEAVE;  // texels marched a block
  ivec2 block = ivec2(gl_GlobalInvocationID.xy) * 2;
  if (any(greaterThanEqual(block, imageSize(imTarget)))) return;
  int first = int(fog.march % uint(FOG_INTERLEAVE)) * kDue;
  uint turn = fog.march / uint(FOG_INTERLEAVE);
  ivec2 due = block + kOrder[first];
  vec4 done = marchedFog(due, turn);
  storeInside(due, done);
#if FOG_INTERLEAVE == 2
  ivec2 due1 = block + kOrder[first + 1];
  storeInside(due1, marchedFog(due1, turn));
#endif
  storeReused(block + kOrder[(first + kDue) % 4], done);
  storeReused(block + kOrder[(first + kDue + 1) % 4], done);
#if FOG_INTERLEAVE == 4
  storeReused(block + kOrder[(first + kDue + 2) % 4], done);
#endif
}
#else
void main() {
  ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(texel, imageSize(imTarget)))) return;
  imageStore(imTarget, texel, marchedFog(texel, fog.march));
}
#endif
