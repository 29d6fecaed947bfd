// The timeline model: records per project and per component, the rows, and which projects are
// shown at a frame.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/core/log.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/project.h"
#include "engine/graph/registry.h"
#include "sequencer/sequencer.h"

// Created by sequencerGet on first need; forgetComponent reads it and does nothing to records
// while it is null.
Sequence* sequence = nullptr;
bool previewSelectedProject = false;

namespace {

// Every new project or component record starts with this one range, frames 0 to 300 with both ends
// included.
constexpr FrameRange kDefaultRange{0, 300};

// A component being deleted leaves no record, row or track pointing at it.
void forgetComponent(EngineComponent* component) {
  if (sequence) {
    auto it = sequence->componentItems.find(component);
    if (it != sequence->componentItems.end()) {
      SequenceItem* record = &it->second;
      const int selected = sequence->selectedRow;
      // The selected record is taken before the erase, because removing a row shifts the indices
      // of the rows after it.
      SequenceItem* selectedRecord =
          selected >= 0 && selected < int(sequence->rows.size()) ? sequence->rows[selected] : nullptr;
      // The row pointer goes before the map entry, so no row is left pointing at a freed record.
      std::erase(sequence->rows, record);
      sequence->componentItems.erase(it);
      // Deleting the selected component selects nothing; any other selection is found again at its
      // new index.
      if (selected != -1) sequence->reselect(selectedRecord == record ? nullptr : selectedRecord);
    }
  }
  for (auto it = keyframeTracks.begin(); it != keyframeTracks.end();) {
    if (it->second.owner == component) {
      // Selected keys of this variable are dropped while it->first is still valid, before the
      // track is erased.
      if (sequence) std::erase_if(sequence->selectedKeyframes, [&](const SelectedKeyframe& k) { return k.cvar == it->first; });
      it = keyframeTracks.erase(it);
    } else {
      ++it;
    }
  }
}

// ImGui's HSV to RGB and its float-to-byte packing (A in the high byte, R in the low one).
void hsvToRgb(float h, float s, float v, float& r, float& g, float& b) {
  if (s == 0.0f) {
    r = g = b = v;
    return;
  }
  // Hue is scaled to one of six sectors: h = 0.25 becomes 1.5, so sector 1 with f = 0.5.
  h = std::fmod(h, 1.0f) / (60.0f / 360.0f);
  int i = int(h);
  float f = h - float(i);
  float p = v * (1.0f - s);
  float q = v * (1.0f - s * f);
  float t = v * (1.0f - s * (1.0f - f));
  switch (i) {
    case 0: r = v; g = t; b = p; break;
    case 1: r = q; g = v; b = p; break;
    case 2: r = p; g = v; b = t; break;
    case 3: r = p; g = q; b = v; break;
    case 4: r = t; g = p; b = v; break;
    default: r = v; g = p; b = q; break;
  }
}

uint32_t packColor(float r, float g, float b, float a) {
  auto byte = [](float x) {
    x = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
    // Clamped to 0..1, then rounded: 0.45 gives 114.75 + 0.5, packed as 115.
    return uint32_t(int(x * 255.0f + 0.5f));
  };
  return byte(r) | (byte(g) << 8) | (byte(b) << 16) | (byte(a) << 24);
}

uint32_t componentColor(int typeIndex, float value) {
  const ComponentTypeInfo* info = component_registry_at(typeIndex);
  float category = info ? float(int(info->category)) : 0.0f;
  float r, g, b;
  // The category index spreads the hue: category 3 gives 3 / 9.75, about 0.31; labels use value
  // 1.0, range bars 0.5.
  hsvToRgb(category / 9.75f, 0.4f, value, r, g, b);
  return packColor(r, g, b, 1.0f);
}

}  // namespace

Sequence& sequencerGet() {
  if (!sequence) {
    sequence = new Sequence;
    // The deleted-component listener is registered once, together with the timeline's creation.
    componentAddDeletedListener(forgetComponent);
  }
  return *sequence;
}

SequenceItem* Sequence::FindOrAddProjectItem(Project* project) {
  // An existing record is returned untouched; node-based map entries keep the pointers in rows
  // valid as the map grows.
  auto [it, added] = projectItems.try_emplace(project);
  if (added) it->second = SequenceItem{0, {kDefaultRange}, true, 0, nullptr, project};
  return &it->second;
}

SequenceItem* Sequence::FindOrAddComponentItem(EngineComponent* component) {
  auto [it, added] = componentItems.try_emplace(component);
  if (added) it->second = SequenceItem{component->typeIndex, {kDefaultRange}, true, 0, component, nullptr};
  return &it->second;
}

// Only the given project's components are listed, and only those with a keyed variable; the
// project is made current while they are read and the previous one restored after.
void Sequence::RebuildRows(Project* project) {
  // The selection follows its record, not its index: rows of another project come and go.
  const SequenceItem* selected = selectedRow >= 0 && selectedRow < int(rows.size()) ? rows[selectedRow] : nullptr;
  rows.clear();
  Project* remembered = currentProject;
  if (project) projectMakeCurrent(project);
  for (Project* p : projectList) {
    SequenceItem* item = FindOrAddProjectItem(p);
    item->depth = 0;
    rows.push_back(item);
    if (p != project || !p->components) continue;
    for (EngineComponent* c : *p->components) {
      if (!CvarTreeAnyOf(c->GetCvarTree(), [](Cvar* v) { return Sequencer::HasKeyframes(v); })) continue;
      SequenceItem* row = FindOrAddComponentItem(c);
      // Refreshed on every rebuild, as are project and component, so records made without them
      // become complete once listed.
      row->typeIndex = c->typeIndex;  // a record read from the file was made without it
      row->depth = 0;
      row->project = project;
      row->component = c;
      rows.push_back(row);
    }
  }
  if (remembered) projectMakeCurrent(remembered);
  if (selectedRow != -1) reselect(selected);
}

void Sequence::reselect(const SequenceItem* record) {
  // A null record selects nothing; a record no longer listed clears both the row and the range
  // selection.
  auto it = record ? std::find(rows.begin(), rows.end(), record) : rows.end();
  if (it != rows.end()) {
    selectedRow = int(it - rows.begin());
  } else {
    selectedRow = -1;
    selectedRange = -1;
  }
}

void Sequence::OnItemMoved(int index, int, int delta) {
  // Only a project row moved with Shift held moves keys; the keys moved are those of every listed
  // component row.
  if (!shiftHeld || index < 0 || index >= int(rows.size()) || rows[index]->component) return;
  std::vector<KeyframeTrack*> moved;
  for (SequenceItem* row : rows) {
    if (!row->component) continue;
    for (Cvar* cvar : CvarTreeCollectCvars(row->component->GetCvarTree(), -1))
      if (Sequencer::HasKeyframes(cvar)) moved.push_back(&Sequencer::GetTrack(cvar));
  }
  // Every key moves by the same amount, so no two keys of a track meet: a shift to the left
  // stops where the earliest key reaches frame 0.
  int earliest = INT32_MAX;
  for (KeyframeTrack* track : moved) earliest = std::min(earliest, track->keys.front().frame);
  if (moved.empty()) return;
  // Earliest key 30 and delta -50 give a shift of -30; delta +20 stays +20.
  int shift = std::max(delta, -std::max(earliest, 0));
  for (KeyframeTrack* track : moved)
    for (Keyframe& key : track->keys) key.frame = std::max(0, key.frame + shift);
}

void Sequence::SetRangeStart(int index, int range, int frame) {
  // Indices outside the rows or the row's ranges are ignored; start is not checked against end.
  if (index < 0 || index >= int(rows.size()) || range < 0 || range >= int(rows[index]->ranges.size())) return;
  rows[index]->ranges[range].start = frame;
}

void Sequence::SetRangeEnd(int index, int range, int frame) {
  if (index < 0 || index >= int(rows.size()) || range < 0 || range >= int(rows[index]->ranges.size())) return;
  rows[index]->ranges[range].end = frame;
}

const char* Sequence::GetItemTypeName(int typeIndex) const {
  const ComponentTypeInfo* info = component_registry_at(typeIndex);
  return info ? info->typeName : "";
}

const char* Sequence::GetItemLabel(int index) const {
  static char label[512];
  const SequenceItem* row = rows[index];
  // A project row is labelled with its project's name, a component row with its component's.
  const std::string& name = row->component ? row->component->name : row->project->name;
  std::snprintf(label, sizeof label, "[%02d] %s", index, name.c_str());
  return label;
}

int Sequence::GetItemRangeCount(int index) const { return int(rows[index]->ranges.size()); }

int Sequence::GetItemDepth(int index) const { return rows[index]->depth; }

uint32_t Sequence::GetItemColor(int index) const {
  const SequenceItem* row = rows[index];
  if (row->component) return componentColor(row->typeIndex, 1.0f);
  // Project rows share one fixed tan color.
  return packColor(0.8f, 0.6f, 0.45f, 1.0f);
}

void Sequence::Get(int index, int range, int* start, int* end, int* type, uint32_t* color) {
  SequenceItem* row = rows[index];
  if (color) *color = row->component ? componentColor(row->typeIndex, 0.5f) : packColor(0.8f, 0.6f, 0.45f, 1.0f);
  // Component rows show, and are edited through, their project's ranges.
  if (row->component && row->project) row->ranges = FindOrAddProjectItem(row->project)->ranges;
  if (range >= 0 && range < int(row->ranges.size())) {
    if (start) *start = row->ranges[range].start;
    if (end) *end = row->ranges[range].end;
  }
  if (type) *type = row->typeIndex;
}

size_t Sequence::GetCustomHeight(int index) {
  SequenceItem* row = rows[index];
  if (!row->component || !row->expanded) return 0;
  size_t keyed = 0;
  for (Cvar* cvar : CvarTreeCollectCvars(row->component->GetCvarTree(), -1))
    if (Sequencer::HasKeyframes(cvar)) ++keyed;
  // Three keyed variables in an expanded row make 45 pixels.
  return keyed * 15;
}

bool Sequence::DoubleClick(int index) {
  SequenceItem* row = rows[index];
  // Flips the row's expansion and returns the new state, which GetCustomHeight then reads.
  row->expanded = !row->expanded;
  return row->expanded;
}

SequenceItem* Sequencer::GetSequenceItemForProject(Project* project) {
  Sequence& seq = sequencerGet();
  // The warning comes before FindOrAddProjectItem creates the record, so it appears once per
  // project.
  if (!seq.projectItems.count(project))
    LOG_WARN_AS("Sequencer::GetSequenceItemForProject", "New project added to sequencer <%s>", project->name.c_str());
  return seq.FindOrAddProjectItem(project);
}

SequenceItem* Sequencer::GetSequenceItemForComponent(EngineComponent* component) {
  Sequence& seq = sequencerGet();
  auto [it, added] = seq.componentItems.try_emplace(component);
  if (added) {
    LOG_WARN_AS("Sequencer::GetSequenceItemForComponent", "Adding new component to the sequencer:%s",
                component->name.c_str());
    // The new record has no ranges and no component or project; RebuildRows fills them when the
    // component is listed.
    it->second = SequenceItem{0, {}, true, 0, nullptr, nullptr};
  }
  return &it->second;
}

std::vector<Project*> projectsAlsoProcessed;

std::vector<Project*> Sequencer::GetProjectsAtFrame(int frame) {
  std::vector<Project*> layers;
  const std::vector<Project*> projects = projectList;
  for (Project* project : projects) {
    for (const FrameRange& range : GetSequenceItemForProject(project)->ranges) {
      if (range.start <= frame && frame <= range.end) {
        layers.push_back(project);
        break;
      }
    }
  }
  // With no covering range the first project stands in, so the result is empty only when there are
  // no projects.
  if (layers.empty() && !projects.empty()) layers.push_back(projects.front());
  return layers;
}

Project* Sequencer::GetCurrentProject() {
  Sequence& seq = sequencerGet();
  // With preview on, a component row yields its owning project, a project row its own.
  if (previewSelectedProject && seq.selectedRow >= 0 && seq.selectedRow < int(seq.rows.size()))
    return seq.rows[seq.selectedRow]->project;
  std::vector<Project*> layers = GetProjectsAtFrame(seq.currentFrame);
  // Of several layers at the cursor, the last in projectList order is the current project.
  return layers.empty() ? nullptr : layers.back();
}
