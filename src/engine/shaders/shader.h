#pragma once
// Shader programs: the records passes, nodes and materials hand to the recording layer, and the
// builders that make them from GLSL files or strings.
//
// Sections:
//   Stage types and defines
//   Reflection records and the compilation output
//   ShaderStage / ShaderProgram
//   Stage builders, program builders, clone, watch and reload
//
// A program keeps its pointer across rebuilds: `shaderReloadProgram` swaps the stages in place,
// so every holder sees the new build. Stage objects are shared (between clones, and with the
// in-memory stage cache) and are never modified once built. Everything here runs on the main
// thread. No GPU device is needed: stages carry SPIR-V words and their reflection; the GPU layer
// creates modules and pipeline layouts from them.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// ---- 1. Stage types and defines -------------------------------------------------------------

// Values are part of the cache key (through the label) and of file names.
enum ShaderStageType : int {
  SHADER_STAGE_FRAGMENT = 0,      // "FRAG", descriptor set 1
  SHADER_STAGE_VERTEX = 1,        // "VERT", descriptor set 0
  SHADER_STAGE_GEOMETRY = 2,      // "GEOM", descriptor set 2
  SHADER_STAGE_TESS_EVAL = 3,     // "TEVL", descriptor set 4
  SHADER_STAGE_TESS_CONTROL = 4,  // "TCTL", descriptor set 3
  SHADER_STAGE_COMPUTE = 5,       // "COMP", descriptor set 0
};

// Name -> value text. Gives the stage's "#define" lines (in iteration order, which is part of the
// on-disk cache key) and is the table of blocks that "#inline" pastes. A name containing
// "INLINE_" yields "#define NAME 1"; its text reaches the source only through "#inline".
using ShaderDefines = std::unordered_map<std::string, std::string>;

// The define lines of a stage: "#define {0} {1}\n" per entry ("#define {0} 1\n" for INLINE_ blocks).
std::string shaderBuildDefines(const ShaderDefines& defines);

// ---- 2. Reflection records and the compilation output ---------------------------------------
// binding: number in the stage's own descriptor set (see ShaderStageType), assigned from 1 at
// compilation. array_size: length of a one-dimensional descriptor array, else 1.
// referenced: the first compilation pass saw the resource used.

struct ShaderImageResource {  // storage image
  uint32_t binding = 0;
  uint32_t array_size = 1;
  bool read_only = false;
  bool write_only = false;
  bool referenced = false;
};

struct ShaderSampledResource {  // combined image-sampler
  uint32_t binding = 0;
  uint32_t array_size = 1;
  bool referenced = false;
};

struct ShaderBufferResource {  // storage buffer, keyed by its block name
  uint32_t binding = 0;
  bool read_only = false;
  bool write_only = false;
  bool referenced = false;
};

struct ShaderUniformBufferResource {  // uniform buffer, keyed by its block name
  uint32_t binding = 0;
  bool referenced = false;
};

struct SpirvCompilationOutput {
  std::unordered_map<std::string, ShaderImageResource> image_resources;
  std::unordered_map<std::string, ShaderSampledResource> sampled_resources;
  std::unordered_map<std::string, ShaderBufferResource> buffer_resources;
  std::unordered_map<std::string, ShaderUniformBufferResource> uniform_buffer_resources;
  std::vector<std::string> messages;  // compiler message of the deciding pass (may be "")
  std::vector<uint32_t> words;        // SPIR-V module; empty when compilation failed
  uint32_t local_size_x = 0, local_size_y = 0, local_size_z = 0;  // compute only
};

// ---- 3. ShaderStage / ShaderProgram ---------------------------------------------------------

struct ShaderStage {
  int32_t identifier = 0;  // shared by stages built from equal text, defines and type; -1: empty text
  uint32_t error = 0;      // 1 when the stage failed
  ShaderStageType type = SHADER_STAGE_VERTEX;
  std::string path;    // source path relative to the asset base, or "[text:{name}]"
  std::string name;    // empty for file stages; the text's name for stages built from strings
  std::string source;  // preprocessed text (its version line turned into a comment)
  std::string text;    // stages built from strings: the original text, rebuilt from on reload
  bool from_text = false;
  std::vector<std::string> included_files;  // every file "#include" pasted (watched)
  std::vector<std::string> notes;           // texts of the "#note" lines
  SpirvCompilationOutput output;
  uint32_t local_size_x = 0, local_size_y = 0, local_size_z = 0;  // copy of output's, compute only
};

using ShaderStagePtr = std::shared_ptr<const ShaderStage>;

struct ShaderTessellationStages {
  ShaderStagePtr evaluation;  // "TEVL"
  ShaderStagePtr control;     // "TCTL"
};

struct ShaderProgram {
  ShaderDefines defines;  // callers may edit, then call shaderReloadProgram
  ShaderStagePtr vertex;
  ShaderStagePtr fragment;
  ShaderStagePtr compute;
  ShaderStagePtr geometry;
  std::shared_ptr<const ShaderTessellationStages> tessellation;
  uint32_t identifier = 0;  // program counter from 1; a rebuild takes a new identifier
  uint32_t error = 0;       // 1 when a stage failed; the recording layer skips such a program
  std::vector<std::string> watched;  // paths this program is registered for (hot reload)
};

// ---- 4. Builders ----------------------------------------------------------------------------

// Stage builders: always return a stage, failed or not (null only for a type out of range).
ShaderStagePtr shaderBuildFromFile(const std::string& path, ShaderStageType type, const ShaderDefines& defines);
// Builds from a text in memory under the pseudo path "[text:{name}]".
ShaderStagePtr shaderBuildGenericFromString(const std::string& name, const std::string& text, ShaderStageType type,
                                            const ShaderDefines& defines);

// Program builders: always return a new program (failed ones have error 1), registered for hot
// reload of their files and includes. The caller owns the program (see shaderProgramRelease).
// Empty paths mean absent stages, except the vertex path (its stage then fails). The
// tessellation pair is built only when both of its paths are given.
ShaderProgram* shaderProgramFromStageFiles(const std::string& vertex, const std::string& fragment,
                                           const std::string& tess_control, const std::string& tess_evaluation,
                                           const std::string& geometry, const ShaderDefines& defines);
ShaderProgram* shaderProgramFromFiles(const std::string& vertex, const std::string& fragment,
                                      const ShaderDefines& defines);
// Vertex and fragment stages from strings under one name; watched for their included files and
// rebuilt from the kept texts when one of them changes.
ShaderProgram* shaderProgramFromText(const std::string& name, const std::string& vertex_text,
                                     const std::string& fragment_text, const ShaderDefines& defines);
// A missing file gives a failed program whose path is not watched.
ShaderProgram* shaderProgramCompute(const std::string& path, const ShaderDefines& defines);

// Same stage pointers, copied defines, same identifier and error; not watched.
ShaderProgram* shaderProgramClone(const ShaderProgram* program);
// Registers every file of the program again (fresh baseline); nothing for null.
void shaderProgramRewatch(ShaderProgram* program);
// Registers the program for its stages' paths and included files (for programs that callers
// assemble themselves, e.g. a compute stage built from a string).
void shaderProgramWatchStages(ShaderProgram* program);
// Unregisters the program's watches and deletes it. Its stages live on while others share them.
// It deletes at once: a program that recorded frames may still name goes through
// grdProgramRelease (engine/pipeline/program_release.h) instead.
void shaderProgramRelease(ShaderProgram* program);
// Unregisters the program's watches only (no more hot reloads of it); nothing for null.
void shaderProgramUnwatch(ShaderProgram* program);

// Rebuilds in place from the stage files (stages built from strings: from their kept texts) with
// the current defines. Returns true when the rebuild succeeded. When it fails, the program keeps
// the stages it had (a program that was running keeps running, error flag unchanged), the errors
// go to the log and the event log, and the watches cover the new build's files too, so the next
// change rebuilds again. Stage objects are never modified. Programs with a vertex stage but no
// fragment stage, or without stages, are not rebuilt: the result is then (error == 0).
bool shaderReloadProgram(ShaderProgram* program);

// The callback every shader watch carries (see engine/core/poll.h); user is the ShaderProgram.
// Calls shaderReloadProgram; the poll has no use for its result.
struct ResourceWatch;
void shaderReloadCallback(ResourceWatch* watch, void* program);
