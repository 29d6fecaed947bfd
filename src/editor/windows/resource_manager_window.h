#pragma once
// The "Resource Manager" tab of "ResourcesPanel": the current project's objects, scenes,
// environment maps and images, removed, reloaded and replaced from here; files dropped onto the
// editor's window become resources when the tab is drawn (until then they wait in the list).
//
// "Replace..." asks for the new image through a path prompt confined to the assets folder (the
// paths are checked as the export prompt checks them); "Open In Explorer" starts xdg-open on the
// file's folder with an argument vector, never through a shell. Main thread only.
#include <string>
#include <vector>

struct Resource;
struct TextureResource;

// Draws the tab "Resource Manager" (inside the panel's tab bar) and, while it is shown, turns
// the dropped paths into resources and empties the list.
void ui_resource_manager_window(std::vector<std::string>& droppedFiles);

// Re-points every resource variable of the current project's components that names the old
// resource to the new one, logging "Replacing resource in <component> : <variable>" for each.
// A component that does not take the replacement itself (VariableResourceReplaced false) gets
// the new name written into the variable and is told through VariableChanged.
void replace_resource_in_components(Resource* oldResource, Resource* newResource);

// ---- the steps behind the window (tests drive them too) -------------------------------------

// One dropped path (absolute or relative to the working folder) into the current resources:
// ".jpg"/".png" a texture, ".hdr" an environment map with its thumbnail, ".gltf" a scene entry
// (not loaded), anything else a mesh, after which the project's resources file is written. A
// file that does not load adds nothing; a name another resource holds is refused with a log line
// before anything is loaded. True when a resource was added.
bool resmgrAddDroppedFile(const std::string& path);

// What replacing an image with a file did.
enum class ResmgrReplaceResult {
  Replaced,    // a new resource under the file's path; references re-pointed; the old one removed
  Reloaded,    // the same file (or the resource's own name): the resource kept, its texture new
  LoadFailed,  // the file did not load as an image; nothing changed
  NameTaken,   // another resource holds the file's path as its name; nothing changed
};
// Replaces the image resource with the file at `relative` (below the assets folder).
ResmgrReplaceResult resmgrReplaceTexture(TextureResource* resource, const std::string& relative);

// Loads the resource's file again into a new texture ("Reload"); the old texture is kept alive,
// as components may still hold it. False when the file does not load.
bool resmgrReloadTexture(TextureResource* resource);

// The folder "Open In Explorer" opens for a full path: its parent with a final "/", "./" in front
// of a relative one so that it never reads as an option.
std::string resmgrFolderToOpen(const std::string& fullPath);
// Starts xdg-open on the folder (argument vector, no shell). False, with a log line, when it
// could not be started (xdg-open not installed, ...).
bool resmgrOpenFolder(const std::string& folder);
// Collects the exit status of the xdg-open processes started so far; with `wait` it waits for
// them (tests), otherwise it takes only those that have ended.
void resmgrReapOpeners(bool wait);

// ---- the "Replace..." prompt ----------------------------------------------------------------

struct ResmgrReplacePrompt {
  bool open = false;
  std::string resourceName;  // the image being replaced (looked up again when applied)
  std::string path;          // the field: a path relative to the assets folder
  std::string message;       // why the last submit did not replace, shown in the prompt
};
ResmgrReplacePrompt& resmgrReplacePrompt();

// Opens the prompt for the image, the field holding its current path.
void resmgrReplacePromptOpen(const TextureResource* resource);
// The user confirmed the path: refused (message set, still open) when it is empty, absolute,
// leaves the assets folder, names a folder or no file, or the replacement fails; otherwise the
// image is replaced and the prompt closes. True when it closed.
bool resmgrReplacePromptSubmit();
void resmgrReplacePromptCancel();

// The entries the prompt lists for the folder part of `path` (relative to the assets folder):
// sub-folders with a final "/", then the ".png" files, each in name order. Empty for a folder
// outside the assets folder or one that does not exist.
std::vector<std::string> resmgrPromptListing(const std::string& path);
