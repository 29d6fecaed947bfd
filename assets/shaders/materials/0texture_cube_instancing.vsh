#version 460
// Vertex stage of "flat_cube_instancing": a small mesh per particle, 128 per instance
// (see surface_vertex.glsl).
#define PLACEMENT_CUBE_INSTANCING 1
#include <shaders/materials/surface_vertex.glsl>
