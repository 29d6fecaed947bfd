#include "fx/scene/depth_copy.h"

#include "engine/pipeline/program_library.h"

namespace {
constexpr const char* kCopyVertex = R"(#version 460
void main() {
  vec2 p = vec2((gl_VertexIndex & 1) * 4 - 1, (gl_VertexIndex & 2) * 2 - 1);
  gl_Position = vec4(p, 0.5, 1.0);
}
)";
constexpr const char* kCopyFragment = R"(#version 460
uniform sampler2D sTextureDepth;
void main() {
  gl_FragDepth = texelFetch(sTextureDepth, ivec2(gl_FragCoord.xy), 0).r;
}
)";
}  // namespace

ShaderProgram* drawnDepthCopyProgram() {
  return programLibraryText("fx:DrawnDepthCopy", kCopyVertex, kCopyFragment);
}
