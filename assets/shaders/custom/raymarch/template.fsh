#version 460
// Custom ray-marcher template: a sphere standing on a ground plane, sphere-traced inside the
// node's unit box (-0.5 .. 0.5 on each axis of the node's space) and written into the G-buffer
// like a surface. Copy this file and change `sceneDistance` to march another distance field.
//
// Vertex stage: shaders/materials/0texture.vsh (the box's faces). Defines:
//   DEFERRED_PASS          write the G-buffer targets (albedo, normal, material and tags, emissive)
//   SHADOWMAP_PASS         write depth only (the pass's camera is the light)
//   RAYMARCH_OUTPUT_DEPTH  write the hit's depth; without it the hits are tested against the
//                          scene depth "sDepth" and the depth buffer is left as it is
// Inputs:
//   "RaymarchParamsBuffer"          function origin and scale (node space to field space:
//                                   q = p * scale + origin), Param1..4, clamp to volume, show
//                                   bounding box, trace inside, the clip planes, texture flips,
//                                   the gradient's row in "s_Gradients" (-1 none)
//   "TransformParamsBuffer"         the node's world matrix and its inverse (mReserved), the
//                                   camera's view, projection, world matrix and position
//   "BaseMaterialPropertiesBuffer"  the box's entry in the material table (colour, roughness,
//                                   metalness, emission) and the node's tag mask
//   "sImage1"                       the ground's texture (white without one), tiled once per unit
//   "s_Gradients"                   the sphere's colour from top to bottom when a gradient is set
//   "sDepth"                        the G-buffer depth, without RAYMARCH_OUTPUT_DEPTH
//   "InstanceTransformBuffer"       with MATERIAL_INSTANCE_ID_VARYING (the node draws a linked
//                                   instance set): each box is marched in its own instance's
//                                   space, so every instance shows the whole scene
// Param1 grows the sphere (0.05 per unit, radius 0.3 at 0), Param2 raises the ground (0.05 per
// unit, at -0.4 at 0); Param3, Param4, "sImage2" and the instance origin are not used by this
// scene. "trace_inside" needs nothing here: the march starts where the ray enters the box, or at
// the camera when it is inside.
#if defined(DEFERRED_PASS)
#define GBUFFER_OUTPUTS 1
#endif
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>
#include <shaders/materials/material_inputs.glsl>

#note rename Param1 Sphere radius
#note rename Param2 Ground height

layout(location = 0) in vec3 v_world_position;
layout(location = 1) in vec3 v_local_position;
layout(location = 2) in vec3 v_world_normal;
layout(location = 3) in vec3 v_local_normal;
layout(location = 4) in vec2 v_uv0;
layout(location = 5) in vec4 v_color;

layout(std140) uniform RaymarchParamsBuffer {
  vec3 function_scale;
  int show_bounding_box;
  vec3 function_origin;
  int clamp_to_volume;
  vec4 params;
  int use_instance_origin;
  int texture1_flip_y;
  int texture2_flip_y;
  int gradient_row;
  vec4 near_far;  // near, far, 2 near far, far - near
  int trace_inside;
} raymarch;

#ifdef MATERIAL_INSTANCE_ID_VARYING
layout(location = 10) flat in uint v_instance_id;
struct RaymarchInstanceRows {
  vec4 m0;
  vec4 m1;
  vec4 m2;
};
layout(std430) readonly buffer InstanceTransformBuffer { RaymarchInstanceRows raymarch_instances[]; };
// Node space to the drawn instance's space.
mat4 nodeToInstance() {
  RaymarchInstanceRows r = raymarch_instances[v_instance_id];
  return inverse(transpose(mat4(r.m0, r.m1, r.m2, vec4(0.0, 0.0, 0.0, 1.0))));
}
#else
mat4 nodeToInstance() { return mat4(1.0); }
#endif

uniform sampler2D sImage1;
uniform sampler2D s_Gradients;
#ifndef RAYMARCH_OUTPUT_DEPTH
#ifdef DEFERRED_PASS
uniform sampler2D sDepth;
#endif
#endif

const int kMaxSteps = 160;
const float kHitEpsilon = 0.0005;

float sphereRadius() { return max(0.3 + 0.05 * raymarch.params.x, 0.0); }
float groundHeight() { return -0.4 + 0.05 * raymarch.params.y; }

// Signed distance in field space; `material` is 0 for the sphere and 1 for the ground.
float sceneDistance(vec3 q, out int material) {
  float sphere = length(q) - sphereRadius();
  float ground = q.y - groundHeight();
  material = sphere < ground ? 0 : 1;
  return min(sphere, ground);
}

vec3 fieldPoint(vec3 local) { return local * raymarch.function_scale + raymarch.function_origin; }

// The field's gradient at a node-space point, as a node-space normal.
vec3 fieldNormal(vec3 local) {
  const vec2 e = vec2(0.0005, 0.0);
  int m;
  vec3 g = vec3(sceneDistance(fieldPoint(local + e.xyy), m) - sceneDistance(fieldPoint(local - e.xyy), m),
                sceneDistance(fieldPoint(local + e.yxy), m) - sceneDistance(fieldPoint(local - e.yxy), m),
                sceneDistance(fieldPoint(local + e.yyx), m) - sceneDistance(fieldPoint(local - e.yyx), m));
  return normalize(g);
}

// Entry and exit of the ray with the unit box; entry > exit when it misses.
vec2 boxInterval(vec3 origin, vec3 direction) {
  vec3 inv = 1.0 / direction;
  vec3 t0 = (vec3(-0.5) - origin) * inv;
  vec3 t1 = (vec3(0.5) - origin) * inv;
  vec3 tMin = min(t0, t1), tMax = max(t0, t1);
  return vec2(max(max(tMin.x, tMin.y), tMin.z), min(min(tMax.x, tMax.y), tMax.z));
}

float clipDepth(vec3 worldPosition) {
  vec4 clip = transform.mProjection * (transform.mView * vec4(worldPosition, 1.0));
  return clip.z / clip.w;
}

void main() {
  // Every input is read, so the vertex stage's outputs all have a reader.
  vec3 faceWorld = v_world_position;
  vec3 faceNormal = normalize(v_world_normal);
  vec3 boxColour = v_color.rgb * (0.5 + 0.5 * abs(v_local_normal)) * (0.75 + 0.25 * v_uv0.x);
  boxColour *= 0.5 + 0.5 * clamp(abs(v_local_position.y) * 2.0, 0.0, 1.0);

  // The ray in world space: from the camera through this fragment of the box's face, or along
  // the camera's axis for an orthographic camera (a directional light's shadow map).
  // Both rays are made and one is selected: no branch tests the parameters alone (see the note
  // at the end of this file).
  bvec3 orthographic = bvec3(transform.mProjection[3][3] == 1.0);
  vec3 rayDirection = mix(normalize(faceWorld - transform.cameraPosition),
                          normalize(transform.mCameraWorld[2].xyz), orthographic);  // the third axis
  vec3 rayOrigin = mix(transform.cameraPosition, faceWorld - rayDirection * raymarch.near_far.y, orthographic);

  // The same ray in node space (in the instance's space when instanced): t keeps measuring world
  // distance.
  mat4 toInstance = nodeToInstance();
  vec3 origin = (toInstance * (transform.mReserved * vec4(rayOrigin, 1.0))).xyz;
  vec3 direction = mat3(toInstance) * (mat3(transform.mReserved) * rayDirection);
  vec2 box = boxInterval(origin, direction);
  float tStart = max(box.x, 0.0);
  float tEnd = mix(raymarch.near_far.y, box.y, raymarch.clamp_to_volume != 0);
  // A field distance becomes a safe step along t through the node and field scales.
  vec3 fieldScale = abs(raymarch.function_scale);
  float stepScale = 1.0 / max(length(direction) * max(max(fieldScale.x, fieldScale.y), fieldScale.z), 1e-6);

  float t = tStart;
  bool hit = false;
  int material = 0;
  for (int i = 0; i < kMaxSteps && t <= tEnd; ++i) {
    float d = sceneDistance(fieldPoint(origin + direction * t), material) * stepScale;
    if (d < kHitEpsilon * max(t, 1.0)) {
      hit = true;
      break;
    }
    t += d;
  }

  vec3 local = origin + direction * t;
  vec3 worldPosition = rayOrigin + rayDirection * t;
  // A miss is dropped, or shows the box itself, faintly, where the field has no surface.
  if (!any(bvec2(hit, raymarch.show_bounding_box != 0))) discard;
  worldPosition = mix(faceWorld, worldPosition, bvec3(hit));
  float depth = clipDepth(worldPosition);

#if defined(DEFERRED_PASS) && !defined(RAYMARCH_OUTPUT_DEPTH)
  // No depth of our own: keep behind what the scene already drew.
  if (depth > texelFetch(sDepth, ivec2(gl_FragCoord.xy), 0).r) discard;
#endif
#ifdef RAYMARCH_OUTPUT_DEPTH
  gl_FragDepth = clamp(depth, 0.0, 1.0);
#endif

#ifdef DEFERRED_PASS
  int materialIndex = base_material.material_index;
  MaterialPropertiesGPU m = materialGet(materialIndex);
  vec3 albedo = m.diffuse * base_material.color_factor.rgb;
  vec3 worldNormal = faceNormal;
  if (hit) {
    worldNormal = normalize(mat3(transform.mWorldInvTranspose) * (transpose(mat3(toInstance)) * fieldNormal(local)));
    if (material == 1) {
      vec2 uv = fract(fieldPoint(local).xz + 0.5);
      if (raymarch.texture1_flip_y != 0) uv.y = 1.0 - uv.y;
      albedo *= texture(sImage1, uv).rgb;
    } else if (raymarch.gradient_row >= 0) {
      float row = (float(raymarch.gradient_row) + 0.5) / float(textureSize(s_Gradients, 0).y);
      float along = clamp(0.5 - fieldPoint(local).y / max(2.0 * sphereRadius(), 1e-4), 0.0, 1.0);
      albedo *= texture(s_Gradients, vec2(along, row)).rgb;
    }
  } else {
    albedo *= boxColour * 0.25;
  }
  gbufferWrite(albedo, worldNormal, m.metalness, m.roughness, m.emissive * m.emissive_factor, materialIndex,
               base_material.tag_mask);
#endif
}

// Note on branches: the CPU Vulkan driver (lavapipe) specialises a fragment shader for the values
// of the parameters that alone decide a branch, and the release in Debian 12 (Mesa 22.3) compiles
// such a shader again, without freeing the last one, every time its pipeline is bound when the
// specialisation pays (about 1 MB a draw in the shadow pass). The ray's set-up and the miss test,
// which every pass runs, therefore select (mix with a boolean selector) rather than branch.
