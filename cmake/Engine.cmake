# Helpers shared by every folder's CMakeLists.txt.

set(DREVLIN_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
if(DREVLIN_WERROR)
  list(APPEND DREVLIN_WARNINGS -Werror)
endif()
# Line tables only, compressed: every test is a static link of the engine, so full debug info
# comes to tens of megabytes a test and gigabytes a tree. Stack traces keep file and line.
if(DREVLIN_COMPACT_DEBUG)
  add_compile_options(-g1 -gz)
  add_link_options(-gz)
endif()
# AddressSanitizer and UndefinedBehaviorSanitizer over everything built here; float-to-integer
# conversions that overflow are checked too (GCC's "undefined" leaves them out). Any finding
# stops the program. Tests run with the options and suppressions of tests/sanitize/.
if(DREVLIN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
endif()

# engine_library(<name> SOURCES ... [DEPS ...] [PCH ...])
# A static library for one source folder. Its public include root is src/, so headers are
# included as "engine/core/log.h".
function(engine_library name)
  cmake_parse_arguments(EL "" "" "SOURCES;DEPS;PCH" ${ARGN})
  add_library(${name} STATIC ${EL_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${DREVLIN_WARNINGS})
  if(EL_DEPS)
    target_link_libraries(${name} PUBLIC ${EL_DEPS})
  endif()
  if(EL_PCH)
    target_precompile_headers(${name} PRIVATE ${EL_PCH})
  endif()
endfunction()

# engine_test(<name> LABEL <label> SOURCES ... [DEPS ...] [GPU] [WINDOW] [AUDIO] [TIMEOUT s]
#             [CASES <fixture.case> ...])
# One GoogleTest executable registered with CTest under a subsystem label; with CASES, each of
# those cases is a test of its own (<name>.<case>), so that long cases run side by side.
#   GPU    - runs on lavapipe with the validation layer (tests/support/gpu_env.h)
#   WINDOW - runs under xvfb-run (scripts/test.sh provides the display)
#   AUDIO  - needs the PulseAudio null sink that scripts/test.sh starts
function(engine_test name)
  cmake_parse_arguments(ET "GPU;WINDOW;AUDIO" "LABEL;TIMEOUT" "SOURCES;DEPS;CASES" ${ARGN})
  add_executable(${name} ${ET_SOURCES})
  target_compile_options(${name} PRIVATE ${DREVLIN_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ET_DEPS} test_support GTest::gtest GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  set(tests)
  if(ET_CASES)
    foreach(case ${ET_CASES})
      string(REGEX REPLACE "^[^.]*\\." "" short ${case})
      add_test(NAME ${name}.${short} COMMAND ${name} --gtest_color=no --gtest_filter=${case})
      list(APPEND tests ${name}.${short})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
    set(tests ${name})
  endif()
  set(labels ${ET_LABEL})
  set(env "DREVLIN_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data")
  if(ET_GPU)
    if(DREVLIN_SANITIZE)
      target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/sanitize/keep_driver_loaded.cpp)
      target_link_libraries(${name} PRIVATE ${CMAKE_DL_LIBS})
    endif()
    list(APPEND labels gpu)
    list(APPEND env "VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"
                    "VK_DRIVER_FILES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"
                    "LP_NUM_THREADS=2")
    # The driver's two threads keep two cores busy (the test's own thread mostly waits for them
    # while they draw, and they wait while it records): ctest counts the test as two of its -j
    # processors. Its memory (about 1 GB on lavapipe, 2 GB under the sanitizers,
    # with room to spare) is counted against the "memory_gb" slots of the resource file that
    # scripts/test.sh writes from the memory the machine has free.
    set(memory_gb 2)
    if(DREVLIN_SANITIZE)
      set(memory_gb 4)
    endif()
    set_property(TEST ${tests} PROPERTY PROCESSORS 2)
    set_property(TEST ${tests} PROPERTY RESOURCE_GROUPS "memory_gb:${memory_gb}")
  endif()
  if(ET_WINDOW)
    list(APPEND labels window)
    set_property(TEST ${tests} APPEND PROPERTY RESOURCE_LOCK display)
  else()
    # One display serves the whole suite: a window opened by a test without the lock can land over
    # a window another test is reading from the screen. The test support refuses to open one here.
    list(APPEND env "DREVLIN_TEST_NO_DISPLAY_LOCK=1")
  endif()
  if(ET_AUDIO)
    list(APPEND labels audio)
    set_property(TEST ${tests} APPEND PROPERTY RESOURCE_LOCK pulse)
  endif()
  if(DREVLIN_SANITIZE)
    # Leaks are findings; tests/sanitize/lsan.supp names the few allocations that are not ours
    # to free. UndefinedBehaviorSanitizer prints where and stops. The freed-memory quarantine is
    # kept small: with the default one a rendering test on lavapipe (the driver's per-frame
    # allocations go through the sanitizer's allocator) grew past 13 GB, and two such tests side by
    # side were killed for memory; with 16 MB the same test stays near 2 GB.
    list(APPEND env "ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=0:quarantine_size_mb=16"
                    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/sanitize/lsan.supp:print_suppressions=0"
                    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
  if(NOT ET_TIMEOUT)
    set(ET_TIMEOUT 600)
  endif()
  set_tests_properties(${tests} PROPERTIES LABELS "${labels}" TIMEOUT ${ET_TIMEOUT}
    ENVIRONMENT "${env}" WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# engine_bench(<name> SOURCES ... [DEPS ...])
function(engine_bench name)
  cmake_parse_arguments(EB "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${EB_SOURCES})
  target_link_libraries(${name} PRIVATE ${EB_DEPS} benchmark::benchmark benchmark::benchmark_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/bench)
endfunction()
