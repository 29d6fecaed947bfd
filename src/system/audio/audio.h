#pragma once
// Music output: a file decoded whole into 16-bit stereo at 44.1 kHz (libsndfile), played through
// the PulseAudio server (libpulse). Positions are in bytes of that format (4 bytes a frame).
//
// Only a regular file whose header describes a playable stream is decoded (rate, channels, a
// frame count the file can hold); memory grows with the audio actually decoded, never with what
// a header claims, and stops at kAudioMaxSeconds.
//
// The calls mirror what the timeline needs of an audio library: init, a stream from a file,
// play, pause, position and seek, bytes to seconds and back. They go to the installed backend,
// the PulseAudio one unless a test installs a fake (audioSetBackend).
//
// Threads: call from one thread (the main thread). Playback runs on libpulse's own thread,
// which only reads the decoded samples; the position is read under its lock.
#include <cstdint>
#include <string>

// A stream handle; 0 is none.
using AudioStream = uint32_t;

inline constexpr int kAudioRate = 44100;
inline constexpr int kAudioBytesPerFrame = 4;  // two 16-bit channels
// Music files outside these limits are refused; longer music is cut (with a warning).
inline constexpr int kAudioMinFileRate = 4000;
inline constexpr int kAudioMaxFileRate = 384000;
inline constexpr int kAudioMaxFileChannels = 64;
inline constexpr int kAudioMaxSeconds = 30 * 60;

// Why the last StreamCreateFile gave no stream.
struct AudioFileError {
  bool missing = false;  // no file at that path
  std::string reason;    // empty after a success
};

enum class AudioInitResult {
  Ok,
  NoServer,  // no audio server answers at all
  Failed,    // a server answers but the output could not be set up
};

// What the timeline calls; one object per run (or per test).
struct AudioBackend {
  virtual ~AudioBackend() = default;
  // Opens the output; device -1 is the default one.
  virtual AudioInitResult Init(int device, int frequency) = 0;
  // Decodes the whole file (the path used as given); 0 after logging when it cannot be read or
  // does not describe a playable stream (LastFileError says why).
  virtual AudioStream StreamCreateFile(const std::string& path) = 0;
  virtual AudioFileError LastFileError() { return {}; }
  virtual bool Start() = 0;
  // Plays from the current position (from 0 with restart).
  virtual bool ChannelPlay(AudioStream stream, bool restart) = 0;
  // Stops at the current position.
  virtual bool ChannelPause(AudioStream stream) = 0;
  // The position being heard, in bytes: the audio server's playback position of the stream,
  // its latency included; it stands still while the server does and never steps back while
  // playing. 0 for an unknown stream.
  virtual uint64_t ChannelGetPosition(AudioStream stream) = 0;
  // Length of the decoded music in bytes.
  virtual uint64_t ChannelGetLength(AudioStream stream) = 0;
  // The next position query answers the new position (cut to the length, whole frames).
  virtual bool ChannelSetPosition(AudioStream stream, uint64_t bytes) = 0;
  virtual bool ChannelIsPlaying(AudioStream stream) = 0;
  // Stops and forgets every stream and closes the output.
  virtual void Free() = 0;
};

// The PulseAudio backend (one per process).
AudioBackend* audioPulseBackend();
// The backend the calls below use; null restores the PulseAudio one. Returns the previous one.
AudioBackend* audioSetBackend(AudioBackend* backend);
AudioBackend* audioBackend();

AudioInitResult audioInit(int device, int frequency);
AudioStream audioStreamCreateFile(const std::string& path);
AudioFileError audioLastFileError();
bool audioStart();
bool audioChannelPlay(AudioStream stream, bool restart);
bool audioChannelPause(AudioStream stream);
uint64_t audioChannelGetPosition(AudioStream stream);
uint64_t audioChannelGetLength(AudioStream stream);
bool audioChannelSetPosition(AudioStream stream, uint64_t bytes);
bool audioChannelIsPlaying(AudioStream stream);
void audioFree();
// How many times the PulseAudio backend has asked the server for a stream's timing in this process.
uint64_t audioTimingRequests();
// Bytes of the output format to seconds (whole frames, rounded down) and back (to the nearest frame).
double audioChannelBytes2Seconds(AudioStream stream, uint64_t bytes);
uint64_t audioChannelSeconds2Bytes(AudioStream stream, double seconds);
