#version 460
// Vertex stage of the ray tracer's fill ("RT TAA Resolve", rt_fill.fsh): the full-screen quad
// drawn once per band of two rows left out by an interleaved trace (rt_bands.glsl), so the pass
// rasterises those rows alone.
//
// Inputs:
//   "VTXCoords"              the quad's corners (3 floats per vertex)
//   "RTResolveParamsBuffer"  the interleave phase and count n (2..4), the traced height in rows
#include <shaders/materials/commons.glsl>
#include <shaders/deferred/rt_bands.glsl>

layout(std430) readonly buffer VTXCoords { float coords[]; };

layout(std140) uniform RTResolveParamsBuffer {
  int phase;
  int count;
  int rows;
  int unused;
} resolve;

void main() {
  uint i = SYS_VertexIndex;
  vec2 corner = vec2(coords[3u * i], coords[3u * i + 1u]);
  gl_Position = rtBandStripPosition(corner, int(SYS_InstanceIndex), resolve.phase, max(resolve.count, 2), false,
                                    resolve.rows);
}
