// The vertex stage of the built-in surface materials; the root files (0texture.vsh and the
// instancing and particle variants) define how a vertex is placed before including it:
//   (none)                     the geometry's vertex, placed by the instance transform
//   PLACEMENT_CUBE_INSTANCING  a small mesh per particle ("ParticlePositionsData"), 128 copies
//                              per instance, scaled by "InstancedMeshParamsBuffer".size
//   PLACEMENT_QUAD_INSTANCING  a camera-facing quad per particle, likewise
//   PLACEMENT_LINE_PARTICLE    a line per particle from its previous to its current position
//   PLACEMENT_RIBBON_PARTICLE  a ribbon per particle through its last positions
//                              ("RibbonPositionsData", "RibbonRenderParamsBuffer")
// Only living particles are drawn (the state's w is 1 to 2, "ParticleStatesData"), their vertex
// colour tinted by the particle's own colour.
//
// Reads the geometry's attributes by gl_VertexIndex, lets the vertex modifiers change the local
// vertex (INLINE_VERTEX_MODIFIERS_*), places it with the instance transform of gl_InstanceIndex
// ("InstanceTransformBuffer"; the one-instance default set when nothing is linked) and then with
// the node's "TransformParamsBuffer". Hands the fragment stage world and local position and
// normal, uv, the vertex colour times the instance colour, and the material-table index.
//
// Defines: DEFERRED_PASS / SHADOWMAP_PASS / GEOMETRY_PASS (the pass), MATERIAL_PROPERTIES_BINDING
// (1: the record of BaseMaterialPropertiesBuffer.material_index), MATERIAL_INFINITE_PLANE (the
// drawn geometry only covers the screen; the fragment stage intersects each pixel's view ray with
// the plane y = 0 of the node).
#ifndef MATERIALS_SURFACE_VERTEX_GLSL
#define MATERIALS_SURFACE_VERTEX_GLSL
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>
#include <shaders/materials/material_inputs.glsl>
#include <shaders/materials/material_vertex.glsl>

#include <shaders/materials/particle_placement.glsl>

// What the modifier snippets read and write (commons_modifiers.glsl); declared before their
// includes, whose functions name them.
VertexInput vtx_input;
ModifierFactor modifier_factor;
ModifierTransforms cs_transforms;
uint id;  // the instance being drawn, read by the index factors (instance id, hash)

#inline <INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK>

layout(location = 0) out vec3 v_world_position;
layout(location = 1) out vec3 v_local_position;
layout(location = 2) out vec3 v_world_normal;
layout(location = 3) out vec3 v_local_normal;
layout(location = 4) out vec2 v_uv0;
layout(location = 5) out vec4 v_color;
#ifdef MATERIAL_INDEX_FROM_VERTEX
layout(location = 6) flat out int v_material_index;
#endif
#ifdef MATERIAL_INFINITE_PLANE
layout(location = 7) noperspective out vec4 v_ray_near;  // local space, homogeneous
layout(location = 8) noperspective out vec4 v_ray_far;
#endif
#ifdef GEOMETRY_PASS
layout(location = 9) flat out uint v_vertex_id;  // vertex of all instances, for the geometry stage
#endif
#ifdef MATERIAL_INSTANCE_ID_VARYING
layout(location = 10) flat out uint v_instance_id;  // `id` of the fragment stage's factors
#endif

void main() {
  const uint vertex = SYS_VertexIndex;
  const uint instance = SYS_InstanceIndex;
  bool drawn = true;
  vtx_input = placeVertex(vertex, instance, drawn);
  modifier_factor.position = vtx_input.pos.xyz;
  modifier_factor.factor = 1.0;
#ifdef PLACEMENT_INSTANCE_TRANSFORM
  cs_transforms.object = instanceMatrix(instance);
#else
  cs_transforms.object = mat4(1.0);
#endif
  cs_transforms.world = transform.mWorld;
#ifdef PLACEMENT_RIBBON_PARTICLE
  id = ribbon_instance_id;
#else
  id = instance;
#endif
#ifdef MATERIAL_INSTANCE_ID_VARYING
  v_instance_id = id;
#endif

#inline <INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK>

#ifdef PLACEMENT_INSTANCE_TRANSFORM
  mat4 placement = instanceMatrix(instance);
  drawn = drawn && instanceIsPlaced(instance);
#else
  mat4 placement = mat4(1.0);
#endif
  vec4 local = placement * vtx_input.pos;
  vec3 localNormal = normalize(mat3(placement) * vtx_input.normal);

  v_local_position = local.xyz;
  v_local_normal = localNormal;
  v_world_position = (transform.mWorld * local).xyz;
  v_world_normal = normalize(mat3(transform.mWorldInvTranspose) * localNormal);
  v_uv0 = vtx_input.uv0;
#ifdef PLACEMENT_INSTANCE_TRANSFORM
  v_color = vec4(vtx_input.albedo, 1.0) * instanceColor(instance);
#else
  v_color = vec4(vtx_input.albedo, 1.0);
#endif
#ifdef MATERIAL_INDEX_FROM_VERTEX
  v_material_index = base_material.material_index;
#endif
#ifdef GEOMETRY_PASS
  v_vertex_id = instance * geometry_info.vertexCount + vertex;
#endif

#ifdef MATERIAL_INFINITE_PLANE
  // The quad's corners become the screen's corners; the plane itself is found per pixel. The
  // ground ring (eight vertices: the inner square first, then the outer one) would fold onto the
  // screen's edges that way, each strip's four corners on one edge: its inner square meets at the
  // screen's centre instead, so the four strips fan out over the whole screen.
  vec2 corner = vec2(vtx_input.pos.x >= 0.0 ? 1.0 : -1.0, (vtx_input.pos.y + vtx_input.pos.z) >= 0.0 ? 1.0 : -1.0);
  if (geometry_info.vertexCount == 8u && vertex % 8u < 4u) corner = vec2(0.0);
  mat4 clipToLocal = inverse(transform.mProjection * transform.mModelView);
  v_ray_near = clipToLocal * vec4(corner, 0.0, 1.0);
  v_ray_far = clipToLocal * vec4(corner, 1.0, 1.0);
  gl_Position = vec4(corner, 0.5, 1.0);
#else
  gl_Position = transform.mProjection * (transform.mModelView * local);
#ifdef SHADOWMAP_PASS
  // The material's shadow-map bias moves the depth here rather than in the fragment stage, whose
  // depth then comes from the rasteriser and can be tested before it runs: the same depth
  // (z / w + bias at every fragment) as long as the biased depth stays within [0, 1].
#if defined(MATERIAL_INDEX_FROM_VERTEX) || defined(MATERIAL_PROPERTIES_BINDING)
  gl_Position.z += materialGet(base_material.material_index).shadowmap_bias * gl_Position.w;
#else
  gl_Position.z += materialGet(0).shadowmap_bias * gl_Position.w;
#endif
#endif
  if (!drawn) gl_Position = vec4(0.0, 0.0, -2.0, 1.0);  // outside the view volume
#endif
}

#endif  // MATERIALS_SURFACE_VERTEX_GLSL
