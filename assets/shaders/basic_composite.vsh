#version 460
// Full-screen quad of the screen passes that address their sources by pixel (gl_FragCoord):
// the unit quad through the quad matrices of "BasicDeferredParamsBuffer". It hands the fragment
// stage nothing but the position.
//
// Inputs:
//   "VTXCoords"                  the quad's corners (3 floats per vertex)
//   "BasicDeferredParamsBuffer"  quad_view and quad_projection (the camera-less block)
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>

layout(std430) readonly buffer VTXCoords { float coords[]; };

void main() {
  uint i = SYS_VertexIndex;
  vec3 p = vec3(coords[3u * i], coords[3u * i + 1u], coords[3u * i + 2u]);
  gl_Position = basic.quad_projection * (basic.quad_view * vec4(p, 1.0));
}
