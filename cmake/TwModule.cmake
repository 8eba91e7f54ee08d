# One library per module folder, its tests beside it.
#
#   tw_module(<target> [MAY_USE module ...] SOURCES a.cpp ... [DEPS lib ...] [PRIVATE_DEPS lib ...])
#   tw_test(<target> [MAY_USE module ...] SOURCES a_test.cpp ... [DEPS lib ...] [DEFINES NAME=value ...]
#           [LABELS l ...] [WHOLE_SKIP Suite.Test ...] [HEAVY Suite.Test ...] [SINGLE_THREADED])
#
# MAY_USE names the module folders (base, platform, core/vpath, ...) whose headers the module's
# code may include: in the core every module states it, and the layering check
# (cmake/check_layers.cmake) refuses an include outside the list and a cycle among the lists. On
# tw_test and tw_fuzz it names what the test code may include on top of its module's list. The
# lists are read from the CMakeLists.txt text by that check; here they are only kept as the
# target's TW_MAY_USE property.
#
# Each test runs in a process of its own, and the whole program runs once more as one process
# (<target>.whole). WHOLE_SKIP leaves tests out of that one-process run: only for a known
# clash over process-wide state, with the reason written at the call.
#
# SINGLE_THREADED marks a test program whose code under test starts no thread: a tree built for
# the thread sanitizer (TW_THREADED_TESTS_ONLY) leaves it out, since it has nothing to find there.
# HEAVY names the cases that take minutes or gigabytes (a 4 GiB archive, a thousand jobs): they
# carry the label "heavy", the normal build runs them once and the sanitizer runs leave them out.
#
# Module targets are named after their folder with "_" for "/" (core/vpath -> tw_core_vpath)
# and get an alias tw::<name>. Include paths are rooted at the repository, so code includes
# "base/error.h", "core/vpath/vpath.h".

# Our own code builds without warnings; outside headers come in as system includes and do not count.
function(tw_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter
    -Wno-missing-field-initializers -Werror)
endfunction()

function(tw_module target)
  cmake_parse_arguments(M "INTERFACE" "" "MAY_USE;SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(M_INTERFACE OR NOT M_SOURCES)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    target_link_libraries(${target} INTERFACE ${M_DEPS})
  else()
    add_library(${target} STATIC ${M_SOURCES})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    target_link_libraries(${target} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
    tw_warnings(${target})
  endif()
  set_property(TARGET ${target} PROPERTY TW_MAY_USE "${M_MAY_USE}")
  string(REGEX REPLACE "^tw_" "" short ${target})
  add_library(tw::${short} ALIAS ${target})
endfunction()

option(TW_THREADED_TESTS_ONLY "Declare only the test programs whose code runs threads" OFF)

# The test programs' options beyond the warnings. The code under test lives in the libraries,
# built with the tree's own optimisation; the test programs themselves build at -Og, which halves
# their compile time and keeps them debuggable. At -Og GCC 12 reports false 'may be used
# uninitialized' warnings inside the standard library (std::stop_token, std::function), as under
# the sanitizers' instrumentation. In the sanitizer trees (Debug with the preset's -O1) the test
# programs build unoptimised: most of an instrumented compile is code generation, and the
# programs are glue around the libraries, which keep -O1 and so run the tests as fast as before.
# Every test program compiles with -pthread (the test framework runs threads anyway), so that one
# precompiled header fits them all: some get it from a library's flags (GLib's), and the header
# is refused where _REENTRANT differs.
function(tw_test_options target)
  tw_warnings(${target})
  target_compile_options(${target} PRIVATE
    $<$<CONFIG:RelWithDebInfo,Release>:-Og -Wno-maybe-uninitialized>
    $<$<CONFIG:Debug>:-O0> -pthread)
endfunction()

# The test framework, the JSON library and fmt are parsed by nearly every batch of every test
# program: they are compiled once, into one precompiled header that every test program reuses.
# A precompiled header is only used with the options it was made with, so it is made by a test
# program of its own (the same options, the same -fPIE) that tests nothing. The compiler cache
# keeps it like an object (the sloppiness pch_defines,time_macros that TwToolchain.cmake sets).
if(NOT TARGET tw_test_pch)
  add_executable(tw_test_pch ${CMAKE_CURRENT_LIST_DIR}/test_pch.cpp)
  target_link_libraries(tw_test_pch PRIVATE tw_base GTest::gmock_main)
  tw_test_options(tw_test_pch)
  target_precompile_headers(tw_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp> <fmt/format.h>)
  set_target_properties(tw_test_pch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endif()

function(tw_test target)
  cmake_parse_arguments(T "SINGLE_THREADED" "TIMEOUT;RESOURCE_LOCK" "MAY_USE;SOURCES;DEPS;DEFINES;LABELS;WHOLE_SKIP;HEAVY"
    ${ARGN})
  if(TW_THREADED_TESTS_ONLY AND T_SINGLE_THREADED)
    return()
  endif()
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_DEPS} GTest::gmock_main)
  if(T_DEFINES)
    target_compile_definitions(${target} PRIVATE ${T_DEFINES})
  endif()
  tw_test_options(${target})
  target_precompile_headers(${target} REUSE_FROM tw_test_pch)
  # A test program's files are compiled in batches of eight, each batch one translation unit:
  # most of a test file's compile time goes to the test framework's and the JSON library's
  # templates, which a batch parses and instantiates once instead of once per file (a third of
  # the time under the sanitizers). Names private to a test file must therefore differ between
  # the files of one program.
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # RESOURCE_LOCK names something the program's tests share and must not use at once (the
  # session bus's well-known names): ctest then runs them one at a time.
  set(lock_props "")
  if(T_RESOURCE_LOCK)
    set(lock_props RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  # An empty LABELS value would swallow the next property's name, so it is left out when empty.
  set(test_props ${lock_props})
  if(T_LABELS)
    list(PREPEND test_props LABELS "${T_LABELS}")
  endif()
  set(props_arg "")
  if(test_props)
    set(props_arg PROPERTIES ${test_props})
  endif()
  set(filter_args "")
  set(skipped_in_whole ${T_WHOLE_SKIP})
  if(T_HEAVY)
    list(JOIN T_HEAVY ":" heavy)
    set(filter_args TEST_FILTER "-${heavy}")
    list(APPEND skipped_in_whole ${T_HEAVY})
    gtest_discover_tests(${target}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      TEST_FILTER "${heavy}"
      PROPERTIES LABELS "${T_LABELS};heavy" ${lock_props}
      DISCOVERY_TIMEOUT 60)
  endif()
  gtest_discover_tests(${target}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    ${filter_args}
    ${props_arg}
    DISCOVERY_TIMEOUT 60)
  # The whole program once more as one process, so a test that leans on state another test of
  # the same program left behind (process-wide singletons, environment, working folder) shows.
  # The heavy cases have run once on their own already.
  set(whole_args "")
  if(skipped_in_whole)
    list(JOIN skipped_in_whole ":" skipped)
    set(whole_args "--gtest_filter=-${skipped}")
  endif()
  add_test(NAME ${target}.whole COMMAND ${target} ${whole_args}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(${target}.whole PROPERTIES LABELS "${T_LABELS};whole" TIMEOUT 900 ${lock_props})
endfunction()

# Fuzz targets, beside the code they test:
#
#   tw_fuzz(<target> SOURCES a_fuzz.cpp ... [DEPS lib ...] CORPUS <folder>)
#
# The sources define `LLVMFuzzerTestOneInput`. In the normal build a small replay driver runs
# every file of the corpus through it and is registered in ctest, so the corpus (seeds and every
# input a fuzzer once found) is a regression test in every build, the sanitizer build included.
# Configured with clang and -DTW_FUZZ=ON (the fuzz preset, in build-fuzz), the targets link
# libFuzzer, and every library is built with coverage, ASan and UBSan; tw_fuzz_targets builds
# them all (scripts/test builds it, so the fuzz build cannot rot unseen):
#   cmake --preset fuzz && cmake --build --preset fuzz      (or --target <target>)
#   build-fuzz/tests/<target> -max_total_time=600 <a scratch corpus folder> <CORPUS folder>
option(TW_FUZZ "Build the fuzz targets with libFuzzer, ASan and UBSan (clang only)" OFF)
if(TW_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TW_FUZZ needs clang: configure with the fuzz preset (cmake --preset fuzz)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # GCC 12's <expected> asks for the concepts level clang announces only from version 19; clang
  # 16 implements what that header needs (conditionally trivial special members).
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts>
                      $<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>)
endif()

# The corpus replays run one thread: a thread-sanitizer tree leaves them out.
function(tw_fuzz target)
  if(TW_THREADED_TESTS_ONLY AND NOT TW_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS" "MAY_USE;SOURCES;DEPS" ${ARGN})
  if(NOT F_CORPUS)
    message(FATAL_ERROR "tw_fuzz(${target}) needs a CORPUS folder")
  endif()
  get_filename_component(corpus ${F_CORPUS} ABSOLUTE)
  if(TW_FUZZ)
    add_executable(${target} ${F_SOURCES})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    if(NOT TARGET tw_fuzz_targets)
      add_custom_target(tw_fuzz_targets)
    endif()
    add_dependencies(tw_fuzz_targets ${target})
    # libFuzzer replays a corpus without mutating it when told to run nothing more.
    add_test(NAME ${target}.corpus COMMAND ${target} -runs=0 ${corpus})
  else()
    add_executable(${target} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay.cpp)
    add_test(NAME ${target}.corpus COMMAND ${target} ${corpus})
  endif()
  target_link_libraries(${target} PRIVATE ${F_DEPS})
  tw_warnings(${target})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set_tests_properties(${target}.corpus PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()
