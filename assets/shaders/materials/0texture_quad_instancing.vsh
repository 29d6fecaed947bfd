#version 460
// Vertex stage of "flat_quad_instancing": a camera-facing quad per particle, 128 per instance
// (see surface_vertex.glsl).
#define PLACEMENT_QUAD_INSTANCING 1
#include <shaders/materials/surface_vertex.glsl>
