#pragma once
// The frame's light list: at most 16 lights, each a 736-byte record of "LightPropertiesBuffer"
// (LightPropertiesGPU in shaders/materials/commons.glsl), uploaded into the frame's constant
// ring and bound by name (render_helpers.h, lightPropertiesBinding).
//
// Shadow faces are numbered in list order across all shadow-casting lights (an element of
// "LightShadowmapCmpSamplers" / "LightShadowmapSamplers" each); lights with a projected image
// are numbered by a counter of their own (an element of "LightProjectorSamplers"), so two
// projectors never share an element. Projectors past the array are refused: their record has
// no projector flag and index -1, and the log says so once per frame. Lights without a projected
// image have index 0 and no flag.
#include <cstdint>
#include <vector>

struct Camera;
struct Light;
struct LightSamplerEntry;
struct Scene;

inline constexpr int kLightListSize = 16;
// Elements of the shaders' sampler arrays (commons.glsl: LIGHT_SHADOWMAP_COUNT,
// LIGHT_PROJECTOR_COUNT).
inline constexpr int kLightShadowmapSlots = 10;
inline constexpr int kLightProjectorSlots = 4;

enum GpuLightFlags : uint32_t {
  GPU_LIGHT_DIRECTIONAL = 1u << 0,
  GPU_LIGHT_SPOT = 1u << 1,
  GPU_LIGHT_POINT = 1u << 2,
  GPU_LIGHT_SHADOW = 1u << 3,
  GPU_LIGHT_PROJECTOR = 1u << 4,
  GPU_LIGHT_AREA = 1u << 5,
  GPU_LIGHT_VOLUMETRIC = 1u << 6,
  GPU_LIGHT_LOCAL = 1u << 7,  // spot or point
  // A spot that is one cube face of a shadowed point light (entIsPointLightFace): it lights the
  // directions of its face, not a cone.
  GPU_LIGHT_CUBE_FACE = 1u << 8,
};

struct GpuLightRecord {
  float color[4];               //   0
  float direction[4];           //  16  third column of the world matrix, normalised
  float position[4];            //  32  world translation
  float up[4];                  //  48  second column
  float right[4];               //  64  first column
  float dimensions[2];          //  80
  float reserved[2];            //  88
  float intensity;              //  96
  float range;                  // 100  far plane
  float coneCos;                // 104  cos(fov / 2)
  float roughnessModifier;      // 108
  int32_t area;                 // 112
  uint32_t flags;               // 116  GpuLightFlags
  int32_t projectorIndex;       // 120
  float projectorIntensity;     // 124
  int32_t shadowmapIndex[4];    // 128
  float cascadeSplits[4];       // 144
  float view[16];               // 160
  float projection[4][16];      // 224
  float viewProjection[4][16];  // 480
};
static_assert(sizeof(GpuLightRecord) == 736, "a light record is 736 bytes");
static_assert(sizeof(GpuLightRecord) / 4 == 184, "BindLightSamplers reads the record as 184 ints");

extern std::vector<Light*> lightList;
// Always exactly 16 records once lights were collected; records past lightList.size() keep old
// content.
extern std::vector<GpuLightRecord> lightRecords;

// Rebuilds lightList and lightRecords from the given lights (those that light directly or cast
// shadows, at most 16, in order) and uploads the 16 records into the frame's constant ring as
// lightPropertiesBinding.
void deferredCollectLights(const std::vector<Light*>& lights);
// For the scene's shadow-casting lights: face 0's projection from the light camera, or per
// cascade from entComputeShadowCascade for a directional light of several faces.
void sceneUpdateShadowProjections(Scene* scene, const Camera* viewCamera);
// What BindLightSamplers needs for lightList: projector and shadow-map textures with the
// elements of their records (refused projectors have none).
std::vector<LightSamplerEntry> lightSamplerEntries();

// Start-up: empties the list and points the material and light bindings at zeroed tables of
// full size (16 light records, 512 material records), valid to bind before any upload.
void lightListReset();
// Frame start: lets the next refusal of the frame be logged again.
void lightListBeginFrame();
