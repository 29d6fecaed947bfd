#version 460
// Vertex stage of "flat", "wireframe" and "flat_infinite_plane": the geometry's own vertices,
// placed by the instance transform of gl_InstanceIndex (see surface_vertex.glsl).
#define PLACEMENT_INSTANCE_TRANSFORM 1
#include <shaders/materials/surface_vertex.glsl>
