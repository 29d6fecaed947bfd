#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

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

TEST_F(AssetFolder, MissingFilesAndFoldersAreReported) {
  fs::create_directories(dir.path / "folder");
  const std::string err = "\x1b[31m[";
  for (const char* name : {"missing.txt", "folder"}) {
    SCOPED_TRACE(name);
    clear_log();
    EXPECT_EQ(dataLoadFile(name), nullptr);
    EXPECT_EQ(dataFileOpen(name), nullptr);
    EXPECT_EQ(dataFileSize(name), 0u);
    const std::string text = log();
    const std::string message = std::string("]\"LoadFile: Failed to find a file: ") + name + "\"\n";
    EXPECT_EQ(text.rfind(err + "dataLoadFile : ", 0), 0u) << text;
    size_t first = text.find(message);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find(err + "dataFileOpen : "), std::string::npos) << text;
    EXPECT_NE(text.find(message, first + 1), std::string::npos) << text;
  }
  // The absolute loader reports nothing.
  clear_log();
  EXPECT_EQ(dataLoadFileAbsolute((dir.path / "missing.txt").string()), nullptr);
  EXPECT_EQ(dataLoadFileAbsolute((dir.path / "folder").string()), nullptr);
  EXPECT_EQ(log(), "");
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

TEST_F(AssetFolder, BasePathAndLongPaths) {
  dataSetBasePath("some/where/");
  EXPECT_STREQ(assetBasePath, "some/where/");
  EXPECT_NE(log().find("[dataSetBasePath : "), std::string::npos);
  EXPECT_NE(log().find("]\"New base path for assets:<some/where/>\"\n"), std::string::npos);
  EXPECT_EQ(dataFullPath("x.json"), "some/where/x.json");
  EXPECT_EQ(dataFullPath(std::string(2000, 'a')).size(), 1024u);
  dataSetBasePath(std::string(1500, 'b').c_str());
  EXPECT_EQ(std::strlen(assetBasePath), 1024u);
  // A base without its final separator gets one; an empty base stays empty.
  dataSetBasePath("assets");
  EXPECT_STREQ(assetBasePath, "assets/");
  EXPECT_EQ(dataFullPath("projects/a/graph.json"), "assets/projects/a/graph.json");
  dataSetBasePath("");
  EXPECT_STREQ(assetBasePath, "");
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
