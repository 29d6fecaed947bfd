#pragma once
// Data files: every data file is named by a path relative to the asset base path and read here.
//
// A relative path is joined to the base by plain concatenation ("%s%s"), so the base ends with
// a separator. A joined path longer than 1024 characters is never cut (a cut path names another
// file): the operations that open files refuse it with a message.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// The longest full path (asset base included) the data layer opens or writes.
inline constexpr size_t kDataMaxPath = 1024;

// The asset base path, at most 1024 characters; "assets/" until start-up replaces it.
extern char assetBasePath[1025];

// Logs "New base path for assets:<%s>" and copies `path` (a final separator added) into
// assetBasePath. A base longer than 1024 characters is refused: false after logging an error,
// and the base stays as it was.
bool dataSetBasePath(const char* path);
// assetBasePath followed by `relative`, whole (see above).
std::string dataFullPath(const std::string& relative);

// Why a file did not load: not there at all, or there and unreadable (a folder or another
// file that is not a regular one, a read error, larger than 4 GiB, a path over 1024
// characters). A file that is there and cannot be read is a broken file, never a missing one.
struct DataLoadError {
  bool missing = false;
  std::string reason;  // the system's words (strerror) or why the file was refused
};

// The whole file (relative to the asset base) followed by 4 zero bytes, from malloc (free() it),
// or null after logging the error "LoadFile: Failed to find a file: %s" (missing) or
// "LoadFile: Failed to read a file: %s: %s" (there but unreadable, with the reason); `error`,
// when given, says which. The block ends at the bytes actually read, so it can be read as
// zero-terminated text; `size_out`, when given, receives that byte count (without the 4 zero
// bytes).
char* dataLoadFile(const char* path, size_t* size_out = nullptr, DataLoadError* error = nullptr);
char* dataLoadFile(const std::string& path, size_t* size_out = nullptr, DataLoadError* error = nullptr);
// As dataLoadFile with the path used as given (no asset base) and without any message; `error`,
// when given, says why it failed.
char* dataLoadFileAbsolute(const std::string& path, size_t* size_out = nullptr, DataLoadError* error = nullptr);
// Size in bytes of a file relative to the asset base; 0 when it cannot be opened.
uint32_t dataFileSize(const char* path);
// Tests: when nonzero, reading a file's contents fails with this errno value.
extern int dataReadFailureForTests;

// A file opened for reading in pieces.
struct DataFile {
  int kind;    // 1: a file opened from disk
  FILE* file;  // opened for binary reading
};
// Opens a file relative to the asset base; null after logging the error of dataLoadFile.
// Release with dataFileClose.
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
// True, with `out` filled, when the path (relative to the asset base) exists; false for a full
// path over 1024 characters.
bool dataFileStat(const std::string& path, DataFileStatus& out);

// True when `path` names something inside the asset folder as a node's own path should: relative
// (no leading separator, no drive letter) and still inside once its "." and ".." parts are
// resolved by their spelling ('/' and '\\' both separate): "textures/../textures/a.png" is
// inside, "textures/../../a.png" is not. Nodes and project files that open a file a user typed
// refuse any other path before reading it, and keep the path as it was spelled.
bool dataPathIsInsideAssets(const std::string& path);
// For a path made of a file's folder and a name written in that file (an #include, a glTF uri):
// true when it still names something inside the asset folder once its "." and ".." parts are
// resolved by their spelling ("shaders/a/../b.glsl" stays inside, "shaders/../../x" does not).
// Leading separators are dropped first: the data layer joins the base by concatenation, so
// "/x" names "<base>/x". The rest is judged by dataPathIsInsideAssets.
bool dataJoinedPathIsInsideAssets(const std::string& path);

// Why the file at a full path cannot be read as a project file, without opening it: "" for a
// regular file (or a link to one); otherwise the system's words for a missing or unreachable
// path, or what is there instead ("Is a directory", "not a regular file" for a FIFO, a device or
// a socket). Every reader of a path a user chose (a dropped file, a prompt's path) asks this
// before anything opens the file; opening a FIFO would wait for a writer.
std::string dataRegularFileRefusal(const std::string& fullPath);

// `path` made relative to the asset base (both weakly canonical, then lexically relative).
std::string dataMakeRelativePath(const std::string& path);

// Sum, wrapping in 32 bits, of (size + last-write time) over the non-directory entries of a
// directory (path used as given, not recursive). 0 after logging the error
// "Failed to inspect directory:%s" when it cannot be listed.
int hashdirectory(const std::string& directory);

// ---- Saving project files --------------------------------------------------------------------
// Project files are replaced whole or not at all, and a file that failed to load in this run is
// never written over: before a save replaces it, it is renamed "<path>.broken-<local time>".
// Every failed save is printed on standard error ("Not saved: <path>: <reason>") and counted,
// so the program's exit status can say that something was not saved.

// Remembers (or, with false, forgets) that the file at a full path failed to load, or loaded
// only in part, in this run.
void dataRememberBroken(const std::string& fullPath, bool broken = true);
// Remembers that the file at a full path, which did not fail to load itself, is to be moved
// aside like a broken file before a save replaces it: `because` says why, in words that name the
// file at fault (another file read in its place that loaded only in part, say). A file already
// remembered as broken keeps that. dataRememberBroken forgets it as it forgets a broken file.
void dataRememberMoveAside(const std::string& fullPath, const std::string& because);
// True when the file at a full path is remembered as broken (or to be moved aside).
bool dataIsRememberedBroken(const std::string& fullPath);

struct DataSaveResult {
  enum Step { Saved, OpenFailed, WriteFailed, MoveAsideFailed, ReplaceFailed };
  Step step = Saved;
  std::string aside;   // where a remembered broken file went (or was to go); empty when none
  // Why that file went (or was to go) aside when it did not fail to load itself: the words given
  // to dataRememberMoveAside. Empty for a file that failed to load.
  std::string because;
  std::string reason;  // the system's words for a failed step
  bool ok() const { return step == Saved; }
};
// Writes `text` to a new temporary file "<fullPath>.tmp-XXXXXX" in the same folder (created
// exclusively, so nothing planted there is followed or truncated) and flushes it to disk, moves
// a remembered broken file at fullPath aside, renames the temporary file over fullPath and
// flushes the folder. A failed step removes the temporary file and leaves the old file as it
// was. A full path over 1024 characters is refused (OpenFailed). Logs nothing: callers log in
// their own words; the failure is printed on standard error and counted.
DataSaveResult dataSaveFile(const std::string& fullPath, const std::string& text);
// A save that failed outside dataSaveFile (a refused name, a folder that cannot be made):
// printed on standard error and counted like a failed dataSaveFile.
void dataNoteSaveFailure(const std::string& fullPath, const std::string& reason);
// Saves that failed in this run.
int dataSaveFailureCount();

// True when a file name has the form dataSaveFile gives its temporary files: a name, then
// ".tmp-" and six letters or digits.
bool dataIsSaveTemporaryName(const std::string& name);
// Removes from a folder (full path, not searched further down) the temporary files that saves
// ended before their rename left behind: only regular files whose name has the temporary form,
// never a link or what it points to. Logs a warning for each one removed, and an error for
// each one that cannot be. A folder that cannot be opened is passed over. Returns the number
// removed.
int dataRemoveSaveLeftovers(const std::string& folder);
