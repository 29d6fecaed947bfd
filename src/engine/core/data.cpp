#include "engine/core/data.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

#include "engine/core/log.h"

char assetBasePath[1025] = "assets/";

namespace {

constexpr size_t kMaxPath = 1024;
// Sizes above this cannot hold the 4 trailing zero bytes in a 32-bit size.
constexpr uint64_t kMaxLoadSize = 4294967291ull;

// Opens a regular file for binary reading; a directory does not open.
FILE* open_file(const std::string& full) {
  FILE* f = std::fopen(full.c_str(), "rb");
  if (!f) return nullptr;
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
    std::fclose(f);
    return nullptr;
  }
  return f;
}

// Reads the whole stream into a malloc'd block with 4 zero bytes after the data. The block ends
// at the bytes actually read: a file that shrank since it was measured leaves no stale bytes.
char* load_stream(FILE* f, size_t* size_out) {
  uint64_t size = 0;
  if (fseeko(f, 0, SEEK_END) == 0) {
    const off_t end = ftello(f);
    if (end > 0) size = static_cast<uint64_t>(end);
  }
  std::rewind(f);
  if (size > kMaxLoadSize) return nullptr;
  char* block = static_cast<char*>(std::malloc(size + 4));
  if (!block) return nullptr;
  const size_t got = size ? std::fread(block, 1, size, f) : 0;
  std::memset(block + got, 0, 4);
  if (size_out) *size_out = got;
  return block;
}

}  // namespace

void dataSetBasePath(const char* path) {
  // Paths are joined by plain concatenation, so a base given without its final separator
  // ("-assets assets") gets one.
  std::string base = path;
  if (!base.empty() && base.back() != '/' && base.back() != '\\') base += '/';
  LOG_INFO_AS("dataSetBasePath", "New base path for assets:<%s>", base.c_str());
  std::snprintf(assetBasePath, sizeof assetBasePath, "%s", base.c_str());
}

std::string dataFullPath(const std::string& relative) {
  std::string full = assetBasePath;
  full += relative;
  if (full.size() > kMaxPath) full.resize(kMaxPath);
  return full;
}

char* dataLoadFile(const char* path, size_t* size_out) {
  FILE* f = open_file(dataFullPath(path));
  char* block = f ? load_stream(f, size_out) : nullptr;
  if (f) std::fclose(f);
  if (!block) LOG_ERROR("LoadFile: Failed to find a file: %s", path);
  return block;
}

char* dataLoadFile(const std::string& path, size_t* size_out) {
  return dataLoadFile(path.c_str(), size_out);
}

char* dataLoadFileAbsolute(const std::string& path, size_t* size_out) {
  FILE* f = open_file(path);
  if (!f) return nullptr;
  char* block = load_stream(f, size_out);
  std::fclose(f);
  return block;
}

uint32_t dataFileSize(const char* path) {
  FILE* f = open_file(dataFullPath(path));
  if (!f) return 0;
  uint32_t size = 0;
  if (fseeko(f, 0, SEEK_END) == 0) {
    const off_t end = ftello(f);
    if (end > 0) size = static_cast<uint32_t>(end);
  }
  std::fclose(f);
  return size;
}

DataFile* dataFileOpen(const char* path) {
  FILE* f = open_file(dataFullPath(path));
  if (!f) {
    LOG_ERROR("LoadFile: Failed to find a file: %s", path);
    return nullptr;
  }
  DataFile* file = static_cast<DataFile*>(std::calloc(1, sizeof(DataFile)));
  if (!file) {
    std::fclose(f);
    return nullptr;
  }
  file->kind = 1;
  file->file = f;
  return file;
}

int dataFileRead(DataFile* file, void* buffer, int count) {
  if (!file || !buffer || !file->file || count <= 0) return 0;
  return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(count), file->file));
}

void dataFileClose(DataFile* file) {
  if (!file) return;
  if (file->file) std::fclose(file->file);
  std::free(file);
}

bool dataFileStat(const std::string& path, DataFileStatus& out) {
  struct stat st;
  if (stat(dataFullPath(path).c_str(), &st) != 0) return false;
  out.modified = static_cast<int64_t>(st.st_mtime);
  out.size = static_cast<int32_t>(st.st_size);
  out.isDirectory = S_ISDIR(st.st_mode);
  return true;
}

std::string dataMakeRelativePath(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(fs::path(dataFullPath("")), ec);
  const fs::path full = fs::weakly_canonical(fs::path(path), ec);
  return full.lexically_relative(base).string();
}

int hashdirectory(const std::string& directory) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  if (ec) {
    const bool ends_with_separator =
        !directory.empty() && (directory.back() == '/' || directory.back() == '\\');
    const std::string pattern = directory + (ends_with_separator ? "*" : "/*");
    LOG_ERROR("Failed to inspect directory:%s", pattern.c_str());
    return 0;
  }
  uint32_t hash = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    struct stat st;
    if (stat(it->path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    const uint64_t mtime_ns = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000ull +
                              static_cast<uint64_t>(st.st_mtim.tv_nsec);
    hash += static_cast<uint32_t>(st.st_size) + static_cast<uint32_t>(mtime_ns);
  }
  return static_cast<int>(hash);
}

// ---- Saving project files --------------------------------------------------------------------

namespace {

std::set<std::string>& brokenFiles() {
  static auto* files = new std::set<std::string>;  // never destroyed: saves may run at exit
  return *files;
}

std::string brokenKey(const std::string& fullPath) {
  return std::filesystem::path(fullPath).lexically_normal().string();
}

std::string localTimeStamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
  return stamp;
}

}  // namespace

void dataRememberBroken(const std::string& fullPath, bool broken) {
  if (broken) brokenFiles().insert(brokenKey(fullPath));
  else brokenFiles().erase(brokenKey(fullPath));
}

DataSaveResult dataSaveFile(const std::string& fullPath, const std::string& text) {
  namespace fs = std::filesystem;
  DataSaveResult result;
  const std::string temporary = fullPath + ".tmp";
  std::error_code ec;
  auto fail = [&](DataSaveResult::Step step, std::string reason) {
    fs::remove(temporary, ec);
    result.step = step;
    result.reason = std::move(reason);
    return result;
  };
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
      result.step = DataSaveResult::OpenFailed;
      result.reason = "cannot open for writing";
      return result;
    }
    out << text;
    out.close();
    if (!out) return fail(DataSaveResult::WriteFailed, "cannot write");
  }

  auto broken = brokenFiles().find(brokenKey(fullPath));
  if (broken != brokenFiles().end()) {
    if (fs::exists(fullPath, ec)) {
      const std::string stamp = localTimeStamp();
      result.aside = fullPath + ".broken-" + stamp;
      for (int n = 1; fs::exists(result.aside, ec); ++n) result.aside = fullPath + ".broken-" + stamp + "-" + std::to_string(n);
      fs::rename(fullPath, result.aside, ec);
      if (ec) return fail(DataSaveResult::MoveAsideFailed, ec.message());
    }
    brokenFiles().erase(broken);
  }

  fs::rename(temporary, fullPath, ec);
  if (ec) return fail(DataSaveResult::ReplaceFailed, ec.message());
  return result;
}
