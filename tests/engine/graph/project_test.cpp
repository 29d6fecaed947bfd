// Projects, save handlers and timed backups (with an injected clock).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "cvar_test_support.h"
#include "engine/core/data.h"
#include "engine/graph/cvar_file.h"
#include "graph_fixtures.h"

namespace {
using namespace fake;
namespace fs = std::filesystem;

// Projects named for the test, a marker-writing save handler, a clean backup clock.
class ProjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedBase = assetBasePath;
    dataSetBasePath(assets.str().c_str());
    savedHandlers.swap(saveHandlers);
    lastBackupTime = 0.0f;
    saveHandlerAdd([this] {
      runs.push_back(currentProject->name + "@" + currentProject->path);
      testpaths::write_file(assets.path / currentProject->path / "marker.txt", currentProject->name);
    });
  }
  void TearDown() override {
    saveHandlers.swap(savedHandlers);
    for (Project* p : made) {
      delete p->components;
      delete p->resources;
      delete p;
    }
    projectMakeCurrent(nullptr);
    dataSetBasePath(savedBase.c_str());
  }
  Project* make(const std::string& name) {
    made.push_back(projectCreate(name));
    return made.back();
  }
  static std::string stamp(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d%H%M", &local);
    return buf;
  }
  std::vector<std::string> backupsOf(Project* p) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(assets.path / p->path))
      if (e.is_directory() && e.path().filename().string().rfind("backup_", 0) == 0)
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  LogCapture log;
  testpaths::TempDir assets;
  std::string savedBase;
  std::vector<SaveHandler> savedHandlers;
  std::vector<Project*> made;
  std::vector<std::string> runs;
  const std::time_t t0 = 1700000000;  // a fixed local time for the folder names
};

TEST_F(ProjectTest, ANewProjectHasItsFolderAndEmptyLists) {
  Project* p = make("intro");
  EXPECT_EQ(p->path, "projects/intro");
  EXPECT_EQ(p->name, "intro");
  ASSERT_NE(p->resources, nullptr);
  EXPECT_TRUE(p->resources->resources.empty());
  ASSERT_NE(p->components, nullptr);
  EXPECT_TRUE(p->components->empty());
  projectMakeCurrent(p);
  EXPECT_EQ(currentResources, p->resources);
  EXPECT_EQ(currentComponents, p->components);
}

TEST_F(ProjectTest, SavingAtExitRunsEveryHandlerForEveryProjectInOrder) {
  std::vector<Project*> savedList;
  savedList.swap(projectList);
  projectList = {make("a"), make("b")};
  saveHandlerAdd([this] { runs.push_back("second:" + currentProject->name); });
  saveAllProjects();
  EXPECT_EQ(runs, (std::vector<std::string>{"a@projects/a", "second:a", "b@projects/b", "second:b"}));
  projectList.swap(savedList);
}

TEST_F(ProjectTest, BackupsAreWrittenByTheHandlersEvery180Seconds) {
  Project* a = make("alpha");
  Project* b = make("beta");
  Project* other = make("other");
  projectMakeCurrent(other);
  const std::vector<Project*> list{a, b};

  UpdateBackupsAt(list, 100.0f, t0);
  UpdateBackupsAt(list, 180.0f, t0);  // not past the interval yet
  EXPECT_TRUE(runs.empty());

  UpdateBackupsAt(list, 180.5f, t0);
  const std::string folder = "backup_" + stamp(t0);
  // The handlers write beside the backup; the folder takes the backup's name once they all ran.
  const std::string unfinished = "unfinished_" + folder;
  EXPECT_EQ(runs, (std::vector<std::string>{"alpha@projects/alpha/" + unfinished, "beta@projects/beta/" + unfinished}));
  EXPECT_EQ(testpaths::read_file(assets.path / "projects/alpha" / folder / "marker.txt"), "alpha");
  EXPECT_FALSE(fs::exists(assets.path / "projects/alpha" / unfinished));
  EXPECT_EQ(a->path, "projects/alpha");
  EXPECT_EQ(b->path, "projects/beta");
  EXPECT_EQ(currentProject, other);
  EXPECT_EQ(log.count("Creating projects backup..." + stamp(t0)), 1u);

  // The same minute again: the folders exist, so no handler runs.
  runs.clear();
  UpdateBackupsAt(list, 361.0f, t0);
  EXPECT_TRUE(runs.empty());
  EXPECT_EQ(backupsOf(a), std::vector<std::string>{folder});
}

// A backup with a file that could not be saved is not whole: it is not made, and nothing of it
// is left to be taken for a backup.
TEST_F(ProjectTest, ABackupWithAFailedSaveIsNotMade) {
  Project* a = make("alpha");
  saveHandlerAdd([] { dataNoteSaveFailure(dataFullPath(currentProject->path + "/graph.json"), "disk full"); });
  UpdateBackupsAt({a}, 181.0f, t0);
  EXPECT_TRUE(backupsOf(a).empty());
  EXPECT_FALSE(fs::exists(assets.path / "projects/alpha" / ("unfinished_backup_" + stamp(t0))));
  EXPECT_TRUE(log.has("not made: a file could not be written into it")) << log.text();
  EXPECT_EQ(a->path, "projects/alpha");
}

TEST_F(ProjectTest, OnlyTheFiveNewestBackupsAreKept) {
  Project* a = make("alpha");
  // A file named like a backup is not a backup; a folder of any "backup_" name is one.
  testpaths::write_file(assets.path / "projects/alpha/backup_notes.txt", "x");
  fs::create_directories(assets.path / "projects/alpha/backup_000000000000");
  std::vector<std::string> expected;
  for (int i = 0; i < 7; ++i) {
    const std::time_t t = t0 + 60 * 60 * i;
    UpdateBackupsAt({a}, 181.0f * float(i + 1), t);
    expected.push_back("backup_" + stamp(t));
  }
  std::sort(expected.begin(), expected.end());
  expected.erase(expected.begin(), expected.begin() + 2);
  EXPECT_EQ(backupsOf(a), expected);
  EXPECT_TRUE(fs::exists(assets.path / "projects/alpha/backup_notes.txt"));
  EXPECT_EQ(FindLatestBackup(a), "projects/alpha/" + expected.back());
}

TEST_F(ProjectTest, FindLatestBackupPicksTheGreatestName) {
  Project* p = make("show");
  EXPECT_EQ(FindLatestBackup(p), "projects/show") << "no folder at all";
  EXPECT_EQ(log.count("\x1b[31m"), 0) << "a project without a folder yet is normal: " << log.text();
  fs::create_directories(assets.path / "projects/show/backup_202312312359");
  fs::create_directories(assets.path / "projects/show/backup_202401011200");
  fs::create_directories(assets.path / "projects/show/other");
  testpaths::write_file(assets.path / "projects/show/backup_999999999999", "a file");
  EXPECT_EQ(FindLatestBackup(p), "projects/show/backup_202401011200");
}

// Saves killed before their rename leave temporary files in the project's folder or in a backup
// being written; start-up removes them there, and nowhere a link leads.
TEST_F(ProjectTest, LeftoversOfUnfinishedSavesAreRemovedFromTheFolderAndItsBackups) {
  Project* p = make("show");
  const fs::path folder = assets.path / "projects/show";
  auto put = [](const fs::path& file) {
    fs::create_directories(file.parent_path());
    testpaths::write_file(file, "x");
  };
  for (const char* file : {"graph.json.tmp-Ab12cd", "graph.json", "backup_202401011200/variables.json.tmp-Zz9yY8",
                           "backup_202401011200/variables.json", "other/graph.json.tmp-Ab12cd"})
    put(folder / file);
  // A link named like a backup leads out of the project: what it leads to is not touched.
  put(assets.path / "elsewhere/a.json.tmp-Ab12cd");
  fs::create_directory_symlink(assets.path / "elsewhere", folder / "backup_209901010000");

  EXPECT_EQ(projectRemoveSaveLeftovers(p), 2);
  EXPECT_FALSE(fs::exists(folder / "graph.json.tmp-Ab12cd"));
  EXPECT_FALSE(fs::exists(folder / "backup_202401011200/variables.json.tmp-Zz9yY8"));
  for (const char* kept : {"graph.json", "backup_202401011200/variables.json", "other/graph.json.tmp-Ab12cd"})
    EXPECT_TRUE(fs::exists(folder / kept)) << kept;
  EXPECT_TRUE(fs::exists(assets.path / "elsewhere/a.json.tmp-Ab12cd"));
  EXPECT_EQ(log.count("left by a save that did not finish"), 2) << log.text();
  EXPECT_EQ(projectRemoveSaveLeftovers(make("new")), 0);  // no folder yet
}

TEST_F(ProjectTest, BackupsRefuseNamesThatLeaveTheProjectsFolder) {
  fs::create_directories(assets.path / "victim/backup_1");
  fs::create_directories(assets.path / "victim/backup_2");
  std::vector<Project*> list;
  for (const char* name : {"../victim", "a/b", "..", "a\\b"}) list.push_back(make(name));
  Project* fine = make("fine");
  list.push_back(fine);
  for (int i = 0; i < 7; ++i) UpdateBackupsAt(list, 181.0f * float(i + 1), t0 + 3600 * i);

  EXPECT_EQ(log.count("\"Backup of project <../victim> refused: a project name must not contain a path separator or \"..\"\""), 7u);
  EXPECT_EQ(log.count("refused"), 28u);
  EXPECT_TRUE(fs::exists(assets.path / "victim/backup_1"));
  EXPECT_TRUE(fs::exists(assets.path / "victim/backup_2"));
  EXPECT_FALSE(fs::exists(assets.path / "projects/a"));
  EXPECT_EQ(backupsOf(fine).size(), 5u);
  for (const std::string& run : runs) EXPECT_EQ(run.rfind("fine@", 0), 0u) << run;
  EXPECT_FALSE(projectNameIsSafe("a..b"));
  EXPECT_FALSE(projectNameIsSafe("")) << "projects/ itself";
  EXPECT_FALSE(projectNameIsSafe(".")) << "projects/ itself";
  EXPECT_TRUE(projectNameIsSafe("intro.v2"));
}

}  // namespace

namespace {

// The projects share one variable tree, written whole into every project's file: start-up reads
// every project's file into it (the last project's last, so it wins where they differ), so an
// entry that only one project's file held is still there after the save.
TEST_F(ProjectTest, EveryProjectsVariablesAreReadSoTheSaveDropsNone) {
  cvartest::resetGlobalTree();
  Project* a = make("a");
  Project* b = make("b");
  auto file = [](const std::string& variables) {
    return "{\"branch_name\": \"\", \"variables\": [" + variables + "]}";
  };
  auto entry = [](const char* name, float v) {
    return fmt::format(R"({{"name": "{}", "type": 0, "value": {{"v": {}}}}})", name, v);
  };
  testpaths::write_file(assets.path / "projects/a/variables.json", file(entry("shared", 1) + "," + entry("onlyA", 2)));
  testpaths::write_file(assets.path / "projects/b/variables.json", file(entry("shared", 5) + "," + entry("onlyB", 3)));
  loadProjectVariables({a, b});

  saveHandlers.clear();
  saveHandlerAdd(saveProjectVariables);
  std::vector<Project*> savedList;
  savedList.swap(projectList);
  projectList = {a, b};
  saveAllProjects();
  projectList.swap(savedList);

  for (const char* p : {"a", "b"}) {
    SCOPED_TRACE(p);
    const std::string saved = testpaths::read_file(assets.path / "projects" / p / "variables.json");
    CvarTreeNode tree("", nullptr);
    CvarTreeLoadFromString(saved, 2, &tree);
    std::map<std::string, float> values;
    for (Cvar* c : tree.cvars) values[c->name] = c->value[0];
    EXPECT_EQ(values, (std::map<std::string, float>{{"shared", 5.0f}, {"onlyA", 2.0f}, {"onlyB", 3.0f}})) << saved;
  }
  cvartest::resetGlobalTree();
}

}  // namespace
