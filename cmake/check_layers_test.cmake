# Shows that the layering check refuses an upward include, an include climbing through `..`, an
# angle-bracket include of our own folders, and in the core an include of a module outside the
# including module's MAY_USE list, a module without a list or with a name that is no module, and
# a cycle among the lists, and in the application library an include of an area above the
# including one: it runs the check over a small fixture tree, first as it is (passes),
# then with one bad include or list planted at a time (fails and names the file). The source tree itself is never touched.
#
#   cmake -DCHECK=<check_layers.cmake> -DWORK=<scratch folder> -P check_layers_test.cmake

cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/check_common.cmake")

file(REMOVE_RECURSE "${WORK}")
file(WRITE "${WORK}/base/error.h" "#pragma once\n#include <string>\n")
file(WRITE "${WORK}/platform/fs.h" "#pragma once\n#include \"base/error.h\"\n")
file(WRITE "${WORK}/core/vpath/vpath.h" "#pragma once\n#include \"platform/fs.h\"\n")
file(WRITE "${WORK}/core/vpath/CMakeLists.txt"
  "tw_module(tw_core_vpath\n  MAY_USE base platform\n  SOURCES vpath.cpp)\n")
# The XML reader uses base only; the DAV client the reader, and its tests the paths on top.
file(WRITE "${WORK}/core/xml/CMakeLists.txt"
  "# tw_module(tw_core_xml MAY_USE core/dav) in a comment does not count\n"
  "tw_module(tw_core_xml\n  MAY_USE base\n  SOURCES xml.cpp)\n"
  "tw_test(tw_core_xml_test SINGLE_THREADED\n  SOURCES xml_test.cpp\n  DEPS tw::core_xml)\n")
file(WRITE "${WORK}/core/xml/xml.h" "#pragma once\n#include \"base/error.h\"\n")
file(WRITE "${WORK}/core/xml/xml_test.cpp" "#include \"core/xml/xml.h\"\n")
file(WRITE "${WORK}/core/dav/CMakeLists.txt"
  "tw_module(tw_core_dav\n  MAY_USE base core/xml\n  SOURCES multistatus.cpp\n  DEPS tw::core_xml)\n"
  "tw_test(tw_core_dav_test\n  MAY_USE core/vpath\n  SOURCES multistatus_test.cpp)\n")
file(WRITE "${WORK}/core/dav/multistatus.h" "#pragma once\n#include \"core/xml/xml.h\"\n")
file(WRITE "${WORK}/core/dav/multistatus_test.cpp"
  "#include \"core/dav/multistatus.h\"\n#include \"core/vpath/vpath.h\"\n")
# A header beside the file (also spelled with a `.` step) and an outside library whose path holds
# one of our folder names pass.
file(WRITE "${WORK}/core/vpath/vpath.cpp"
  "#include \"vpath.h\"\n#include \"./vpath.h\"\n#include \"./platform/fs.h\"\n#include <opencv2/core/mat.hpp>\n")
file(WRITE "${WORK}/shell/core/host.h" "#pragma once\n#include \"base/error.h\"\n")
file(WRITE "${WORK}/shell/gtk/shell.cpp"
  "#include <gtk/gtk.h>\n#include \"shell/core/host.h\"\n")
file(WRITE "${WORK}/app/app.h"
  "#pragma once\n#include \"core/vpath/vpath.h\"\n#include \"shell/core/host.h\"\n")
file(WRITE "${WORK}/app/bin/main.cpp"
  "#include <webkit2/webkit2.h>\n#include \"app/app.h\"\n#include \"shell/gtk/shell.h\"\n")
file(WRITE "${WORK}/tools/pagehost/pagehost.cpp" "#include \"app/app.h\"\n")
# The application library's areas: the dispatcher on the job frame, the commands on both; a test
# of a lower area and the test helpers may reach any area.
file(WRITE "${WORK}/app/jobs/jobs.h" "#pragma once\n#include \"base/error.h\"\n")
file(WRITE "${WORK}/app/dispatch/call.h" "#pragma once\n#include \"app/jobs/jobs.h\"\n")
file(WRITE "${WORK}/app/cmds/table.h"
  "#pragma once\n#include \"app/dispatch/call.h\"\n#include \"app/app.h\"\n")
file(WRITE "${WORK}/app/testing/harness.h" "#pragma once\n#include \"app/cmds/table.h\"\n")
file(WRITE "${WORK}/app/dispatch/call_test.cpp"
  "#include \"app/cmds/table.h\"\n#include \"app/testing/harness.h\"\n")

# Each case: a file planted in the fixture and the include it holds.
set(cases
  "base/upward.cpp|#include \"core/vpath/vpath.h\""
  "platform/upward.cpp|#include \"app/app.h\""
  "core/vpath/upward.cpp|#include \"app/app.h\""
  "core/vpath/sideways.cpp|#include \"shell/core/host.h\""
  "shell/core/upward.cpp|#include \"shell/gtk/shell.h\""
  "app/upward.cpp|#include \"app/bin/main.h\""
  "app/gtk.cpp|#include <gtk/gtk.h>"
  "core/vpath/webkit.cpp|#  include <webkit2/webkit2.h>"
  "tools/pagehost/gtk.cpp|#include \"shell/gtk/shell.h\""
  "core/vpath/climb.cpp|#include \"../../app/app.h\""
  "app/climb_down.cpp|#include \"../base/error.h\""
  "app/detour.cpp|#include \"core/vpath/../../app/app.h\""
  "core/vpath/dotted.cpp|#include \"./app/app.h\""
  "core/vpath/dotted_twice.cpp|#include \"././shell/core/host.h\""
  "core/vpath/angle.cpp|#include <core/vpath/vpath.h>"
  "app/angle_down.cpp|#include <base/error.h>"
  "tools/pagehost/angle_up.cpp|#  include <app/bin/main.h>"
  # Core modules: only what the module's list names.
  "core/xml/planted.cpp|#include \"core/dav/multistatus.h\""
  "core/xml/below.cpp|#include \"platform/fs.h\""
  "core/xml/xml_other_test.cpp|#include \"core/dav/multistatus.h\""
  "core/dav/engine.cpp|#include \"core/vpath/vpath.h\""
  "core/nolist/CMakeLists.txt|tw_module(tw_core_nolist SOURCES a.cpp DEPS tw::base)"
  "core/typo/CMakeLists.txt|tw_module(tw_core_typo MAY_USE base core/xmll SOURCES a.cpp)"
  # The application library: only its own area and those below it.
  "app/dispatch/upward.cpp|#include \"app/cmds/table.h\""
  "app/jobs/upward.h|#include \"app/dispatch/call.h\""
  "app/cmds/helper.cpp|#include \"app/testing/harness.h\""
  "app/stray/stray.cpp|#include \"base/error.h\"")

# Two modules that may use each other: the check names the cycle.
file(WRITE "${WORK}/core/ring_a/CMakeLists.txt" "tw_module(tw_core_ring_a\n  MAY_USE base core/ring_b)\n")
file(WRITE "${WORK}/core/ring_b/CMakeLists.txt" "tw_module(tw_core_ring_b\n  MAY_USE base core/ring_a)\n")
tw_check_run(FALSE "two modules whose lists name each other")
if(NOT run_output MATCHES "cycle[^\n]*core/ring_a, core/ring_b")
  message(FATAL_ERROR "the check failed without naming the cycle:\n${run_output}")
endif()
file(REMOVE_RECURSE "${WORK}/core/ring_a" "${WORK}/core/ring_b")

tw_check_planted(cases)
message(STATUS "the layering check refuses every planted upward, climbing, angle-bracket or unlisted include, cycles, and includes of higher app areas")
