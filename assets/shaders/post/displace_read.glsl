// The displace post effect's read of its source (see shaders/post/displace.fsh for what it does,
// its inputs and the variants NO_SEPARATION and NO_DISPLACEMENT): declares
// "PostDisplaceParamsBuffer", "sImageMask" and "sImageDisplacement" and displacedRead(source, uv),
// the displaced colour of the pixel at uv. Included by that effect's shader and by the steps that
// read their source through it (SOURCE_READ_DISPLACE).
layout(std140) uniform PostDisplaceParamsBuffer {
  vec2 resolution;
  vec2 inv_resolution;
  vec2 offsetStrength;
  vec2 radialStrength;
  float colorSeparation;
  uint tagMask;
  int maskFlip;
  int displacementFlip;
} displace;

uniform sampler2D sImageMask;
uniform sampler2D sImageDisplacement;

vec2 flipped(vec2 p, int flip) { return flip != 0 ? vec2(p.x, 1.0 - p.y) : p; }

vec4 displacedRead(sampler2D source, vec2 uv) {
  float mask = textureLod(sImageMask, flipped(uv, displace.maskFlip), 0.0).r;
#if defined(NO_DISPLACEMENT)
  vec2 displacement = vec2(0.0);
#else
  vec2 displacement = textureLod(sImageDisplacement, flipped(uv, displace.displacementFlip), 0.0).rg - vec2(0.5);
#endif
  vec2 scale = mix(vec2(1.0), displace.radialStrength, mask);
  // A zero scale would divide by zero: it is taken as a tiny one (the centre pixel everywhere).
  scale = vec2(abs(scale.x) < 1e-4 ? 1e-4 : scale.x, abs(scale.y) < 1e-4 ? 1e-4 : scale.y);
  vec2 at = vec2(0.5) + (uv - vec2(0.5)) / scale;
  at -= (displace.offsetStrength * displace.inv_resolution + displacement) * mask;
#if defined(NO_SEPARATION)
  return textureLod(source, at, 0.0);
#else
  vec2 separation = vec2(displace.colorSeparation * displace.inv_resolution.x, 0.0);
  vec4 middle = textureLod(source, at, 0.0);
  return vec4(textureLod(source, at - separation, 0.0).r, middle.g,
              textureLod(source, at + separation, 0.0).b, middle.a);
#endif
}
