// The "Sequencer" window and the drawing of the timeline's component rows.
//
// Sections:
//   row drawing - legend lines with their switches, keys, key selection, drag and Delete
//   the window  - the two lines of controls, the widget, selection change, key stepping
#include "editor/windows/sequencer_window.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "editor/layout.h"
#include "editor/widgets/im_sequencer.h"
#include "engine/core/data.h"
#include "engine/core/timer.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/project.h"
#include "sequencer/sequencer.h"

#include <imgui_stdlib.h>

bool sequencerWindowOpen = true;

namespace {

constexpr float kLineHeight = 14.0f;
constexpr float kGap = 50.0f;

std::vector<Sequencer::DrawnKeyRow> g_drawnRows;

bool isSelected(const Sequence& seq, Cvar* cvar, int frame) {
  for (const SelectedKeyframe& k : seq.selectedKeyframes)
    if (k.cvar == cvar && k.frame == frame) return true;
  return false;
}

// The keyed variables of a component row, depth first: each owns one line.
std::vector<Cvar*> keyedCvars(const SequenceItem* row) {
  std::vector<Cvar*> keyed;
  if (!row || !row->component) return keyed;
  for (Cvar* cvar : CvarTreeCollectCvars(row->component->GetCvarTree(), -1))
    if (Sequencer::HasKeyframes(cvar)) keyed.push_back(cvar);
  return keyed;
}

bool mouseIn(const ImVec2& a, const ImVec2& b) {
  const ImVec2 m = ImGui::GetIO().MousePos;
  return m.x >= a.x && m.x < b.x && m.y >= a.y && m.y < b.y;
}

// A 10-pixel switch: true when clicked while hovered; its tooltip while the mouse is over it.
bool legendSwitch(const ImVec2& a, const ImVec2& b, bool hovered, const char* tooltip) {
  if (!hovered || !mouseIn(a, b)) return false;
  ImGui::SetTooltip("%s", tooltip);
  return ImGui::IsMouseClicked(0);
}

void DrawTrackLegend(Cvar* cvar, KeyframeTrack& track, ImDrawList* drawList, const ImRect& lr, int line, bool hovered) {
  const float y0 = lr.Min.y + kLineHeight * float(line);
  const char* name = cvar->name.c_str();
  const float textWidth = ImGui::CalcTextSize(name).x;
  const float x = lr.Max.x - 120.0f - textWidth;
  const uint32_t color = track.highlighted ? 0xFFFFFFFF : 0x80FFFFFF;
  drawList->AddText(ImVec2(x, y0), color, name);
  const float b = x + textWidth + 10.0f;
  const bool rotation = cvar->name == "rotation" || cvar->name == "Rotation";

  // Switches first: a click on one also toggles the line's highlight below.
  const ImVec2 evalMin(b, y0 + 2), evalMax(b + 10, y0 + 12);
  if (track.active) drawList->AddRectFilled(evalMin, evalMax, 0xFFFFFFFF);
  else drawList->AddRect(evalMin, evalMax, 0xFFFFFFFF);
  if (legendSwitch(evalMin, evalMax, hovered,
                   track.active ? "Value Evaluation: Enabled" : "Value Evaluation: Disabled"))
    track.active = !track.active;

  const ImVec2 interpMin(b + 15, y0 + 2), interpMax(b + 25, y0 + 12);
  const char* interpTip = "Interpolation: None";
  if (track.interpolated) {
    drawList->AddRectFilled(interpMin, interpMax, 0xFF00FF00);
    interpTip = "Interpolation: Spline";
  } else if (track.linear) {
    drawList->AddRectFilled(interpMin, interpMax, 0xFF0000FF);
    interpTip = "Interpolation: Linear";
  } else {
    drawList->AddRect(interpMin, interpMax, 0xFFFFFFFF);
  }
  if (legendSwitch(interpMin, interpMax, hovered, interpTip)) {
    // none -> spline -> linear -> none
    if (track.interpolated) {
      track.interpolated = false;
      track.linear = true;
    } else if (track.linear) {
      track.linear = false;
    } else {
      track.interpolated = true;
      track.linear = false;
    }
  }

  if (rotation) {
    const ImVec2 centre(b + 35, y0 + 7);
    if (track.spherical) {
      drawList->PathArcTo(centre, 5.0f, 0.0f, 7.0f * IM_PI / 4.0f, 7);
      drawList->PathFillConvex(0xFF00FF00);
    } else {
      drawList->PathArcTo(centre, 4.5f, 0.0f, 7.0f * IM_PI / 4.0f, 7);
      drawList->PathStroke(0xFF00FF00, 0, 1.0f);
    }
    if (legendSwitch(ImVec2(b + 30, y0 + 2), ImVec2(b + 40, y0 + 12), hovered,
                     track.spherical ? "Spherical: Enabled" : "Spherical: Disabled"))
      track.spherical = !track.spherical;
  }

  char value[64] = "";
  if (cvar->type == CvarTypeFloat) std::snprintf(value, sizeof value, "[%.3f]", double(cvar->value[0]));
  if (cvar->type == CvarTypeBool) std::snprintf(value, sizeof value, "[%s]", cvar->value[0] > 0.5f ? "On" : "Off");
  if (value[0]) drawList->AddText(ImVec2(b + (rotation ? 45.0f : 30.0f), y0), color, value);

  if (hovered && ImGui::IsMouseClicked(0) && mouseIn(ImVec2(x, y0), ImVec2(lr.Max.x, y0 + kLineHeight)))
    track.highlighted = !track.highlighted;
}

}  // namespace

float Sequencer::KeyframeX(const ImRect& rc, int frame, int frameCount) {
  return rc.Min.x + (rc.Max.x - rc.Min.x) * float(frame) / float(std::max(frameCount, 1));
}

const std::vector<Sequencer::DrawnKeyRow>& Sequencer::LastDrawnKeyRows() { return g_drawnRows; }

namespace {

// ---- row drawing -------------------------------------------------------------------------------

class RowDrawer final : public SequenceRowDrawer {
 public:
  void BeginCustomDraw(Sequence& seq, ImDrawList*, const ImRect&, bool) override {
    g_drawnRows.clear();
    keyHit_ = false;
    if (ImGui::IsMouseClicked(0) && !ImGui::GetIO().KeyCtrl && !ImGui::GetIO().KeyShift)
      seq.clearSelectionPending = true;
  }

  void CustomDraw(Sequence& seq, int index, ImDrawList* drawList, const ImRect& rc, const ImRect& legend,
                  const ImRect& clip, const ImRect& legendClip, bool hovered) override {
    if (index < 0 || index >= int(seq.rows.size()) || !seq.rows[size_t(index)]->component) return;
    g_drawnRows.push_back({index, rc});
    const std::vector<Cvar*> keyed = keyedCvars(seq.rows[size_t(index)]);
    ImGuiIO& io = ImGui::GetIO();

    // Legend.
    drawList->PushClipRect(legendClip.Min, legendClip.Max, true);
    for (size_t n = 0; n < keyed.size(); ++n)
      DrawTrackLegend(keyed[n], Sequencer::GetTrack(keyed[n]), drawList, legend, int(n), hovered);
    drawList->PopClipRect();

    // Keys.
    drawList->PushClipRect(clip.Min, clip.Max, true);
    for (size_t n = 0; n < keyed.size(); ++n) DrawTrackKeyframes(seq, keyed[n], drawList, rc, int(n), hovered);
    drawList->PopClipRect();

    // Delete removes every selected key.
    if (hovered && rc.Contains(io.MousePos) && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Delete), true) &&
        !seq.selectedKeyframes.empty()) {
      for (const SelectedKeyframe& k : seq.selectedKeyframes) {
        if (!Sequencer::HasKeyframes(k.cvar)) continue;
        std::vector<Keyframe>& keys = Sequencer::GetTrack(k.cvar).keys;
        std::erase_if(keys, [&](const Keyframe& key) { return key.frame == k.frame; });
      }
      seq.selectedKeyframes.clear();
    }

    // Dragging the selected keys.
    if (!io.MouseDown[0]) {
      seq.draggingKeyframes = false;
    } else if (keyHit_) {
      const ImVec2 drag = ImGui::GetMouseDragDelta(0, 0.0f);
      if (drag.x * drag.x + drag.y * drag.y >= 0.01f) seq.draggingKeyframes = true;
    }
    if (seq.draggingKeyframes && hovered && !seq.selectedKeyframes.empty() &&
        std::fabs(io.MousePos.x - seq.dragAnchor[0]) > 2.0f && rc.GetWidth() > 0) {
      const float width = rc.Max.x - rc.Min.x;
      const int now = int((io.MousePos.x - rc.Min.x) / width * float(seq.frameCount));
      const int before = int((seq.dragAnchor[0] - rc.Min.x) / width * float(seq.frameCount));
      if (now != before) {
        moveSelected(seq, now - before);
        seq.dragAnchor[0] = io.MousePos.x;
        seq.dragAnchor[1] = io.MousePos.y;
      }
    }
    // The drawing cursor back at the row's start.
    ImGui::SetCursorScreenPos(rc.Min);
  }

  void CustomDrawCompact(Sequence& seq, int index, ImDrawList* drawList, const ImRect& rc, const ImRect& clip,
                         bool) override {
    if (index < 0 || index >= int(seq.rows.size())) return;
    const SequenceItem* row = seq.rows[size_t(index)];
    if (!row->component) return;
    drawList->PushClipRect(clip.Min, clip.Max, true);
    for (Cvar* cvar : keyedCvars(row)) {
      for (const Keyframe& key : Sequencer::GetTrack(cvar).keys) {
        const bool inRange = std::any_of(row->ranges.begin(), row->ranges.end(), [&](const FrameRange& r) {
          return r.start <= key.frame && key.frame <= r.end;
        });
        if (!inRange) continue;
        const float x = Sequencer::KeyframeX(rc, key.frame, seq.frameCount);
        drawList->AddLine(ImVec2(x, rc.Min.y + 6), ImVec2(x, rc.Max.y - 4), 0xAA000000, 4.0f);
      }
    }
    drawList->PopClipRect();
  }

  void EndCustomDraw(Sequence& seq, ImDrawList*, const ImRect&, bool) override {
    if (seq.clearSelectionPending) seq.selectedKeyframes.clear();
    seq.clearSelectionPending = false;
  }

 private:
  void DrawTrackKeyframes(Sequence& seq, Cvar* cvar, ImDrawList* drawList, const ImRect& rc, int line, bool hovered) {
    ImGuiIO& io = ImGui::GetIO();
    const float y0 = rc.Min.y + kLineHeight * float(line);
    for (const Keyframe& key : Sequencer::GetTrack(cvar).keys) {
      const float x = Sequencer::KeyframeX(rc, key.frame, seq.frameCount);
      const bool selected = isSelected(seq, cvar, key.frame);
      drawList->AddLine(ImVec2(x, y0), ImVec2(x, y0 + kLineHeight), selected ? 0xFF64C8FF : 0xC8000000, 4.0f);
      if (!hovered || !ImGui::IsMouseClicked(0) || !mouseIn(ImVec2(x - 2, y0), ImVec2(x + 6, y0 + kLineHeight)))
        continue;
      keyHit_ = true;
      seq.clearSelectionPending = false;
      if (!io.KeyCtrl && !io.KeyShift) {
        seq.selectedKeyframes = {{cvar, key.frame}};
      } else if (io.KeyCtrl && !io.KeyShift) {
        auto it = std::find_if(seq.selectedKeyframes.begin(), seq.selectedKeyframes.end(),
                               [&](const SelectedKeyframe& k) { return k.cvar == cvar && k.frame == key.frame; });
        if (it != seq.selectedKeyframes.end()) seq.selectedKeyframes.erase(it);
        else seq.selectedKeyframes.push_back({cvar, key.frame});
      }
      seq.dragAnchor[0] = io.MousePos.x;
      seq.dragAnchor[1] = io.MousePos.y;
      if (!io.KeyCtrl) seq.draggingKeyframes = true;
    }
  }

  // Every selected key moves by delta unless an unmoving key of its track holds the target
  // frame. Selected keys move together, so only keys that stay can block: a key blocked by one
  // that stays stays too, whatever order the keys were selected in.
  static void moveSelected(Sequence& seq, int delta) {
    std::vector<SelectedKeyframe>& selection = seq.selectedKeyframes;
    std::vector<bool> moving(selection.size(), true);
    for (size_t i = 0; i < selection.size(); ++i)
      if (!Sequencer::HasKeyframes(selection[i].cvar)) moving[i] = false;
    auto movingKey = [&](Cvar* cvar, int frame) {
      for (size_t i = 0; i < selection.size(); ++i)
        if (moving[i] && selection[i].cvar == cvar && selection[i].frame == frame) return true;
      return false;
    };
    for (bool changed = true; changed;) {
      changed = false;
      for (size_t i = 0; i < selection.size(); ++i) {
        if (!moving[i]) continue;
        const int target = selection[i].frame + delta;
        for (const Keyframe& key : Sequencer::GetTrack(selection[i].cvar).keys) {
          if (key.frame == target && !movingKey(selection[i].cvar, key.frame)) {
            moving[i] = false;
            changed = true;
            break;
          }
        }
      }
    }
    std::vector<Cvar*> moved;
    // Frames are rewritten from the old ones: collect the keys first, then move them.
    std::vector<Keyframe*> keys(selection.size(), nullptr);
    for (size_t i = 0; i < selection.size(); ++i) {
      if (!moving[i]) continue;
      for (Keyframe& key : Sequencer::GetTrack(selection[i].cvar).keys)
        if (key.frame == selection[i].frame) keys[i] = &key;
    }
    for (size_t i = 0; i < selection.size(); ++i) {
      if (!keys[i]) continue;
      keys[i]->frame += delta;
      selection[i].frame += delta;
      if (std::find(moved.begin(), moved.end(), selection[i].cvar) == moved.end()) moved.push_back(selection[i].cvar);
    }
    for (Cvar* cvar : moved) {
      std::vector<Keyframe>& k = Sequencer::GetTrack(cvar).keys;
      std::stable_sort(k.begin(), k.end(), [](const Keyframe& a, const Keyframe& b) { return a.frame < b.frame; });
    }
  }

  bool keyHit_ = false;
};

RowDrawer g_rowDrawer;

// "Sequencer" project rows and their records.
Project* rowProject(const Sequence& seq, int row) {
  if (row < 0 || row >= int(seq.rows.size())) return nullptr;
  return seq.rows[size_t(row)]->project;
}

bool inputInt(const char* label, int* value) {
  ImGui::SetNextItemWidth(100);
  return ImGui::InputInt(label, value, 1, 100);
}

void saveEveryProject(Sequence& seq) {
  Project* before = currentProject;
  const std::vector<Project*> projects = projectList;
  for (Project* p : projects) {
    projectMakeCurrent(p);
    seq.RebuildRows(p);
    SequencerManager::Save(dataFullPath(fmt::format("{0}/sequencer.json", p->path)));
  }
  projectMakeCurrent(before);
  seq.RebuildRows(before);
}

// The controls of both lines flow: a control that would cross the window's right edge starts a
// new line, so every one of them stays within reach however narrow the window is. "gap" is
// empty space before a control on the same line. A control shown only in some states keeps its
// room while hidden, and a text that changes keeps a room as wide as it can grow: the lines wrap
// the same in every state, so neither a control nor the timeline below moves under the pointer.
bool checkbox(UiFlow& flow, const char* label, bool* value, float gap = 0.0f) {
  flow.next(UiFlow::checkboxWidth(label), gap);
  return ImGui::Checkbox(label, value);
}
bool checkboxIf(UiFlow& flow, bool shown, const char* label, bool* value, float gap = 0.0f) {
  if (shown) return checkbox(flow, label, value, gap);
  flow.room(UiFlow::checkboxWidth(label), gap);
  return false;
}
bool flowInputInt(UiFlow& flow, const char* label, int* value, float gap = 0.0f) {
  flow.next(UiFlow::labelledWidth(100, label), gap);
  return inputInt(label, value);
}
// The text in a room as wide as `widest` formats (a sample of its longest form).
template <class... Args>
void flowText(UiFlow& flow, float gap, const char* widest, const char* format, Args... args) {
  char text[256];
  std::snprintf(text, sizeof text, format, args...);
  flow.text(text, UiFlow::textWidth(widest), gap);
}
bool fixedButton(UiFlow& flow, const char* label, float width, float gap = 0.0f) {
  flow.next(width, gap);
  return ImGui::Button(label, ImVec2(width, 0));
}

// The widest "[name]" any project of the run gives.
float projectNameRoom() {
  float widest = 0.0f;
  for (const Project* p : projectList)
    if (p) widest = std::max(widest, UiFlow::textWidth(("[" + p->name + "]").c_str()));
  return widest;
}

// The first line: file, length, switches and time.
void firstLine(Sequence& seq) {
  UiFlow flow;
  if (flow.button("Save")) saveEveryProject(seq);
  if (flowInputInt(flow, "Frame Count", &seq.frameCount)) seq.frameCount = std::max(seq.frameCount, 1);
  checkbox(flow, "Export Time To Global", &seq.export_time_to_global, kGap);
  checkbox(flow, "Export Variables", &export_variables);
  checkbox(flow, "Print Debug Variables", &seq.printDebugVariables, kGap);
  checkbox(flow, "Auto Keyframes", &autoKeyframes, kGap);
  if (flow.button("ResetTime")) System::Timer::timerStart();
  flowText(flow, kGap, "Global Time:00000.000 [Paused]", "Global Time:%.3f %s",
           double(System::Timer::timerGetTime(1.0f)), System::Timer::timeSource.paused ? "[Paused]" : "");
}

// The second line: ranges, cursor, loop and music.
void secondLine(Sequence& seq) {
  UiFlow flow;
  checkbox(flow, "Preview Selected Project", &previewSelectedProject);
  Project* selected = rowProject(seq, seq.selectedRow);
  SequenceItem* record = selected ? seq.FindOrAddProjectItem(selected) : nullptr;
  flow.text(selected ? ("[" + selected->name + "]").c_str() : "", projectNameRoom());
  if (flow.buttonIf(selected != nullptr, "Add Range", kGap)) {
    const std::vector<FrameRange>& own = seq.rows[size_t(seq.selectedRow)]->ranges;
    if (seq.selectedRange >= 0 && seq.selectedRange < int(own.size())) {
      const FrameRange r = own[size_t(seq.selectedRange)];
      record->ranges.push_back({r.end + 100, 2 * r.end - r.start + 100});
    } else {
      record->ranges.push_back({0, 3000});
    }
  }
  if (flow.buttonIf(record && seq.selectedRange != -1 && record->ranges.size() > 1, "Delete Range")) {
    if (seq.selectedRange >= 0 && seq.selectedRange < int(record->ranges.size()))
      record->ranges.erase(record->ranges.begin() + seq.selectedRange);
    seq.selectedRange = 0;
  }
  const int s = seq.currentFrame / seq.framesPerSecond;
  flowText(flow, kGap, "Current Frame:0000000 [000:00]", "Current Frame:%d [%d:%02d]", seq.currentFrame, s / 60,
           s % 60);
  if (flow.button("<")) seq.currentFrame = std::max(seq.currentFrame - 1, 0);
  if (flow.button(">")) seq.currentFrame += 1;
  if (flow.buttonIf(!seq.selectedKeyframes.empty(), "SnapToSeleced"))
    seq.currentFrame = seq.selectedKeyframes.front().frame;
  std::vector<FrameRange>* ranges = currentProject ? &seq.FindOrAddProjectItem(currentProject)->ranges : nullptr;
  const bool validRange = ranges && seq.selectedRange >= 0 && seq.selectedRange < int(ranges->size());
  if (flow.button("Set Range Start") && validRange) (*ranges)[size_t(seq.selectedRange)].start = seq.currentFrame;
  if (flow.button("Set Range End") && validRange) (*ranges)[size_t(seq.selectedRange)].end = seq.currentFrame;
  if (fixedButton(flow, "Set##LoopStart", 100, kGap)) seq.loopStart = seq.currentFrame;
  flowInputInt(flow, "Loop Start", &seq.loopStart);
  if (fixedButton(flow, "Set##LoopEnd", 100, 25)) seq.loopEnd = seq.currentFrame;
  flowInputInt(flow, "Loop End", &seq.loopEnd);
  checkbox(flow, "Loop", &seq.loopEnabled, 25);
  // The music: "Start" until it plays, then its controls and position after "Audio Track".
  if (flow.buttonIf(!audioActive, "Start", kGap)) Sequencer::StartAudioAtCursor();
  flow.next(UiFlow::labelledWidth(200, "Audio Track"));
  ImGui::SetNextItemWidth(200);
  ImGui::InputText("Audio Track", &audioTrackName);
  if (flow.buttonIf(audioActive, "Pause/Resume")) Sequencer::ToggleMusicPause();
  checkboxIf(flow, audioActive, "Sync To Audio", &syncToAudio);
  const char* widestPosition = "Audio Position: 000 : 00.000";
  if (audioActive) {
    double position = 0;
    Sequencer::GetMusicPosition(&position);
    flowText(flow, kGap, widestPosition, "Audio Position: %d : %02.03f", int(position + 0.005) / 60,
             std::fmod(position + 0.005, 60.0));
  } else {
    flow.text("", UiFlow::textWidth(widestPosition), kGap);
  }
}

// Ctrl+Left/Right: the cursor to the nearest key of the selected row (or of every component
// of the current project with an active track, for a project row).
void stepToKey(Sequence& seq, int direction) {
  std::vector<EngineComponent*> searched;
  if (seq.selectedRow >= 0 && seq.selectedRow < int(seq.rows.size()) && seq.rows[size_t(seq.selectedRow)]->component) {
    searched.push_back(seq.rows[size_t(seq.selectedRow)]->component);
  } else if (currentProject && currentProject->components) {
    for (EngineComponent* c : *currentProject->components)
      if (CvarTreeAnyOf(c->GetCvarTree(), [](Cvar* v) { return Sequencer::HasActiveTrack(v); })) searched.push_back(c);
  }
  const int none = 99999999 * direction;
  int best = none;
  for (EngineComponent* c : searched)
    for (Cvar* cvar : CvarTreeCollectCvars(c->GetCvarTree(), -1))
      if (Sequencer::HasKeyframes(cvar)) best = Sequencer::FindNearestKeyframe(cvar, seq.currentFrame, direction, best);
  if (best != none) seq.SetCurrentFrame(best);
}

}  // namespace

void Sequencer::InstallRowDrawer(Sequence& seq) { seq.rowDrawer = &g_rowDrawer; }

int Sequencer::FindNearestKeyframe(Cvar* cvar, int frame, int direction, int best) {
  if (!HasKeyframes(cvar)) return best;
  for (const Keyframe& key : GetTrack(cvar).keys) {
    if (key.frame < 0) continue;
    if (direction > 0 && key.frame > frame && key.frame < best) best = key.frame;
    if (direction < 0 && key.frame < frame && key.frame > best) best = key.frame;
  }
  return best;
}

// ---- the window --------------------------------------------------------------------------------

void Sequencer::DrawWindow(Sequence& seq, const char* title, bool* open) {
  InstallRowDrawer(seq);
  // Rows of the current project; the window.
  seq.RebuildRows(currentProject);
  const int frameBefore = seq.currentFrame;
  ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_FirstUseEver);
  uiNextWindowFirstUse(UiPanel::Sequencer);
  const bool begun = !open || *open;
  if (begun && ImGui::Begin(title, open) && (!open || *open)) {
    // The two lines of controls.
    firstLine(seq);
    secondLine(seq);
    // With "Export Variables", the variables follow the cursor while the window is drawn.
    Sequencer::ApplyToProjects(seq.currentFrame);
    // The widget over the current project's rows.
    seq.RebuildRows(currentProject);
    const int rowBefore = seq.selectedRow;
    seq.frameCount = std::max(seq.frameCount, 1);
    int entry[2] = {seq.selectedRow, seq.selectedRange};
    ImSequencer::Sequencer(&seq, &seq.currentFrame, &seq.expanded, entry, &seq.firstFrame, &seq.zoom, 10, 300);
    const ImRect widget(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    seq.selectedRow = entry[0] >= 0 && entry[0] < int(seq.rows.size()) ? entry[0] : -1;
    seq.selectedRange = entry[1];
    // A row of another project lists that project's components and selects its row.
    if (seq.selectedRow != -1 && seq.selectedRow != rowBefore) {
      Project* before = rowProject(seq, rowBefore);
      Project* now = rowProject(seq, seq.selectedRow);
      if (now && (rowBefore == -1 || before != now)) {
        seq.RebuildRows(now);
        for (size_t i = 0; i < seq.rows.size(); ++i) {
          if (seq.rows[i]->project == now) {
            seq.selectedRow = int(i);
            break;
          }
        }
      }
    }
    // A cursor moved by the controls or the widget seeks.
    if (seq.currentFrame != frameBefore) seq.SetCurrentFrame(seq.currentFrame);
    // The project at the cursor becomes current; Ctrl+Left/Right steps through keys.
    for (Project* p : projectList) {
      const std::vector<FrameRange>& ranges = seq.FindOrAddProjectItem(p)->ranges;
      if (std::any_of(ranges.begin(), ranges.end(),
                      [&](const FrameRange& r) { return r.start <= seq.currentFrame && seq.currentFrame <= r.end; })) {
        projectMakeCurrent(p);
        break;
      }
    }
    ImGuiIO& io = ImGui::GetIO();
    const bool overWidget = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) && widget.Contains(io.MousePos);
    if (overWidget && io.KeyCtrl) ImGui::CaptureKeyboardFromApp(true);
    if (seq.selectedRange != -1 && overWidget && io.KeyCtrl) {
      if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_RightArrow), true)) stepToKey(seq, +1);
      else if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_LeftArrow), true)) stepToKey(seq, -1);
    }
  }
  // End the window; the cursor update runs in every case.
  if (begun) ImGui::End();
  Sequencer::UpdateCurrentFrame();
}
