#version 460
// The reference compute pass of the benchmarks: every texel of "imTarget" gets its own uv, in
// 8 x 8 tiles with the partial tiles at the edges bounds-checked. OUTPUT_FORMAT is the target's
// storage format ("r16f", "rgba8", ...).
layout(local_size_x = 8, local_size_y = 8) in;
layout(OUTPUT_FORMAT) uniform writeonly image2D imTarget;
void main() {
  ivec2 size = imageSize(imTarget);
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= size.x || p.y >= size.y) return;
  imageStore(imTarget, p, vec4((vec2(p) + 0.5) / vec2(size), 0.0, 1.0));
}
