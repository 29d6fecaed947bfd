/*
 * Holds the table of every component type: its type name, category, menu label, whether it may be
 * created, and a create function pointer. Every create pointer starts null and is only filled at
 * run time through component_registry_install, so component_registry_create yields null for any
 * type whose class has not installed itself yet. Callers reach an entry by exact type name
 * (component_registry_find) or by index (component_registry_at), and component_registry_index
 * turns an entry pointer back into its index by pointer subtraction. The table is one mutable
 * global shared by all callers, and installing changes the matching slot in place.
 */
#include "engine/graph/registry.h"

#include "engine/core/log.h"

// clang-format off
ComponentTypeInfo ComponentRegistry[kComponentRegistrySize] = {
    {"Sceneplayer", ComponentCategory::Scene, "Sceneplayer", true, nullptr},  // 0 sceneplayerfx
    {"Meshrenderer", ComponentCategory::Geometry, "Renderer: Mesh", true, nullptr},  // 1 meshrendererfx
    {"Object", ComponentCategory::Geometry, "Object", false, nullptr},  // 2
    {"DestroyModifier", ComponentCategory::Scene, "Mesh Modifier: Destroy", false, nullptr},  // 3
    {"Raytracer", ComponentCategory::Scene, "Raytracer", true, nullptr},  // 4 raytracerfx
    {"Voxelizer", ComponentCategory::Scene, "Voxelizer", true, nullptr},  // 5 voxelizationfx
    {"Light", ComponentCategory::Light, "Light", true, nullptr},  // 6 lightcomponent
    {"ShadowmapCapture", ComponentCategory::Scene, "Shadowmap Capture", true, nullptr},  // 7 shadowmapcapturefx
    {"Camera", ComponentCategory::Camera, "Camera", true, nullptr},  // 8 camerafx
    {"Null", ComponentCategory::Scene, "Null", true, nullptr},  // 9 nullcomponent
    {"GlobalParticles", ComponentCategory::Particles, "Global Particles", false, nullptr},  // 10
    {"ParticleContainer", ComponentCategory::Particles, "Particle Container", true, nullptr},  // 11 particlecontainerfx
    {"ParticleAccelerator", ComponentCategory::Particles, "Particle Accelerator", true, nullptr},  // 12 particleacceleratorfx
    {"ParticleEmitterPrimitive", ComponentCategory::Particles, "Particle Emitter: Primitive", true, nullptr},  // 13 particleemitterprimitivefx
    {"ParticleEmitterGeometry", ComponentCategory::Particles, "Particle Emitter: Geometry", true, nullptr},  // 14 particleemittergeometryfx
    {"ParticleEmitterInstances", ComponentCategory::Particles, "Particle Emitter: Instances", true, nullptr},  // 15 particleemitterinstancesfx
    {"ParticleRendererInstanced", ComponentCategory::Particles, "Particle Renderer: Instanced", true, nullptr},  // 16 particlerendererinstancedfx
    {"ParticleRendererBlended", ComponentCategory::Particles, "Particle Renderer: Blended", true, nullptr},  // 17 particlerendererblendedfx
    {"ParticleRendererRibbon", ComponentCategory::Particles, "Particle Renderer: Ribbon", true, nullptr},  // 18 particlerendererribbonfx
    {"ParticleRendererTrails", ComponentCategory::Particles, "Particle Renderer: Trails", false, nullptr},  // 19
    {"ParticleModifierVelocity", ComponentCategory::Particles, "Particle Modifier: Velocity", true, nullptr},  // 20 particlemodifiervelocityfx
    {"ParticleModifierColorize", ComponentCategory::Particles, "Particle Modifier: Colorize", true, nullptr},  // 21 particlemodifiercolorizefx
    {"ParticleModifierCurl", ComponentCategory::Particles, "Particle Modifier: Curl", true, nullptr},  // 22 particlemodifiercurlfx
    {"ParticleModifierNoiseKill", ComponentCategory::Particles, "Particle Modifier: Noise Kill", true, nullptr},  // 23 particlemodifiernoisekillfx
    {"ParticleModifierKill", ComponentCategory::Particles, "Particle Modifier: Kill", true, nullptr},  // 24 particlemodifierkillfx
    {"ParticleModifierPrimitiveConstraint", ComponentCategory::Particles, "Particle Modifier: Primitive Constraint", true, nullptr},  // 25 particlemodifierprimitiveconstraintfx
    {"ParticleModifierSwirl", ComponentCategory::Particles, "Particle Modifier: Swirl", true, nullptr},  // 26 particlemodifierswirlfx
    {"ParticleModifierGeometryAttractor", ComponentCategory::Particles, "Particle Modifier: Geometry Attractor", true, nullptr},  // 27 particlemodifiergeometryattractorfx
    {"ParticleModifierAttractor", ComponentCategory::Particles, "Particle Modifier: Attractor", true, nullptr},  // 28 particlemodifierattractorfx
    {"ValueWave", ComponentCategory::Value, "Value: Wave", true, nullptr},  // 29 valuewavefx
    {"ValueLinear", ComponentCategory::Value, "Value: Linear", true, nullptr},  // 30 valuelinearfx
    {"ValueManual", ComponentCategory::Value, "Value: Manual", true, nullptr},  // 31 valuemanualfx
    {"ValueNoise", ComponentCategory::Value, "Value: Noise", true, nullptr},  // 32 valuenoisefx
    {"ValueMultiplyAdd", ComponentCategory::Value, "Value: MultiplyAdd", true, nullptr},  // 33 valuemultiplyaddfx
    {"ValueQuantize", ComponentCategory::Value, "Value: Quantize", true, nullptr},  // 34 valuequantizefx
    {"Replicator", ComponentCategory::Instancing, "Instancing: Replicator", true, nullptr},  // 35 replicatorfx
    {"InstancingGeometry", ComponentCategory::Instancing, "Instancing: Geometry", true, nullptr},  // 36 instancinggeometryfx
    {"InstancingLight", ComponentCategory::Instancing, "Instancing: Light", true, nullptr},  // 37 instancinglightfx
    {"InstancingImage", ComponentCategory::Instancing, "Instancing: Image", true, nullptr},  // 38 instancingimagefx
    {"InstancingVoxelizer", ComponentCategory::Instancing, "Instancing: Voxelizer", true, nullptr},  // 39 instancingvoxelizerfx
    {"InstancingParticles", ComponentCategory::Instancing, "Instancing: Particles", true, nullptr},  // 40 instancingparticlesfx
    {"InstancingTraceBounces", ComponentCategory::Instancing, "Instancing: Trace Bounces", true, nullptr},  // 41 instancingtracebouncesfx
    {"InstancingPath", ComponentCategory::Instancing, "Instancing: Path", true, nullptr},  // 42 instancingpathfx
    {"TextObject", ComponentCategory::Geometry, "Object: Test", false, nullptr},  // 43
    {"Primitive", ComponentCategory::Geometry, "Renderer: Primitive", true, nullptr},  // 44 primitivefx
    {"Material", ComponentCategory::Scene, "Material", true, nullptr},  // 45 materialnode
    {"PostCustom", ComponentCategory::Image, "Post: Custom", true, nullptr},  // 46 postcustomfx
    {"PostCustomExternal", ComponentCategory::Image, "Post: CustomExternal", true, nullptr},  // 47 postcustomexternalfx
    {"PostTonemap", ComponentCategory::Image, "Post: Tonemap", true, nullptr},  // 48 posttonemapfx
    {"PostAberration", ComponentCategory::Image, "Post: Aberration", true, nullptr},  // 49 postaberrationfx
    {"PostDisplace", ComponentCategory::Image, "Post: Displace", true, nullptr},  // 50 postdisplacefx
    {"PostGlow", ComponentCategory::Image, "Post: Glow", true, nullptr},  // 51 postglowfx
    {"PostSimpleImage2D", ComponentCategory::Image, "Post: SimpleImage2D", true, nullptr},  // 52 postsimpleimage2dfx
    {"PostDepthOfField", ComponentCategory::Image, "Post: DepthOfField", true, nullptr},  // 53 postdepthoffieldfx
    {"OutputBuffer", ComponentCategory::Image, "Image Output Buffer", true, nullptr},  // 54 outputbufferfx
    {"RaymarchProcedural", ComponentCategory::Scene, "Raymarcher: Custom", true, nullptr},  // 55 raymarchproceduralfx
    {"VertexModifierNoise", ComponentCategory::Geometry, "Vertex Modifier: Noise", true, nullptr},  // 56 vertexmodifiernoisefx
    {"VertexModifierTwist", ComponentCategory::Geometry, "Vertex Modifier: Twist", true, nullptr},  // 57 vertexmodifiertwistfx
    {"VertexModifierCustom", ComponentCategory::Geometry, "Vertex Modifier: Custom", true, nullptr},  // 58 vertexmodifiercustomfx
    {"VertexModifierUV", ComponentCategory::Geometry, "Vertex Modifier: UV", true, nullptr},  // 59 vertexmodifieruvfx
    {"VertexModifierDisplace", ComponentCategory::Geometry, "Vertex Modifier: Displace", true, nullptr},  // 60 vertexmodifierdisplacefx
    {"VertexModifierTextureDisplace", ComponentCategory::Geometry, "Vertex Modifier: Texture Displace", true, nullptr},  // 61 vertexmodifiertexturedisplacefx
    {"VertexModifierGerstnerWaves", ComponentCategory::Geometry, "Vertex Modifier: Gerstner Waves", true, nullptr},  // 62 vertexmodifiergerstnerwavesfx
    {"VertexModifierColorize", ComponentCategory::Geometry, "Vertex Modifier: Colorize", true, nullptr},  // 63 vertexmodifiercolorizefx
    {"VertexModifierQuantize", ComponentCategory::Geometry, "Vertex Modifier: Quantize", true, nullptr},  // 64 vertexmodifierquantizefx
    {"TextureGeneratorKinect", ComponentCategory::Image, "Texture Generator: Kinect", false, nullptr},  // 65
    {"TextureGeneratorCustom", ComponentCategory::Image, "Texture Generator: Custom", true, nullptr},  // 66 texgencustomfx
    {"TextureGeneratorLoopback", ComponentCategory::Image, "Texture Generator: Audio Loopback", true, nullptr},  // 67 texgenloopbackfx
    {"TextureGenerator4PointRamp", ComponentCategory::Image, "Texture Generator: 4 Point Ramp", true, nullptr},  // 68 texgen4pointrampfx
    {"TextureGeneratorMaskFromDepth", ComponentCategory::Image, "Texture Generator: Mask From Depth", true, nullptr},  // 69 texgenmaskfromdepthfx
    {"TextureGeneratorMaskFromTags", ComponentCategory::Image, "Texture Generator: Mask From Tags", true, nullptr},  // 70 texgenmaskfromtagsfx
    {"TextureGeneratorFromNormal", ComponentCategory::Image, "Texture Generator: From Normal", true, nullptr},  // 71 texgenfromnormalfx
    {"TextureGeneratorFromDepth", ComponentCategory::Image, "Texture Generator: From Depth", true, nullptr},  // 72 texgenfromdepthfx
    {"SceneGroup", ComponentCategory::Geometry, "Scene Group", true, nullptr},  // 73 scenegroupfx
    {"InstanceModifierRandomizer", ComponentCategory::Instancing, "Instance Randomizer", true, nullptr},  // 74 instancemodifierrandomizerfx
    {"InstanceModifierRandomizer2", ComponentCategory::Instancing, "Instance Randomizer V2", true, nullptr},  // 75 instancemodifierrandomizer2fx
    {"InstanceModifierFactorToColor", ComponentCategory::Instancing, "Instance Modifier: Factor To Color", true, nullptr},  // 76 instancemodifierfactortocolorfx
    {"InstanceModifierFactorToScale", ComponentCategory::Instancing, "Instance Modifier: Factor To Scale", true, nullptr},  // 77 instancemodifierfactortoscalefx
    {"InstanceModifierFactorToFlipbook", ComponentCategory::Instancing, "Instance Modifier: Factor To Flipbook", true, nullptr},  // 78 instancemodifierfactortoflipbookfx
    {"InstanceModifierLookAt", ComponentCategory::Instancing, "Instance Modifier: Look At", true, nullptr},  // 79 instancemodifierlookatfx
    {"TexProcessCustom", ComponentCategory::Image, "Texture Modifier: Custom", true, nullptr},  // 80 texprocesscustomfx
    {"TexProcessMerge", ComponentCategory::Image, "Texture Modifier: Merge", true, nullptr},  // 81 texprocessmergefx
    {"GeometryMirror", ComponentCategory::Geometry, "Geometry: Mirror", true, nullptr},  // 82 geometrymirrorfx
    {"GeometrySeparate", ComponentCategory::Geometry, "Geometry: Separate", true, nullptr},  // 83 geometryseparatefx
    {"GeometryAnimationBaker", ComponentCategory::Geometry, "Geometry: Animation Baker", true, nullptr},  // 84 geometryanimationbakerfx
    {"GeometryTraceBounces", ComponentCategory::Geometry, "Geometry: Trace Bounces", true, nullptr},  // 85 geometrytracebouncesfx
    {"ResourceTexture", ComponentCategory::Resources, "Resource: Texture", true, nullptr},  // 86 resourcetexturefx
    {"ResourcImageBuffer", ComponentCategory::Resources, "Resource: ImageBuffer", true, nullptr},  // 87 resourceimagebufferfx
    {"ModifierFactorMulAdd", ComponentCategory::ModifierFactor, "Modifier Factor: Multiply-Add", true, nullptr},  // 88 modifierfactormuladdfx
    {"ModifierFactorClamp", ComponentCategory::ModifierFactor, "Modifier Factor: Clamp", true, nullptr},  // 89 modifierfactorclampfx
    {"ModifierFactorNoise", ComponentCategory::ModifierFactor, "Modifier Factor: Noise", true, nullptr},  // 90 modifierfactornoisefx
    {"ModifierFactorWrap", ComponentCategory::ModifierFactor, "Modifier Factor: Wrap", true, nullptr},  // 91 modifierfactorwrapfx
    {"ModifierFactorWaveTransfer", ComponentCategory::ModifierFactor, "Modifier Factor: Wave Transfer", true, nullptr},  // 92 modifierfactorwavetransferfx
    {"ModifierFactorCurveTransfer", ComponentCategory::ModifierFactor, "Modifier Factor: Curve Transfer", true, nullptr},  // 93 modifierfactorcurvetransferfx
    {"ModifierFactorDistanceRadial", ComponentCategory::ModifierFactor, "Modifier Factor: Distance Radial", true, nullptr},  // 94 modifierfactordistanceradialfx
    {"ModifierFactorDistancePlane", ComponentCategory::ModifierFactor, "Modifier Factor: Distance Plane", true, nullptr},  // 95 modifierfactordistanceplanefx
    {"ModifierFactorInstanceID", ComponentCategory::ModifierFactor, "Modifier Factor: Instance ID", true, nullptr},  // 96 modifierfactorinstanceidfx
    {"ModifierFactorHash", ComponentCategory::ModifierFactor, "Modifier Factor: Hash", true, nullptr},  // 97 modifierfactorhashfx
    {"ModifierFactorQuantizePosition", ComponentCategory::ModifierFactor, "Modifier Factor: Quantize Position", true, nullptr},  // 98 modifierfactorquantizepositionfx
    {"ModifierFactorRangeRemap", ComponentCategory::ModifierFactor, "Modifier Factor: Range Remap", true, nullptr},  // 99 modifierfactorrangeremapfx
    {"ModifierFactorNormal", ComponentCategory::ModifierFactor, "Modifier Factor: Normal", true, nullptr},  // 100 modifierfactornormalfx
    {"Invalid", ComponentCategory::Scene, "Invalid", false, nullptr},  // 101
    {"Any", ComponentCategory::Scene, "Any", false, nullptr},  // 102
};
// clang-format on

const ComponentTypeInfo* component_registry_find(const std::string& typeName) {
  // Scans in table order and stops at the first match, so the lowest index wins if two entries
  // ever share a name. The std::string == const char* comparison is exact and case-sensitive:
  // "camera" does not find the "Camera" entry at index 8.
  for (const ComponentTypeInfo& info : ComponentRegistry)
    if (typeName == info.typeName) return &info;
  // An unknown name costs one comparison against every entry before this null comes back, and
  // callers must check it before dereferencing.
  return nullptr;
}

const ComponentTypeInfo* component_registry_at(int typeIndex) {
  // A single test rejects both negative and too-large indices. For example,
  // component_registry_at(102) gives the "Any" entry, while 103 or -1 gives null.
  if (typeIndex < 0 || typeIndex >= kComponentRegistrySize) return nullptr;
  // The result points into the live table, so its create field shows whatever was installed most
  // recently.
  return &ComponentRegistry[typeIndex];
}

// Valid only for a pointer into ComponentRegistry, such as one returned by component_registry_find
// or component_registry_at, and no check is made. For example,
// component_registry_index(component_registry_at(45)) is 45, the "Material" entry, and
// component_registry_index(component_registry_find("Camera")) is 8.
int component_registry_index(const ComponentTypeInfo* info) { return static_cast<int>(info - ComponentRegistry); }

EngineComponent* component_registry_create(const ComponentTypeInfo& info, const std::string& name) {
  // This is the only place a component is built from the table, and it has no fallback. A slot not
  // yet installed, a non-creatable type, and a create function that itself returns null all give
  // null here. The name passes through unchanged.
  return info.create ? info.create(name) : nullptr;
}

// Swaps the slot's create function and returns the old one, so a caller such as a test can install
// a fake and later put the previous function back by installing it again.
ComponentCreateFn component_registry_install(int typeIndex, ComponentCreateFn create) {
  // Uses the same range as component_registry_at. Out-of-range indices only warn and return null.
  if (typeIndex < 0 || typeIndex >= kComponentRegistrySize) {
    LOG_WARN("No component type at index %d", typeIndex);
    // This null is indistinguishable from "the slot was empty", so the return value alone cannot
    // tell a refusal apart from a first install.
    return nullptr;
  }
  ComponentTypeInfo& info = ComponentRegistry[typeIndex];
  // Refuses only a non-null function for a non-creatable slot. Passing null still goes through and
  // leaves the slot null, which keeps create null for every non-creatable type. For example,
  // component_registry_install(2, fn) for "Object" warns, returns null and leaves slot 2 empty.
  if (!info.creatable && create) {
    LOG_WARN("Component type <%s> cannot be created", info.typeName);
    return nullptr;
  }
  // Read the old pointer before overwriting it. Installing over an existing function replaces it
  // without any warning.
  ComponentCreateFn previous = info.create;
  // A null create empties the slot, and later component_registry_create calls for this type return
  // null until something installs again.
  info.create = create;
  return previous;
}
