// The data layer: files under the asset base read whole or in parts, and project files saved
// through a temporary file and a rename.
//
// Sections: reading (whole files, data files, status, relative paths); saving project files
// (broken files, temporary names, the save, leftovers).

#include "engine/core/data.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#include "engine/core/log.h"

char assetBasePath[1025] = "assets/";
int dataReadFailureForTests = 0;

namespace {

// Sizes above this cannot hold the 4 trailing zero bytes in a 32-bit size.
constexpr uint64_t kMaxLoadSize = 4294967291ull;

std::string tooLongReason(const std::string& full) {
  return "the path has " + std::to_string(full.size()) + " characters, more than " + std::to_string(kDataMaxPath);
}

// Opens a regular file for binary reading. Anything else that is there (a folder, a FIFO, a
// device) is refused without blocking: it is unreadable, not missing.
FILE* open_file(const std::string& full, DataLoadError& error) {
  if (full.size() > kDataMaxPath) {
    error.reason = tooLongReason(full);
    return nullptr;
  }
  const int fd = ::open(full.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error.missing = errno == ENOENT;
    error.reason = std::strerror(errno);
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    error.reason = std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    error.reason = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
    ::close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* f = fdopen(fd, "rb");
  if (!f) {
    error.reason = std::strerror(errno);
    ::close(fd);
  }
  return f;
}

// Reads the whole stream into a malloc'd block with 4 zero bytes after the data. The block ends
// at the bytes actually read: a file that shrank since it was measured leaves no stale bytes.
// A read error fails the whole load rather than giving part of the file.
char* load_stream(FILE* f, size_t* size_out, DataLoadError& error) {
  uint64_t size = 0;
  if (fseeko(f, 0, SEEK_END) == 0) {
    const off_t end = ftello(f);
    if (end > 0) size = static_cast<uint64_t>(end);
  }
  std::rewind(f);
  if (size > kMaxLoadSize) {
    error.reason = "the file is larger than 4 GiB";
    return nullptr;
  }
  char* block = static_cast<char*>(std::malloc(size + 4));
  if (!block) {
    error.reason = std::strerror(ENOMEM);
    return nullptr;
  }
  errno = 0;
  const size_t got = size ? std::fread(block, 1, size, f) : 0;
  const int readErrno = dataReadFailureForTests ? dataReadFailureForTests : std::ferror(f) ? (errno ? errno : EIO) : 0;
  if (readErrno) {
    error.reason = std::strerror(readErrno);
    std::free(block);
    return nullptr;
  }
  std::memset(block + got, 0, 4);
  if (size_out) *size_out = got;
  return block;
}

void logLoadFailure(const char* path, const DataLoadError& error) {
  if (error.missing) LOG_ERROR_AS("dataLoadFile", "LoadFile: Failed to find a file: %s", path);
  else LOG_ERROR_AS("dataLoadFile", "LoadFile: Failed to read a file: %s: %s", path, error.reason.c_str());
}

}  // namespace

bool dataSetBasePath(const char* path) {
  // Paths are joined by plain concatenation, so a base given without its final separator
  // ("-assets assets") gets one.
  std::string base = path;
  if (!base.empty() && base.back() != '/' && base.back() != '\\') base += '/';
  if (base.size() > kDataMaxPath) {
    LOG_ERROR("Asset base path refused: it has %d characters, more than %d", int(base.size()), int(kDataMaxPath));
    return false;
  }
  LOG_INFO_AS("dataSetBasePath", "New base path for assets:<%s>", base.c_str());
  std::snprintf(assetBasePath, sizeof assetBasePath, "%s", base.c_str());
  return true;
}

std::string dataFullPath(const std::string& relative) { return std::string(assetBasePath) + relative; }

char* dataLoadFile(const char* path, size_t* size_out, DataLoadError* error) {
  DataLoadError local;
  DataLoadError& e = error ? *error : local;
  e = DataLoadError{};
  FILE* f = open_file(dataFullPath(path), e);
  char* block = f ? load_stream(f, size_out, e) : nullptr;
  if (f) std::fclose(f);
  if (!block) logLoadFailure(path, e);
  return block;
}

char* dataLoadFile(const std::string& path, size_t* size_out, DataLoadError* error) {
  return dataLoadFile(path.c_str(), size_out, error);
}

char* dataLoadFileAbsolute(const std::string& path, size_t* size_out, DataLoadError* error) {
  DataLoadError local;
  DataLoadError& e = error ? *error : local;
  e = DataLoadError{};
  FILE* f = open_file(path, e);
  if (!f) return nullptr;
  char* block = load_stream(f, size_out, e);
  std::fclose(f);
  return block;
}

uint32_t dataFileSize(const char* path) {
  DataLoadError error;
  FILE* f = open_file(dataFullPath(path), error);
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
  DataLoadError error;
  FILE* f = open_file(dataFullPath(path), error);
  if (!f) {
    if (error.missing) LOG_ERROR("LoadFile: Failed to find a file: %s", path);
    else LOG_ERROR("LoadFile: Failed to read a file: %s: %s", path, error.reason.c_str());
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
  const std::string full = dataFullPath(path);
  struct stat st;
  if (full.size() > kDataMaxPath || stat(full.c_str(), &st) != 0) return false;
  out.modified = static_cast<int64_t>(st.st_mtime);
  out.size = static_cast<int32_t>(st.st_size);
  out.isDirectory = S_ISDIR(st.st_mode);
  return true;
}

std::string dataRegularFileRefusal(const std::string& fullPath) {
  if (fullPath.size() > kDataMaxPath) return tooLongReason(fullPath);
  struct stat st;
  if (stat(fullPath.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  return S_ISREG(st.st_mode) ? std::string() : "not a regular file";
}

bool dataPathIsInsideAssets(const std::string& p) {
  if (p.empty() || p[0] == '/' || p[0] == '\\') return false;
  if (p.size() > 1 && p[1] == ':') return false;  // a drive letter
  // The parts are walked as the path spells them: a ".." takes back the name before it, and one
  // with no name left to take back steps above the asset folder.
  size_t depth = 0;
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find_first_of("/\\", start);
    if (end == std::string::npos) end = p.size();
    const size_t length = end - start;
    if (length == 2 && p.compare(start, 2, "..") == 0) {
      if (depth == 0) return false;
      --depth;
    } else if (length > 0 && !(length == 1 && p[start] == '.')) {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

bool dataJoinedPathIsInsideAssets(const std::string& path) {
  const size_t start = path.find_first_not_of('/');
  if (start == std::string::npos) return true;  // the asset folder itself
  const std::string normal = std::filesystem::path(path.substr(start)).lexically_normal().generic_string();
  return dataPathIsInsideAssets(normal);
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

// Remembered files by key: empty words for a file that failed to load, else why it is moved aside.
std::map<std::string, std::string>& brokenFiles() {
  static auto* files = new std::map<std::string, std::string>;  // never destroyed: saves may run at exit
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

int& saveFailures() {
  static int count = 0;
  return count;
}

// Creates "<fullPath>.tmp-XXXXXX" exclusively (never through a link or over a file planted
// there) with the mode a new file gets, writes `text` and flushes it to disk. -1 with the
// reason on failure (a made file is removed).
int writeTemporary(const std::string& fullPath, const std::string& text, std::string& temporary, std::string& reason,
                   DataSaveResult::Step& step) {
  std::string name = fullPath + ".tmp-XXXXXX";
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    step = DataSaveResult::OpenFailed;
    reason = std::strerror(errno);
    return -1;
  }
  temporary = name;
  const mode_t mask = umask(0);
  umask(mask);
  struct stat existing;
  const bool replacing = stat(fullPath.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  // A replaced file keeps its mode, with the owner's read and write added: a file saved over
  // because its owner could not read it must be readable in the next run.
  const mode_t mode = replacing ? ((existing.st_mode & 07777) | S_IRUSR | S_IWUSR) : (0666 & ~mask);
  fchmod(fd, mode);
  step = DataSaveResult::WriteFailed;
  const char* at = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      reason = std::strerror(n < 0 ? errno : EIO);
      ::close(fd);
      return -1;
    }
    at += n;
    left -= size_t(n);
  }
  if (::fsync(fd) != 0) {
    reason = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  if (::close(fd) != 0) {
    reason = std::strerror(errno);
    return -1;
  }
  return 0;
}

// Flushes a folder's entries (a rename in it) to disk; best effort.
void syncFolder(const std::string& fullPath) {
  const std::string folder = std::filesystem::path(fullPath).parent_path().string();
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void dataRememberBroken(const std::string& fullPath, bool broken) {
  // The file's own failure is what a save reports, whatever else was remembered of it.
  if (broken) brokenFiles()[brokenKey(fullPath)].clear();
  else brokenFiles().erase(brokenKey(fullPath));
}

void dataRememberMoveAside(const std::string& fullPath, const std::string& because) {
  brokenFiles().emplace(brokenKey(fullPath), because);
}

bool dataIsRememberedBroken(const std::string& fullPath) { return brokenFiles().count(brokenKey(fullPath)) > 0; }

void dataNoteSaveFailure(const std::string& fullPath, const std::string& reason) {
  ++saveFailures();
  std::fprintf(stderr, "Not saved: %s: %s\n", fullPath.c_str(), reason.c_str());
  std::fflush(stderr);
}

int dataSaveFailureCount() { return saveFailures(); }

DataSaveResult dataSaveFile(const std::string& fullPath, const std::string& text) {
  namespace fs = std::filesystem;
  DataSaveResult result;
  std::string temporary;
  std::error_code ec;
  auto fail = [&](DataSaveResult::Step step, std::string reason) {
    if (!temporary.empty()) fs::remove(temporary, ec);
    result.step = step;
    result.reason = std::move(reason);
    dataNoteSaveFailure(fullPath, result.reason);
    return result;
  };
  if (fullPath.size() > kDataMaxPath) return fail(DataSaveResult::OpenFailed, tooLongReason(fullPath));
  {
    std::string reason;
    DataSaveResult::Step step = DataSaveResult::Saved;
    if (writeTemporary(fullPath, text, temporary, reason, step) != 0) return fail(step, reason);
  }

  auto broken = brokenFiles().find(brokenKey(fullPath));
  if (broken != brokenFiles().end()) {
    struct stat st;
    if (lstat(fullPath.c_str(), &st) == 0) {
      result.because = broken->second;
      const std::string stamp = localTimeStamp();
      result.aside = fullPath + ".broken-" + stamp;
      for (int n = 1; lstat(result.aside.c_str(), &st) == 0; ++n)
        result.aside = fullPath + ".broken-" + stamp + "-" + std::to_string(n);
      if (::rename(fullPath.c_str(), result.aside.c_str()) != 0) return fail(DataSaveResult::MoveAsideFailed, std::strerror(errno));
    }
    brokenFiles().erase(broken);
  }

  if (::rename(temporary.c_str(), fullPath.c_str()) != 0) return fail(DataSaveResult::ReplaceFailed, std::strerror(errno));
  syncFolder(fullPath);
  return result;
}

bool dataIsSaveTemporaryName(const std::string& name) {
  // mkostemp replaces "XXXXXX" with letters and digits.
  static constexpr size_t kSuffix = 11;  // ".tmp-XXXXXX"
  if (name.size() <= kSuffix || name.compare(name.size() - kSuffix, 5, ".tmp-") != 0) return false;
  for (size_t i = name.size() - 6; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

int dataRemoveSaveLeftovers(const std::string& folder) {
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return 0;
  DIR* dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    return 0;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir))
    if (dataIsSaveTemporaryName(entry->d_name)) names.push_back(entry->d_name);
  int removed = 0;
  std::string shown = folder;
  if (!shown.empty() && shown.back() != '/') shown += '/';
  for (const std::string& name : names) {
    // The entry itself, not what a link names; nothing but a regular file is touched.
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlinkat(dirFd, name.c_str(), 0) == 0) {
      ++removed;
      LOG_WARN("Removed <%s%s>, left by a save that did not finish", shown.c_str(), name.c_str());
    } else {
      LOG_ERROR("Cannot remove <%s%s>, left by a save that did not finish: %s", shown.c_str(), name.c_str(),
                std::strerror(errno));
    }
  }
  ::closedir(dir);  // closes dirFd too
  return removed;
}
