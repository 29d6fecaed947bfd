#pragma once
// An audio device for tests: it plays nothing, and its position moves only when the test says
// so. Install it with audioSetBackend and put the previous backend back afterwards.
#include <cstdint>
#include <string>
#include <vector>

#include "system/audio/audio.h"

// Plays nothing: its position moves only when the test says so.
struct FakeAudio : AudioBackend {
  AudioInitResult initResult = AudioInitResult::Ok;
  int inits = 0;
  std::vector<std::string> opened;
  bool fileExists = true;
  AudioFileError fileError{true, "No such file or directory"};  // when the file is not there
  uint64_t length = 1u << 30;
  uint64_t position = 0;
  std::vector<uint64_t> seeks;
  bool playing = false;
  std::vector<bool> plays;  // the restart flag of every ChannelPlay
  int pauses = 0;

  AudioInitResult Init(int, int) override {
    ++inits;
    return initResult;
  }
  AudioStream StreamCreateFile(const std::string& path) override {
    opened.push_back(path);
    return fileExists ? 7 : 0;
  }
  AudioFileError LastFileError() override { return fileExists ? AudioFileError{} : fileError; }
  bool Start() override { return true; }
  bool ChannelPlay(AudioStream, bool restart) override {
    plays.push_back(restart);
    return playing = true;
  }
  bool ChannelPause(AudioStream) override {
    ++pauses;
    playing = false;
    return true;
  }
  uint64_t ChannelGetPosition(AudioStream) override { return position; }
  uint64_t ChannelGetLength(AudioStream) override { return length; }
  bool ChannelSetPosition(AudioStream, uint64_t bytes) override {
    seeks.push_back(bytes);
    position = bytes;
    return true;
  }
  bool ChannelIsPlaying(AudioStream) override { return playing; }
  void Free() override {}

  void setSeconds(double s) { position = audioChannelSeconds2Bytes(7, s); }
};
