/*
 * Runs shaderPreprocessInclude and shaderLoadPreprocessInclude against files written under the
 * environment's asset base. It checks the output text, the included-path and note lists, and the
 * failure messages. A table of PreCase rows covers line endings, #note and #inline handling, angle
 * and quote includes, repeats, cycles, long lines and malformed bytes. Each row's files are
 * written just before its call and removed after it. Separate tests cover unreadable includes,
 * includes that climb out of the asset folder, the line-length bound, and load-time logging and
 * dumping.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "engine/shaders/shader_preprocess.h"
#include "shader_test_env.h"

namespace {

// One table row. included and notes are compared exactly on success and on failure alike; output
// is checked only when ok is true, and message only when it is false.
struct PreCase {
  const char* label;
  // Pairs of relative path and content, written before the call because includes are read from
  // disk while preprocessing.
  std::vector<std::pair<std::string, std::string>> files;  // written below the asset base
  // Passed as the root text's own path: quote includes resolve against its folder, and it is the
  // name the #line directives give back after an include.
  std::string path;                                        // where the root text comes from
  std::string text;
  // Supplies #inline blocks by name; an #inline naming a key absent here pastes nothing and is not
  // an error.
  ShaderDefines defines;
  bool ok;
  std::string output;  // exact expected output when ok
  std::vector<std::string> included;
  std::vector<std::string> notes;
  // Matched as a substring of the joined messages, so a fragment of a longer message is enough.
  std::string message;  // a message expected among the result's messages (failures)
};

// Puts a line feed after every message, so an expected message ending in "\n" only matches where a
// message ends there.
std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& e : v) s += e + "\n";
  return s;
}

// Expected to exceed the line buffer, so the "a line longer than the line buffer fails" row
// reports "Line too long".
const std::string kLong(8192, 'a');

std::vector<PreCase> cases() {
  // In the notes row, each unindented line starting "#note" has its first two characters turned
  // into "//". For example, "#note rename x to y" becomes "//ote rename x to y" and contributes "
  // rename x to y", leading blank kept. "#note!" and "#notes" are rewritten but add no note.
  return {
      {"empty text", {}, "shaders/a.glsl", "", {}, true, "", {}, {}, ""},
      {"plain lines, CR LF and a last line without line feed",
       {}, "shaders/a.glsl", "one\r\ntwo\r\n\r\nthree", {}, true, "one\ntwo\n\nthree\n", {}, {}, ""},
      {"notes: words kept with their blank, six characters add none, indented ones are plain text",
       {}, "shaders/a.glsl", "#note rename x to y\n#note!\n  #note not a note\n#notes\n", {}, true,
       "//ote rename x to y\n//ote!\n  #note not a note\n//otes\n", {}, {" rename x to y"}, ""},
      {"inline block pasted between markers; a missing name or bracket pastes nothing",
       {}, "shaders/a.glsl", "a\n#inline <INLINE_BODY>\n#inline <INLINE_MISSING>\n#inline INLINE_BODY\nb\n",
       {{"INLINE_BODY", "x = 1;\r\ny = 2;"}}, true,
       "a\n// -- Inline define _INLINE_BODY_ follows\nx = 1;\ny = 2;\n// -- Inline file _INLINE_BODY_ done\nb\n", {},
       {}, ""},
      {"inline block with an empty value pastes only its markers",
       {}, "shaders/a.glsl", "#inline <INLINE_EMPTY>\n", {{"INLINE_EMPTY", ""}}, true,
       "// -- Inline define _INLINE_EMPTY_ follows\n// -- Inline file _INLINE_EMPTY_ done\n", {}, {}, ""},
      {"angle include: pasted with line directives naming the includer",
       {{"shaders/inc/b.glsl", "B1\nB2\n"}}, "shaders/a.glsl", "x\n#include <shaders/inc/b.glsl>\ny\n", {}, true,
       "x\n// -- Include file shaders/inc/b.glsl follows:\n#line 1 \"shaders/inc/b.glsl\"\nB1\nB2\n"
       "// -- Include file shaders/inc/b.glsl done\n#line 3 \"shaders/a.glsl\"\ny\n",
       {"shaders/inc/b.glsl"}, {}, ""},
      {"quote include resolves against the includer's folder, nested ones against their own",
       {{"shaders/inc/b.glsl", "#include \"c.glsl\"\nB\n"}, {"shaders/inc/c.glsl", "C\n"}}, "shaders/a.glsl",
       "#include \"inc/b.glsl\"\n", {}, true,
       "// -- Include file inc/b.glsl follows:\n#line 1 \"inc/b.glsl\"\n"
       "// -- Include file c.glsl follows:\n#line 1 \"c.glsl\"\nC\n// -- Include file c.glsl done\n"
       "#line 2 \"shaders/inc/b.glsl\"\nB\n"
       "// -- Include file inc/b.glsl done\n#line 2 \"shaders/a.glsl\"\n",
       {"shaders/inc/c.glsl", "shaders/inc/b.glsl"}, {}, ""},
      {"a file reached twice is pasted once; the repeat line still counts",
       {{"shaders/b.glsl", "B\n"}, {"shaders/c.glsl", "#include <shaders/b.glsl>\nC\n"}}, "shaders/a.glsl",
       "#include <shaders/c.glsl>\n#include \"b.glsl\"\n#include <shaders/b.glsl>\nz\n", {}, true,
       "// -- Include file shaders/c.glsl follows:\n#line 1 \"shaders/c.glsl\"\n"
       "// -- Include file shaders/b.glsl follows:\n#line 1 \"shaders/b.glsl\"\nB\n// -- Include file shaders/b.glsl done\n"
       "#line 2 \"shaders/c.glsl\"\nC\n// -- Include file shaders/c.glsl done\n#line 2 \"shaders/a.glsl\"\nz\n",
       {"shaders/b.glsl", "shaders/c.glsl"}, {}, ""},
      {"paths are compared as written: a/x and a/b/../x are two files",
       {{"a/x.glsl", "X\n"}, {"a/b/keep", ""}}, "root.glsl", "#include <a/x.glsl>\n#include <a/b/../x.glsl>\n", {},
       true,
       "// -- Include file a/x.glsl follows:\n#line 1 \"a/x.glsl\"\nX\n// -- Include file a/x.glsl done\n"
       "#line 2 \"root.glsl\"\n"
       "// -- Include file a/b/../x.glsl follows:\n#line 1 \"a/b/../x.glsl\"\nX\n"
       "// -- Include file a/b/../x.glsl done\n#line 3 \"root.glsl\"\n",
       {"a/x.glsl", "a/b/../x.glsl"}, {}, ""},
      {"a text built from a string resolves quote includes to \"/\" and the name",
       {{"common.glsl", "K\n"}}, "[text:quad]", "#include \"common.glsl\"\n", {}, true,
       "// -- Include file common.glsl follows:\n#line 1 \"common.glsl\"\nK\n// -- Include file common.glsl done\n"
       "#line 2 \"[text:quad]\"\n",
       {"/common.glsl"}, {}, ""},
      {"a lone quote takes the rest of the line; so does an angle line whose > comes first",
       {{"shaders/q.glsl", "Q\n"}, {"shaders/r.glsl", "R\n"}}, "shaders/a.glsl",
       "#include \"q.glsl\n#include >x<shaders/r.glsl\n", {}, true,
       "// -- Include file q.glsl follows:\n#line 1 \"q.glsl\"\nQ\n// -- Include file q.glsl done\n"
       "#line 2 \"shaders/a.glsl\"\n"
       "// -- Include file shaders/r.glsl follows:\n#line 1 \"shaders/r.glsl\"\nR\n"
       "// -- Include file shaders/r.glsl done\n#line 3 \"shaders/a.glsl\"\n",
       {"shaders/q.glsl", "shaders/r.glsl"}, {}, ""},
      {"indented directives reach the compiler unchanged",
       {}, "shaders/a.glsl", "  #include <nothing.glsl>\n\t#inline <INLINE_X>\n", {{"INLINE_X", "no"}}, true,
       "  #include <nothing.glsl>\n\t#inline <INLINE_X>\n", {}, {}, ""},
      {"include without marks", {}, "shaders/a.glsl", "#include shaders/b.glsl\n", {}, false, "", {}, {},
       "Failed to parse #include line <#include shaders/b.glsl>\n"},
      {"empty angle brackets name no loadable file", {}, "shaders/a.glsl", "#include <>\n", {}, false, "", {}, {},
       "    Failed to load include file <> Base file:<shaders/a.glsl> Local base file:<shaders>"},
      {"missing include file", {}, "shaders/a.glsl", "#include \"missing.glsl\"\n", {}, false, "", {}, {},
       "    Failed to load include file <missing.glsl> Base file:<shaders/a.glsl> Local base file:<shaders>"},
      {"a failing include stays listed, so its fix is watched",
       {{"shaders/b.glsl", "#include <shaders/none.glsl>\n"}}, "shaders/a.glsl", "#include <shaders/b.glsl>\n", {},
       false, "", {"shaders/b.glsl"}, {}, "Failed to load include file <shaders/none.glsl>"},
      {"include cycle through another file",
       {{"shaders/a.glsl", "#include \"b.glsl\"\n"}, {"shaders/b.glsl", "#include \"a.glsl\"\n"}},
       "shaders/a.glsl", "#include \"b.glsl\"\n", {}, false, "", {"shaders/b.glsl"}, {},
       "Include cycle: shaders/a.glsl -> shaders/b.glsl -> shaders/a.glsl"},
      {"a file including itself under another spelling",
       {{"shaders/s.glsl", "#include <shaders/../shaders/s.glsl>\n"}}, "root.glsl", "#include <shaders/s.glsl>\n",
       {}, false, "", {"shaders/s.glsl"}, {},
       "Include cycle: shaders/s.glsl -> shaders/s.glsl"},
      {"inline block naming itself through another",
       {}, "shaders/a.glsl", "#inline <INLINE_A>\n",
       {{"INLINE_A", "#inline <INLINE_B>\n"}, {"INLINE_B", "#inline <INLINE_A>\n"}}, false, "", {}, {},
       "Inline block cycle: INLINE_A -> INLINE_B -> INLINE_A"},
      {"a line longer than the line buffer fails", {}, "shaders/a.glsl", "ok\n" + kLong + "\n", {}, false, "", {},
       {}, "Line too long"},
      // Malformed input: bytes that are no UTF-8 reach the compiler as they are, and every message
      // that quotes them is valid UTF-8.
      {"bytes outside UTF-8 pass through", {}, "shaders/a.glsl", "caf\xe9 \xff\xfe\n\xc3", {}, true,
       "caf\xe9 \xff\xfe\n\xc3\n", {}, {}, ""},
      {"an include line quoting a Latin-1 name reports it as UTF-8", {}, "shaders/a.glsl",
       "#include \"caf\xe9.glsl\"\n", {}, false, "", {}, {},
       "    Failed to load include file <caf\xef\xbf\xbd.glsl> Base file:<shaders/a.glsl>"},
      {"an include line with a typographic quote cannot be parsed", {}, "shaders/a.glsl",
       "#include \xe2\x80\x9c" "common.glsl\xe2\x80\x9d\n", {}, false, "", {}, {},
       "Failed to parse #include line <#include \xe2\x80\x9c" "common.glsl\xe2\x80\x9d>"},
      {"an embedded zero ends the text", {}, "shaders/a.glsl", std::string("one\ntwo\0#include <x>\n", 21), {},
       true, "one\ntwo\n", {}, {}, ""},
      {"a directive alone on the last line without its line feed", {}, "shaders/a.glsl", "x\n#include", {}, false,
       "", {}, {}, "Failed to parse #include line <#include>"},
  };
}

// Adds nothing to ShaderEnv; the tests use its write, file, read, log and events helpers.
struct Preprocess : ShaderEnv {};

TEST_F(Preprocess, EdgeCases) {
  // All rows share one fixture and one asset base. Failed EXPECTs do not leave the loop, so the
  // cleanup at its end runs for every row.
  for (const PreCase& c : cases()) {
    SCOPED_TRACE(c.label);
    for (const auto& [rel, text] : c.files) write(rel, text);
    // Fresh vectors per row, so each comparison sees only what this call appended.
    std::vector<std::string> included, notes;
    ShaderPreprocessResult r = shaderPreprocessInclude(c.text, c.path, c.defines, included, notes);
    // On a mismatch the messages are printed, which shows why a row expected to pass did not.
    EXPECT_EQ(r.ok, c.ok) << joined(r.messages);
    if (c.ok) {
      EXPECT_EQ(r.output, c.output);
      // A passing row must also leave no messages at all.
      EXPECT_TRUE(r.messages.empty()) << joined(r.messages);
    } else {
      // A failure only has to contain the expected text somewhere; other messages may surround it.
      EXPECT_NE(joined(r.messages).find(c.message), std::string::npos) << joined(r.messages);
    }
    // Checked on failure too: the "failing include stays listed" row expects shaders/b.glsl here
    // although its own include could not be loaded.
    EXPECT_EQ(included, c.included);
    EXPECT_EQ(notes, c.notes);
    // Only files are removed; folders created along the way stay. The "a/b/keep" entry exists so
    // that a/b is a real folder for "a/b/../x.glsl".
    for (const auto& [rel, text] : c.files) std::filesystem::remove(file(rel));
  }
}

// An include that is there but cannot be read (a folder, a FIFO) is listed with the files the text
// includes, so the file put in its place is watched and the program built again; a missing one,
// and a name that comes to the asset folder itself, are not.
TEST_F(Preprocess, AnIncludeThatCannotBeReadIsListed) {
  // Writing a file inside "shaders/folder.glsl" makes that path a folder, which exists but cannot
  // be read as a shader.
  write("shaders/folder.glsl/keep", "");
  // Creates a named pipe with owner-only read and write; ASSERT ends the test if the FIFO cannot
  // be made.
  ASSERT_EQ(mkfifo(file("shaders/fifo.glsl").c_str(), 0600), 0);
  const struct {
    const char* include;
    // The exact included list expected: readable-but-unusable paths are listed, while a missing
    // file and "shaders/.." (the asset folder itself) are not.
    std::vector<std::string> listed;
  } cases[] = {
      {"shaders/folder.glsl", {"shaders/folder.glsl"}},
      {"shaders/fifo.glsl", {"shaders/fifo.glsl"}},
      {"shaders/missing.glsl", {}},
      {"shaders/..", {}},
  };
  // Every case must fail with the load message naming the include as written, whether or not it is
  // listed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.include);
    std::vector<std::string> included, notes;
    const ShaderPreprocessResult r =
        shaderPreprocessInclude(std::string("#include <") + c.include + ">\n", "shaders/a.glsl", {}, included, notes);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(joined(r.messages).find(std::string("Failed to load include file <") + c.include + ">"),
              std::string::npos)
        << joined(r.messages);
    EXPECT_EQ(included, c.listed);
  }
}

// Shader texts come from project files (shader files, custom shader nodes): an include that climbs
// out of the asset folder is refused by name and not read; one that climbs and stays inside is.
TEST_F(Preprocess, IncludesOutsideTheAssetFolderAreRefused) {
  // One include attempt; path is the root text's path, which quote includes resolve against.
  struct Case {
    const char* label;
    std::string path;  // the including text's own path
    std::string text;
    // Empty means the call must succeed; otherwise it must fail and this text must appear among
    // the messages.
    std::string message;  // empty: the include is read
  } cases[] = {
      {"a quote include climbing to the top of the asset folder", "shaders/a.glsl", "#include \"../common.glsl\"\n",
       ""},
      {"a quote include leaving it", "shaders/a.glsl", "#include \"../../../../etc/passwd\"\n",
       "    Include file <../../../../etc/passwd> in <shaders/a.glsl> is not inside the asset folder; it is not read"},
      {"an angle include leaving it", "shaders/a.glsl", "#include <shaders/../../passwd>\n",
       "Include file <shaders/../../passwd> in <shaders/a.glsl> is not inside the asset folder"},
      {"a custom shader node's text", "[text:Card]", "#include \"../etc/passwd\"\n",
       "Include file <../etc/passwd> in <[text:Card]> is not inside the asset folder"},
      {"a file included by the text", "shaders/a.glsl", "#include \"b.glsl\"\n",
       "Include file <../../x.glsl> in <shaders/b.glsl> is not inside the asset folder"},
  };
  // Sits at the top of the asset folder, so "../common.glsl" from shaders/a.glsl climbs and stays
  // inside.
  write("common.glsl", "K\n");
  // Climbs two folders from shaders/, out of the asset folder; the last case shows the check also
  // applies inside included files and names b.glsl as the includer.
  write("shaders/b.glsl", "#include \"../../x.glsl\"\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> included, notes;
    const ShaderPreprocessResult r = shaderPreprocessInclude(c.text, c.path, {}, included, notes);
    // ok must be true exactly when no refusal message is expected.
    EXPECT_EQ(r.ok, c.message.empty()) << joined(r.messages);
    if (c.message.empty()) {
      // The listed path joins the includer's folder and the name as written, "shaders/" plus
      // "../common.glsl", without collapsing "..".
      EXPECT_EQ(included, std::vector<std::string>{"shaders/../common.glsl"});
    } else {
      EXPECT_NE(joined(r.messages).find(c.message), std::string::npos) << joined(r.messages);
    }
  }
}

TEST_F(Preprocess, LongestLinesFitTheBuffer) {
  std::vector<std::string> included, notes;
  // A line of exactly kShaderMaxLineLength characters fits when a line feed follows it.
  const std::string lf_line(kShaderMaxLineLength, 'x');       // followed by a line feed
  // A final line without a line feed fits only up to one character less.
  const std::string last_line(kShaderMaxLineLength - 1, 'y');  // ends the text
  auto r = shaderPreprocessInclude(lf_line + "\n" + last_line, "a.glsl", {}, included, notes);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.output, lf_line + "\n" + last_line + "\n");
  // One more character on the unterminated last line reaches kShaderMaxLineLength and fails.
  r = shaderPreprocessInclude(last_line + "y", "a.glsl", {}, included, notes);
  EXPECT_FALSE(r.ok);
  // The failure is written to the log with this prefix.
  EXPECT_NE(log().find("Line too long!:8192 <"), std::string::npos);
}

// Loading a file: failures are reported to the log and the event log; a dump request anywhere in
// the result writes "{root name}.pp" into the working directory.
TEST_F(Preprocess, LoadReportsFailuresAndDumps) {
  std::vector<std::string> included, notes;
  std::string out;
  // A root file that does not exist fails before any preprocessing.
  EXPECT_FALSE(shaderLoadPreprocessInclude("shaders/none.glsl", {}, included, notes, out));
  EXPECT_NE(log().find("Failed to load shader file <shaders/none.glsl>"), std::string::npos);

  write("shaders/broken.glsl", "#include \"missing.glsl\"\n");
  EXPECT_FALSE(shaderLoadPreprocessInclude("shaders/broken.glsl", {}, included, notes, out));
  // events() holds both failures in order. The preprocess failure names the root and its folder as
  // base path, and the include message follows on an indented line.
  EXPECT_EQ(events(),
            "Failed to load shader file <shaders/none.glsl>\n"
            "Failed to preprocess: <shaders/broken.glsl> base path:<shaders>\n"
            "    Failed to load include file <missing.glsl> Base file:<shaders/broken.glsl> Local base "
            "file:<shaders>\n");
  // The log carries the same include message with deeper indentation, preceded by a quote.
  EXPECT_NE(log().find("\"      Failed to load include file <missing.glsl>"), std::string::npos);

  // The dump goes to the working directory, so a temporary one is used to keep the file out of the
  // real one.
  testpaths::TempDir work;
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(work.path);
  // Shader files still go under the asset base through write.
  write("shaders/dump.glsl", "#include \"dumpflag.glsl\"\nvoid main() {}\n");
  // The dump request sits in an included file, showing that a request anywhere in the preprocessed
  // result triggers it.
  write("shaders/dumpflag.glsl", "#define DUMP_PREPROCESSED 1\n");
  included.clear();
  bool ok = shaderLoadPreprocessInclude("shaders/dump.glsl", {}, included, notes, out);
  // The old working directory is restored before the ASSERT, because a failing ASSERT returns and
  // would otherwise leave it changed.
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(ok);
  // Named after the root file's name without its folder, with ".pp" added, and holding exactly the
  // returned output.
  EXPECT_EQ(testpaths::read_file(work.path / "dump.glsl.pp"), out);
  EXPECT_NE(log().find("Writing preprocessed shader source to <dump.glsl.pp>"), std::string::npos);
}

}  // namespace
