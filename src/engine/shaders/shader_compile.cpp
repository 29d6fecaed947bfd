// Sections: labels and cache root; in-memory stage cache; compile_shader; the two-pass
// compilation with binding assignment; the on-disk SPIR-V file.
#include "engine/shaders/shader_compile.h"

#include <fmt/format.h>
#include <shaderc/shaderc.hpp>
#include <spirv_cross/spirv_glsl.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "engine/core/cmdline.h"
#include "engine/core/event_log.h"
#include "engine/core/log.h"
#include "engine/shaders/shader_files.h"

// A hit is counted whenever the key is in the in-memory cache, even when the text is empty and the
// stage then fails.
uint64_t shaderStageCacheHits = 0;
uint64_t shaderStageCacheMisses = 0;
// One per shaderc call: zero for a stage served from the in-memory or on-disk cache, one when the
// first pass fails, two otherwise.
uint64_t shaderCompilerInvocations = 0;

// ---- Labels and cache root ------------------------------------------------------------------

const char* shaderStageLabel(int type) {
  // The label ends every on-disk cache key and emitted GLSL file name, so renaming one makes the
  // files already on disk stop matching.
  switch (type) {
    case SHADER_STAGE_FRAGMENT: return "FRAG";
    case SHADER_STAGE_VERTEX: return "VERT";
    case SHADER_STAGE_GEOMETRY: return "GEOM";
    case SHADER_STAGE_TESS_EVAL: return "TEVL";
    case SHADER_STAGE_TESS_CONTROL: return "TCTL";
    case SHADER_STAGE_COMPUTE: return "COMP";
    default: return "UNKNOWN";
  }
}

// Vertex and compute both fall to the default and share set 0, as does any value outside the enum.
uint32_t shaderStageDescriptorSet(ShaderStageType type) {
  switch (type) {
    case SHADER_STAGE_FRAGMENT: return 1;
    case SHADER_STAGE_GEOMETRY: return 2;
    case SHADER_STAGE_TESS_CONTROL: return 3;
    case SHADER_STAGE_TESS_EVAL: return 4;
    default: return 0;
  }
}

// An out-of-range type would compile as a vertex shader; compile_shader turns such types away
// before any compilation.
static shaderc_shader_kind shader_kind(ShaderStageType type) {
  switch (type) {
    case SHADER_STAGE_FRAGMENT: return shaderc_fragment_shader;
    case SHADER_STAGE_GEOMETRY: return shaderc_geometry_shader;
    case SHADER_STAGE_TESS_EVAL: return shaderc_tess_evaluation_shader;
    case SHADER_STAGE_TESS_CONTROL: return shaderc_tess_control_shader;
    case SHADER_STAGE_COMPUTE: return shaderc_compute_shader;
    default: return shaderc_vertex_shader;
  }
}

static std::string& cache_root_storage() {
  static std::string root;
  return root;
}
static bool cache_root_known = false;

const std::string& shaderGetCacheFolder() {
  // Computed on first use and kept until shaderResetCacheFolder. A -shader_tmp value gets a fixed
  // subfolder appended; otherwise the asset base is used, or "." when that is empty.
  if (!cache_root_known) {
    std::string tmp = cmdlineArgValue("-shader_tmp");
    std::string base = shaderAssetBase();
    // Folders are joined as root + "/" + name: an empty base would mean the file-system root.
    cache_root_storage() = !tmp.empty() ? tmp + "/OskVeltraneShaderCache" : base.empty() ? std::string(".") : base;
    cache_root_known = true;
  }
  return cache_root_storage();
}

// The next shaderGetCacheFolder reads the command line and asset base again. The in-memory stage
// cache is left as it is.
void shaderResetCacheFolder() {
  cache_root_known = false;
  cache_root_storage().clear();
}

// create_directories reports no error for a folder that already exists. A failure is warned about
// once per folder per process, and callers then skip their write.
static bool ensure_folder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    static std::unordered_set<std::string> reported;
    if (reported.insert(folder).second)
      LOG_WARN("Failed to create shader cache folder <%s>: %s", folder.c_str(), ec.message().c_str());
    return false;
  }
  return true;
}

// The key covers the whole text handed to the compiler (version line, extension line, define lines
// and source), so reordering the defines gives a different key. The form is the two hash halves in
// hex, then "_" and the label, e.g. "..._FRAG".
std::string shaderCacheKey(const std::string& full_text, ShaderStageType type) {
  uint64_t h[2];
  MurmurHash3_x64_128(full_text.data(), int(full_text.size()), 0, h);
  return fmt::format("{:x}{:x}_{}", h[0], h[1], shaderStageLabel(type));
}

// The SPIR-V and meta files of one compilation share the key and differ only in prefix and
// extension.
std::string shaderCacheSpirvPath(const std::string& key) {
  return fmt::format("{0}/{1}/INTERNAL_{2}.spv", shaderGetCacheFolder(), "shaders_cache", key);
}

std::string shaderCacheMetaPath(const std::string& key) {
  return fmt::format("{0}/{1}/INTERNAL_META_{2}.json", shaderGetCacheFolder(), "shaders_cache", key);
}

// ---- In-memory stage cache ------------------------------------------------------------------
// Keyed by stage type, preprocessed text and defines: the same text built as two stage types
// must not share a compilation.

namespace {

struct StageKey {
  int type;
  std::string text;
  ShaderDefines defines;
  bool operator==(const StageKey& o) const { return type == o.type && text == o.text && defines == o.defines; }
};

// Defines are not hashed: keys that differ only in defines share a bucket and are told apart by
// operator==.
struct StageKeyHash {
  size_t operator()(const StageKey& k) const { return std::hash<std::string>()(k.text) ^ size_t(k.type); }
};

std::unordered_map<StageKey, std::shared_ptr<const ShaderStage>, StageKeyHash>& stage_cache() {
  static std::unordered_map<StageKey, std::shared_ptr<const ShaderStage>, StageKeyHash> cache;
  return cache;
}

// Stage identifiers count from 1. A cache hit replaces the fresh identifier with the cached
// stage's, so equal builds share one; the counter still advances on hits and on empty texts.
int32_t next_stage_identifier = 1;

}  // namespace

// Only the in-memory cache is dropped: stages already handed out keep their data and the files on
// disk remain.
void shaderStageCacheClear() { stage_cache().clear(); }

// ---- compile_shader -------------------------------------------------------------------------

ShaderStagePtr compile_shader(const std::string& name, const std::string& path, const std::string& text, int type,
                              const std::vector<std::string>& included_files, const std::vector<std::string>& notes,
                              const ShaderDefines& defines) {
  // The only case that returns null; every other path returns a stage, failed or not.
  if (type < 0 || type > SHADER_STAGE_COMPUTE) {
    LOG_ERROR("Incorrect shader type:0x%x", unsigned(type));
    return nullptr;
  }
  auto stage = std::make_shared<ShaderStage>();
  stage->identifier = next_stage_identifier++;
  stage->type = ShaderStageType(type);
  stage->name = name;
  stage->path = path;
  stage->source = text;
  stage->included_files = included_files;
  stage->notes = notes;

  // The key holds the text as received, before its version line is turned into a comment.
  StageKey key{type, text, defines};
  auto& cache = stage_cache();
  auto hit = cache.find(key);
  if (hit != cache.end()) ++shaderStageCacheHits;
  else ++shaderStageCacheMisses;

  // An empty text fails without a log line or event log entry and is never cached.
  if (text.empty()) {
    stage->error = 1;
    stage->identifier = -1;
    return stage;
  }

  // The source keeps its version line as a comment ("//ersion ..."); the line itself goes on top.
  std::string version_line = "#version 460\n";
  // Finds the first "#version", wherever it is. Overwriting its first two characters with "//"
  // keeps the text's length and line count; for example "#version 450\n" becomes "//ersion 450\n"
  // and the version line goes on top.
  size_t version = stage->source.find("#version");
  if (version != std::string::npos) {
    size_t lf = stage->source.find('\n', version);
    size_t count = lf == std::string::npos ? stage->source.size() - version : lf - version + 1;
    // Capped at 255 characters; a version line at the very end of the text, with no newline, gets
    // one appended.
    version_line = stage->source.substr(version, std::min<size_t>(count, 255));
    if (version_line.back() != '\n') version_line += '\n';
    stage->source[version] = '/';
    stage->source[version + 1] = '/';
  }

  // The cached stage supplies the compilation result, error flag, notes and identifier, so no
  // compiler runs.
  if (hit != cache.end()) {
    const ShaderStage& cached = *hit->second;
    stage->identifier = cached.identifier;
    stage->error = cached.error;
    stage->output = cached.output;
    stage->notes = cached.notes;
  } else {
    // The version line has to come first in GLSL, so the extension and define lines go after it
    // and before the source.
    std::string full = version_line;
    full += "#extension GL_GOOGLE_cpp_style_line_directive : require\n";
    full += shaderBuildDefines(defines);
    full += stage->source;
    // The compiler names the text in its messages; it must not be empty (shaderc aborts on
    // messages without a file name), so stages built from files go by their path.
    // Nothing thrown below may end the program (a bad edit during hot reload would close the
    // editor): it fails this stage with the reason.
    try {
      // The compiler's name for the text is the stage's name, else its path, else "shader".
      SPIRVCompileFromString(stage->output, name.empty() ? (path.empty() ? std::string("shader") : path) : name,
                             full, ShaderStageType(type));
    } catch (const std::exception& e) {
      // A reset output has no words, so the stage fails below with this message as its reason.
      stage->output = SpirvCompilationOutput();
      stage->output.messages.push_back(shaderValidUtf8(std::string("Shader build failed: ") + e.what()));
    } catch (...) {
      stage->output = SpirvCompilationOutput();
      stage->output.messages.push_back("Shader build failed: unknown exception");
    }
  }

  // The event log gets a header with the name and path, then each included file with its index,
  // then each compiler message.
  if (stage->output.words.empty()) {
    stage->error = 1;
    LOG_ERROR("Failed to compile shader <%s> <%s>", shaderValidUtf8(name).c_str(), shaderValidUtf8(path).c_str());
    for (const std::string& message : stage->output.messages)
      if (!message.empty()) LOG_ERROR("  %s", message.c_str());
    std::string head = "0:<" + name + "><" + path + ">\n";
    for (size_t i = 0; i < stage->included_files.size(); ++i)
      head += std::to_string(i) + ":" + stage->included_files[i] + "\n";
    ui_event_log_append(event_log(), shaderValidUtf8(head));
    for (const std::string& message : stage->output.messages) ui_event_log_append(event_log(), message);
  } else if (hit == cache.end()) {
    auto copy = std::make_shared<ShaderStage>(*stage);
    copy->source.clear();
    copy->text.clear();
    cache.emplace(std::move(key), std::move(copy));
  }

  // Only compute stages get local sizes; every other type keeps 0.
  if (type == SHADER_STAGE_COMPUTE) {
    stage->local_size_x = stage->output.local_size_x;
    stage->local_size_y = stage->output.local_size_y;
    stage->local_size_z = stage->output.local_size_z;
  }
  return stage;
}

// ---- Two-pass compilation -------------------------------------------------------------------

namespace {

// binding_base: 1 for the first pass, so that 0 (or no binding) marks what the pass left unused.
// The second pass gets 0: the base shifts explicit bindings too, and the numbers assigned in
// between must reach the module unchanged.
void set_options(shaderc::CompileOptions& options, uint32_t binding_base) {
  // With auto binding, each resource that has no explicit binding is numbered up from the base of
  // its kind.
  options.SetAutoBindUniforms(true);
  for (shaderc_uniform_kind kind : {shaderc_uniform_kind_image, shaderc_uniform_kind_sampler,
                                    shaderc_uniform_kind_texture, shaderc_uniform_kind_buffer,
                                    shaderc_uniform_kind_storage_buffer})
    options.SetBindingBase(kind, binding_base);
  // Debug info keeps resource names in the module; the binding pass and reflection look resources
  // up by name.
  options.SetGenerateDebugInfo();
  options.SetTargetSpirv(shaderc_spirv_version_1_5);
  options.SetAutoMapLocations(true);
  options.SetTargetEnvironment(shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_3);
  // Shader text can test these macros to know it is being compiled to SPIR-V for Vulkan.
  options.AddMacroDefinition("SPIRV_ENABLED", "1");
  options.AddMacroDefinition("SPIRV_VULKAN", "1");
}

// The message is set even on success, where it may carry warnings. words is cleared first, so a
// failure leaves it empty, and a successful compilation with no words counts as a failure.
bool compile_pass(shaderc::Compiler& compiler, const shaderc::CompileOptions& options, const std::string& text,
                  ShaderStageType type, const std::string& file_name, std::vector<uint32_t>& words,
                  std::string& message) {
  ++shaderCompilerInvocations;
  shaderc::SpvCompilationResult result =
      compiler.CompileGlslToSpv(text, shader_kind(type), file_name.c_str(), "main", options);
  // The message quotes the source, which may be in any encoding.
  message = shaderValidUtf8(result.GetErrorMessage());
  words.clear();
  if (result.GetCompilationStatus() != shaderc_compilation_status_success) return false;
  words.assign(result.cbegin(), result.cend());
  return !words.empty();
}

// A missing or empty file is a miss. Trailing bytes beyond a whole word are dropped when copying,
// then rejected by the size check, as is a module without a matching entry point.
bool try_cache(const std::string& key, ShaderStageType type, SpirvCompilationOutput& output) {
  const std::string spv_path = shaderCacheSpirvPath(key);
  std::string bytes;
  if (!shaderReadFileAbsolute(spv_path, bytes) || bytes.empty()) return false;
  output.words.resize(bytes.size() / 4);
  std::memcpy(output.words.data(), bytes.data(), output.words.size() * 4);
  if (!read_final_spirv_compilation_output_meta(key, output)) return false;
  if (bytes.size() % 4 != 0 || !shaderSpirvLooksValid(output.words, type)) {
    LOG_WARN("Cached SPIR-V <%s> is damaged; compiling again", spv_path.c_str());
    return false;
  }
  return true;
}

}  // namespace

namespace {
std::mutex compilerMutex;
// Held through a shared_ptr so that shaderCompilerRelease during a compilation does not destroy
// the compiler that compilation is using.
std::shared_ptr<shaderc::Compiler>& compilerSlot() {
  static std::shared_ptr<shaderc::Compiler> compiler;
  return compiler;
}
std::shared_ptr<shaderc::Compiler> sharedCompiler() {
  std::lock_guard<std::mutex> lock(compilerMutex);
  std::shared_ptr<shaderc::Compiler>& slot = compilerSlot();
  if (!slot) slot = std::make_shared<shaderc::Compiler>();
  return slot;
}
}  // namespace

// The next sharedCompiler call makes a new compiler; compilations in progress keep the old one
// through their own pointer.
void shaderCompilerRelease() {
  std::lock_guard<std::mutex> lock(compilerMutex);
  compilerSlot().reset();
}

void SPIRVCompileFromString(SpirvCompilationOutput& output, const std::string& name, const std::string& full_text,
                            ShaderStageType type) {
  // The key is fixed before compiling; both cache files are written under it below, whatever the
  // result.
  const std::string key = shaderCacheKey(full_text, type);
  output = SpirvCompilationOutput();
  if (try_cache(key, type, output)) return;
  // try_cache may have filled words or meta before failing, so the output is cleared again.
  output = SpirvCompilationOutput();

  // One compiler at a time: making one builds glslang's built-in symbol tables again, which
  // costs far more than compiling a stage. shaderc allows compiling through it from several
  // threads at once.
  const std::shared_ptr<shaderc::Compiler> held = sharedCompiler();
  shaderc::Compiler& compiler = *held;
  shaderc::CompileOptions options, second_options;
  set_options(options, 1);
  set_options(second_options, 0);

  std::string message;
  // A first-pass failure is also printed to stdout with the stage name.
  if (!compile_pass(compiler, options, full_text, type, name, output.words, message)) {
    output.words.clear();
    output.messages.push_back(message);
    std::printf("name:<%s>\n%s\n", shaderValidUtf8(name).c_str(), message.c_str());
    std::fflush(stdout);
  } else {
    // With a binding base of 1, a resource left with no binding or binding 0 after the first pass
    // is one the pass did not use; reflection gets this list.
    std::vector<std::string> unreferenced;  // set U
    std::string glsl;
    try {
      spirv_cross::CompilerGLSL emitter(output.words);
      auto active = emitter.get_active_interface_variables();
      spirv_cross::ShaderResources resources = emitter.get_shader_resources();
      emitter.set_enabled_interface_variables(active);
      spirv_cross::CompilerGLSL::Options emit_options = emitter.get_common_options();
      emit_options.version = 450;
      emit_options.es = false;
      emit_options.vulkan_semantics = true;
      emitter.set_common_options(emit_options);

      const spirv_cross::SmallVector<spirv_cross::Resource>* lists[] = {
          &resources.storage_buffers, &resources.uniform_buffers, &resources.storage_images,
          &resources.sampled_images};
      std::unordered_set<std::string> active_names;
      for (auto* list : lists)
        for (const auto& r : *list) {
          // Lists are scanned in a fixed order: storage buffers, uniform buffers, storage images,
          // sampled images.
          if (!emitter.has_decoration(r.id, spv::DecorationBinding) ||
              emitter.get_decoration(r.id, spv::DecorationBinding) == 0)
            unreferenced.push_back(r.name);
          if (active.count(r.id)) active_names.insert(r.name);
        }
      // Resources that are unused and also not active get no binding at all and are left out of
      // the numbering.
      std::unordered_set<std::string> skipped;  // U': unused and not emitted
      for (const std::string& n : unreferenced)
        if (!active_names.count(n)) skipped.insert(n);

      // Each stage numbers its resources from 1 within its own descriptor set. Example: a storage
      // buffer gets 1, a sampled array of 4 gets 2 and moves the counter to 6, and a following
      // sampled image gets 6.
      const uint32_t set = shaderStageDescriptorSet(type);
      uint32_t counter = 1;
      for (auto* list : lists)
        for (const auto& r : *list) {
          if (skipped.count(r.name)) continue;
          const spirv_cross::SPIRType& t = emitter.get_type(r.type_id);
          // An array must have one dimension and a literal, nonzero length, because the counter
          // has to advance by a known number of bindings.
          if (t.array.size() > 1)
            throw spirv_cross::CompilerError("descriptor array <" + r.name +
                                             "> has more than one dimension; use a one-dimensional array");
          if (t.array.size() == 1 && (t.array[0] == 0 || !t.array_size_literal[0]))
            throw spirv_cross::CompilerError("descriptor array <" + r.name +
                                             "> has no fixed size; give it a constant length");
          emitter.set_decoration(r.id, spv::DecorationDescriptorSet, set);
          emitter.set_decoration(r.id, spv::DecorationBinding, counter);
          counter += t.array.size() == 1 ? t.array[0] : 1;
        }
      // The emitted GLSL carries the set and binding decorations chosen above, which the second
      // pass, with base 0, keeps as they are.
      glsl = emitter.compile();
    } catch (const std::exception& e) {
      message = shaderValidUtf8(std::string("Binding assignment failed: ") + e.what());
      LOG_ERROR("Compilation Error:%s", message.c_str());
      // Clearing the words makes the stage fail; both cache files are still written below.
      output.words.clear();
      output.messages.push_back(message);
    }

    if (!output.words.empty()) {
      uint64_t h[2];
      // The second pass compiles the string in memory; the file written here only bears the name
      // that pass's messages carry, and a failed write is ignored.
      MurmurHash3_x64_128(glsl.data(), int(glsl.size()), 0, h);
      const std::string folder = shaderGetCacheFolder() + "/" + "shaders_tmp_glsl";
      const std::string glsl_path = fmt::format("{0}/{1}", folder, fmt::format("{:x}{:x}_{}.glsl", h[0], h[1],
                                                                                shaderStageLabel(type)));
      if (ensure_folder(folder)) {
        if (FILE* f = std::fopen(glsl_path.c_str(), "wb")) {
          // size + 1 writes the terminating NUL as well.
          std::fwrite(glsl.c_str(), 1, glsl.size() + 1, f);
          std::fclose(f);
        }
      }
      std::vector<uint32_t> final_words;
      bool ok = compile_pass(compiler, second_options, glsl, type, glsl_path, final_words, message);
      // The second pass's message is kept even on success, where it may be empty.
      output.messages.push_back(message);
      if (!ok) {
        LOG_ERROR("Compilation Error:%s", message.c_str());
        output.words.clear();
      } else {
        output.words = std::move(final_words);
        try {
          shaderReflect(output.words, type, unreferenced, output);
        } catch (const std::exception& e) {
          message = shaderValidUtf8(std::string("Reflection failed: ") + e.what());
          LOG_ERROR("Compilation Error:%s", message.c_str());
          // A reflection failure empties the whole output, including the words, so the stage fails
          // with this message alone.
          output = SpirvCompilationOutput();
          output.messages.push_back(message);
        }
      }
    }
  }
  // Written on failure too: the SPIR-V file is then empty, which try_cache treats as a miss.
  spirvWriteCache(key, output);
  spirvWriteMeta(key, output);
}

// ---- On-disk SPIR-V file --------------------------------------------------------------------

void spirvWriteCache(const std::string& key, const SpirvCompilationOutput& output) {
  // Nothing is cached when the folder cannot be made.
  if (!ensure_folder(shaderGetCacheFolder() + "/" + "shaders_cache")) return;
  if (FILE* f = std::fopen(shaderCacheSpirvPath(key).c_str(), "wb")) {
    if (!output.words.empty()) std::fwrite(output.words.data(), 4, output.words.size(), f);
    std::fclose(f);
  }
}

// Requires the header's magic word and all five header words, then walks the instructions by their
// word counts (high 16 bits). A zero count or one running past the end rejects the module, and it
// passes only when an OpEntryPoint carries the execution model of the stage type.
bool shaderSpirvLooksValid(const std::vector<uint32_t>& words, ShaderStageType type) {
  constexpr uint32_t kMagic = 0x07230203;
  constexpr uint32_t kOpEntryPoint = 15;
  if (words.size() < 5 || words[0] != kMagic) return false;
  // Execution models: 0 vertex, 1 tessellation control, 2 tessellation evaluation, 3 geometry,
  // 4 fragment, 5 compute.
  static const uint32_t model_of[] = {4, 0, 3, 2, 1, 5};
  bool entry = false;
  size_t i = 5;
  while (i < words.size()) {
    uint32_t count = words[i] >> 16;
    if (count == 0 || i + count > words.size()) return false;
    if ((words[i] & 0xffff) == kOpEntryPoint && count >= 2 && words[i + 1] == model_of[type]) entry = true;
    i += count;
  }
  return entry;
}
