/*
 * Checks how the logger formats its output: a function name and padded line number in brackets,
 * then the quoted message, warning and error colours, and what goes to the console and what goes
 * to the file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/core/log.h"
#include "support/log_capture.h"
#include "support/test_paths.h"

namespace {


int cvarTreeLoadLine = 0;
void cvarTreeLoadLike() {
  // Records the line of the LOG call below, which is the number the logger prints.
  cvarTreeLoadLine = __LINE__ + 1;
  LOG_INFO_AS("CvarTreeLoad", "Loading cvars <%s>", "projects/a/variables.json");
}

namespace System::Timer {
int qualifiedCaller() {
  LOG_WARN("Timer node already created:%s (%s)", "frame", "frame");
  return 0;
}
}  // namespace System::Timer

}  // namespace

TEST(Logger, ConsoleOffWritesOnlyTheFile) {
  LogCapture cap(false);
  testing::internal::CaptureStdout();
  cvarTreeLoadLike();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  char expected[128];
  // %4d pads the line number to four columns, matching the logger's bracket.
  std::snprintf(expected, sizeof expected, "[CvarTreeLoad : %4d]\"Loading cvars <projects/a/variables.json>\"\n",
                cvarTreeLoadLine);
  EXPECT_EQ(cap.text(), expected);
}

TEST(Logger, ConsoleShowsColourAndResetFileKeepsColourOnly) {
  LogCapture cap(true);
  testing::internal::CaptureStdout();
  int line = __LINE__ + 1;
  LOG_ERROR_AS("main", "-project param requires a value");
  std::string out = testing::internal::GetCapturedStdout();
  char expected[256];
  // Errors open with the red escape; only the console adds the reset before the line feed.
  std::snprintf(expected, sizeof expected, "\x1b[31m[main : %4d]\"-project param requires a value\"", line);
  EXPECT_EQ(out, std::string(expected) + "\x1b[39m\n");
  EXPECT_EQ(cap.text(), std::string(expected) + "\n");
}

TEST(Logger, QualifiedFunctionNameAndWarningColour) {
  LogCapture cap(false);
  System::Timer::qualifiedCaller();
  std::string file = cap.text();
  // rfind at 0 is a prefix test: warnings open with yellow and keep the namespace qualifiers.
  EXPECT_EQ(file.rfind("\x1b[33m[System::Timer::qualifiedCaller : ", 0), 0u) << file;
  EXPECT_NE(file.find("]\"Timer node already created:frame (frame)\"\n"), std::string::npos) << file;
}

TEST(Logger, FunctionNames) {
  struct Case {
    const char* pretty;
    const char* name;
  } cases[] = {
      {"void CvarTreeLoad(CvarTreeNode*, const std::string&)", "CvarTreeLoad"},
      {"TimerNode* System::Timer::timerCreateNode()", "System::Timer::timerCreateNode"},
      {"ScopedTimer::~ScopedTimer()", "ScopedTimer::~ScopedTimer"},
      {"CvarTreeLoad(CvarTreeNode*, const string&)::<lambda(const json&)>", "operator ()"},
      {"std::vector<int, std::allocator<int> > make(int)", "make"},
      {"bool Foo<T>::operator()(int) [with T = int]", "Foo<T>::operator()"},
      {"int main(int, char**)", "main"},
  };
  // Return types, parameter lists and template notes are dropped; a lambda gives "operator ()".
  for (auto& c : cases) EXPECT_EQ(log_function_name(c.pretty), c.name) << c.pretty;
}

TEST(Logger, LongMessageIsCutTo32767) {
  LogCapture cap(false);
  std::string big(40000, 'x');
  log_message("%s", big.c_str());
  std::string file = cap.text();
  // The file holds nothing but the cut text and one line feed.
  EXPECT_EQ(file.size(), 32767u + 1u);
}

TEST(Logger, UnwritableLogFileIsReportedOnceAndRunGoesOn) {
  testpaths::TempDir dir;
  // missing_dir is never created, so the log file cannot be opened.
  std::string path = (dir.path / "missing_dir" / "app_log.txt").string();
  // Console on, so the failure report and the messages reach stdout.
  consoleLogging = true;
  log_reset(path.c_str());
  testing::internal::CaptureStdout();
  LOG_INFO_AS("main", "first");
  LOG_INFO_AS("main", "second");
  std::string out = testing::internal::GetCapturedStdout();
  consoleLogging = false;
  log_reset();
  size_t first = out.find("Failed to initialize log file <");
  ASSERT_NE(first, std::string::npos) << out;
  // A second search past the first hit finds nothing: two messages, one report.
  EXPECT_EQ(out.find("Failed to initialize log file <", first + 1), std::string::npos);
  // The failure is reported under the name log_init.
  EXPECT_NE(out.find("[log_init : "), std::string::npos);
  EXPECT_NE(out.find("\"second\""), std::string::npos);
}
