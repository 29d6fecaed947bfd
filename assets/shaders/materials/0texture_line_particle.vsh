#version 460
// Vertex stage of "flat_line_particle": a line per particle from its previous to its current position
// (see surface_vertex.glsl).
#define PLACEMENT_LINE_PARTICLE 1
#include <shaders/materials/surface_vertex.glsl>
