// What the vertex modifiers share: the transform block that opens the spatial nodes' parameter
// blocks (six matrices, see ModifierTransformBlock on the C++ side) and the ways between the
// consumer's object space and the node's local space, and the falloff over the node's box.
//
// The vertex being shaded (vtx_input) is in the consumer's object space; the consumer's world
// matrix is cs_transforms.world, the node's world matrix W. A point p of the consumer is at
// inverse(W) * world * p in the node's local space.

#ifndef VERTEX_MODIFIERS_COMMONS_VERTEX_MODIFIERS_GLSL
#define VERTEX_MODIFIERS_COMMONS_VERTEX_MODIFIERS_GLSL

#include <shaders/materials/commons_modifiers.glsl>
#include <shaders/materials/commons_curves.glsl>

struct ModifierTransformBlock {
  mat4 inverse_world;   //   0  inverse(W)
  mat4 world;           //  64  W: the node's world matrix
  mat4 local;           // 128  L: the node's own rotation and position
  mat4 inverse_local;   // 192  inverse(L)
  mat4 relative;          // 256  P = inverse(L) x W (W acts first): identity without a parent
  mat4 inverse_relative;  // 320  inverse(P)
};

// The consumer's object space to the node's local space, and back.
mat4 vm_object_to_local(ModifierTransformBlock t, ModifierTransforms cs) { return t.inverse_world * cs.world; }
mat4 vm_local_to_object(ModifierTransformBlock t, ModifierTransforms cs) { return inverse(cs.world) * t.world; }

// Every component of a half-size kept off zero, so a flat box divides finitely.
vec3 vm_safe_radius(vec3 radius) { return max(abs(radius), vec3(1e-4)); }

// The falloff of a local position over the box of half-size `radius` about the node's origin:
// 1 at the centre, 0 on and outside the box (the largest of the three normalised distances),
// shaped by the curve row (-1: linear) and turned over by `inverse_falloff`.
float vm_box_falloff(vec3 local_position, vec3 radius, int curve_row, int inverse_falloff) {
  vec3 d = abs(local_position) / vm_safe_radius(radius);
  float inside = 1.0 - clamp(max(d.x, max(d.y, d.z)), 0.0, 1.0);
  float value = curve_sample(curve_row, inside);
  return inverse_falloff != 0 ? 1.0 - value : value;
}

// The unit direction a displacement mode moves a local position along: 0 its local normal,
// 1 away from the node's origin; zero where that is undefined.
vec3 vm_displacement_direction_local(int mode, vec3 local_position, vec3 local_normal) {
  if (mode == 1) {
    float len = length(local_position);
    return len > 1e-6 ? local_position / len : vec3(0.0);
  }
  float len = length(local_normal);
  return len > 1e-6 ? local_normal / len : vec3(0.0);
}

#endif  // VERTEX_MODIFIERS_COMMONS_VERTEX_MODIFIERS_GLSL
