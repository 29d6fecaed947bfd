/*
 * Filesystem helpers for tests. They find the fixture folder, make temporary folders that remove
 * themselves, copy the engine's assets into a folder, and read or write whole files as raw bytes.
 */
#include "support/test_paths.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace testpaths {

std::filesystem::path data_dir() {
  const char* env = std::getenv("DREVLIN_TEST_DATA");
  // The DREVLIN_TEST_DATA variable wins; the fallback is relative, so it resolves against the
  // working directory.
  return env ? std::filesystem::path(env) : std::filesystem::path("tests/data");
}

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  path = std::filesystem::temp_directory_path() /
         ("drevlin_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
  // Clears anything an earlier process with the same pid left behind.
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path, ec);
}

void copy_engine_assets(const std::filesystem::path& folder) {
  const std::filesystem::path source = std::filesystem::path(DREVLIN_SOURCE_DIR) / "assets";
  for (const char* f : {"shaders", "internal"})
    std::filesystem::copy(source / f, folder / f, std::filesystem::copy_options::recursive);
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace testpaths
