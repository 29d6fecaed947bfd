#version 460
// Fragment file of the external-shader post effect ("Post: CustomExternal"), the default of its
// "path" and the starting point for a shader of one's own: an outline in "Color 1" over the
// source picture wherever the frame's depth or normal changes abruptly.
//
// Inputs the node offers (a file declares the ones it reads; the others are left out):
//   vTexcoord0   the pixel's uv, (0, 0) the top-left corner (shaders/custom/post/default.vsh);
//                every file should read it: the vertex stage always writes it
//   s_texture0   the chain's source picture
//   "CustomPostprocessParamsBuffer", 64 bytes:
//     param1       how much of the outline colour covers an edge: 0 none, 1 (default) full on a
//                  clear edge, above 1 weak edges are covered too
//     param2       edge sensitivity: 1 (default); larger finds fainter edges, 0 finds none
//     param3, param4   free: not read by this file
//     color1       the outline colour; its alpha scales the cover
//     color2       free: not read by this file
//     txt1_flip_y, txt2_flip_y, txt3_flip_y   1 when the user texture's rows run bottom-up
//   sTextureDepth     the frame's depth buffer (1 where nothing was drawn): a depth edge is where
//                     the depth does not run on evenly across the pixel (silhouettes)
//   sNormalMaterial   the frame's packed normals (r32ui): a normal edge is where neighbouring
//                     normals part (creases), or where only one side holds a surface
//   also offered, not read here: sImage1, sImage2, sImage3 ("Texture 1" to "Texture 3", white
//   when unset), sAlbedo (albedo), sMetalnessRoughnessMaterialTags (rgba16ui), sShadow (the
//   light pass), and the scene's material and light blocks.
// Output: outColor, location 0: the source with the outline mixed in; the source's alpha.
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>

in vec2 vTexcoord0;

uniform sampler2D s_texture0;
uniform sampler2D sTextureDepth;
uniform usampler2D sNormalMaterial;

layout(std140) uniform CustomPostprocessParamsBuffer {
  float param1;
  float param2;
  float param3;
  float param4;
  vec4 color1;
  vec4 color2;
  int txt1_flip_y;
  int txt2_flip_y;
  int txt3_flip_y;
  int _pad0;
} params;

layout(location = 0) out vec4 outColor;

float depthAt(ivec2 p, ivec2 size) { return texelFetch(sTextureDepth, clamp(p, ivec2(0), size - 1), 0).r; }
uint normalAt(ivec2 p, ivec2 size) { return texelFetch(sNormalMaterial, clamp(p, ivec2(0), size - 1), 0).r; }

// Across a plane the stored depth runs on linearly from pixel to pixel, so its second difference
// is 0 there; at a silhouette it jumps. The jump is measured against the nearest depth's distance
// from 1 (about near / distance), which makes it the relative step in distance: 0.25 for an
// object at 3 in front of a wall at 4.
float depthEdge(ivec2 p, ivec2 size) {
  float c = depthAt(p, size);
  float l = depthAt(p + ivec2(-1, 0), size), r = depthAt(p + ivec2(1, 0), size);
  float u = depthAt(p + ivec2(0, -1), size), d = depthAt(p + ivec2(0, 1), size);
  float second = max(abs(l + r - 2.0 * c), abs(u + d - 2.0 * c));
  float nearest = min(c, min(min(l, r), min(u, d)));
  return second / max(1.0 - nearest, 1e-6);
}

// 1 - cos of the widest angle between this pixel's normal and a neighbour's; 1 where only one of
// the two holds a surface, 0 where neither does.
float normalEdge(ivec2 p, ivec2 size) {
  uint c = normalAt(p, size);
  bool hasC = gbufferHasSurface(c);
  vec3 nc = hasC ? gbufferDecodeNormal(c) : vec3(0.0);
  float edge = 0.0;
  const ivec2 offsets[4] = ivec2[4](ivec2(-1, 0), ivec2(1, 0), ivec2(0, -1), ivec2(0, 1));
  for (int i = 0; i < 4; ++i) {
    uint n = normalAt(p + offsets[i], size);
    bool hasN = gbufferHasSurface(n);
    if (hasC != hasN) edge = 1.0;
    else if (hasC) edge = max(edge, 1.0 - dot(nc, gbufferDecodeNormal(n)));
  }
  return edge;
}

void main() {
  vec4 source = texture(s_texture0, vTexcoord0);
  ivec2 depthSize = textureSize(sTextureDepth, 0);
  ivec2 normalSize = textureSize(sNormalMaterial, 0);
  ivec2 pd = clamp(ivec2(vTexcoord0 * vec2(depthSize)), ivec2(0), depthSize - 1);
  ivec2 pn = clamp(ivec2(vTexcoord0 * vec2(normalSize)), ivec2(0), normalSize - 1);

  float sensitivity = max(params.param2, 0.0);
  float edge = max(smoothstep(0.05, 0.15, depthEdge(pd, depthSize) * sensitivity),
                   smoothstep(0.1, 0.3, normalEdge(pn, normalSize) * sensitivity));
  float cover = clamp(edge * max(params.param1, 0.0) * params.color1.a, 0.0, 1.0);
  outColor = vec4(mix(source.rgb, params.color1.rgb, cover), source.a);
}
