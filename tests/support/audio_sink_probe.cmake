# The sink probe (support/audio_sink_probe.h), for the audio tests and the audio benchmark.
if(NOT TARGET audio_sink_probe)
  add_library(audio_sink_probe STATIC ${CMAKE_CURRENT_LIST_DIR}/audio_sink_probe.cpp)
  target_include_directories(audio_sink_probe PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(audio_sink_probe PUBLIC PkgConfig::SNDFILE PkgConfig::PULSE)
  target_compile_options(audio_sink_probe PRIVATE ${DREVLIN_WARNINGS})
endif()
