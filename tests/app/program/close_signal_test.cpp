// An interrupt (Ctrl+C in the terminal) or a termination request (a shutdown) closes the real
// binary as closing its window does: every project saved, the closing report written, and the
// exit code of a close. The program runs in a process of its own, in a window (under xvfb-run),
// on lavapipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/test_paths.h"

namespace {
namespace fs = std::filesystem;

// Starts the binary in `dir` (its log lands there) with standard output and error in files.
pid_t startBinary(const fs::path& dir, const std::vector<std::string>& args) {
  std::vector<std::string> words = {DREVLIN_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::string out = (dir / "out.txt").string(), err = (dir / "err.txt").string();
  // The program ends with what it made still held, as a window close does: a sanitizer build is
  // told not to report that as leaked, which would change the exit code.
  const char* asan = getenv("ASAN_OPTIONS");
  if (asan != nullptr && std::string(asan).find("detect_leaks=0") == std::string::npos)
    setenv("ASAN_OPTIONS", (std::string(asan) + ":detect_leaks=0").c_str(), 1);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (outFd < 0 || errFd < 0) _exit(127);
    dup2(outFd, 1);
    dup2(errFd, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Waits until the file holds `text` or the process ended; true when it holds it.
bool waitForText(pid_t pid, const fs::path& file, const std::string& text, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (testpaths::read_file(file).find(text) != std::string::npos) return true;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The process's end: its exit code, or -(signal) when a signal ended it, or -1000 when it did not
// end in time (it is then killed).
int waitForEnd(pid_t pid, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1000;
}

TEST(CloseSignal, SigintAndSigtermCloseThePlayerAndTheEditorAsClosingTheWindowDoes) {
  struct Case {
    const char* mode;
    int signal;
    std::vector<std::string> args;
    const char* running;  // a log line that shows the run under way
    std::vector<const char*> saved;
  };
  const std::vector<const char*> playerFiles = {"graph.json", "variables.json"};
  const std::vector<const char*> editorFiles = {"graph.json", "variables.json", "sequencer.json", "ui_state.json"};
  const Case cases[] = {
      {"player", SIGINT, {"-win", "-record"}, "Initialize marrowdeck...", playerFiles},
      {"player", SIGTERM, {"-win", "-record"}, "Initialize marrowdeck...", playerFiles},
      {"editor", SIGINT, {"-ui"}, "The editor presented its first frame", editorFiles},
      {"editor", SIGTERM, {"-ui"}, "The editor presented its first frame", editorFiles},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + strsignal(c.signal));
    testpaths::TempDir dir;
    fs::create_directories(dir.path / "assets/projects");
    std::vector<std::string> args = c.args;
    for (const char* word : {"-project", "a", "-assets", "assets/"}) args.push_back(word);
    const pid_t pid = startBinary(dir.path, args);
    ASSERT_GT(pid, 0);
    const fs::path log = dir.path / "app_log.txt";
    if (!waitForText(pid, log, c.running, std::chrono::seconds(300))) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      FAIL() << "the run did not get under way:\n"
             << testpaths::read_file(log) << testpaths::read_file(dir.path / "err.txt");
    }
    ASSERT_EQ(kill(pid, c.signal), 0);
    const int code = waitForEnd(pid, std::chrono::seconds(300));
    const std::string text = testpaths::read_file(log);
    EXPECT_EQ(code, 0) << testpaths::read_file(dir.path / "err.txt") << text;
    for (const char* file : c.saved) EXPECT_TRUE(fs::exists(dir.path / "assets/projects/a" / file)) << file;
    EXPECT_NE(text.find(std::string("Closing on signal ") + std::to_string(c.signal)), std::string::npos) << text;
  }
}

}  // namespace
