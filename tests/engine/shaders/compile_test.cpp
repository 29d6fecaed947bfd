// Sections: the fixture and MurmurHash3; reflection of the fixtures and the metadata file; the
// stage cache and the version line; failures; text outside ASCII; descriptor arrays; damaged
// caches, the cache root and a second process.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <spirv_cross/spirv_cross.hpp>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "engine/shaders/shader_compile.h"
#include "engine/shaders/shader_files.h"
#include "shader_describe.h"
#include "shader_test_env.h"

// Passed to posix_spawn so that the probe inherits this process's environment.
extern char** environ;
namespace fs = std::filesystem;

namespace {

struct Compile : ShaderEnv {
  fs::path cacheDir() const { return file("shaders_cache"); }
  // The cache files of one stage label ("COMP", ...): there must be exactly one of each kind.
  fs::path cacheFile(const std::string& prefix, const std::string& label) const {
    fs::path found;
    int n = 0;
    for (const auto& e : fs::directory_iterator(cacheDir())) {
      std::string name = e.path().filename().string();
      bool meta = name.rfind("INTERNAL_META_", 0) == 0;
      if ((prefix == "INTERNAL_META_") == meta && name.rfind(prefix, 0) == 0 &&
          name.find("_" + label + ".") != std::string::npos) {
        found = e.path();
        ++n;
      }
    }
    EXPECT_EQ(n, 1) << prefix << label;
    return found;
  }
};

// The verification value of the reference test suite for the x64 128-bit variant.
TEST(MurmurHash3, MatchesReferenceVerification) {
  // Keys of length 0 to 255, each hashed with seed 256 - i. The 16-byte results are then
  // concatenated and hashed again with seed 0, and the low 32 bits of the first word are compared.
  uint8_t key[256];
  uint8_t hashes[256 * 16];
  for (int i = 0; i < 256; ++i) {
    key[i] = uint8_t(i);
    uint64_t h[2];
    MurmurHash3_x64_128(key, i, uint32_t(256 - i), h);
    std::memcpy(hashes + i * 16, h, 16);
  }
  uint64_t final_hash[2];
  MurmurHash3_x64_128(hashes, int(sizeof hashes), 0, final_hash);
  EXPECT_EQ(uint32_t(final_hash[0] & 0xffffffffu), 0x6384BA69u);
}

// Every reflected resource, with its category (0 storage buffer, 1 uniform buffer, 2 storage
// image, 3 sampled image), binding and number of descriptors.
struct Slot {
  int category;
  std::string name;
  uint32_t binding, count;
};
// Buffers and uniform buffers count as one descriptor each, and images take their array size.
// Sorting by binding alone lets the test check category order separately.
std::vector<Slot> slots_of(const SpirvCompilationOutput& o) {
  std::vector<Slot> s;
  for (const auto& [n, r] : o.buffer_resources) s.push_back({0, n, r.binding, 1});
  for (const auto& [n, r] : o.uniform_buffer_resources) s.push_back({1, n, r.binding, 1});
  for (const auto& [n, r] : o.image_resources) s.push_back({2, n, r.binding, r.array_size});
  for (const auto& [n, r] : o.sampled_resources) s.push_back({3, n, r.binding, r.array_size});
  std::sort(s.begin(), s.end(), [](const Slot& a, const Slot& b) { return a.binding < b.binding; });
  return s;
}

// Descriptor set decoration of every buffer and image in the module, by name.
std::map<std::string, uint32_t> sets_of(const std::vector<uint32_t>& words) {
  // Reads the module back with SPIRV-Cross, independent of the compiler's own reflection. A
  // repeated name keeps the last set seen.
  spirv_cross::Compiler c(words);
  std::map<std::string, uint32_t> sets;
  auto res = c.get_shader_resources();
  for (auto* list : {&res.storage_buffers, &res.uniform_buffers, &res.storage_images, &res.sampled_images})
    for (const auto& r : *list) sets[r.name] = c.get_decoration(r.id, spv::DecorationDescriptorSet);
  return sets;
}

struct FixtureCase {
  const char* path;
  ShaderStageType type;
  uint32_t set;
  // An empty reflection skips the text comparison for that fixture.
  std::string reflection;  // describe_output without the words line
};

TEST_F(Compile, FixturesGetTheirStageSetNumberedFromOne) {
  const std::vector<FixtureCase> fixtures = {
      {"shaders/basic.vert", SHADER_STAGE_VERTEX, 0,
       "buffer VTXCoords b1 ro1 wo0 ref1\nuniform FrameParams b2 ref1\nlocal 0 0 0\nmessage <>\n"},
      {"shaders/basic.frag", SHADER_STAGE_FRAGMENT, 1, ""},  // order within a category is the compiler's
      {"shaders/fill.comp", SHADER_STAGE_COMPUTE, 0,
       "buffer FillParams b1 ro1 wo0 ref1\nimage outImage b2 n1 ro0 wo1 ref1\nlocal 8 8 1\nmessage <>\n"},
  };
  for (const FixtureCase& f : fixtures) {
    SCOPED_TRACE(f.path);
    ShaderStagePtr stage = shaderBuildFromFile(f.path, f.type, {});
    ASSERT_TRUE(stage);
    ASSERT_EQ(stage->error, 0u) << describe_output(stage->output);
    EXPECT_TRUE(shaderSpirvLooksValid(stage->output.words, f.type));
    std::string d = describe_output(stage->output);
    if (!f.reflection.empty()) {
      // When no "words " line exists, find returns npos and the whole text is compared.
      EXPECT_EQ(d.substr(0, d.find("words ")), f.reflection);
    }

    // Consecutive numbers from 1, an array taking one number per element, categories in order.
    uint32_t next = 1;
    int category = 0;
    // Each slot must start where the previous one ended: an array of 4 at binding 6 moves the next
    // to 10. Categories must not decrease, so storage buffers come first and sampled images last.
    for (const Slot& s : slots_of(stage->output)) {
      EXPECT_EQ(s.binding, next) << s.name;
      EXPECT_GE(s.category, category) << s.name;
      next = s.binding + s.count;
      category = s.category;
    }
    // Vertex and compute stages use set 0, the fragment stage set 1.
    for (const auto& [name, set] : sets_of(stage->output.words)) EXPECT_EQ(set, f.set) << name;
    EXPECT_EQ(stage->local_size_x, stage->output.local_size_x);
    EXPECT_EQ(stage->local_size_y, stage->output.local_size_y);
  }

  // The fragment fixture in detail: the unused sampler is gone, the array of four takes four.
  ShaderStagePtr frag = shaderBuildFromFile("shaders/basic.frag", SHADER_STAGE_FRAGMENT, {});
  const auto& o = frag->output;
  EXPECT_EQ(o.buffer_resources.size(), 1u);
  EXPECT_EQ(o.uniform_buffer_resources.size(), 2u);
  ASSERT_EQ(o.sampled_resources.size(), 2u);
  EXPECT_EQ(o.sampled_resources.at("s_layers").array_size, 4u);
  EXPECT_EQ(o.sampled_resources.at("s_albedo").array_size, 1u);
  EXPECT_FALSE(o.sampled_resources.count("s_unused"));
  EXPECT_TRUE(o.image_resources.at("img_in").read_only);
  EXPECT_FALSE(o.image_resources.at("img_in").write_only);
  EXPECT_TRUE(o.image_resources.at("img_out").write_only);
  EXPECT_FALSE(o.buffer_resources.at("Counters").read_only);
  // Starting at binding 1, the 10 descriptors end at 11.
  EXPECT_EQ(slots_of(o).back().binding + slots_of(o).back().count, 11u);  // 1 + 2 + 2 + 4 + 1 descriptors
  EXPECT_EQ(frag->notes, std::vector<std::string>{" common helpers"});
  EXPECT_EQ(frag->included_files, std::vector<std::string>{"shaders/common.glsl"});
}

TEST_F(Compile, MetadataFileHoldsTheReflection) {
  // Both builds write their cache entries, which the checks below read from disk.
  ShaderStagePtr comp = shaderBuildFromFile("shaders/fill.comp", SHADER_STAGE_COMPUTE, {});
  ShaderStagePtr vert = shaderBuildFromFile("shaders/basic.vert", SHADER_STAGE_VERTEX, {});
  ASSERT_EQ(comp->error + vert->error, 0u);

  const std::string text = testpaths::read_file(cacheFile("INTERNAL_META_", "COMP"));
  auto meta = nlohmann::json::parse(text);
  EXPECT_EQ(meta["version"], 1);
  EXPECT_EQ(meta["spirv_length"], comp->output.words.size());
  EXPECT_EQ(meta["compute"], (nlohmann::json{{"local_size_x", 8}, {"local_size_y", 8}, {"local_size_z", 1}}));
  EXPECT_EQ(meta["image_resources"][0],
            (nlohmann::json{{"name", "outImage"}, {"binding", 2}, {"array_size", 1}, {"read_only", false},
                            {"write_only", true}, {"referenced", true}}));
  // A successful build stores one empty message.
  EXPECT_EQ(meta["messages"], nlohmann::json::array({""}));
  // Two-space indentation, keys alphabetical in every object.
  EXPECT_LT(text.find("\n  \"buffer_resources\""), text.find("\n  \"compute\""));
  EXPECT_LT(text.find("\n  \"compute\""), text.find("\n  \"image_resources\""));
  EXPECT_LT(text.find("\n  \"messages\""), text.find("\n  \"spirv_length\""));
  const size_t images = text.find("\"image_resources\"");
  EXPECT_LT(text.find("\"array_size\"", images), text.find("\"binding\"", images));
  EXPECT_LT(text.find("\"binding\"", images), text.find("\"name\"", images));
  // The module file holds 4 bytes per SPIR-V word.
  EXPECT_EQ(fs::file_size(cacheFile("INTERNAL_", "COMP")), comp->output.words.size() * 4);

  auto vmeta = nlohmann::json::parse(testpaths::read_file(cacheFile("INTERNAL_META_", "VERT")));
  EXPECT_FALSE(vmeta.contains("compute"));
  EXPECT_FALSE(vmeta.contains("image_resources"));
  EXPECT_FALSE(vmeta.contains("sampled_resources"));
  EXPECT_TRUE(vmeta.contains("buffer_resources"));
  EXPECT_TRUE(fs::is_directory(file("shaders_tmp_glsl")));
}

TEST_F(Compile, StageCacheSharesEqualBuildsOnly) {
  // Counters are global, so only differences are compared.
  const uint64_t misses = shaderStageCacheMisses, hits = shaderStageCacheHits;
  ShaderStagePtr a = shaderBuildFromFile("shaders/fill.comp", SHADER_STAGE_COMPUTE, {{"VARIANT", "2"}});
  // Sampled after the first build, so it counts only what b and c cause. One compilation is two
  // compiler invocations, so the 2 below is c alone.
  const uint64_t compiles = shaderCompilerInvocations;
  ShaderStagePtr b = shaderBuildFromFile("shaders/fill.comp", SHADER_STAGE_COMPUTE, {{"VARIANT", "2"}});
  ShaderStagePtr c = shaderBuildFromFile("shaders/fill.comp", SHADER_STAGE_COMPUTE, {{"VARIANT", "4"}});
  EXPECT_EQ(a->identifier, b->identifier);
  // A cache hit gives a separate stage object with the same identifier and equal words.
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(a->output.words, b->output.words);
  EXPECT_NE(a->identifier, c->identifier);
  EXPECT_EQ(shaderStageCacheHits - hits, 1u);
  EXPECT_EQ(shaderStageCacheMisses - misses, 2u);
  EXPECT_EQ(shaderCompilerInvocations - compiles, 2u);  // only the new defines compiled
  EXPECT_EQ(b->local_size_x, 8u);

  // One text as two stage types: two compilations, each a module of its own stage.
  ShaderStagePtr v = shaderBuildGenericFromString("same", "void main() {}\n", SHADER_STAGE_VERTEX, {});
  ShaderStagePtr f = shaderBuildGenericFromString("same", "void main() {}\n", SHADER_STAGE_FRAGMENT, {});
  ASSERT_EQ(v->error + f->error, 0u);
  // The stage type is part of the key, so the same name and text give different identifiers.
  EXPECT_NE(v->identifier, f->identifier);
  EXPECT_TRUE(shaderSpirvLooksValid(v->output.words, SHADER_STAGE_VERTEX));
  EXPECT_TRUE(shaderSpirvLooksValid(f->output.words, SHADER_STAGE_FRAGMENT));
  EXPECT_EQ(f->path, "[text:same]");
  EXPECT_EQ(f->name, "same");
}

TEST_F(Compile, VersionLineMovesToTheTopAndDefinesFollow) {
  // The define must sit after "#version" and the extension line, or compilation fails.
  ShaderStagePtr s = shaderBuildGenericFromString(
      "versioned", "// a comment first\n#version 450\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(K); }\n",
      SHADER_STAGE_FRAGMENT, {{"K", "0.5"}});
  ASSERT_EQ(s->error, 0u) << describe_output(s->output);
  // The original version line is kept with its first two characters turned into "//", and no
  // "#version" is left in the stored source.
  EXPECT_NE(s->source.find("//ersion 450\n"), std::string::npos);
  EXPECT_EQ(s->source.find("#version"), std::string::npos);
  EXPECT_EQ(shaderBuildDefines({{"K", "0.5"}}), "#define K 0.5\n");
  // A value such as "a = b;" is written as 1, and an empty value leaves a trailing space.
  EXPECT_EQ(shaderBuildDefines({{"INLINE_BLOCK", "a = b;"}}), "#define INLINE_BLOCK 1\n");
  EXPECT_EQ(shaderBuildDefines({{"FLAG", ""}}), "#define FLAG \n");
}

TEST_F(Compile, FailuresAreReportedAndNeverCached) {
  write("shaders/bad.frag", "#version 460\n#include \"common.glsl\"\nvoid main() { nonsense; }\n");
  ShaderStagePtr s = shaderBuildFromFile("shaders/bad.frag", SHADER_STAGE_FRAGMENT, {});
  ASSERT_EQ(s->error, 1u);
  // A failed compilation still gets a positive identifier, unlike a missing file, which gets -1.
  EXPECT_GT(s->identifier, 0);
  EXPECT_TRUE(s->output.words.empty());
  ASSERT_EQ(s->output.messages.size(), 1u);
  const std::string& message = s->output.messages[0];
  EXPECT_NE(message.find("nonsense"), std::string::npos);
  // The event log lists the stage, then each included file, then the message.
  EXPECT_EQ(events(), "0:<><shaders/bad.frag>\n0:shaders/common.glsl\n" + message);
  EXPECT_NE(log().find("Failed to compile shader <> <shaders/bad.frag>"), std::string::npos);
  EXPECT_NE(message.find("shaders/bad.frag:3: error"), std::string::npos);

  // The failure still writes an empty module and metadata holding the message, yet neither is used
  // on the next build.
  EXPECT_EQ(fs::file_size(cacheFile("INTERNAL_", "FRAG")), 0u);
  auto meta = nlohmann::json::parse(testpaths::read_file(cacheFile("INTERNAL_META_", "FRAG")));
  EXPECT_EQ(meta["spirv_length"], 0);
  EXPECT_EQ(meta["messages"], nlohmann::json::array({message}));

  const uint64_t compiles = shaderCompilerInvocations;
  ShaderStagePtr again = shaderBuildFromFile("shaders/bad.frag", SHADER_STAGE_FRAGMENT, {});
  EXPECT_EQ(again->error, 1u);
  // A failing build costs one invocation, half a successful compilation.
  EXPECT_EQ(shaderCompilerInvocations - compiles, 1u);  // neither cache served the failure

  // An empty text (a missing file) fails without compiling.
  ShaderStagePtr missing = shaderBuildFromFile("shaders/none.frag", SHADER_STAGE_FRAGMENT, {});
  EXPECT_EQ(missing->identifier, -1);
  EXPECT_EQ(missing->error, 1u);
  // Type 6 is rejected before any compiling, with the type logged in hex.
  EXPECT_FALSE(compile_shader("", "x", "void main() {}", 6, {}, {}, {}));
  EXPECT_NE(log().find("Incorrect shader type:0x6"), std::string::npos);
}

// The compiler let go after the prewarm is made again by the next compilation, a failing one
// included.
TEST_F(Compile, ACompilerLetGoIsMadeAgainWhenNeeded) {
  write("shaders/after.frag", "#version 460\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(1.0); }\n");
  write("shaders/after_bad.frag", "#version 460\nvoid main() { nonsense; }\n");
  // Releasing the compiler before each build shows that both a success and a failure recreate it.
  shaderCompilerRelease();
  const uint64_t compiles = shaderCompilerInvocations;
  ShaderStagePtr good = shaderBuildFromFile("shaders/after.frag", SHADER_STAGE_FRAGMENT, {});
  EXPECT_EQ(good->error, 0u);
  EXPECT_FALSE(good->output.words.empty());
  shaderCompilerRelease();
  ShaderStagePtr bad = shaderBuildFromFile("shaders/after_bad.frag", SHADER_STAGE_FRAGMENT, {});
  EXPECT_EQ(bad->error, 1u);
  ASSERT_EQ(bad->output.messages.size(), 1u);
  EXPECT_NE(bad->output.messages[0].find("nonsense"), std::string::npos);
  EXPECT_GE(shaderCompilerInvocations - compiles, 2u);
}

// A stage that cannot be built says what failed and where, in the log and the event log.
TEST_F(Compile, FailedStagesSayWhatAndWhere) {
  write("shaders/empty.frag", "");
  struct Case {
    const char* label;
    std::function<ShaderStagePtr()> build;
    std::string said;
  } cases[] = {
      {"empty file", [] { return shaderBuildFromFile("shaders/empty.frag", SHADER_STAGE_FRAGMENT, {}); },
       "Shader file <shaders/empty.frag> is empty: nothing to compile"},
      {"empty text", [] { return shaderBuildGenericFromString("blank", "", SHADER_STAGE_VERTEX, {}); },
       "Shader text <[text:blank]> is empty: nothing to compile"},
      {"missing stage file", [] { return shaderBuildFromFile("shaders/none.vert", SHADER_STAGE_VERTEX, {}); },
       "Failed to load shader file <shaders/none.vert>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Logs are reset for each case so that the event text holds exactly one line.
    log_reset(logPath.c_str());
    ui_event_log_clear(event_log());
    ShaderStagePtr s = c.build();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->error, 1u);
    EXPECT_EQ(s->identifier, -1);
    EXPECT_NE(log().find(c.said), std::string::npos) << log();
    EXPECT_EQ(events(), c.said + "\n");
  }
}

TEST(ShaderText, MalformedUtf8BecomesReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain ascii\n", "plain ascii\n"},
      {"caf\xc3\xa9 \xe2\x80\x9cq\xe2\x80\x9d \xf0\x9f\x99\x82", "caf\xc3\xa9 \xe2\x80\x9cq\xe2\x80\x9d \xf0\x9f\x99\x82"},
      {"caf\xe9!", "caf" + r + "!"},                                   // Latin-1
      {"\x80\xbf", r + r},                                              // stray continuation bytes
      {"\xe2\x80", r},                                                  // cut at the end
      {"\xe2\x80x", r + "x"},                                           // cut before a letter
      {"\xc0\xaf\xe0\x80\xaf", r + r + r + r + r},                     // overlong forms
      {"\xed\xa0\x80", r + r + r},                                       // a surrogate
      {"\xf4\x90\x80\x80\xf5", r + r + r + r + r},                      // above U+10FFFF
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(shaderValidUtf8(c.in), c.out) << c.in;
}

// Source text outside ASCII (an accented letter, a typographic quote, another encoding) fails the
// stage or builds it, but never ends the program: every message, the event log and the cache
// metadata stay valid UTF-8, also when the stage comes back from the on-disk cache.
TEST_F(Compile, SourcesOutsideAsciiNeverStopTheBuild) {
  struct Case {
    const char* label;
    std::string name;
    std::string text;
    uint32_t error;
  } cases[] = {
      {"accented letter in a name", "utf8", "void main() { float caf\xc3\xa9 = 1.0; }\n", 1},
      {"Latin-1 letter in a name", "latin1", "void main() { float caf\xe9 = 1.0; }\n", 1},
      {"typographic quotes", "quotes", "void main() { float x = \xe2\x80\x9c" "1.0\xe2\x80\x9d; }\n", 1},
      {"a lone byte above 127", "byte", "void main() { \xff }\n", 1},
      {"a cut sequence at the end", "cut", "void main() {}\n\xe2\x80", 1},
      {"a name outside UTF-8", "caf\xe9", "void main() { nonsense; }\n", 1},
      {"accents in a comment only", "comment", "// na\xc3\xafve \xe9t\xe9\nvoid main() {}\n", 0},
  };
  auto valid = [](const std::string& text) {
    try {
      (void)nlohmann::json(text).dump();  // the JSON writer throws on malformed UTF-8
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ui_event_log_clear(event_log());
    for (int round = 0; round < 2; ++round) {  // compiled, then again through the on-disk cache
      // Clearing the in-memory cache makes the second round read the on-disk files, so text coming
      // back from the cache is checked too.
      shaderStageCacheClear();
      ShaderStagePtr s = shaderBuildGenericFromString(c.name, c.text, SHADER_STAGE_FRAGMENT, {});
      ASSERT_TRUE(s);
      EXPECT_EQ(s->error, c.error) << describe_output(s->output);
      for (const std::string& m : s->output.messages) EXPECT_TRUE(valid(m)) << m;
      if (c.error) {
        EXPECT_FALSE(s->output.messages.empty());
      }
    }
    EXPECT_TRUE(valid(events())) << events();
  }
  EXPECT_TRUE(valid(log()));
  // Every metadata file written is JSON that reads back.
  int metadata = 0;
  for (const auto& e : fs::directory_iterator(cacheDir())) {
    if (e.path().filename().string().rfind("INTERNAL_META_", 0) != 0) continue;
    ++metadata;
    EXPECT_FALSE(nlohmann::json::parse(testpaths::read_file(e.path()), nullptr, false).is_discarded()) << e.path();
  }
  // At least one metadata file per case, failures included, since failures also write metadata.
  EXPECT_GE(metadata, 7);
}

TEST_F(Compile, DescriptorArraysMustHaveOneFixedDimension) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"#extension GL_EXT_nonuniform_qualifier : require\nuniform sampler2D arr[];\n"
       "layout(push_constant) uniform Pick { int index; };\nlayout(location = 0) out vec4 c;\n"
       "void main() { c = texture(arr[index], vec2(0)); }\n",
       "descriptor array <arr> has no fixed size"},
      {"uniform sampler2D arr[2][2];\nlayout(location = 0) out vec4 c;\n"
       "void main() { c = texture(arr[1][1], vec2(0)); }\n",
       "descriptor array <arr> has more than one dimension"},
  };
  // A runtime-sized array and a two-dimensional array both fail the stage, with the reason in a
  // message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ShaderStagePtr s = shaderBuildGenericFromString("arrays", c.text, SHADER_STAGE_FRAGMENT, {});
    EXPECT_EQ(s->error, 1u);
    std::string messages;
    for (const auto& m : s->output.messages) messages += m;
    EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
  }
}

// A damaged cache entry is never used: the stage compiles again and the files are rewritten.
TEST_F(Compile, DamagedCacheEntriesAreRecompiled) {
  struct Damage {
    const char* label;
    std::function<void(const fs::path& spv, const fs::path& meta)> apply;
    const char* logged;  // expected in the log, or ""
  };
  // Cuts bytes off the end of the module file; cutting 2 bytes leaves the size off a whole word.
  auto truncate_by = [](size_t bytes) {
    return [bytes](const fs::path& spv, const fs::path&) { fs::resize_file(spv, fs::file_size(spv) - bytes); };
  };
  auto replace_in_meta = [](const std::string& from, const std::string& to) {
    return [from, to](const fs::path&, const fs::path& meta) {
      std::string t = testpaths::read_file(meta);
      t.replace(t.find(from), from.size(), to);
      testpaths::write_file(meta, t);
    };
  };
  const Damage damages[] = {
      {"truncated by a word", truncate_by(4), "SPIRV Blob length mismatch. Loaded "},
      {"truncated mid-word", truncate_by(2), "SPIRV Blob length mismatch. Loaded "},
      {"empty module", [](const fs::path& spv, const fs::path&) { fs::resize_file(spv, 0); }, ""},
      {"same length, broken magic",
       [](const fs::path& spv, const fs::path&) {
         std::string b = testpaths::read_file(spv);
         b[0] = 'X';
         testpaths::write_file(spv, b);
       },
       "is damaged; compiling again"},
      {"same length, broken instruction stream",
       [](const fs::path& spv, const fs::path&) {
         std::string b = testpaths::read_file(spv);
         const uint32_t huge = 0xffff0000u | 15u;  // an instruction longer than the module
         // Byte 20 is the first word after the five-word SPIR-V header. Its upper 16 bits give the
         // instruction's word count, so 0xffff runs past the module's end.
         std::memcpy(&b[20], &huge, 4);
         testpaths::write_file(spv, b);
       },
       "is damaged; compiling again"},
      {"metadata missing", [](const fs::path&, const fs::path& meta) { fs::remove(meta); }, ""},
      {"metadata not JSON", [](const fs::path&, const fs::path& meta) { testpaths::write_file(meta, "{ no"); },
       "is not valid JSON"},
      {"metadata of another version", replace_in_meta("\"version\": 1", "\"version\": 2"), ""},
      {"metadata with a wrong type", replace_in_meta("\"binding\": 2", "\"binding\": \"2\""),
       "has unexpected contents"},
  };
  ShaderStagePtr original = shaderBuildFromFile("shaders/fill.comp", SHADER_STAGE_COMPUTE, {});
  ASSERT_EQ(original->error, 0u);
  const fs::path spv = cacheFile("INTERNAL_", "COMP"), meta = cacheFile("INTERNAL_META_", "COMP");
  const std::string good_meta = testpaths::read_file(meta);

  // Each damage starts from an intact entry, since the checks below require the previous round to
  // have rewritten both files exactly.
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.label);
    d.apply(spv, meta);
    shaderStageCacheClear();
    log_reset(logPath.c_str());
    const uint64_t compiles = shaderCompilerInvocations;
    ShaderStagePtr s = shaderBuildFromFile("shaders/fill.comp", SHADER_STAGE_COMPUTE, {});
    // A damaged entry costs a full compilation of two invocations.
    EXPECT_EQ(shaderCompilerInvocations - compiles, 2u);
    EXPECT_EQ(s->error, 0u);
    EXPECT_EQ(describe_output(s->output), describe_output(original->output));
    EXPECT_EQ(fs::file_size(spv), original->output.words.size() * 4);
    EXPECT_EQ(testpaths::read_file(meta), good_meta);
    if (*d.logged) {
      EXPECT_NE(log().find(d.logged), std::string::npos) << log();
    }
  }

  // And an intact entry is used as it is.
  shaderStageCacheClear();
  const uint64_t compiles = shaderCompilerInvocations;
  ShaderStagePtr warm = shaderBuildFromFile("shaders/fill.comp", SHADER_STAGE_COMPUTE, {});
  // An intact entry is served with no compiler invocation.
  EXPECT_EQ(shaderCompilerInvocations, compiles);
  EXPECT_EQ(describe_output(warm->output), describe_output(original->output));
}

TEST_F(Compile, CacheRootStaysInsideTheAssetBaseOrTheTemporaryFolder) {
  testpaths::TempDir tmp;
  struct Case {
    std::vector<std::string> args;
    std::string base;
    std::string root;
  } cases[] = {
      {{"app"}, assets.str(), assets.str()},
      {{"app", "-shader_tmp", tmp.path.string()}, assets.str(), tmp.path.string() + "/OskVeltraneShaderCache"},
      {{"app", "-SHADER_TMP", tmp.path.string()}, assets.str(), tmp.path.string() + "/OskVeltraneShaderCache"},
      {{"app", "-shader_tmp"}, assets.str(), assets.str()},  // no value: the asset base
      {{"app"}, "", "."},                                     // never the file-system root
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back() + " base=" + c.base);
    std::vector<char*> argv;
    for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    cmdlineSet(int(argv.size()), argv.data());
    dataSetBasePath(c.base.c_str());
    // Needed after changing the arguments or the base path, so the folder is worked out again.
    shaderResetCacheFolder();
    EXPECT_EQ(shaderGetCacheFolder(), c.root);
    EXPECT_EQ(shaderCacheSpirvPath("k_COMP"), c.root + "/shaders_cache/INTERNAL_k_COMP.spv");
  }

  // A build with "-shader_tmp" writes only below that folder.
  std::string a0 = "app", a1 = "-shader_tmp", a2 = tmp.path.string();
  char* argv[] = {a0.data(), a1.data(), a2.data()};
  cmdlineSet(3, argv);
  dataSetBasePath(assets.str().c_str());
  shaderResetCacheFolder();
  ShaderStagePtr s = shaderBuildFromFile("shaders/fill.comp", SHADER_STAGE_COMPUTE, {});
  EXPECT_EQ(s->error, 0u);
  EXPECT_TRUE(fs::is_directory(tmp.path / "OskVeltraneShaderCache/shaders_cache"));
  EXPECT_TRUE(fs::is_directory(tmp.path / "OskVeltraneShaderCache/shaders_tmp_glsl"));
  // Nothing is written to the asset base when a temporary folder is given.
  EXPECT_FALSE(fs::exists(file("shaders_cache")));
}

// Runs the probe in a process of its own; returns its report.
std::string run_probe(const fs::path& assets, const fs::path& out) {
  // The assets path is passed with a trailing slash. posix_spawn needs argv ended by nullptr.
  std::string exe = SHADER_CACHE_PROBE, a = assets.string() + "/", o = out.string();
  char* argv[] = {exe.data(), a.data(), o.data(), nullptr};
  pid_t pid;
  EXPECT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
  int status = 0;
  waitpid(pid, &status, 0);
  // The probe must exit normally with status 0 before its report is read.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return testpaths::read_file(out);
}

std::map<std::string, std::string> folder_bytes(const fs::path& dir) {
  std::map<std::string, std::string> files;
  // Maps file names to contents for one directory level, so equal maps mean byte-identical files.
  for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = testpaths::read_file(e.path());
  return files;
}

TEST_F(Compile, SecondProcessWithAWarmCacheNeverCompiles) {
  testpaths::TempDir out;
  const std::string cold = run_probe(assets.path, out.path / "cold.txt");
  const auto cached = folder_bytes(cacheDir());
  const std::string warm = run_probe(assets.path, out.path / "warm.txt");

  // The first line is the invocation count; the lines after it must match between runs.
  ASSERT_EQ(cold.rfind("compiler_invocations 6\n", 0), 0u) << cold;  // three stages, two passes each
  ASSERT_EQ(warm.rfind("compiler_invocations 0\n", 0), 0u) << warm;
  EXPECT_EQ(cold.substr(cold.find('\n')), warm.substr(warm.find('\n')));
  EXPECT_EQ(cold.find("error 1"), std::string::npos) << cold;
  EXPECT_EQ(folder_bytes(cacheDir()), cached);  // nothing rewritten
  // Three stages with one module file and one metadata file each.
  EXPECT_EQ(cached.size(), 6u);
}

}  // namespace
