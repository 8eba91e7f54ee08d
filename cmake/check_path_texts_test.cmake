# Shows that the path-text check refuses a command that reads a path's kind from its text: it
# runs the check over a small fixture tree, first as it is (passes), then with one bad line
# planted at a time (fails and names the file). The source tree itself is never touched.
#
#   cmake -DCHECK=<check_path_texts.cmake> -DWORK=<scratch folder> -P check_path_texts_test.cmake

cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
# The seam may read the text; so may tests; markup and outside addresses are no path tests.
file(WRITE "${WORK}/core/vpath/vpath.cpp"
  "bool f(std::string_view t) { return t.find(\"://\") != 0 && t.find('>') != 0; }\n")
file(WRITE "${WORK}/core/fs/location.cpp" "auto gt = input.find('>');\n")
file(WRITE "${WORK}/app/cmds/open_test.cpp" "EXPECT_TRUE(open(\"sftp://h/a>b\"));\n")
file(WRITE "${WORK}/core/fs/archive_testing.h" "inline bool in(std::string_view t) { return t.find('>'); }\n")
file(WRITE "${WORK}/core/xml/reader.cpp" "if (c == '>') return end_tag();\n")
file(WRITE "${WORK}/app/cmds/about.h"
  "inline constexpr std::string_view kHomepage = \"https://example.test/\";\n")
file(WRITE "${WORK}/app/cmds/items.cpp"
  "// a remote text (\"sftp://h/a\") or an archive (\"/a.zip>x\") is refused: find('>') is wrong\n"
  "if (is_remote_text(path)) return refuse();\n")

function(run_check expect_pass what)
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -P ${CHECK}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect_pass AND NOT rc EQUAL 0)
    message(FATAL_ERROR "the check refused ${what}:\n${out}${err}")
  elseif(NOT expect_pass AND rc EQUAL 0)
    message(FATAL_ERROR "the check let ${what} through:\n${out}${err}")
  endif()
  set(run_output "${out}${err}" PARENT_SCOPE)
endfunction()

run_check(TRUE "the clean fixture")

# Each case: a file planted in the fixture and the line it holds.
set(cases
  "app/cmds/sizes.cpp|if (path.find('>') != std::string::npos) return refuse()"
  "app/gate/gate.cpp|return text.rfind(\">\") == std::string::npos"
  "core/listing/listing.cpp|const auto gt = std::ranges::find(text, '>')"
  "core/items/items.cpp|if (text.starts_with(\"sftp://\")) return remote()"
  "app/cmds/open.cpp|if (path.starts_with(\"SFTP://\") || path.starts_with(\"davs://\")) return {}"
  "app/main/start.cpp|if (s.find(\"://\") != std::string_view::npos) return std::nullopt"
  "core/search/search.cpp|if (vpath::split_remote_scheme(vpath::trim_spaces(root))) return remote()"
  "app/cmds/read.h|  if (vpath::is_virtual_path(p)) return fail(kRemoteText)"
  "core/fs/location_extra.cpp|auto gt = text.find('>')")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 planted)
  list(GET parts 1 line)
  file(WRITE "${WORK}/${planted}" "// planted\n${line}\n")
  run_check(FALSE "${planted} holding ${line}")
  if(NOT run_output MATCHES "${planted}")
    message(FATAL_ERROR "the check failed without naming ${planted}:\n${run_output}")
  endif()
  file(REMOVE "${WORK}/${planted}")
endforeach()

run_check(TRUE "the fixture once the planted files are gone")
file(REMOVE_RECURSE "${WORK}")
message(STATUS "the path-text check refuses every planted test of '>' or a scheme outside the seam")
