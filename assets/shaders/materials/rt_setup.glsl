// "RTSetupBuffer": the ray tracer's constants for one frame (RTSetupGPU), read by both stages of
// its trace passes.
layout(std140, row_major) uniform RTSetupBuffer {
  mat4 projection;              //   0
  mat4 world;                   //  64  camera to world
  vec3 camera_position;         // 128
  int resolution_divisor;       // 140
  float view_width;             // 144  view-plane width at distance 1
  float view_height;            // 148
  int interleave_phase;         // 152  -1: every pixel; else only bands of two rows with (y / 2) % count == phase
  int interleave_count;         // 156  2..4 while the phase is not -1
  vec4 near_far;                // 160  near, far, 2 near far, far - near
  float primary_range;          // 176
  float secondary_range;        // 180
  float roughness_clamp;        // 184
  float envmap_intensity;       // 188
  int light_count;              // 192
  float start_surface_distance; // 196
  int trace_rows;               // 200  the height of the traced size
} rt;
