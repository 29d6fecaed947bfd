#version 460
// The reference of the mirror benchmark: copies every 32-bit word of "CopySource" into
// "CopyDestination", one word an invocation, reading and writing nothing else.
layout(local_size_x = 64) in;
layout(std430) readonly buffer CopySource { uint source[]; };
layout(std430) writeonly buffer CopyDestination { uint destination[]; };
void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i < uint(destination.length()) && i < uint(source.length())) destination[i] = source[i];
}
