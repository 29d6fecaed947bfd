// The engine's view space, the one place every pass that rebuilds a position from the depth buffer
// (the light pass, the background, the ray tracer, GTAO, fog, voxel lighting, the TAA resolves)
// takes it from. src/engine/renderer/view_space.h is the same on the C++ side; the shared-include
// test checks both against the cameras' projection matrix.
//
// View space is the cameras': x right, y up, z forward. Cameras look along +z, so a point in
// front of the camera has z > 0 and its z is its linear depth. The image plane at distance 1
// spans x from -t a to t a and y from -t to t (t = tan(fov / 2), a = width / height); uv runs
// 0..1 across the picture with y down. `projectionParams` holds that plane as
// (2 t a, 2 t, t a, t): DeferredParams' projection_params, or viewPlaneParams of a plane size.
// Depth-buffer values run 0 (near) .. 1 (far); `nearFar` is (near, far, 2 near far, far - near).

#ifndef MATERIALS_VIEW_SPACE_GLSL
#define MATERIALS_VIEW_SPACE_GLSL

// Distance along the view axis of a depth-buffer value.
float linearizeDepth(float depth, vec4 nearFar) {
  return nearFar.x * nearFar.y / max(nearFar.y - depth * nearFar.w, 1e-20);
}

// The projection params of an image plane `width` by `height` at distance 1.
vec4 viewPlaneParams(float width, float height) { return vec4(width, height, 0.5 * width, 0.5 * height); }

// View-space position of a pixel at uv (0..1, y down) and linear depth.
vec3 viewPositionFromUV(vec2 uv, float linearDepth, vec4 projectionParams) {
  vec2 p = vec2(uv.x * projectionParams.x - projectionParams.z, projectionParams.w - uv.y * projectionParams.y);
  return vec3(p, 1.0) * linearDepth;
}

// The same from a pixel's point on the image plane (the light pass's "VTXDeferredProjectionPlane").
// Only its x and y are read: the plane is at distance 1 in front of the camera whatever z the
// record stores (its corners keep the z = -1 they were always written with).
vec3 viewPositionFromPlane(vec3 planeDir, float linearDepth) { return vec3(planeDir.xy, 1.0) * linearDepth; }

// Where a view-space point shows (uv, y down); meaningful for z > 0 only.
vec2 uvFromViewPosition(vec3 viewPos, vec4 projectionParams) {
  return vec2((viewPos.x / viewPos.z + projectionParams.z) / projectionParams.x,
              (projectionParams.w - viewPos.y / viewPos.z) / projectionParams.y);
}

#endif
