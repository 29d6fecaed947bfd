#version 460
// Image instancing: a grid of columns x rows instances over a plane of the given dimensions,
// centred on the origin, each read from five images at its cell's centre:
//   "sScaleImage"         scale = base scale + scale factor x sample (white when unset: 1)
//   "sRotationImage"      Euler rotation in half turns = base + factor x sample (black: none)
//   "sColorImage"         colour = white mixed towards the sample by the colour factor
//   "sDisplacementImage"  offset = factor x sample, in the plane's frame (x, y in the plane,
//                         z along its normal; black: none)
//   "sMaskImage"          a cell is placed only where the mask's luminance is 0.5 or more
// Sampling: "Luminance" reads the sample's luminance into all three components, "Color" its
// rgb. Each image block is {orientation, remap from, remap to, clamp}: the sample is remapped to
// from + (to - from) x sample and clamped to 0..1 with the clamp flag; an orientation of 1
// (rows stored bottom-up) reads the image without the vertical flip.
//
// Cell (c, r) sits at ((c + 0.5) / columns, (r + 0.5) / rows) of the plane, r running along the
// plane's second axis; with the even-odd grid, odd rows move half a cell along the first axis.
// Planes: "YZ" (0) spans y, z with normal x; "XZ" (1) spans x, z with normal y; "XY" (2) spans
// x, y with normal z. With "Align Rotation To Image" the instance's axes are the plane's (first,
// second, normal) before its rotation; without, the world's.
//
// Instances are stored compacted (generator_common.glsl): word 3 ends as the number of cells
// the mask and the spawn factors let through.

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

#include <shaders/instancing/generator_common.glsl>

struct ImageBlock {
  int orientation;
  float remap_from;
  float remap_to;
  int clamp01;
};

layout(std140) uniform InstancingGeneratorParamsBuffer {
  int reserved0;
  int scale_sampling;
  int rotation_sampling;
  int color_sampling;
  int reserved1;
  int plane;
  int grid_pattern;
  int align_rotation;
  vec2 dimensions;
  ivec2 grid;  // columns, rows
  vec4 base_scale;
  vec4 scale_factor;
  vec4 displacement_factor;
  vec4 base_rotation;    // half turns
  vec4 rotation_factor;  // half turns
  vec4 color_factor;     // x
  ImageBlock color_image;
  ImageBlock scale_image;
  ImageBlock displacement_image;
  ImageBlock rotation_image;
  ImageBlock mask_image;
} generator;

uniform sampler2D sColorImage;
uniform sampler2D sScaleImage;
uniform sampler2D sRotationImage;
uniform sampler2D sDisplacementImage;
uniform sampler2D sMaskImage;

#inline <INLINE_MODIFIERS_PARAMS_BLOCK>

const int kSamplingColor = 1;
const vec3 kLuminance = vec3(0.2126, 0.7152, 0.0722);

// The texture coordinate of plane point uv (v up the plane) for an image block.
vec2 imageUV(vec2 uv, ImageBlock block) { return block.orientation != 0 ? uv : vec2(uv.x, 1.0 - uv.y); }

vec4 remapSample(vec4 s, ImageBlock block) {
  vec4 v = block.remap_from + (block.remap_to - block.remap_from) * s;
  return block.clamp01 != 0 ? clamp(v, 0.0, 1.0) : v;
}

// rgb by the sampling option ("Luminance" replicates the luminance), alpha as sampled.
vec4 bySampling(vec4 s, int sampling) { return sampling == kSamplingColor ? s : vec4(vec3(dot(s.rgb, kLuminance)), s.a); }

mat3 rotationX(float a) { float c = cos(a), s = sin(a); return mat3(1.0, 0.0, 0.0, 0.0, c, s, 0.0, -s, c); }
mat3 rotationY(float a) { float c = cos(a), s = sin(a); return mat3(c, 0.0, -s, 0.0, 1.0, 0.0, s, 0.0, c); }
mat3 rotationZ(float a) { float c = cos(a), s = sin(a); return mat3(c, s, 0.0, -s, c, 0.0, 0.0, 0.0, 1.0); }

// Places instance gl_GlobalInvocationID.x; false when it is idle or not placed.
bool placeInstance() {
  const uint index = gl_GlobalInvocationID.x;
  if (index >= process_params.instance_count) return false;
  const uint columns = uint(max(generator.grid.x, 1));
  const uint rows = uint(max(generator.grid.y, 1));
  if (index / columns >= rows) return false;  // index < columns x rows, which may pass 2^32
  generatorBegin(index, 0u);

  // 1. The cell's point of the plane.
  uint column = index % columns, row = index / columns;
  vec2 uv = (vec2(column, row) + 0.5) / vec2(columns, rows);
  if (generator.grid_pattern == 1 && (row & 1u) == 1u) uv.x += 0.5 / float(columns);
  vec2 planar = (uv - 0.5) * generator.dimensions;
  vec3 first, second, normal;
  if (generator.plane == 0) {
    first = vec3(0.0, 1.0, 0.0);
    second = vec3(0.0, 0.0, 1.0);
    normal = vec3(1.0, 0.0, 0.0);
  } else if (generator.plane == 1) {
    first = vec3(1.0, 0.0, 0.0);
    second = vec3(0.0, 0.0, 1.0);
    normal = vec3(0.0, 1.0, 0.0);
  } else {
    first = vec3(1.0, 0.0, 0.0);
    second = vec3(0.0, 1.0, 0.0);
    normal = vec3(0.0, 0.0, 1.0);
  }
  mat3 frame = mat3(first, second, normal);

  // 2. The five images.
  float mask = dot(remapSample(textureLod(sMaskImage, imageUV(uv, generator.mask_image), 0.0), generator.mask_image).rgb,
                   kLuminance);
  vec3 scaleSample = bySampling(remapSample(textureLod(sScaleImage, imageUV(uv, generator.scale_image), 0.0),
                                            generator.scale_image), generator.scale_sampling).rgb;
  vec3 rotationSample = bySampling(remapSample(textureLod(sRotationImage, imageUV(uv, generator.rotation_image), 0.0),
                                               generator.rotation_image), generator.rotation_sampling).rgb;
  vec4 colorSample = bySampling(remapSample(textureLod(sColorImage, imageUV(uv, generator.color_image), 0.0),
                                            generator.color_image), generator.color_sampling);
  vec3 displacementSample = dot(remapSample(textureLod(sDisplacementImage, imageUV(uv, generator.displacement_image), 0.0),
                                            generator.displacement_image).rgb, kLuminance) * vec3(1.0);
  if (mask < 0.5) return false;

  // 3. The placement: scale, then rotation (x, then y, then z), then the plane's frame.
  vec3 scale = generator.base_scale.xyz + generator.scale_factor.xyz * scaleSample;
  vec3 turns = (generator.base_rotation.xyz + generator.rotation_factor.xyz * rotationSample) * 3.14159265358979;
  mat3 rotation = rotationZ(turns.z) * rotationY(turns.y) * rotationX(turns.x);
  if (generator.align_rotation != 0) rotation = frame * rotation;
  mat3 axes = rotation * mat3(scale.x, 0.0, 0.0, 0.0, scale.y, 0.0, 0.0, 0.0, scale.z);
  vec3 position = frame * vec3(planar, 0.0) + frame * (generator.displacement_factor.xyz * displacementSample);
  generatorSetPlacement(axes[0], axes[1], axes[2], position);
  generatorSetColor(mix(vec4(1.0), colorSample, clamp(generator.color_factor.x, 0.0, 1.0)));
  instance_modifier_begin();

  // 4. Spawn factors, instance modifiers, store.
#inline <INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK>

  if (!generatorSpawns()) return false;

#inline <INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK>

  return true;
}

void main() {
  if (placeInstance()) generatorStore();
}
