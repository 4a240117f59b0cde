# Helpers shared by every folder.

# station_library(name [DEPS lib...])
# One static library per folder, from every .cpp directly in the folder (and its src/),
# except the files that hold a program's main (main*.cpp).
function(station_library name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  list(FILTER _src EXCLUDE REGEX "/main[^/]*\\.cpp$")
  if(_src)
    add_library(${name} STATIC ${_src})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS} Threads::Threads)
  endif()
endfunction()

# station_isolated_program(target)
# A test or benchmark program that binds the station's ports or keys: started anywhere but in
# namespaces made by the isolation launcher (by hand, say), it runs itself again through the
# launcher before main, so nothing it does reaches the PC (tests/isolation/own_namespace.h).
function(station_isolated_program name)
  # Compiled once and linked into every program (over a hundred of them).
  if(NOT TARGET isolated_process)
    add_library(isolated_process OBJECT ${CMAKE_SOURCE_DIR}/tests/isolation/isolated_process.cpp)
    target_include_directories(isolated_process PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_compile_definitions(isolated_process PRIVATE ISOLATE_BIN="$<TARGET_FILE:isolate>")
  endif()
  target_sources(${name} PRIVATE $<TARGET_OBJECTS:isolated_process>)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE ISOLATE_BIN="$<TARGET_FILE:isolate>")
  add_dependencies(${name} isolate)
endfunction()

# Tests that compute take one of the run's processor slots: the ctest resource "cpu"
# (tools/run-tests gives it one slot a job). A test that runs the station's programs in real
# time, end to end (label e2e), mostly waits for the station's own timers: it takes a slot of
# the resource "realtime" instead (tools/run-tests has 8), so that a run of N jobs keeps its
# N processors busy while the end-to-end runs wait beside them. Those start first, the ones
# allowed the longest first (COST: their time-out, where a run has no costs measured yet).
# Without a resource file (a plain ctest) every test is as before.
set(STATION_TEST_CPU RESOURCE_GROUPS cpu:1)
set(STATION_TEST_REALTIME RESOURCE_GROUPS realtime:1)

# station_gtest_cases(target [REALTIME] [TEST_FILTER ...] [PROPERTIES ...])
# Registers each case of a GoogleTest program as a ctest test, run through the isolation
# launcher; a case passes only when gtest itself reports it passed ("[       OK ] NAME"), so a
# program that ends early with status 0 fails (tests/isolation/test_verdict.cpp). REALTIME:
# its cases run the station in real time (see STATION_TEST_CPU above). Each test's name is
# gtest's own (a parameterised case by its generated name, never with its value printed after
# it), so a name stays the same from one build to the next.
function(station_gtest_cases name)
  cmake_parse_arguments(A "REALTIME" "" "PROPERTIES" ${ARGN})
  if(A_REALTIME)
    cmake_parse_arguments(P "" "TIMEOUT" "" ${A_PROPERTIES})
    list(APPEND A_PROPERTIES ${STATION_TEST_REALTIME} COST ${P_TIMEOUT})
  else()
    list(APPEND A_PROPERTIES ${STATION_TEST_CPU})
  endif()
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
                        "$<TARGET_FILE:test_verdict>;$<TARGET_FILE:isolate>")
  add_dependencies(${name} isolate test_verdict)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       ${A_UNPARSED_ARGUMENTS}
                       PROPERTIES ${A_PROPERTIES})
endfunction()

# station_test_slots()
# Gives each test this folder adds with add_test its slot: "realtime" to an end-to-end run
# (label e2e), "cpu" to every other. station_test and station_fuzz have it run at the
# end of their folder.
function(station_test_slots)
  get_property(_tests DIRECTORY PROPERTY TESTS)
  foreach(_t IN LISTS _tests)
    get_test_property(${_t} RESOURCE_GROUPS _groups)
    get_test_property(${_t} COST _cost)
    if(_groups OR _cost)
      continue()
    endif()
    get_test_property(${_t} LABELS _labels)
    if("e2e" IN_LIST _labels)
      get_test_property(${_t} TIMEOUT _timeout)
      if(NOT _timeout)
        set(_timeout 1500)  # ctest's own
      endif()
      set_tests_properties(${_t} PROPERTIES ${STATION_TEST_REALTIME} COST ${_timeout})
    else()
      set_tests_properties(${_t} PROPERTIES ${STATION_TEST_CPU})
    endif()
  endforeach()
endfunction()

function(station_test_slots_at_folder_end)
  get_property(_deferred DIRECTORY PROPERTY STATION_TEST_SLOTS_DEFERRED)
  if(NOT _deferred)
    set_property(DIRECTORY PROPERTY STATION_TEST_SLOTS_DEFERRED ON)
    cmake_language(DEFER CALL station_test_slots)
  endif()
endfunction()

# station_test_code(target)
# Test code is compiled without optimisation in every build: the station's own libraries keep
# their flags, and the test programs (most of the build's time) compile about a third faster.
function(station_test_code name)
  target_compile_options(${name} PRIVATE -O0)
endfunction()

# station_test_pch(target)
# Every test program spends most of its compile time parsing GoogleTest and the standard
# library. With GCC they share one precompiled header of those, built once per build tree;
# the sources' own includes are unchanged, so a build without it (clang, fuzz) is the same.
function(station_test_pch name)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  if(NOT TARGET test_pch)
    add_library(test_pch OBJECT ${CMAKE_SOURCE_DIR}/tests/support/test_pch.cpp)
    target_link_libraries(test_pch PRIVATE GTest::gtest Threads::Threads)
    station_test_code(test_pch)
    target_precompile_headers(test_pch PRIVATE
      <gtest/gtest.h> <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint>
      <cstdio> <cstdlib> <cstring> <filesystem> <fstream> <functional> <iterator> <map>
      <memory> <mutex> <sstream> <string> <thread> <vector>)
  endif()
  target_precompile_headers(${name} REUSE_FROM test_pch)
endfunction()

# station_test(name SOURCES ... [DEPS ...] [LABELS ...] [REALTIME])
# A GoogleTest executable. Every test process runs through the isolation launcher in its own
# user, network and IPC namespaces, so tests may bind the station's fixed ports, create its
# System V objects and send datagrams without touching the PC. Its main makes a simulated
# reboot a fault (tests/support/test_main.cpp). REALTIME (implied by the label e2e): its
# cases run the station's programs in real time (see STATION_TEST_CPU).
function(station_test name)
  cmake_parse_arguments(A "REALTIME" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT TARGET station_test_main)
    # Compiled once for every test program.
    add_library(station_test_main OBJECT ${CMAKE_SOURCE_DIR}/tests/support/test_main.cpp)
    target_include_directories(station_test_main PRIVATE ${CMAKE_SOURCE_DIR}/board/include)
    target_link_libraries(station_test_main PRIVATE GTest::gtest Threads::Threads)
    station_test_code(station_test_main)
    station_test_pch(station_test_main)
  endif()
  add_executable(${name} ${A_SOURCES} $<TARGET_OBJECTS:station_test_main>)
  station_test_slots_at_folder_end()
  station_test_code(${name})
  station_test_pch(${name})
  target_link_libraries(${name} PRIVATE ${A_DEPS} board GTest::gtest Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE STATION_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                             STATION_BINARY_DIR="${CMAKE_BINARY_DIR}")
  station_isolated_program(${name})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  set(_realtime)
  if(A_REALTIME OR "e2e" IN_LIST A_LABELS)
    set(_realtime REALTIME)
  endif()
  set(_props TIMEOUT ${A_TIMEOUT})
  if(A_LABELS)
    list(APPEND _props LABELS ${A_LABELS})
  endif()
  station_gtest_cases(${name} ${_realtime} PROPERTIES ${_props})
  # The thread-sanitizer run builds only the programs of the thread-heavy tests.
  if("threads" IN_LIST A_LABELS)
    set_property(GLOBAL APPEND PROPERTY STATION_THREAD_TESTS ${name})
  endif()
endfunction()

# station_fuzz(name SOURCE file CORPUS dir [DEPS ...])
# A fuzz target defines LLVMFuzzerTestOneInput. Always built as a replay test that feeds
# every file of its corpus; with STATION_FUZZ (clang) also as a libFuzzer binary. In both a
# simulated reboot is a fault (tests/support/fuzz_program.cpp), and the replay passes only
# when it ends with its own closing line ("corpus replay done: N inputs"), after the whole
# corpus.
function(station_fuzz name)
  cmake_parse_arguments(A "" "SOURCE;CORPUS" "DEPS" ${ARGN})
  if(NOT TARGET fuzz_replay_main)
    # Compiled once for every replay.
    add_library(fuzz_replay_main OBJECT ${CMAKE_SOURCE_DIR}/tests/fuzz_replay_main.cpp
                ${CMAKE_SOURCE_DIR}/tests/support/fuzz_program.cpp)
    target_include_directories(fuzz_replay_main PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests
                               ${CMAKE_SOURCE_DIR}/board/include)
  endif()
  add_executable(${name}_replay ${A_SOURCE} $<TARGET_OBJECTS:fuzz_replay_main>)
  station_test_slots_at_folder_end()
  target_link_libraries(${name}_replay PRIVATE ${A_DEPS} board)
  target_include_directories(${name}_replay PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  station_isolated_program(${name}_replay)
  add_dependencies(${name}_replay test_verdict)
  # The launcher is named in the command itself: this CMake does not expand a generator
  # expression in CROSSCOMPILING_EMULATOR for add_test.
  add_test(NAME fuzz_replay.${name}
           COMMAND $<TARGET_FILE:test_verdict> --line "corpus replay done: "
                   $<TARGET_FILE:isolate> $<TARGET_FILE:${name}_replay> ${A_CORPUS})
  set_tests_properties(fuzz_replay.${name} PROPERTIES TIMEOUT 300 LABELS fuzz)
  if(STATION_FUZZ)
    add_executable(${name}_fuzz ${A_SOURCE} ${CMAKE_SOURCE_DIR}/tests/support/fuzz_program.cpp)
    target_compile_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
    target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name}_fuzz PRIVATE ${A_DEPS} board)
    target_include_directories(${name}_fuzz PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
    station_isolated_program(${name}_fuzz)
  endif()
endfunction()
