// Reflection of a final SPIR-V module, and the "INTERNAL_META" file that stores it beside the
// cached module.
#include <nlohmann/json.hpp>
#include <spirv_cross/spirv_cross.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "engine/core/log.h"
#include "engine/shaders/shader_compile.h"
#include "engine/shaders/shader_files.h"

using nlohmann::json;

namespace {

// Returns 1 for a resource that is not an array or is an array of more than one dimension. For a
// one-dimensional array it returns the literal length, and 0 when that dimension's size is not a
// literal. For example, `image2D img[4]` gives 4, and a single image, whose `array` is empty,
// gives 1.
uint32_t array_size_of(const spirv_cross::SPIRType& type) {
  if (type.array.size() != 1) return 1;
  return type.array_size_literal[0] ? type.array[0] : 0;
}

}  // namespace

// Fills `output`'s four resource maps, keyed by resource name, from SPIRV-Cross's resource lists.
// It also fills the compute local size for a compute stage. A resource counts as referenced unless
// its name appears in `unreferenced`.
void shaderReflect(const std::vector<uint32_t>& words, ShaderStageType type,
                   const std::vector<std::string>& unreferenced, SpirvCompilationOutput& output) {
  spirv_cross::Compiler compiler(words);
  // Only a compute stage sets the local sizes; other stages leave them as they were.
  // spirvWriteMeta stores them only when local_size_x is nonzero.
  if (type == SHADER_STAGE_COMPUTE) {
    output.local_size_x = compiler.get_execution_mode_argument(spv::ExecutionModeLocalSize, 0);
    output.local_size_y = compiler.get_execution_mode_argument(spv::ExecutionModeLocalSize, 1);
    output.local_size_z = compiler.get_execution_mode_argument(spv::ExecutionModeLocalSize, 2);
  }
  // This is a linear search of the list. With an empty `unreferenced`, every resource is marked
  // referenced.
  auto referenced = [&](const std::string& name) {
    return std::find(unreferenced.begin(), unreferenced.end(), name) == unreferenced.end();
  };
  spirv_cross::ShaderResources resources = compiler.get_shader_resources();
  // Entries are keyed by name, so a later resource with the same name replaces the earlier entry
  // in the map.
  for (const auto& r : resources.storage_buffers) {
    // glslang puts readonly/writeonly of a buffer on its members; the block flags gather them.
    spirv_cross::Bitset flags = compiler.get_buffer_block_flags(r.id);
    ShaderBufferResource entry;
    entry.binding = compiler.get_decoration(r.id, spv::DecorationBinding);
    // A buffer counts as read-only when either the variable carries NonWritable or the flags
    // gathered from its members do; write-only follows the same rule with NonReadable.
    entry.read_only = compiler.has_decoration(r.id, spv::DecorationNonWritable) || flags.get(spv::DecorationNonWritable);
    entry.write_only = compiler.has_decoration(r.id, spv::DecorationNonReadable) || flags.get(spv::DecorationNonReadable);
    entry.referenced = referenced(r.name);
    output.buffer_resources[r.name] = entry;
  }
  for (const auto& r : resources.uniform_buffers) {
    ShaderUniformBufferResource entry;
    entry.binding = compiler.get_decoration(r.id, spv::DecorationBinding);
    entry.referenced = referenced(r.name);
    output.uniform_buffer_resources[r.name] = entry;
  }
  for (const auto& r : resources.storage_images) {
    ShaderImageResource entry;
    entry.binding = compiler.get_decoration(r.id, spv::DecorationBinding);
    entry.array_size = array_size_of(compiler.get_type(r.type_id));
    // Storage images take their read and write flags from the variable's own decorations only.
    entry.read_only = compiler.has_decoration(r.id, spv::DecorationNonWritable);
    entry.write_only = compiler.has_decoration(r.id, spv::DecorationNonReadable);
    entry.referenced = referenced(r.name);
    output.image_resources[r.name] = entry;
  }
  for (const auto& r : resources.sampled_images) {
    ShaderSampledResource entry;
    entry.binding = compiler.get_decoration(r.id, spv::DecorationBinding);
    entry.array_size = array_size_of(compiler.get_type(r.type_id));
    entry.referenced = referenced(r.name);
    output.sampled_resources[r.name] = entry;
  }
}

// Writes the reflection as JSON for the given key. It creates the cache folder's "shaders_cache"
// directory first and writes nothing if that fails. The version and every field name must match
// what read_final_spirv_compilation_output_meta expects.
void spirvWriteMeta(const std::string& key, const SpirvCompilationOutput& output) {
  std::error_code ec;
  std::filesystem::create_directories(shaderGetCacheFolder() + "/" + "shaders_cache", ec);
  if (ec) return;  // reported by the SPIR-V writer
  json meta = json::object();  // keys sort alphabetically
  // The reader accepts version 1 only. Any other value makes it return false, so the stage
  // compiles again.
  meta["version"] = 1;
  // The stored word count lets the reader reject metadata that does not belong to the module it
  // has loaded.
  meta["spirv_length"] = output.words.size();
  // Each array is created by its first push_back. An empty map therefore leaves its key absent,
  // and get_array reads an absent key as an empty array.
  for (const auto& [name, r] : output.image_resources)
    meta["image_resources"].push_back({{"name", name}, {"binding", r.binding}, {"array_size", r.array_size},
                                       {"read_only", r.read_only}, {"write_only", r.write_only},
                                       {"referenced", r.referenced}});
  for (const auto& [name, r] : output.buffer_resources)
    meta["buffer_resources"].push_back({{"name", name}, {"binding", r.binding}, {"read_only", r.read_only},
                                        {"write_only", r.write_only}, {"referenced", r.referenced}});
  for (const auto& [name, r] : output.sampled_resources)
    meta["sampled_resources"].push_back(
        {{"name", name}, {"binding", r.binding}, {"array_size", r.array_size}, {"referenced", r.referenced}});
  for (const auto& [name, r] : output.uniform_buffer_resources)
    meta["uniform_buffer_resources"].push_back({{"name", name}, {"binding", r.binding}, {"referenced", r.referenced}});
  // The "compute" object is written only when local_size_x is nonzero. When it is absent, the
  // reader leaves the local sizes at their defaults.
  if (output.local_size_x != 0)
    meta["compute"] = {{"local_size_x", output.local_size_x},
                       {"local_size_y", output.local_size_y},
                       {"local_size_z", output.local_size_z}};
  for (const std::string& message : output.messages) meta["messages"].push_back(shaderValidUtf8(message));
  // The messages are valid UTF-8 already; should anything else slip through, the writer
  // replaces it instead of throwing.
  const std::string text = meta.dump(2, ' ', false, json::error_handler_t::replace);
  // When the file cannot be opened, nothing is written and nothing is reported.
  if (FILE* f = std::fopen(shaderCacheMetaPath(key).c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

namespace {

// Strict readers: a value of another JSON type than the file's own throws, so the whole file
// is refused and the stage compiled again.
struct BadMeta {};

// Accepts only an unsigned JSON integer that fits in 32 bits. For example, 4294967296, -1 (parsed
// as a signed integer) and 2.0 all throw BadMeta.
uint32_t get_u32(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number_unsigned() || it->get<uint64_t>() > UINT32_MAX) throw BadMeta{};
  return it->get<uint32_t>();
}

bool get_bool(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_boolean()) throw BadMeta{};
  return it->get<bool>();
}

std::string get_string(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) throw BadMeta{};
  return it->get<std::string>();
}

// An absent key yields a static empty array, so the caller's loop runs zero times. A present key
// must hold an array whose every element is an object.
const json& get_array(const json& meta, const char* key) {
  static const json empty = json::array();
  auto it = meta.find(key);
  if (it == meta.end()) return empty;
  if (!it->is_array()) throw BadMeta{};
  for (const json& e : *it)
    if (!e.is_object()) throw BadMeta{};
  return *it;
}

}  // namespace

// Expects `output.words` to already hold the module loaded for `key`. Returns true only when every
// field of the file reads as expected, and `output` is then replaced by what was read.
bool read_final_spirv_compilation_output_meta(const std::string& key, SpirvCompilationOutput& output) {
  const std::string path = shaderCacheMetaPath(key);
  std::string text;
  if (!shaderReadFileAbsolute(path, text)) return false;
  // Parsing without exceptions gives a discarded value for bad JSON instead of throwing.
  json meta = json::parse(text, nullptr, false);
  if (meta.is_discarded() || !meta.is_object()) {
    LOG_WARN("Shader cache metadata <%s> is not valid JSON; compiling again", path.c_str());
    return false;
  }
  auto version = meta.find("version");
  // A missing or different version returns false without a warning.
  if (version == meta.end() || !version->is_number_integer() || version->get<int64_t>() != 1) return false;
  try {
    const uint32_t length = get_u32(meta, "spirv_length");
    if (length != output.words.size()) {
      LOG_ERROR("SPIRV Blob length mismatch. Loaded %d, should be %d", int(output.words.size()), int(length));
      return false;
    }
    SpirvCompilationOutput read;
    read.words = std::move(output.words);
    // The braced values must follow the member order of each resource struct (binding, array_size,
    // read_only, write_only, referenced for images). A braced list evaluates left to right, so
    // each get_* call runs in the order written.
    for (const json& e : get_array(meta, "image_resources"))
      read.image_resources[get_string(e, "name")] = {get_u32(e, "binding"), get_u32(e, "array_size"),
                                                     get_bool(e, "read_only"), get_bool(e, "write_only"),
                                                     get_bool(e, "referenced")};
    for (const json& e : get_array(meta, "buffer_resources"))
      read.buffer_resources[get_string(e, "name")] = {get_u32(e, "binding"), get_bool(e, "read_only"),
                                                      get_bool(e, "write_only"), get_bool(e, "referenced")};
    for (const json& e : get_array(meta, "sampled_resources"))
      read.sampled_resources[get_string(e, "name")] = {get_u32(e, "binding"), get_u32(e, "array_size"),
                                                       get_bool(e, "referenced")};
    for (const json& e : get_array(meta, "uniform_buffer_resources"))
      read.uniform_buffer_resources[get_string(e, "name")] = {get_u32(e, "binding"), get_bool(e, "referenced")};
    // When "compute" is absent, the local sizes keep their defaults in `read`.
    if (auto compute = meta.find("compute"); compute != meta.end()) {
      if (!compute->is_object()) throw BadMeta{};
      read.local_size_x = get_u32(*compute, "local_size_x");
      read.local_size_y = get_u32(*compute, "local_size_y");
      read.local_size_z = get_u32(*compute, "local_size_z");
    }
    if (auto messages = meta.find("messages"); messages != meta.end()) {
      if (!messages->is_array()) throw BadMeta{};
      for (const json& m : *messages) {
        if (!m.is_string()) throw BadMeta{};
        read.messages.push_back(m.get<std::string>());
      }
    }
    output = std::move(read);
    return true;
  } catch (const BadMeta&) {
    LOG_WARN("Shader cache metadata <%s> has unexpected contents; compiling again", path.c_str());
    return false;
  }
}
