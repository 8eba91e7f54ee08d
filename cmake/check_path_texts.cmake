# The path-text check: only the location seam reads what a path text is. Everywhere else a
# command asks `fs::classify_path` / `fs::resolve` (core/fs/location.h) or a backend's
# capabilities, so a new spelling (an archive on a server, a chain of archives, a new scheme) is
# taught in one place and every command follows.
#
#   cmake -DROOT=<source tree> -P check_path_texts.cmake
#
# Refused in every C++ source outside core/vpath, core/fs/location.* and core/fs/place.* (tests
# and their helpers excepted), on any line that is not a comment:
#   - looking for '>' in a text: find('>'), rfind(">"), find_first_of('>'), contains('>'),
#     count(..., '>') and alike
#   - a remote scheme's text ("sftp://", "ftp://", "ftps://", "dav://", "davs://", any letter
#     case) or a bare "://"
#   - the path-text helpers that test for a scheme (split_remote_scheme, is_virtual_path)
# Building an outside address ("https://...") or comparing a character of markup is no test of a
# path and passes.

cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/check_common.cmake")

tw_check_needs_root(check_path_texts.cmake)

tw_check_sources(files base platform core ai vpn-wire shell app tools bench)

# The seam itself, the URL parser (web addresses, never paths), and tests with the helpers they
# share.
set(exempt "^core/vpath/|^core/url/|^core/fs/location\\.|^core/fs/place\\.|_test\\.|_testing\\.|_fuzz\\.|(^|/)test_[^/]*$")

set(gt_test "(find|find_first_of|find_last_of|contains|count)[ \t]*\\([^;]*('>'|\">\")")
set(scheme_text "\"(sftp|ftps?|davs?)?://")
set(scheme_helpers "(split_remote_scheme|is_virtual_path)[ \t]*\\(")

set(problems 0)
set(checked 0)
foreach(file IN LISTS files)
  if(file MATCHES "${exempt}")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  # Only lines that could hold one of the patterns are read.
  tw_check_code_lines(lines "${file}" "'>'|\">\"|://|split_remote_scheme|is_virtual_path")
  foreach(line IN LISTS lines)
    string(TOLOWER "${line}" lower)
    if(line MATCHES "${gt_test}")
      tw_check_problem("${file}: looks for '>' in a text; ask fs::classify_path: ${line}")
    elseif(lower MATCHES "${scheme_text}")
      tw_check_problem("${file}: tests for a scheme's text; ask fs::classify_path: ${line}")
    elseif(line MATCHES "${scheme_helpers}")
      tw_check_problem("${file}: tests for a scheme outside the location seam: ${line}")
    endif()
  endforeach()
endforeach()

if(problems GREATER 0)
  message(FATAL_ERROR "${problems} line(s) read a path's kind from its text outside the location seam (${checked} files checked)")
endif()
message(STATUS "path texts are read by the seam only: ${checked} files checked")
