#pragma once
// A command line for a test, kept alive for as long as the engine may read it.
#include <string>
#include <vector>

#include "engine/core/cmdline.h"

struct TestCommandLine {
  // `words` follow the program name "prog" unless `programName` is false (then the first word
  // stands in argument 0). The constructor hands the line to the engine; use() does it again.
  explicit TestCommandLine(std::vector<std::string> words, bool programName = true) : words(std::move(words)) {
    if (programName) this->words.insert(this->words.begin(), "prog");
    for (auto& s : this->words) argv.push_back(s.data());
    use();
  }
  TestCommandLine(const TestCommandLine&) = delete;
  TestCommandLine& operator=(const TestCommandLine&) = delete;
  void use() { cmdlineSet((int)argv.size(), argv.data()); }

  std::vector<std::string> words;
  std::vector<char*> argv;
};
