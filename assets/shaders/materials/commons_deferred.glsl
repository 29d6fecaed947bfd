// Shared declarations of the deferred passes and of the shaders that write or read the G-buffer:
// the camera blocks, the scene shading record, the per-draw material block and the one encoding
// of the G-buffer targets. Include <shaders/materials/commons.glsl> first.
//
// Inputs declared here (each is dropped from a stage that does not use it):
//   "DeferredParams"               384 bytes: the current renderer's cameras and the target size,
//                                  added to every deferred compute dispatch.
//   BasicDeferredParams            the 224-byte record of "BasicDeferredParamsBuffer" (quad
//                                  matrices and one camera, for full-screen draws); the block
//                                  is in <shaders/materials/basic_deferred_params.glsl>.
//   "DeferredCompositeSetupBuffer" 112 bytes: the scene player's shading settings.
//   "BaseMaterialPropertiesBuffer"  36 bytes: colour factor, material-table index and tag mask of
//                                  the surface being drawn.
//
// G-buffer (see docs/SHADERS.md, "The G-buffer"):
//   colour 0  rgba16f  "txtDeferredColor"       albedo rgb, alpha 1
//   colour 1  r32ui    "txtDeferredNormalAttribute"  world normal, octahedral 15 + 15 bits;
//                      bit 31 set (cleared value 0x80000000) means no surface was drawn here
//   colour 2  rgba16ui "txtDeferredMetalnessRoughnessMaterialTags"
//                      r metalness unorm8 (bits 0..7), tag mask bits 16..23 (8..15),
//                      g roughness unorm8 (bits 0..7), tag mask bits 24..31 (8..15),
//                      b material-table index (bits 0..9) and surface bits (10..15),
//                      a tag mask bits 0..15 of the drawing node
//   colour 3  rgba16f  "txtDeferredEmissive"    emissive rgb (factor applied), alpha 0

#ifndef MATERIALS_COMMONS_DEFERRED_GLSL
#define MATERIALS_COMMONS_DEFERRED_GLSL

// ---- blocks ---------------------------------------------------------------------------------

layout(std140, row_major) uniform DeferredParams {
  mat4 projection;            //   0  camera projection
  mat4 world;                 //  64  camera world matrix (camera to world)
  mat4 previous_world;        // 128  previous frame's camera world matrix
  mat4 inverse_view;          // 192  inverse of the camera's view matrix
  mat4 previous_view;         // 256  previous frame's view matrix (world to camera)
  vec3 camera_position;       // 320
  float reserved;             // 332
  vec4 projection_params;     // 336  (2 t a, 2 t, t a, t), t = tan(fov / 2), a = w / h
  vec4 near_far;              // 352  (near, far, 2 near far, far - near)
  vec4 target_size;           // 368  (w, h, 1 / w, 1 / h)
} deferred;

// The record of "BasicDeferredParamsBuffer" (224 bytes; the block itself is declared by
// <shaders/materials/basic_deferred_params.glsl> for the passes that read it as `basic`, and by
// node texts that name it their own way).
struct BasicDeferredParams {
  mat4 mModelview;            //   0  quad view: identity translated by -1 in z
  mat4 world;                 //  64  camera world matrix (identity without a camera)
  mat4 mProjection;           // 128  quad projection: maps the unit quad onto the viewport, y flipped
  vec4 near_far;              // 192  (near, far, 2 near far, far - near); (0, 1, 0, 1) without
  vec4 camera_position;       // 208  (x, y, z, 1); zero without a camera
};

layout(std140) uniform DeferredCompositeSetupBuffer {
  vec4 ambient;                        //   0
  vec4 fill;                           //  16
  vec4 fog_color;                      //  32
  float fog_range;                     //  48
  float fog_height;                    //  52
  float fog_height_density;            //  56
  float vx_occlusion_strength;         //  60
  float ssao_specular_from_diffuse;    //  64
  float vx_illumination_strength;      //  68
  float vx_illumination_base_strength; //  72
  float ssr_strength;                  //  76
  float ssao_intensity;                //  80
  float volumetric_fog_strength;       //  84
  float volumetric_fog_intensity;      //  88
  float rt_strength;                   //  92
  float envmap_intensity;              //  96
  float new_frame_blend_factor;        // 100
  float neighborhood_clamp_gamma;      // 104
  int blend_mode;                      // 108  0 .. 2
} shading;

layout(std140) uniform BaseMaterialPropertiesBuffer {
  vec4 color_factor;          //  0
  int base_param0;            // 16
  int base_param1;            // 20
  int base_param2;            // 24
  int material_index;         // 28  entry of the material table
  uint tag_mask;              // 32  tag bits of the drawing node
} base_material;

// ---- depth and view space -------------------------------------------------------------------
// linearizeDepth, viewPositionFromPlane, viewPositionFromUV, uvFromViewPosition: the one
// description of the cameras' view space that every pass rebuilding positions from depth uses.
#include <shaders/materials/view_space.glsl>

// ---- normal (colour 1, r32ui) ---------------------------------------------------------------
#define GBUFFER_NORMAL_EMPTY 0x80000000u

vec2 octWrap(vec2 v) { return (1.0 - abs(v.yx)) * vec2(v.x >= 0.0 ? 1.0 : -1.0, v.y >= 0.0 ? 1.0 : -1.0); }

// A unit normal to 30 bits: octahedral x in bits 0..14, y in bits 15..29; bits 30 and 31 stay 0.
uint gbufferEncodeNormal(vec3 n) {
  n /= max(abs(n.x) + abs(n.y) + abs(n.z), 1e-20);
  vec2 e = n.z >= 0.0 ? n.xy : octWrap(n.xy);
  uvec2 q = uvec2(round(clamp(e * 0.5 + 0.5, 0.0, 1.0) * 32767.0));
  return q.x | (q.y << 15);
}

vec3 gbufferDecodeNormal(uint v) {
  vec2 e = vec2(float(v & 0x7fffu), float((v >> 15) & 0x7fffu)) / 32767.0 * 2.0 - 1.0;
  vec3 n = vec3(e, 1.0 - abs(e.x) - abs(e.y));
  if (n.z < 0.0) n.xy = octWrap(n.xy);
  return normalize(n);
}

// False where no surface was drawn (the cleared value).
bool gbufferHasSurface(uint v) { return (v & GBUFFER_NORMAL_EMPTY) == 0u; }

// ---- metalness, roughness, material, tags (colour 2, rgba16ui) ------------------------------
#define GBUFFER_MATERIAL_INDEX_MASK 0x03ffu
// Surface bits in channel b above the material index.
#define GBUFFER_SURFACE_RAYTRACE           (1u << 15)  // the ray tracer traces this pixel
#define GBUFFER_SURFACE_FLAT               (1u << 14)  // unlit: albedo shown as it is
#define GBUFFER_SURFACE_TERMINATE_RAYTRACE (1u << 13)  // rays that hit it stop there
#define GBUFFER_SURFACE_SSR                (1u << 12)  // screen-space reflections
#define GBUFFER_SURFACE_SHADOW_RECEIVE     (1u << 11)
#define GBUFFER_SURFACE_TRANSPARENT        (1u << 10)

// The surface bits a material asks for. Ray tracing: reflective or transparent materials.
uint gbufferSurfaceBits(MaterialPropertiesGPU m) {
  uint bits = 0u;
  if ((m.flags & (MATERIAL_FLAG_REFLECTIVE | MATERIAL_FLAG_TRANSPARENT)) != 0u) bits |= GBUFFER_SURFACE_RAYTRACE;
  if ((m.flags & MATERIAL_FLAG_FLAT) != 0u) bits |= GBUFFER_SURFACE_FLAT;
  if ((m.flags & MATERIAL_FLAG_TERMINATE_RAYTRACE) != 0u) bits |= GBUFFER_SURFACE_TERMINATE_RAYTRACE;
  if ((m.flags & MATERIAL_FLAG_SSR) != 0u) bits |= GBUFFER_SURFACE_SSR;
  if ((m.flags & MATERIAL_FLAG_SHADOW_RECEIVE) != 0u) bits |= GBUFFER_SURFACE_SHADOW_RECEIVE;
  if ((m.flags & MATERIAL_FLAG_TRANSPARENT) != 0u) bits |= GBUFFER_SURFACE_TRANSPARENT;
  return bits;
}

// All 32 tag bits fit: metalness and roughness keep 8 bits each and share their channels with the
// upper half of the mask.
uvec4 gbufferEncodeMaterialTags(float metalness, float roughness, int materialIndex, uint surfaceBits, uint tagMask) {
  uvec2 mr = uvec2(round(clamp(vec2(metalness, roughness), 0.0, 1.0) * 255.0));
  mr |= uvec2((tagMask >> 16u) & 0xffu, tagMask >> 24u) << 8u;
  uint b = (uint(max(materialIndex, 0)) & GBUFFER_MATERIAL_INDEX_MASK) | (surfaceBits & 0xfc00u);
  return uvec4(mr, b, tagMask & 0xffffu);
}

float gbufferMetalness(uvec4 v) { return float(v.r & 0xffu) / 255.0; }
float gbufferRoughness(uvec4 v) { return float(v.g & 0xffu) / 255.0; }
int gbufferMaterialIndex(uvec4 v) { return int(v.b & GBUFFER_MATERIAL_INDEX_MASK); }
uint gbufferSurfaceFlags(uvec4 v) { return v.b & 0xfc00u; }
uint gbufferTags(uvec4 v) { return (v.a & 0xffffu) | ((v.r & 0xff00u) << 8u) | ((v.g & 0xff00u) << 16u); }
bool gbufferWantsRaytrace(uvec4 v) { return (v.b & GBUFFER_SURFACE_RAYTRACE) != 0u; }

// ---- writing the G-buffer -------------------------------------------------------------------
// A fragment stage of the Deferred pass defines GBUFFER_OUTPUTS before the include to get the
// four outputs and gbufferWrite.
#ifdef GBUFFER_OUTPUTS
layout(location = 0) out vec4 gbuffer_albedo;
layout(location = 1) out uint gbuffer_normal;
layout(location = 2) out uvec4 gbuffer_material_tags;
layout(location = 3) out vec4 gbuffer_emissive;

void gbufferWrite(vec3 albedo, vec3 worldNormal, float metalness, float roughness, vec3 emissive, int materialIndex,
                  uint tagMask) {
  MaterialPropertiesGPU m = materialGet(materialIndex);
  gbuffer_albedo = vec4(albedo, 1.0);
  gbuffer_normal = gbufferEncodeNormal(worldNormal);
  gbuffer_material_tags = gbufferEncodeMaterialTags(metalness, roughness, materialIndex, gbufferSurfaceBits(m), tagMask);
  gbuffer_emissive = vec4(emissive, 0.0);
}
#endif

#endif  // MATERIALS_COMMONS_DEFERRED_GLSL
