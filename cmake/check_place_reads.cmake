# The place check: a path argument is read once, into a place (core/fs/place.h), by the command
# layer's argument reader; the gate, the guards, the jobs and the engines take that place and
# never read the text again. So below the command entry nothing calls the classification
# (`classify_path`) or the normalisation (`normalize_path_text`) of a path text.
#
#   cmake -DROOT=<source tree> -P check_place_reads.cmake
#
# Refused on any line that is not a comment, in every C++ source of app/ and core/ outside the
# argument reader (app/dispatch/args.*), the location seam (core/fs/location.*, core/fs/place.*)
# and core/vpath (tests and their helpers excepted): a call of `classify_path` or of
# `normalize_path_text`.

cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/check_common.cmake")

tw_check_needs_root(check_place_reads.cmake)

tw_check_sources(files core app)

# The reader, the seam, the path-text rules, and tests with the helpers they share.
set(exempt
  "^app/dispatch/args\\.|^core/vpath/|^core/fs/location\\.|^core/fs/place\\.|_test\\.|_testing\\.|_fuzz\\.|(^|/)test_[^/]*$")

set(reads "(^|[^A-Za-z0-9_])(classify_path|normalize_path_text)[ \t]*\\(")

set(problems 0)
set(checked 0)
foreach(file IN LISTS files)
  if(file MATCHES "${exempt}")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  tw_check_code_lines(lines "${file}" "classify_path|normalize_path_text")
  foreach(line IN LISTS lines)
    if(line MATCHES "${reads}")
      tw_check_problem("${file}: reads a path text again; take the place the argument reader made: ${line}")
    endif()
  endforeach()
endforeach()

if(problems GREATER 0)
  message(FATAL_ERROR "${problems} line(s) classify or normalise path text below the command entry (${checked} files checked)")
endif()
message(STATUS "path texts are read once, into places: ${checked} files checked")
