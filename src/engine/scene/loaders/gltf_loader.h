#pragma once
// glTF 2.0 scenes (JSON with external or embedded buffers, or binary GLB): meshes as object
// resources, images as texture resources, the node hierarchy, skins and animations as one
// ObjectAnimation shared by the file's objects, and the import of a scene as graph nodes.
//
// Every file goes through the validation pass of the glTF adapter (engine/scene/loaders/gltf_adapter.h)
// before anything is created: a file that fails it is refused with its path and reason.
//
// Matrices follow engine/core/math.h (element 4r + c, column vectors); glTF's column-major
// matrices are stored transposed. Main thread only.
#include <map>
#include <string>
#include <vector>

#include <tsl/robin_set.h>

#include "engine/core/math.h"

struct ObjectResource;
struct TextureResource;

struct AnimationSkin;

struct AnimationNode {
  std::string name;  // the node's name, or "<unnamed>"
  std::vector<AnimationNode*> children;
  AnimationNode* parent = nullptr;
  Vector scale{1.0f, 1.0f, 1.0f};
  Vector translation;
  Matrix rotation;  // of the node's quaternion; identity when absent
  Matrix local;     // the node's local transform
  Matrix rest;      // the local transform as loaded
  ObjectResource* object = nullptr;
  AnimationSkin* skin = nullptr;
};

struct AnimationSkin {
  std::string name;  // the skin's name, or " <unnamned>"
  std::vector<Matrix> inverseBindMatrices;  // one per joint
  std::vector<AnimationNode*> joints;
};

enum AnimationInterpolation : int { AnimationLinear = 0, AnimationStep = 1, AnimationCubicSpline = 2 };
enum AnimationPath : int { AnimationTranslation = 0, AnimationRotation = 1, AnimationScale = 2 };

struct AnimationChannel {
  AnimationNode* node = nullptr;
  std::vector<float> times;
  std::vector<float> values;
  int componentsPerKey = 3;  // 3 for translation and scale, 4 for rotation
  int interpolation = AnimationLinear;
  int path = AnimationTranslation;
};

struct AnimationClip {
  std::string name;
  tsl::robin_set<AnimationNode*> animatedNodes;
  std::vector<AnimationChannel> channels;
  float duration = 0.0f;  // the largest input maximum of the channels
};

struct ObjectAnimation {
  std::vector<AnimationNode*> roots;
  std::vector<AnimationNode*> nodes;
  std::vector<AnimationClip*> animations;
  std::vector<AnimationSkin*> skins;
  std::vector<Matrix> jointMatrices;  // empty after loading; the skinning step fills it
};

// Loads the file's meshes (those not loaded yet) into the current resources, its images as
// textures, and one ObjectAnimation stored in every object of the file. The path is relative to
// the asset base. False, with nothing created, when the file cannot be parsed or fails
// validation.
bool cgltf_load_resource(const char* path);
// Starts the file's parsing, validation and image decoding on a worker of the current prefetch
// (engine/scene/loaders/asset_prefetch.h), for a cgltf_load_resource of the same path that follows;
// nothing without a current prefetch.
void cgltf_prefetch(const char* path);
// Rebuilds the objects of the file's already loaded meshes, replacing the records and telling the
// replaced-listeners of the current resources (old, new). False when parsing or validation fails.
bool cgltf_reload_resource(const char* path);
// Imports the default scene (scene 0 when none is marked) as a scene group and one mesh renderer
// per node with a mesh, made through the component registry ("SceneGroup", "Meshrenderer").
// False when the file fails, has no scene, or those node classes are not installed.
bool graph_load_scene(const char* path);

// Poses the clip's animated nodes for time t (hundredths of a second).
void cgltf_sample_animation(AnimationClip* clip, float t);
// The keys of the channel around local time x (k: 1 linear and step, 3 cubic spline).
struct KeyframeSpan {
  float timeA = 0.0f, timeB = 0.0f, factor = 0.0f;
  size_t offsetA = 0, offsetB = 0;
};
KeyframeSpan cgltf_find_keyframe(const AnimationChannel& channel, float x, int k);

// "{0}/mesh/{1}/{2}": the file name (after the last "/"), the mesh index, its name or "<unnamed>".
std::string cgltf_mesh_resource_name(const std::string& path, const std::string& meshName, int index);
// Rotation as Euler degrees (x, y, z) such that MatrixFromEulerDegrees gives it back.
Vector cgltf_euler_degrees(const Matrix& rotation);
