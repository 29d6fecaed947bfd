// Music and show time: the music stream, the timeline cursor with its music and timer loops,
// and the engine time the frame reads.
#include <algorithm>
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
double showEndSeconds = 0;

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

// Music that ends before the show (a file shorter than the show, or cut short) hands the time
// over to the timer: from then on the show time is where the music ended plus the timer's
// seconds since. A seek back into the music gives the time back to it.
bool musicRanOut = false;
double musicRanOutAt = 0;    // music seconds where it ended
double musicRanOutTimer = 0; // the timer's reading then

// The show's time in seconds from the music, or past its end from the timer (`timerSeconds`).
bool showMusicSeconds(double timerSeconds, double* seconds) {
  if (!audioStream) return false;
  const uint64_t bytes = audioChannelGetPosition(audioStream);
  const uint64_t length = audioChannelGetLength(audioStream);
  const double position = audioChannelBytes2Seconds(audioStream, bytes);
  if (bytes < length || audioPaused || !audioActive) {
    musicRanOut = false;
    *seconds = position;
    return true;
  }
  if (!musicRanOut) {
    musicRanOut = true;
    musicRanOutAt = position;
    musicRanOutTimer = timerSeconds;
    // Said only when the show really goes on past the music: music that ends where the show
    // ends (its last frame, at the music's end plus half a frame, is past the end) hands over
    // nothing anyone sees.
    const bool showGoesOn = showEndSeconds <= 0 || position + 0.005 <= showEndSeconds;
    const std::string path = std::string(assetBasePath) + audioTrackName;
    if (showGoesOn) {
      LOG_WARN("The music <%s> ends at %.2f s; the show goes on on the timer", path.c_str(), position);
      std::fprintf(stderr, "The music <%s> ends at %.2f s; the show goes on on the timer\n", path.c_str(), position);
    }
  }
  *seconds = musicRanOutAt + std::max(0.0, timerSeconds - musicRanOutTimer);
  return true;
}

// Where the show stands, in seconds: the timer's time, or, while the cursor follows the music,
// the cursor's frame (it stands still while the music does).
double showCursorSeconds() {
  const Sequence& seq = sequencerGet();
  const double seconds =
      syncToAudio ? double(seq.currentFrame) / double(seq.framesPerSecond) : double(System::Timer::timerGetTime(1.0f));
  return std::max(seconds, 0.0);
}

}  // namespace

void Sequencer::OpenAudio() {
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
    if (audioTrackName.empty()) {
      // The timeline names no music: the show runs on the timer, and the asset folder itself is
      // not tried as a music file.
    } else if (!dataPathIsInsideAssets(audioTrackName)) {
      LOG_ERROR("The music path <%s> is not inside the asset folder; the show runs on the timer",
                audioTrackName.c_str());
    } else if (path.size() > kMusicPathMax) {
      LOG_ERROR("Music path is %zu characters long, more than %zu: <%s>", path.size(), kMusicPathMax, path.c_str());
    } else {
      audioStream = audioStreamCreateFile(path);
      const AudioFileError error = audioStream ? AudioFileError{} : audioLastFileError();
      // A file that is there but cannot be played is worth telling the person running the show.
      if (!audioStream && !error.missing && !error.reason.empty()) {
        LOG_ERROR("Cannot play the music <%s>: %s; the show runs on the timer", path.c_str(), error.reason.c_str());
        std::fprintf(stderr, "Cannot play the music <%s>: %s; the show runs on the timer\n", path.c_str(),
                     error.reason.c_str());
      }
    }
  }
}

void Sequencer::StartAudio() {
  OpenAudio();
  if (!audioInitialized) return;
  audioActive = audioStream != 0;
  if (audioStream != 0) {
    audioStart();
    audioChannelPlay(audioStream, false);
    audioPaused = false;
  }
}

void Sequencer::StartAudioAtCursor() {
  OpenAudio();
  if (!audioInitialized) return;
  if (audioStream == 0) {
    audioActive = false;
    return;
  }
  // Read once the stream is open (a long file takes a while to scan).
  SeekMusic(showCursorSeconds());
  StartAudio();
  // "Start" plays the show from the cursor: a picture paused with Space goes on with the music,
  // which would otherwise run ahead of it.
  if (audioActive) System::Timer::timerResume();
}

void Sequencer::TogglePause() {
  using namespace System::Timer;
  const bool music = audioActive && audioStream != 0;
  if (!timeSource.paused) {
    if (music && !audioPaused) {
      audioPaused = true;
      audioChannelPause(audioStream);
    }
    timerPause();
  } else {
    timerResume();
    if (music) {
      // The music may have played on while the picture stood ("Pause/Resume" pressed meanwhile),
      // or stood while the timer ran before: both go on from where the picture stands.
      SeekMusic(showCursorSeconds());
      if (audioPaused) {
        audioPaused = false;
        audioChannelPlay(audioStream, false);
      }
    }
  }
}

void Sequencer::ToggleMusicPause() {
  audioPaused = !audioPaused;
  if (!audioStream) return;
  if (audioPaused) audioChannelPause(audioStream);
  else audioChannelPlay(audioStream, false);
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

namespace {
uint32_t seeks = 0;
}  // namespace

uint32_t Sequencer::SeekCount() { return seeks; }

void Sequence::SetCurrentFrame(int frame) {
  currentFrame = frame < 0 ? 0 : frame;
  ++seeks;
  if (audioActive) {
    Sequencer::SeekMusic(double(currentFrame) / double(framesPerSecond));
    // The cursor follows the music only while synced; otherwise it follows the timer, which must
    // move with the music or the seek is undone by the next cursor update.
    if (syncToAudio) return;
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
    if (!audioPaused && showMusicSeconds(System::Timer::timerGetTime(1.0f), &position))
      seq.currentFrame = int(double(fps) * position + 1e-6);
  } else {
    seq.currentFrame = int(System::Timer::timerGetTime(1.0f) * float(fps));
  }
  const int f = seq.currentFrame;
  const bool looping = seq.loopEnabled && seq.loopEnd != seq.loopStart && !timerPaused &&
                       (f >= seq.loopEnd || f < seq.loopStart);
  if (looping && syncToAudio && !audioPaused) {
    ++seeks;
    seq.currentFrame = seq.loopStart;
    if (audioActive) SeekMusic(double(float(seq.loopStart) / float(fps)));
  } else if (looping && !syncToAudio) {
    ++seeks;
    seq.currentFrame = seq.loopStart;
    timerSetTo(float(seq.loopStart) / float(fps));
    // The music goes back with the timer, so the two stay together.
    if (audioActive) SeekMusic(double(float(seq.loopStart) / float(fps)));
  }
  sequencerFrame = seq.currentFrame;
}

float Sequencer::EngineTime(float timerSeconds) {
  if (!sequence || !sequence->export_time_to_global) return timerSeconds;
  if (syncToAudio) {
    double position = 0;
    // Without a music stream the timer keeps the time.
    return showMusicSeconds(timerSeconds, &position) ? float(position + 0.005) : timerSeconds;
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
  projectsAlsoProcessed.clear();
  audioStream = 0;
  audioActive = false;
  audioPaused = false;
  syncToAudio = false;
  audioTrackName.clear();
  sequencerFrame = 0;
  audioInitialized = false;
  autoKeyframes = true;
  musicRanOut = false;
}
