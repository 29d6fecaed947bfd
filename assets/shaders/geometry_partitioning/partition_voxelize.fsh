#version 460
// Fragment stage of "voxelization_partitioning": every fragment of a face projected along its
// dominant axis over the voxel volume (partition_geometry.gsh, PARTITION_VOXELIZE; 256 x 256
// pixels, one voxel per pixel) marks its voxel as covered and stores the face's lit colour there.
//
// Inputs:
//   g_world_position                 the fragment's world position (interpolated)
//   g_face                           the face within the drawn surface's face range
//   PartitionGeometryDrawParamsBuffer .surface: the surface's submission slot, which gives its
//                                    first face (TransformedDataLocationBuffer)
//   BBoxBuffer                       volume_min .. volume_max: the box the grid spans
//   TransformedDataFacesBuffer / TransformedDataIndexBuffer / TransformedDataGeometryBuffer: the
//                                    face's material index and vertices (its normal)
//   MaterialPropertiesDataBuffer     diffuse and emissive of that material
//   LightPropertiesBuffer, VoxelizationDispatchParamsBuffer.light_count: the frame's lights,
//                                    each with Lambert (either side of the face: voxels are seen
//                                    from every direction), distance and cone falloff and its
//                                    shadow map ("LightShadowmapCmpSamplers")
// Outputs (voxel_common.glsl): VoxelOcclusionBuffer (covered), VoxelLightBuffer (the lit colour,
// brightest fragment wins). The grid's edge N is taken from the buffers' length (N cubed words).
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>
#include <shaders/geometry_partitioning/partition_common.glsl>
#include <shaders/geometry_partitioning/voxel_common.glsl>

layout(location = 0) in vec3 g_world_position;
layout(location = 1) flat in uint g_face;

layout(std140) uniform PartitionGeometryDrawParamsBuffer {
  int surface;
  int widen;
  int reserved0;
  int reserved1;
} draw_params;

layout(std140) uniform VoxelizationDispatchParamsBuffer { int light_count; } dispatch;

layout(std430) buffer VoxelOcclusionBuffer { uint voxel_occlusion[]; };
layout(std430) buffer VoxelLightBuffer { uint voxel_light[]; };

const float kShadowBias = 0.002;  // light-space depth offset against self-shadowing

vec3 lightSpace(int i, int face, vec3 P) {
  vec4 c = lights[i].view_projection[face] * vec4(P, 1.0);
  vec3 ndc = c.xyz / max(abs(c.w), 1e-20) * sign(c.w);
  return vec3(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5, ndc.z);
}

bool insideUnit(vec3 s) { return all(greaterThanEqual(s, vec3(0.0))) && all(lessThanEqual(s, vec3(1.0))); }

// Radiance of light i reaching P and the direction towards it.
vec3 lightRadiance(int i, vec3 P, out vec3 L) {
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
  if ((flags & LIGHT_FLAG_SHADOW) != 0u) {
    vec3 s = lightSpace(i, 0, P);
    if (insideUnit(s)) radiance *= 1.0 - sampleShadowmapCompare(lights[i].shadowmap_index[0], vec3(s.xy, s.z - kShadowBias));
  }
  return radiance;
}

void main() {
  uint resolution = uint(round(pow(float(voxel_light.length()), 1.0 / 3.0)));
  vec3 extent = max(bbox.volume_max.xyz - bbox.volume_min.xyz, vec3(1e-6));
  vec3 g = (g_world_position - bbox.volume_min.xyz) / extent;
  if (any(lessThan(g, vec3(0.0))) || any(greaterThanEqual(g, vec3(1.0)))) discard;
  uvec3 voxel = min(uvec3(g * float(resolution)), uvec3(resolution - 1u));
  uint index = voxelIndex(voxel, resolution);

  uint face = partition_surfaces[draw_params.surface].first_face + g_face;
  MaterialPropertiesGPU m = materialGet(partitionFaceMaterial(face));
  uvec3 v = partitionFaceVertices(face);
  vec3 a = partitionVertexPosition(v.x), b = partitionVertexPosition(v.y), c = partitionVertexPosition(v.z);
  vec3 n = cross(b - a, c - a);
  vec3 N = dot(n, n) > 0.0 ? normalize(n) : vec3(0.0, 1.0, 0.0);

  vec3 lit = vec3(0.0);
  int count = min(dispatch.light_count, LIGHT_LIST_SIZE);
  for (int i = 0; i < count; ++i) {
    if (lights[i].intensity <= 0.0) continue;
    vec3 L;
    vec3 radiance = lightRadiance(i, g_world_position, L);
    lit += m.diffuse * radiance * abs(dot(N, L));
  }
  lit += m.emissive * m.emissive_factor;

  atomicOr(voxel_occlusion[index], 1u);
  atomicMax(voxel_light[index], voxelPackColor(lit));
}
