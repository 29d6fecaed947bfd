#version 460
// Fragment stage of "raytrace_simple". Provisional: the full technique comes with the ray
// tracer. RAYTRACE_PASS: the surface's material colour lit by the frame's lights (a plain
// Lambert term); SHADOWMAP_PASS: depth only.
//   "MaterialPropertiesDataBuffer", "LightPropertiesBuffer" (LIGHT_PROPERTIES_BINDING),
//   "BaseMaterialPropertiesBuffer" (the material-table index)
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>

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
#ifdef RAYTRACE_PASS
layout(location = 0) out vec4 out_color;
#endif

void main() {
  // Every output of the vertex stage is named here, so none goes unconsumed.
  vec4 surface = v_color * vec4(v_local_position + v_local_normal, v_uv0.x);
#ifdef MATERIAL_INDEX_FROM_VERTEX
  surface.x += float(v_material_index);
#endif
#ifdef RAYTRACE_PASS
  MaterialPropertiesGPU m = materialGet(base_material.material_index);
  vec3 n = normalize(v_world_normal);
  vec3 lit = vec3(0.0);
  for (int l = 0; l < LIGHT_LIST_SIZE; ++l) {
    LightPropertiesGPU light = lights[l];
    if (light.intensity <= 0.0) continue;
    vec3 towards = (light.flags & LIGHT_FLAG_DIRECTIONAL) != 0u ? -light.direction.xyz
                                                                 : light.position.xyz - v_world_position;
    lit += light.color.rgb * light.intensity * max(dot(n, normalize(towards)), 0.0);
  }
  out_color = vec4(m.diffuse * lit + m.emissive * m.emissive_factor, 1.0);
#endif
}
