// Program entry: everything happens in appMain. The shared programs go at shutdown, once nothing
// records any more (tests that run appMain in their own process keep theirs until their run ends).
#include "app/program.h"
#include "engine/pipeline/program_library.h"

int main(int argc, char** argv) {
  const int code = appMain(argc, argv);
  programLibraryReleaseAll();
  return code;
}
