// Sections: define lines; stage builders; watches; program builders; clone and release; reload.
#include <algorithm>

#include "engine/core/event_log.h"
#include "engine/core/log.h"
#include "engine/shaders/build_counts.h"
#include "engine/shaders/shader.h"
#include "engine/shaders/shader_compile.h"
#include "engine/shaders/shader_files.h"
#include "engine/shaders/shader_preprocess.h"

// Every new program and every reload attempt takes the next value, including an attempt that
// fails, so identifiers only rise.
static uint32_t next_program_identifier = 1;

// ---- Define lines ---------------------------------------------------------------------------

std::string shaderBuildDefines(const ShaderDefines& defines) {
  std::string lines;
  // A name containing "INLINE_" anywhere is defined as 1, since its value is a text for #inline
  // rather than a macro value. LIGHTS "2" gives "#define LIGHTS 2". Lines follow the container's
  // iteration order.
  for (const auto& [name, value] : defines) {
    if (name.find("INLINE_") != std::string::npos) lines += "#define " + name + " 1\n";
    else lines += "#define " + name + " " + value + "\n";
  }
  return lines;
}

// ---- Stage builders -------------------------------------------------------------------------

// A source that loaded but holds nothing to compile: an empty text fails the stage without a
// compiler message, so the reason is given here (kind: "file" or "text").
static void report_empty(const char* kind, const std::string& path) {
  const std::string clean = shaderValidUtf8(path);
  LOG_ERROR("Shader %s <%s> is empty: nothing to compile", kind, clean.c_str());
  ui_event_log_add_line(event_log(), "Shader %s <%s> is empty: nothing to compile", kind, clean.c_str());
}

ShaderStagePtr shaderBuildFromFile(const std::string& path, ShaderStageType type, const ShaderDefines& defines) {
  std::vector<std::string> included, notes;
  std::string text;
  // After a load or preprocess failure, compile_shader still runs with empty text, so the program
  // gets a failed stage that carries the error instead of a null one.
  if (!shaderLoadPreprocessInclude(path, defines, included, notes, text)) text.clear();
  else if (text.empty()) report_empty("file", path);
  return compile_shader(std::string(), path, text, type, included, notes, defines);
}

ShaderStagePtr shaderBuildGenericFromString(const std::string& name, const std::string& text, ShaderStageType type,
                                            const ShaderDefines& defines) {
  const std::string path = "[text:" + name + "]";
  std::vector<std::string> included, notes;
  // The pseudo path has no folder, so a quoted include is resolved from an empty folder.
  ShaderPreprocessResult pre = shaderPreprocessInclude(text, path, defines, included, notes);
  if (!pre.ok) {
    const std::string headline = shaderValidUtf8("Failed to preprocess: <" + name + ">");
    LOG_ERROR("%s", headline.c_str());
    ui_event_log_add_line(event_log(), "%s", headline.c_str());
    for (const std::string& message : pre.messages) {
      LOG_ERROR("  %s", message.c_str());
      ui_event_log_add_line(event_log(), "%s", message.c_str());
    }
    pre.output.clear();
  } else if (pre.output.empty()) {
    report_empty("text", path);
  }
  ShaderStagePtr built = compile_shader(name, path, pre.output, type, included, notes, defines);
  if (!built) return built;
  // Keep the original text: a rebuild (an included file changed, or new defines) starts from it.
  auto stage = std::const_pointer_cast<ShaderStage>(built);
  stage->text = text;
  stage->from_text = true;
  return built;
}

// A text stage is preprocessed again from its stored text, and a file stage is read again from
// disk. Both use the defines given, so a rebuild sees edits to every file.
static ShaderStagePtr rebuild_stage(const ShaderStage& old, const ShaderDefines& defines) {
  if (old.from_text) return shaderBuildGenericFromString(old.name, old.text, old.type, defines);
  return shaderBuildFromFile(old.path, old.type, defines);
}

// ---- Watches --------------------------------------------------------------------------------

namespace {

// The stages of a program in the order their files are registered.
std::vector<const ShaderStage*> stages_in_watch_order(const ShaderProgram& p) {
  // Order: vertex, fragment, compute, geometry, tessellation control, tessellation evaluation.
  // Missing stages are skipped.
  std::vector<const ShaderStage*> out;
  for (const ShaderStage* s : {p.vertex.get(), p.fragment.get(), p.compute.get(), p.geometry.get(),
                               p.tessellation ? p.tessellation->control.get() : nullptr,
                               p.tessellation ? p.tessellation->evaluation.get() : nullptr})
    if (s) out.push_back(s);
  return out;
}

// Stage paths first (pseudo paths of text stages are no files), then every included file.
std::vector<std::string> files_of(const ShaderProgram& p) {
  std::vector<std::string> files;
  // Linear search keeps the first-seen order and drops repeats and empty paths.
  auto add = [&](const std::string& f) {
    if (!f.empty() && std::find(files.begin(), files.end(), f) == files.end()) files.push_back(f);
  };
  auto stages = stages_in_watch_order(p);
  for (const ShaderStage* s : stages)
    if (!s->from_text) add(s->path);
  for (const ShaderStage* s : stages)
    for (const std::string& f : s->included_files) add(f);
  return files;
}

// A path already watched is skipped. A path whose registration fails is not recorded, so a later
// call tries it again.
void watch(ShaderProgram* p, const std::string& path) {
  if (std::find(p->watched.begin(), p->watched.end(), path) != p->watched.end()) return;
  if (shaderWatchPath(path, p)) p->watched.push_back(path);
}

void unwatch_all(ShaderProgram* p) {
  for (const std::string& path : p->watched) shaderUnwatchPath(path, p);
  p->watched.clear();
}

// Only present stages count, so a program without stages reports no error.
uint32_t error_of(const ShaderProgram& p) {
  for (const ShaderStage* s : stages_in_watch_order(p))
    if (s->error) return 1;
  return 0;
}

}  // namespace

void shaderProgramWatchStages(ShaderProgram* program) {
  if (!program) return;
  for (const std::string& f : files_of(*program)) watch(program, f);
}

void shaderProgramRewatch(ShaderProgram* program) {
  if (!program) return;
  unwatch_all(program);  // a new registration takes a fresh baseline of each file
  shaderProgramWatchStages(program);
}

// ---- Program builders -----------------------------------------------------------------------

namespace {

// The stages of one build, before they are given to a program.
struct Build {
  ShaderStagePtr vertex, fragment, compute, geometry;
  std::shared_ptr<ShaderTessellationStages> tessellation;
};

// The vertex stage is always built, even from an empty path. Tessellation is built only when both
// of its paths are given; one alone is ignored.
Build build_stage_files(const std::string& vertex, const std::string& fragment, const std::string& tess_control,
                        const std::string& tess_evaluation, const std::string& geometry,
                        const ShaderDefines& defines) {
  Build b;
  b.vertex = shaderBuildFromFile(vertex, SHADER_STAGE_VERTEX, defines);
  if (!fragment.empty()) b.fragment = shaderBuildFromFile(fragment, SHADER_STAGE_FRAGMENT, defines);
  if (!tess_control.empty() && !tess_evaluation.empty()) {
    b.tessellation = std::make_shared<ShaderTessellationStages>();
    b.tessellation->control = shaderBuildFromFile(tess_control, SHADER_STAGE_TESS_CONTROL, defines);
    b.tessellation->evaluation = shaderBuildFromFile(tess_evaluation, SHADER_STAGE_TESS_EVAL, defines);
  }
  if (!geometry.empty()) b.geometry = shaderBuildFromFile(geometry, SHADER_STAGE_GEOMETRY, defines);
  return b;
}

// Leaves b empty and recomputes error from the installed stages, so the flag always matches them.
void install(ShaderProgram* p, Build&& b) {
  p->vertex = std::move(b.vertex);
  p->fragment = std::move(b.fragment);
  p->compute = std::move(b.compute);
  p->geometry = std::move(b.geometry);
  p->tessellation = std::move(b.tessellation);
  p->error = error_of(*p);
}

// The stages' paths and the defines in name order ("a.vsh a.fsh [LIGHTS=2 SHADOWS=1]"): what
// tells one program or variant from another in the build reports.
std::string describe(const ShaderProgram& p, const ShaderDefines& defines) {
  std::string text;
  for (const ShaderStagePtr* stage : {&p.vertex, &p.fragment, &p.geometry, &p.compute}) {
    if (!*stage) continue;
    if (!text.empty()) text += ' ';
    text += (*stage)->path;
  }
  if (defines.empty()) return text;
  std::vector<std::pair<std::string, std::string>> sorted(defines.begin(), defines.end());
  std::sort(sorted.begin(), sorted.end());
  text += " [";
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i) text += ' ';
    text += sorted[i].first;
    if (sorted[i].first.find("INLINE_") == std::string::npos) text += "=" + sorted[i].second;
  }
  text += ']';
  return text;
}

ShaderProgram* new_program(Build&& b, const ShaderDefines& defines) {
  auto* p = new ShaderProgram();
  p->identifier = next_program_identifier++;
  install(p, std::move(b));
  // Watches are registered only after install, because files_of reads the included lists of the
  // installed stages.
  shaderProgramWatchStages(p);
  p->defines = defines;
  // Each build is counted under its paths and sorted defines, so variants of one program show up
  // separately.
  buildCountProgram(describe(*p, defines));
  return p;
}

}  // namespace

ShaderProgram* shaderProgramFromStageFiles(const std::string& vertex, const std::string& fragment,
                                           const std::string& tess_control, const std::string& tess_evaluation,
                                           const std::string& geometry, const ShaderDefines& defines) {
  return new_program(build_stage_files(vertex, fragment, tess_control, tess_evaluation, geometry, defines), defines);
}

ShaderProgram* shaderProgramFromFiles(const std::string& vertex, const std::string& fragment,
                                      const ShaderDefines& defines) {
  return shaderProgramFromStageFiles(vertex, fragment, std::string(), std::string(), std::string(), defines);
}

ShaderProgram* shaderProgramFromText(const std::string& name, const std::string& vertex_text,
                                     const std::string& fragment_text, const ShaderDefines& defines) {
  Build b;
  b.vertex = shaderBuildGenericFromString(name, vertex_text, SHADER_STAGE_VERTEX, defines);
  b.fragment = shaderBuildGenericFromString(name, fragment_text, SHADER_STAGE_FRAGMENT, defines);
  return new_program(std::move(b), defines);
}

ShaderProgram* shaderProgramCompute(const std::string& path, const ShaderDefines& defines) {
  Build b;
  b.compute = shaderBuildFromFile(path, SHADER_STAGE_COMPUTE, defines);
  return new_program(std::move(b), defines);
}

// ---- Clone and release ----------------------------------------------------------------------

ShaderProgram* shaderProgramClone(const ShaderProgram* program) {
  if (!program) return nullptr;
  // The copy shares the original's stage objects. Its watched list is emptied because those
  // registrations name the original pointer; the clone has none until it is watched itself.
  auto* clone = new ShaderProgram(*program);
  clone->watched.clear();
  return clone;
}

void shaderProgramUnwatch(ShaderProgram* program) {
  if (program) unwatch_all(program);
}

void shaderProgramRelease(ShaderProgram* program) {
  if (!program) return;
  // Registrations go before the delete, so none is left naming the freed program.
  unwatch_all(program);
  delete program;
}

// ---- Reload ---------------------------------------------------------------------------------

// The program takes the stages, identifier and error flag of a new build (its watches stay).
static void take_stages(ShaderProgram& p, const ShaderProgram& built) {
  p.vertex = built.vertex;
  p.fragment = built.fragment;
  p.compute = built.compute;
  p.geometry = built.geometry;
  p.tessellation = built.tessellation;
  p.identifier = built.identifier;
  p.error = built.error;
}

bool shaderReloadProgram(ShaderProgram* program) {
  if (!program) return false;
  ShaderProgram& p = *program;
  Build b;
  // A graphics program rebuilds only when it has both vertex and fragment stages. Any other
  // program without compute is left unchanged and reports its current error state.
  if (p.vertex && p.fragment) {
    b.vertex = rebuild_stage(*p.vertex, p.defines);
    b.fragment = rebuild_stage(*p.fragment, p.defines);
    if (p.tessellation) {
      b.tessellation = std::make_shared<ShaderTessellationStages>();
      // Control and evaluation are dereferenced without a check, since a tessellation set built
      // here always holds both.
      b.tessellation->control = rebuild_stage(*p.tessellation->control, p.defines);
      b.tessellation->evaluation = rebuild_stage(*p.tessellation->evaluation, p.defines);
    }
    if (p.geometry) b.geometry = rebuild_stage(*p.geometry, p.defines);
  } else if (p.compute) {
    b.compute = rebuild_stage(*p.compute, p.defines);
  } else {
    return p.error == 0;
  }

  // It is a local object that is never watched. Stages not taken by take_stages are released when
  // it goes out of scope.
  ShaderProgram built;  // the new build, never registered anywhere
  built.identifier = next_program_identifier++;
  install(&built, std::move(b));
  buildCountProgram(describe(built, p.defines));

  std::string paths;
  if (built.fragment) paths = built.vertex->path + " " + built.fragment->path;
  else if (built.compute) paths = built.compute->path;

  const std::vector<std::string> files = files_of(built);
  if (built.error == 0) {
    LOG_INFO("Replacing shader id %d with %d", int(p.identifier), int(built.identifier));
    // Drop the watches the new build no longer needs; keep the others (and their baselines).
    for (auto it = p.watched.begin(); it != p.watched.end();) {
      if (std::find(files.begin(), files.end(), *it) == files.end()) {
        shaderUnwatchPath(*it, &p);
        it = p.watched.erase(it);
      } else {
        ++it;
      }
    }
    take_stages(p, built);
    for (const std::string& f : files) watch(&p, f);
    ui_event_log_append(event_log(), paths.empty() ? std::string("Shader reloaded successfully\n")
                                                   : "Shader reloaded successfully: " + paths + "\n");
    return true;
  }

  LOG_INFO("Replacing resource for shader id %d with %d. Keeping old shader running", int(p.identifier),
           int(built.identifier));
  // Whether the previous build was good decides which stages stay.
  if (p.error == 0) {
    // The last good build keeps running; its stages (shared with clones) stay as they are.
    LOG_ERROR("Shader rebuild failed, the previous version keeps running: <%s>", paths.c_str());
    ui_event_log_append(event_log(), "Shader reload failed, the previous version keeps running: " + paths + "\n");
  } else {
    // Nothing good to keep: take the new failed stages, so their messages are the current ones.
    LOG_ERROR("Shader rebuild failed: <%s>", paths.c_str());
    ui_event_log_append(event_log(), "Shader reload failed: " + paths + "\n");
    take_stages(p, built);
  }
  // Watch the new build's files as well as the old ones, so the fix is seen wherever it lands.
  for (const std::string& f : files) watch(&p, f);
  return false;
}

void shaderReloadCallback(ResourceWatch* watch, void* program) {
  (void)watch;
  shaderReloadProgram(static_cast<ShaderProgram*>(program));
}
