/*
 * Gives each shader test the same starting state. The constructor points the data base path at a
 * new temporary copy of the fixture shaders, sets a one-argument command line, and clears the
 * shader cache folder, the stage cache, the resources and the event log. It also sends the log to
 * a file in a second temporary folder. The destructor clears the caches again and restores the
 * base path that was saved at construction.
 */
#pragma once
// A fresh asset folder for every shader test: the fixture shaders copied to "shaders/", the
// asset base pointed at it, caches, watches, the log and the event log reset.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/core/cmdline.h"
#include "engine/core/data.h"
#include "engine/core/event_log.h"
#include "engine/core/log.h"
#include "engine/core/poll.h"
#include "engine/shaders/shader.h"
#include "engine/shaders/shader_compile.h"
#include "support/test_paths.h"

struct ShaderEnv : testing::Test {
  testpaths::TempDir assets;
  testpaths::TempDir logDir;
  // Relies on logDir being declared above it, because members initialise in declaration order.
  std::string logPath = (logDir.path / "app_log.txt").string();
  // Captured before the constructor body repoints the base path, so the destructor can put the old
  // one back.
  std::string savedBase = assetBasePath;

  ShaderEnv() {
    std::filesystem::copy(testpaths::data_dir() / "shaders", assets.path / "shaders",
                          std::filesystem::copy_options::recursive);
    dataSetBasePath(assets.str().c_str());
    // Static, so the argument strings and the argv array outlive the constructor.
    static char arg0[] = "test";
    static char* argv[] = {arg0};
    cmdlineSet(1, argv);
    shaderResetCacheFolder();
    shaderStageCacheClear();
    resReset();
    ui_event_log_clear(event_log());
    consoleLogging = false;
    log_reset(logPath.c_str());
  }
  ~ShaderEnv() override {
    resReset();
    shaderStageCacheClear();
    dataSetBasePath(savedBase.c_str());
    shaderResetCacheFolder();
    log_reset();
  }

  std::filesystem::path file(const std::string& rel) const { return assets.path / rel; }
  void write(const std::string& rel, const std::string& text) const { testpaths::write_file(file(rel), text); }
  std::string read(const std::string& rel) const { return testpaths::read_file(file(rel)); }
  std::string log() const { return testpaths::read_file(logPath); }
  std::string events() const { return event_log().text; }
};

// Occurrences of needle in haystack.
inline int count_of(const std::string& haystack, const std::string& needle) {
  int n = 0;
  // Each search resumes past the end of the last match, so matches never overlap: "aaaa" holds
  // "aa" twice.
  for (size_t p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + needle.size())) ++n;
  return n;
}
