// The simple image 2D post effect's operation on one pixel (see shaders/post/simple_image_2d.fsh
// for the placement, the operations, the block and the variants OPERATION, NO_COLOR, NO_ALPHA and
// ALPHA_SHARED): declares "PostprocessParamsBuffer", "sImageColor" and "sImageAlpha" and
// simpleImage2D(source, uv), the combined colour over `source` at the pixel's uv (alpha the
// source's). Included by that effect's shader and by the steps that draw it over their own result.
layout(std140, row_major) uniform PostprocessParamsBuffer {
  int operation;
  int colorAsAlpha;
  float colorScale;
  float colorBase;
  float alphaScale;
  float alphaBase;
  int colorRepeat;
  int alphaRepeat;
  float colorRotation;
  float alphaRotation;
  int hasColor;
  int hasAlpha;
  float colorAspect;
  float alphaAspect;
  int colorFlip;
  int alphaFlip;
  vec2 colorTranslation;
  vec2 colorPlacement;
  vec2 alphaTranslation;
  vec2 alphaPlacement;
  mat4 colorRotationMatrix;
  mat4 alphaRotationMatrix;
  vec2 resolution;
  vec2 inv_resolution;
  float saturation;
} image2d;

uniform sampler2D sImageColor;
uniform sampler2D sImageAlpha;

vec2 placed(vec2 uv, mat4 rotation, vec2 translation, vec2 scale, float textureAspect, int flip) {
  float imageAspect = image2d.resolution.y > 0.0 ? image2d.resolution.x / image2d.resolution.y : 1.0;
  vec2 p = uv - vec2(0.5) - translation;
  p.x *= imageAspect;
  p = (vec4(p, 0.0, 0.0) * rotation).xy;  // the transpose: the inverse of the rotation
  p /= vec2(abs(scale.x) < 1e-6 ? 1e-6 : scale.x, abs(scale.y) < 1e-6 ? 1e-6 : scale.y);
  p.x /= textureAspect > 0.0 ? textureAspect : 1.0;
  vec2 t = p + vec2(0.5);
  return flip != 0 ? vec2(t.x, 1.0 - t.y) : t;
}

bool inside(vec2 t) { return all(greaterThanEqual(t, vec2(0.0))) && all(lessThanEqual(t, vec2(1.0))); }

float alphaOf(vec4 read) { return read.r * read.a; }

vec4 simpleImage2D(vec4 source, vec2 uv) {
#if defined(NO_COLOR)
  vec4 colorRead = vec4(1.0);
  float covered = 1.0;
#else
  vec2 colorAt = placed(uv, image2d.colorRotationMatrix, image2d.colorTranslation, image2d.colorPlacement,
                        image2d.colorAspect, image2d.colorFlip);
  vec4 colorRead = textureLod(sImageColor, colorAt, 0.0);
  float covered = image2d.hasColor == 0 || image2d.colorRepeat != 0 || inside(colorAt) ? 1.0 : 0.0;
#endif
  vec4 color = colorRead * image2d.colorScale + image2d.colorBase;

  float alphaRead;
#if defined(NO_ALPHA)
  alphaRead = 1.0;
#elif defined(ALPHA_SHARED)
  alphaRead = alphaOf(colorRead);
#else
  if (image2d.colorAsAlpha != 0) {
    alphaRead = alphaOf(colorRead);
  } else {
    vec2 alphaAt = placed(uv, image2d.alphaRotationMatrix, image2d.alphaTranslation, image2d.alphaPlacement,
                          image2d.alphaAspect, image2d.alphaFlip);
    alphaRead = alphaOf(textureLod(sImageAlpha, alphaAt, 0.0));
  }
#endif
  float weight = clamp(alphaRead * image2d.alphaScale + image2d.alphaBase, 0.0, 1.0) * covered;

  vec3 result;
#if defined(OPERATION)
#if OPERATION == 1
  result = source.rgb + color.rgb * weight;
#elif OPERATION == 2
  result = mix(source.rgb, source.rgb * color.rgb, weight);
#elif OPERATION == 3
  result = mix(source.rgb, color.rgb, weight * clamp(color.a, 0.0, 1.0));
#elif OPERATION == 4
  result = mix(source.rgb, color.rgb * (vec3(1.0) - source.rgb), weight);
#else
  result = mix(source.rgb, color.rgb, weight);
#endif
#else
  switch (image2d.operation) {
    case 1: result = source.rgb + color.rgb * weight; break;
    case 2: result = mix(source.rgb, source.rgb * color.rgb, weight); break;
    case 3: result = mix(source.rgb, color.rgb, weight * clamp(color.a, 0.0, 1.0)); break;
    case 4: result = mix(source.rgb, color.rgb * (vec3(1.0) - source.rgb), weight); break;
    default: result = mix(source.rgb, color.rgb, weight); break;
  }
#endif
  float luma = dot(result, vec3(0.2126, 0.7152, 0.0722));
  return vec4(mix(vec3(luma), result, image2d.saturation), source.a);
}
