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

# Every test takes its share of the run's processors: the ctest resource "cpu", counted in
# hundredths of a core (tools/run-tests and tools/run-test-programs give it a hundred slots for
# each core the run may use). A test that computes takes a whole core. A test that runs the
# station's programs in real time, end to end (label e2e or REALTIME), mostly waits for the
# station's own timers, but a station with its camera, its peers and the tools that drive it
# is not free: it takes what it was measured to cost at its busiest, in this build's kind
# (STATION_E2E_COSTS below). So the runs at once never ask more of the processors than the run
# has: a station starved by its neighbours drops audio and pictures as a real one would not.
# End-to-end runs also take a slot of the resource "realtime" (unlimited unless
# $STATION_REALTIME_JOBS caps them) and start first, the ones allowed the longest first (COST:
# their time-out). Without a resource file (a plain ctest) every test is as before.
set(STATION_TEST_CPU RESOURCE_GROUPS cpu:100)

# What each end-to-end run costs at its busiest: the most processor time any five seconds of it
# took, in hundredths of a core, measured alone by tools/measure-e2e-cost and rounded up to the
# next ten. Name: a script test's, or a program's whose cases run the station in real time (each
# case costs what the program does). A run not listed takes a whole core. A station in the
# sandbox (Vorn, lumivex encoding the camera, launcher, the peers and the tools that drive it)
# costs about a core at its busiest, and one and a half to two under the address sanitizer;
# a run that asks more than the run's cores hold runs beside nothing else (tools/run-tests).
# Only call_soak_tests runs under the thread sanitizer (label threads); the other rows repeat
# their address-sanitizer figure there.
#   name                                             plain  asan  tsan
set(STATION_E2E_COSTS
  "e2e.sandbox_start_screenshot_stop                 110    130   130"
  "e2e.sandbox_door                                  100    110   110"
  "e2e.sandbox_voice                                 100    110   110"
  "e2e.programs_come_back                            100    170   170"
  "e2e.camera_error_during_a_call                    100    170   170"
  "e2e.camera_glitch_during_a_call                   100    190   190"
  "e2e.card_copy_from_a_door_station                  90    100   100"
  "e2e.installer_login_door_code_date_restart         90    160   160"
  "e2e.service_code_talk_tone_output_factory_defaults 80    160   160"
  "e2e.door_code_typed_at_once                       100    170   170"
  "e2e.sandbox_indoor_unit_call                       90    170   170"
  "e2e.readme_call_after_start                       130    220   220"
  "door_e2e_tests                                     20     20    20"
  "doorcmd_e2e_tests                                  10     20    20"
  "call_soak_tests                                    40     30    60"
  "fee_flood_e2e_tests                                60     70    70"
  "factory_rigs_e2e_tests                             30     40    40"
  "file_transfer_e2e_tests                            20     30    30"
  "manage_e2e_tests                                   10     30    30"
  "startup_e2e_tests                                  20     40    40"
  "video_call_tests                                   40    140   140"
  "visitor_call_tests                                 60     80    80")

# station_e2e_groups(name out): the RESOURCE_GROUPS value of the end-to-end run `name`.
function(station_e2e_groups name out)
  if(STATION_SANITIZE MATCHES "thread")
    set(_column 2)
  elseif(STATION_SANITIZE MATCHES "address")
    set(_column 1)
  else()
    set(_column 0)
  endif()
  set(_cost 100)
  foreach(_row IN LISTS STATION_E2E_COSTS)
    string(REGEX MATCHALL "[^ ]+" _fields "${_row}")
    list(GET _fields 0 _name)
    if(_name STREQUAL name)
      math(EXPR _at "${_column} + 1")
      list(GET _fields ${_at} _cost)
      break()
    endif()
  endforeach()
  set(${out} "cpu:${_cost},realtime:1" PARENT_SCOPE)
endfunction()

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
    station_e2e_groups(${name} _groups)
    list(APPEND A_PROPERTIES RESOURCE_GROUPS ${_groups} COST ${P_TIMEOUT})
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
# Gives each test this folder adds with add_test its share of the cores: an end-to-end run
# (label e2e) its measured cost and a "realtime" slot, every other test a core. station_test
# and station_fuzz have it run at the end of their folder.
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
      station_e2e_groups(${_t} _e2e_groups)
      set_tests_properties(${_t} PROPERTIES RESOURCE_GROUPS ${_e2e_groups} COST ${_timeout})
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
  # The compiler cache takes a source that uses a precompiled header only when told that the
  # header's macros and time stamps may be left out of the hash (test code stamps no time).
  if(STATION_CCACHE_LAUNCHER)
    set(_sloppy ${STATION_CCACHE_LAUNCHER} CCACHE_SLOPPINESS=pch_defines,time_macros
        ${STATION_CCACHE_PROGRAM})
    set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER "${_sloppy}")
    set_target_properties(test_pch PROPERTIES CXX_COMPILER_LAUNCHER "${_sloppy}")
  endif()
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
