#version 460
// Full-screen quad of the deferred light pass: the unit quad through the quad matrices of
// "BasicDeferredParamsBuffer", passing on each corner's view ray.
//
// Inputs:
//   "VTXCoords"                   the quad's corners (3 floats per vertex)
//   "VTXDeferredProjectionPlane"  the view-space ray of each corner on the image plane at
//                                 distance 1 (3 floats per vertex)
//   "BasicDeferredParamsBuffer"   the quad matrices mModelview and mProjection
//   sEnviromentMap                (ENVIRONMENT_FACES) the light pass's environment cube
//
// ENVIRONMENT_FACES (the light pass's variants, deferred/lights.cpp): each corner also passes on
// the texel of each face of the cube's smallest level (1 x 1), read at the face's centre, so
// that the fragment stage filters that level along a normal from six constants instead of a cube
// read per pixel (the faces in the order +x, -x, +y, -y, +z, -z).
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>
#include <shaders/materials/basic_deferred_params.glsl>

layout(std430) readonly buffer VTXCoords { float coords[]; };
layout(std430) readonly buffer VTXDeferredProjectionPlane { float plane[]; };

layout(location = 0) out vec3 vViewRay;
#ifdef ENVIRONMENT_FACES
uniform samplerCube sEnviromentMap;
layout(location = 1) flat out vec3 vEnvironmentFaces[6];
#endif

void main() {
  uint i = SYS_VertexIndex;
  vec3 p = vec3(coords[3u * i], coords[3u * i + 1u], coords[3u * i + 2u]);
  vViewRay = vec3(plane[3u * i], plane[3u * i + 1u], plane[3u * i + 2u]);
  gl_Position = basic.mProjection * (basic.mModelview * vec4(p, 1.0));
#ifdef ENVIRONMENT_FACES
  float last = max(float(textureQueryLevels(sEnviromentMap)) - 1.0, 0.0);
  vEnvironmentFaces[0] = textureLod(sEnviromentMap, vec3(1.0, 0.0, 0.0), last).rgb;
  vEnvironmentFaces[1] = textureLod(sEnviromentMap, vec3(-1.0, 0.0, 0.0), last).rgb;
  vEnvironmentFaces[2] = textureLod(sEnviromentMap, vec3(0.0, 1.0, 0.0), last).rgb;
  vEnvironmentFaces[3] = textureLod(sEnviromentMap, vec3(0.0, -1.0, 0.0), last).rgb;
  vEnvironmentFaces[4] = textureLod(sEnviromentMap, vec3(0.0, 0.0, 1.0), last).rgb;
  vEnvironmentFaces[5] = textureLod(sEnviromentMap, vec3(0.0, 0.0, -1.0), last).rgb;
#endif
}
