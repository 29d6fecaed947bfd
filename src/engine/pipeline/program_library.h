#pragma once
// The process's shared shader programs: one program per set of stage files and defines, built on
// its first request (or by a prewarm from a list) and kept for the run.
//
// Passes, nodes and materials ask the library for the program they draw or dispatch with instead
// of keeping one of their own: two requests with the same files and defines (in any order) get the
// same program, so every holder of a shared program is the library. Programs stay watched: an edit
// of a stage file or an include rebuilds them in place (shaderReloadProgram keeps the pointer), and
// a failed build stays in the library, failed, until an edit or programLibraryRetry builds it
// again. Callers never edit a library program's defines and never release one:
// programLibraryReleaseAll frees them all at shutdown and at the end of a test run.
//
// Programs a node builds from a user's text are the node's own (they change with the text) and do
// not come here. Main thread only.
#include <cstddef>
#include <string>
#include <vector>

#include "engine/shaders/shader.h"

// The stage files and defines of one program. A non-empty `compute` makes a compute program (the
// other paths are then ignored); a non-empty `textName` a vertex and fragment program from the
// engine's own texts `vertexText` and `fragmentText` (shaderProgramFromText); otherwise the
// graphics stages as shaderProgramFromStageFiles takes them.
struct ProgramDesc {
  std::string vertex;
  std::string fragment;
  std::string geometry;
  std::string tessControl;
  std::string tessEvaluation;
  std::string compute;
  std::string textName;
  std::string vertexText;
  std::string fragmentText;
  ShaderDefines defines;
};

ProgramDesc programDescCompute(const std::string& path, const ShaderDefines& defines = {});
ProgramDesc programDescGraphics(const std::string& vertex, const std::string& fragment,
                                const ShaderDefines& defines = {}, const std::string& geometry = {});

// The program for `desc` under the current asset folder: the one built before, or a new build
// (failed ones have error 1). Never null.
ShaderProgram* programLibraryGet(const ProgramDesc& desc);
ShaderProgram* programLibraryCompute(const std::string& path, const ShaderDefines& defines = {});
ShaderProgram* programLibraryGraphics(const std::string& vertex, const std::string& fragment,
                                      const ShaderDefines& defines = {}, const std::string& geometry = {});
// A program from texts the engine holds (never a user's: those stay their node's own).
ShaderProgram* programLibraryText(const std::string& name, const std::string& vertexText,
                                  const std::string& fragmentText, const ShaderDefines& defines = {});

// Builds every program of the list that is not built yet (what start-up and the renderer's
// creation call before the first frame).
void programLibraryPrewarm(const std::vector<ProgramDesc>& list);

// Builds a library program again, in place, when its last build failed (a fixed file that no
// watch saw change). True when the program is usable afterwards.
bool programLibraryRetry(ShaderProgram* program);

// True when the program is one of the library's.
bool programLibraryHolds(const ShaderProgram* program);
// Programs in the library.
size_t programLibraryCount();

// Frees every program of the library (watches included) and empties it; the next request builds
// again. Call it with no frame in flight that names one of them: at shutdown, at a test run's end.
void programLibraryReleaseAll();
