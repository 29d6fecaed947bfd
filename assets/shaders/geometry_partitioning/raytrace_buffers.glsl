// The ray tracer's partition buffers for the programs that read the frame's triangles from a
// spliced snippet (emitters and modifiers that find faces): the blocks of partition_common.glsl,
// read only, bound by the consumer as the ray tracer binds them.

#ifndef GEOMETRY_PARTITIONING_RAYTRACE_BUFFERS_GLSL
#define GEOMETRY_PARTITIONING_RAYTRACE_BUFFERS_GLSL

#include <shaders/geometry_partitioning/partition_common.glsl>

#endif  // GEOMETRY_PARTITIONING_RAYTRACE_BUFFERS_GLSL
