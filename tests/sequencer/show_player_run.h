#pragma once
// Running the player on the show's two projects ("titles", "sample") in a window on lavapipe, as
// the player tests do: a test asset folder holding both projects' timeline files and, in place of
// the sample's music, music whose every frame carries its number (the sink's recording then tells
// which moment of the music it had when); the scene nodes the test gives in place of graph files;
// validation on.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/window.h"
#include "support/audio_sink_probe.h"
#include "support/test_paths.h"
#include "support/vulkan_validation.h"

namespace showrun {

// Both projects' timeline files copied from the repository into `assets`, and `seconds` of
// counting music as the sample's music.
inline ::testing::AssertionResult writeProjects(const std::filesystem::path& assets, double seconds) {
  const std::filesystem::path source = std::filesystem::path(DREVLIN_SOURCE_DIR) / "assets";
  for (const char* project : {"titles", "sample"}) {
    std::filesystem::create_directories(assets / "projects" / project);
    std::filesystem::copy_file(source / "projects" / project / "sequencer.json",
                               assets / "projects" / project / "sequencer.json");
  }
  if (!sinkprobe::writeCountingMusic((assets / "projects/sample/music.flac").string(), seconds, SF_FORMAT_FLAC))
    return ::testing::AssertionFailure() << "the counting music could not be written";
  return ::testing::AssertionSuccess();
}

// Runs the player ("-win", both projects, `assets` as the asset folder) with validation on; each
// project without a graph file gets the node `makeNode` gives. Returns the player's exit status.
inline int play(const std::filesystem::path& assets, EngineComponent* (*makeNode)()) {
  static EngineComponent* (*make)() = nullptr;
  make = makeNode;
  const ProgramHooks previousHooks = programHooksInstall({[](const std::string&, Scene* scene) -> EngineComponent* {
    static std::vector<Scene*> scenes;  // a scene player owns its scene for the run; so does the fake
    scenes.push_back(scene);
    return make();
  }});
  eglutVulkanExtras.validation = true;
  static VkDebugUtilsMessengerCreateInfoEXT messenger = validation_messenger_info();
  eglutVulkanExtras.messenger = &messenger;
  const std::string base = assets.string();
  const char* argv[] = {"drevlin", "-win", "-project", "titles", "-project", "sample", "-assets", base.c_str()};
  const int status = appMain(8, const_cast<char**>(argv));
  programHooksInstall(previousHooks);
  return status;
}

}  // namespace showrun
