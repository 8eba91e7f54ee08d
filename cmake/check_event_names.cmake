# The event check: every event the program sends is declared in the page contract (the areas'
# *.contract.json), and code sends it through the typed function the contract's generator writes
# for it (`emit_<event>(host, payload)`, `emit_<event>_to(host, window, payload)`), never by
# naming it in a text. So, in the code of core/ and app/:
#   - no call of an `emit` or `emit_to` function names a text (an event chosen by string);
#   - in app/ (core/ has no host), the host's own `emit` and `emit_to` are called only by the
#     event name type beneath the generated functions (app/contract/event_name.h);
#   - no event name is made from a text outside the generated headers (`EventName{"..."}`).
# The windowing shell and the loopback page host carry events (they implement the host); they
# are not checked here.
#
#   cmake -DROOT=<source tree> -P check_event_names.cmake
#
# Test code (*_test.cpp, *_fuzz.cpp and the test helpers beside them) may send any event it
# likes, to see what a page does with it. Lines that are comments are not read.

cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/check_common.cmake")

tw_check_needs_root(check_event_names.cmake)

tw_check_sources(files core app)

set(test_code "(_test|_fuzz)\\.(cpp|cc)$|(_test_util|_testing|_fixture|_harness|_host)\\.h$|/test_[^/]*\\.h$|/testing/")
# Where the host's emit is looked for, and where it may be called: under the generated functions.
set(host_emit_checked "^app/")
set(host_emit_allowed "^app/contract/event_name\\.h$")

set(emit_by_text "(^|[^A-Za-z0-9_])emit(_to)?[ \t]*\\([^;]*\"")
set(host_emit "(\\.|->)emit(_to)?[ \t]*\\(")
set(name_from_text "EventName[ \t]*[{(][ \t]*\"")

set(problems 0)
set(checked 0)
foreach(file IN LISTS files)
  if(file MATCHES "${test_code}")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  tw_check_code_lines(lines "${file}" "emit|EventName")
  foreach(line IN LISTS lines)
    if(line MATCHES "${emit_by_text}")
      tw_check_problem("${file}: sends an event named by a text; declare it and send it with its emit function: ${line}")
    elseif(file MATCHES "${host_emit_checked}" AND NOT file MATCHES "${host_emit_allowed}"
           AND line MATCHES "${host_emit}")
      tw_check_problem("${file}: calls the host's emit; send the declared event with its emit function: ${line}")
    elseif(line MATCHES "${name_from_text}")
      tw_check_problem("${file}: makes an event name from a text; declare the event instead: ${line}")
    endif()
  endforeach()
endforeach()

if(problems GREATER 0)
  message(FATAL_ERROR "${problems} line(s) send events around the contract (${checked} files checked)")
endif()
message(STATUS "events are sent through the contract's functions: ${checked} files checked")
