// Shared declarations of every material and deferred shader: the material and light records of
// the frame's tables, the texture arrays that go with them and the small helpers around them.
//
// Inputs declared here (each is dropped from a stage that does not use it):
//   "MaterialPropertiesDataBuffer"  uniform block, 512 MaterialPropertiesGPU records (96 bytes
//                                   each); entry 0 is the default material.
//   "LightPropertiesBuffer"         uniform block, 16 LightPropertiesGPU records (736 bytes each);
//                                   the pass says how many are in use.
//   "material_textures"             the frame's material textures, MATERIAL_TEXTURE_COUNT
//                                   elements; a record names its textures by element (-1 none).
//   "LightShadowmapCmpSamplers"     shadow maps with depth-compare samplers, LIGHT_SHADOWMAP_COUNT
//   "LightShadowmapSamplers"        the same shadow maps with plain samplers (a stage uses one
//                                   of the two arrays, not both)
//   "LightProjectorSamplers"        projected images of the lights, LIGHT_PROJECTOR_COUNT
//
// Sampler arrays are reached only through the sample* helpers below: a switch over constant
// indices, so no element is ever chosen by a run-time index (see docs/SHADERS.md).
// Shaders include it as <shaders/materials/commons.glsl>; it needs no other include.

#ifndef MATERIALS_COMMONS_GLSL
#define MATERIALS_COMMONS_GLSL

// ---- sizes shared with the C++ side (material_table.h, light_list.h) ------------------------
#define MATERIAL_TABLE_SIZE 512
#define MATERIAL_TEXTURE_COUNT 12
#define LIGHT_LIST_SIZE 16
#define LIGHT_SHADOWMAP_COUNT 10
#define LIGHT_PROJECTOR_COUNT 4

// ---- material record ------------------------------------------------------------------------
// Flag bits of MaterialPropertiesGPU.flags.
#define MATERIAL_FLAG_REFLECTIVE          (1u << 0)
#define MATERIAL_FLAG_REFLECT             (1u << 2)
#define MATERIAL_FLAG_SSR                 (1u << 3)
#define MATERIAL_FLAG_VOXELIZE            (1u << 4)
#define MATERIAL_FLAG_TRANSPARENT         (1u << 5)
#define MATERIAL_FLAG_DOUBLESIDED         (1u << 6)
#define MATERIAL_FLAG_FLAT                (1u << 7)
#define MATERIAL_FLAG_SHADOW_CAST         (1u << 8)
#define MATERIAL_FLAG_SHADOW_RECEIVE      (1u << 9)
#define MATERIAL_FLAG_TRIPLANAR           (1u << 10)
#define MATERIAL_FLAG_TERMINATE_RAYTRACE  (1u << 11)
#define MATERIAL_FLAG_SPECULAR_VX         (1u << 14)
#define MATERIAL_FLAG_DIFFUSE_VX          (1u << 15)
#define MATERIAL_FLAG_REPROJECT           (1u << 16)

// 96 bytes, std140.
struct MaterialPropertiesGPU {
  vec3 diffuse;                    //  0
  float transparency;              // 12
  vec3 emissive;                   // 16
  float roughness;                 // 28
  vec3 triplanar_scale;            // 32
  float spare;                     // 44
  float normal_factor;             // 48
  float emissive_factor;           // 52
  float temporal_factor;           // 56
  float shadowmap_bias;            // 60
  float metalness;                 // 64
  int albedo_texture;              // 68  element of material_textures, -1 none
  int emissive_texture;            // 72
  int normal_texture;              // 76
  int metalic_roughness_texture;   // 80
  uint flags;                      // 84  MATERIAL_FLAG_*
  uint reserved0;                  // 88
  uint reserved1;                  // 92
};

// ---- light record ---------------------------------------------------------------------------
#define LIGHT_FLAG_DIRECTIONAL  (1u << 0)
#define LIGHT_FLAG_SPOT         (1u << 1)
#define LIGHT_FLAG_POINT        (1u << 2)
#define LIGHT_FLAG_SHADOW       (1u << 3)
#define LIGHT_FLAG_PROJECTOR    (1u << 4)
#define LIGHT_FLAG_AREA         (1u << 5)
#define LIGHT_FLAG_VOLUMETRIC   (1u << 6)
#define LIGHT_FLAG_LOCAL        (1u << 7)   // spot or point: has a position and a range
#define LIGHT_FLAG_CUBE_FACE    (1u << 8)   // a spot that is one cube face of a shadowed point light

// 736 bytes, std140; matrices row_major as the engine stores them (translation in column 3).
struct LightPropertiesGPU {
  vec4 color;                      //   0
  vec4 direction;                  //  16  normalised third axis of the light
  vec4 position;                   //  32
  vec4 up;                         //  48  second axis, not normalised
  vec4 right;                      //  64  first axis, not normalised
  vec2 dimensions;                 //  80  area light width and height
  vec2 reserved;                   //  88
  float intensity;                 //  96
  float range;                     // 100
  float cone_cos;                  // 104  cos of half the cone angle
  float roughness_modifier;        // 108
  int area;                        // 112
  uint flags;                      // 116  LIGHT_FLAG_*
  int projector_index;             // 120  element of LightProjectorSamplers (with LIGHT_FLAG_PROJECTOR)
  float projector_intensity;       // 124
  ivec4 shadowmap_index;           // 128  element of the shadow-map arrays per face
  vec4 cascade_splits;             // 144
  mat4 view;                       // 160
  mat4 projection[4];              // 224
  mat4 view_projection[4];         // 480
};

layout(std140, row_major) uniform MaterialPropertiesDataBuffer {
  MaterialPropertiesGPU materials[MATERIAL_TABLE_SIZE];
};

layout(std140, row_major) uniform LightPropertiesBuffer {
  LightPropertiesGPU lights[LIGHT_LIST_SIZE];
};

// The share of spot light i's light going out along the unit direction d (from the light): its
// cone, fading over the outer tenth of the angle, or for one cube face of a shadowed point light
// (LIGHT_FLAG_CUBE_FACE) every direction of that face (its axis the largest of the face's three)
// and no other, so that the six faces light all round as the point light does, without a seam
// or an overlap.
float spotShare(int i, uint flags, vec3 d) {
  float along = dot(d, normalize(lights[i].direction.xyz));
  if ((flags & LIGHT_FLAG_CUBE_FACE) != 0u) {
    float across = max(abs(dot(d, normalize(lights[i].right.xyz))), abs(dot(d, normalize(lights[i].up.xyz))));
    return along > 0.0 && along >= across ? 1.0 : 0.0;
  }
  float coneCos = lights[i].cone_cos;
  if (along < coneCos) return 0.0;
  return smoothstep(coneCos, mix(coneCos, 1.0, 0.1), along);
}

uniform sampler2D material_textures[MATERIAL_TEXTURE_COUNT];
uniform sampler2DShadow LightShadowmapCmpSamplers[LIGHT_SHADOWMAP_COUNT];
uniform sampler2D LightShadowmapSamplers[LIGHT_SHADOWMAP_COUNT];
uniform sampler2D LightProjectorSamplers[LIGHT_PROJECTOR_COUNT];

// The record of a material-table index; indices outside the table give the default entry 0.
MaterialPropertiesGPU materialGet(int index) {
  return materials[(index >= 0 && index < MATERIAL_TABLE_SIZE) ? index : 0];
}
MaterialPropertiesGPU materialGet(uint index) { return materialGet(int(min(index, 0x7fffffffu))); }

bool materialHasFlag(MaterialPropertiesGPU m, uint flag) { return (m.flags & flag) != 0u; }

// ---- sampler arrays by a run-time element ----------------------------------------------------
// A switch over constant indices: every case samples one element with a constant index, so the
// driver never needs dynamic indexing of sampler arrays. Elements out of range (and -1) give
// the stated fallback. Gradients are taken by the caller (sampleMaterialTexture below) before
// the switch, so derivatives stay defined even where `slot` differs between neighbouring pixels.

#define MATERIAL_TEXTURE_CASE(i) case i: return textureGrad(material_textures[i], uv, dx, dy);
vec4 sampleMaterialTextureGrad(int slot, vec2 uv, vec2 dx, vec2 dy, vec4 fallback) {
  switch (slot) {
    MATERIAL_TEXTURE_CASE(0) MATERIAL_TEXTURE_CASE(1) MATERIAL_TEXTURE_CASE(2) MATERIAL_TEXTURE_CASE(3)
    MATERIAL_TEXTURE_CASE(4) MATERIAL_TEXTURE_CASE(5) MATERIAL_TEXTURE_CASE(6) MATERIAL_TEXTURE_CASE(7)
    MATERIAL_TEXTURE_CASE(8) MATERIAL_TEXTURE_CASE(9) MATERIAL_TEXTURE_CASE(10) MATERIAL_TEXTURE_CASE(11)
    default: break;
  }
  return fallback;
}
#undef MATERIAL_TEXTURE_CASE

#define MATERIAL_TEXTURE_CASE(i) case i: return textureLod(material_textures[i], uv, lod);
vec4 sampleMaterialTextureLod(int slot, vec2 uv, float lod, vec4 fallback) {
  switch (slot) {
    MATERIAL_TEXTURE_CASE(0) MATERIAL_TEXTURE_CASE(1) MATERIAL_TEXTURE_CASE(2) MATERIAL_TEXTURE_CASE(3)
    MATERIAL_TEXTURE_CASE(4) MATERIAL_TEXTURE_CASE(5) MATERIAL_TEXTURE_CASE(6) MATERIAL_TEXTURE_CASE(7)
    MATERIAL_TEXTURE_CASE(8) MATERIAL_TEXTURE_CASE(9) MATERIAL_TEXTURE_CASE(10) MATERIAL_TEXTURE_CASE(11)
    default: break;
  }
  return fallback;
}
#undef MATERIAL_TEXTURE_CASE

// Fragment stages: implicit derivatives taken at the call site, outside the switch.
#define sampleMaterialTexture(slot, uv, fallback) \
  sampleMaterialTextureGrad((slot), (uv), dFdx(uv), dFdy(uv), (fallback))

// A draw's own textures: a program specialised to a material's texture layout (0texture.fsh with
// MATERIAL_TEXTURE_LAYOUT) is bound with the drawn material's textures at fixed elements of
// "material_textures" (materialBindTextures on the C++ side), so it reads one element with a
// constant index and no switch. `slot`, the record's element, still decides whether the texture
// shows: below 0 (a texture the frame could not place) gives the fallback, as the table read does.
#define MATERIAL_OWN_ALBEDO 0
#define MATERIAL_OWN_EMISSIVE 1
#define MATERIAL_OWN_NORMAL 2
#define MATERIAL_OWN_METALIC_ROUGHNESS 3
vec4 materialOwnTexel(int slot, vec4 texel, vec4 fallback) { return slot >= 0 ? texel : fallback; }
#define sampleMaterialOwnTexture(own, slot, uv, fallback) \
  materialOwnTexel((slot), textureGrad(material_textures[own], (uv), dFdx(uv), dFdy(uv)), (fallback))

// Shadow-map compare at coord.xy with the reference depth coord.z: the compare sampler gives 1
// where the reference lies at or behind the stored depth (occluded, in shadow) and 0 in front
// of it (lit). Elements outside the array give 0 (lit), as the binding layer's fallback map does.
#define SHADOWMAP_CMP_CASE(i) case i: return textureLod(LightShadowmapCmpSamplers[i], coord, 0.0);
float sampleShadowmapCompare(int slot, vec3 coord) {
  switch (slot) {
    SHADOWMAP_CMP_CASE(0) SHADOWMAP_CMP_CASE(1) SHADOWMAP_CMP_CASE(2) SHADOWMAP_CMP_CASE(3)
    SHADOWMAP_CMP_CASE(4) SHADOWMAP_CMP_CASE(5) SHADOWMAP_CMP_CASE(6) SHADOWMAP_CMP_CASE(7)
    SHADOWMAP_CMP_CASE(8) SHADOWMAP_CMP_CASE(9)
    default: break;
  }
  return 0.0;
}
#undef SHADOWMAP_CMP_CASE

// Raw shadow-map depth; elements outside the array read the far plane (1.0).
#define SHADOWMAP_CASE(i) case i: return textureLod(LightShadowmapSamplers[i], uv, 0.0).r;
float sampleShadowmapDepth(int slot, vec2 uv) {
  switch (slot) {
    SHADOWMAP_CASE(0) SHADOWMAP_CASE(1) SHADOWMAP_CASE(2) SHADOWMAP_CASE(3)
    SHADOWMAP_CASE(4) SHADOWMAP_CASE(5) SHADOWMAP_CASE(6) SHADOWMAP_CASE(7)
    SHADOWMAP_CASE(8) SHADOWMAP_CASE(9)
    default: break;
  }
  return 1.0;
}
#undef SHADOWMAP_CASE

// Projected image of a light; elements outside the array give white.
#define PROJECTOR_CASE(i) case i: return textureLod(LightProjectorSamplers[i], uv, 0.0);
vec4 sampleLightProjector(int slot, vec2 uv) {
  switch (slot) {
    PROJECTOR_CASE(0) PROJECTOR_CASE(1) PROJECTOR_CASE(2) PROJECTOR_CASE(3)
    default: break;
  }
  return vec4(1.0);
}
#undef PROJECTOR_CASE

// ---- transform record -----------------------------------------------------------------------
// 528 bytes, std140, row_major: a drawing node's matrices and its pass camera. The surface
// materials read it as "TransformParamsBuffer" (<shaders/materials/material_inputs.glsl>); node
// texts declare that block themselves.
struct EntityTransformParams {
  mat4 mWorld;                    //   0  world matrix of the drawing node
  mat4 mView;                     //  64  camera view matrix
  mat4 mWorldInvTranspose;        // 128  transpose of the inverse of mWorld (normals)
  mat4 mModelView;                // 192  view x world
  mat4 mModelViewInvTranspose;    // 256
  mat4 mProjection;               // 320
  mat4 mReserved;                 // 384
  mat4 mCameraWorld;              // 448  Geometry pass only
  vec3 cameraPosition;            // 512
  float padding;                  // 524
};

// ---- vertex index ---------------------------------------------------------------------------
// The index of the vertex being processed, for reading the attribute buffers by hand
// (docs/SHADERS.md, "Vertex data"). Only meaningful in vertex stages.
#define SYS_VertexIndex (uint(gl_VertexIndex))
#define SYS_InstanceIndex (uint(gl_InstanceIndex))

// ---- small helpers --------------------------------------------------------------------------
#ifndef M_PI
#define M_PI 3.14159265358979323846
#endif

float saturate(float v) { return clamp(v, 0.0, 1.0); }
vec3 saturate(vec3 v) { return clamp(v, vec3(0.0), vec3(1.0)); }

// Element `face` of the light's shadow-map indices (faces 0..3; others give -1).
int lightShadowmapIndex(LightPropertiesGPU light, int face) {
  if (face < 0 || face > 3) return -1;
  return light.shadowmap_index[face];
}

#endif  // MATERIALS_COMMONS_GLSL
