/*
 * Runs the export prompt as a three-state machine (Closed, Editing, ConfirmOverwrite) over one
 * ExportPrompt record. exportCheckPath refuses a path first by its text (empty, absolute, a ".."
 * part, a final separator), then by where it really leads on disk. exportPromptSubmit writes a new
 * file at once or moves to ConfirmOverwrite, whose answer checks the path again before writing.
 * exportPromptDraw calls the same steps from the modal window each frame. exportPromptInstall
 * routes the material nodes' export requests into editorExportPrompt.
 */
#include "editor/export_prompt.h"

#include <imgui.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/core/data.h"
#include "engine/core/log.h"
#include "fx/scene/materialnode.h"

namespace fs = std::filesystem;

ExportPrompt editorExportPrompt;

namespace {
bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Either separator at the start counts, so "/a" and "\a" are absolute; "C:a" is too, but "1:a" is
// not.
bool looksAbsolute(const std::string& path) {
  if (path.empty()) return false;
  if (isSeparator(path[0])) return true;
  // A drive prefix ("C:") is absolute on the machines the show files also travel to.
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// Splits on both separators and is true only for a part that is exactly "..": "a/../b" is true,
// while "a..b" and "..." are false. The loop runs while start <= size, so the empty part after a
// final separator is visited too.
bool hasParentPart(const std::string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

// True when `inner` is `outer` or lies below it (both canonical).
bool isWithin(const fs::path& inner, const fs::path& outer) {
  // Every part of outer must match inner in turn, and inner may have more parts after that: outer
  // "/assets/" with inner "/assets/m/x" is true, while "/assetsX/m" fails at its second part.
  auto o = outer.begin(), i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // the empty part after a final separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// Leaves fullPath empty and exists false, so a refused check never carries a path to write.
ExportPathCheck refuse(ExportPathProblem problem, std::string message) {
  ExportPathCheck check;
  check.problem = problem;
  check.message = std::move(message);
  return check;
}

// On failure the prompt goes back to Editing with its path and text kept, so the user can change
// the path and submit again. Only success closes the prompt and records the full path in written.
ExportStep write(ExportPrompt& prompt, const std::string& fullPath) {
  const DataSaveResult saved = dataSaveFile(fullPath, prompt.text);
  if (!saved.ok()) {
    LOG_ERROR("Export to <%s> failed: %s", fullPath.c_str(), saved.reason.c_str());
    prompt.message = "Could not write " + prompt.path + ": " + saved.reason;
    prompt.state = ExportPrompt::State::Editing;
    return ExportStep::WriteFailed;
  }
  if (!saved.aside.empty())
    LOG_WARN("Moved <%s>, which failed to load, aside to <%s>", fullPath.c_str(), saved.aside.c_str());
  LOG_INFO("Exported <%s> to <%s>", prompt.title.c_str(), fullPath.c_str());
  prompt.written = fullPath;
  prompt.message.clear();
  prompt.state = ExportPrompt::State::Closed;
  return ExportStep::Written;
}

// The node's name goes into the window title, and its proposed path fills the field.
void openFromMaterialNode(const MaterialExportRequest& request) {
  exportPromptOpen(editorExportPrompt, "Export " + request.nodeName + " to JSON", "Material Files(*.mat.json)",
                   request.proposedPath, request.text);
}
}  // namespace

ExportPathCheck exportCheckPath(const std::string& relative) {
  if (relative.empty()) return refuse(ExportPathProblem::Empty, "Type a file name, relative to the assets folder.");
  if (looksAbsolute(relative))
    return refuse(ExportPathProblem::Absolute,
                  "\"" + relative + "\" is an absolute path; give the path relative to the assets folder.");
  if (hasParentPart(relative))
    return refuse(ExportPathProblem::Escapes, "\"" + relative + "\" leaves the assets folder (\"..\").");
  if (isSeparator(relative.back()))
    return refuse(ExportPathProblem::Folder, "\"" + relative + "\" names a folder, not a file.");

  // The text checks above have passed, so dataFullPath only ever sees a relative path with no ".."
  // part.
  const std::string full = dataFullPath(relative);
  std::error_code ec;
  // Links inside the assets folder may point anywhere: compare where the path really leads.
  const fs::path base = fs::weakly_canonical(fs::path(dataFullPath("")), ec);
  const fs::path target = fs::weakly_canonical(fs::path(full), ec);
  if (ec || !isWithin(target, base))
    return refuse(ExportPathProblem::Escapes, "\"" + relative + "\" leads out of the assets folder.");
  // A missing file is not an error here: its status reads as not found, so the check passes and
  // exists stays false.
  const fs::file_status status = fs::status(full, ec);
  if (fs::is_directory(status))
    return refuse(ExportPathProblem::Folder, "\"" + relative + "\" names a folder, not a file.");
  // Neither read nor written over: opening a FIFO would wait for a writer, and a save would put
  // a file in place of whatever the user keeps there.
  if (fs::exists(status) && !fs::is_regular_file(status))
    return refuse(ExportPathProblem::NotAFile, "\"" + relative + "\" is not a regular file.");
  const fs::path folder = fs::path(full).parent_path();
  // Only the folder's presence is checked; no folder is created.
  if (!folder.empty() && !fs::is_directory(folder, ec))
    return refuse(ExportPathProblem::NoFolder,
                  "The folder \"" + fs::path(relative).parent_path().generic_string() + "\" does not exist.");

  ExportPathCheck check;
  check.fullPath = full;
  check.exists = fs::exists(status);
  return check;
}

// Reopening while already open replaces the title, path and text, and puts the prompt back to
// Editing. written is left as it was.
void exportPromptOpen(ExportPrompt& prompt, const std::string& title, const std::string& filter,
                      const std::string& proposedPath, const std::string& text) {
  prompt.state = ExportPrompt::State::Editing;
  prompt.title = title;
  prompt.filter = filter;
  prompt.path = proposedPath;
  prompt.text = text;
  prompt.message.clear();
}

ExportStep exportPromptSubmit(ExportPrompt& prompt) {
  if (prompt.state != ExportPrompt::State::Editing) return ExportStep::Ignored;
  const ExportPathCheck check = exportCheckPath(prompt.path);
  if (check.problem != ExportPathProblem::None) {
    prompt.message = check.message;
    return ExportStep::Refused;
  }
  if (check.exists) {
    // This message is the question the ConfirmOverwrite branch of the window shows.
    prompt.message = "\"" + prompt.path + "\" exists. Overwrite it?";
    prompt.state = ExportPrompt::State::ConfirmOverwrite;
    return ExportStep::AskOverwrite;
  }
  return write(prompt, check.fullPath);
}

ExportStep exportPromptAnswerOverwrite(ExportPrompt& prompt, bool overwrite) {
  if (prompt.state != ExportPrompt::State::ConfirmOverwrite) return ExportStep::Ignored;
  if (!overwrite) {
    prompt.message.clear();
    prompt.state = ExportPrompt::State::Editing;
    return ExportStep::Kept;
  }
  // Checked again: the answer may come a while after the question.
  const ExportPathCheck check = exportCheckPath(prompt.path);
  if (check.problem != ExportPathProblem::None) {
    prompt.message = check.message;
    prompt.state = ExportPrompt::State::Editing;
    return ExportStep::Refused;
  }
  return write(prompt, check.fullPath);
}

// The path and written are kept; the text to write is dropped.
ExportStep exportPromptCancel(ExportPrompt& prompt) {
  if (prompt.state == ExportPrompt::State::Closed) return ExportStep::Ignored;
  prompt.state = ExportPrompt::State::Closed;
  prompt.message.clear();
  prompt.text.clear();
  return ExportStep::Cancelled;
}

void exportPromptDraw(ExportPrompt& prompt) {
  if (prompt.state == ExportPrompt::State::Closed) return;
  // One window id whatever the title shows, so a second export reuses it.
  const std::string id = prompt.title + "###export-prompt";
  // Called every frame while the prompt is not Closed, so the popup is opened again if it is not
  // already open.
  if (!ImGui::IsPopupOpen(id.c_str())) ImGui::OpenPopup(id.c_str());
  bool open = true;
  // False when the user closes the modal from its title bar, which sets open to false; that counts
  // as a cancel.
  if (!ImGui::BeginPopupModal(id.c_str(), &open, ImGuiWindowFlags_AlwaysAutoResize)) {
    if (!open) exportPromptCancel(prompt);
    return;
  }
  if (prompt.state == ExportPrompt::State::Editing) {
    // Zeroed, and strncpy copies at most kDataMaxPath bytes, so the last byte stays the
    // terminator. A longer path is cut short in the field and stored back that way.
    char field[kDataMaxPath + 1] = {};
    std::strncpy(field, prompt.path.c_str(), kDataMaxPath);
    ImGui::TextUnformatted("Path relative to the assets folder:");
    ImGui::SetNextItemWidth(480.0f);
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    const bool entered = ImGui::InputText("##path", field, sizeof(field), ImGuiInputTextFlags_EnterReturnsTrue);
    prompt.path = field;
    if (!prompt.filter.empty()) ImGui::TextDisabled("%s", prompt.filter.c_str());
    if (!prompt.message.empty()) ImGui::TextColored(ImVec4(1.0f, 0.4f, 0.3f, 1.0f), "%s", prompt.message.c_str());
    // Pressing Enter in the field submits just like the Save button.
    if (ImGui::Button("Save") || entered) exportPromptSubmit(prompt);
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) exportPromptCancel(prompt);
  } else if (prompt.state == ExportPrompt::State::ConfirmOverwrite) {
    ImGui::TextUnformatted(prompt.message.c_str());
    if (ImGui::Button("Overwrite")) exportPromptAnswerOverwrite(prompt, true);
    ImGui::SameLine();
    if (ImGui::Button("Keep the file")) exportPromptAnswerOverwrite(prompt, false);
  }
  if (!open) exportPromptCancel(prompt);
  // Any step above may have closed the prompt; the popup is closed here, before EndPopup.
  if (prompt.state == ExportPrompt::State::Closed) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void exportPromptInstall() { materialnodeSetExportSink(&openFromMaterialNode); }
