#pragma once
// Projects: the parts of a show, the current-project globals, save handlers and backups.
//
// Sections:
//   Project and the globals     - path, name, resource manager, component list; current project
//   save handlers               - callables run for every project at exit and into backups
//   backups                     - "{0}/backup_{1}" folders, the newest five kept
//
// Main thread only. Loading, saving and backups switch the current project and restore it.

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "engine/graph/resource.h"  // ResourceManager, currentResources

class EngineComponent;
struct DeferredRenderer;
struct CameraController;

// ---- Project and the globals -----------------------------------------------------------------

struct Project {
  // Path "projects/{0}", a new empty resource manager and an empty component list.
  explicit Project(const std::string& name);

  std::string path;  // relative to the asset base; a backup folder while one is written or loaded
  std::string name;
  DeferredRenderer* renderer = nullptr;  // the renderer drawing the project in this frame
  CameraController* cameraController = nullptr;
  ResourceManager* resources = nullptr;
  std::vector<EngineComponent*>* components = nullptr;
};

extern Project* currentProject;
// currentResources (engine/graph/resource.h) is set together with these two.
extern std::vector<EngineComponent*>* currentComponents;
extern std::vector<Project*> projectList;  // command-line order; the global project is not in it
extern Project* globalProject;

// Allocates a new project (projects live until the program ends).
Project* projectCreate(const std::string& name);
// Sets currentProject, currentResources and currentComponents together from the project.
void projectMakeCurrent(Project* project);
// True when the name can form a folder of its own under "projects/": not empty, not ".", no
// path separator, no "..".
bool projectNameIsSafe(const std::string& name);

// ---- save handlers ---------------------------------------------------------------------------

using SaveHandler = std::function<void()>;
extern std::vector<SaveHandler> saveHandlers;  // registration order is run order

void saveHandlerAdd(SaveHandler handler);
// Every save handler in registration order, for the current project.
void saveHandlersRun();
// Saving at exit: every project of projectList in order made current, every handler run.
void saveAllProjects();
// Save handler: the whole global variable tree into "{0}/variables.json" of the current
// project (asset base included).
void saveProjectVariables();
// Start-up: every project's "{0}/variables.json" read into the one shared tree, in list order,
// so the last project's values win where files differ and the save, which writes the whole tree
// into every project's file, drops no stored entry. A file that cannot be read is remembered as
// broken and moved aside before it is saved over.
void loadProjectVariables(const std::vector<Project*>& projects);

// ---- backups ---------------------------------------------------------------------------------

// Called every editor frame: once the timer is more than 180 seconds past the last backup,
// every project of the list gets "{0}/backup_<%Y%m%d%H%M>" written by the save handlers (when
// the folder is new) and its backups pruned to the newest five. The current project is restored.
// A backup is written into "{0}/unfinished_backup_<%Y%m%d%H%M>" and renamed to its name once
// every handler ran and no file failed to save; otherwise the unfinished folder is removed and
// the failure logged, so a "backup_" folder always holds a whole backup.
void UpdateBackups(const std::vector<Project*>& projects);
// The same with the timer time and the local time given (tests inject a clock).
void UpdateBackupsAt(const std::vector<Project*>& projects, float timerSeconds, std::time_t localTime);
// Removes all but the five greatest "backup_*" folders of the folder (asset base included).
void PruneBackups(const std::string& folder);
// "{0}/{1}" with the project's path and its greatest "backup_*" folder, or the project's path.
std::string FindLatestBackup(Project* project);
// Start-up: removes the temporary files of saves that did not finish (dataRemoveSaveLeftovers)
// from the project's folder and from its "backup_*" folders (only real folders, not links), and
// the "unfinished_backup_*" folders of backups that did not finish. Returns the number removed.
int projectRemoveSaveLeftovers(Project* project);
// Timer time of the last backup (0 at start); tests reset it.
extern float lastBackupTime;
