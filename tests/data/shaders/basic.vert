#version 460
#include "common.glsl"

layout(std430) readonly buffer VTXCoords { float coords[]; };

out vec2 v_uv;

void main() {
  uint i = uint(gl_VertexIndex);
  vec3 p = vec3(coords[i * 3], coords[i * 3 + 1], coords[i * 3 + 2]);
  v_uv = p.xy;
  gl_Position = vec4(p * fixtureScale(), 1.0);
}
