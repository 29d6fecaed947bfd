#pragma once
// Loopback capture: what the machine plays, read from the audio server's monitor of the default
// output ("@DEFAULT_MONITOR@") as 32-bit float stereo at 44.1 kHz, on a thread of our own that
// hands each block to audio_capture_callback (engine/core/audio_capture_ring.h).
//
// audioCaptureStart makes the process's capture ring first, then opens the record stream and
// starts the thread; it runs until the process ends. Only the first call tries: a failure (no
// server, no monitor) is logged once and the process has no capture for the rest of the run.
// Main thread.

inline constexpr int kAudioCaptureRate = 44100;
inline constexpr int kAudioCaptureChannels = 2;

// True when the capture runs (started by this or an earlier call).
bool audioCaptureStart();
