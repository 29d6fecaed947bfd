// The texture displace vertex modifier ("vertexmodifiertexturedisplacefx"): each vertex moves
// along its normal ("Along Normal") or away from the node's origin ("Radial") by a texture read
// at the vertex's place on the node's box. The texture is the first texture of the node's entry
// in the frame's material table, read through the switch over "material_textures" (no run-time
// indexing of the sampler array); entry 0 (no texture) reads nothing and moves nothing.
//
// Mapping: the local position on "UV Mapping Plane" (YZ, XZ or XY), -"Radius"..+"Radius" to
// 0..1, times "Scale" (wrapping), or with "Radial Mapping" the longitude and latitude about the
// node's origin. The orientation flag turns the image upside down (v = 1 - v). Without "Smooth
// Displacement" each vertex reads its nearest texel; with it the texture is filtered.
// The value is the texel's channel times the amplitude, offset by "Noise Base" - 0.5 (the
// default 0.5 leaves black still), taken absolute on request, scaled per local axis by
// "Strength" and weighted by the falloff over the box. The call takes no consumer transforms:
// the node's box is placed in the consumer's object space.

#ifndef VERTEX_MODIFIERS_TEXTURE_DISPLACE_MODIFIER_GLSL
#define VERTEX_MODIFIERS_TEXTURE_DISPLACE_MODIFIER_GLSL

#include <shaders/materials/commons.glsl>
#include <shaders/vertex_modifiers/commons_vertex_modifiers.glsl>

struct VertexModifierTextureDisplaceParams {
  ModifierTransformBlock transforms;  //   0
  vec3 strength;                      // 384  "Strength"
  float noise_base;                   // 396  "Noise Base"
  vec3 scale;                         // 400  "Scale" x, y, 0
  int inverse_falloff;                // 412  "Inverse Falloff"
  vec3 position;                      // 416  "Position"
  int displacement_mode;              // 428  0 along the normal, 1 radial
  vec3 radius;                        // 432  "Radius"
  int absolute_value;                 // 444  "Absolute Value"
  int curve_row;                      // 448  "Falloff Curve" row, -1 linear
  int material_entry;                 // 452  entry of the frame's material table, 0 none
  int radial_mapping;                 // 456  "Radial Mapping"
  int smooth_displacement;            // 460  "Smooth Displacement"
  int mapping_plane;                  // 464  0 YZ, 1 XZ, 2 XY
  int unused0;                        // 468
  int unused1;                        // 472
  int unused2;                        // 476
  int orientation;                    // 480  1: the image is stored upside down
  int channel;                        // 484  0 red, 1 green, 2 blue, 3 alpha
  int mip_level;                      // 488  the level read
  float amplitude;                    // 492  multiplies the texel
};

#define VM_TEXTURE_SIZE_CASE(i) case i: return textureSize(material_textures[i], lod);
ivec2 vm_material_texture_size(int slot, int lod) {
  switch (slot) {
    VM_TEXTURE_SIZE_CASE(0) VM_TEXTURE_SIZE_CASE(1) VM_TEXTURE_SIZE_CASE(2) VM_TEXTURE_SIZE_CASE(3)
    VM_TEXTURE_SIZE_CASE(4) VM_TEXTURE_SIZE_CASE(5) VM_TEXTURE_SIZE_CASE(6) VM_TEXTURE_SIZE_CASE(7)
    VM_TEXTURE_SIZE_CASE(8) VM_TEXTURE_SIZE_CASE(9) VM_TEXTURE_SIZE_CASE(10) VM_TEXTURE_SIZE_CASE(11)
    default: break;
  }
  return ivec2(1);
}
#undef VM_TEXTURE_SIZE_CASE

vec2 vm_texture_displace_uv(VertexModifierTextureDisplaceParams params, vec3 local) {
  vec2 uv;
  if (params.radial_mapping != 0) {
    float len = length(local);
    float longitude = atan(local.z, local.x) * (0.5 / 3.14159265) + 0.5;
    float latitude = len > 1e-6 ? acos(clamp(local.y / len, -1.0, 1.0)) / 3.14159265 : 0.5;
    uv = vec2(longitude, latitude);
  } else {
    vec3 r = vm_safe_radius(params.radius);
    vec2 coords = params.mapping_plane == 0   ? local.yz / r.yz
                  : params.mapping_plane == 1 ? local.xz / r.xz
                                              : local.xy / r.xy;
    uv = coords * 0.5 + 0.5;
  }
  uv *= params.scale.xy;
  if (params.orientation != 0) uv.y = 1.0 - uv.y;
  return uv;
}

void vertex_modifier_texture_displace_apply(VertexModifierTextureDisplaceParams params, inout VertexInput v) {
  if (params.material_entry <= 0) return;
  int slot = materialGet(params.material_entry).albedo_texture;
  if (slot < 0) return;
  vec3 local = (params.transforms.inverse_world * v.pos).xyz;
  vec2 uv = vm_texture_displace_uv(params, local);
  int lod = max(params.mip_level, 0);
  if (params.smooth_displacement == 0) {
    vec2 size = vec2(vm_material_texture_size(slot, lod));
    uv = (floor(fract(uv) * size) + 0.5) / size;
  }
  vec4 texel = sampleMaterialTextureLod(slot, uv, float(lod), vec4(0.0));
  float value = texel[clamp(params.channel, 0, 3)] * params.amplitude + (params.noise_base - 0.5);
  if (params.absolute_value != 0) value = abs(value);
  float weight = vm_box_falloff(local, params.radius, params.curve_row, params.inverse_falloff);
  vec3 direction =
      vm_displacement_direction_local(params.displacement_mode, local, mat3(params.transforms.inverse_world) * v.normal);
  v.pos.xyz += mat3(params.transforms.world) * (direction * value * params.strength * weight);
}

#endif  // VERTEX_MODIFIERS_TEXTURE_DISPLACE_MODIFIER_GLSL
