#pragma once
// The resource records the scene layer builds. Each starts with the Resource fields (type and
// name); consumers cast by `type`. GPU objects are held by pointer only.

#include <string>

#include "engine/scene/entity.h"
#include "engine/scene/scene_resource.h"
#include "engine/scene/simplify.h"

struct Gradient;

struct ObjectResource : Resource {
  Object* object = nullptr;             // null when its file could not be loaded
  // Reduced copy for glTF meshes, else null; may still be in the making (joined when read).
  SimplifiedObjectSlot simplifiedObject;
  std::string path;                    // the file it came from; empty when not its own file

  explicit ObjectResource(std::string name_) : Resource(ResourceType_Object, std::move(name_)) {}
};

struct TextureResource : Resource {
  TextureDesc* texture = nullptr;  // null when the file could not be decoded
  std::string path;

  explicit TextureResource(std::string name_) : Resource(ResourceType_Texture, std::move(name_)) {}
};

struct EnvMapResource : Resource {
  TextureDesc* cubeMap = nullptr;    // the filtered cube texture; null when the file could not be loaded
  TextureDesc* thumbnail = nullptr;  // small equirectangular preview, null with it
  std::string path;

  explicit EnvMapResource(std::string name_) : Resource(ResourceType_EnvMap, std::move(name_)) {}
};

struct SceneUriResource : Resource {
  std::string path;  // a glTF file
  bool loadOnStartup = false;

  explicit SceneUriResource(std::string name_) : Resource(ResourceType_SceneUri, std::move(name_)) {}
};

// An image a project produces (or a layer record handed to later layers). Made here, inserted by
// its maker.
struct ImageBufferResource : Resource {
  TextureDesc* colour = nullptr;
  TextureDesc* depth = nullptr;
  Camera camera;                        // the camera defaults until a producer stores one
  Camera* activeCamera = nullptr;       // &camera once made with or given a camera, else null
  bool excludedFromPresentation = false;  // never chosen as the image to present

  // With a camera, copies it into `camera` (Camera::CopyFrom) and points `activeCamera` at it.
  ImageBufferResource(std::string name_, const Camera* source);
  ImageBufferResource(const ImageBufferResource&) = delete;
  ImageBufferResource& operator=(const ImageBufferResource&) = delete;
};

struct GradientResource : Resource {
  Gradient* gradient = nullptr;

  explicit GradientResource(std::string name_) : Resource(ResourceType_Gradient, std::move(name_)) {}
};

// A light node's output record. Consumers keep the record; `light` is replaced whenever the node
// recreates its light.
struct LightResource : Resource {
  Light* light = nullptr;

  explicit LightResource(std::string name_) : Resource(ResourceType_Light, std::move(name_)) {}
};

// A camera node's output record, carried by the pin only (not entered in the resource map).
struct CameraResource : Resource {
  Camera* camera = nullptr;

  explicit CameraResource(std::string name_) : Resource(ResourceType_Camera, std::move(name_)) {}
};
