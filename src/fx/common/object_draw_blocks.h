#pragma once
// The blocks every node that draws an object's surfaces through the surface materials fills the
// same way (the mesh renderer, the primitive): the transform block for one camera, the base
// material block, and the one-instance parameters a draw without instancing binds.
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/core/math.h"
#include "engine/pipeline/grd_binding.h"

struct Camera;
struct Resource;

// The transpose of `m`.
Matrix matrixTransposed(const Matrix& m);

// "TransformParamsBuffer" (528 bytes) for one camera: world (0), view (64), inverse world
// transposed (128), model-view (192), its rigid inverse transposed (256), projection (320); bytes
// 384..447 stay zero; the camera's world matrix (448) only with `withCameraWorld`; the camera's
// position (512). Without a camera, view and projection are the identity.
void fillTransformParams(uint8_t* block, const Matrix& world, const Camera* camera, bool withCameraWorld);

// "BaseMaterialProperties": colour factor, three parameters, the material-table index, tag mask.
struct BaseMaterialProperties {
  float colorFactor[4] = {1, 1, 1, 1};
  int32_t param[3] = {0, 0, 0};
  int32_t materialIndex = 0;
  uint32_t tagMask = 0;
};
static_assert(sizeof(BaseMaterialProperties) == 36, "the base material block is 36 bytes");

// The instance parameters {1, 3, 0, 1} (one instance) the argument builders read for a draw
// without instancing: a storage buffer of their own, made on first use and kept.
BufferBinding defaultInstanceParams();

// A registration's placedBounds for an object whose box is `bounds` moved by the vertex
// modifiers `records` (those linked into its "vm" input, in link order, as its programs apply
// them): each says what it makes of the box the one before it made. Empty when one of them cannot
// say (a modifier factor among them, or a modifier without bounds) or none is linked.
std::function<bool(float box[6])> vertexModifiedBounds(const std::vector<Resource*>& records, const float bounds[6]);
