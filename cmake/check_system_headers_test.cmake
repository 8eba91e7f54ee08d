# Shows that the system-call check refuses a system header in the core: it runs the check over a
# small fixture tree, first as it is (passes), then with one bad include planted at a time (fails
# and names the file). The source tree itself is never touched.
#
#   cmake -DCHECK=<check_system_headers.cmake> -DWORK=<scratch folder> -P check_system_headers_test.cmake

cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/check_common.cmake")

file(REMOVE_RECURSE "${WORK}")
# Standard headers, outside libraries and our own headers pass in the core.
file(WRITE "${WORK}/core/thumbs/thumbs.cpp"
  "#include \"platform/open_file.h\"\n#include <cerrno>\n#include <string>\n#include <taglib/tfilestream.h>\n")
# The system is used freely below platform/ and by test code.
file(WRITE "${WORK}/platform/linux/open_file_linux.cpp" "#include <fcntl.h>\n#include <sys/stat.h>\n")
file(WRITE "${WORK}/core/thumbs/thumbs_test.cpp" "#include <sys/stat.h>\n#include <unistd.h>\n")
file(WRITE "${WORK}/core/thumbs/decode_fuzz.cpp" "#include <unistd.h>\n")
file(WRITE "${WORK}/core/undo/test_tree.h" "#pragma once\n#include <sys/stat.h>\n")
# The local backend uses the file system directly.
file(WRITE "${WORK}/core/fs/local_backend_walk.cpp" "#include <dirent.h>\n")
file(WRITE "${WORK}/core/fs/local_backend_copy.cpp" "#include <sys/sendfile.h>\n#include <fcntl.h>\n")

# Each case: a file planted in the fixture and the include it holds. The last ones sit beside
# allowed files without being allowed themselves.
set(cases
  "core/thumbs/read.cpp|#include <fcntl.h>"
  "core/thumbs/read.cpp|#include <unistd.h>"
  "core/oplog/writer.h|#  include <sys/stat.h>"
  "core/oplog/map.cpp|#include <sys/mman.h>"
  "core/file_icons/scan.cpp|#include <dirent.h>"
  "core/plans/plugin.cpp|#include <dlfcn.h>"
  "core/settings/home.cpp|#include <pwd.h>"
  "core/oplog/thread.cpp|#include <pthread.h>"
  "core/items/clone.cpp|#include <linux/fs.h>"
  "core/fs/walk.cpp|#include <dirent.h>"
  "core/fs/location.cpp|#include <sys/stat.h>"
  "core/transfer_plans/copy.cpp|#include <unistd.h>"
  "core/transfer/file_copy.cpp|#include <fcntl.h>"
  "core/transfer/delete_engine.cpp|#include <sys/resource.h>"
  "core/undo/tree.h|#include <sys/stat.h>")
tw_check_planted(cases)
message(STATUS "the system-call check refuses every planted system header in the core")
