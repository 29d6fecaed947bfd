#pragma once
// The engine's view space on the C++ side, the twin of "shaders/materials/view_space.glsl" (read
// the convention there): x right, y up, z forward, cameras look along +z and a point's z is its
// linear depth; uv runs 0..1 across the picture with y down. The parameter blocks that describe
// the image plane to the shaders are filled from here, and tests cast their rays with it.
#include "engine/core/math.h"

struct Camera;

// The image plane at distance 1 as the shaders take it: (2 t a, 2 t, t a, t), t = tan(fov / 2),
// fov the vertical field of view in degrees, a = width / height.
void viewPlaneParams(float fovDegrees, float aspect, float out[4]);

// Distance along the view axis of a depth-buffer value (0 near .. 1 far).
float viewLinearDepth(float depth, float nearPlane, float farPlane);

// View-space position of the point at uv and linear depth.
Vector viewPositionFromUV(float u, float v, float linearDepth, const float params[4]);

// Where a view-space point shows (uv); meaningful for z > 0 only.
void viewUVFromPosition(const Vector& view, const float params[4], float* u, float* v);

// The world-space ray of a camera (its world matrix, camera to world) through uv: the camera's
// position and a unit direction.
void viewWorldRay(const Camera& camera, float aspect, float u, float v, Vector* origin, Vector* direction);

// Whether a box may show in a view: `bounds` (min x, y, z then max x, y, z) placed by `world`,
// seen through `view` and `projection` (depth 0 near .. 1 far). False only when all eight corners
// lie outside one side of the view volume (left, right, bottom, top or far; never the near side,
// which a depth-clamped draw still reaches), so a false answer means no fragment of anything
// inside the box is drawn. NaN anywhere answers true.
bool viewBoxMayShow(const float bounds[6], const Matrix& world, const Matrix& view, const Matrix& projection);
