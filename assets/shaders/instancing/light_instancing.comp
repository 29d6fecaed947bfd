#version 460
// Light instancing: places the instances on the surfaces a shadow-casting light sees, by turning
// texels of its shadow depth back into world points.
//
// Instance i tries up to 16 random texels of the mask ("sMask", read at the texel's centre) and
// keeps the first that is set (luminance 0.5 or more), lies on the mask's edge when "only on mask
// edge" is on (a 4-neighbour below 0.5), holds a depth below 1 in "sDepth" (something was drawn
// there), and whose distance lies between the near and far plane scales (0 at the light's near
// plane, 1 at its far plane). The texel's depth goes back through the inverse of the light
// projection into light space and through the capture transform into the world, then is lifted
// along the surface normal (from the neighbouring depths, facing the light) by "surface
// distance". The instance's y axis is that normal; with "modulate size by mask" its size is the
// mask's value. An instance that finds no texel collapses to size 0 at the light.
//
// Every instance counts as placed: the node writes word 3 itself (N) when it records this
// dispatch; this program does not count.
//
// "InstancingGeneratorParamsBuffer" (240 bytes, std140, row-major): light projection,
// unit-to-light (directional lights), capture transform, capture position, seed, replicas,
// surface distance, modulate size by mask, only on mask edge, near and far plane scales.

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

#include <shaders/instancing/generator_common.glsl>

layout(std140, row_major) uniform InstancingGeneratorParamsBuffer {
  mat4 light_projection;
  mat4 unit_to_light;
  mat4 capture_transform;
  vec3 capture_position;
  int seed;
  int replicas;
  float surface_distance;
  int modulate_size_by_mask;
  int only_on_mask_edge;
  float near_plane_scale;
  float far_plane_scale;
  int reserved0;
  int reserved1;
} generator;

uniform sampler2D sDepth;
uniform sampler2D sMask;

#inline <INLINE_MODIFIERS_PARAMS_BLOCK>

const int kTries = 16;

float maskAt(ivec2 texel, ivec2 size) {
  if (any(lessThan(texel, ivec2(0))) || any(greaterThanEqual(texel, size))) return 0.0;
  return dot(texelFetch(sMask, texel, 0).rgb, vec3(0.2126, 0.7152, 0.0722));
}

// The world point of depth-map texel `texel` at depth `depth` (the shadow lookup's mapping:
// u = x * 0.5 + 0.5, v = 0.5 - y * 0.5), through the inverse projection and the capture transform.
vec3 worldPoint(vec2 uv, float depth, mat4 inverseProjection) {
  vec4 view = inverseProjection * vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, depth, 1.0);
  view /= abs(view.w) > 1e-20 ? view.w : 1.0;
  return (generator.capture_transform * vec4(view.xyz, 1.0)).xyz;
}

void main() {
  const uint index = gl_GlobalInvocationID.x;
  if (index >= process_params.instance_count) return;
  generatorBegin(index, uint(generator.seed));
  generatorSetPlacement(vec3(0.0), vec3(0.0), vec3(0.0), generator.capture_position);

  const ivec2 depthSize = textureSize(sDepth, 0);
  const ivec2 maskSize = textureSize(sMask, 0);
  const mat4 inverseProjection = inverse(generator.light_projection);
  uint random = generatorHash(instance_hash + 0x632BE5ABu);
  for (int t = 0; t < kTries; ++t) {
    // 1. A random texel of the depth map and the mask texel over it.
    vec2 uv = vec2(generatorHash01(random), generatorHash01(random ^ 0x5BD1E995u));
    random = generatorHash(random);
    ivec2 texel = min(ivec2(uv * vec2(depthSize)), depthSize - 1);
    vec2 centre = (vec2(texel) + 0.5) / vec2(depthSize);
    ivec2 maskTexel = min(ivec2(centre * vec2(maskSize)), maskSize - 1);
    float mask = maskAt(maskTexel, maskSize);
    if (mask < 0.5) continue;
    if (generator.only_on_mask_edge != 0 &&
        min(min(maskAt(maskTexel + ivec2(1, 0), maskSize), maskAt(maskTexel - ivec2(1, 0), maskSize)),
            min(maskAt(maskTexel + ivec2(0, 1), maskSize), maskAt(maskTexel - ivec2(0, 1), maskSize))) >= 0.5)
      continue;
    float depth = texelFetch(sDepth, texel, 0).r;
    if (depth >= 1.0) continue;

    // 2. Between the plane scales along its ray.
    vec3 point = worldPoint(centre, depth, inverseProjection);
    vec3 nearPoint = worldPoint(centre, 0.0, inverseProjection);
    vec3 farPoint = worldPoint(centre, 1.0, inverseProjection);
    float span = length(farPoint - nearPoint);
    float along = span > 0.0 ? length(point - nearPoint) / span : 0.0;
    if (along < generator.near_plane_scale || along > generator.far_plane_scale) continue;

    // 3. The normal from the neighbouring depths, facing the light.
    ivec2 right = min(texel + ivec2(1, 0), depthSize - 1), up = min(texel + ivec2(0, 1), depthSize - 1);
    vec3 pr = right == texel ? point : worldPoint((vec2(right) + 0.5) / vec2(depthSize), texelFetch(sDepth, right, 0).r, inverseProjection);
    vec3 pu = up == texel ? point : worldPoint((vec2(up) + 0.5) / vec2(depthSize), texelFetch(sDepth, up, 0).r, inverseProjection);
    vec3 normal = cross(pr - point, pu - point);
    vec3 toLight = generator.capture_position - point;
    normal = length(normal) > 1e-12 ? normalize(normal) : (length(toLight) > 0.0 ? normalize(toLight) : vec3(0.0, 1.0, 0.0));
    if (dot(normal, toLight) < 0.0) normal = -normal;
    vec3 tangent = abs(normal.x) < 0.9 ? normalize(cross(vec3(1.0, 0.0, 0.0), normal)) : normalize(cross(vec3(0.0, 1.0, 0.0), normal));
    vec3 bitangent = cross(tangent, normal);
    float size = generator.modulate_size_by_mask != 0 ? mask : 1.0;
    generatorSetPlacement(tangent * size, normal * size, bitangent * size, point + normal * generator.surface_distance);
    break;
  }

  instance_modifier_begin();
#inline <INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK>
#inline <INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK>

  // 4. Stored at its own slot (every instance counts as placed; the node writes word 3).
  instance_store(index);
}
