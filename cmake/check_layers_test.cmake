# Shows that the layering check refuses an upward include, an include climbing through `..` and
# an angle-bracket include of our own folders: it runs the check over a small fixture tree, first
# as it is (passes), then with one bad include planted at a time (fails and names the file). The source tree itself is never touched.
#
#   cmake -DCHECK=<check_layers.cmake> -DWORK=<scratch folder> -P check_layers_test.cmake

cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/check_common.cmake")

file(REMOVE_RECURSE "${WORK}")
file(WRITE "${WORK}/base/error.h" "#pragma once\n#include <string>\n")
file(WRITE "${WORK}/platform/fs.h" "#pragma once\n#include \"base/error.h\"\n")
file(WRITE "${WORK}/core/vpath/vpath.h" "#pragma once\n#include \"platform/fs.h\"\n")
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
  "tools/pagehost/angle_up.cpp|#  include <app/bin/main.h>")
tw_check_planted(cases)
message(STATUS "the layering check refuses every planted upward, climbing or angle-bracket include")
