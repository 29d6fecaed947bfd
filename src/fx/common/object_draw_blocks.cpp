// The transform, base material and one-instance blocks of the nodes that draw surfaces.
#include "fx/common/object_draw_blocks.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/api/grd_buffer.h"
#include "engine/renderer/deferred/params.h"
#include "engine/renderer/snippet_injection.h"
#include "engine/scene/entity.h"
#include "engine/scene/transform.h"

namespace {
// Copies 16 floats (64 bytes) from the matrix, which is why every block offset is a multiple of
// 64.
void putMatrix(uint8_t* block, size_t offset, const Matrix& m) { std::memcpy(block + offset, m.m, 64); }
}  // namespace

// Element (r, c) comes from (c, r); for example, t[1] takes m[4].
Matrix matrixTransposed(const Matrix& m) {
  Matrix t;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) t[r * 4 + c] = m[c * 4 + r];
  return t;
}

void fillTransformParams(uint8_t* block, const Matrix& world, const Camera* camera, bool withCameraWorld) {
  // Clearing all 528 bytes keeps the unwritten ranges zero: 384..447 always, 448..511 without
  // `withCameraWorld`, and 512 onward without a camera.
  std::memset(block, 0, 528);
  Matrix view, projection, cameraWorld;
  // These identities stay in place when no camera is given.
  MatrixIdentity(&view);
  MatrixIdentity(&projection);
  MatrixIdentity(&cameraWorld);
  if (camera) {
    view = camera->view;
    projection = camera->projection;
    cameraWorld = camera->world;
  }
  Matrix inverseWorld;
  inverse_orthogonal_transform(world, &inverseWorld);
  Matrix modelView;
  MatrixMultiply(world, &modelView, view);  // view x world
  Matrix rigidInverse;
  entRigidInverse(modelView, &rigidInverse);
  putMatrix(block, 0, world);
  putMatrix(block, 64, view);
  putMatrix(block, 128, matrixTransposed(inverseWorld));
  putMatrix(block, 192, modelView);
  putMatrix(block, 256, matrixTransposed(rigidInverse));
  putMatrix(block, 320, projection);
  if (withCameraWorld) putMatrix(block, 448, cameraWorld);
  // Elements 3, 7 and 11 form the translation of the camera's world matrix. They are copied only
  // when a camera exists.
  const float position[3] = {cameraWorld[3], cameraWorld[7], cameraWorld[11]};
  if (camera) std::memcpy(block + 512, position, sizeof position);
}

// The buffer is made and filled on the first call and kept. Each later call returns a range over
// the same 16 bytes.
BufferBinding defaultInstanceParams() {
  static GpuBuffer* buffer = nullptr;
  static const int32_t words[4] = {1, 3, 0, 1};
  if (!buffer) {
    buffer = gpubufferCreate("DefaultInstanceParams", sizeof words);
    gpubufferUpdate(buffer, 0, sizeof words, words);
  }
  return BufferBinding::range(buffer, 0, uint32_t(sizeof words));
}

// Walks the records in order and skips null ones. It gives up, returning an empty function, at the
// first record that is not a vertex modifier or lacks movedBounds. The returned function keeps
// copies of the chain and the starting box.
std::function<bool(float box[6])> vertexModifiedBounds(const std::vector<Resource*>& records, const float bounds[6]) {
  std::vector<const ModifierResource*> chain;
  for (const Resource* record : records) {
    if (!record) continue;
    const auto* modifier =
        record->type == ResourceType_VertexModifier ? dynamic_cast<const ModifierResource*>(record) : nullptr;
    if (!modifier || !modifier->movedBounds) return {};
    chain.push_back(modifier);
  }
  if (chain.empty()) return {};
  std::array<float, 6> start;
  std::copy(bounds, bounds + 6, start.begin());
  // Each modifier maps the previous box into `box`, which is then copied to become the next input.
  // For modifiers A then B, B receives A's box and `box` ends up holding B's result. A false
  // answer from any modifier stops the walk and returns false.
  return [chain, start](float box[6]) {
    std::array<float, 6> before = start;
    for (const ModifierResource* modifier : chain) {
      if (!modifier->movedBounds(before.data(), box)) return false;
      std::copy(box, box + 6, before.begin());
    }
    return true;
  };
}
