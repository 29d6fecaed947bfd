// Sections: the fixture; builders and watched files; inline blocks; rebuilds after edits of
// includes and files; clones; programs that cannot be rebuilt or failed; rewatching.
#include <gtest/gtest.h>

#include <chrono>

#include "engine/shaders/build_counts.h"
#include "shader_describe.h"
#include "shader_test_env.h"

namespace fs = std::filesystem;

namespace {

// Keeps every program made through keep and releases them all at teardown.
struct Programs : ShaderEnv {
  // Counts edits so that each one moves the modification time further than the last.
  int edits = 0;
  std::vector<ShaderProgram*> owned;

  ~Programs() override {
    // A program released earlier by hand must be erased from owned first, or it would be released
    // twice here.
    for (ShaderProgram* p : owned) shaderProgramRelease(p);
  }
  // Returns its argument so a builder call can be wrapped in place.
  ShaderProgram* keep(ShaderProgram* p) {
    owned.push_back(p);
    return p;
  }
  // Rewrites a file with a modification time no earlier poll has seen (the poller compares
  // whole seconds).
  void edit(const std::string& rel, const std::string& text) {
    write(rel, text);
    // Pushes the time forward by 10, 20, 30 seconds and so on, plus the time the write left. Each
    // edit therefore lands in a later whole second than any earlier poll saw, even when two writes
    // fall in the same second.
    fs::last_write_time(file(rel), fs::last_write_time(file(rel)) + std::chrono::seconds(10 * ++edits));
  }
  // Enough polls for every change to settle and be reported.
  static void settle() {
    // A fixed count of polls; edits are made before settle is called, so the updates run within
    // these polls.
    for (int i = 0; i < 5; ++i) resUpdateAll();
  }
};

// The good version of the shared include, used as the baseline and by every fix step.
const char* kCommon = "layout(std140) uniform FrameParams {\n  vec4 time;\n};\nfloat fixtureScale() { return 1.0; }\n";
// Fails at compile time: oops is not declared.
const char* kCommonBroken = "layout(std140) uniform FrameParams {\n  vec4 time;\n};\nfloat fixtureScale() { return oops; }\n";
// Fails during preprocessing: gone.glsl does not exist.
const char* kCommonMissingInclude = "#include \"gone.glsl\"\nfloat fixtureScale() { return 1.0; }\n";

TEST_F(Programs, BuildersMakeStagesAndWatchTheirFiles) {
  ShaderProgram* p = keep(shaderProgramFromFiles("shaders/basic.vert", "shaders/basic.frag", {{"VARIANT", "2"}}));
  ASSERT_EQ(p->error, 0u);
  ASSERT_TRUE(p->vertex && p->fragment);
  EXPECT_FALSE(p->compute || p->geometry || p->tessellation);
  EXPECT_EQ(p->vertex->type, SHADER_STAGE_VERTEX);
  EXPECT_EQ(p->fragment->type, SHADER_STAGE_FRAGMENT);
  EXPECT_EQ(p->defines, (ShaderDefines{{"VARIANT", "2"}}));
  // Vertex file, fragment file, then the include both reach; one watch is registered per listed
  // file, hence three.
  EXPECT_EQ(p->watched, (std::vector<std::string>{"shaders/basic.vert", "shaders/basic.frag", "shaders/common.glsl"}));
  EXPECT_EQ(resWatchCount(), 3);

  ShaderProgram* same = keep(shaderProgramFromFiles("shaders/basic.vert", "shaders/basic.frag", {{"VARIANT", "2"}}));
  ShaderProgram* other = keep(shaderProgramFromFiles("shaders/basic.vert", "shaders/basic.frag", {{"VARIANT", "5"}}));
  // Equal paths and defines still give a new program identifier, but both stages come back with
  // the same identifiers.
  EXPECT_NE(same->identifier, p->identifier);
  EXPECT_EQ(same->vertex->identifier, p->vertex->identifier);
  EXPECT_EQ(same->fragment->identifier, p->fragment->identifier);
  // A different define value gives a different fragment stage.
  EXPECT_NE(other->fragment->identifier, p->fragment->identifier);

  ShaderProgram* comp = keep(shaderProgramCompute("shaders/fill.comp", {}));
  EXPECT_EQ(comp->error, 0u);
  // Read from the compiled compute stage's layout.
  EXPECT_EQ(comp->compute->local_size_x, 8u);
  EXPECT_EQ(comp->watched, std::vector<std::string>{"shaders/fill.comp"});

  // The watch count before the failing build, compared afterwards to show a missing file adds no
  // watch.
  const int watches = resWatchCount();
  ShaderProgram* missing = keep(shaderProgramCompute("shaders/none.comp", {}));
  EXPECT_EQ(missing->error, 1u);
  ASSERT_TRUE(missing->compute);
  EXPECT_EQ(missing->compute->error, 1u);
  EXPECT_TRUE(missing->watched.empty());
  EXPECT_EQ(resWatchCount(), watches);

  // A vertex stage is always built, even from an empty path; the program then fails.
  ShaderProgram* novertex = keep(shaderProgramFromStageFiles("", "shaders/basic.frag", "", "", "", {}));
  // The empty path still yields a vertex stage object, which fails, so the program fails.
  EXPECT_EQ(novertex->error, 1u);
  ASSERT_TRUE(novertex->vertex);

  ShaderProgram* text = keep(shaderProgramFromText(
      "quad", "#include <shaders/common.glsl>\nvoid main() { gl_Position = vec4(fixtureScale()); }\n",
      "layout(location = 0) out vec4 c;\nvoid main() { c = vec4(1); }\n", {}));
  EXPECT_EQ(text->error, 0u);
  EXPECT_EQ(text->vertex->path, "[text:quad]");
  // Stage paths are "[text:name]", and only real include files are watched.
  EXPECT_EQ(text->watched, std::vector<std::string>{"shaders/common.glsl"});  // no pseudo paths
}

TEST_F(Programs, InlineBlocksReachTheSourceOnlyWhereNamed) {
  write("shaders/inl.frag",
        "layout(location = 0) out vec4 c;\nvoid main() {\n  c = vec4(0);\n#inline <INLINE_BODY>\n"
        "#ifdef INLINE_BODY\n  c.a = 1.0;\n#endif\n}\n");
  ShaderProgram* p = keep(shaderProgramFromFiles("shaders/basic.vert", "shaders/inl.frag",
                                                 {{"INLINE_BODY", "  c.r = 0.25;"}}));
  ASSERT_EQ(p->error, 0u);
  // The block is pasted into the one stage that names it, with its own line feed added.
  EXPECT_NE(p->fragment->source.find("  c.r = 0.25;\n"), std::string::npos);
  EXPECT_EQ(p->vertex->source.find("c.r = 0.25"), std::string::npos);

  // Editing the block and rebuilding on request.
  const int32_t fragment_id = p->fragment->identifier;
  // Defines are edited in place; the reload below rebuilds with them, and the changed block gives
  // a new fragment identifier.
  p->defines["INLINE_BODY"] = "  c.g = 0.5;";
  EXPECT_TRUE(shaderReloadProgram(p));
  EXPECT_NE(p->fragment->identifier, fragment_id);
  EXPECT_NE(p->fragment->source.find("  c.g = 0.5;\n"), std::string::npos);
}

// The central promise of hot reload: an edit of a shared include rebuilds every program that
// uses it exactly once; a broken edit keeps the running programs as they were and says why;
// the fix brings the new build in.
TEST_F(Programs, EditingAnIncludeRebuildsDependentsOnceAndSurvivesBrokenEdits) {
  // plain.frag does not include common.glsl, but b still depends on it through basic.vert.
  write("shaders/plain.frag", "layout(location = 0) out vec4 c;\nvoid main() { c = vec4(1); }\n");
  // Includes common.glsl by quote, resolved against its own folder shaders/.
  write("shaders/scaled.comp",
        "layout(local_size_x = 4) in;\n#include \"common.glsl\"\nlayout(std430) buffer Out { float v[]; };\n"
        "void main() { v[gl_GlobalInvocationID.x] = fixtureScale(); }\n");
  ShaderProgram* a = keep(shaderProgramFromFiles("shaders/basic.vert", "shaders/basic.frag", {}));
  ShaderProgram* b = keep(shaderProgramFromFiles("shaders/basic.vert", "shaders/plain.frag", {{"VARIANT", "1"}}));
  ShaderProgram* c = keep(shaderProgramCompute("shaders/scaled.comp", {}));
  ShaderProgram* t = keep(shaderProgramFromText(
      "quad", "#include <shaders/common.glsl>\nvoid main() { gl_Position = vec4(fixtureScale()); }\n",
      "layout(location = 0) out vec4 o;\nvoid main() { o = vec4(1); }\n", {}));
  // Uses fill.comp, which does not include common.glsl, so no step may rebuild it.
  ShaderProgram* independent = keep(shaderProgramCompute("shaders/fill.comp", {}));
  ShaderProgram* dependents[] = {a, b, c, t};
  for (ShaderProgram* p : dependents) ASSERT_EQ(p->error, 0u);
  const uint32_t independent_id = independent->identifier;

  // Good steps must rebuild every dependent; bad ones must leave each running program untouched.
  struct Step {
    const char* label;
    const char* text;
    bool good;
  } steps[] = {
      {"edit", kCommon, true},
      {"broken compile", kCommonBroken, false},
      {"fix", kCommon, true},
      {"broken preprocessing", kCommonMissingInclude, false},
      {"fix again", kCommon, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    // Snapshot before the edit: program identifier, first stage object and a description of its
    // output.
    std::vector<uint32_t> ids;
    std::vector<ShaderStagePtr> firsts;
    std::vector<std::string> words;
    for (ShaderProgram* p : dependents) {
      ids.push_back(p->identifier);
      // Compute programs have no vertex stage, so their compute stage stands in as the first
      // stage.
      firsts.push_back(p->compute ? p->compute : p->vertex);
      words.push_back(describe_output(firsts.back()->output));
    }
    // Both logs are cleared so that the counts below refer to this step alone.
    ui_event_log_clear(event_log());
    log_reset(logPath.c_str());

    edit("shaders/common.glsl", step.text);
    settle();

    const std::string ev = events();
    for (size_t i = 0; i < std::size(dependents); ++i) {
      ShaderProgram* p = dependents[i];
      SCOPED_TRACE(i);
      // Holds after broken steps too, because the previous build stays in place.
      EXPECT_EQ(p->error, 0u);  // running in every case
      if (step.good) {
        EXPECT_NE(p->identifier, ids[i]);
        // A new stage object, not the old one altered.
        EXPECT_NE((p->compute ? p->compute : p->vertex).get(), firsts[i].get());
      } else {
        EXPECT_EQ(p->identifier, ids[i]);
        EXPECT_EQ((p->compute ? p->compute : p->vertex).get(), firsts[i].get());
        // The kept stage's compile output is not overwritten by the failed attempt.
        EXPECT_EQ(describe_output(firsts[i]->output), words[i]);  // stage objects untouched
      }
    }
    EXPECT_EQ(independent->identifier, independent_id);
    if (step.good) {
      // Each dependent is reloaded exactly once per edit, even though a and b both reach
      // common.glsl through basic.vert.
      EXPECT_EQ(count_of(ev, "Shader reloaded successfully: shaders/basic.vert shaders/basic.frag\n"), 1) << ev;
      EXPECT_EQ(count_of(ev, "Shader reloaded successfully: shaders/basic.vert shaders/plain.frag\n"), 1) << ev;
      EXPECT_EQ(count_of(ev, "Shader reloaded successfully: shaders/scaled.comp\n"), 1) << ev;
      EXPECT_EQ(count_of(ev, "Shader reloaded successfully: [text:quad] [text:quad]\n"), 1) << ev;
      EXPECT_EQ(count_of(ev, "Shader reloaded successfully"), 4) << ev;
      EXPECT_EQ(count_of(log(), "Replacing shader id"), 4);
    } else {
      // One failure event per dependent, each naming that the previous version keeps running.
      EXPECT_EQ(count_of(ev, "Shader reload failed, the previous version keeps running: "), 4) << ev;
      EXPECT_EQ(count_of(ev, "Shader reloaded successfully"), 0) << ev;
      EXPECT_EQ(count_of(log(), "Keeping old shader running"), 4);
      // The log names the compute program among those kept.
      EXPECT_NE(log().find("Shader rebuild failed, the previous version keeps running: <shaders/scaled.comp>"),
                std::string::npos);
    }
  }
}

// Rewriting a file with its same text gives a new program but reuses both stages from the cache:
// no compiler call.
TEST_F(Programs, TouchingAFileRebuildsFromTheStageCache) {
  ShaderProgram* p = keep(shaderProgramFromFiles("shaders/basic.vert", "shaders/basic.frag", {}));
  const int32_t vertex_id = p->vertex->identifier, fragment_id = p->fragment->identifier;
  const uint32_t program_id = p->identifier;
  const uint64_t compiles = shaderCompilerInvocations;
  // Same text, newer modification time.
  edit("shaders/basic.frag", read("shaders/basic.frag"));
  settle();
  EXPECT_NE(p->identifier, program_id);
  EXPECT_EQ(p->vertex->identifier, vertex_id);
  EXPECT_EQ(p->fragment->identifier, fragment_id);
  EXPECT_EQ(shaderCompilerInvocations, compiles);
}

// A clone shares its stages. Rebuilding the clone, failed or not, never changes what the
// original runs.
TEST_F(Programs, ClonesShareStagesAndRebuildAlone) {
  ShaderProgram* p = keep(shaderProgramFromFiles("shaders/basic.vert", "shaders/basic.frag", {}));
  // A clone shares the stage objects and the program identifier but watches no files.
  ShaderProgram* clone = keep(shaderProgramClone(p));
  EXPECT_EQ(clone->vertex.get(), p->vertex.get());
  EXPECT_EQ(clone->fragment.get(), p->fragment.get());
  EXPECT_EQ(clone->identifier, p->identifier);
  EXPECT_TRUE(clone->watched.empty());
  const std::string original = describe_output(p->fragment->output);
  const ShaderStage* fragment = p->fragment.get();

  const std::string good = read("shaders/basic.frag");
  // Plain write, no poll: the clone is rebuilt only by the explicit reload below.
  write("shaders/basic.frag", "void main() { broken }\n");
  EXPECT_FALSE(shaderReloadProgram(clone));
  // The failed reload leaves the clone running its old, shared fragment stage.
  EXPECT_EQ(clone->error, 0u);
  EXPECT_EQ(clone->fragment.get(), fragment);
  EXPECT_EQ(describe_output(fragment->output), original);
  EXPECT_NE(events().find("Shader reload failed, the previous version keeps running: "), std::string::npos);
  // After a failed reload, watched holds the files of the failed build.
  EXPECT_EQ(clone->watched,  // the failed build's files
            (std::vector<std::string>{"shaders/basic.vert", "shaders/basic.frag", "shaders/common.glsl"}));

  write("shaders/basic.frag", good + "// changed\n");
  // The define changes only the clone, so its new fragment cannot be the original's.
  clone->defines["VARIANT"] = "7";
  EXPECT_TRUE(shaderReloadProgram(clone));
  EXPECT_NE(clone->fragment.get(), fragment);
  EXPECT_NE(clone->fragment->identifier, p->fragment->identifier);
  // The original keeps its fragment object and output after the clone's rebuild.
  EXPECT_EQ(p->fragment.get(), fragment);
  EXPECT_EQ(describe_output(p->fragment->output), original);
  EXPECT_EQ(clone->watched,
            (std::vector<std::string>{"shaders/basic.vert", "shaders/basic.frag", "shaders/common.glsl"}));
}

TEST_F(Programs, ProgramsThatCannotBeRebuiltOnlyReportTheirState) {
  ShaderProgram* vertex_only = keep(shaderProgramFromFiles("shaders/basic.vert", "", {}));
  const uint32_t id = vertex_only->identifier;
  // With no fragment stage nothing is rebuilt; the call returns true and the identifier stays.
  EXPECT_TRUE(shaderReloadProgram(vertex_only));
  EXPECT_EQ(vertex_only->identifier, id);

  ShaderProgram* empty = keep(new ShaderProgram());
  // A default program reports its error state: true while error is 0, false once it is 1.
  EXPECT_TRUE(shaderReloadProgram(empty));
  empty->error = 1;
  EXPECT_FALSE(shaderReloadProgram(empty));
  // Null is accepted by reload, rewatch and clone alike.
  EXPECT_FALSE(shaderReloadProgram(nullptr));
  shaderProgramRewatch(nullptr);
  EXPECT_EQ(shaderProgramClone(nullptr), nullptr);
}

// A program that never built keeps failing until the file is fixed; each failed attempt shows
// the newest messages.
TEST_F(Programs, FailedProgramTakesTheNewestFailureAndRecovers) {
  write("shaders/bad.comp", "layout(local_size_x = 1) in;\nvoid main() { first_error; }\n");
  ShaderProgram* p = keep(shaderProgramCompute("shaders/bad.comp", {}));
  ASSERT_EQ(p->error, 1u);
  edit("shaders/bad.comp", "layout(local_size_x = 1) in;\nvoid main() { second_error; }\n");
  settle();
  EXPECT_EQ(p->error, 1u);
  ASSERT_FALSE(p->compute->output.messages.empty());
  // The stage carries the messages of the newest failure, not the first one.
  EXPECT_NE(p->compute->output.messages[0].find("second_error"), std::string::npos);
  // A program that never built gets this event, without the "previous version keeps running"
  // wording.
  EXPECT_NE(events().find("Shader reload failed: shaders/bad.comp\n"), std::string::npos);

  edit("shaders/bad.comp", "layout(local_size_x = 2) in;\nvoid main() {}\n");
  settle();
  EXPECT_EQ(p->error, 0u);
  // The recovered build reads the new local size.
  EXPECT_EQ(p->compute->local_size_x, 2u);
}

// Rewatching takes a fresh baseline: an edit made before the call is not reported.
TEST_F(Programs, RewatchRegistersTheFilesAgain) {
  ShaderProgram* p = keep(shaderProgramCompute("shaders/fill.comp", {}));
  ShaderProgram* clone = keep(shaderProgramClone(p));
  // The clone starts with no watches; rewatch lists and registers its files, making two watches on
  // fill.comp, one per program.
  shaderProgramRewatch(clone);
  EXPECT_EQ(clone->watched, std::vector<std::string>{"shaders/fill.comp"});
  EXPECT_EQ(resWatchCount(), 2);

  // This edit comes before p's rewatch, so p takes it as its baseline and is not rebuilt. The
  // clone's older baseline sees the change and rebuilds.
  edit("shaders/fill.comp", read("shaders/fill.comp") + "\n");
  shaderProgramRewatch(p);
  const uint32_t id = p->identifier, clone_id = clone->identifier;
  settle();
  EXPECT_EQ(p->identifier, id);
  EXPECT_NE(clone->identifier, clone_id);

  // Released by hand and erased from owned so the destructor does not release it again; its watch
  // goes, leaving one.
  shaderProgramRelease(clone);
  owned.erase(std::find(owned.begin(), owned.end(), clone));
  EXPECT_EQ(resWatchCount(), 1);
}

}  // namespace

namespace {
// Every build is counted; after the prewarm mark a build is late too, and each program (its paths
// and defines, in name order) is reported once however often it is built again.
TEST_F(Programs, BuildsAfterThePrewarmAreCountedAndReportedOncePerProgram) {
  // Clears the counts and the prewarm mark left by earlier tests in this process.
  buildCountsReset();
  keep(shaderProgramFromFiles("shaders/basic.vert", "shaders/basic.frag", {}));
  keep(shaderProgramCompute("shaders/fill.comp", {}));
  // Both builds count; none is late before the mark.
  EXPECT_EQ(buildCounts().programsCompiled, 2u);
  EXPECT_EQ(buildCounts().programsLate, 0u);
  EXPECT_FALSE(buildPrewarmDone());

  buildMarkPrewarmDone();
  // After the mark, four builds follow: this one, the same defines in another order, the reload of
  // late, and VARIANT=3. That gives 6 compiled and 4 late. Defines are reported in name order, so
  // the first three are one program and the log shows two reports.
  ShaderProgram* late = keep(
      shaderProgramFromFiles("shaders/basic.vert", "shaders/basic.frag", {{"VARIANT", "2"}, {"INLINE_X", "c = 1;"}}));
  keep(shaderProgramFromFiles("shaders/basic.vert", "shaders/basic.frag", {{"INLINE_X", "c = 1;"}, {"VARIANT", "2"}}));
  EXPECT_TRUE(shaderReloadProgram(late));  // a rebuild compiles too
  keep(shaderProgramFromFiles("shaders/basic.vert", "shaders/basic.frag", {{"VARIANT", "3"}}));
  const BuildCounts counts = buildCounts();
  EXPECT_EQ(counts.programsCompiled, 6u);
  EXPECT_EQ(counts.programsLate, 4u);
  // No pipelines are made, as no GPU is present.
  EXPECT_EQ(counts.pipelinesCreated, 0u);  // no GPU here
  EXPECT_EQ(count_of(log(), "compiled after the prewarm"), 2) << log();
  EXPECT_EQ(count_of(log(),
                     "Program <shaders/basic.vert shaders/basic.frag [INLINE_X VARIANT=2]> compiled after the prewarm"),
            1)
      << log();
  EXPECT_EQ(count_of(log(), "Program <shaders/basic.vert shaders/basic.frag [VARIANT=3]> compiled after the prewarm"),
            1)
      << log();

  // Reset clears the counts and the prewarm mark alike.
  buildCountsReset();
  EXPECT_EQ(buildCounts().programsCompiled, 0u);
  EXPECT_FALSE(buildPrewarmDone());
}
}  // namespace
