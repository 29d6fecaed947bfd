#pragma once
// The timeline: which projects are shown at each frame, the keyframe tracks that animate
// variables, the timeline file of each project, and the music the show time follows.
//
// Sections:
//   timeline model      - FrameRange, SequenceItem, the row interface, Sequence, row questions
//   keyframe tracks     - Keyframe, KeyframeTrack, keying, evaluation, writing into variables
//   timeline file       - SequencerManager::Save and Load of "{0}/sequencer.json"
//   music and show time - the music stream, the cursor and its loops, the engine time
//
// Time is counted in integer frames at 100 frames per second. Main thread only; the music
// plays on the audio layer's own threads and only its position is read here.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <tsl/robin_map.h>

struct Project;
struct Cvar;
struct CvarTreeNode;
struct Matrix;
class EngineComponent;
struct ImDrawList;
struct ImRect;

// ---- timeline model ----------------------------------------------------------------------------

// Both ends inclusive; a range with end < start is never active.
struct FrameRange {
  int32_t start = 0;
  int32_t end = 0;
  bool operator==(const FrameRange&) const = default;
};

// The record behind one timeline row: a project row (component null) or a component row.
struct SequenceItem {
  int typeIndex = 0;  // registry type index of a component row, 0 for a project row
  std::vector<FrameRange> ranges;
  bool expanded = true;  // a component row shows its keyframe lines
  int depth = 0;         // label indentation level
  EngineComponent* component = nullptr;
  Project* project = nullptr;  // the project of a project row, the owning project of a listed component row
};

namespace ImSequencer {
// The timeline widget's row interface: the widget reads rows and edits ranges only through these
// operations, in this slot order.
struct SequenceInterface {
  bool focused = false;  // the widget writes whether its content area has keyboard focus
  virtual ~SequenceInterface() = default;
  virtual int GetFrameMin() const = 0;                                  // 0
  virtual int GetFrameMax() const = 0;                                  // 1
  virtual int GetItemCount() const = 0;                                 // 2
  virtual void BeginEdit(int index, int range) = 0;                     // 3
  virtual void OnItemMoved(int index, int range, int delta) = 0;        // 4
  virtual void SetRangeStart(int index, int range, int frame) = 0;      // 5
  virtual void SetRangeEnd(int index, int range, int frame) = 0;        // 6
  virtual void EndEdit() = 0;                                           // 7
  virtual int GetItemTypeCount() const = 0;                             // 8
  virtual const char* GetItemTypeName(int typeIndex) const = 0;         // 9
  virtual const char* GetItemLabel(int index) const = 0;                // 10
  virtual int GetItemRangeCount(int index) const = 0;                   // 11
  virtual int GetItemDepth(int index) const = 0;                        // 12
  virtual uint32_t GetItemColor(int index) const = 0;                   // 13
  virtual void Get(int index, int range, int* start, int* end, int* type, uint32_t* color) = 0;  // 14
  virtual void Add(int type) = 0;                                       // 15
  virtual void Del(int index) = 0;                                      // 16
  virtual void Duplicate(int index) = 0;                                // 17
  virtual void Copy() = 0;                                              // 18
  virtual void Paste() = 0;                                             // 19
  virtual size_t GetCustomHeight(int index) = 0;                        // 20
  virtual bool DoubleClick(int index) = 0;                              // 21
  virtual void BeginCustomDraw(ImDrawList* drawList, const ImRect& content, bool hovered) = 0;  // 22
  virtual void CustomDraw(int index, ImDrawList* drawList, const ImRect& rc, const ImRect& legend,
                          const ImRect& clip, const ImRect& legendClip, bool hovered) = 0;      // 23
  virtual void CustomDrawCompact(int index, ImDrawList* drawList, const ImRect& rc, const ImRect& clip,
                                 bool hovered) = 0;                                             // 24
  virtual void EndCustomDraw(ImDrawList* drawList, const ImRect& content, bool hovered) = 0;    // 25
};
}  // namespace ImSequencer

// Which keyframe of which variable the timeline window has selected.
struct SelectedKeyframe {
  Cvar* cvar = nullptr;
  int frame = 0;
};

struct Sequence;

// Draws the keyframe lines inside the timeline widget's rows. The editor's timeline window
// installs one; without it the rows have no custom drawing (the player never draws them).
struct SequenceRowDrawer {
  virtual ~SequenceRowDrawer() = default;
  virtual void BeginCustomDraw(Sequence& seq, ImDrawList* drawList, const ImRect& content, bool hovered) = 0;
  virtual void CustomDraw(Sequence& seq, int index, ImDrawList* drawList, const ImRect& rc, const ImRect& legend,
                          const ImRect& clip, const ImRect& legendClip, bool hovered) = 0;
  virtual void CustomDrawCompact(Sequence& seq, int index, ImDrawList* drawList, const ImRect& rc, const ImRect& clip,
                                 bool hovered) = 0;
  virtual void EndCustomDraw(Sequence& seq, ImDrawList* drawList, const ImRect& content, bool hovered) = 0;
};

// The single timeline. Rows point into the two record maps, which own their records; a record,
// once made, lives until its project ends or its component is deleted.
struct Sequence : ImSequencer::SequenceInterface {
  Sequence() = default;

  int frameCount = 300;       // "Frame Count"; "frame_end" in the file
  int framesPerSecond = 100;  // never changed
  std::vector<SequenceItem*> rows;
  std::unordered_map<EngineComponent*, SequenceItem> componentItems;  // node-based: rows point in
  std::unordered_map<Project*, SequenceItem> projectItems;
  std::vector<SelectedKeyframe> selectedKeyframes;
  float dragAnchor[2] = {0.0f, 0.0f};
  bool draggingKeyframes = false;
  bool clearSelectionPending = false;
  int selectedRow = -1;
  int selectedRange = -1;
  int currentFrame = 0;  // the timeline cursor
  int firstFrame = 0;    // "view_frame_start"
  float zoom = 0.3f;     // "view_frame_range": pixels per frame
  int loopStart = 0;
  int loopEnd = 0;
  bool expanded = true;
  bool export_time_to_global = false;  // "Export Time To Global": engine time from the timeline
  bool loopEnabled = false;
  bool printDebugVariables = false;

  int GetCurrentFrame() const { return currentFrame; }
  // Not below 0. With music playing, seeks the music ("BASS:Seek\n" on standard output); else
  // re-bases the timer so that it reads (frame + 0.5) / framesPerSecond.
  void SetCurrentFrame(int frame);

  // The record of a project or component, made with one range [0, 300] when missing.
  SequenceItem* FindOrAddProjectItem(Project* project);
  SequenceItem* FindOrAddComponentItem(EngineComponent* component);
  // Rows: every project of projectList, with P's keyed components right after P's row.
  // A selected row stays on its record; when that record is no longer listed, no row and no
  // range are selected.
  void RebuildRows(Project* project);
  // Points selectedRow at the record's row, or selects nothing when it is not listed.
  void reselect(const SequenceItem* record);

  int GetFrameMin() const override { return 0; }
  int GetFrameMax() const override { return frameCount; }
  int GetItemCount() const override { return int(rows.size()); }
  void BeginEdit(int, int) override {}
  // With Shift held on a project row, every key of the listed components moves by delta.
  void OnItemMoved(int index, int range, int delta) override;
  void SetRangeStart(int index, int range, int frame) override;
  void SetRangeEnd(int index, int range, int frame) override;
  void EndEdit() override {}
  int GetItemTypeCount() const override { return 9; }
  const char* GetItemTypeName(int typeIndex) const override;
  // "[%02d] %s" in one static buffer of 512 characters that the next call overwrites.
  const char* GetItemLabel(int index) const override;
  int GetItemRangeCount(int index) const override;
  int GetItemDepth(int index) const override;
  uint32_t GetItemColor(int index) const override;
  void Get(int index, int range, int* start, int* end, int* type, uint32_t* color) override;
  void Add(int) override {}
  void Del(int) override {}
  void Duplicate(int) override {}
  void Copy() override {}
  void Paste() override {}
  // 15 pixels per keyed variable of an expanded component row, else 0.
  size_t GetCustomHeight(int index) override;
  bool DoubleClick(int index) override;
  // The rows' keyframe drawing belongs to the timeline window (rowDrawer); the model draws
  // nothing itself.
  void BeginCustomDraw(ImDrawList* drawList, const ImRect& content, bool hovered) override {
    if (rowDrawer) rowDrawer->BeginCustomDraw(*this, drawList, content, hovered);
  }
  void CustomDraw(int index, ImDrawList* drawList, const ImRect& rc, const ImRect& legend, const ImRect& clip,
                  const ImRect& legendClip, bool hovered) override {
    if (rowDrawer) rowDrawer->CustomDraw(*this, index, drawList, rc, legend, clip, legendClip, hovered);
  }
  void CustomDrawCompact(int index, ImDrawList* drawList, const ImRect& rc, const ImRect& clip, bool hovered) override {
    if (rowDrawer) rowDrawer->CustomDrawCompact(*this, index, drawList, rc, clip, hovered);
  }
  void EndCustomDraw(ImDrawList* drawList, const ImRect& content, bool hovered) override {
    if (rowDrawer) rowDrawer->EndCustomDraw(*this, drawList, content, hovered);
  }

  // The custom drawing of the rows; not owned, null when none.
  SequenceRowDrawer* rowDrawer = nullptr;

  // Shift held while a range is dragged (the window sets it from the keyboard).
  bool shiftHeld = false;
};

// The single timeline; null until first needed (timeline file or editor), never replaced.
extern Sequence* sequence;
extern bool previewSelectedProject;  // "Preview Selected Project"

// The global timeline, created on first need.
Sequence& sequencerGet();

namespace Sequencer {
// The project's record; a project seen for the first time logs "New project added to sequencer <%s>".
SequenceItem* GetSequenceItemForProject(Project* project);
// The component's record; a component seen for the first time logs "Adding new component to the
// sequencer:%s" and gets a record without ranges.
SequenceItem* GetSequenceItemForComponent(EngineComponent* component);
// Projects of projectList, in list order, with a range holding the frame (both ends included),
// each once; the first project when none has.
std::vector<Project*> GetProjectsAtFrame(int frame);
// The selected row's project with "Preview Selected Project", else the last layer at the cursor.
Project* GetCurrentProject();
}  // namespace Sequencer

// Projects the editor shows or edits that the timeline may leave out of a frame: the project it
// previews, one whose node's program was just edited. The frame processes each one the timeline
// does not place at the frame as well, before the layers (no layer sees it, nothing presents it),
// so its picture, its programs and their errors are there whatever the time. The editor sets it
// every UI frame; the player leaves it empty.
extern std::vector<Project*> projectsAlsoProcessed;

// ---- keyframe tracks ---------------------------------------------------------------------------

struct Keyframe {
  float value[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  int32_t frame = 0;
};

// Step when neither interpolated nor linear; linear when linear or with exactly two keys; cubic
// when interpolated, not linear, and three keys or more.
struct KeyframeTrack {
  std::vector<Keyframe> keys;  // ascending frame, at most one key per frame
  bool highlighted = true;
  bool active = true;        // "Value Evaluation": only active tracks are written
  bool interpolated = true;  // "Interpolation: Spline"
  bool linear = false;       // "Interpolation: Linear"
  bool spherical = false;    // the first three values are Euler angles in degrees
  // The component whose variable this is, when known; its deletion erases the track.
  EngineComponent* owner = nullptr;
  // Where the last evaluation found its key: time mostly moves forward a little each frame, so
  // the next lookup starts there (checked against the keys as they are now).
  mutable int lastKey = 0;
};

// Every track, by variable. A component's tracks go when the component is deleted.
extern tsl::robin_map<Cvar*, KeyframeTrack> keyframeTracks;
extern bool export_variables;  // "Export Variables": tracks are written into their variables

namespace Sequencer {
// The variable's track, made with the defaults when missing.
KeyframeTrack& GetTrack(Cvar* cvar);
bool HasKeyframes(Cvar* cvar);
bool HasActiveTrack(Cvar* cvar);
// Stores the variable's current value (or the given one) as the key at that frame. A variable
// without a uuid gets one, so the timeline file can find it again.
void SetKeyframe(Cvar* cvar, int frame);
void SetKeyframeValue(Cvar* cvar, int frame, const float (&value)[4]);
// The variable's value at a (fractional) frame position; changes nothing.
void EvaluateCvar(Cvar* cvar, float x, float (&out)[4]);
// Euler angles (x, y, z) in degrees of the rotation part of m (scale removed).
void MatrixToEulerDegrees(const Matrix& m, float (&out)[3]);
// Writes every active track's value at the frame into its variable, across all projects; the
// current project's components are told through VariableChanged.
void ApplyToProjects(double frame);
// One variable of that visit: `branch` holds the variable, `notify` is set for the current project.
void ApplyTrackToCvar(Cvar* cvar, CvarTreeNode* branch, double frame, bool notify);
}  // namespace Sequencer

// ---- timeline file -----------------------------------------------------------------------------

namespace SequencerManager {
// Reads "{0}/sequencer.json" (relative to the asset base) into the timeline for the current
// project; false, with nothing changed, when the file is missing, unreadable or malformed (an
// unreadable or malformed file is logged with its path and reason and moved aside before the
// next save). A key or zoom that is not a finite number is refused alone, with a warning, and
// the file is then moved aside before the next save too.
bool Load(const std::string& path);
// Writes the current project's timeline file (path with the asset base) through a temporary
// file; false after logging when it cannot be written. A key holding a value that is not a
// finite number is left out, and so is such a zoom, each with a warning.
bool Save(const std::string& fullPath);
// The file's text for the current project, as Save writes it.
std::string SaveToString();
}  // namespace SequencerManager

// Save handler: the current project's "{0}/sequencer.json". Only the editor registers it: the
// player changes nothing in a timeline, so it writes none.
void saveProjectSequencer();

// ---- music and show time -----------------------------------------------------------------------

extern uint32_t audioStream;       // the music stream, 0 when none; made once
extern bool audioActive;           // the stream exists and was started
extern bool audioPaused;           // the music channel is paused
extern bool syncToAudio;           // "Sync To Audio": the cursor follows the music
extern std::string audioTrackName; // music file relative to the asset base
extern int sequencerFrame;         // the cursor as published every editor frame
extern bool audioInitialized;      // the audio device was opened
extern bool autoKeyframes;         // "Auto Keyframes"
// The show time (seconds) at which the player ends the show; 0 while nothing ends it (the
// editor). Music that lasts to the end of the show needs no hand-over to the timer.
extern double showEndSeconds;

// Longest music path (asset base included) the player opens.
inline constexpr size_t kMusicPathMax = 1024;

namespace Sequencer {
// Steps one and two of StartAudio: the audio device (once per run, with the same failures) and
// the music stream when there is none; nothing plays yet. The player opens its music before the
// show and starts it with the show's first picture.
void OpenAudio();
}  // namespace Sequencer

namespace Sequencer {
// Opens the audio device once per run, creates the music stream when there is none, plays it.
// Without any audio server the player dies ("Failed to init bass!", exit 10); the editor, and a
// player whose server answers but cannot open the device, log the error and run on the timer.
// A music file that is there but cannot be played is named with the reason on standard error and
// in the log ("Cannot play the music <path>: reason; the show runs on the timer").
void StartAudio();
// The editor's "Start": StartAudio with the music put first where the show stands, the timer's
// time (or the cursor's frame while the cursor follows the music), so the two run together; a
// show paused with Space goes on with the music (the timer resumes once the music plays).
void StartAudioAtCursor();
// The cursor update that ends every editor frame: from the music or the timer, with looping;
// publishes sequencerFrame.
void UpdateCurrentFrame();
// "Pause/Resume": pauses the music channel, or plays it on from where it stopped; the timer
// runs on either way.
void ToggleMusicPause();
// The music position in seconds; false when there is no stream.
bool GetMusicPosition(double* seconds);
// Seeks the music to a time in seconds ("BASS:Seek\n" on standard output).
void SeekMusic(double seconds);
// How often the show's time was set since start (the cursor set, a loop gone back to its start):
// a frame drawn after it changed does not continue the frame before.
uint32_t SeekCount();
// The engine time of a frame from the timer's reading: the timer's, the music position + 0.005,
// or (currentFrame + 0.5) / 100, by the timeline's flags. Music that ends while playing hands the
// time to the timer from where it ended (said once on standard error and in the log); so does the
// cursor update.
float EngineTime(float timerSeconds);
// The editor's Space: pauses or resumes the show, the timer and, when the music plays, its
// channel. Resuming puts the music first where the show stands (as "Start" does), so music that
// played on or stood while the picture did not goes on with the picture. Whether this call
// pauses or resumes is the timer's own paused flag: "Pause/Resume" pauses only the music, so the
// music can be paused while the timer runs.
void TogglePause();
// Forgets every record, track and music state (tests).
void Reset();
}  // namespace Sequencer

// Logs the message as an error under "die", prints it on standard error and ends the process
// with exit code 10.
[[noreturn]] void die(const char* message);
