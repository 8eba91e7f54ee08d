# The system-call check: the core holds the system's own logic, and every call into the
# operating system goes through platform/ (one header per facility, its Linux implementation in
# platform/linux/). So no file of core/ includes a header of the system's own interfaces (POSIX
# and Linux: <unistd.h>, <fcntl.h>, <sys/...>, <dirent.h>, ...). The C and C++ standard headers
# (<cerrno>, <ctime>, <cstdlib>, ...) and outside libraries are not checked.
#
#   cmake -DROOT=<source tree> -P check_system_headers.cmake
#
# Test code (*_test.cpp, *_fuzz.cpp and the test helpers beside them) may use the system directly
# to build its fixtures: a planted link, a named pipe, a folder without rights.

cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/check_common.cmake")

tw_check_needs_root(check_system_headers.cmake)

# The headers of the system's interfaces, by the text between the angle brackets.
set(system_headers
  "^sys/"
  "^(linux|asm|netinet|arpa|net|libmount)/"
  "^(unistd|fcntl|dirent|dlfcn|pwd|grp|poll|termios|spawn|pthread|sched|semaphore|mntent|pty|utmp|syslog|ifaddrs|netdb|aio|ftw|glob|wordexp)\\.h$")

# Files of core/ that still call the system themselves, each until the change that moves their
# calls into the local backend lands. Each entry is a path prefix from the root.
set(allowed
  # The local backend itself: its descriptor-based walk, its folders held open and its copies
  # (core/fs/local_backend_*), the one place of the core that uses the file system directly.
  core/fs/local_backend
  # The local item commands and the private-file writer of the local backend's folder, moved
  # together with it.
  core/fs/local_items.cpp
  core/fs/safe_file.cpp)

# Test code, by file name.
set(test_code "(_test|_fuzz)\\.(cpp|cc)$|(_test_util|_testing|_fixture)\\.h$|/test_[^/]*\\.h$")

tw_check_sources(files core)

set(problems 0)
set(checked 0)
foreach(file IN LISTS files)
  if(file MATCHES "${test_code}")
    continue()
  endif()
  set(exempt FALSE)
  foreach(prefix IN LISTS allowed)
    string(FIND "${file}" "${prefix}" at)
    if(at EQUAL 0)
      set(exempt TRUE)
    endif()
  endforeach()
  if(exempt)
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  file(STRINGS "${ROOT}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*<")
  foreach(line IN LISTS lines)
    if(line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
      set(target "${CMAKE_MATCH_1}")
      foreach(pattern IN LISTS system_headers)
        if(target MATCHES "${pattern}")
          tw_check_problem("${file}: includes <${target}>; the core calls the system through platform/")
          break()
        endif()
      endforeach()
    endif()
  endforeach()
endforeach()

if(problems GREATER 0)
  message(FATAL_ERROR "${problems} system header(s) included in the core (${checked} files checked)")
endif()
message(STATUS "the core includes no system header: ${checked} files checked")
