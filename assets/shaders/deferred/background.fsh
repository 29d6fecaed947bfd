#version 460
// The background of the deferred light pass: what lies behind the scene along the view ray, on
// the pixels no G-buffer writer drew (the light pass draws it in the same rendering instance as
// its shading, each draw under its side of the G-buffer's drawn-surface stencil bit). The same
// value the light program writes where the G-buffer holds no surface: the environment cube at
// its full size (the fog colour for a cube of one texel a face), alpha 0.
//
// Inputs:
//   "BasicDeferredParamsBuffer"     camera world matrix (the view ray into world space)
//   "DeferredCompositeSetupBuffer"  fog colour
//   sEnviromentMap                  environment cube
//
// Variants: FOG_BACKGROUND (no environment cube, or one of one texel a face): the fog colour
// everywhere, no cube bound.
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>
#include <shaders/materials/basic_deferred_params.glsl>

#ifndef FOG_BACKGROUND
uniform samplerCube sEnviromentMap;
#endif

layout(location = 0) in vec3 vViewRay;
layout(location = 0) out vec4 outColor;

void main() {
#ifdef FOG_BACKGROUND
  // The ray is read all the same: the quad's vertex stage writes it.
  outColor = vec4(shading.fog_color.rgb, 0.0 * vViewRay.z);
#else
  vec3 ray = normalize(mat3(basic.world) * viewPositionFromPlane(vViewRay, 1.0));
  outColor = vec4(textureLod(sEnviromentMap, ray, 0.0).rgb, 0.0);
#endif
}
