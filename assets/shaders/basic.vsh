#version 460
// Full-screen quad that hands its uv on: for screen passes that address their sources by a
// texture coordinate rather than by pixel. The unit quad goes through the quad matrices of
// "BasicDeferredParamsBuffer" (DrawQuad binds the default ones). The quad's v runs against the
// target's rows, so it is flipped here: uv (0, 0) is row 0, column 0 of a source the size of the
// target, uv equals gl_FragCoord.xy / size, and a source read at uv is copied in place.
//
// Inputs:
//   "VTXCoords"                  the quad's corners (3 floats per vertex)
//   "VTXUV0"                     the quad's uv (2 floats per vertex)
//   "BasicDeferredParamsBuffer"  quad_view and quad_projection (the camera-less block)
// Output: uv, location 0 (v flipped as above).
layout(std430) readonly buffer VTXCoords { float coords[]; };
layout(std430) readonly buffer VTXUV0 { float uv0[]; };

layout(std140, row_major) uniform BasicDeferredParamsBuffer {
  mat4 quad_view;
  mat4 world;
  mat4 quad_projection;
  vec4 near_far;
  vec4 camera_position;
} basic;

layout(location = 0) out vec2 uv;

void main() {
  uint i = uint(gl_VertexIndex);
  vec3 p = vec3(coords[3u * i], coords[3u * i + 1u], coords[3u * i + 2u]);
  uv = vec2(uv0[2u * i], 1.0 - uv0[2u * i + 1u]);
  gl_Position = basic.quad_projection * (basic.quad_view * vec4(p, 1.0));
}
