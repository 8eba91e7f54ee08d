# Shows that the path-text check refuses a command that reads a path's kind from its text: it
# runs the check over a small fixture tree, first as it is (passes), then with one bad line
# planted at a time (fails and names the file). The source tree itself is never touched.
#
#   cmake -DCHECK=<check_path_texts.cmake> -DWORK=<scratch folder> -P check_path_texts_test.cmake

cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/check_common.cmake")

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
tw_check_planted(cases)
message(STATUS "the path-text check refuses every planted test of '>' or a scheme outside the seam")
