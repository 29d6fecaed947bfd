// What every program that places or modifies instances shares: the per-instance buffers of the
// bound instance set, and the variables the instance modifier and factor snippets read and write
// (commons_modifiers.glsl) around the program's "#inline" lines.
//
// Buffers (one element per instance; the set holds at least its count):
//   "InstanceTransformBuffer"     rows m0, m1, m2 of a 3 x 4 matrix, translation in .w
//   "InstanceColorBuffer"         four halves (rgba) packed in two words
//   "InstanceHashBuffer"          a 32-bit hash per instance (the spawn hash)
//   "InstanceFlipbookCardBuffer"  a flipbook card index per instance
//
// Variables of the instance being worked on (instance_load fills them, instance_store writes
// them back):
//   id                      its index
//   instance                InstanceRecord: its transform rows
//   instance_color          vec4 rgba
//   instance_hash           uint, the hash its generator gave it
//   instance_flipbook_card  uint
//   modifier_factor         position: the instance's translation (instance_modifier_begin);
//                           factor 1
//   vtx_input               pos: the translation, w 1; normal +z; albedo white; uv 0
//   cs_transforms           identity object and world (instances are in the generator's space)

#ifndef INSTANCE_MODIFIERS_INSTANCE_COMMONS_GLSL
#define INSTANCE_MODIFIERS_INSTANCE_COMMONS_GLSL

#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_modifiers.glsl>

layout(std430) buffer InstanceTransformBuffer { InstanceRecord instancing_transforms[]; };
layout(std430) buffer InstanceColorBuffer { uvec2 instancing_colors[]; };
layout(std430) buffer InstanceHashBuffer { uint instancing_hashes[]; };
layout(std430) buffer InstanceFlipbookCardBuffer { uint instancing_flipbook_cards[]; };

uint id;
InstanceRecord instance;
vec4 instance_color;
uint instance_hash;
uint instance_flipbook_card;
ModifierFactor modifier_factor;
VertexInput vtx_input;
ModifierTransforms cs_transforms;

void instance_load(uint i) {
  id = i;
  instance = instancing_transforms[i];
  uvec2 c = instancing_colors[i];
  instance_color = vec4(unpackHalf2x16(c.x), unpackHalf2x16(c.y));
  instance_hash = instancing_hashes[i];
  instance_flipbook_card = instancing_flipbook_cards[i];
}

// Seeds what the factor snippets read from the instance as it stands now.
void instance_modifier_begin() {
  vec3 position = instance_position(instance);
  modifier_factor.position = position;
  modifier_factor.factor = 1.0;
  vtx_input.pos = vec4(position, 1.0);
  vtx_input.normal = vec3(0.0, 0.0, 1.0);
  vtx_input.albedo = vec3(1.0);
  vtx_input.uv0 = vec2(0.0);
  cs_transforms.object = mat4(1.0);
  cs_transforms.world = mat4(1.0);
}

void instance_store(uint i) {
  instancing_transforms[i] = instance;
  instancing_colors[i] = uvec2(packHalf2x16(instance_color.xy), packHalf2x16(instance_color.zw));
  instancing_hashes[i] = instance_hash;
  instancing_flipbook_cards[i] = instance_flipbook_card;
}

#endif  // INSTANCE_MODIFIERS_INSTANCE_COMMONS_GLSL
