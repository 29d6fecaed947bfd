#pragma once
// Data files: every data file is named by a path relative to the asset base path and read here.
//
// A relative path is joined to the base by plain concatenation ("%s%s"), so the base ends with
// a separator; a joined path longer than 1024 characters is cut at 1024.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// The asset base path, at most 1024 characters; "assets/" until start-up replaces it.
extern char assetBasePath[1025];

// Logs "New base path for assets:<%s>" and copies `path` (cut at 1024 characters) into
// assetBasePath.
void dataSetBasePath(const char* path);
// assetBasePath followed by `relative`, cut at 1024 characters.
std::string dataFullPath(const std::string& relative);

// The whole file (relative to the asset base) followed by 4 zero bytes, from malloc (free() it),
// or null after logging the error "LoadFile: Failed to find a file: %s". The block ends at the
// bytes actually read, so it can be read as zero-terminated text; `size_out`, when given,
// receives that byte count (without the 4 zero bytes).
char* dataLoadFile(const char* path, size_t* size_out = nullptr);
char* dataLoadFile(const std::string& path, size_t* size_out = nullptr);
// As dataLoadFile with the path used as given (no asset base) and without any message.
char* dataLoadFileAbsolute(const std::string& path, size_t* size_out = nullptr);
// Size in bytes of a file relative to the asset base; 0 when it cannot be opened.
uint32_t dataFileSize(const char* path);

// A file opened for reading in pieces.
struct DataFile {
  int kind;    // 1: a file opened from disk
  FILE* file;  // opened for binary reading
};
// Opens a file relative to the asset base; null after logging the error
// "LoadFile: Failed to find a file: %s". Release with dataFileClose.
DataFile* dataFileOpen(const char* path);
// Bytes read into `buffer` (at most `count`); 0 when the handle or the buffer is null.
int dataFileRead(DataFile* file, void* buffer, int count);
// Closes the stream and frees the handle; null is ignored.
void dataFileClose(DataFile* file);

struct DataFileStatus {
  int64_t modified = 0;  // last modification, seconds since 1970-01-01
  int32_t size = 0;      // bytes
  bool isDirectory = false;
};
// True, with `out` filled, when the path (relative to the asset base) exists.
bool dataFileStat(const std::string& path, DataFileStatus& out);

// `path` made relative to the asset base (both weakly canonical, then lexically relative).
std::string dataMakeRelativePath(const std::string& path);

// Sum, wrapping in 32 bits, of (size + last-write time) over the non-directory entries of a
// directory (path used as given, not recursive). 0 after logging the error
// "Failed to inspect directory:%s" when it cannot be listed.
int hashdirectory(const std::string& directory);

// ---- Saving project files --------------------------------------------------------------------
// Project files are replaced whole or not at all, and a file that failed to load in this run is
// never written over: before a save replaces it, it is renamed "<path>.broken-<local time>".

// Remembers (or, with false, forgets) that the file at a full path failed to load, or loaded
// only in part, in this run.
void dataRememberBroken(const std::string& fullPath, bool broken = true);

struct DataSaveResult {
  enum Step { Saved, OpenFailed, WriteFailed, MoveAsideFailed, ReplaceFailed };
  Step step = Saved;
  std::string aside;   // where a remembered broken file went (or was to go); empty when none
  std::string reason;  // the system's words for a failed step
  bool ok() const { return step == Saved; }
};
// Writes `text` to "<fullPath>.tmp", moves a remembered broken file at fullPath aside, and
// renames the temporary file over fullPath. A failed step removes the temporary file and
// leaves the old file as it was. Logs nothing: callers report in their own words.
DataSaveResult dataSaveFile(const std::string& fullPath, const std::string& text);
