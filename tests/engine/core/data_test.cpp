// Sections: the asset-folder fixture; loading and missing or unreadable files; reading in pieces
// and stats; relative and base paths, paths inside the asset folder, long paths; saves through a
// temporary file and their failures; directory hashes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data.h"
#include "engine/core/log.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

// A temporary asset folder as the asset base, and the log captured in a file.
struct AssetFolder : testing::Test {
  testpaths::TempDir dir;
  testpaths::TempDir logDir;
  std::string savedBase = assetBasePath;
  std::string logPath = (logDir.path / "app_log.txt").string();

  AssetFolder() {
    std::snprintf(assetBasePath, sizeof assetBasePath, "%s", dir.str().c_str());
    consoleLogging = false;
    log_reset(logPath.c_str());
  }
  ~AssetFolder() override {
    std::snprintf(assetBasePath, sizeof assetBasePath, "%s", savedBase.c_str());
    log_reset();
  }
  std::string log() { return fs::exists(logPath) ? testpaths::read_file(logPath) : ""; }
  void clear_log() {
    log_reset(logPath.c_str());
    fs::remove(logPath);
  }
  void write(const std::string& rel, const std::string& bytes) {
    fs::create_directories((dir.path / rel).parent_path());
    testpaths::write_file(dir.path / rel, bytes);
  }
};

struct FreeBlock {
  void operator()(char* p) const { std::free(p); }
};
using Block = std::unique_ptr<char, FreeBlock>;

}  // namespace

TEST_F(AssetFolder, LoadFileGivesWholeFileAndFourZeroBytes) {
  struct Case {
    std::string name, bytes;
  };
  const Case cases[] = {
      {"empty.txt", ""},
      {"text.txt", "hello"},
      {"sub/binary.bin", std::string("a\0b\xff\x00z", 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.name, c.bytes);
    size_t size = 12345;
    Block block(dataLoadFile(c.name, &size));
    ASSERT_TRUE(block);
    EXPECT_EQ(size, c.bytes.size());
    EXPECT_EQ(std::string(block.get(), size), c.bytes);
    EXPECT_EQ(std::memcmp(block.get() + size, "\0\0\0\0", 4), 0);
    EXPECT_EQ(dataFileSize(c.name.c_str()), c.bytes.size());

    Block absolute(dataLoadFileAbsolute((dir.path / c.name).string()));
    ASSERT_TRUE(absolute);
    EXPECT_EQ(std::memcmp(absolute.get(), c.bytes.data(), c.bytes.size()), 0);
  }
  EXPECT_EQ(log(), "");
}

TEST_F(AssetFolder, MissingFilesAreReported) {
  const std::string err = "\x1b[31m[";
  EXPECT_EQ(dataLoadFile("missing.txt"), nullptr);
  EXPECT_EQ(dataFileOpen("missing.txt"), nullptr);
  EXPECT_EQ(dataFileSize("missing.txt"), 0u);
  DataLoadError error;
  EXPECT_EQ(dataLoadFile("missing.txt", nullptr, &error), nullptr);
  EXPECT_TRUE(error.missing);
  const std::string text = log();
  const std::string message = "]\"LoadFile: Failed to find a file: missing.txt\"\n";
  EXPECT_EQ(text.rfind(err + "dataLoadFile : ", 0), 0u) << text;
  size_t first = text.find(message);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find(err + "dataFileOpen : "), std::string::npos) << text;
  EXPECT_NE(text.find(message, first + 1), std::string::npos) << text;
  // The absolute loader reports nothing.
  clear_log();
  EXPECT_EQ(dataLoadFileAbsolute((dir.path / "missing.txt").string()), nullptr);
  EXPECT_EQ(log(), "");
}

// A file that is there but cannot be read is never reported as missing: its callers keep it
// from being saved over. A FIFO is refused at once instead of waiting for a writer.
TEST_F(AssetFolder, UnreadableFilesAreNotMissing) {
  fs::create_directories(dir.path / "folder");
  ASSERT_EQ(mkfifo((dir.path / "pipe").c_str(), 0644), 0);
  write("plain.txt", "text");
  {
    // Larger than 4 GiB, without using the disk.
    FILE* f = std::fopen((dir.path / "huge.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ftruncate(fileno(f), off_t(5) << 30), 0);
    std::fclose(f);
  }
  struct Case {
    const char* name;
    int injectedErrno;
    std::string reason;
  } cases[] = {
      {"folder", 0, "Is a directory"},
      {"pipe", 0, "not a regular file"},
      {"plain.txt", EIO, "Input/output error"},
      {"huge.bin", 0, "the file is larger than 4 GiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_log();
    dataReadFailureForTests = c.injectedErrno;
    DataLoadError error;
    size_t size = 77;
    EXPECT_EQ(dataLoadFile(c.name, &size, &error), nullptr);
    dataReadFailureForTests = 0;
    EXPECT_FALSE(error.missing);
    EXPECT_EQ(error.reason, c.reason);
    EXPECT_EQ(size, 77u) << "no size for a failed load";
    const std::string text = log();
    EXPECT_NE(text.find(std::string("]\"LoadFile: Failed to read a file: ") + c.name + ": " + c.reason + "\"\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Failed to find"), std::string::npos) << text;
  }
  EXPECT_EQ(dataFileOpen("pipe"), nullptr);
  EXPECT_EQ(dataFileSize("folder"), 0u);
  EXPECT_EQ(dataLoadFileAbsolute((dir.path / "folder").string()), nullptr);
}

// A file whose content is shorter than its measured size (as a file that shrinks between the
// size check and the read): the block ends at the bytes actually read.
TEST(DataFiles, BlockEndsAtBytesActuallyRead) {
  const char* path = "/sys/devices/system/cpu/online";
  if (!fs::exists(path)) GTEST_SKIP() << "no sysfs";
  size_t size = 0;
  Block block(dataLoadFileAbsolute(path, &size));
  ASSERT_TRUE(block);
  ASSERT_GT(size, 0u);
  ASSERT_LT(size, 4096u);  // sysfs reports 4096 bytes
  EXPECT_EQ(std::strlen(block.get()), size);
  EXPECT_EQ(std::memcmp(block.get() + size, "\0\0\0\0", 4), 0);
}

TEST_F(AssetFolder, ReadInPieces) {
  write("pieces.bin", "0123456789");
  DataFile* file = dataFileOpen("pieces.bin");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->kind, 1);
  char buf[8] = {};
  EXPECT_EQ(dataFileRead(file, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(dataFileRead(file, buf, 8), 6);
  EXPECT_EQ(std::string(buf, 6), "456789");
  EXPECT_EQ(dataFileRead(file, buf, 8), 0);
  EXPECT_EQ(dataFileRead(file, nullptr, 8), 0);
  EXPECT_EQ(dataFileRead(nullptr, buf, 8), 0);
  dataFileClose(file);
  dataFileClose(nullptr);
}

TEST_F(AssetFolder, StatFilesAndFolders) {
  write("a/b.txt", "12345");
  fs::last_write_time(dir.path / "a/b.txt", fs::file_time_type::clock::now());
  DataFileStatus st;
  ASSERT_TRUE(dataFileStat("a/b.txt", st));
  EXPECT_EQ(st.size, 5);
  EXPECT_FALSE(st.isDirectory);
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(static_cast<double>(st.modified), static_cast<double>(now), 5.0);
  ASSERT_TRUE(dataFileStat("a", st));
  EXPECT_TRUE(st.isDirectory);
  EXPECT_FALSE(dataFileStat("a/none.txt", st));
}

TEST_F(AssetFolder, MakeRelativePath) {
  write("textures/wood.png", "x");
  struct Case {
    std::string path, relative;
  };
  const Case cases[] = {
      {(dir.path / "textures/wood.png").string(), "textures/wood.png"},
      {(dir.path / "textures/../textures/./wood.png").string(), "textures/wood.png"},
      {(dir.path / "not/yet/there.gltf").string(), "not/yet/there.gltf"},
      {(dir.path.parent_path() / "elsewhere.png").string(), "../elsewhere.png"},
  };
  for (const Case& c : cases) EXPECT_EQ(dataMakeRelativePath(c.path), c.relative) << c.path;
}

// A path is judged once its "." and ".." parts are resolved by their spelling: only one that then
// leaves the asset folder is refused, whatever the parts it takes to stay inside.
TEST(DataFiles, PathsAreInsideTheAssetsUnlessTheyLeaveThem) {
  struct Case {
    const char* path;
    bool inside;
  };
  const Case cases[] = {
      {"textures/a.png", true},
      {"textures/../textures/a.png", true},
      {"./textures/./a.png", true},
      {"textures/sub/../../textures/a.png", true},
      {"textures\\..\\textures\\a.png", true},
      {"a..b/c.png", true},
      {"textures/..", true},  // the asset folder itself
      {"textures//a.png", true},
      {"../a.png", false},
      {"textures/../../a.png", false},
      {"textures/sub/../../../a.png", false},
      {"./../a.png", false},
      {"textures\\..\\..\\a.png", false},
      {"..", false},
      {"/etc/passwd", false},
      {"\\share\\a.png", false},
      {"C:/a.png", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(dataPathIsInsideAssets(c.path), c.inside) << c.path;
}

TEST_F(AssetFolder, BasePath) {
  EXPECT_TRUE(dataSetBasePath("some/where/"));
  EXPECT_STREQ(assetBasePath, "some/where/");
  EXPECT_NE(log().find("[dataSetBasePath : "), std::string::npos);
  EXPECT_NE(log().find("]\"New base path for assets:<some/where/>\"\n"), std::string::npos);
  EXPECT_EQ(dataFullPath("x.json"), "some/where/x.json");
  // A base without its final separator gets one; an empty base stays empty.
  dataSetBasePath("assets");
  EXPECT_STREQ(assetBasePath, "assets/");
  EXPECT_EQ(dataFullPath("projects/a/graph.json"), "assets/projects/a/graph.json");
  dataSetBasePath("");
  EXPECT_STREQ(assetBasePath, "");
}

// A path over 1024 characters is refused, never cut: the cut path would name another file.
TEST_F(AssetFolder, LongPathsAreRefusedNotCut) {
  // A file whose full path has exactly 1024 characters; the long path is that plus "json".
  std::string rel;
  while (dir.str().size() + rel.size() < 1024 - 220) rel += std::string(200, 'd') + "/";
  const std::string tail = "/variables.";
  rel += std::string(1024 - dir.str().size() - rel.size() - tail.size(), 'v') + tail;
  ASSERT_EQ(dir.str().size() + rel.size(), 1024u);
  write(rel, "the other file");
  const std::string longRel = rel + "json";
  const std::string full = dataFullPath(longRel);
  EXPECT_EQ(full, dir.str() + longRel) << "joined whole";

  clear_log();
  DataLoadError error;
  EXPECT_EQ(dataLoadFile(longRel, nullptr, &error), nullptr);
  EXPECT_FALSE(error.missing);
  EXPECT_EQ(error.reason, "the path has 1028 characters, more than 1024");
  EXPECT_NE(log().find("LoadFile: Failed to read a file: " + longRel + ": the path has 1028 characters"), std::string::npos);
  EXPECT_EQ(dataFileOpen(longRel.c_str()), nullptr);
  DataFileStatus st;
  EXPECT_FALSE(dataFileStat(longRel, st));

  testing::internal::CaptureStderr();
  const DataSaveResult saved = dataSaveFile(full, "new text");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Not saved: " + full + ": the path has 1028 characters, more than 1024\n");
  EXPECT_EQ(saved.step, DataSaveResult::OpenFailed);
  EXPECT_EQ(testpaths::read_file(dir.path / rel), "the other file");

  // A base over 1024 characters is refused and the old base kept.
  clear_log();
  const std::string before = assetBasePath;
  EXPECT_FALSE(dataSetBasePath(std::string(1500, 'b').c_str()));
  EXPECT_EQ(assetBasePath, before);
  EXPECT_NE(log().find("Asset base path refused: it has 1501 characters, more than 1024"), std::string::npos) << log();
}

// The temporary file of a save is a new file of its own: a link planted at the old fixed name
// "<file>.tmp" is neither followed nor truncated, and nothing is left beside the saved file.
TEST_F(AssetFolder, SavesWriteThroughAFreshTemporaryFile) {
  write("victim.txt", "precious");
  write("p/graph.json", "old");
  fs::create_symlink(dir.path / "victim.txt", dir.path / "p/graph.json.tmp");
  chmod((dir.path / "p/graph.json").c_str(), 0640);
  const DataSaveResult saved = dataSaveFile((dir.path / "p/graph.json").string(), "new");
  ASSERT_TRUE(saved.ok()) << saved.reason;
  EXPECT_EQ(testpaths::read_file(dir.path / "p/graph.json"), "new");
  EXPECT_EQ(testpaths::read_file(dir.path / "victim.txt"), "precious");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path / "p")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"graph.json", "graph.json.tmp"}));
  // A replaced file keeps its mode; a new one gets the mode new files get, not the private
  // mode of a temporary file.
  struct stat st;
  ASSERT_EQ(stat((dir.path / "p/graph.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // One its owner could not read (saved over after it failed to load) gets the owner's read and
  // write back, so the next run can read what was saved.
  chmod((dir.path / "p/graph.json").c_str(), 0040);
  ASSERT_TRUE(dataSaveFile((dir.path / "p/graph.json").string(), "again").ok());
  ASSERT_EQ(stat((dir.path / "p/graph.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_TRUE(dataSaveFile((dir.path / "p/new.json").string(), "x").ok());
  const mode_t mask = umask(0);
  umask(mask);
  ASSERT_EQ(stat((dir.path / "p/new.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

// A file remembered to be moved aside for another file's sake goes aside like a broken one, and
// the save gives back why; a file that failed to load itself keeps saying nothing more, whichever
// was remembered first. Forgetting it forgets both.
TEST_F(AssetFolder, AFileMovedAsideForAnotherSaysWhy) {
  const std::string file = (dir.path / "p/resources.json").string();
  struct Case {
    const char* name;
    bool brokenFirst, brokenAfter, forget;
    const char* because;  // what the save gives back; null: nothing goes aside
  } cases[] = {
      {"moved aside for another", false, false, false, "the other file loaded in part"},
      {"broken itself, then for another", true, false, false, ""},
      {"for another, then broken itself", false, true, false, ""},
      {"forgotten", false, false, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.path / "p");
    write("p/resources.json", "old");
    if (c.brokenFirst) dataRememberBroken(file);
    dataRememberMoveAside(file, "the other file loaded in part");
    if (c.brokenAfter) dataRememberBroken(file);
    if (c.forget) dataRememberBroken(file, false);
    EXPECT_EQ(dataIsRememberedBroken(file), !c.forget);
    const DataSaveResult saved = dataSaveFile(file, "new");
    ASSERT_TRUE(saved.ok()) << saved.reason;
    EXPECT_EQ(testpaths::read_file(file), "new");
    if (c.because) {
      EXPECT_EQ(saved.because, c.because);
      ASSERT_FALSE(saved.aside.empty());
      EXPECT_EQ(testpaths::read_file(saved.aside), "old");
    } else {
      EXPECT_TRUE(saved.aside.empty());
      EXPECT_TRUE(saved.because.empty());
    }
    EXPECT_FALSE(dataIsRememberedBroken(file));
  }
}

// Temporary files of saves killed before their rename are removed at start-up: only regular
// files named exactly "<name>.tmp-" and six letters or digits, never a link or its target.
TEST_F(AssetFolder, LeftoversOfUnfinishedSavesAreRemoved) {
  struct Case {
    const char* name;
    bool removed;
  };
  const Case files[] = {
      {"graph.json.tmp-a8ZQ0x", true},
      {"variables.json.tmp-000000", true},
      {"x.tmp-ABCDEF", true},
      {"graph.json.tmp-a8ZQ0", false},    // five characters
      {"graph.json.tmp-a8ZQ0xy", false},  // seven
      {"graph.json.tmp-a8Z_0x", false},   // not a letter or digit
      {"graph.json.tmp-a8Z.0x", false},
      {".tmp-a8ZQ0x", false},              // no name before it
      {"graph.json.TMP-a8ZQ0x", false},
      {"graph.json.tmp", false},           // the old fixed name: somebody else's
      {"graph.json", false},
      {"graph.json.broken-20260101120000", false},
  };
  for (const Case& c : files) write(std::string("p/") + c.name, "partial");
  write("outside.txt", "precious");
  // Named like a leftover, but not regular files: a link (to a file and to a folder), a folder
  // and a FIFO stay, and so does what the links point to.
  fs::create_symlink(dir.path / "outside.txt", dir.path / "p/link.json.tmp-abcdef");
  fs::create_directory_symlink(dir.path, dir.path / "p/dirlink.tmp-abcdef");
  fs::create_directories(dir.path / "p/folder.tmp-abcdef");
  ASSERT_EQ(mkfifo((dir.path / "p/fifo.tmp-abcdef").c_str(), 0600), 0);

  EXPECT_EQ(dataRemoveSaveLeftovers((dir.path / "p").string()), 3);
  for (const Case& c : files) {
    EXPECT_EQ(fs::exists(dir.path / "p" / c.name), !c.removed) << c.name;
    EXPECT_EQ(dataIsSaveTemporaryName(c.name), c.removed) << c.name;
    const std::string line = "Removed <" + (dir.path / "p" / c.name).string() + ">, left by a save that did not finish";
    EXPECT_EQ(log().find(line) != std::string::npos, c.removed) << c.name << "\n" << log();
  }
  for (const char* kept : {"link.json.tmp-abcdef", "dirlink.tmp-abcdef", "folder.tmp-abcdef", "fifo.tmp-abcdef"})
    EXPECT_TRUE(fs::symlink_status(dir.path / "p" / kept).type() != fs::file_type::not_found) << kept;
  EXPECT_EQ(testpaths::read_file(dir.path / "outside.txt"), "precious");
  // Nothing more the second time; a folder that is not there is no error.
  EXPECT_EQ(dataRemoveSaveLeftovers((dir.path / "p").string()), 0);
  EXPECT_EQ(dataRemoveSaveLeftovers((dir.path / "nowhere").string()), 0);
  EXPECT_EQ(log().find("Cannot remove"), std::string::npos);
}

// Each failed step names the file and the system's reason, on standard error too, and is
// counted; the old file stays whole.
TEST_F(AssetFolder, FailedSavesAreReportedAndCounted) {
  write("p/graph.json", "old");
  fs::create_directories(dir.path / "p/folder/inside");
  const std::string missing = (dir.path / "none/graph.json").string();
  const std::string folder = (dir.path / "p/folder").string();
  const int before = dataSaveFailureCount();

  testing::internal::CaptureStderr();
  DataSaveResult a = dataSaveFile(missing, "text");
  DataSaveResult b = dataSaveFile(folder, "text");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Not saved: " + missing + ": No such file or directory\n" +
                                                        "Not saved: " + folder + ": Is a directory\n");
  EXPECT_EQ(a.step, DataSaveResult::OpenFailed);
  EXPECT_EQ(b.step, DataSaveResult::ReplaceFailed);
  EXPECT_EQ(b.reason, "Is a directory");

  // A write that fails part way (a full disk, here a file size limit) leaves the old file.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 16;
  auto previous = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  DataSaveResult c = dataSaveFile((dir.path / "p/graph.json").string(), std::string(100, 'n'));
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(c.step, DataSaveResult::WriteFailed);
  EXPECT_EQ(c.reason, "File too large");
  EXPECT_EQ(testpaths::read_file(dir.path / "p/graph.json"), "old");
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path / "p")) entries += e.path().filename() != "folder";
  EXPECT_EQ(entries, 1u) << "the temporary file is removed";

  EXPECT_EQ(dataSaveFailureCount(), before + 3);
  dataNoteSaveFailure("somewhere", "why");
  EXPECT_EQ(dataSaveFailureCount(), before + 4);
}

TEST_F(AssetFolder, HashDirectoryFollowsItsFiles) {
  fs::create_directories(dir.path / "watched/nested");
  const std::string folder = (dir.path / "watched").string();
  const int empty = hashdirectory(folder);
  EXPECT_EQ(empty, 0);  // sub-folders do not count
  write("watched/one.txt", "1");
  const int one = hashdirectory(folder);
  EXPECT_NE(one, empty);
  EXPECT_EQ(hashdirectory(folder + "/"), one);
  write("watched/nested/deep.txt", "ignored: not recursive");
  EXPECT_EQ(hashdirectory(folder), one);
  write("watched/two.txt", "22");
  EXPECT_NE(hashdirectory(folder), one);
  fs::remove(dir.path / "watched/two.txt");
  EXPECT_EQ(hashdirectory(folder), one);

  clear_log();
  EXPECT_EQ(hashdirectory(folder + "/gone"), 0);
  EXPECT_EQ(hashdirectory(folder + "/gone/"), 0);
  const std::string text = log();
  EXPECT_NE(text.find("]\"Failed to inspect directory:" + folder + "/gone/*\"\n"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("\x1b[31m[hashdirectory : ", 0), 0u) << text;
}
