#pragma once
// GLSL to SPIR-V: the two-pass compilation, the in-memory stage cache, the on-disk cache with its
// metadata files, and reflection.
//
// Pass one compiles with automatic bindings; the used resources are then given the stage's own
// descriptor set and consecutive bindings from 1 (an array of N takes N numbers, in the order
// storage buffers, uniform buffers, storage images, sampled images), the GLSL is re-emitted and
// compiled again. The second pass's words and their reflection are what a stage keeps.
//
// On disk, under the cache root (see shaderGetCacheFolder):
//   shaders_cache/INTERNAL_{key}.spv        raw little-endian words (empty after a failure)
//   shaders_cache/INTERNAL_META_{key}.json  reflection and messages
//   shaders_tmp_glsl/{hash}_{label}.glsl    the re-emitted GLSL, for inspection only
// key = "{h1:x}{h2:x}_{label}", MurmurHash3 x64-128 (seed 0) of the full text handed to the
// compiler. A cached module is used only when it is a well-formed module of the right stage and
// its metadata is valid and agrees on its length; anything else is compiled again.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/shaders/shader.h"

// "FRAG", "VERT", "GEOM", "TEVL", "TCTL", "COMP"; "UNKNOWN" otherwise.
const char* shaderStageLabel(int type);
// Descriptor set of every resource of that stage (vertex 0, fragment 1, geometry 2,
// tessellation control 3, tessellation evaluation 4, compute 0).
uint32_t shaderStageDescriptorSet(ShaderStageType type);

// Builds a stage from preprocessed text (empty text: a failed stage with identifier -1). Null
// only for a type out of range. Stages built from equal (type, text, defines) share the cached
// compilation and identifier.
ShaderStagePtr compile_shader(const std::string& name, const std::string& path, const std::string& text, int type,
                              const std::vector<std::string>& included_files, const std::vector<std::string>& notes,
                              const ShaderDefines& defines);

// Fills output from the on-disk cache or by compiling full_text (which already holds the version,
// extension and define lines).
void SPIRVCompileFromString(SpirvCompilationOutput& output, const std::string& name, const std::string& full_text,
                            ShaderStageType type);

// Lets the compiler go with its built-in symbol tables once nothing is compiled for a while (the
// player after its prewarm); the next compilation makes it again. Compilations under way keep
// theirs to the end.
void shaderCompilerRelease();

// The cache root, fixed at first use: the value of "-shader_tmp" followed by
// "/OskVeltraneShaderCache" when given with a non-empty value, else the asset base ("." when the
// asset base is empty, so the cache never lands at the file-system root).
const std::string& shaderGetCacheFolder();
// Forgets the cache root so the next use computes it again (start-up and tests).
void shaderResetCacheFolder();

// The on-disk cache key of a full text for a stage type.
std::string shaderCacheKey(const std::string& full_text, ShaderStageType type);
std::string shaderCacheSpirvPath(const std::string& key);
std::string shaderCacheMetaPath(const std::string& key);

void spirvWriteCache(const std::string& key, const SpirvCompilationOutput& output);
void spirvWriteMeta(const std::string& key, const SpirvCompilationOutput& output);
// Reads the metadata of key into output, whose words were just loaded; true when the cached
// stage may be used.
bool read_final_spirv_compilation_output_meta(const std::string& key, SpirvCompilationOutput& output);
// True when words form a complete SPIR-V module whose entry point is of the given stage.
bool shaderSpirvLooksValid(const std::vector<uint32_t>& words, ShaderStageType type);

// Reflects words (the final module) into output. unreferenced: set U, the names the first pass
// left without a binding.
void shaderReflect(const std::vector<uint32_t>& words, ShaderStageType type,
                   const std::vector<std::string>& unreferenced, SpirvCompilationOutput& output);

// MurmurHash3, x64 128-bit variant.
void MurmurHash3_x64_128(const void* key, int length, uint32_t seed, uint64_t out[2]);

// Statistics of the run. The editor shows the first two as "Cache Hits:{0} Misses:{1}".
extern uint64_t shaderStageCacheHits;
extern uint64_t shaderStageCacheMisses;
extern uint64_t shaderCompilerInvocations;  // shaderc compilations (two per compiled stage)
// Empties the in-memory stage cache (a fresh start for tests and benchmarks).
void shaderStageCacheClear();
