#pragma once
// The timeline as the program's start-up and frame loop use it: which projects are shown at a
// frame, the time source flags, the music.
//
// This is the timeline's core only: rows with frame ranges, the current frame and the flags.
// Keyframe tracks, the timeline file's contents and music decoding join later behind these
// same calls.
#include <string>
#include <utility>
#include <vector>

struct Project;

struct SequenceItem {
  Project* project = nullptr;
  std::vector<std::pair<int, int>> ranges;  // {start frame, end frame}, both ends included
};

struct Sequence {
  int framesPerSecond = 100;
  int frameCount = 0;
  bool export_time_to_global = false;
  std::vector<SequenceItem> items;

  int GetCurrentFrame() const { return currentFrame; }
  // Not below 0; when time does not follow the music the time source is re-based so that its
  // next reading is (frame + 0.5) / frames per second.
  void SetCurrentFrame(int frame);

 private:
  int currentFrame = 0;
};

// The single timeline; null until the first timeline file is loaded.
extern Sequence* sequence;

extern int sequencerFrame;     // the frame the timeline window publishes every editor frame
extern bool export_variables;  // timeline keys drive the cvars
extern bool syncToAudio;       // time follows the music
extern unsigned audioStream;   // the music stream, 0 when none
extern bool audioActive;
extern bool audioPaused;

namespace Sequencer {
// The project's row; a project without one gets a single range 0..300 and the warning
// "New project added to sequencer <%s>".
SequenceItem* GetSequenceItemForProject(Project* project);
// Projects of projectList, in list order, with a range holding the frame (both ends included),
// each once; the first project when none has.
std::vector<Project*> GetProjectsAtFrame(int frame);
// The project the editor shows: the last project active at the current frame.
Project* GetCurrentProject();
// Applies the timeline's keys at a frame position to the cvars of every project.
void ApplyToProjects(double framePosition);
// Opens the audio device and plays the music; "Failed to init bass!" and exit 10 without a
// device.
void StartAudio();
// The playing music's position in seconds; false when nothing plays.
bool GetMusicPosition(double* seconds);
}  // namespace Sequencer

namespace SequencerManager {
// Reads "{0}/sequencer.json" (relative to the asset base) into the single timeline, creating
// the timeline when it does not exist yet.
void Load(const std::string& path);
// Writes the current project's timeline file (path with the asset base).
void Save(const std::string& fullPath);
}  // namespace SequencerManager

// Save handler: the current project's "{0}/sequencer.json".
void saveProjectSequencer();
