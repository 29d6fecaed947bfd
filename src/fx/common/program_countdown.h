#pragma once
// The program countdown of the nodes whose shader is a text the user types (the custom post
// effect, and the custom texture generator and processor that follow it). Typing in the text
// editor reaches the node at every keystroke; building a program per keystroke would stall the
// frame each time, so an edit only starts a count of frames and the build happens once the text
// has been left alone for kProgramRebuildDelay calls of the node's frame step.
//
// The countdown is an int member of the node: 1 at creation (the first step builds), 0 once
// built, n > 1 while an edit waits. A failed build is kept (its error flag set) and is not
// retried until the text is edited again. Main thread only.

// The count an edit of the program text starts.
inline constexpr int kProgramRebuildDelay = 50;

// An edit of the program text: the build waits for kProgramRebuildDelay further steps, counted
// anew from each edit. With `keepDueBuild` a build already due (countdown 1: a new node that has
// not stepped yet) stays due, so an edit never delays a node's first build.
void programCountdownEdited(int& countdown, bool keepDueBuild = false);

// One frame step of the node: true when the node builds its program now (the countdown is 1, or
// there is no program yet); the countdown is then 0. Otherwise a waiting count goes down by one.
bool programCountdownStep(int& countdown, bool hasProgram);

class EngineComponent;
struct ShaderProgram;

// True when the build gave a program without its error flag: what a node's "Compiled shader"
// line may say; a failed build is logged as failed.
bool programBuilt(const ShaderProgram* program);

// Marks a node whose typed program did not build (no program, or its error flag set) with an
// error status carrying the shader build messages, so the node editor shows it on the node.
// Called every frame step while the failure lasts (the editor forgets statuses each frame); a
// program that built says nothing.
void programReportBuildStatus(EngineComponent* component, const ShaderProgram* program);
