#pragma once
// The resources file "{0}/resources.json" of a project: its meshes, glTF scenes, environment
// maps and textures, and the gradients every project shares (kept in the global project's file).
//
// Files are written with the json serializer, indent 4, keys in byte order, through the shared
// project-file writer (temporary file and rename). One file may hold both the resource keys and
// "gradient_resources": each save keeps the part of the file it does not write, so the global
// project's file never loses its meshes to the gradient save or its gradients to the resource
// save. A file that is not valid JSON, or whose entries cannot be read, is reported with its path
// and reason; the readable entries still load, and the file is remembered as broken so that the
// next save moves it aside before writing over it.
//
// Main thread only.
#include <string>

struct Object;
struct ResourceManager;

// Writes the current project's object (5), scene (18), env map (2) and texture (15) records
// that have a path into the file (full path). False, with the path and reason logged, when the
// file could not be written. With nothing to write (the JSON value null) and no file there,
// nothing is written.
bool SaveResources(const std::string& fullPath);
// Reads a resources file (relative to the asset base) into the manager and loads every asset it
// lists. A missing file loads nothing and is no error. False when the file cannot be read or is
// not valid JSON; entries that cannot be read, or whose name is taken already, are logged and
// skipped (the file is then moved aside before the next save). An entry whose asset does not
// load (a mesh, an env map or a texture file missing or damaged) still gets its record, with
// its path and without the asset, so the next save writes it back. Each env map panorama is
// decoded once.
bool LoadResources(ResourceManager* manager, const std::string& path);
// Writes the shared gradients (19, engine/scene/shared_gradients.h) into the file (full path).
bool SaveGradientResources(const std::string& fullPath);
// Reads "gradient_resources" (relative to the asset base) into the shared gradients' owner and
// rebuilds the gradient atlas; sharedGradientsShareInto enters them into a project's manager.
// As LoadResources for missing and broken files.
bool LoadGradientResources(const std::string& path);
// Both parts in one write, the current project's resources and the shared gradients: the save
// of a project whose own resources file is also the gradient file.
bool SaveResourcesAndGradients(const std::string& fullPath);

// The file text the saves write, from a manager (tests and the fuzz target).
std::string ResourcesFileText(const ResourceManager* manager, bool resources, bool gradients);

// The asset loads behind the entries of LoadResources: entLoadLWO, cgltf_load_resource, the env
// map and the texture loads. The fuzz target replaces them to read files without assets.
struct ResourcesFileLoaders {
  Object* (*mesh)(const char* path);
  bool (*scene)(const char* path);
  void (*envMap)(ResourceManager* manager, const std::string& name, const std::string& path);
  void (*texture)(ResourceManager* manager, const std::string& name, const std::string& path);
};
extern ResourcesFileLoaders resourcesFileLoaders;
