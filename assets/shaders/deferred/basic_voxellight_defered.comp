#version 460
// Voxel lighting (compute, 8 x 8 pixels a group): indirect light and occlusion of every G-buffer
// pixel by cone tracing through the filtered voxel volume.
//
// Diffuse: six cones of 60 degrees around the normal (one along it, five around it at 60
// degrees), weighted by the cosine of their axis. Each cone starts a little above the surface
// (so the surface's own voxels do not light or occlude it) and steps outwards; the mip grows
// with the cone's width (the level whose voxel size matches the cone diameter, up to level 4),
// but never so coarse that the lookup would reach the surface's own voxels (see clearTexel).
// Front to back, each step adds the voxel colours it covers (premultiplied by coverage) in
// front of what is already opaque, faded by the light fall-off over the distance travelled,
// and the occupancy it covers to the occlusion, faded by the occlusion fall-off. A cone stops
// when opaque, when it leaves the volume or at the trace range. Specular: one cone along the
// reflection, as wide as the roughness, added in proportion to the smoothness. The material's
// "Diffuse VX Lighting" and "Specular VX Lighting" and the pass's diffuse and specular switches
// choose the terms; pixels without a surface, and flat (unlit) surfaces, get none.
//
// Outputs (the target size divided by the resolution divisor, rounded up; the light pass and
// the composite read them through the depth-aware upsample of deferred/vx_upsample.glsl):
//   imTargetLighting   (rgba16f) the raw indirect light (rgb) that the composite multiplies by
//                      the albedo; alpha the occlusion amount (imTargetOcclusion's r), so that
//                      the composite's filtered read takes both in one sample
//   imTargetOcclusion  (rg16f) occlusion amount of the diffuse cones in r (0 none .. 1 all),
//                      what the light pass and the composite read; g the traced pixel's linear
//                      depth (-1 without a surface), for the upsample. The specular cone's
//                      occlusion is read by no pass and not kept.
// NaN and infinity never reach them.
//
// Variants (defines; without them the pass traces every pixel at full cost):
//   VX_RESOLUTION_DIVISOR  1 to 4: the outputs are the target size divided by this (rounded
//                          up); each output texel traces the pixel at the centre of its block
//   VX_CONE_STEPS          the steps a cone takes at most (64)
//   VX_DIFFUSE_CONES       the diffuse cones: 6 (one along the normal, five around it), 4 (one
//                          along it, three around it) or 3 (one along it, two around it)
//   VX_OCCLUSION_ONLY      the frame shows the occlusion and not the light: only the diffuse
//                          cones' occlusion is traced (no colour look-ups, no specular cone) into
//                          imTargetOcclusion, and imTargetLighting is not written
//
// Inputs:
//   VoxelLightingParams    light fall-off and occlusion fall-off (per world unit travelled:
//                          a cone's gathering fades as 1 / (1 + fall-off x distance)), trace
//                          max range times the light trace distance scale (the cone length),
//                          the diffuse and specular switches; the light smoothing factors and
//                          the reprojection tolerance are not read (every texel is traced in
//                          each frame that traces: a frame that draws what the last trace saw
//                          shows that trace again instead, RenderVoxelizationLighting)
//   BBoxBuffer, s_voxel_colors_filtered, s_voxel_occupancy_filtered   the voxel volume
//                          (deferred/voxel_volume.glsl)
//   sTextureDepth          the pixel's depth: its world position with DeferredParams
//   imNormalMaterial       the G-buffer normal (sampled)
//   imMetalnessRoughnessMaterialTags   roughness (specular cone width), material index (its
//                          flags) and the flat bit
//   MaterialPropertiesDataBuffer       the material flags
//   DeferredParams         camera world matrix and position, projection terms, target size
//   imAlbedo, imShadows, sTextureDepthPrevious, sTargetPrevious, sTargetLightingPrevious,
//   imDebug, the light table and the light samplers, GlobalVariablesBuffer: bound, not read
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>
#include <shaders/deferred/voxel_volume.glsl>

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(std140) uniform VoxelLightingParams {
  vec4 light_smoothing;             //  0  position, normal and colour factors, light fall-off
  float occlusion_falloff;          // 16
  float light_trace_distance_scale; // 20
  float trace_max_range;            // 24
  float reprojection_tolerance;     // 28
  int zero0;                        // 32
  int diffuse;                      // 36  0 or 1
  int specular;                     // 40  0 or 1
  int zero1;                        // 44
} vx;

uniform sampler2D sTextureDepth;
uniform usampler2D imNormalMaterial;
uniform usampler2D imMetalnessRoughnessMaterialTags;

#ifndef VX_OCCLUSION_ONLY
layout(rgba16f) uniform writeonly image2D imTargetLighting;
#endif
layout(rg16f) uniform writeonly image2D imTargetOcclusion;

#ifndef VX_RESOLUTION_DIVISOR
#define VX_RESOLUTION_DIVISOR 1
#endif
#ifndef VX_CONE_STEPS
#define VX_CONE_STEPS 64
#endif
#ifndef VX_DIFFUSE_CONES
#define VX_DIFFUSE_CONES 6
#endif

const int kMaxSteps = VX_CONE_STEPS;
const int kSideCones = VX_DIFFUSE_CONES - 1;
const float kDiffuseTan = 0.57735;  // tan(30 degrees): cones 60 degrees wide
const float kSideCos = 0.5;         // the side cones' axes lie 60 degrees from the normal
const float kSideSin = 0.8660254;

bool finite4(vec4 v) { return !any(isnan(v)) && !any(isinf(v)); }

// The surface a cone leaves, as the voxel grid holds it: every voxel whose box touches the plane
// through `surface` with normal `normal`, so their centres lie up to half their extent along the
// normal from the plane (the extent being the voxel size times |nx| + |ny| + |nz|: 1 for a plane
// along the grid, up to 1.7 turned). A lookup at level m blends texels whose centres lie up to
// one texel (2^m voxels) away on each axis, each texel averaging its block. How much of the
// surface's own voxels such a lookup takes in depends on where the point falls between the
// steps of their staircase: across a surface turned against the grid it would come and go in
// stripes. The largest texel whose lookup at `height` above the plane keeps clear of them is
// height / extent - voxel / 2.
float clearTexel(float height, float extent, float voxelSize) { return height / extent - 0.5 * voxelSize; }

// Light (rgb) and occlusion (a) gathered by one cone from `origin` along `direction`, leaving
// the surface at `surface` with normal `normal`. Each step looks up the level whose texel
// matches the cone's width, or the finer one that clears the surface's own voxels (a step too
// near the surface for any level is passed over), and moves on by half the texel looked up.
vec4 traceCone(VoxelVolume v, vec3 surface, vec3 normal, vec3 origin, vec3 direction, float tanHalf,
               float maxDistance) {
  vec3 light = vec3(0.0);
  float opacity = 0.0;    // what the cone has met: later voxels are seen only through the rest
  float occlusion = 0.0;  // the same, faded with distance
  float lightFalloff = max(vx.light_smoothing.w, 0.0);
  float occlusionFalloff = max(vx.occlusion_falloff, 0.0);
  float extent = abs(normal.x) + abs(normal.y) + abs(normal.z);
  float distance = v.voxelSize;
  for (int i = 0; i < kMaxSteps && distance < maxDistance && opacity < 0.98; ++i) {
    float diameter = max(2.0 * tanHalf * distance, v.voxelSize);
    vec3 at = origin + direction * distance;
    vec3 uvw = voxelUVW(v, at);
    if (!insideVolume(uvw)) break;
    float clear = clearTexel(dot(at - surface, normal), extent, v.voxelSize);
    if (clear < v.voxelSize) {
      distance += v.voxelSize * 0.5;
      continue;
    }
    // Both levels a fractional lookup blends must clear the surface.
    float mip = min(log2(diameter / v.voxelSize), floor(log2(clear / v.voxelSize)));
    diameter = v.voxelSize * exp2(mip);
#ifdef VX_OCCLUSION_ONLY
    float a = clamp(voxelOccupancy(v, uvw, mip), 0.0, 1.0);
#else
    // The colour volume's alpha is the occupancy (both are written from the same coverage and
    // filtered alike, voxel_common.glsl): one lookup gives both.
    vec4 c = voxelColor(v, uvw, mip);
    float a = clamp(c.a, 0.0, 1.0);
    light += (1.0 - opacity) * c.rgb / (1.0 + lightFalloff * distance);
#endif
    occlusion += (1.0 - opacity) * a / (1.0 + occlusionFalloff * distance);
    opacity += (1.0 - opacity) * a;
    distance += max(diameter * 0.5, v.voxelSize * 0.5);
  }
  return vec4(light, clamp(occlusion, 0.0, 1.0));
}

// One texel of the grid: the voxel light, the diffuse cones' occlusion and the linear depth of
// its pixel (-1 without a surface).
struct VxTexel {
  vec3 lighting;
  float occlusion;
  float depth;
};

// The surface at a texel's pixel as the trace sees it.
struct VxSurface {
  bool lit;  // a surface that is not flat, in a usable volume
  bool diffuse;
  bool specular;
  float depth;     // linear; -1 without a surface
  vec3 position;  // world
  vec3 normal;
  float roughness;
};

VxSurface surfaceAt(ivec2 pixel, VoxelVolume v) {
  VxSurface s;
  uint code = texelFetch(imNormalMaterial, pixel, 0).r;
  uvec4 tags = texelFetch(imMetalnessRoughnessMaterialTags, pixel, 0);
  bool surface = gbufferHasSurface(code);
  float linear = linearizeDepth(texelFetch(sTextureDepth, pixel, 0).r, deferred.near_far);
  s.depth = surface ? linear : -1.0;
  s.lit = surface && (gbufferSurfaceFlags(tags) & GBUFFER_SURFACE_FLAT) == 0u && v.valid;
  s.diffuse = false;
  s.specular = false;  // in the occlusion-only variant its occlusion is read by no pass
  if (s.lit) {
    MaterialPropertiesGPU m = materialGet(gbufferMaterialIndex(tags));
    s.diffuse = vx.diffuse != 0 && materialHasFlag(m, MATERIAL_FLAG_DIFFUSE_VX);
#ifndef VX_OCCLUSION_ONLY
    s.specular = vx.specular != 0 && materialHasFlag(m, MATERIAL_FLAG_SPECULAR_VX);
#endif
  }
  vec2 uv = (vec2(pixel) + 0.5) * deferred.target_size.zw;
  vec3 viewPos = viewPositionFromUV(uv, linear, deferred.projection_params);
  s.position = (deferred.world * vec4(viewPos, 1.0)).xyz;
  s.normal = gbufferDecodeNormal(code);
  s.roughness = gbufferRoughness(tags);
  return s;
}

// The pixel a texel of the grid stands for: the centre of its block.
ivec2 tracedPixel(ivec2 texel, ivec2 size) {
  return min(texel * VX_RESOLUTION_DIVISOR + VX_RESOLUTION_DIVISOR / 2, size - 1);
}

// Traces the cones of the grid texel `texel`.
VxTexel traceTexel(ivec2 texel, ivec2 size) {
  VoxelVolume v = voxelVolume();
  VxSurface s = surfaceAt(tracedPixel(texel, size), v);
  VxTexel t;
  t.lighting = vec3(0.0);
  t.occlusion = 0.0;
  t.depth = s.depth;
  vec3 P = s.position, N = s.normal;
  vec3 origin = P + N * v.voxelSize * 1.5;  // above the surface's own voxels
  float maxDistance = max(vx.trace_max_range * vx.light_trace_distance_scale, 0.0);
  if (s.diffuse) {
    vec3 T = normalize(abs(N.y) < 0.99 ? cross(N, vec3(0.0, 1.0, 0.0)) : cross(N, vec3(1.0, 0.0, 0.0)));
    vec3 B = cross(N, T);
    vec4 sum = traceCone(v, P, N, origin, N, kDiffuseTan, maxDistance);
    float weights = 1.0;
    // The side cones written out (lavapipe runs a loop's body at several times the cost of the
    // same code outside a loop).
#define VX_SIDE_CONE(k)                                                                        \
  if (k < kSideCones) {                                                                        \
    float angle = float(k) * (2.0 * M_PI / float(kSideCones));                                 \
    vec3 direction = normalize(N * kSideCos + (T * cos(angle) + B * sin(angle)) * kSideSin);   \
    sum += kSideCos * traceCone(v, P, N, origin, direction, kDiffuseTan, maxDistance);         \
    weights += kSideCos;                                                                       \
  }
    VX_SIDE_CONE(0)
    VX_SIDE_CONE(1)
    VX_SIDE_CONE(2)
    VX_SIDE_CONE(3)
    VX_SIDE_CONE(4)
#undef VX_SIDE_CONE
    t.lighting += sum.rgb / weights;
    t.occlusion = sum.a / weights;
  }
#ifndef VX_OCCLUSION_ONLY
  if (s.specular) {
    vec3 V = normalize(deferred.camera_position - P);
    vec3 R = reflect(-V, N);
    vec4 reflected = traceCone(v, P, N, origin, R, clamp(s.roughness, 0.05, 1.0), maxDistance);
    t.lighting += reflected.rgb * (1.0 - s.roughness);
  }
#endif
  return t;
}

// Stores a texel; g of the occlusion carries the traced pixel's linear depth for the readers'
// upsample (vx_upsample.glsl). NaN and infinity are stored as 0.
void storeTexel(ivec2 texel, VxTexel t) {
  vec4 outOcclusion = vec4(t.occlusion, 0.0, 0.0, 0.0);
  if (!finite4(outOcclusion)) outOcclusion = vec4(0.0);
  outOcclusion.g = t.depth;
  imageStore(imTargetOcclusion, texel, outOcclusion);
#ifndef VX_OCCLUSION_ONLY
  vec4 outLighting = vec4(t.lighting, outOcclusion.r);
  if (!finite4(outLighting)) outLighting = vec4(0.0, 0.0, 0.0, outOcclusion.r);
  imageStore(imTargetLighting, texel, outLighting);
#endif
}

void main() {
  ivec2 size = ivec2(deferred.target_size.xy);
  ivec2 lowSize = imageSize(imTargetOcclusion);
  ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(texel, lowSize))) return;
  storeTexel(texel, traceTexel(texel, size));
}
