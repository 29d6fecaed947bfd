#version 460
#include "common.glsl"

uniform sampler2D s_layers[4];
uniform sampler2D s_albedo;
uniform sampler2D s_unused;
layout(rgba8) uniform readonly image2D img_in;
layout(rgba8) uniform writeonly image2D img_out;
layout(std140) uniform MaterialParams { vec4 tint; };
layout(std430) buffer Counters { uint hits; };

in vec2 v_uv;
out vec4 o_color;

void main() {
  vec4 c = texture(s_albedo, v_uv);
  c += texture(s_layers[0], v_uv) + texture(s_layers[1], v_uv);
  c += texture(s_layers[2], v_uv) + texture(s_layers[3], v_uv);
  c += imageLoad(img_in, ivec2(0));
  imageStore(img_out, ivec2(gl_FragCoord.xy), c);
  atomicAdd(hits, 1u);
#ifdef VARIANT
  c *= float(VARIANT);
#endif
  o_color = c * tint * fixtureScale();
}
