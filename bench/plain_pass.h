#pragma once
// The reference the GPU benchmarks stand beside: a full-screen triangle (kFullScreenVertex, uv 0..1
// across the picture) whose fragment program samples one texture (kSampleFragment, "sSource").
// A pass's time over this one's is its cost over a plain full-screen pass.
inline const char* const kFullScreenVertex = R"(#version 460
layout(location = 0) out vec2 uv;
void main() {
  vec2 p = vec2((gl_VertexIndex & 1) * 4 - 1, (gl_VertexIndex & 2) * 2 - 1);
  uv = p * 0.5 + 0.5;
  gl_Position = vec4(p, 0.5, 1.0);
}
)";
inline const char* const kSampleFragment = R"(#version 460
uniform sampler2D sSource;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 outColor;
void main() { outColor = texture(sSource, uv); }
)";
