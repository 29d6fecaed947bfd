// Music and show time: the music stream, the timeline cursor with its music and timer loops,
// and the engine time the frame reads.
#include <cstdio>
#include <cstdlib>

#include "engine/core/cmdline.h"
#include "engine/core/data.h"
#include "engine/core/log.h"
#include "engine/core/timer.h"
#include "sequencer/sequencer.h"
#include "system/audio/audio.h"

uint32_t audioStream = 0;
bool audioActive = false;
bool audioPaused = false;
bool syncToAudio = false;
std::string audioTrackName;
int sequencerFrame = 0;
bool audioInitialized = false;
bool autoKeyframes = true;

void die(const char* message) {
  LOG_ERROR_AS("die", "%s", message);
  // The player logs to its file only: the console must still say why the run ended.
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  std::exit(10);
}

namespace {

// The timer re-based so that it now reads `seconds`.
void timerSetTo(double seconds) {
  System::Timer::timerStart();
  System::Timer::timeSource.startTime -= seconds;
}

}  // namespace

void Sequencer::StartAudio() {
  if (!audioInitialized) {
    const AudioInitResult result = audioInit(-1, 44100);
    if (result == AudioInitResult::Ok) {
      audioInitialized = true;
    } else if (result == AudioInitResult::NoServer && !cmdlineHasArg("-ui")) {
      die("Failed to init bass!");
    } else {
      // The editor keeps the user's work; a player whose server answers runs on its timer.
      LOG_ERROR("Failed to init bass! The show runs on the timer");
      return;
    }
  }
  if (audioStream == 0) {
    const std::string path = std::string(assetBasePath) + audioTrackName;
    if (path.size() > kMusicPathMax) {
      LOG_ERROR("Music path is %zu characters long, more than %zu: <%s>", path.size(), kMusicPathMax, path.c_str());
    } else {
      audioStream = audioStreamCreateFile(path);
    }
  }
  audioActive = audioStream != 0;
  if (audioStream != 0) {
    audioStart();
    audioChannelPlay(audioStream, false);
    audioPaused = false;
  }
}

bool Sequencer::GetMusicPosition(double* seconds) {
  if (!audioStream) return false;
  *seconds = audioChannelBytes2Seconds(audioStream, audioChannelGetPosition(audioStream));
  return true;
}

void Sequencer::SeekMusic(double seconds) {
  std::printf("BASS:Seek\n");
  std::fflush(stdout);
  audioChannelSetPosition(audioStream, audioChannelSeconds2Bytes(audioStream, seconds));
}

void Sequence::SetCurrentFrame(int frame) {
  currentFrame = frame < 0 ? 0 : frame;
  if (audioActive) {
    Sequencer::SeekMusic(double(currentFrame) / double(framesPerSecond));
    return;
  }
  timerSetTo((float(currentFrame) + 0.5f) / float(framesPerSecond));
}

void Sequencer::UpdateCurrentFrame() {
  Sequence& seq = sequencerGet();
  const int fps = seq.framesPerSecond;
  const bool timerPaused = System::Timer::timeSource.paused != 0;
  if (syncToAudio) {
    double position = 0;
    // A millionth of a frame keeps a position sought to frame f from reading as f - 1 when
    // bytes to seconds comes out a hair low; otherwise the music loop would seek again.
    if (!audioPaused && GetMusicPosition(&position)) seq.currentFrame = int(double(fps) * position + 1e-6);
  } else {
    seq.currentFrame = int(System::Timer::timerGetTime(1.0f) * float(fps));
  }
  const int f = seq.currentFrame;
  const bool looping = seq.loopEnabled && seq.loopEnd != seq.loopStart && !timerPaused &&
                       (f >= seq.loopEnd || f < seq.loopStart);
  if (looping && syncToAudio && !audioPaused) {
    seq.currentFrame = seq.loopStart;
    if (audioActive) SeekMusic(double(float(seq.loopStart) / float(fps)));
  } else if (looping && !syncToAudio) {
    seq.currentFrame = seq.loopStart;
    timerSetTo(float(seq.loopStart) / float(fps));
  }
  sequencerFrame = seq.currentFrame;
}

float Sequencer::EngineTime(float timerSeconds) {
  if (!sequence || !sequence->export_time_to_global) return timerSeconds;
  if (syncToAudio) {
    double position = 0;
    // Without a music stream the timer keeps the time.
    return GetMusicPosition(&position) ? float(position + 0.005) : timerSeconds;
  }
  return (float(sequence->currentFrame) + 0.5f) / 100.0f;
}

void Sequencer::Reset() {
  if (sequence) {
    sequence->rows.clear();
    sequence->componentItems.clear();
    sequence->projectItems.clear();
    *sequence = Sequence();
  }
  keyframeTracks.clear();
  export_variables = false;
  previewSelectedProject = false;
  audioStream = 0;
  audioActive = false;
  audioPaused = false;
  syncToAudio = false;
  audioTrackName.clear();
  sequencerFrame = 0;
  audioInitialized = false;
  autoKeyframes = true;
}
