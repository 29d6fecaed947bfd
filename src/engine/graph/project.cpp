#include "engine/graph/project.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/core/timer.h"
#include "engine/graph/cvar.h"
#include "engine/graph/cvar_file.h"

namespace fs = std::filesystem;

Project* currentProject = nullptr;
std::vector<EngineComponent*>* currentComponents = nullptr;
std::vector<Project*> projectList;
Project* globalProject = nullptr;
std::vector<SaveHandler> saveHandlers;
float lastBackupTime = 0.0f;

namespace {
constexpr float kBackupInterval = 180.0f;
constexpr size_t kBackupsKept = 5;
constexpr const char* kBackupPrefix = "backup_";

std::string assetBase() { return std::string(assetBasePath); }

bool isBackupName(const std::string& name) { return name.rfind(kBackupPrefix, 0) == 0; }

// The "backup_*" folders directly inside `folder`; false when the folder cannot be listed. A
// folder that does not exist yet (a new project) has none, which is no error.
bool listBackupFolders(const std::string& folder, std::vector<fs::path>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec == std::errc::no_such_file_or_directory) return true;
  if (ec) {
    LOG_ERROR("Cannot list backups in <%s>: %s", folder.c_str(), ec.message().c_str());
    return false;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code typeEc;
    if (it->is_directory(typeEc) && isBackupName(it->path().filename().string())) out.push_back(it->path());
  }
  if (ec) LOG_ERROR("Cannot list backups in <%s>: %s", folder.c_str(), ec.message().c_str());
  return true;
}
// The folder a backup is written into before it counts: its name does not begin with
// "backup_", so neither loading nor pruning takes it for a backup while it is incomplete.
constexpr const char* kUnfinishedPrefix = "unfinished_backup_";

// Every save handler run into an unfinished folder beside the backup's, which is renamed to
// the backup's name only once every file was written: a run killed meanwhile leaves no
// "backup_" folder that holds part of the project.
void writeBackup(Project* project, const std::string& backupPath, const char* stamp) {
  const std::string base = assetBase();
  const std::string unfinished = fmt::format("{0}/{1}{2}", project->path, kUnfinishedPrefix, stamp);
  std::error_code ec;
  fs::remove_all(base + unfinished, ec);  // a backup of this minute that did not finish
  fs::create_directories(base + unfinished, ec);
  if (ec) {
    LOG_ERROR("Cannot create backup folder <%s>: %s", (base + unfinished).c_str(), ec.message().c_str());
    return;
  }
  const int failures = dataSaveFailureCount();
  const std::string ownPath = project->path;
  project->path = unfinished;
  saveHandlersRun();
  project->path = ownPath;
  if (dataSaveFailureCount() != failures) {
    LOG_ERROR("Backup <%s> not made: a file could not be written into it", (base + backupPath).c_str());
  } else {
    fs::rename(base + unfinished, base + backupPath, ec);
    if (!ec) return;
    LOG_ERROR("Backup <%s> not made: %s", (base + backupPath).c_str(), ec.message().c_str());
  }
  fs::remove_all(base + unfinished, ec);
}
}  // namespace

// ---- Project and the globals -----------------------------------------------------------------

Project::Project(const std::string& projectName)
    : path(fmt::format("projects/{0}", projectName)),
      name(projectName),
      resources(new ResourceManager()),
      components(new std::vector<EngineComponent*>()) {}

Project* projectCreate(const std::string& name) { return new Project(name); }

void projectMakeCurrent(Project* project) {
  currentProject = project;
  currentResources = project ? project->resources : nullptr;
  currentComponents = project ? project->components : nullptr;
}

bool projectNameIsSafe(const std::string& name) {
  return !name.empty() && name != "." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find("..") == std::string::npos;
}

// ---- save handlers ---------------------------------------------------------------------------

void saveHandlerAdd(SaveHandler handler) { saveHandlers.push_back(std::move(handler)); }

void saveHandlersRun() {
  for (auto& handler : saveHandlers) handler();
}

void saveAllProjects() {
  for (Project* project : projectList) {
    // A project that is new on disk gets its folder, so nothing made in this run is lost; a
    // name that would leave the projects folder is never written.
    if (!projectNameIsSafe(project->name)) {
      LOG_ERROR("Project <%s> not saved: its name is empty, \".\", or contains a path separator or \"..\"",
                project->name.c_str());
      dataNoteSaveFailure(dataFullPath(project->path), "the project name cannot name a folder of its own");
      continue;
    }
    std::error_code ec;
    std::filesystem::create_directories(dataFullPath(project->path), ec);
    if (ec) {
      LOG_ERROR("Cannot create the project folder <%s>: %s", dataFullPath(project->path).c_str(), ec.message().c_str());
      dataNoteSaveFailure(dataFullPath(project->path), ec.message());
    }
    projectMakeCurrent(project);
    saveHandlersRun();
  }
}

void loadProjectVariables(const std::vector<Project*>& projects) {
  for (Project* project : projects) CvarTreeLoad(fmt::format("{0}/variables.json", project->path));
}

void saveProjectVariables() { CvarTreeSave(&cvarTreeRoot, fmt::format("{0}/variables.json", currentProject->path)); }

// ---- backups ---------------------------------------------------------------------------------

void UpdateBackups(const std::vector<Project*>& projects) {
  auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  UpdateBackupsAt(projects, System::Timer::timerGetTime(1.0f), now);
}

void UpdateBackupsAt(const std::vector<Project*>& projects, float timerSeconds, std::time_t localTime) {
  if (!(timerSeconds - lastBackupTime > kBackupInterval)) return;
  Project* remembered = currentProject;

  std::tm local{};
  localtime_r(&localTime, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M", &local);
  LOG_INFO("Creating projects backup...%s", stamp);
  lastBackupTime = timerSeconds;

  const std::string base = assetBase();
  for (Project* project : projects) {
    projectMakeCurrent(project);
    // Backups create and delete folders under a path built from the name: a name that could
    // leave "projects/" is refused outright.
    if (!projectNameIsSafe(project->name)) {
      LOG_ERROR("Backup of project <%s> refused: a project name must not contain a path separator or \"..\"",
                project->name.c_str());
      continue;
    }
    const std::string backupPath = fmt::format("{0}/backup_{1}", project->path, stamp);
    std::error_code ec;
    if (!fs::exists(base + backupPath, ec) && !ec) writeBackup(project, backupPath, stamp);
    PruneBackups(base + project->path);
  }
  projectMakeCurrent(remembered);
}

void PruneBackups(const std::string& folder) {
  std::vector<fs::path> backups;
  if (!listBackupFolders(folder, backups)) return;
  std::sort(backups.begin(), backups.end(),
            [](const fs::path& a, const fs::path& b) { return a.string() < b.string(); });
  if (backups.size() <= kBackupsKept) return;
  const size_t surplus = backups.size() - kBackupsKept;
  for (size_t i = 0; i < surplus; ++i) {
    std::error_code ec;
    fs::remove_all(backups[i], ec);
    if (ec) LOG_ERROR("Cannot remove backup <%s>: %s", backups[i].string().c_str(), ec.message().c_str());
  }
}

std::string FindLatestBackup(Project* project) {
  std::vector<fs::path> backups;
  listBackupFolders(assetBase() + project->path, backups);
  if (backups.empty()) return project->path;
  std::vector<std::string> names;
  for (auto& p : backups) names.push_back(p.filename().string());
  std::sort(names.begin(), names.end());
  return fmt::format("{0}/{1}", project->path, names.back());
}

int projectRemoveSaveLeftovers(Project* project) {
  if (!project) return 0;
  const std::string folder = dataFullPath(project->path);
  int removed = dataRemoveSaveLeftovers(folder);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return removed;
  std::vector<fs::path> unfinished;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code typeEc;
    // symlink_status: a link named like a backup is not followed into another folder.
    if (it->symlink_status(typeEc).type() != fs::file_type::directory) continue;
    const std::string name = it->path().filename().string();
    if (isBackupName(name)) removed += dataRemoveSaveLeftovers(it->path().string());
    if (name.rfind(kUnfinishedPrefix, 0) == 0) unfinished.push_back(it->path());
  }
  for (const fs::path& path : unfinished) {
    std::error_code removeEc;
    fs::remove_all(path, removeEc);
    if (removeEc) {
      LOG_ERROR("Cannot remove <%s>, a backup that did not finish: %s", path.string().c_str(),
                removeEc.message().c_str());
    } else {
      LOG_INFO("Removed <%s>, a backup that did not finish", path.string().c_str());
      ++removed;
    }
  }
  return removed;
}
