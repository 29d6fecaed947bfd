#version 460
// Vertex stage of "flat_ribbon_particle": a ribbon per particle through its recorded positions
// (see surface_vertex.glsl).
#define PLACEMENT_RIBBON_PARTICLE 1
#include <shaders/materials/surface_vertex.glsl>
