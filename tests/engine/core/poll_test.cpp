// Sections: fake files and the poller fixture; the settle countdown and size changes; the query
// budget; duplicate and failed registrations; unregistering; real files and folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/core/poll.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

// A fake file system for the poller: path -> status; missing paths fail. Counts real queries.
struct FakeFiles {
  static std::map<std::string, DataFileStatus> files;
  static std::vector<std::string> queries;
  static bool query(const std::string& path, DataFileStatus& out) {
    queries.push_back(path);
    auto it = files.find(path);
    if (it == files.end()) return false;
    out = it->second;
    return true;
  }
};
std::map<std::string, DataFileStatus> FakeFiles::files;
std::vector<std::string> FakeFiles::queries;

// Records every callback as "path/user".
std::vector<std::string> calls;
ResourceWatch* lastWatch = nullptr;
void record(ResourceWatch* w, void* user) {
  lastWatch = w;
  calls.push_back(w->path + "/" + std::to_string(reinterpret_cast<intptr_t>(user)));
}
void* user(intptr_t n) { return reinterpret_cast<void*>(n); }

struct Poller : testing::Test {
  testpaths::TempDir logDir;
  std::string logPath = (logDir.path / "app_log.txt").string();
  Poller() {
    resReset();
    resSetStatusQuery(&FakeFiles::query);
    FakeFiles::files.clear();
    FakeFiles::queries.clear();
    calls.clear();
    consoleLogging = false;
    log_reset(logPath.c_str());
  }
  ~Poller() override {
    resReset();
    resSetStatusQuery(nullptr);
    log_reset();
  }
  std::string log() { return testpaths::read_file(logPath); }
  static void touch(const std::string& path) {
    DataFileStatus& st = FakeFiles::files[path];
    st.modified += 1;
  }
  // One poll; the paths it queried.
  static std::vector<std::string> poll() {
    FakeFiles::queries.clear();
    resUpdateAll();
    return FakeFiles::queries;
  }
};

}  // namespace

// Per poll: 'c' the file changes before the poll, 'g' it is gone, 'b' it is back unchanged,
// '.' nothing happens. Expected: 'R' where the poll reports it.
TEST_F(Poller, SettleCountdownTable) {
  struct Case {
    const char* events;
    const char* reports;
  };
  const Case cases[] = {
      {"......", "......"},
      {"c.....", "..R..."},  // saved at poll n: reported at n + 2
      {"cc....", "...R.."},  // changed again at n + 1: reported at n + 3
      {"c.c...", "....R."},
      {"ccccc.", "......"},  // still being written: nothing yet
      {"c.....R", "..R...."},
      {".gg...", "......"},  // a vanished file is skipped
      {"cggb..", "....R."},  // gone while settling: the countdown waits
      {".ggc..", ".....R"},  // back with new content: reads as changed
      {"c.R.c..", "..R...R"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.events);
    resReset();
    FakeFiles::files.clear();
    calls.clear();
    FakeFiles::files["shaders/a.glsl"] = {100, 10, false};
    ASSERT_TRUE(resRegister("shaders/a.glsl", record, user(1)));
    DataFileStatus kept;
    std::string got;
    for (const char* e = c.events; *e; ++e) {
      if (*e == 'c') {
        if (!FakeFiles::files.count("shaders/a.glsl")) FakeFiles::files["shaders/a.glsl"] = kept;
        touch("shaders/a.glsl");
      } else if (*e == 'g' && FakeFiles::files.count("shaders/a.glsl")) {
        kept = FakeFiles::files["shaders/a.glsl"];
        FakeFiles::files.erase("shaders/a.glsl");
      } else if (*e == 'b') {
        FakeFiles::files["shaders/a.glsl"] = kept;
      }
      calls.clear();
      const auto queried = poll();
      EXPECT_EQ(queried.size(), 1u);
      got += calls.empty() ? '.' : 'R';
      EXPECT_LE(calls.size(), 1u);
    }
    EXPECT_EQ(got, std::string(c.reports).substr(0, got.size()));
  }
}

TEST_F(Poller, SizeChangeAloneCounts) {
  FakeFiles::files["f"] = {100, 10, false};
  ASSERT_TRUE(resRegister("f", record, user(1)));
  FakeFiles::files["f"].size = 11;
  poll();
  poll();
  EXPECT_TRUE(calls.empty());
  poll();
  EXPECT_EQ(calls, std::vector<std::string>{"f/1"});
  char expected[128];
  std::snprintf(expected, sizeof expected, "]\"Reloading resource %p for path:<f>\"\n",
                static_cast<void*>(lastWatch));
  EXPECT_NE(log().find(expected), std::string::npos) << log();
}

// The query budget: at most 32 distinct paths per poll, continuing where the last poll stopped.
TEST_F(Poller, QueryBudgetAndWrap) {
  struct Case {
    int entries;
    std::vector<std::pair<int, int>> polls;  // [first, last] examined; {-1, -1}: nothing
  };
  const Case cases[] = {
      {40, {{0, 31}, {32, 39}, {0, 31}, {32, 39}}},
      {32, {{0, 31}, {-1, -1}, {0, 31}, {-1, -1}}},  // budget used up exactly at the end
      {33, {{0, 31}, {32, 32}, {0, 31}}},
      {5, {{0, 4}, {0, 4}}},
      {70, {{0, 31}, {32, 63}, {64, 69}, {0, 31}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    resReset();
    for (int i = 0; i < c.entries; ++i) {
      const std::string path = "file" + std::to_string(i);
      FakeFiles::files[path] = {1, 1, false};
      ASSERT_TRUE(resRegister(path, record, nullptr));
    }
    for (const auto& [first, last] : c.polls) {
      std::vector<std::string> expected;
      for (int i = first; first >= 0 && i <= last; ++i) expected.push_back("file" + std::to_string(i));
      EXPECT_EQ(poll(), expected);
    }
  }
}

TEST_F(Poller, DuplicateRegistrationsAndSharedPaths) {
  FakeFiles::files["common.glsl"] = {1, 1, false};
  FakeFiles::files["other.glsl"] = {1, 1, false};
  EXPECT_TRUE(resRegister("common.glsl", record, user(1)));
  EXPECT_FALSE(resRegister("common.glsl", record, user(1)));  // same path, callback and user
  EXPECT_TRUE(resRegister("common.glsl", record, user(2)));   // another user
  EXPECT_TRUE(resRegister("other.glsl", record, user(1)));
  EXPECT_TRUE(resRegister("common.glsl", record, user(3)));
  EXPECT_EQ(resWatchCount(), 4);

  // Each path is queried once per poll however many entries share it.
  EXPECT_EQ(poll(), (std::vector<std::string>{"common.glsl", "other.glsl"}));
  touch("common.glsl");
  poll();
  poll();
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(poll(), (std::vector<std::string>{"common.glsl", "other.glsl"}));
  EXPECT_EQ(calls, (std::vector<std::string>{"common.glsl/1", "common.glsl/2", "common.glsl/3"}));

  // Shared paths do not use the budget again: 40 entries over 20 paths are examined in one poll.
  resReset();
  for (int i = 0; i < 20; ++i) {
    const std::string path = "p" + std::to_string(i);
    FakeFiles::files[path] = {1, 1, false};
    ASSERT_TRUE(resRegister(path, record, user(1)));
    ASSERT_TRUE(resRegister(path, record, user(2)));
  }
  EXPECT_EQ(poll().size(), 20u);
  EXPECT_EQ(poll().size(), 20u);
}

TEST_F(Poller, RegistrationFailuresAreLogged) {
  EXPECT_FALSE(resRegister("", record, nullptr));
  EXPECT_FALSE(resRegister("missing.glsl", record, nullptr));
  EXPECT_EQ(resWatchCount(), 0);
  const std::string text = log();
  EXPECT_EQ(text.rfind("[resRegister : ", 0), 0u) << text;
  EXPECT_NE(text.find("]\"Failed to register resource:<>\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("]\"Failed to register resource:<missing.glsl>\"\n"), std::string::npos) << text;
  // Unregistering what is not there changes nothing.
  resUnregister("missing.glsl", record, nullptr);
  EXPECT_EQ(resWatchCount(), 0);
}

namespace {
// Callbacks that change the list while the poll notifies.
struct Unregisterer {
  std::string victim;
  void* victimUser;
  std::string seenPath;  // read after unregistering itself
};
void unregister_other(ResourceWatch* w, void* u) {
  auto* self = static_cast<Unregisterer*>(u);
  calls.push_back(w->path);
  resUnregister(self->victim, record, self->victimUser);
}
void unregister_self(ResourceWatch* w, void* u) {
  auto* self = static_cast<Unregisterer*>(u);
  resUnregister(w->path, unregister_self, u);
  self->seenPath = w->path;  // the entry stays readable until the poll returns
  calls.push_back(w->path);
}
}  // namespace

TEST_F(Poller, UnregisteringDuringACallback) {
  for (const char* p : {"a", "b", "c"}) FakeFiles::files[p] = {1, 1, false};
  Unregisterer killer{"b", user(7), ""};
  Unregisterer selfish{"", nullptr, ""};
  ASSERT_TRUE(resRegister("a", unregister_other, &killer));
  ASSERT_TRUE(resRegister("b", record, user(7)));
  ASSERT_TRUE(resRegister("c", unregister_self, &selfish));
  for (const char* p : {"a", "b", "c"}) touch(p);
  poll();
  poll();
  poll();
  // a removed b before b's turn: b is skipped; c removed itself and still read its path.
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(selfish.seenPath, "c");
  EXPECT_EQ(resWatchCount(), 1);
  const std::string text = log();
  EXPECT_NE(text.find("[resUpdateAll : "), std::string::npos) << text;
  EXPECT_NE(text.find("]\"Resource already removed from the list. No callback called\"\n"),
            std::string::npos) << text;
  EXPECT_NE(text.find(" for path:<a>\"\n"), std::string::npos) << text;
  EXPECT_EQ(text.find(" for path:<b>\""), std::string::npos) << text;

  // Later polls do not report again.
  calls.clear();
  poll();
  poll();
  EXPECT_TRUE(calls.empty());
}

TEST_F(Poller, UnregisteredBeforeDueIsNeverCalled) {
  FakeFiles::files["x.glsl"] = {1, 1, false};
  ASSERT_TRUE(resRegister("x.glsl", record, user(1)));
  touch("x.glsl");
  poll();
  poll();
  resUnregister("x.glsl", record, user(1));
  // A fresh registration of the same path starts settled.
  EXPECT_TRUE(resRegister("x.glsl", record, user(2)));
  poll();
  poll();
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(log().find("Reloading resource"), std::string::npos);
}

// The real file system under a temporary asset folder: files and directories.
TEST_F(Poller, RealFilesAndDirectories) {
  resSetStatusQuery(nullptr);
  testpaths::TempDir assets;
  const std::string savedBase = assetBasePath;
  std::snprintf(assetBasePath, sizeof assetBasePath, "%s", assets.str().c_str());
  fs::create_directories(assets.path / "shaders/include");
  testpaths::write_file(assets.path / "shaders/a.glsl", "void main(){}");

  ASSERT_TRUE(resRegister("shaders/a.glsl", record, user(1)));
  ASSERT_TRUE(resRegister("shaders/include", record, user(2)));
  const int initial = hashdirectory(assets.str() + "shaders/include");
  char expected[128];
  std::snprintf(expected, sizeof expected, "]\"Initial hash for directory <shaders/include> : 0x%x\"\n",
                static_cast<unsigned>(initial));
  EXPECT_NE(log().find(expected), std::string::npos) << log();

  resUpdateAll();
  EXPECT_TRUE(calls.empty());
  // A new size is a change even within the same second.
  testpaths::write_file(assets.path / "shaders/a.glsl", "void main(){ }");
  testpaths::write_file(assets.path / "shaders/include/common.glsl", "// shared");
  resUpdateAll();
  resUpdateAll();
  EXPECT_TRUE(calls.empty());
  resUpdateAll();
  EXPECT_EQ(calls, (std::vector<std::string>{"shaders/a.glsl/1", "shaders/include/2"}));

  // A file that disappears is skipped, no report.
  calls.clear();
  fs::remove(assets.path / "shaders/a.glsl");
  for (int i = 0; i < 4; ++i) resUpdateAll();
  EXPECT_TRUE(calls.empty());
  std::snprintf(assetBasePath, sizeof assetBasePath, "%s", savedBase.c_str());
}
