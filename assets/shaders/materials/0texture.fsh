#version 460
// Fragment stage of the built-in surface materials.
//
// Builds the surface from the material record (MaterialPropertiesGPU of the frame's material
// table, chosen by MATERIAL_PROPERTIES_BINDING: 1 the draw's BaseMaterialPropertiesBuffer index,
// 2 the index the vertex stage passes per instance or particle; without it the default entry 0),
// the material textures ("material_textures": albedo, emissive, normal, metalness-roughness with
// green roughness and blue metalness; read by uv, or by world position with "TriPlanar"), the vertex and instance colour, and the colour factor of
// BaseMaterialPropertiesBuffer. Then the hooks of the material override (the inline block
// INLINE_MATERIAL_OVERRIDE; each hook is called when its MATERIAL_OVERRIDE_* define exists) and
// the modifier factors (INLINE_FRAGMENT_MODIFIERS_*) have their say.
//
// DEFERRED_PASS (or a VISUALIZE_* grid): writes the four G-buffer targets (commons_deferred.glsl).
// WIREFRAME_PASS (with DEFERRED_PASS, the "wireframe" material): colour 0 is the colour factor
// times the vertex colour with its alpha, for the overlay target.
// SHADOWMAP_PASS: depth only, moved by the material's shadow-map bias (in the vertex stage, so
// that the fragment stage writes no depth of its own and the depth test can run before it).
// GEOMETRY_PASS: nothing (no inputs either); the geometry stage has written the transformed
// vertices.
// MATERIAL_INFINITE_PLANE: intersects the pixel's view ray with the plane y = 0 of the node and
// writes that depth; pixels whose ray misses the plane are discarded.
// MATERIAL_TEXTURE_LAYOUT: a variant for one texture layout (getMaterialProgram with a layout):
// only the textures named by MATERIAL_ALBEDO_TEXTURE, MATERIAL_EMISSIVE_TEXTURE,
// MATERIAL_NORMAL_TEXTURE and MATERIAL_METALIC_ROUGHNESS_TEXTURE are read, by world position when
// MATERIAL_TRIPLANAR is defined and by uv otherwise (the record's flag is not consulted), each from
// its fixed element of the draw's own textures (MATERIAL_OWN_*, commons.glsl). Without
// MATERIAL_TEXTURE_LAYOUT every texture is read from the frame's textures at the element the
// record names (-1 gives the fallback), which is what draws that may mix materials need.
#if defined(DEFERRED_PASS) || defined(VISUALIZE_RAYTRACE_GRID) || defined(VISUALIZE_VOXELIZATION_GRID)
#define GBUFFER_OUTPUTS 1
#endif
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>
#include <shaders/materials/material_inputs.glsl>

// Where a texture is read: the draw's own element in a layout variant, else the record's element.
#ifdef MATERIAL_TEXTURE_LAYOUT
#define MATERIAL_TEXTURE_READ(own, slot, at, fallback) sampleMaterialOwnTexture(own, slot, at, fallback)
#else
#define MATERIAL_TEXTURE_READ(own, slot, at, fallback) sampleMaterialTexture(slot, at, fallback)
#endif

// Which textures the fragment reads: all of them unless a layout says otherwise.
#if defined(MATERIAL_TEXTURE_LAYOUT) && !defined(MATERIAL_ALBEDO_TEXTURE)
#define MATERIAL_READS_ALBEDO 0
#else
#define MATERIAL_READS_ALBEDO 1
#endif
#if defined(MATERIAL_TEXTURE_LAYOUT) && !defined(MATERIAL_EMISSIVE_TEXTURE)
#define MATERIAL_READS_EMISSIVE 0
#else
#define MATERIAL_READS_EMISSIVE 1
#endif
#if defined(MATERIAL_TEXTURE_LAYOUT) && !defined(MATERIAL_NORMAL_TEXTURE)
#define MATERIAL_READS_NORMAL 0
#else
#define MATERIAL_READS_NORMAL 1
#endif
#if defined(MATERIAL_TEXTURE_LAYOUT) && !defined(MATERIAL_METALIC_ROUGHNESS_TEXTURE)
#define MATERIAL_READS_METALIC_ROUGHNESS 0
#else
#define MATERIAL_READS_METALIC_ROUGHNESS 1
#endif

#ifdef GEOMETRY_PASS
void main() {}
#else
layout(location = 0) in vec3 v_world_position;
layout(location = 1) in vec3 v_local_position;
layout(location = 2) in vec3 v_world_normal;
layout(location = 3) in vec3 v_local_normal;
layout(location = 4) in vec2 v_uv0;
layout(location = 5) in vec4 v_color;
#ifdef MATERIAL_INDEX_FROM_VERTEX
layout(location = 6) flat in int v_material_index;
#endif
#ifdef MATERIAL_INFINITE_PLANE
layout(location = 7) noperspective in vec4 v_ray_near;
layout(location = 8) noperspective in vec4 v_ray_far;
#endif
#ifdef MATERIAL_INSTANCE_ID_VARYING
layout(location = 10) flat in uint v_instance_id;
#endif

ModifierFactor modifier_factor;
VertexInput vtx_input;  // the shaded point as the factors read it: local position, normal, uv
uint id;                // the instance drawn
ModifierTransforms cs_transforms;  // the fragment's position is already placed: object is the identity

#inline <INLINE_FRAGMENT_MODIFIERS_PARAMS_BLOCK>
#inline <INLINE_MATERIAL_OVERRIDE>

// Normal from a tangent-space normal map, the frame taken from the screen derivatives.
vec3 perturbNormal(vec3 n, vec3 position, vec2 uv, vec3 mapped, float strength) {
  vec3 dp1 = dFdx(position), dp2 = dFdy(position);
  vec2 duv1 = dFdx(uv), duv2 = dFdy(uv);
  vec3 dp2perp = cross(dp2, n), dp1perp = cross(n, dp1);
  vec3 t = dp2perp * duv1.x + dp1perp * duv2.x;
  vec3 b = dp2perp * duv1.y + dp1perp * duv2.y;
  float invmax = inversesqrt(max(dot(t, t), dot(b, b)));
  if (!(invmax < 1e20)) return n;  // no uv change across the pixel: no frame
  mat3 tbn = mat3(t * invmax, b * invmax, n);
  vec3 m = mapped * 2.0 - 1.0;
  m.xy *= strength;
  return normalize(tbn * m);
}

// Triplanar mapping (MATERIAL_FLAG_TRIPLANAR, "TriPlanar"): every texture is read three times,
// projected along the world axes at the world position times the material's triplanar scale, and
// the three reads are blended by the share of each axis in the normal (sharpened by a 4th power).
struct Triplanar {
  vec3 position;  // world position times the triplanar scale
  vec3 weights;   // of the projections along x, y and z; sum 1
};

Triplanar triplanarFrame(vec3 position, vec3 normal, vec3 scale) {
  vec3 w = pow(abs(normal), vec3(4.0));
  return Triplanar(position * scale, w / max(w.x + w.y + w.z, 1e-6));
}

// The coordinates of projection k: along x (z, y), along y (x, z), along z (x, y).
vec2 triplanarUv(Triplanar t, int k) { return k == 0 ? t.position.zy : (k == 1 ? t.position.xz : t.position.xy); }

// Projection k's normal-map texel as a world normal: its tangent-space x and y added onto the
// world normal's two components in that projection's plane (a whiteout-style blend).
vec3 triplanarAxisNormal(int k, vec3 texel, vec3 n, float strength) {
  vec2 m = (texel.xy * 2.0 - 1.0) * strength;
  if (k == 0) return vec3(n.x, m.y + n.y, m.x + n.z);
  if (k == 1) return vec3(m.x + n.x, n.y, m.y + n.z);
  return vec3(m.x + n.x, m.y + n.y, n.z);
}

void main() {
  // Every input is read on every path: an input the source never names is left out of the
  // stage's interface, and the vertex stage's output would then go unconsumed.
  vec4 vertexColor = v_color;
  int materialIndex = 0;
#ifdef MATERIAL_INDEX_FROM_VERTEX
  materialIndex = v_material_index;
#elif defined(MATERIAL_PROPERTIES_BINDING)
  materialIndex = base_material.material_index;
#endif
  MaterialPropertiesGPU material = materialGet(materialIndex);

  vec3 worldCoords = v_world_position;
  vec3 localCoords = v_local_position;
  // The G-buffer pass culls front faces: a surface seen from outside is back-facing here, so the
  // normal is turned only for the side Vulkan calls front (the inside of a double-sided surface).
  vec3 worldNormal = normalize(gl_FrontFacing ? -v_world_normal : v_world_normal);
  vec3 localNormal = normalize(gl_FrontFacing ? -v_local_normal : v_local_normal);
  vec2 uv = v_uv0;

#ifdef MATERIAL_INFINITE_PLANE
  {
    vec3 near = v_ray_near.xyz / v_ray_near.w;
    vec3 far = v_ray_far.xyz / v_ray_far.w;
    vec3 dir = far - near;
    float t = abs(dir.y) > 1e-12 ? -near.y / dir.y : -1.0;
    if (t < 0.0 || t > 1.0) discard;
    localCoords = near + dir * t;
    worldCoords = (transform.mWorld * vec4(localCoords, 1.0)).xyz;
    localNormal = vec3(0.0, 1.0, 0.0);
    worldNormal = normalize(mat3(transform.mWorldInvTranspose) * localNormal);
    uv = localCoords.xz;
    vec4 clip = transform.mProjection * (transform.mModelView * vec4(localCoords, 1.0));
    gl_FragDepth = clip.z / clip.w;
  }
#endif

  modifier_factor.position = localCoords;
  modifier_factor.factor = 1.0;
  cs_transforms.object = mat4(1.0);
  cs_transforms.world = transform.mWorld;
  vtx_input = VertexInput(vec4(localCoords, 1.0), localNormal, vertexColor.rgb, uv);
#ifdef MATERIAL_INSTANCE_ID_VARYING
  id = v_instance_id;
#else
  id = 0u;
#endif
#inline <INLINE_FRAGMENT_MODIFIERS_TRANSFORM_LOCAL_BLOCK>

#ifdef MATERIAL_OVERRIDE_DISCARD
  if (getMaterialDiscard(material, worldCoords, localCoords, worldNormal, localNormal)) discard;
#endif

#ifdef SHADOWMAP_PASS
  // The depth is the rasteriser's: the vertex stage has added the material's shadow-map bias
  // (the infinite plane wrote its own above).
#elif defined(GBUFFER_OUTPUTS)
  vec4 albedo = vec4(material.diffuse, 1.0 - material.transparency) * vertexColor * base_material.color_factor;
  vec3 emissive = material.emissive * material.emissive_factor;
  float roughness = material.roughness;
  float metalness = material.metalness;
#if !defined(MATERIAL_TEXTURE_LAYOUT)
  bool triplanar = (material.flags & MATERIAL_FLAG_TRIPLANAR) != 0u;
#elif defined(MATERIAL_TRIPLANAR)
  const bool triplanar = true;
#else
  const bool triplanar = false;
#endif
  Triplanar tri = triplanarFrame(worldCoords, worldNormal, material.triplanar_scale);
  // A texture the layout leaves out reads as its fallback, white (the weights sum to 1).
  vec4 albedoTexel = vec4(0.0), emissiveTexel = vec4(0.0), mr = vec4(0.0);
#if !MATERIAL_READS_ALBEDO
  albedoTexel = vec4(1.0);
#endif
#if !MATERIAL_READS_EMISSIVE
  emissiveTexel = vec4(1.0);
#endif
#if !MATERIAL_READS_METALIC_ROUGHNESS
  mr = vec4(1.0);
#endif
  vec3 mapped = vec3(0.0);  // by uv: the normal map's texel; triplanar: the blended world normal
  // One read of each texture by uv, or one per world axis. A loop and not a branch: a software
  // rasteriser runs only the iterations some pixel needs, so planar draws pay for one read.
  int reads = triplanar ? 3 : 1;
  for (int k = 0; k < reads; ++k) {
    vec2 at = triplanar ? triplanarUv(tri, k) : uv;
    float w = triplanar ? tri.weights[k] : 1.0;
#if MATERIAL_READS_ALBEDO
    albedoTexel += w * MATERIAL_TEXTURE_READ(MATERIAL_OWN_ALBEDO, material.albedo_texture, at, vec4(1.0));
#endif
#if MATERIAL_READS_EMISSIVE
    emissiveTexel += w * MATERIAL_TEXTURE_READ(MATERIAL_OWN_EMISSIVE, material.emissive_texture, at, vec4(1.0));
#endif
#if MATERIAL_READS_METALIC_ROUGHNESS
    mr += w * MATERIAL_TEXTURE_READ(MATERIAL_OWN_METALIC_ROUGHNESS, material.metalic_roughness_texture, at,
                                  vec4(1.0));
#endif
#if MATERIAL_READS_NORMAL
    if (material.normal_texture >= 0) {
      vec3 texel = MATERIAL_TEXTURE_READ(MATERIAL_OWN_NORMAL, material.normal_texture, at,
                                        vec4(0.5, 0.5, 1.0, 1.0)).xyz;
      mapped += triplanar ? w * triplanarAxisNormal(k, texel, worldNormal, material.normal_factor) : texel;
    }
#endif
  }
  vec3 normal = worldNormal;
#if MATERIAL_READS_NORMAL
  if (material.normal_texture >= 0)
    normal = triplanar ? normalize(mapped) : perturbNormal(worldNormal, worldCoords, uv, mapped, material.normal_factor);
#endif
  albedo *= albedoTexel;
  emissive *= emissiveTexel.rgb;
  roughness *= mr.g;
  metalness *= mr.b;

#ifdef MATERIAL_OVERRIDE_ALBEDO
  albedo = getMaterialAlbedo(material, albedo, worldCoords, localCoords, worldNormal, localNormal);
#endif
#ifdef MATERIAL_OVERRIDE_EMISSIVE
  emissive = getMaterialEmissive(material, emissive, worldCoords, localCoords, worldNormal, localNormal);
#endif
#ifdef MATERIAL_OVERRIDE_ROUGHNESS
  roughness = getMaterialRoughness(material, roughness, worldCoords, localCoords, worldNormal, localNormal);
#endif
#ifdef MATERIAL_OVERRIDE_METALNESS
  metalness = getMaterialMetalness(material, worldCoords, localCoords, worldNormal, localNormal);
#endif
#ifdef MATERIAL_OVERRIDE_NORMAL
  normal = getMaterialNormal(material, normal, worldCoords, localCoords, worldNormal, localNormal);
#endif

  // Modifier factors scale the emission (a factor of 1 leaves the surface as it is).
  emissive *= modifier_factor.factor;
  gbufferWrite(albedo.rgb, normalize(normal), metalness, roughness, emissive, materialIndex,
               base_material.tag_mask);
#ifdef WIREFRAME_PASS
  // The overlay's lines take no material: their colour factor, alpha included, times the vertex
  // colour is what the composite lays over the picture.
  gbuffer_albedo = vertexColor * base_material.color_factor;
#endif
#endif
}
#endif  // GEOMETRY_PASS
