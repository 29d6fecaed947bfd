// The deferred passes' shared records, parameter blocks and camera.
#include "engine/renderer/deferred/params.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/api/grd_buffer.h"
#include "engine/api/grd_commands.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_context.h"
#include "engine/core/hash.h"
#include "engine/pipeline/grd_binding.h"
#include "engine/pipeline/grd_draw.h"
#include "engine/renderer/deferred/deferred_renderer.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/render_helpers.h"
#include "engine/renderer/render_quality.h"
#include "engine/renderer/renderer_programs.h"
#include "engine/renderer/view_space.h"
#include "engine/scene/entity.h"
#include "engine/scene/geometry.h"
#include "engine/shaders/shader.h"

// Not read anywhere in the code here.
bool screenSpaceReflectionsEnabled = false;
// hashFrameShading hashes this byte for byte, so a change to any of its fields changes the frame's
// shading hash.
SceneShadingSettings frameShadingSettings;

namespace {
// Copies the whole m array in its stored order, so `out` must hold as many floats as the matrix
// does.
void copyMatrix(float* out, const Matrix& m) { std::memcpy(out, m.m, sizeof m.m); }

void identity(float* out) {
  Matrix m;
  MatrixIdentity(&m);
  copyMatrix(out, m);
}

// Writes (n, f, 2nf, f − n). For example, n = 0.1 and f = 100 give (0.1, 100, 20, 99.9).
void nearFarTerms(const Camera& camera, float* out) {
  const float n = camera.nearPlane, f = camera.farPlane;
  out[0] = n;
  out[1] = f;
  out[2] = 2.0f * n * f;
  out[3] = f - n;
}

}  // namespace

// ---- blocks -----------------------------------------------------------------------------------

void deferredFillParams(const DeferredRenderer* renderer, uint32_t w, uint32_t h, DeferredParamsGPU* out) {
  // Fills the compute passes' constants from the renderer's camera and previousCamera, for a w × h
  // target.
  const Camera& camera = renderer->camera;
  const Camera& previous = renderer->previousCamera;
  copyMatrix(out->projection, camera.projection);
  copyMatrix(out->world, camera.world);
  copyMatrix(out->previousWorld, previous.world);
  Matrix inverseView;
  inverse_orthogonal_transform(camera.view, &inverseView);
  copyMatrix(out->inverseView, inverseView);
  copyMatrix(out->previousView, previous.view);
  // After a cut there is no previous frame to reproject into: every point lands outside it.
  if (renderer->cameraCut) std::memset(out->previousView, 0, sizeof out->previousView);
  // The translation sits in elements 3, 7 and 11 of the row-major world matrix, which is where the
  // camera is.
  out->cameraPosition[0] = camera.world[3];
  out->cameraPosition[1] = camera.world[7];
  out->cameraPosition[2] = camera.world[11];
  // When h is 0 the aspect falls back to 1, so a zero-sized target never divides by zero.
  viewPlaneParams(camera.fov, h ? float(w) / float(h) : 1.0f, out->projectionParams);
  nearFarTerms(camera, out->nearFar);
  out->targetSize[0] = float(w);
  out->targetSize[1] = float(h);
  // The reciprocals are 0 for a zero size. A width of 1920 gives 1/1920.
  out->targetSize[2] = w ? 1.0f / float(w) : 0.0f;
  out->targetSize[3] = h ? 1.0f / float(h) : 0.0f;
}

BasicDeferredParamsGPU* deferredCameraConstants(BasicDeferredParamsGPU* out, const Camera* camera) {
  // The view is identity with z translation −1, which places the 1 × 1 quad at z = −1.
  identity(out->quadView);
  out->quadView[11] = -1.0f;
  // Scales x by 2 and y by −2, so the quad's ±0.5 corners reach ±1 with y flipped. With w = 1, z =
  // −1 maps to 0.005 + 0.5 = 0.505.
  const float projection[16] = {2, 0, 0, 0, 0, -2, 0, 0, 0, 0, -0.005f, 0.5f, 0, 0, 0, 1};
  std::memcpy(out->quadProjection, projection, sizeof projection);
  if (camera) {
    copyMatrix(out->world, camera->world);
    nearFarTerms(*camera, out->nearFar);
    out->position[0] = camera->world[3];
    out->position[1] = camera->world[7];
    out->position[2] = camera->world[11];
    out->position[3] = 1.0f;
  } else {
    // Without a camera the block takes the defaults drawQuadDefaultParams describes. Note that
    // position[3] is 0 here but 1 with a camera.
    identity(out->world);
    const float nearFar[4] = {0, 1, 0, 1};
    std::memcpy(out->nearFar, nearFar, sizeof nearFar);
    std::memset(out->position, 0, sizeof out->position);
  }
  return out;
}

// Inverts an affine matrix whose upper 3 × 3 columns are mutually orthogonal and non-zero. Each
// output row i is column i scaled by 1/|column i|², so a uniform scale of 2 gives 2/4 = 0.5.
Matrix* inverse_orthogonal_transform(const Matrix& m, Matrix* out) {
  auto at = [&m](int r, int c) { return m.m[4 * r + c]; };
  float s[3];
  for (int j = 0; j < 3; ++j) {
    const float len2 = at(0, j) * at(0, j) + at(1, j) * at(1, j) + at(2, j) * at(2, j);
    s[j] = 1.0f / len2;
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out->m[4 * i + j] = s[i] * at(j, i);
  // The new translation is −R⁻¹t, formed from the rows just written.
  for (int i = 0; i < 3; ++i)
    out->m[4 * i + 3] = -(at(0, 3) * out->m[4 * i + 0] + at(1, 3) * out->m[4 * i + 1] + at(2, 3) * out->m[4 * i + 2]);
  // The bottom row is set rather than inverted, so a projective input does not come back inverted.
  out->m[12] = 0.0f;
  out->m[13] = 0.0f;
  out->m[14] = 0.0f;
  out->m[15] = 1.0f;
  return out;
}

// ---- camera -----------------------------------------------------------------------------------

bool deferredCameraJumped(const Camera& before, const Camera& now) {
  // The viewing direction is the view's third row (cameras look along +z of view space).
  const float* a = before.view.m + 8;
  const float* b = now.view.m + 8;
  // A zero-length direction counts as no turn (cosine 1).
  const float la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  const float lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
  const float cosTurn = la > 0.0f && lb > 0.0f ? (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (la * lb) : 1.0f;
  // A turn of more than 45° is a jump. NaN fails the test and also counts as one.
  if (!(cosTurn >= 0.70710678f)) return true;
  const float dx = now.world.m[3] - before.world.m[3], dy = now.world.m[7] - before.world.m[7],
              dz = now.world.m[11] - before.world.m[11];
  // The camera may move at most a tenth of the far plane, and at least 1e-4. A far plane of 1000
  // allows 100 units.
  const float reach = 0.1f * std::max(std::fabs(now.farPlane), 1e-3f);
  if (!(dx * dx + dy * dy + dz * dz <= reach * reach)) return true;
  const float fa = std::fabs(before.fov), fb = std::fabs(now.fov);
  // A jump is when exactly one fov is zero, or the larger exceeds 1.25 × the smaller: 60 against
  // 80 gives 80 > 75. Two zero fovs are not a jump.
  return (fa > 0.0f) != (fb > 0.0f) || std::max(fa, fb) > 1.25f * std::min(fa, fb);
}

void deferredSetCamera(const Camera* camera, bool newShot) {
  DeferredRenderer* renderer = currentDeferredRenderer;
  if (!renderer || !camera) return;
  // The comparison is with previousCamera, not with the camera stored by the last call. The first
  // camera, a new shot and a fresh-quality frame always cut.
  renderer->cameraCut =
      !renderer->cameraSet || newShot || renderQuality.fresh || deferredCameraJumped(renderer->previousCamera, *camera);
  renderer->cameraSet = true;
  renderer->camera.CopyFrom(camera);
  // Before deferredCreateSharedRecords has made the quad, only the camera is stored.
  if (!rendererShared.projectionPlaneQuad) return;
  const int index = GeometryAttributeIndex(rendererShared.projectionPlaneQuad, "VTXDeferredProjectionPlane");
  if (index < 0) return;
  GpuBuffer* buffer = rendererShared.projectionPlaneQuad->attributeBuffers[(size_t)index];
  // The corners of the image plane at distance 1 (view_space.h). Their z is stored as -1, as the
  // record has always held it; readers take only x and y (viewPositionFromPlane).
  float plane[4];
  viewPlaneParams(camera->fov, renderer->outputHeight ? float(renderer->outputWidth) / float(renderer->outputHeight) : 1.0f,
                  plane);
  const float x = plane[2], y = plane[3];
  const float corners[12] = {-x, -y, -1, x, -y, -1, x, y, -1, -x, y, -1};
  // Writes the host copy, uploads the whole buffer and clears dirty so the same data is not
  // uploaded again. The 12 floats are four corners of three components.
  std::memcpy(buffer->hostCopy, corners, sizeof corners);
  gpubufferUpdate(buffer, 0, buffer->size, buffer->hostCopy);
  buffer->dirty = 0;
}

void deferredSetContent(uint64_t signature, bool changedUnseen) {
  DeferredRenderer* r = currentDeferredRenderer;
  if (!r) return;
  // The stamp advances on any change that makes earlier results stale, whether a new signature, a
  // cut, a fresh frame or an unseen change.
  if (changedUnseen || r->cameraCut || renderQuality.fresh || signature != r->contentSignature) ++r->contentStamp;
  r->contentSignature = signature;
  r->contentKnown = true;
}

bool deferredContentHolds(uint64_t stamp, const Matrix* view, const Matrix* projection) {
  const DeferredRenderer* r = currentDeferredRenderer;
  // Results made under an older stamp, or while content is unknown, never hold.
  if (!r || !r->contentKnown || r->cameraCut || renderQuality.fresh || stamp != r->contentStamp) return false;
  // The matrices are compared bytewise. A null matrix skips its check, and −0 differs from +0.
  if (view && std::memcmp(view->m, r->camera.view.m, sizeof view->m) != 0) return false;
  if (projection && std::memcmp(projection->m, r->camera.projection.m, sizeof projection->m) != 0) return false;
  return true;
}

uint64_t deferredContentStamp() {
  const DeferredRenderer* r = currentDeferredRenderer;
  // Returns 0 while content is unknown or the frame is fresh.
  return r && r->contentKnown && !renderQuality.fresh ? r->contentStamp : 0;
}

// ---- shared records ---------------------------------------------------------------------------

void deferredCreateSharedRecords() {
  // The quad, its extra three-float attribute and the light-list reset happen only on the first
  // call. The prewarm runs on every call.
  if (!rendererShared.projectionPlaneQuad) {
    rendererShared.projectionPlaneQuad = GeometryCreateQuad(1.0f, 1.0f);
    GeometryAttribute plane;
    plane.builtin = GEOMETRY_CUSTOM;
    plane.componentType = GEOMETRY_FLOAT32;
    plane.componentCount = 3;
    plane.name = "VTXDeferredProjectionPlane";
    GeometryAddAttribute(rendererShared.projectionPlaneQuad, plane);
    GeometryUpdate(rendererShared.projectionPlaneQuad);
    lightListReset();
  }
  if (!rendererShared.voxelLightingTempFramebuffer)
    rendererShared.voxelLightingTempFramebuffer = fbCreate("deferred_voxel_lighting_temp");
  rendererProgramsPrewarm();
}

// ---- dispatch ---------------------------------------------------------------------------------

void deferredDispatchWithParams(RenderContext& context, uint32_t w, uint32_t h, uint32_t groupsX, uint32_t groupsY,
                                const TextureSet& images, const ResourceSet& buffers, bool barrier) {
  // Static so that the constants binding points at storage that outlives the call. Each dispatch
  // overwrites it.
  static DeferredParamsGPU params;
  if (currentDeferredRenderer) {
    deferredFillParams(currentDeferredRenderer, w, h, &params);
  } else {  // no renderer (tools, tests): default cameras
    // Made once and kept for the program's lifetime; its cameras are default-constructed.
    static DeferredRenderer* fallback = new DeferredRenderer;
    deferredFillParams(fallback, w, h, &params);
  }
  BindImages(context, images);
  BindBuffers(context, buffers);
  ResourceSet own;
  own["DeferredParams"] = BufferBinding::constants(&params, sizeof params);
  BindBuffers(context, own);
  // The caller's images and buffers are bound first, then DeferredParams, before the dispatch.
  Dispatch(context, groupsX, groupsY, 1);
  if (barrier) BarrierUsedResources(context);
}

void hashFrameShading(WordHash& h) {
  // Only lights that have a record are hashed, so the count and the bytes agree.
  const size_t lights = std::min(lightList.size(), lightRecords.size());
  h.word(lights);
  h.bytes(lightRecords.data(), lights * sizeof(GpuLightRecord));
  const int materials = std::clamp(materialCount, 0, int(materialRecords.size()));
  // The raw count is hashed even when it is clamped. A count of −1 hashes as all ones, with no
  // record bytes.
  h.word(uint64_t(int64_t(materialCount)));
  h.bytes(materialRecords.data(), size_t(materials) * sizeof(GpuMaterialRecord));
  for (const MaterialTextureKey& key : materialTextureSet) {
    h.pointer(key.texture);
    // The sRGB flag goes into bit 32, above the 32-bit id.
    h.word(uint64_t(key.texture ? key.texture->id : 0u) | (key.srgb ? 1ull << 32 : 0ull));
  }
  h.bytes(&frameShadingSettings, sizeof frameShadingSettings);
}
