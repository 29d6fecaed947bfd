// The editor and the player on a project with a voxelizer, a ray tracer and a node linked to the
// voxelizer, while a shared include of their programs cannot be read (a FIFO, a folder, an empty
// file, a file cut short), one case a row: every node is created, each node whose programs did not
// build shows the failure as its status, and the graph file saved at close is the one a run with
// the include whole saves (no node lost, none of its variables or links, nothing moved aside).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/graph/graph_walks.h"
#include "support/child_process.h"
#include "support/gpu/gpu_fixture.h"
#include "support/gpu/program_run.h"
#include "support/gpu/project_files.h"
#include "support/test_paths.h"
#include "support/vulkan_validation.h"

namespace {
namespace fs = std::filesystem;

// The voxel programs' include, and the ray tracer's partition programs'.
constexpr const char* kVoxelInclude = "shaders/geometry_partitioning/voxel_common.glsl";
constexpr const char* kPartitionInclude = "shaders/geometry_partitioning/partition_common.glsl";
constexpr uint64_t kVoxelizerUuid = 7200000200, kRaytracerUuid = 7200000300;
const std::map<uint64_t, std::string> kVoxelizerFailed = {
    {kVoxelizerUuid, "The voxelizer's compute programs did not build: nothing is voxelized"}};
const std::map<uint64_t, std::string> kRaytracerFailed = {
    {kRaytracerUuid, "The ray tracer's partition programs did not build: nothing is traced"}};

// A project "a": a scene player, a voxelizer (placed, its volume set by hand) whose entity output
// a null node takes as its child, and a ray tracer; the repository's shaders beside it.
void writeProject(const fs::path& assets) {
  testpaths::copy_engine_assets(assets);
  const fs::path project = assets / "projects/a";
  fs::create_directories(project);
  std::string voxelizer =
      graphjson::node(2, "Voxelizer", "Voxelizer", {}, {201},
                      {graphjson::scalar("Automatic Bounding Box", 9, 0.0f),
                       graphjson::vec3("Position", 1.0f, 2.0f, 3.0f), graphjson::scalar("trace max range", 0, 300.0f)});
  voxelizer.insert(1, R"("uuid": 7200000200, "visual": {"position": {"x": 40.0, "y": 400.0}}, )");
  std::string raytracer =
      graphjson::node(3, "Raytracer", "Raytracer", {}, {}, {graphjson::scalar("max bounces", 1, 3.0f)});
  raytracer.insert(1, R"("uuid": 7200000300, )");
  const std::string graph =
      "{\"components\": [" +
      graphjson::join({graphjson::node(1, "Sceneplayer", "Sceneplayer", {}, {101, 102, 103, 104, 105, 106}, {}),
                       voxelizer, raytracer,
                       graphjson::node(4, "Null", "Holder", {graphjson::input("child", {201})}, {401}, {})}) +
      "]}";
  testpaths::write_file(project / "graph.json", graph);
  testpaths::write_file(project / "resources.json", R"({"scene_uri_resources": []})");
  testpaths::write_file(project / "sequencer.json", R"({"global": {"audio_track_name": "", "frame_current": 0,
      "frame_end": 1000, "loop_end": 0, "loop_start": 0}, "components": [],
      "projects": [{"name": "a", "ranges": [{"frame_start": 0, "frame_end": 1000}]}]})");
}

// The statuses components report, by uuid.
struct StatusRecord : ComponentStatusListener {
  StatusRecord() { componentStatusAddListener(this); }
  ~StatusRecord() { componentStatusRemoveListener(this); }
  void OnComponentStatus(uint64_t uuid, int code, const std::string& message) override {
    if (code == kComponentStatusError) errors[uuid] = message;
  }
  std::map<uint64_t, std::string> errors;
};

// The program on the project in `assets` until its window closes after 5 frames, in a child
// process; the shader cache is `cache`, shared by the runs. Answers what inChildProcess answers;
// `failed` are the error statuses the nodes must report, by uuid (no other node reports one).
int runAndClose(const fs::path& assets, const fs::path& cache, const char* mode,
                const std::map<uint64_t, std::string>& failed) {
  return inChildProcess(
      [&] {
        StatusRecord statuses;
        const fs::path log = assets / "log.txt";
        const ProgramRun run = runProgram(
            {mode, "-project", "a", "-assets", assets.string() + "/", "-shader_tmp", cache.string()}, log, 5, 0.0f);
        fs::remove(log);
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(validation_messages().errors(), 0) << validation_messages().dump();
        std::map<uint64_t, std::string> reported;
        for (uint64_t uuid : {kVoxelizerUuid, kRaytracerUuid})
          if (statuses.errors.count(uuid)) reported[uuid] = statuses.errors[uuid];
        EXPECT_EQ(reported, failed);
      },
      300);
}

void fifo(const fs::path& f) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); }
void folder(const fs::path& f) { fs::create_directory(f); }
void empty(const fs::path& f) { testpaths::write_file(f, ""); }
void cutShort(const fs::path& f) { testpaths::write_file(f, "#ifndef VOXEL_COMMON\nvoid voxel("); }

struct IncludeCase {
  const char* mode;  // "-ui": the editor; "-win": the player
  const char* label;
  const char* include;
  void (*spoil)(const fs::path& include);
  const std::map<uint64_t, std::string>& failed;
};

const IncludeCase kCases[] = {
    {"-ui", "fifo", kVoxelInclude, fifo, kVoxelizerFailed},
    {"-ui", "folder", kVoxelInclude, folder, kVoxelizerFailed},
    {"-ui", "empty", kVoxelInclude, empty, kVoxelizerFailed},
    {"-ui", "cut short", kVoxelInclude, cutShort, kVoxelizerFailed},
    {"-win", "fifo", kVoxelInclude, fifo, kVoxelizerFailed},
    {"-ui", "partition fifo", kPartitionInclude, fifo, kRaytracerFailed},
};

TEST(UnreadableSharedInclude, KeepsEveryNodeInTheSavedProject) {
  testpaths::TempDir cache;
  std::map<std::string, std::string> wholeGraph;  // by mode
  for (const char* mode : {"-ui", "-win"}) {
    testpaths::TempDir assets;
    writeProject(assets.path);
    ASSERT_EQ(runAndClose(assets.path, cache.path, mode, {}), 0) << mode << " with the includes whole";
    wholeGraph[mode] = testpaths::read_file(assets.path / "projects/a/graph.json");
    for (const char* name :
         {"\"Voxelizer\"", "\"Raytracer\"", "\"Holder\"", "7200000200", "trace max range", "max bounces"})
      EXPECT_NE(wholeGraph[mode].find(name), std::string::npos) << name << "\n" << wholeGraph[mode];
  }

  for (const IncludeCase& c : kCases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.label);
    testpaths::TempDir assets;
    writeProject(assets.path);
    const fs::path include = assets.path / c.include;
    fs::remove(include);
    c.spoil(include);
    EXPECT_EQ(runAndClose(assets.path, cache.path, c.mode, c.failed), 0);
    EXPECT_EQ(testpaths::read_file(assets.path / "projects/a/graph.json"), wholeGraph[c.mode]);
    for (const fs::directory_entry& e : fs::directory_iterator(assets.path / "projects/a"))
      EXPECT_EQ(e.path().filename().string().find(".broken-"), std::string::npos) << e.path();
  }
}

}  // namespace
