#version 460
// Fragment stage of "raytrace_simple".
//
// RAYTRACE_PASS: ray-traced reflections and glass for one pixel of the G-buffer whose material
// asks for tracing (the pass's stencil test keeps the others out). The pixel's surface is
// rebuilt from the depth and the G-buffer; a ray leaves it and walks the partition's grid
// (3D DDA over the cells, Moller-Trumbore against each listed face; partition_common.glsl),
// stepping over blocks of 4 x 4 x 4 cells that list no face ("s_grid_marker" mip 2).
// A hit is shaded with the frame's lights (Lambert, the light pass's falloff and cone, a shadow
// ray through the grid for a light that casts shadows onto a material that receives them) plus the scene's ambient light, and its material (diffuse colour
// and albedo texture, emissive); a hit on a reflective material goes on along the mirror
// direction with its Fresnel weight, up to MAX_BOUNCES ray segments; a ray that leaves the grid brings back the environment map.
//
// Output colour 0: the radiance arriving along the traced path (what the surface sees in its
// mirror direction, or through it for glass), alpha 1 ("nothing traced" (0, 0, 0, 1) in place
// of a non-finite value); colour 1 (RaytraceHitInfo, rgba8ui):
// x faces hit along the path, y 1 when the first segment hit, z the first hit's material-table
// index (low 8 bits), w 255; colour 2 (not GLASS_REFLECTION_PASS): colour 0 again, into the
// composite image the fill of an interleaved frame reads the traced rows from.
//
// Variants:
//   MAX_BOUNCES (2..6)        ray segments per path; 2 when not defined
//   GLASS_REFLECTION_PASS     only the mirror path of transparent pixels (into the glass
//                             texture); other pixels write 0
//   otherwise                 opaque pixels: the mirror path; transparent pixels: the path
//                             straight through the surface, mixed with the glass pass's
//                             mirror path ("sFresnelReflection") by Schlick's Fresnel term
//                             with F0 = 0.04
//   SHADOWED_SEGMENTS (1..)   hits of the first this many ray segments ask shadow rays; hits
//                             further along a path are lit without them; every segment when
//                             not defined
//   OPAQUE_ONLY               (without GLASS_REFLECTION_PASS) for frames without transparent
//                             materials: every pixel takes the mirror path; the path through
//                             the surface and "sFresnelReflection" are not used
//   PROXY_PASS_STENCIL_PRIMID set by the ray tracer on the variants it draws under the stencil
//                             mask; nothing here depends on it
//   RT_ALBEDO_SLOTS           the elements of "material_textures" that the frame's materials
//                             name as albedo, as RT_ALBEDO_SLOT(i) entries (none: no material
//                             has one): a hit samples only those, where without it every one of
//                             the array's elements is sampled (a switch runs all its cases on a
//                             device that shades a group of pixels in lockstep). Any other
//                             element reads as no texture, which no hit can name.
//
// Inputs:
//   "DeferredCompositeSetupBuffer"  the scene's shading settings: the ambient colour lights
//                           every hit's diffuse albedo, as the light pass lights the scene
//   "RTSetupBuffer"         (rt_setup.glsl) camera (world matrix, position, near/far), the
//                           view-plane size at distance 1, the resolution divisor, the interleave
//                           phase and count (phase -1: every pixel; else the vertex stage draws
//                           only the bands of two rows with (y / 2) % count == phase), the trace
//                           ranges (primary: the first segment, secondary: every later one),
//                           roughness clamp, environment intensity, light count, start surface
//                           distance, the traced height
//   "s_grid_marker"         the partition's face counts per cell; mip 2 per block of 4 x 4 x 4
//   "sTextureDepth"         the depth of the traced resolution; "imNormalMaterial" and
//                           "imMetalnessRoughnessMaterialTags" the full-size G-buffer
//   the partition buffers   (bindRaytracePartitionBuffers)
//   "s_reflection"          environment cube (the fallback cube is black)
//   "MaterialPropertiesDataBuffer", "material_textures", "LightPropertiesBuffer"
//
// Constants of the setup block, as used here:
//   start surface distance  ray origins are moved off the surface along its normal by this
//                           many thousandths of the surface's view distance (at least one
//                           unit's worth), so the first segment clears the surface's own faces
//                           despite the depth buffer's precision (7.5: 0.75 % of the distance)
//   roughness clamp         the smallest roughness used: rays that leave the scene sample the
//                           environment at a mip level of roughness x the cube's last level
//   envmap intensity        scale of the environment radiance
// SHADOWMAP_PASS: depth only.
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>

#if defined(RAYTRACE_PASS) && !defined(SHADOWMAP_PASS)
#include <shaders/geometry_partitioning/partition_common.glsl>

#ifndef MAX_BOUNCES
#define MAX_BOUNCES 2
#endif
#ifndef SHADOWED_SEGMENTS
#define SHADOWED_SEGMENTS MAX_BOUNCES
#endif

// RAYTRACE_BRUTE_FORCE (measurements only): every ray is tested against every face of the frame
// instead of walking the grid, the reference the grid's speed is measured against.
#ifdef RAYTRACE_BRUTE_FORCE
bool traceNearest(vec3 origin, vec3 direction, float tMin, float tMax, out uint face, out float t, out vec2 uv) {
  face = 0xFFFFFFFFu;
  t = tMax;
  uv = vec2(0.0);
  bool found = false;
  uint total = partitionFaceTotal();
  for (uint f = 0u; f < total; ++f) {
    uvec3 v = partitionFaceVertices(f);
    float tf;
    vec2 b;
    if (partitionIntersectTriangle(origin, direction, partitionVertexPosition(v.x), partitionVertexPosition(v.y),
                                   partitionVertexPosition(v.z), tf, b) &&
        tf >= tMin && tf < t) {
      t = tf;
      uv = b;
      face = f;
      found = true;
    }
  }
  return found;
}
bool traceAny(vec3 origin, vec3 direction, float tMin, float tMax) {
  uint face;
  float t;
  vec2 uv;
  return traceNearest(origin, direction, tMin, tMax, face, t, uv);
}
#else
// The grid walk of partition_common.glsl with empty blocks stepped over: mip 2 of
// "s_grid_marker" counts the faces of each block of 4 x 4 x 4 cells, and where it reads 0 the walk
// goes from the block's entry straight to the cell beyond its exit wall instead of visiting its
// cells one by one. The faces tested, and so the hits, are those of the plain walk.
uniform usampler3D s_grid_marker;

// The ray in grid units: the origin, the direction and its inverse per axis (huge on a zero axis).
struct GridRay {
  vec3 origin;
  vec3 direction;
  vec3 inverse;
};

GridRay gridRay(vec3 origin, vec3 direction) {
  GridRay g;
  g.origin = partitionToGrid(origin);
  g.direction = direction * bbox.grid_inv_cell.xyz;
  g.inverse = 1.0 / mix(g.direction, vec3(1e-30), equal(g.direction, vec3(0.0)));
  return g;
}

bool blockEmpty(ivec3 cell) { return texelFetch(s_grid_marker, cell >> 2, 2).r == 0u; }

// Moves the walk to the cell across the exit wall of the block that holds its cell; false when
// that lies past tMax or outside the grid.
bool walkPastBlock(inout PartitionWalk w, GridRay g, float tMax) {
  ivec3 first = (w.cell >> 2) << 2;
  bvec3 positive = greaterThan(g.direction, vec3(0.0));
  bvec3 still = equal(g.direction, vec3(0.0));
  vec3 walls = vec3(first) + mix(vec3(0.0), vec3(4.0), positive);
  vec3 tWall = mix((walls - g.origin) * g.inverse, vec3(3.0e38), still);
  float leave = min(min(tWall.x, tWall.y), tWall.z);
  if (leave >= tMax) return false;
  ivec3 cell = clamp(ivec3(floor(g.origin + g.direction * leave)), first, first + 3);
  ivec3 beyond = mix(first - 1, first + 4, positive);
  if (tWall.x == leave) {
    cell.x = beyond.x;
  } else if (tWall.y == leave) {
    cell.y = beyond.y;
  } else {
    cell.z = beyond.z;
  }
  if (any(lessThan(cell, ivec3(0))) || any(greaterThanEqual(cell, ivec3(bbox.grid_dims.xyz)))) return false;
  w.cell = cell;
  w.t_enter = leave;
  w.t_next = mix((vec3(cell) + vec3(positive) - g.origin) * g.inverse, vec3(3.0e38), still);
  w.t_exit = min(min(w.t_next.x, w.t_next.y), w.t_next.z);
  w.cell_index = partitionCellIndex(uvec3(cell));
  return true;
}

// Moves the walk on past every empty block in a row, each one a step of the walk's bound of 1024;
// false when the walk ends on the way (past tMax, outside the grid, or at the bound). The blocks
// are passed in a loop of their own, so that pixels shaded in lockstep cross empty space without
// running a cell's face tests for each block.
bool walkPastEmptyBlocks(inout PartitionWalk w, GridRay g, float tMax, inout int step) {
  while (blockEmpty(w.cell)) {
    if (!walkPastBlock(w, g, tMax) || ++step >= 1024) return false;
  }
  return true;
}

// The nearest face along the ray within [tMin, tMax] (partitionTraceNearest's answer).
bool traceNearest(vec3 origin, vec3 direction, float tMin, float tMax, out uint face, out float t, out vec2 uv) {
  face = 0xFFFFFFFFu;
  t = tMax;
  uv = vec2(0.0);
  PartitionWalk w;
  if (!partitionWalkBegin(w, origin, direction, tMin, tMax)) return false;
  GridRay g = gridRay(origin, direction);
  bool found = false;
  // Every step enters a new cell or block: the bound only guards against a walk that stalls.
  for (int step = 0; step < 1024; ++step) {
    if (!walkPastEmptyBlocks(w, g, t, step)) break;
    uint head = partitionCellHead(w.cell_index);
    uint n = partitionCellFaceCount(head);
    for (uint k = 0u; k < n; ++k) {
      uint f = partitionCellFace(head, k);
      uvec3 v = partitionFaceVertices(f);
      float tf;
      vec2 b;
      if (partitionIntersectTriangle(origin, direction, partitionVertexPosition(v.x), partitionVertexPosition(v.y),
                                     partitionVertexPosition(v.z), tf, b) &&
          tf >= tMin && tf < t) {
        t = tf;
        uv = b;
        face = f;
        found = true;
      }
    }
    // A hit inside this cell's span cannot be beaten by a later cell.
    if (found && t <= w.t_exit) break;
    if (!partitionWalkNext(w, t)) break;
  }
  return found;
}

// Shadow rays ask only whether something lies in between: the first face found answers.
bool traceAny(vec3 origin, vec3 direction, float tMin, float tMax) {
  PartitionWalk w;
  if (!partitionWalkBegin(w, origin, direction, tMin, tMax)) return false;
  GridRay g = gridRay(origin, direction);
  bool found = false;
  for (int step = 0; step < 1024; ++step) {
    if (!walkPastEmptyBlocks(w, g, tMax, step)) break;
    uint head = partitionCellHead(w.cell_index);
    uint n = partitionCellFaceCount(head);
    for (uint k = 0u; k < n && !found; ++k) {
      uint f = partitionCellFace(head, k);
      uvec3 v = partitionFaceVertices(f);
      float tf;
      vec2 b;
      found = partitionIntersectTriangle(origin, direction, partitionVertexPosition(v.x), partitionVertexPosition(v.y),
                                         partitionVertexPosition(v.z), tf, b) &&
              tf >= tMin && tf < tMax;
    }
    if (found || !partitionWalkNext(w, tMax)) break;
  }
  return found;
}
#endif

#include <shaders/materials/rt_setup.glsl>

uniform samplerCube s_reflection;
uniform usampler2D imNormalMaterial;
uniform usampler2D imMetalnessRoughnessMaterialTags;
uniform sampler2D sTextureDepth;
#ifndef GLASS_REFLECTION_PASS
uniform sampler2D sFresnelReflection;
#endif

layout(location = 0) out vec4 out_color;
layout(location = 1) out uvec4 out_hit_info;
#ifndef GLASS_REFLECTION_PASS
layout(location = 2) out vec4 out_traced;
#endif

const float kDielectricF0 = 0.04;

// The albedo texel of a hit's material at uv (white without a texture).
vec4 albedoTexel(int slot, vec2 uv) {
#ifdef RT_ALBEDO_SLOTS
#define RT_ALBEDO_SLOT(i) \
  if (slot == i) return textureLod(material_textures[i], uv, 0.0);
  RT_ALBEDO_SLOTS
#undef RT_ALBEDO_SLOT
  return vec4(1.0);
#else
  return sampleMaterialTextureLod(slot, uv, 0.0, vec4(1.0));
#endif
}

vec3 schlick(vec3 f0, float cosTheta) { return f0 + (1.0 - f0) * pow(1.0 - saturate(cosTheta), 5.0); }

vec3 environment(vec3 direction, float roughness) {
  float lastLevel = float(max(textureQueryLevels(s_reflection) - 1, 0));
  return textureLod(s_reflection, direction, roughness * lastLevel).rgb * rt.envmap_intensity;
}

// Radiance of light i at P and the direction towards it (the light pass's model, no projector).
vec3 lightRadiance(int i, vec3 P, out vec3 L, out float distanceToLight) {
  uint flags = lights[i].flags;
  vec3 radiance = lights[i].color.rgb * lights[i].intensity;
  vec3 axis = normalize(lights[i].direction.xyz);
  distanceToLight = 1e30;
  if ((flags & LIGHT_FLAG_LOCAL) != 0u) {
    vec3 toLight = lights[i].position.xyz - P;
    float d = length(toLight);
    L = toLight / max(d, 1e-6);
    distanceToLight = d;
    float range = max(lights[i].range, 1e-6);
    float window = saturate(1.0 - pow(d / range, 4.0));
    radiance *= window * window / max(d * d, 1e-4);
    if ((flags & LIGHT_FLAG_SPOT) != 0u) {
      float share = spotShare(i, flags, -L);
      if (share <= 0.0) return vec3(0.0);
      radiance *= share;
    }
  } else {
    L = -axis;
  }
  return radiance;
}

// Direct light at a hit: Lambert over the frame's lights. As in the light pass, only a light
// that casts shadows, on a material that receives them, is tested with a shadow ray.
//
// The shadow rays are cast first, in a loop over the lights that cast shadows alone, and the
// lights are summed after that in list order: a group of pixels shaded in lockstep walks the
// grid once for each of those lights, instead of once for every light of the list.
vec3 directLight(vec3 P, vec3 N, vec3 albedo, float offset, bool receivesShadow) {
  int count = min(rt.light_count, LIGHT_LIST_SIZE);
  // The lights that cast shadows (bit i: light i); the same for every pixel.
  uint casting = 0u;
  for (int i = 0; i < count; ++i)
    casting |= !(lights[i].intensity <= 0.0) && (lights[i].flags & LIGHT_FLAG_SHADOW) != 0u ? 1u << uint(i) : 0u;
  uint pending = receivesShadow ? casting : 0u;
  uint occluded = 0u;
  while (pending != 0u) {
    int i = findLSB(pending);
    pending &= pending - 1u;
    vec3 L;
    float d;
    vec3 radiance = lightRadiance(i, P, L, d);
    bool lit = !(dot(N, L) <= 0.0 || all(equal(radiance, vec3(0.0))));
    if (lit && traceAny(P + N * offset, L, 0.0, min(d, rt.secondary_range))) occluded |= 1u << uint(i);
  }

  vec3 sum = vec3(0.0);
  for (int i = 0; i < count; ++i) {
    if (lights[i].intensity <= 0.0) continue;
    vec3 L;
    float d;
    vec3 radiance = lightRadiance(i, P, L, d);
    float lambert = dot(N, L);
    if (lambert <= 0.0 || all(equal(radiance, vec3(0.0)))) continue;
    if ((occluded & (1u << uint(i))) != 0u) continue;
    sum += albedo * radiance * lambert;
  }
  return sum;
}

struct PathResult {
  vec3 radiance;
  uint hits;
  bool firstHit;
  uint firstMaterial;
};

// Follows a path of at most MAX_BOUNCES segments from origin along direction.
PathResult tracePath(vec3 origin, vec3 direction, float roughness, float offset) {
  PathResult result = PathResult(vec3(0.0), 0u, false, 0u);
  vec3 throughput = vec3(1.0);
  float range = rt.primary_range;
  for (int bounce = 0; bounce < MAX_BOUNCES; ++bounce) {
    uint face;
    float t;
    vec2 b;
    if (!traceNearest(origin, direction, 0.0, range, face, t, b)) {
      result.radiance += throughput * environment(direction, roughness);
      break;
    }
    uvec3 v = partitionFaceVertices(face);
    vec3 pa = partitionVertexPosition(v.x), pb = partitionVertexPosition(v.y), pc = partitionVertexPosition(v.z);
    vec3 w = vec3(1.0 - b.x - b.y, b.x, b.y);
    vec3 ng = normalize(cross(pb - pa, pc - pa));
    if (dot(ng, direction) > 0.0) ng = -ng;
    vec3 n = ng;
    if ((partition_surfaces[partitionFaceSurface(face)].flags & PARTITION_SURFACE_HAS_NORMALS) != 0u) {
      n = partitionVertexNormal(v.x) * w.x + partitionVertexNormal(v.y) * w.y + partitionVertexNormal(v.z) * w.z;
      n = dot(n, n) > 1e-12 ? normalize(n) : ng;
      if (dot(n, ng) < 0.0) n = -n;
    }
    vec2 uv = partitionVertexUV(v.x) * w.x + partitionVertexUV(v.y) * w.y + partitionVertexUV(v.z) * w.z;

    uint materialIndex = partitionFaceMaterial(face);
    MaterialPropertiesGPU m = materialGet(materialIndex);
    if (result.hits == 0u) {
      result.firstHit = bounce == 0;
      result.firstMaterial = materialIndex;
    }
    result.hits += 1u;

    vec3 P = origin + direction * t;
    vec3 albedo = m.diffuse * albedoTexel(m.albedo_texture, uv).rgb;
    vec3 emissive = m.emissive * m.emissive_factor;
    bool mirror = materialHasFlag(m, MATERIAL_FLAG_REFLECTIVE) && !materialHasFlag(m, MATERIAL_FLAG_TERMINATE_RAYTRACE);
    vec3 F = mirror ? schlick(mix(vec3(kDielectricF0), albedo, saturate(m.metalness)), dot(-direction, n)) : vec3(0.0);
    float hitOffset = offset;
    vec3 diffuse = albedo * (1.0 - saturate(m.metalness));
    // The ambient term as the light pass gives every surface: the scene's ambient colour over
    // the diffuse albedo, so a face in shadow shows in the mirror as it shows in the scene.
    vec3 ambient = shading.ambient.rgb * diffuse;
    bool receivesShadow = materialHasFlag(m, MATERIAL_FLAG_SHADOW_RECEIVE) && bounce < SHADOWED_SEGMENTS;
    vec3 direct = directLight(P, n, diffuse, hitOffset, receivesShadow);
    result.radiance += throughput * ((vec3(1.0) - F) * (direct + ambient) + emissive);
    if (!mirror) break;
    throughput *= F;
    if (max(throughput.r, max(throughput.g, throughput.b)) < 1e-3) break;
    origin = P + n * hitOffset;
    direction = reflect(direction, n);
    range = rt.secondary_range;
  }
  return result;
}

void main() {
  ivec2 pixel = ivec2(gl_FragCoord.xy);
  out_color = vec4(0.0, 0.0, 0.0, 1.0);
  out_hit_info = uvec4(0u, 0u, 0u, 255u);

  // The G-buffer texel of this pixel: at half resolution the first of its four texels that asks
  // for tracing.
  int divisor = clamp(rt.resolution_divisor, 1, 2);
  ivec2 gbufferSize = textureSize(imMetalnessRoughnessMaterialTags, 0);
  ivec2 texel = min(pixel * divisor, gbufferSize - 1);
  uvec4 tags = texelFetch(imMetalnessRoughnessMaterialTags, texel, 0);
  for (int k = 1; k < divisor * divisor && !gbufferWantsRaytrace(tags); ++k) {
    texel = min(pixel * divisor + ivec2(k & 1, k >> 1), gbufferSize - 1);
    tags = texelFetch(imMetalnessRoughnessMaterialTags, texel, 0);
  }
  uint code = texelFetch(imNormalMaterial, texel, 0).r;
#ifndef GLASS_REFLECTION_PASS
  out_traced = out_color;
#endif
  if (!gbufferWantsRaytrace(tags) || !gbufferHasSurface(code)) return;

  // The surface point, from the depth of the traced resolution.
  ivec2 depthSize = textureSize(sTextureDepth, 0);
  float linear = linearizeDepth(texelFetch(sTextureDepth, pixel, 0).r, rt.near_far);
  vec2 uv = (vec2(pixel) + 0.5) / vec2(depthSize);
  vec3 viewPos = viewPositionFromUV(uv, linear, viewPlaneParams(rt.view_width, rt.view_height));
  vec3 P = (rt.world * vec4(viewPos, 1.0)).xyz;
  vec3 V = normalize(P - rt.camera_position);
  vec3 N = gbufferDecodeNormal(code);
  if (dot(N, V) > 0.0) N = -N;
  float roughness = max(gbufferRoughness(tags), rt.roughness_clamp);
  float offset = max(rt.start_surface_distance, 0.0) * 1e-3 * max(linear, 1.0);
  bool transparent = (gbufferSurfaceFlags(tags) & GBUFFER_SURFACE_TRANSPARENT) != 0u;

#ifdef GLASS_REFLECTION_PASS
  if (!transparent) {
    out_color = vec4(0.0);
    return;
  }
  PathResult path = tracePath(P + N * offset, reflect(V, N), roughness, offset);
  out_color = vec4(path.radiance, 1.0);
#else
#if defined(OPAQUE_ONLY)
  PathResult path = tracePath(P + N * offset, reflect(V, N), roughness, offset);
  out_color = vec4(path.radiance, 1.0);
#else
  PathResult path;
  if (transparent) {
    path = tracePath(P - N * offset, V, roughness, offset);
    vec3 F = schlick(vec3(kDielectricF0), dot(-V, N));
    vec3 mirrored = texelFetch(sFresnelReflection, pixel, 0).rgb;
    out_color = vec4(mix(path.radiance, mirrored, F), 1.0);
  } else {
    path = tracePath(P + N * offset, reflect(V, N), roughness, offset);
    out_color = vec4(path.radiance, 1.0);
  }
#endif
#endif
  // A non-finite radiance never leaves the pass: "nothing traced" stands in for it.
  bool finite = !any(isnan(out_color)) && !any(isinf(out_color));
  out_color = finite ? out_color : vec4(0.0, 0.0, 0.0, 1.0);
  out_hit_info = uvec4(min(path.hits, 255u), path.firstHit ? 1u : 0u, path.firstMaterial & 0xffu, 255u);
#ifndef GLASS_REFLECTION_PASS
  out_traced = out_color;
#endif
}

#else
// SHADOWMAP_PASS (and any variant without RAYTRACE_PASS): depth only. The vertex stage's
// outputs are named here so that none goes unconsumed.
#include <shaders/materials/material_inputs.glsl>

layout(location = 0) in vec3 v_world_position;
layout(location = 1) in vec3 v_local_position;
layout(location = 2) in vec3 v_world_normal;
layout(location = 3) in vec3 v_local_normal;
layout(location = 4) in vec2 v_uv0;
layout(location = 5) in vec4 v_color;
#ifdef MATERIAL_INDEX_FROM_VERTEX
layout(location = 6) flat in int v_material_index;
#endif

void main() {
  vec4 unused = v_color * vec4(v_world_position + v_local_position + v_world_normal + v_local_normal, v_uv0.x);
#ifdef MATERIAL_INDEX_FROM_VERTEX
  unused.x += float(v_material_index);
#endif
  if (unused.w > 1e30) discard;
}
#endif
