// The "Resource Manager" tab: lists, reloads, replaces and adds the current project's resources.
// Sections: loading files into textures; replacing and re-pointing; dropped files; opening a
// folder; the "Replace..." prompt; the window.
#include "editor/windows/resource_manager_window.h"

#include <imgui.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "editor/export_prompt.h"
#include "editor/ui_textures.h"
#include "engine/api/envmap.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_texture.h"
#include "engine/api/image.h"
#include "engine/api/texture_upload.h"
#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/project.h"
#include "engine/graph/resource.h"
#include "engine/pipeline/texture_mips.h"
#include "engine/scene/geometry.h"
#include "engine/scene/loaders/gltf_loader.h"
#include "engine/scene/loaders/lwo.h"
#include "engine/scene/loaders/resources_file.h"
#include "engine/scene/resource_records.h"

// The process environment, passed to posix_spawnp so that xdg-open starts with the editor's own
// environment variables.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// ---- loading files into textures ------------------------------------------------------------

// A 2D texture with a full mip chain from a PNG below the assets folder, named after `name`;
// colour images (rgba8, rgb8) are marked as colour so their mips are averaged in linear light.
// Null when the file does not decode or the device cannot make the texture.
TextureDesc* textureFromPng(const std::string& name, const std::string& path) {
  // The image is decoded once into CPU memory. The texture's size and pixel type come from it, and
  // it is freed at the end on every path that got this far.
  CpuImage* image = GFXAPI::imgLoad(path.c_str());
  if (!image) return nullptr;
  TextureDesc* texture = txtCreateWithMips(name.c_str(), TEXTURE_2D, image->width, image->height, image->type);
  // A descriptor can come back without a device id. It is released here so that callers only ever
  // see null or a texture they can draw.
  if (texture && !texture->id) {
    // Refused by the device (reported there): nothing to show, so nothing to register.
    txtRelease(texture);
    texture = nullptr;
  }
  if (texture) {
    // Level 0 is uploaded before the mips are generated. The colour flags are set before
    // txtGenerateMips so that the chain is built with them in place.
    txtUpdate(texture, image, 0);
    const bool colour = image->type == IMAGE_TYPE_RGBA8 || image->type == IMAGE_TYPE_RGB8;
    texture->colorFlag = colour;
    texture->sampledOnly = colour;
    txtGenerateMips(texture);
    texture->name = name;
    txtSetDebugName(texture->id, name.c_str());
  }
  // Freed whether the texture was made, refused or released above.
  imgFree(image);
  return texture;
}

// The cube map and its 64-column thumbnail from a Radiance HDR panorama (decoded once). False,
// with nothing made, when the panorama does not load or no cube can be made from it.
bool envMapFromHdr(const std::string& name, const std::string& path, TextureDesc*& cube, TextureDesc*& thumbnail) {
  cube = nullptr;
  thumbnail = nullptr;
  // Decoded as three 32-bit floats per pixel, the form the cube conversion and thumbnail below
  // receive.
  CpuImage* panorama = GFXAPI::imgLoadTypeHDR(path.c_str(), IMAGE_TYPE_RGB32F);
  if (!panorama) return false;
  cube = txtCreateCubeFromPanorama(name.c_str(), panorama);
  if (cube) {
    cube->name = name;
    if (cube->id) txtSetDebugName(cube->id, name.c_str());
    // Thumbnail height is the panorama's height times 64 over its width, in integer division: a
    // 2048 x 1024 panorama gives 32. A zero width skips the thumbnail and avoids dividing by zero.
    CpuImage* small =
        panorama->width ? CreateEquirectThumbnail(panorama, panorama->height * 64 / panorama->width) : nullptr;
    if (small) {
      const std::string thumbName = name + " Thumbnail";
      // A plain texture with no mip chain. If it cannot be made, the cube still counts as success
      // and the thumbnail stays null.
      thumbnail = txtCreate(thumbName.c_str(), TEXTURE_2D, small->width, small->height, small->type);
      if (thumbnail) txtUpdate(thumbnail, small, 0);
      imgFree(small);
    }
  }
  imgFree(panorama);
  // True as soon as a cube exists, even when the thumbnail is null.
  return cube != nullptr;
}

// With no current resource set, every name counts as free.
bool nameTaken(const std::string& name) { return currentResources && currentResources->resources.count(name) > 0; }

// The part after the last "/" (all of it without one).
std::string fileNameOf(const std::string& path) {
  // Only '/' separates here; a backslash stays part of the name.
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string projectResourcesFile(const Project* project) {
  // The project's resources.json, as a full path under the data root.
  return dataFullPath(fmt::format("{0}/resources.json", project->path));
}

// ---- the "Replace..." prompt's state ----------------------------------------------------------

bool isWithin(const fs::path& inner, const fs::path& outer) {
  // Inner lies within outer when each non-empty element of outer matches inner's element at the
  // same place. The empty last element that a trailing "/" gives is skipped, so "/a/b/" holds
  // "/a/b/c" but not "/a/bc".
  auto o = outer.begin(), i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// PIDs of started xdg-open processes not yet waited for. A function-local static, so it exists
// from the first call on.
std::vector<pid_t>& openers() {
  static std::vector<pid_t> pids;
  return pids;
}

}  // namespace

// ---- replacing and re-pointing ----------------------------------------------------------------

void replace_resource_in_components(Resource* oldResource, Resource* newResource) {
  // Any missing piece makes the call a no-op.
  if (!currentComponents || !oldResource || !newResource) return;
  // By index: a component told of the change may not add to the list, but it must not be read
  // through a stale iterator if it did.
  for (size_t i = 0; i < currentComponents->size(); ++i) {
    EngineComponent* component = (*currentComponents)[i];
    CvarTreeNode* tree = component ? component->GetCvarTree() : nullptr;
    if (!tree) continue;
    // Only resource-typed variables are checked, and they are matched by the old resource's name,
    // not by pointer.
    for (Cvar* variable : CvarTreeCollectCvars(tree, CvarTypeResource)) {
      if (variable->text != oldResource->name) continue;
      LOG_INFO("Replacing resource in <%s> : <%s>", component->name.c_str(), variable->name.c_str());
      // A component that returns true has handled the change itself. Otherwise the variable gets
      // the new name and the component is told that it changed.
      if (!component->VariableResourceReplaced(variable, oldResource, newResource)) {
        variable->text = newResource->name;
        component->VariableChanged(variable);
      }
    }
  }
}

bool resmgrReloadTexture(TextureResource* resource) {
  // A resource with no file path has nothing to load from.
  if (!resource || resource->path.empty()) return false;
  TextureDesc* texture = textureFromPng(resource->name, resource->path);
  if (!texture) return false;
  // The previous texture is not released: a component may still draw with it this frame.
  resource->texture = texture;
  // Modification is reported only after the texture pointer has been swapped.
  if (currentResources) resNotifyModified(currentResources, resource);
  return true;
}

ResmgrReplaceResult resmgrReplaceTexture(TextureResource* resource, const std::string& relative) {
  // A null resource is reported as a failed load, so callers need no extra case.
  if (!resource) return ResmgrReplaceResult::LoadFailed;
  // The same file, or a file whose path is this resource's own name: a new entry under that
  // name could not go in beside the old one, and removing the old one would lose the resource.
  if (relative == resource->path || relative == resource->name) {
    TextureDesc* texture = textureFromPng(resource->name, relative);
    if (!texture) return ResmgrReplaceResult::LoadFailed;
    resource->texture = texture;
    // The path changes only after a successful load. A failed load leaves both path and texture as
    // they were.
    resource->path = relative;
    if (currentResources) resNotifyModified(currentResources, resource);
    return ResmgrReplaceResult::Reloaded;
  }
  // Checked before anything is loaded, so a refusal leaves no texture behind.
  if (nameTaken(relative)) {
    LOG_ERROR("Cannot replace <%s> with <%s>: a resource of that name exists already", resource->name.c_str(),
              relative.c_str());
    return ResmgrReplaceResult::NameTaken;
  }
  TextureDesc* texture = textureFromPng(relative, relative);
  if (!texture) return ResmgrReplaceResult::LoadFailed;
  // The new record takes the file's path as its name, as dropped images do.
  TextureResource* replacement = add_texture_resource(currentResources, relative, texture);
  replacement->path = relative;
  // Components are re-pointed before the old record is removed, so no variable is left naming a
  // removed resource.
  replace_resource_in_components(resource, replacement);
  remove_resource(resource);
  return ResmgrReplaceResult::Replaced;
}

// ---- dropped files ----------------------------------------------------------------------------

bool resmgrAddDroppedFile(const std::string& dropped) {
  // Without a resource set nothing is added. The window then keeps the dropped list for a later
  // frame.
  if (!currentResources) return false;
  // An empty relative path means the file is outside what the data folder can reach.
  const std::string relative = dataMakeRelativePath(dropped);
  if (relative.empty()) {
    LOG_ERROR("Dropped file <%s> cannot be reached from the assets folder", dropped.c_str());
    return false;
  }
  // Only a regular file is taken: a FIFO or a device would hold the editor in its first read.
  if (const std::string refusal = dataRegularFileRefusal(dropped); !refusal.empty()) {
    LOG_ERROR("Dropped file <%s> not added: %s", dropped.c_str(), refusal.c_str());
    return false;
  }
  // The kind is found by a case-sensitive substring anywhere in the path, checked in the order
  // image, HDR, glTF. So ".PNG" does not count as an image, and anything unmatched goes to the
  // mesh loader.
  const bool image = dropped.find(".jpg") != std::string::npos || dropped.find(".png") != std::string::npos;
  const bool hdr = !image && dropped.find(".hdr") != std::string::npos;
  const bool gltf = !image && !hdr && dropped.find(".gltf") != std::string::npos;
  // Images and environment maps are named by their relative path, scenes and meshes by their file
  // name: "models/ship.lwo" becomes "ship.lwo".
  const std::string name = (image || hdr) ? relative : fileNameOf(relative);
  // Checked before loading: the name map keeps one resource per name, and a record made for a
  // taken name would be neither listed nor freed.
  if (nameTaken(name)) {
    LOG_ERROR("Dropped file <%s> not added: a resource named <%s> exists already", dropped.c_str(), name.c_str());
    return false;
  }
  if (image) {
    TextureDesc* texture = textureFromPng(relative, relative);
    if (!texture) return false;
    add_texture_resource(currentResources, relative, texture)->path = relative;
    return true;
  }
  if (hdr) {
    TextureDesc* cube = nullptr;
    TextureDesc* thumbnail = nullptr;
    if (!envMapFromHdr(relative, relative, cube, thumbnail)) return false;
    add_envmap_resource(currentResources, relative, cube, thumbnail)->path = relative;
    return true;
  }
  if (gltf) {
    // Handed to the resource set by resInsert and named by the file name checked above.
    auto* scene = new SceneUriResource(name);
    scene->path = relative;
    // Only the entry is recorded; the scene itself is loaded later from the Scenes section's
    // buttons.
    scene->loadOnStartup = false;
    resInsert(currentResources, scene);  // the name was checked free above
    return true;
  }
  // Every path not matched above is read as an LWO mesh.
  Object* object = entLoadLWO(relative.c_str());
  if (!object) return false;
  add_object_resource(currentResources, name, object)->path = relative;
  // Only this branch writes the project's resources file after adding.
  if (currentProject) SaveResources(projectResourcesFile(currentProject));
  return true;
}

// ---- opening a folder -------------------------------------------------------------------------

std::string resmgrFolderToOpen(const std::string& fullPath) {
  // The parent folder: "/data/img/a.png" gives "/data/img/", "img/a.png" gives "./img/", and a
  // bare "a.png" gives "./".
  std::string folder = fs::path(fullPath).parent_path().generic_string();
  if (folder.empty()) return "./";
  if (folder.back() != '/') folder += '/';
  if (folder[0] != '/') folder = "./" + folder;
  return folder;
}

bool resmgrOpenFolder(const std::string& folder) {
  // Finished openers are reaped before another is started, so the list does not keep growing.
  resmgrReapOpeners(false);
  // posix_spawnp takes non-const char pointers, so the program name and argument are copied into
  // strings that can be modified.
  std::string program = "xdg-open";
  std::string argument = folder;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  // The program is looked up through PATH, with no file actions and default attributes. The result
  // is an error number, not errno.
  const int error = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
  if (error != 0) {
    if (error == ENOENT) LOG_ERROR("Cannot open <%s>: xdg-open was not found (install xdg-utils)", folder.c_str());
    else LOG_ERROR("Cannot open <%s>: xdg-open did not start: %s", folder.c_str(), std::strerror(error));
    return false;
  }
  // Kept so that resmgrReapOpeners can collect its exit status later.
  openers().push_back(pid);
  return true;
}

void resmgrReapOpeners(bool wait) {
  std::vector<pid_t>& pids = openers();
  // The index only advances past entries that are kept, because erase shifts the rest down.
  for (size_t i = 0; i < pids.size();) {
    int status = 0;
    // With WNOHANG, 0 means the process is still running. A PID or -1 both drop the entry.
    const pid_t done = waitpid(pids[i], &status, wait ? 0 : WNOHANG);
    if (done == 0) {
      ++i;
      continue;
    }
    pids.erase(pids.begin() + long(i));  // ended, or no longer ours to wait for
  }
}

// ---- the "Replace..." prompt ------------------------------------------------------------------

ResmgrReplacePrompt& resmgrReplacePrompt() {
  // The one prompt, shared by the window and by the functions declared for tests.
  static ResmgrReplacePrompt prompt;
  return prompt;
}

void resmgrReplacePromptOpen(const TextureResource* resource) {
  if (!resource) return;
  ResmgrReplacePrompt& prompt = resmgrReplacePrompt();
  // Opening again overwrites any earlier prompt, including its message.
  prompt.open = true;
  prompt.resourceName = resource->name;
  prompt.path = resource->path;
  prompt.message.clear();
}

// Resetting to a default-built prompt also clears open, so the window stops drawing it.
void resmgrReplacePromptCancel() { resmgrReplacePrompt() = ResmgrReplacePrompt{}; }

bool resmgrReplacePromptSubmit() {
  ResmgrReplacePrompt& prompt = resmgrReplacePrompt();
  // Nothing happens when the prompt is not open.
  if (!prompt.open) return false;
  // A path problem found by the export checker is shown as given, and the prompt stays open.
  const ExportPathCheck check = exportCheckPath(prompt.path);
  if (check.problem != ExportPathProblem::None) {
    prompt.message = check.message;
    return false;
  }
  // A path that passes the checks can still name nothing on disk.
  if (!check.exists) {
    prompt.message = "\"" + prompt.path + "\" does not exist.";
    return false;
  }
  // Looked up again: the image may have been removed while the prompt was open.
  auto* resource = currentResources
                       ? dynamic_cast<TextureResource*>(get_by_name_type(prompt.resourceName, ResourceType_Texture))
                       : nullptr;
  if (!resource) {
    prompt.message = "The image \"" + prompt.resourceName + "\" is no longer there.";
    return false;
  }
  // The checked full path is turned back into a data-relative path, the form resources keep.
  const std::string relative = dataMakeRelativePath(check.fullPath);
  // Both success results reset the prompt through resmgrReplacePromptCancel. Failures keep it open
  // with a message.
  switch (resmgrReplaceTexture(resource, relative)) {
    case ResmgrReplaceResult::Replaced:
    case ResmgrReplaceResult::Reloaded:
      resmgrReplacePromptCancel();
      return true;
    case ResmgrReplaceResult::LoadFailed:
      prompt.message = "\"" + relative + "\" could not be loaded as a PNG image.";
      return false;
    case ResmgrReplaceResult::NameTaken:
      prompt.message = "A resource named \"" + relative + "\" exists already.";
      return false;
  }
  // Reached only for a value outside the four the switch lists.
  return false;
}

std::vector<std::string> resmgrPromptListing(const std::string& path) {
  std::vector<std::string> folders, files;
  // Both separators are accepted here, while the window splits only at '/'.
  const size_t slash = path.find_last_of("/\\");
  // The folder part keeps its final separator: "textures/wood/oak.png" gives "textures/wood/", and
  // a bare file name gives "" (the assets root).
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  // A folder part that leaves the assets folder lists nothing.
  if (!folder.empty() && !dataPathIsInsideAssets(folder)) return {};
  std::error_code ec;
  // Both paths are resolved, including "..", before the containment test. An error from resolving
  // lists nothing.
  const fs::path base = fs::weakly_canonical(fs::path(dataFullPath("")), ec);
  const fs::path target = fs::weakly_canonical(fs::path(dataFullPath(folder)), ec);
  if (ec || !isWithin(target, base)) return {};
  // Opened with an error code, so a missing folder gives an empty list rather than an exception.
  fs::directory_iterator it(dataFullPath(folder), ec);
  if (ec) return {};
  // increment(ec) stops the listing on an error and keeps what was gathered so far.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // An entry whose kind cannot be read is treated as not a folder.
    std::error_code kindError;
    if (it->is_directory(kindError)) folders.push_back(name + "/");
    else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) files.push_back(name);
  }
  std::sort(folders.begin(), folders.end());
  std::sort(files.begin(), files.end());
  // Folders come before files, each group already sorted.
  folders.insert(folders.end(), files.begin(), files.end());
  return folders;
}

// ---- the window -------------------------------------------------------------------------------

namespace {

float previewWidth(const TextureDesc* texture) {
  // A zero height counts as square. The width is 64 times the aspect clamped to 0.25–4: 1920 x
  // 1080 gives about 114 pixels, and 4096 x 64 is capped at 256.
  const float aspect = texture->height ? float(texture->width) / float(texture->height) : 1.0f;
  return 64.0f * std::clamp(aspect, 0.25f, 4.0f);
}

// Valid means lying between the first and last listed image types in the enum's numeric order.
bool validType(int type) { return type >= IMAGE_TYPE_RGBA8 && type <= IMAGE_TYPE_STENCIL8; }

// Opens the folder that holds the data-relative path's file.
void openFolderOf(const std::string& path) { resmgrOpenFolder(resmgrFolderToOpen(dataFullPath(path))); }

void saveResources() {
  if (!currentProject) return;
  const std::string resources = projectResourcesFile(currentProject);
  // Gradients go to the global project's file. With no global project they go to the current
  // project's file.
  const std::string gradients = globalProject ? projectResourcesFile(globalProject) : resources;
  // One file for both (the global project's own): one write with both parts.
  if (resources == gradients) {
    SaveResourcesAndGradients(resources);
  } else {
    SaveResources(resources);
    SaveGradientResources(gradients);
  }
}

void objectsSection() {
  // A collapsed header or a table that does not begin draws nothing. EndTable is reached only
  // after BeginTable succeeded.
  if (!ImGui::CollapsingHeader("Objects")) return;
  if (!ImGui::BeginTable("Objects", 5, ImGuiTableFlags_RowBg)) return;
  ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthStretch, 100);
  ImGui::TableSetupColumn("Faces", ImGuiTableColumnFlags_WidthStretch, 15);
  ImGui::TableSetupColumn("Vectices", ImGuiTableColumnFlags_WidthStretch, 15);
  ImGui::TableSetupColumn("Surfaces", ImGuiTableColumnFlags_WidthStretch, 5);
  ImGui::TableSetupColumn("##Act", ImGuiTableColumnFlags_WidthFixed);
  ImGui::TableHeadersRow();
  for (Resource* r : get_resources_of_type(currentResources, ResourceType_Object)) {
    auto* record = static_cast<ObjectResource*>(r);
    // IDs come from the record's address, so rows with equal names still get separate buttons.
    ImGui::PushID(record);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    const Geometry* geometry = record->object ? record->object->geometry : nullptr;
    if (geometry) {
      // Faces are the triangle counts summed over every non-null surface.
      uint32_t faces = 0;
      for (const GeometrySurface* surface : geometry->surfaces)
        if (surface) faces += surface->triangleCount;
      ImGui::Text("%s", record->name.c_str());
      ImGui::TableNextColumn();
      ImGui::Text("%7d", int(faces));
      ImGui::TableNextColumn();
      ImGui::Text("%7d", int(geometry->vertexCount));
      ImGui::TableNextColumn();
      ImGui::Text("%3d", int(geometry->surfaces.size()));
    } else {
      ImGui::Text("%s (Failed to load)", record->name.c_str());
      ImGui::TableNextColumn();
      ImGui::TableNextColumn();
      ImGui::TableNextColumn();
    }
    ImGui::TableNextColumn();
    if (ImGui::Button("Del")) remove_resource(record);
    ImGui::PopID();
  }
  ImGui::EndTable();
}

void scenesSection() {
  // Unlike Objects, this section starts open.
  if (!ImGui::CollapsingHeader("Scenes", ImGuiTreeNodeFlags_DefaultOpen)) return;
  if (!ImGui::BeginTable("Scenes", 3, ImGuiTableFlags_RowBg)) return;
  ImGui::TableSetupColumn("Load On Startup", ImGuiTableColumnFlags_WidthStretch, 10);
  ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthStretch, 100);
  ImGui::TableSetupColumn("#Act", ImGuiTableColumnFlags_WidthFixed);
  for (Resource* r : get_resources_of_type(currentResources, ResourceType_SceneUri)) {
    auto* scene = static_cast<SceneUriResource*>(r);
    ImGui::PushID(scene->name.c_str());
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::Checkbox("##Auto", &scene->loadOnStartup);
    ImGui::SameLine();
    // "Del" only empties the path. The entry stays listed with no path.
    if (ImGui::Button("Del")) scene->path.clear();
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(scene->path.c_str());
    ImGui::TableNextColumn();
    // "Add" puts the glTF file's scene into the graph.
    if (ImGui::Button("Add")) graph_load_scene(scene->path.c_str());
    ImGui::SameLine();
    if (ImGui::Button("Load Resources")) cgltf_load_resource(scene->path.c_str());
    ImGui::SameLine();
    if (ImGui::Button("Reload Objects")) cgltf_reload_resource(scene->path.c_str());
    ImGui::SameLine();
    if (ImGui::Button("Open In Explorer")) openFolderOf(scene->path);
    ImGui::PopID();
  }
  ImGui::EndTable();
}

// Texture coordinates of a preview: the image's first row at the top, unless the texture says
// it is stored the other way up.
void previewUvs(const TextureDesc* texture, ImVec2& uv0, ImVec2& uv1) {
  // A nonzero previewOrientation samples top to bottom as stored. Otherwise the V axis is flipped,
  // from (0,1) to (1,0).
  uv0 = texture->previewOrientation ? ImVec2(0, 0) : ImVec2(0, 1);
  uv1 = texture->previewOrientation ? ImVec2(1, 1) : ImVec2(1, 0);
}

void envMapsSection() {
  if (!ImGui::CollapsingHeader("Enviroment maps [Drop .HDR file to add]", ImGuiTreeNodeFlags_DefaultOpen)) return;
  for (Resource* r : get_resources_of_type(currentResources, ResourceType_EnvMap)) {
    auto* envMap = static_cast<EnvMapResource*>(r);
    ImGui::PushID(envMap->name.c_str());
    // The ID is popped before moving on, and the removed record is not read again.
    if (ImGui::Button("Del")) {
      remove_resource(envMap);
      ImGui::PopID();
      continue;
    }
    ImGui::SameLine();
    ImGui::TextUnformatted(envMap->name.c_str());
    const TextureDesc* thumbnail = envMap->thumbnail;
    // Only valid, non-integer types get a preview.
    if (thumbnail && validType(thumbnail->type) && !GFXAPI::imgIsImageTypeInteger(thumbnail->type)) {
      const ImVec2 size(previewWidth(thumbnail), 64.0f);
      const ImVec2 at = ImGui::GetCursorScreenPos();
      ImVec2 uv0, uv1;
      previewUvs(thumbnail, uv0, uv1);
      ui_draw_texture(ImGui::GetWindowDrawList(), thumbnail, at, ImVec2(at.x + size.x, at.y + size.y), uv0, uv1);
      // The texture is drawn straight into the draw list, so the Dummy reserves its room and
      // pushes the next item below.
      ImGui::Dummy(size);
    }
    ImGui::PopID();
  }
}

void imagesSection() {
  if (!ImGui::CollapsingHeader("Images [Drop .PNG file to add]", ImGuiTreeNodeFlags_DefaultOpen)) return;
  // A single-column table: one row and cell are opened before the loop, and every image is drawn
  // into that cell.
  if (!ImGui::BeginTable("Images", 1, ImGuiTableFlags_RowBg)) return;
  ImGui::TableSetupColumn("##Image", ImGuiTableColumnFlags_WidthStretch, 100);
  ImGui::TableHeadersRow();
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  for (Resource* r : get_resources_of_type(currentResources, ResourceType_Texture)) {
    auto* image = static_cast<TextureResource*>(r);
    const TextureDesc* texture = image->texture;
    const char* typeText = "NULL";
    // A missing texture keeps "NULL". The depth-stencil type has its own short name, and other
    // out-of-range types show "<unsupported>".
    if (texture)
      typeText = texture->type == IMAGE_TYPE_DEPTH32_STENCIL8 ? "d32_s8"
                 : validType(texture->type)                   ? GFXAPI::imgGetInternalImageTypeName(texture->type)
                                                              : "<unsupported>";
    // The buttons appear only for images with a path. "Del" empties it, so from the next frame the
    // image is listed without buttons.
    if (!image->path.empty()) {
      ImGui::PushID(image->name.c_str());
      if (ImGui::Button("Del")) image->path.clear();
      ImGui::SameLine();
      if (ImGui::Button("Reload")) resmgrReloadTexture(image);
      ImGui::SameLine();
      if (ImGui::Button("Open In Explorer")) openFolderOf(image->path);
      ImGui::SameLine();
      if (ImGui::Button("Replace...")) resmgrReplacePromptOpen(image);
      ImGui::PopID();
      texture = image->texture;  // "Reload" may have changed it
    }
    // An image without a texture shows its name and nothing more.
    if (!texture) {
      ImGui::Text("[No Texture Attached]%s", image->name.c_str());
      continue;
    }
    ImGui::Text("[%s][%d x %d]%s", typeText, int(texture->width), int(texture->height), image->name.c_str());
    // Types with no float preview get a note in place of the picture.
    if (!validType(texture->type) || GFXAPI::imgIsImageTypeInteger(texture->type)) {
      ImGui::SameLine();
      ImGui::TextUnformatted("[Integer Image Format: No Preview]");
      continue;
    }
    const ImVec2 size(previewWidth(texture), 64.0f);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImVec2 uv0, uv1;
    previewUvs(texture, uv0, uv1);
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    ui_draw_texture(drawList, texture, at, ImVec2(at.x + size.x, at.y + size.y), uv0, uv1);
    const ImVec2 second(at.x + size.x + 10.0f, at.y);
    // A second copy drawn from the bare id, 10 pixels to the right. The Dummy below covers both
    // copies and the gap.
    ui_draw_texture_by_id(drawList, texture->id, second, ImVec2(second.x + size.x, second.y + size.y), uv0, uv1);
    ImGui::Dummy(ImVec2(size.x * 2.0f + 10.0f, size.y));
  }
  ImGui::EndTable();
}

// The modal prompt of "Replace...": the path field, the folder's entries, and the buttons.
void replacePromptWindow() {
  ResmgrReplacePrompt& prompt = resmgrReplacePrompt();
  // Text after "###" is the popup's ID, so the title can change without losing the popup.
  const char* id = "Replace Image###resmgr-replace";
  if (!prompt.open) return;
  // The popup is reopened on any frame where the prompt is open but ImGui's popup is not.
  if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
  bool open = true;
  // When the modal does not show and its close button cleared open, the prompt state is reset to
  // match.
  if (!ImGui::BeginPopupModal(id, &open, ImGuiWindowFlags_AlwaysAutoResize)) {
    if (!open) resmgrReplacePromptCancel();
    return;
  }
  ImGui::Text("Replace \"%s\" with:", prompt.resourceName.c_str());
  ImGui::TextUnformatted("PNG image, path relative to the assets folder:");
  // A zeroed buffer one byte longer than the largest path. The copy is capped at kDataMaxPath, so
  // the text always ends in a NUL.
  std::vector<char> field(kDataMaxPath + 1, '\0');
  std::memcpy(field.data(), prompt.path.data(), std::min(prompt.path.size(), kDataMaxPath));
  ImGui::SetNextItemWidth(480.0f);
  if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
  // With EnterReturnsTrue, entered is set only when Enter is pressed in the field.
  const bool entered = ImGui::InputText("##path", field.data(), field.size(), ImGuiInputTextFlags_EnterReturnsTrue);
  // The edited text is copied back every frame, so the listing below follows what is typed.
  prompt.path = field.data();
  // The folder's sub-folders and images: a folder goes into it, an image fills the field.
  const size_t slash = prompt.path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : prompt.path.substr(0, slash + 1);
  if (ImGui::BeginListBox("##entries", ImVec2(480.0f, 160.0f))) {
    // "../" cuts the folder at the '/' before its final one: "textures/wood/" becomes "textures/",
    // and "textures/" becomes "" (the root).
    if (!folder.empty() && ImGui::Selectable("../")) {
      const size_t up = folder.find_last_of('/', folder.size() - 2);
      prompt.path = up == std::string::npos ? std::string() : folder.substr(0, up + 1);
    }
    for (const std::string& entry : resmgrPromptListing(prompt.path))
      if (ImGui::Selectable(entry.c_str())) prompt.path = folder + entry;
    ImGui::EndListBox();
  }
  if (!prompt.message.empty()) ImGui::TextColored(ImVec4(1.0f, 0.4f, 0.3f, 1.0f), "%s", prompt.message.c_str());
  bool closed = false;
  // The button and Enter both submit. The popup closes only if the submit succeeded.
  if (ImGui::Button("Replace") || entered) closed = resmgrReplacePromptSubmit();
  ImGui::SameLine();
  // "Cancel", or the modal's close button clearing open, resets the prompt and closes the popup.
  if (ImGui::Button("Cancel") || !open) {
    resmgrReplacePromptCancel();
    closed = true;
  }
  // Closed while still inside the modal, before EndPopup, as ImGui requires.
  if (closed) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace

void ui_resource_manager_window(std::vector<std::string>& droppedFiles) {
  // Finished openers are reaped every frame, even while the tab is hidden.
  resmgrReapOpeners(false);
  // While the tab is hidden, dropped files stay in the list for a later frame.
  if (!ImGui::BeginTabItem("Resource Manager")) return;
  // The child region.
  ImGui::BeginChild("Resources");
  // With no resource set, the child region stays empty.
  if (currentResources) {
    // The save button, then a section for each kind of resource.
    if (ImGui::Button("Save Resources")) saveResources();
    objectsSection();
    scenesSection();
    envMapsSection();
    imagesSection();
  }
  ImGui::EndChild();
  // Drawn after the child region, so the modal does not sit inside the scrolled resource list.
  replacePromptWindow();
  // Dropped files, in order.
  if (currentResources) {
    // Dropped files are handled after drawing. The list is cleared even if some adds failed, and
    // kept only while there is no resource set.
    for (const std::string& path : droppedFiles) resmgrAddDroppedFile(path);
    droppedFiles.clear();
  }
  ImGui::EndTabItem();
}
