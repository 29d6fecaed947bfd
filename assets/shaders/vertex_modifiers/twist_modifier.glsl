// The twist vertex modifier ("vertexmodifiertwistfx"): each vertex turns about the node's local
// "Twist Axis" (through the node's origin) by "Angle" (radians per unit) times its height along
// the axis. The falloff over the box of half-size "Radius" weights the angle ("Blend Angle") or
// blends the fully turned position with the original ("Blend Transformed Position"); the normal
// turns with the position. The call takes no consumer transforms: the node's box is placed in
// the consumer's object space.

#ifndef VERTEX_MODIFIERS_TWIST_MODIFIER_GLSL
#define VERTEX_MODIFIERS_TWIST_MODIFIER_GLSL

#include <shaders/vertex_modifiers/commons_vertex_modifiers.glsl>

struct VertexModifierTwistParams {
  ModifierTransformBlock transforms;  //   0
  vec3 twist_axis;                    // 384  "Twist Axis", local
  float angle;                        // 396  "Angle" in radians
  vec3 position;                      // 400  "Position"
  int blend_position;                 // 412  1: "Blend Transformed Position"
  vec3 radius;                        // 416  "Radius"
  int curve_row;                      // 428  "Falloff Curve" row, -1 linear
  int inverse_falloff;                // 432  "Inverse Falloff"
};

// v turned about the unit axis k by a radians (Rodrigues).
vec3 vm_rotate_about(vec3 v, vec3 k, float a) {
  float c = cos(a), s = sin(a);
  return v * c + cross(k, v) * s + k * dot(k, v) * (1.0 - c);
}

void vertex_modifier_twist_apply(VertexModifierTwistParams params, inout VertexInput v) {
  vec3 local = (params.transforms.inverse_world * v.pos).xyz;
  vec3 normal = mat3(params.transforms.inverse_world) * v.normal;
  float axis_length = length(params.twist_axis);
  vec3 axis = axis_length > 1e-6 ? params.twist_axis / axis_length : vec3(0.0, 0.0, 1.0);
  float weight = vm_box_falloff(local, params.radius, params.curve_row, params.inverse_falloff);
  float angle = params.angle * dot(local, axis);
  vec3 turned, turned_normal;
  if (params.blend_position != 0) {
    turned = mix(local, vm_rotate_about(local, axis, angle), weight);
    turned_normal = mix(normal, vm_rotate_about(normal, axis, angle), weight);
  } else {
    turned = vm_rotate_about(local, axis, angle * weight);
    turned_normal = vm_rotate_about(normal, axis, angle * weight);
  }
  v.pos.xyz = (params.transforms.world * vec4(turned, 1.0)).xyz;
  vec3 n = mat3(params.transforms.world) * turned_normal;
  v.normal = length(n) > 1e-6 ? normalize(n) : v.normal;
}

#endif  // VERTEX_MODIFIERS_TWIST_MODIFIER_GLSL
