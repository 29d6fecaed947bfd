#pragma once
// The deferred passes' programs and parameter blocks.
//
// "DeferredParams" (384 bytes) describes the current renderer's cameras and a target size and is
// added to every deferred compute dispatch by deferredDispatchWithParams; full-screen draws use
// "BasicDeferredParamsBuffer" (224 bytes) from deferredCameraConstants. The GLSL side of both
// blocks is shaders/materials/commons_deferred.glsl (the record BasicDeferredParams; its block is
// in basic_deferred_params.glsl); the records here match them byte for byte.
//
//   records ........ DeferredParamsGPU, BasicDeferredParamsGPU, SceneShadingSettings,
//                    VoxelVolumeSettings, screenSpaceReflectionsEnabled
//   blocks ......... deferredFillParams, deferredCameraConstants, inverse_orthogonal_transform
//   camera ......... deferredSetCamera (also the projection-plane corners of the light pass)
//   shared records . deferredCreateSharedRecords
//   dispatch ....... deferredDispatchWithParams
#include <cstdint>

#include "engine/core/math.h"
#include "engine/renderer/renderer_shared.h"

struct Camera;
struct DeferredRenderer;
struct Geometry;
struct RenderContext;
struct ResourceSet;
struct ShaderProgram;
struct TextureSet;

// ---- records --------------------------------------------------------------------------------

// "DeferredParams". Matrices are copied as the engine stores them (row by row).
struct DeferredParamsGPU {
  float projection[16];        //   0  camera projection
  float world[16];             //  64  camera world matrix
  float previousWorld[16];     // 128  previous camera's world matrix
  float inverseView[16];       // 192  inverse_orthogonal_transform of the camera's view
  float previousView[16];      // 256  previous camera's view matrix
  float cameraPosition[3];     // 320  camera world position
  float reserved;              // 332  not written
  float projectionParams[4];   // 336  (2 t a, 2 t, t a, t), t = tan(fov / 2), a = w / h
  float nearFar[4];            // 352  (near, far, 2 near far, far - near)
  float targetSize[4];         // 368  (w, h, 1 / w, 1 / h)
};
static_assert(sizeof(DeferredParamsGPU) == 384, "DeferredParams is 384 bytes");

// "BasicDeferredParamsBuffer".
struct BasicDeferredParamsGPU {
  float quadView[16];          //   0  identity with element 11 = -1
  float world[16];             //  64  camera world matrix, identity without a camera
  float quadProjection[16];    // 128  rows (2,0,0,0), (0,-2,0,0), (0,0,-0.005,0.5), (0,0,0,1)
  float nearFar[4];            // 192  (near, far, 2 near far, far - near); (0, 1, 0, 1) without
  float position[4];           // 208  (x, y, z, 1); zero without a camera
};
static_assert(sizeof(BasicDeferredParamsGPU) == 224, "BasicDeferredParamsBuffer is 224 bytes");

// The scene player's shading settings, bound whole as "DeferredCompositeSetupBuffer".
struct SceneShadingSettings {
  float ambient[4] = {};                  //   0
  float fill[4] = {};                     //  16
  float fogColor[4] = {};                 //  32
  float fogRange = 0.0f;                  //  48
  float fogHeight = 0.0f;                 //  52
  float fogHeightDensity = 0.0f;          //  56
  float vxOcclusionStrength = 0.0f;       //  60
  float ssaoSpecularFromDiffuse = 0.0f;   //  64
  float vxIlluminationStrength = 0.0f;    //  68
  float vxIlluminationBaseStrength = 0.0f;//  72
  float ssrStrength = 0.0f;               //  76
  float ssaoIntensity = 0.0f;             //  80
  float volumetricFogStrength = 0.0f;     //  84
  float volumetricFogIntensity = 0.0f;    //  88
  float rtStrength = 0.0f;                //  92
  float envmapIntensity = 0.0f;           //  96
  float newFrameBlendFactor = 0.0f;       // 100
  float neighborhoodClampGamma = 0.0f;    // 104
  int32_t blendMode = 0;                  // 108  0 .. 2
};
static_assert(sizeof(SceneShadingSettings) == 112, "SceneShadingSettings is 112 bytes");

// Voxel-lighting and fog settings: the voxelizer's published copy and the copies handed to the
// fog and voxel-lighting passes. The defaults are those of the voxelizer's own copy.
struct VoxelVolumeSettings {
  float lightSmoothingPositionFactor = 0.0f;
  float lightSmoothingNormalFactor = 0.0f;
  float lightSmoothingColorFactor = 0.0f;
  float lightFalloff = 0.0f;
  float occlusionFalloff = 0.0f;
  float lightTraceDistanceScale = 0.0f;
  float reprojectionTolerance = 0.0f;
  float temporalAccumulationFactor = 0.75f;
  float traceMaxRange = 0.0f;
  float scattering = 0.0f;
  float traceStep = 0.0f;
  float samplingMip = 0.0f;
  uint8_t fogOn = 1;
  float noiseOffset[3] = {};
  float tintColor[3] = {};
  float noiseBase = 0.0f;
  float noiseStrength = 0.0f;
  uint8_t enabled = 1;
  uint8_t diffuse = 1;
  uint8_t specular = 1;
  // Cost of the screen passes that read the volume (the scene player hands its own settings;
  // these defaults are the full cost). Voxel lighting traces a grid of the target size divided
  // by lightingResolutionDivisor (1 to 4; an upsample that follows depth and normals brings it
  // back to full size), each cone taking at most coneSteps steps, with diffuseCones (6, 4, 3)
  // diffuse cones a pixel. The fog marches a grid of its target size divided by
  // fogResolutionDivisor (1 to 4), each ray taking at most fogMaxSteps steps (1 to 256). Each
  // computes every texel in a frame that computes; a frame that draws what the last one saw from
  // the same view shows that (the fog refines it with a few more marches first).
  int lightingResolutionDivisor = 1;
  int coneSteps = 64;
  int diffuseCones = 6;
  int fogResolutionDivisor = 1;
  int fogMaxSteps = 256;
  // 0 when the frame shows the voxel occlusion and not the voxel light (its strengths at 0):
  // only the occlusion is traced, on a grid divided by occlusionResolutionDivisor (1 to 4) with
  // cones of at most occlusionConeSteps steps, and VXLighting holds 0.
  uint8_t lighting = 1;
  int occlusionResolutionDivisor = 1;
  int occlusionConeSteps = 64;
};

// True while the scene player's "Screen Space Reflections" is on; the composite clears the
// reflection target while it is false.
extern bool screenSpaceReflectionsEnabled;
// The shading settings of the scene player drawing the current frame, set when its frame begins:
// passes that run before the light pass (the ray tracer's) light with the same ambient colour.
extern SceneShadingSettings frameShadingSettings;
// The frame's light records, material records and material textures and the shading settings,
// into `h`: what every shaded pixel reads beside its own surface.
struct WordHash;
void hashFrameShading(WordHash& h);

// ---- blocks ---------------------------------------------------------------------------------

// "DeferredParams" of `renderer` (its camera and previous camera) for a w x h target.
void deferredFillParams(const DeferredRenderer* renderer, uint32_t w, uint32_t h, DeferredParamsGPU* out);
// "BasicDeferredParamsBuffer" for the camera, or the camera-less block for null; returns out.
BasicDeferredParamsGPU* deferredCameraConstants(BasicDeferredParamsGPU* out, const Camera* camera);
// Inverse of a transform whose 3x3 part has mutually orthogonal columns (rotation with per-axis
// scale); returns out. out may not be &m.
Matrix* inverse_orthogonal_transform(const Matrix& m, Matrix* out);

// ---- camera ---------------------------------------------------------------------------------

// Copies the camera into currentDeferredRenderer's camera and writes the x and y of the corners
// of the image plane at distance 1 (aspect outputWidth / outputHeight of the renderer; z stored
// as -1, never read) into the projection-plane quad's "VTXDeferredProjectionPlane". Needs
// deferredCreateSharedRecords; does nothing
// without a current renderer or for a null camera.
// The renderer's `cameraCut` is set when `newShot` (the caller chose another camera than the
// previous frame's, or the show's time jumped), when the camera jumped from the previous frame's
// (deferredCameraJumped), and in the first frame of the renderer or of its targets made again
// (no frame before it left a history).
void deferredSetCamera(const Camera* camera, bool newShot = false);
// Whether `now` does not continue `before` as one shot: it turned by more than 45 degrees, moved
// further than a tenth of its far plane, or its field of view changed by more than a quarter.
bool deferredCameraJumped(const Camera& before, const Camera& now);
// The current renderer's content for this frame, after its camera (deferredSetCamera): the count
// (DeferredRenderer::contentStamp) goes up when `signature` (a hash of everything the frame draws
// but the view) differs from the last frame's, when `changedUnseen` (something drawn may have
// changed where the CPU does not see it), on a cut and while every frame is drawn fresh.
void deferredSetContent(uint64_t signature, bool changedUnseen);
// Whether the current renderer's frame draws what it drew when `stamp` was its content count
// and, unless `view` is null, sees it from that view and projection.
bool deferredContentHolds(uint64_t stamp, const Matrix* view = nullptr, const Matrix* projection = nullptr);
// The count a pass keeps with what it computes this frame: the current renderer's content count,
// or 0 (which no frame holds) when this frame's content was not told.
uint64_t deferredContentStamp();

// ---- shared records -------------------------------------------------------------------------

// Makes rendererShared's projection-plane quad and voxel-lighting framebuffer once (with the quad,
// empties the light list and points the material and light bindings at zeroed tables of full
// size, so they can be bound before the first upload), then prewarms the renderer's programs
// (rendererProgramsPrewarm).
void deferredCreateSharedRecords();

// ---- dispatch -------------------------------------------------------------------------------

// On a begun compute context: binds `images`, `buffers` and "DeferredParams" of the current
// renderer for a w x h target, dispatches (groupsX, groupsY, 1) and, when `barrier`, places the
// barrier over the used resources.
void deferredDispatchWithParams(RenderContext& context, uint32_t w, uint32_t h, uint32_t groupsX, uint32_t groupsY,
                                const TextureSet& images, const ResourceSet& buffers, bool barrier);
