#pragma once
// Paths for tests: the checked-in fixtures and fresh temporary folders.
#include <filesystem>
#include <string>

namespace testpaths {
// tests/data in the source tree.
std::filesystem::path data_dir();
// A new empty folder under the system temp directory, removed by the TempDir destructor.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path;
  std::string str() const { return path.string() + "/"; }
};
// Copies the engine's own assets (the source tree's "assets/shaders" and "assets/internal") into
// `folder`, which a program then takes as its asset folder.
void copy_engine_assets(const std::filesystem::path& folder);
std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);
}  // namespace testpaths
