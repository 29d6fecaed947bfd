#version 460
// Full-screen quad of the deferred light pass: the unit quad through the quad matrices of
// "BasicDeferredParamsBuffer", passing on each corner's view ray.
//
// Inputs:
//   "VTXCoords"                   the quad's corners (3 floats per vertex)
//   "VTXDeferredProjectionPlane"  the view-space ray of each corner on the image plane at
//                                 distance 1 (3 floats per vertex)
//   "BasicDeferredParamsBuffer"   the quad matrices mModelview and mProjection
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>
#include <shaders/materials/basic_deferred_params.glsl>

layout(std430) readonly buffer VTXCoords { float coords[]; };
layout(std430) readonly buffer VTXDeferredProjectionPlane { float plane[]; };

layout(location = 0) out vec3 vViewRay;

void main() {
  uint i = SYS_VertexIndex;
  vec3 p = vec3(coords[3u * i], coords[3u * i + 1u], coords[3u * i + 2u]);
  vViewRay = vec3(plane[3u * i], plane[3u * i + 1u], plane[3u * i + 2u]);
  gl_Position = basic.mProjection * (basic.mModelview * vec4(p, 1.0));
}
