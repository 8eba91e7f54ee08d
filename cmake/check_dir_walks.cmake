# The folder-walk check: there is one walk of folder trees. Above the platform layer every walk
# goes through `fs::walk` (core/fs/walk.h); below it, the local file system is read through the
# platform's walker (platform/folder_walk.h), on which the local backend's walk is built. So:
#   - no file of core/ or app/ uses a directory iterator of the standard library
#     (std::filesystem::directory_iterator, recursive_directory_iterator);
#   - no file outside the platform's walker and the local backend reads folders with the system's
#     own calls (opendir, fdopendir, readdir, getdents);
#   - the platform's walker (platform/folder_walk.h: `WalkFolder`, `FolderLister`, `walk_tree`,
#     `examine_entry`) is used by the platform and the local backend only;
#   - the local backend's walk source (`local_walk_source`) is read folder by folder only by
#     fs::walk; everyone else, the scans too, walks a tree through fs::walk.
# A loop that lists folders through `read_dir` one at a time and recurses is not told apart
# here: by its source it looks like any listing of one folder.
#
#   cmake -DROOT=<source tree> -P check_dir_walks.cmake
#
# Test code (*_test.cpp, *_fuzz.cpp and the test helpers beside them) may build and read its
# fixtures as it likes. Lines that are comments are not read.

cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/check_common.cmake")

tw_check_needs_root(check_dir_walks.cmake)

tw_check_sources(files base platform core app shell tools bench)

set(test_code "(_test|_fuzz)\\.(cpp|cc)$|(_test_util|_testing|_fixture)\\.h$|/test_[^/]*\\.h$")
# Where folders may be read with the system's calls: the platform's walker and the local backend.
set(system_listing_allowed "^platform/linux/folder_walk_linux\\.cpp$|^core/fs/local_backend")
# Where a directory iterator is refused.
set(iterator_refused "^(core|app)/")
# Where the platform's walker may be used.
set(platform_walker_allowed "^platform/|^core/fs/local_backend")
# Where the local backend's walk source may be read without fs::walk.
set(local_source_allowed "^core/fs/")

set(iterator_call "directory_iterator")
set(system_call "(^|[^A-Za-z0-9_])(opendir|fdopendir|readdir|readdir64|readdir_r|getdents|getdents64)[ \t]*\\(|SYS_getdents")
set(platform_walker "(^|[^A-Za-z0-9_])(WalkFolder|FolderLister|walk_tree|examine_entry)([^A-Za-z0-9_]|$)")
set(local_source "(^|[^A-Za-z0-9_])local_walk_source[ \t]*\\(")

set(problems 0)
set(checked 0)
foreach(file IN LISTS files)
  if(file MATCHES "${test_code}")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  tw_check_code_lines(lines "${file}" "directory_iterator|dir|getdents|WalkFolder|FolderLister|walk_tree|examine_entry|walk_source")
  foreach(line IN LISTS lines)
    if(file MATCHES "${iterator_refused}" AND line MATCHES "${iterator_call}")
      tw_check_problem("${file}: iterates a folder with the standard library; walk it through fs::walk: ${line}")
    elseif(NOT file MATCHES "${system_listing_allowed}" AND line MATCHES "${system_call}")
      tw_check_problem("${file}: reads a folder with the system's calls; use fs::walk or platform/folder_walk.h: ${line}")
    elseif(NOT file MATCHES "${platform_walker_allowed}" AND line MATCHES "${platform_walker}")
      tw_check_problem("${file}: walks folders with the platform's walker; walk the tree through fs::walk: ${line}")
    elseif(NOT file MATCHES "${local_source_allowed}" AND line MATCHES "${local_source}")
      tw_check_problem("${file}: reads the local backend's walk source folder by folder; walk the tree through fs::walk: ${line}")
    endif()
  endforeach()
endforeach()

if(problems GREATER 0)
  message(FATAL_ERROR "${problems} line(s) walk folders outside the one walker (${checked} files checked)")
endif()
message(STATUS "folders are walked through the one walker: ${checked} files checked")
