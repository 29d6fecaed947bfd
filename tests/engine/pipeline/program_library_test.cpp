// The shared program library: one program per stage files and defines, prewarm from a list, hot
// reload in place, a retry of a failed build, and the release of everything at the end.
#include <gtest/gtest.h>

#include <chrono>

#include "engine/pipeline/program_library.h"
#include "engine/shaders/build_counts.h"
#include "engine/shaders/shader_test_env.h"

namespace fs = std::filesystem;

namespace {

struct ProgramLibrary : ShaderEnv {
  ProgramLibrary() { programLibraryReleaseAll(); }
  ~ProgramLibrary() override { programLibraryReleaseAll(); }
  // Rewrites a file with a modification time no earlier poll has seen (whole seconds).
  void edit(const std::string& rel, const std::string& text) {
    write(rel, text);
    fs::last_write_time(file(rel), fs::last_write_time(file(rel)) + std::chrono::seconds(10));
  }
};

TEST_F(ProgramLibrary, SameFilesAndDefinesGiveTheSameProgram) {
  ShaderProgram* a = programLibraryGraphics("shaders/basic.vert", "shaders/basic.frag", {{"VARIANT", "2"}, {"B", "1"}});
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->error, 0u);
  const BuildCounts built = buildCounts();
  // The same request, its defines given in another order, and through the description.
  EXPECT_EQ(programLibraryGraphics("shaders/basic.vert", "shaders/basic.frag", {{"B", "1"}, {"VARIANT", "2"}}), a);
  EXPECT_EQ(programLibraryGet(
                programDescGraphics("shaders/basic.vert", "shaders/basic.frag", {{"VARIANT", "2"}, {"B", "1"}})),
            a);
  EXPECT_EQ(buildCounts().programsCompiled, built.programsCompiled);  // nothing built again
  EXPECT_EQ(programLibraryCount(), 1u);
  EXPECT_TRUE(programLibraryHolds(a));

  ShaderProgram* c = programLibraryCompute("shaders/fill.comp");
  EXPECT_EQ(c->error, 0u);
  EXPECT_TRUE(c->compute);
  EXPECT_EQ(programLibraryCompute("shaders/fill.comp", {}), c);
}

TEST_F(ProgramLibrary, AnyDifferenceGivesAnotherProgram) {
  struct Case {
    const char* label;
    ProgramDesc desc;
  } cases[] = {
      {"plain", programDescGraphics("shaders/basic.vert", "shaders/basic.frag", {{"VARIANT", "1"}})},
      {"define value", programDescGraphics("shaders/basic.vert", "shaders/basic.frag", {{"VARIANT", "2"}})},
      {"extra define", programDescGraphics("shaders/basic.vert", "shaders/basic.frag", {{"VARIANT", "1"}, {"X", "1"}})},
      {"define name", programDescGraphics("shaders/basic.vert", "shaders/basic.frag", {{"VARIANT_", "1"}})},
      {"compute", programDescCompute("shaders/fill.comp", {{"VARIANT", "1"}})},
      {"compute, no defines", programDescCompute("shaders/fill.comp")},
  };
  std::vector<ShaderProgram*> programs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ShaderProgram* p = programLibraryGet(c.desc);
    EXPECT_EQ(p->error, 0u);
    EXPECT_EQ(p->defines, c.desc.defines);
    for (ShaderProgram* earlier : programs) EXPECT_NE(p, earlier);
    programs.push_back(p);
  }
  EXPECT_EQ(programLibraryCount(), std::size(cases));
  // Programs from the engine's own texts: by name and both texts.
  const char* vertex = "void main() { gl_Position = vec4(0.0); }\n";
  const char* fragment = "layout(location = 0) out vec4 c;\nvoid main() { c = vec4(1); }\n";
  ShaderProgram* text = programLibraryText("quad", vertex, fragment);
  EXPECT_EQ(text->error, 0u);
  EXPECT_EQ(programLibraryText("quad", vertex, fragment), text);
  EXPECT_NE(programLibraryText("quad", vertex, "layout(location = 0) out vec4 c;\nvoid main() { c = vec4(0); }\n"),
            text);
  EXPECT_NE(programLibraryText("other", vertex, fragment), text);
  // A define "A" = "B=C" must not meet "A=B" = "C".
  EXPECT_NE(programLibraryCompute("shaders/fill.comp", {{"A", "B=C"}}),
            programLibraryCompute("shaders/fill.comp", {{"A=B", "C"}}));
}

TEST_F(ProgramLibrary, PrewarmBuildsTheListOnceAndRequestsFindIt) {
  const std::vector<ProgramDesc> list = {
      programDescGraphics("shaders/basic.vert", "shaders/basic.frag", {{"VARIANT", "3"}}),
      programDescCompute("shaders/fill.comp"),
      programDescCompute("shaders/fill.comp"),  // listed twice, built once
  };
  buildCountsReset();
  programLibraryPrewarm(list);
  EXPECT_EQ(buildCounts().programsCompiled, 2u);
  EXPECT_EQ(programLibraryCount(), 2u);
  buildMarkPrewarmDone();
  programLibraryPrewarm(list);
  programLibraryCompute("shaders/fill.comp");
  programLibraryGraphics("shaders/basic.vert", "shaders/basic.frag", {{"VARIANT", "3"}});
  EXPECT_EQ(buildCounts().programsLate, 0u);
  buildCountsReset();
}

// An edit of an include rebuilds the library's program in place: the holder's pointer sees the
// new build, and a later request still gets that pointer.
TEST_F(ProgramLibrary, HotReloadRebuildsInPlace) {
  ShaderProgram* p = programLibraryGraphics("shaders/basic.vert", "shaders/basic.frag");
  ASSERT_EQ(p->error, 0u);
  const uint32_t before = p->identifier;
  const ShaderStagePtr vertex = p->vertex;
  edit("shaders/common.glsl", read("shaders/common.glsl") + "\nfloat libraryEdit() { return 2.0; }\n");
  for (int i = 0; i < 5; ++i) resUpdateAll();
  EXPECT_EQ(p->error, 0u);
  EXPECT_NE(p->identifier, before);
  EXPECT_NE(p->vertex.get(), vertex.get());
  EXPECT_NE(p->vertex->source.find("libraryEdit"), std::string::npos);
  EXPECT_EQ(programLibraryGraphics("shaders/basic.vert", "shaders/basic.frag"), p);
  EXPECT_EQ(programLibraryCount(), 1u);
}

// A failed build stays in the library (no build per request); a retry after the fix builds it
// in place.
TEST_F(ProgramLibrary, FailedProgramStaysUntilRetried) {
  ShaderProgram* p = programLibraryCompute("shaders/later.comp");
  EXPECT_EQ(p->error, 1u);
  const BuildCounts built = buildCounts();
  EXPECT_EQ(programLibraryCompute("shaders/later.comp"), p);
  EXPECT_EQ(buildCounts().programsCompiled, built.programsCompiled);
  EXPECT_FALSE(programLibraryRetry(p));  // still missing

  write("shaders/later.comp", read("shaders/fill.comp"));
  EXPECT_TRUE(programLibraryRetry(p));
  EXPECT_EQ(p->error, 0u);
  EXPECT_EQ(programLibraryCompute("shaders/later.comp"), p);

  // Only the library's programs are retried.
  ShaderProgram* own = shaderProgramCompute("shaders/fill.comp", {});
  EXPECT_FALSE(programLibraryRetry(own));
  EXPECT_FALSE(programLibraryRetry(nullptr));
  shaderProgramRelease(own);
}

// Release frees every program and its watches; the next request builds again. The sanitizer
// build's leak check at the end of the run sees nothing the library held.
TEST_F(ProgramLibrary, ReleaseAllFreesEverything) {
  const int watches = resWatchCount();
  ShaderProgram* a = programLibraryGraphics("shaders/basic.vert", "shaders/basic.frag");
  programLibraryCompute("shaders/fill.comp");
  EXPECT_GT(resWatchCount(), watches);
  programLibraryReleaseAll();
  EXPECT_EQ(programLibraryCount(), 0u);
  EXPECT_FALSE(programLibraryHolds(a));
  EXPECT_EQ(resWatchCount(), watches);
  programLibraryReleaseAll();  // on an empty library
  const BuildCounts built = buildCounts();
  ShaderProgram* again = programLibraryGraphics("shaders/basic.vert", "shaders/basic.frag");
  EXPECT_EQ(again->error, 0u);
  EXPECT_EQ(buildCounts().programsCompiled, built.programsCompiled + 1);
}

// Programs are per asset folder: a request under another folder builds from that folder's files.
TEST_F(ProgramLibrary, AssetFolderIsPartOfTheKey) {
  ShaderProgram* here = programLibraryCompute("shaders/fill.comp");
  testpaths::TempDir other;
  fs::copy(assets.path / "shaders", other.path / "shaders", fs::copy_options::recursive);
  dataSetBasePath(other.str().c_str());
  ShaderProgram* there = programLibraryCompute("shaders/fill.comp");
  EXPECT_NE(here, there);
  programLibraryReleaseAll();
  dataSetBasePath(assets.str().c_str());
}

}  // namespace
