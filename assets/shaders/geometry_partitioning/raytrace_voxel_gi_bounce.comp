#version 460
// One bounce of indirect light between voxels: each covered voxel gathers the light of the
// voxels around it along six cones (the axis directions) through the filtered voxel mips and
// stores its own colour times that gathered light in "VoxelBounceColors". Built with the other
// voxel programs; no pass dispatches it yet, so "VoxelBounceColors" keeps its creation contents.
//
// Dispatch (when used): N / 8 groups on each axis of 8 x 8 x 8 invocations, one per voxel.
// Inputs:
//   s_voxel_colors_filtered     "VoxelColors", all mips, linear mipmapped sampling: premultiplied
//                               colour and coverage (voxel_common.glsl)
//   s_voxel_occupancy_filtered  "VoxelOccupancy", all mips: the covered fraction, which blocks
//                               light further along a cone
// Output: imBounceColors (rgba8): bounce light, alpha = the voxel's coverage.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

uniform sampler3D s_voxel_colors_filtered;
uniform sampler3D s_voxel_occupancy_filtered;
layout(rgba8) uniform writeonly image3D imBounceColors;

const int kConeSteps = 6;          // samples along each cone, each one mip coarser
const float kConeAperture = 1.0;   // cone diameter per unit of distance (about 53 degrees)

vec3 traceCone(vec3 origin, vec3 direction, float voxelSize) {
  vec3 light = vec3(0.0);
  float transmittance = 1.0;
  float distance = voxelSize;  // start beside the voxel itself
  for (int i = 0; i < kConeSteps && transmittance > 0.01; ++i) {
    float diameter = max(voxelSize, kConeAperture * distance);
    float lod = log2(diameter / voxelSize);
    vec3 p = origin + direction * distance;
    if (any(lessThan(p, vec3(0.0))) || any(greaterThan(p, vec3(1.0)))) break;
    vec4 sampleColor = textureLod(s_voxel_colors_filtered, p, lod);
    float occupancy = textureLod(s_voxel_occupancy_filtered, p, lod).r;
    light += transmittance * sampleColor.rgb;
    transmittance *= 1.0 - clamp(occupancy, 0.0, 1.0);
    distance += 0.5 * diameter;
  }
  return light;
}

void main() {
  ivec3 voxel = ivec3(gl_GlobalInvocationID);
  ivec3 size = imageSize(imBounceColors);
  if (any(greaterThanEqual(voxel, size))) return;
  vec3 uvw = (vec3(voxel) + 0.5) / vec3(size);
  vec4 own = textureLod(s_voxel_colors_filtered, uvw, 0.0);
  if (own.a <= 0.0) {
    imageStore(imBounceColors, voxel, vec4(0.0));
    return;
  }
  float voxelSize = 1.0 / float(size.x);
  const vec3 kDirections[6] = vec3[6](vec3(1, 0, 0), vec3(-1, 0, 0), vec3(0, 1, 0), vec3(0, -1, 0), vec3(0, 0, 1),
                                      vec3(0, 0, -1));
  vec3 gathered = vec3(0.0);
  for (int d = 0; d < 6; ++d) gathered += traceCone(uvw, kDirections[d], voxelSize);
  vec3 albedo = own.rgb / own.a;
  imageStore(imBounceColors, voxel, vec4(albedo * gathered / 6.0, own.a));
}
