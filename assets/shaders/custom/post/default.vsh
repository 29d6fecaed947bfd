#version 430
// Vertex stage of the external-shader post effect ("Post: CustomExternal"): the full-screen quad,
// with its uv handed on to the fragment file as vTexcoord0.
//
// The quad's v runs against the target's rows, so it is flipped here (as in the custom post
// effect's vertex text): vTexcoord0 (0, 0) is row 0, column 0 of a source the size of the
// target, vTexcoord0 equals gl_FragCoord.xy / size, and a source read at vTexcoord0 is copied in
// place.
//
// Inputs:
//   "VTXCoords"                  the quad's corners, 3 floats per vertex (DrawQuad)
//   "VTXUV0"                     the quad's uv, 2 floats per vertex (DrawQuad)
//   "BasicDeferredParamsBuffer"  mModelview and mProjection map the unit quad onto the viewport
//                                (DrawQuad binds the default, camera-less block)
// Output: vTexcoord0, the uv above.

#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>

layout(std430) buffer VTXCoords {
	float coords[];
} vtx_coords;

vec3 vtx_coords_load(uint idx)
{
	return vec3(vtx_coords.coords[idx * 3 + 0], vtx_coords.coords[idx * 3 + 1], vtx_coords.coords[idx * 3 + 2]);
}

layout(std430) buffer VTXUV0 {
	float uv0[];
} vtx_uv0;

vec2 vtx_uv0_load(uint idx)
{
	return vec2(vtx_uv0.uv0[idx * 2 + 0], vtx_uv0.uv0[idx * 2 + 1]);
}

layout(std140, row_major) uniform BasicDeferredParamsBuffer {
	BasicDeferredParams basic_params;
};

out vec2 vTexcoord0;

void main() {
	gl_Position = basic_params.mProjection * basic_params.mModelview * vec4(vtx_coords_load(SYS_VertexIndex), 1.0);
	vTexcoord0.xy = vtx_uv0_load(SYS_VertexIndex).xy;
#ifdef SPIRV_VULKAN
	vTexcoord0.y = 1.0 - vTexcoord0.y;
#endif
}
