/*
 * A small timeline back end that keeps the shared timeline globals, places projects at frames
 * through their records' ranges, re-bases the timer when the cursor is set, and checks at
 * StartAudio that a PulseAudio playback device opens. A project's record is created on its first
 * lookup with the single range 0 to 300, so GetProjectsAtFrame and GetCurrentProject add records
 * as they go. The music position reads 0 whenever a stream exists, and saving, applying tracks and
 * loading beyond creating the timeline do nothing.
 */
#include "sequencer/sequencer.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <cstdlib>

#include "engine/core/log.h"
#include "engine/core/timer.h"
#include "engine/graph/project.h"

Sequence* sequence = nullptr;
int sequencerFrame = 0;
bool export_variables = false;
bool syncToAudio = false;
unsigned audioStream = 0;
bool audioActive = false;
bool audioPaused = false;

// Outside audio sync the timer is re-based so it reads the middle of the frame: frame 250 at 100
// frames per second gives 2.505 s; with sync the timer is left alone.
void Sequence::SetCurrentFrame(int frame) {
  currentFrame = std::max(0, frame);
  if (!syncToAudio) {
    System::Timer::timerStart();
    System::Timer::timeSource.startTime -= (double(currentFrame) + 0.5) / double(framesPerSecond);
  }
}

static Sequence& ensureSequence() {
  if (!sequence) sequence = new Sequence;
  return *sequence;
}

// Linear search by project; a project without a record gets one range [0, 300] appended at the
// end.
SequenceItem* Sequencer::GetSequenceItemForProject(Project* project) {
  Sequence& seq = ensureSequence();
  for (auto& item : seq.items)
    if (item.project == project) return &item;
  LOG_WARN_AS("Sequencer::GetSequenceItemForProject", "New project added to sequencer <%s>",
              project->name.c_str());
  seq.items.push_back({project, {{0, 300}}});
  return &seq.items.back();
}

std::vector<Project*> Sequencer::GetProjectsAtFrame(int frame) {
  std::vector<Project*> layers;
  for (Project* project : projectList) {
    SequenceItem* item = GetSequenceItemForProject(project);
    for (auto& range : item->ranges) {
      if (frame >= range.first && frame <= range.second) {
        layers.push_back(project);
        break;
      }
    }
  }
  // No project covers the frame: the first listed project is shown anyway, so the list is empty
  // only when projectList is.
  if (layers.empty() && !projectList.empty()) layers.push_back(projectList.front());
  return layers;
}

Project* Sequencer::GetCurrentProject() {
  // Before any timeline exists the published sequencerFrame stands in for the cursor.
  int frame = sequence ? sequence->GetCurrentFrame() : sequencerFrame;
  std::vector<Project*> layers = GetProjectsAtFrame(frame);
  return layers.empty() ? nullptr : layers.back();
}

void Sequencer::ApplyToProjects(double) {}

// The device is opened and freed at once only to prove it is reachable; failure logs under "die"
// and exits with code 10.
void Sequencer::StartAudio() {
  // The audio device must be reachable; the stream itself comes with music decoding.
  pa_sample_spec format{PA_SAMPLE_FLOAT32LE, 44100, 2};
  int error = 0;
  pa_simple* device = pa_simple_new(nullptr, "drevlin", PA_STREAM_PLAYBACK, nullptr, "music", &format,
                                    nullptr, nullptr, &error);
  if (!device) {
    LOG_ERROR_AS("die", "Failed to init bass!");
    std::exit(10);
  }
  pa_simple_free(device);
  audioActive = audioStream != 0;
  audioPaused = false;
}

bool Sequencer::GetMusicPosition(double* seconds) {
  if (!audioStream) return false;
  *seconds = 0;
  return true;
}

void SequencerManager::Load(const std::string&) { ensureSequence(); }

// The timeline file is left as it is until its contents are read: writing an empty timeline
// over it would lose the user's keys.
void SequencerManager::Save(const std::string&) {}

void saveProjectSequencer() {}
