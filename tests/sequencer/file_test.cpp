// The timeline file: golden texts written byte for byte, what reading takes and ignores, and
// malformed files, which change nothing and are moved aside before a save replaces them.
// Sections: golden texts and the fixture; round trips; reading and merging; unknown uuids;
// malformed and unreadable files; non-finite values; the save handler and backups.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <filesystem>

#include "engine/core/data.h"
#include "sequencer_fixture.h"
#include "support/log_capture.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;

// The exact bytes a save writes for setUpP's project with no keys: names sorted, two-space indent,
// no trailing newline, each component listed by uuid even without tracks, and the default zoom
// 0.3f printed as the double it widens to, 0.30000001192092896.
const char* const kDefaultFile = R"({
  "components": [
    {
      "uuid": 11
    },
    {
      "uuid": 12
    }
  ],
  "global": {
    "audio_track_name": "",
    "auto_keyframe_enabled": true,
    "export_time_to_global": false,
    "export_variables": false,
    "frame_current": 0,
    "frame_end": 300,
    "frame_start": 0,
    "loop_enabled": false,
    "loop_end": 0,
    "loop_start": 0,
    "preview_selected_layer": false,
    "view_frame_range": 0.30000001192092896,
    "view_frame_start": 0
  },
  "projects": [
    {
      "name": "P",
      "ranges": [
        {
          "frame_end": 300,
          "frame_start": 0
        }
      ]
    }
  ]
})";

// Every field set away from its default by KeyedTimelineGoldenAndRoundTrip: loopEnd -1 appears as
// 4294967295, 0.1f as 0.10000000149011612, keys in frame order although frame 250 was keyed first,
// and Q, whose ranges were cleared, as a name alone.
const char* const kKeyedFile = R"({
  "components": [
    {
      "cvars": [
        {
          "active": false,
          "interpolated": true,
          "keyframes": [
            {
              "frame": 0,
              "v0": 0.5,
              "v1": 0.0,
              "v2": 0.0,
              "v3": 0.0
            },
            {
              "frame": 250,
              "v0": 0.10000000149011612,
              "v1": -2.0,
              "v2": 3.0,
              "v3": 4.0
            }
          ],
          "linear": true,
          "spherical": false,
          "uuid": 21
        },
        {
          "active": true,
          "interpolated": false,
          "keyframes": [
            {
              "frame": 7,
              "v0": 1.0,
              "v1": 0.0,
              "v2": 0.0,
              "v3": 0.0
            }
          ],
          "linear": false,
          "spherical": true,
          "uuid": 23
        }
      ],
      "uuid": 11
    },
    {
      "uuid": 12
    }
  ],
  "global": {
    "audio_track_name": "music/Théâtre.wav",
    "auto_keyframe_enabled": false,
    "export_time_to_global": true,
    "export_variables": true,
    "frame_current": 1234,
    "frame_end": 26300,
    "frame_start": 0,
    "loop_enabled": true,
    "loop_end": 4294967295,
    "loop_start": 100,
    "preview_selected_layer": true,
    "view_frame_range": 1.25,
    "view_frame_start": 40
  },
  "projects": [
    {
      "name": "P",
      "ranges": [
        {
          "frame_end": 1000,
          "frame_start": 0
        },
        {
          "frame_end": 3000,
          "frame_start": 2000
        }
      ]
    },
    {
      "name": "Q"
    }
  ]
})";

class FileTest : public SequencerTest {
 protected:
  // The data base path points at the temporary folder so that relative names such as
  // "projects/P/sequencer.json", given to Load and dataFullPath, resolve inside it; P's folder is
  // made up front because the tests write into it directly.
  void SetUp() override {
    SequencerTest::SetUp();
    savedBase = assetBasePath;
    dataSetBasePath(dir.str().c_str());
    std::filesystem::create_directories(dir.path / "projects" / "P");
  }
  void TearDown() override {
    // Restored before the base teardown, so later tests resolve paths against the base they
    // started with.
    dataSetBasePath(savedBase.c_str());
    SequencerTest::TearDown();
  }
  // Project P with nodes of uuids 11 and 12, its variables a, b, c with uuids 21, 22, 23.
  KeyedNode* setUpP() {
    // The file names nodes and variables only by uuid, so these fixed uuids are what the golden
    // texts and the hand-written files refer to.
    Project* p = addProject("P");
    KeyedNode* n = addNode(p, "N", 11);
    addNode(p, "M", 12);
    n->a.uuid = 21;
    n->b.uuid = 22;
    n->c.uuid = 23;
    return n;
  }
  // Every test reads and writes this one file, P's timeline.
  void write(const std::string& text) { testpaths::write_file(dir.path / "projects/P/sequencer.json", text); }
  // Saves by full path and returns the file's bytes; EXPECT rather than ASSERT lets callers that
  // want only the save's side effects ignore the text.
  std::string saved() {
    EXPECT_TRUE(SequencerManager::Save(dataFullPath("projects/P/sequencer.json")));
    return testpaths::read_file(dir.path / "projects/P/sequencer.json");
  }
  testpaths::TempDir dir;
  std::string savedBase;
};

TEST_F(FileTest, DefaultTimelineGolden) {
  setUpP();
  EXPECT_EQ(saved(), kDefaultFile);
}

TEST_F(FileTest, KeyedTimelineGoldenAndRoundTrip) {
  KeyedNode* n = setUpP();
  Project* q = addProject("Q");
  // P is made current so its file is the one the save writes and the load reads.
  projectMakeCurrent(projectList[0]);
  // With no range, Q is written as its name alone, with no "ranges".
  Sequencer::GetSequenceItemForProject(q)->ranges.clear();
  Sequence& seq = sequencerGet();
  seq.currentFrame = 1234;
  seq.frameCount = 26300;
  seq.loopStart = 100;
  // Stored as -1; the file holds 4294967295, and the load below must give -1 back.
  seq.loopEnd = -1;
  seq.loopEnabled = true;
  seq.export_time_to_global = true;
  seq.zoom = 1.25f;
  seq.firstFrame = 40;
  export_variables = true;
  previewSelectedProject = true;
  autoKeyframes = false;
  audioTrackName = "music/Théâtre.wav";
  Sequencer::GetSequenceItemForProject(projectList[0])->ranges = {{0, 1000}, {2000, 3000}};
  key(&n->a, 250, 0.1f, -2, 3, 4);  // keys written in frame order whatever the order set
  key(&n->a, 0, 0.5f);
  Sequencer::GetTrack(&n->a).active = false;
  Sequencer::GetTrack(&n->a).linear = true;
  key(&n->c, 7, 1);
  Sequencer::GetTrack(&n->c).interpolated = false;
  Sequencer::GetTrack(&n->c).spherical = true;
  const std::string first = saved();
  EXPECT_EQ(first, kKeyedFile);

  // Load into a fresh timeline and save again: the same bytes.
  Sequencer::Reset();
  sequencerGet();
  projectMakeCurrent(projectList[0]);
  ASSERT_TRUE(SequencerManager::Load("projects/P/sequencer.json"));
  EXPECT_EQ(seq.loopEnd, -1);
  // Both of a's keys return, at frames 0 and 250.
  EXPECT_EQ(Sequencer::GetTrack(&n->a).keys.size(), 2u);
  // Q's entry is another project's: Q keeps the default range when read from P's file.
  Sequencer::GetSequenceItemForProject(q)->ranges.clear();
  // With Q cleared again, the second save is byte for byte the first.
  EXPECT_EQ(saved(), first);
}

TEST_F(FileTest, ReadingDefaultsAndMerging) {
  KeyedNode* n = setUpP();
  // Set false so the check below shows that a missing "auto_keyframe_enabled" gives true, not the
  // value held before.
  autoKeyframes = false;
  SequenceItem* item = Sequencer::GetSequenceItemForProject(projectList[0]);
  // Two ranges, so the check below shows the file changes only the first.
  item->ranges = {{0, 5}, {50, 60}};
  // A key at frame 3 before loading shows the load merges into existing tracks rather than
  // replacing them.
  key(&n->a, 3, 9);
  // The global block has an unknown "extra", which is ignored; "Other" belongs to another project
  // and is skipped; two entries carry P's name; and frame 8 is keyed twice.
  write(R"({"global": {"frame_current": 5, "frame_end": 900, "loop_end": 0, "loop_start": 0, "extra": 1},
    "projects": [{"name": "Other", "frame_start": 1, "frame_end": 2},
                 {"name": "P", "frame_start": 10, "frame_end": 20},
                 {"name": "P", "ranges": []}],
    "components": [{"uuid": 11, "cvars": [{"uuid": 21, "keyframes": [
        {"frame": 8, "v0": 1, "v1": 0, "v2": 0, "v3": 0}, {"frame": 8, "v0": 2, "v1": 0, "v2": 0, "v3": 0}]}]}]})");
  ASSERT_TRUE(SequencerManager::Load("projects/P/sequencer.json"));
  Sequence& seq = sequencerGet();
  EXPECT_EQ(seq.zoom, 0.4f);  // not the constructor's 0.3
  EXPECT_TRUE(autoKeyframes);
  EXPECT_EQ(seq.frameCount, 900);
  // The first entry with P's name, without "ranges": only the first range changes.
  EXPECT_EQ(item->ranges, (std::vector<FrameRange>{{10, 20}, {50, 60}}));
  const KeyframeTrack& track = Sequencer::GetTrack(&n->a);
  ASSERT_EQ(track.keys.size(), 2u);  // added to the key already there
  EXPECT_EQ(track.keys[1].frame, 8);
  EXPECT_EQ(track.keys[1].value[0], 2.0f);  // the later of two keys at one frame
  // Fields absent from a track entry take these values: active and interpolated true, linear
  // false.
  EXPECT_TRUE(track.active);
  EXPECT_TRUE(track.interpolated);
  EXPECT_FALSE(track.linear);

  // "ranges": [] leaves the project without a range.
  write(R"({"projects": [{"name": "P", "ranges": []}]})");
  ASSERT_TRUE(SequencerManager::Load("projects/P/sequencer.json"));
  EXPECT_TRUE(item->ranges.empty());
  // An entry with neither "ranges" nor its own frames is how a project without ranges is saved.
  item->ranges = {{1, 2}};
  write(R"({"projects": [{"name": "P"}]})");
  ASSERT_TRUE(SequencerManager::Load("projects/P/sequencer.json"));
  EXPECT_TRUE(item->ranges.empty());
}

TEST_F(FileTest, UnknownUuidsAreReportedAndSkipped) {
  KeyedNode* n = setUpP();
  LogCapture log;
  // Component 99 does not exist; under node 11, variable 77 does not exist, while 22 is b.
  write(R"({"components": [{"uuid": 99}, {"uuid": 11, "cvars": [
      {"uuid": 77, "keyframes": [{"frame": 1, "v0": 1, "v1": 0, "v2": 0, "v3": 0}]},
      {"uuid": 22, "keyframes": [{"frame": 1, "v0": 1, "v1": 0, "v2": 0, "v3": 0}]}]}]})");
  // Stdout is captured because the load prints the node's known variables with their uuids beside
  // the missing-variable report.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(SequencerManager::Load("projects/P/sequencer.json"));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(log.has("No component with UUID 99 found"));
  // 77 is 0x4d, so the missing variable's uuid is reported in hex.
  EXPECT_TRUE(log.has("Variable with UUID <4d> not found"));
  EXPECT_NE(out.find("<a> : 21\n"), std::string::npos);
  EXPECT_NE(out.find("<c> : 23\n"), std::string::npos);
  // Unknown entries are skipped rather than failing the load: b's key still loads and Load returns
  // true.
  EXPECT_TRUE(Sequencer::HasKeyframes(&n->b));
  EXPECT_FALSE(Sequencer::HasKeyframes(&n->a));
}

TEST_F(FileTest, MalformedFilesChangeNothingAndAreMovedAsideOnSave) {
  setUpP();
  // Each text fails a different way: not JSON, frame_current missing, a string for a number, an
  // integer for a boolean, a non-string name, a range that is no object, a track without
  // "keyframes", a non-numeric value, and a top-level array.
  const char* cases[] = {
      "{not json",
      R"({"global": {"frame_end": 1, "loop_end": 0, "loop_start": 0}})",  // frame_current missing
      R"({"global": {"frame_current": "5", "frame_end": 1, "loop_end": 0, "loop_start": 0}})",
      R"({"global": {"frame_current": 1, "frame_end": 1, "loop_end": 0, "loop_start": 0, "loop_enabled": 1}})",
      R"({"projects": [{"name": 5}]})",
      R"({"projects": [{"name": "P", "ranges": [3]}]})",
      R"({"components": [{"uuid": 11, "cvars": [{"uuid": 21}]}]})",
      R"({"components": [{"uuid": 11, "cvars": [{"uuid": 21, "keyframes": [{"frame": 1, "v0": "x"}]}]}]})",
      "[1, 2]",
  };
  Sequence& seq = sequencerGet();
  for (const char* text : cases) {
    LogCapture log;
    // Reset each time so the check below shows that a failed load leaves frameCount as it was,
    // with nothing partly applied.
    seq.frameCount = 300;
    write(text);
    EXPECT_FALSE(SequencerManager::Load("projects/P/sequencer.json")) << text;
    EXPECT_EQ(seq.frameCount, 300) << text;
    // No track is made either, though several cases name node 11 and variable 21.
    EXPECT_TRUE(keyframeTracks.empty()) << text;
    EXPECT_TRUE(log.has("cannot be loaded")) << text;
    // The save keeps the broken file beside the new one.
    saved();
    int aside = 0;
    for (auto& entry : std::filesystem::directory_iterator(dir.path / "projects/P"))
      if (entry.path().filename().string().find("sequencer.json.broken-") == 0) {
        EXPECT_EQ(testpaths::read_file(entry.path()), text);
        // Removed so the next case again finds exactly one.
        std::filesystem::remove(entry.path());
        ++aside;
      }
    EXPECT_EQ(aside, 1) << text;
  }
  // A missing file: false and nothing else.
  std::filesystem::remove(dir.path / "projects/P/sequencer.json");
  // With the file removed, the load meets nothing at all.
  EXPECT_FALSE(SequencerManager::Load("projects/P/sequencer.json"));
}

// A file that is there but cannot be read is not a missing one: nothing is taken from it, the
// log says why, and the save at close moves it aside before writing, so its ranges are kept.
TEST_F(FileTest, UnreadableFilesAreMovedAsideBeforeSaving) {
  setUpP();
  const fs::path file = dir.path / "projects/P/sequencer.json";
  const std::string text = R"({"projects": [{"name": "P", "ranges": [{"frame_end": 26300, "frame_start": 0}]}]})";
  struct Case {
    const char* what;
    std::string reason;
    int injectedErrno = 0;
  } cases[] = {
      {"a FIFO", "not a regular file"},
      {"a folder", "Is a directory"},
      {"over 4 GiB", "the file is larger than 4 GiB"},
      {"a read error", "Input/output error", EIO},
      {"no permission", "Permission denied"},
  };
  Sequence& seq = sequencerGet();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.reason == "Permission denied" && geteuid() == 0) continue;  // root reads anything
    // remove_all, because the previous case may have left a folder or a FIFO at this path.
    fs::remove_all(file);
    if (c.reason == "not a regular file") {
      ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
    } else if (c.reason == "Is a directory") {
      // A folder in the file's place, holding the text so the check after the save can show the
      // folder moved whole.
      testpaths::write_file(file / "inside.txt", text);
    } else {
      write(text);
      if (c.reason == "Permission denied") fs::permissions(file, fs::perms::none);
      // 5 << 30 is 5368709120 bytes, past the 4 GiB limit named in the reason; the text stays at
      // the start of the file.
      if (c.reason == "the file is larger than 4 GiB") fs::resize_file(file, uintmax_t(5) << 30);  // sparse
    }
    seq.frameCount = 300;
    LogCapture log;
    // Injects the errno into the read, zero except in the EIO case, and is cleared straight after
    // the load so it cannot touch the save.
    dataReadFailureForTests = c.injectedErrno;
    EXPECT_FALSE(SequencerManager::Load("projects/P/sequencer.json"));
    dataReadFailureForTests = 0;
    EXPECT_TRUE(log.has("Timeline file <" + file.string() + "> cannot be loaded: " + c.reason)) << log.text();
    // Nothing is taken from a file that cannot be read.
    EXPECT_EQ(seq.frameCount, 300);

    // The save succeeds even with a folder or FIFO at the path, because the old entry is moved
    // aside first.
    ASSERT_TRUE(SequencerManager::Save(file.string()));
    std::vector<fs::path> aside;
    for (auto& entry : fs::directory_iterator(file.parent_path()))
      if (entry.path().filename().string().rfind("sequencer.json.broken-", 0) == 0) aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u);
    if (c.reason == "Is a directory") {
      EXPECT_EQ(testpaths::read_file(aside[0] / "inside.txt"), text);
    } else if (c.reason == "not a regular file") {
      // The FIFO itself is moved, not a copy of what it would deliver.
      EXPECT_EQ(fs::status(aside[0]).type(), fs::file_type::fifo);
    } else {
      // Access restored for the no-permission case, so the moved copy can be read.
      fs::permissions(aside[0], fs::perms::owner_read | fs::perms::owner_write);
      // Cut back to the text's length, dropping the zero tail the resize added, so the bytes
      // compare equal.
      if (c.reason == "the file is larger than 4 GiB") fs::resize_file(aside[0], text.size());
      EXPECT_EQ(testpaths::read_file(aside[0]), text);
    }
    // Cleared so the next case again counts exactly one.
    fs::remove_all(aside[0]);
  }
}

// Numbers that are not finite have no JSON text: a key holding one is left out of the file, and
// so is such a zoom, each with a warning; the rest of the timeline round-trips. A file with such
// a value written as null (or beyond the float range) loads everything else and is moved aside
// before the next save.
TEST_F(FileTest, NonFiniteValuesAreRefusedOneByOne) {
  KeyedNode* n = setUpP();
  Sequence& seq = sequencerGet();
  audioTrackName = "music/show.flac";
  seq.zoom = std::nanf("");
  Sequencer::GetSequenceItemForProject(projectList[0])->ranges = {{0, 26300}};
  // Keys: a at 0 finite, a at 10 NaN in v0, a at 20 +inf in v3, b at 5 -inf, c at 7 finite; three
  // keys to refuse.
  key(&n->a, 0, 1);
  key(&n->a, 10, std::nanf(""));
  key(&n->a, 20, 3, 0, 0, INFINITY);
  key(&n->b, 5, -INFINITY);
  key(&n->c, 7, 4, 5, 6, 7);
  std::string text;
  {
    LogCapture log;
    text = saved();
    // One warning per refused key: a at 10, a at 20, b at 5.
    EXPECT_EQ(log.count("holds a value that is not a finite number; not saved"), 3) << log.text();
    EXPECT_TRUE(log.has("Timeline zoom is not a finite number")) << log.text();
  }
  // Refused values are left out, never written as null.
  EXPECT_EQ(text.find("null"), std::string::npos) << text;
  EXPECT_EQ(text.find("view_frame_range"), std::string::npos) << text;

  Sequencer::Reset();
  sequencerGet();
  projectMakeCurrent(projectList[0]);
  ASSERT_TRUE(SequencerManager::Load("projects/P/sequencer.json"));
  EXPECT_EQ(audioTrackName, "music/show.flac");
  EXPECT_EQ(seq.zoom, 0.4f);
  EXPECT_EQ(Sequencer::GetSequenceItemForProject(projectList[0])->ranges, (std::vector<FrameRange>{{0, 26300}}));
  // Only a's finite key at frame 0 survives.
  ASSERT_EQ(Sequencer::GetTrack(&n->a).keys.size(), 1u);
  EXPECT_EQ(Sequencer::GetTrack(&n->a).keys[0].value[0], 1.0f);
  EXPECT_FALSE(Sequencer::HasKeyframes(&n->b));
  ASSERT_EQ(Sequencer::GetTrack(&n->c).keys.size(), 1u);
  EXPECT_EQ(Sequencer::GetTrack(&n->c).keys[0].value[3], 7.0f);
  // Leaving values out at save does not mark the file broken, so the next save does not move it
  // aside.
  EXPECT_FALSE(dataIsRememberedBroken(dataFullPath("projects/P/sequencer.json")));

  // As older saves wrote such values: null, and a number no float holds.
  Sequencer::Reset();
  sequencerGet();
  projectMakeCurrent(projectList[0]);
  // view_frame_range null, v0 null at frame 10, and v1 1e300 at frame 20, past the largest float;
  // the load drops those two keys and the zoom and keeps the rest.
  const std::string old = R"({"global": {"audio_track_name": "music/show.flac", "frame_current": 0,
    "frame_end": 26300, "loop_end": 0, "loop_start": 0, "view_frame_range": null},
    "projects": [{"name": "P", "ranges": [{"frame_start": 0, "frame_end": 26300}]}],
    "components": [{"uuid": 11, "cvars": [{"uuid": 21, "keyframes": [
      {"frame": 0, "v0": 1, "v1": 0, "v2": 0, "v3": 0}, {"frame": 10, "v0": null, "v1": 0, "v2": 0, "v3": 0},
      {"frame": 20, "v0": 3, "v1": 1e300, "v2": 0, "v3": 0}]},
      {"uuid": 23, "keyframes": [{"frame": 7, "v0": 4, "v1": 5, "v2": 6, "v3": 7}]}]}]})";
  write(old);
  {
    LogCapture log;
    // Such values do not fail the load; it still returns true.
    ASSERT_TRUE(SequencerManager::Load("projects/P/sequencer.json"));
    EXPECT_EQ(log.count("is not a finite number; left out"), 2) << log.text();
    EXPECT_TRUE(log.has("\"view_frame_range\" is not a finite number")) << log.text();
  }
  EXPECT_EQ(audioTrackName, "music/show.flac");
  EXPECT_EQ(seq.frameCount, 26300);
  EXPECT_EQ(seq.zoom, 0.4f);
  EXPECT_EQ(Sequencer::GetSequenceItemForProject(projectList[0])->ranges, (std::vector<FrameRange>{{0, 26300}}));
  EXPECT_EQ(Sequencer::GetTrack(&n->a).keys.size(), 1u);
  EXPECT_EQ(Sequencer::GetTrack(&n->c).keys.size(), 1u);
  // Because this file held refused values, the save moves it aside before writing; the aside copy
  // is the old text unchanged.
  saved();
  int aside = 0;
  for (auto& entry : fs::directory_iterator(dir.path / "projects/P"))
    if (entry.path().filename().string().rfind("sequencer.json.broken-", 0) == 0) {
      EXPECT_EQ(testpaths::read_file(entry.path()), old);
      ++aside;
    }
  EXPECT_EQ(aside, 1);
}

TEST_F(FileTest, SaveHandlerWritesTheCurrentProjectsFile) {
  setUpP();
  // The handler writes the current project's file, P's here.
  saveProjectSequencer();
  EXPECT_EQ(testpaths::read_file(dir.path / "projects/P/sequencer.json"), kDefaultFile);
  // No temporary ".tmp" file is left beside it.
  EXPECT_FALSE(std::filesystem::exists(dir.path / "projects/P/sequencer.json.tmp"));
}

// The save handler also writes into every backup.
TEST_F(FileTest, BackupsHoldTheTimeline) {
  setUpP();
  // saveHandlers and lastBackupTime are globals; they are set aside and restored around the backup
  // so only the timeline handler runs and later tests see the originals.
  const std::vector<SaveHandler> savedHandlers = saveHandlers;
  saveHandlers.clear();
  saveHandlerAdd(saveProjectSequencer);
  const float savedBackupTime = lastBackupTime;
  lastBackupTime = 0;
  UpdateBackupsAt(projectList, 1000.0f, 1700000000);
  saveHandlers = savedHandlers;
  lastBackupTime = savedBackupTime;
  int backups = 0;
  for (auto& entry : std::filesystem::directory_iterator(dir.path / "projects/P"))
    if (entry.path().filename().string().find("backup_") == 0) {
      EXPECT_EQ(testpaths::read_file(entry.path() / "sequencer.json"), kDefaultFile);
      ++backups;
    }
  EXPECT_EQ(backups, 1);
}

}  // namespace
