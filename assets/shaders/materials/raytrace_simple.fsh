#version 460
// Fragment stage of "raytrace_simple". Provisional: the full technique comes with the ray
// tracer. RAYTRACE_PASS: the surface's material colour lit by the frame's lights (a plain
// Lambert term); SHADOWMAP_PASS: depth only.
//   "MaterialPropertiesDataBuffer", "LightPropertiesBuffer" (LIGHT_PROPERTIES_BINDING),
//   "BaseMaterialPropertiesBuffer" (the material-table index)
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>

layout(location = 0) in vec3 v_world_position;
layout(location = 2) in vec3 v_world_normal;
#ifdef RAYTRACE_PASS
layout(location = 0) out vec4 out_color;
#endif

void main() {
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
