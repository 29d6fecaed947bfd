#pragma once
// A body of test code run in a child process of its own, as a fresh start of the program would
// be: its state (the player's globals, a device, a window) ends with the child.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <thread>

// Runs `body` in a child process and answers its exit status: 0 when it ran without a failure
// (gtest prints the child's failures), 1 after a failure, -1 when it did not end within
// `seconds` and was killed, -2 when no child could be made, 128 + the signal when one ended it.
// A player stuck in an open or a read cannot hold the test: it is stopped and named.
inline int inChildProcess(const std::function<void()>& body, int seconds = 90) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  if (child == 0) {
    body();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(testing::Test::HasFailure() ? 1 : 0);
  }
  if (child < 0) return -2;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
