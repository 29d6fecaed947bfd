#version 460
// Half-resolution depth: each pixel of the half-size target keeps the NEAREST (smallest) of the
// four full-resolution depths it covers, texels (2x, 2y) to (2x + 1, 2y + 1). Keeping the
// nearest means a surface one full-resolution pixel wide still shows at half resolution, so
// the rays the ray tracer starts there leave from the surface in front, never from behind it.
// Texels past the source's edge (odd sizes) are clamped to the last row and column.
//
// Inputs:
//   "sDepth"  the full-resolution depth (0 near .. 1 far), nearest clamp sampler
// Output: gl_FragDepth (the target is cleared to 1.0 and the depth test is less-or-equal, so
// every fragment writes).
uniform sampler2D sDepth;

void main() {
  ivec2 size = textureSize(sDepth, 0);
  ivec2 p = ivec2(gl_FragCoord.xy) * 2;
  float d = 1.0;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) d = min(d, texelFetch(sDepth, min(p + ivec2(x, y), size - 1), 0).r);
  gl_FragDepth = d;
}
