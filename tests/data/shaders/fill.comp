#version 460
layout(local_size_x = 8, local_size_y = 8) in;

layout(rgba16f) uniform writeonly image2D outImage;
layout(std430) readonly buffer FillParams { vec4 color; };

void main() {
  vec4 c = color;
#ifdef VARIANT
  c *= float(VARIANT);
#endif
  imageStore(outImage, ivec2(gl_GlobalInvocationID.xy), c);
}
