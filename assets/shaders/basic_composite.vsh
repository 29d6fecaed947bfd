#version 460
// Full-screen quad of the screen passes that address their sources by pixel (gl_FragCoord):
// the unit quad through the quad matrices of "BasicDeferredParamsBuffer". It hands the fragment
// stage nothing but the position.
//
// Inputs:
//   "VTXCoords"                  the quad's corners (3 floats per vertex)
//   "BasicDeferredParamsBuffer"  the quad matrices mModelview and mProjection (the camera-less block)
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>
#include <shaders/materials/basic_deferred_params.glsl>

layout(std430) readonly buffer VTXCoords { float coords[]; };

void main() {
  uint i = SYS_VertexIndex;
  vec3 p = vec3(coords[3u * i], coords[3u * i + 1u], coords[3u * i + 2u]);
  gl_Position = basic.mProjection * (basic.mModelview * vec4(p, 1.0));
}
