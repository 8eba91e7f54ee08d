# Shows that the place check refuses a step below the command entry that reads a path text again:
# it runs the check over a small fixture tree, first as it is (passes), then with one bad line
# planted at a time (fails and names the file). The source tree itself is never touched.
#
#   cmake -DCHECK=<check_place_reads.cmake> -DWORK=<scratch folder> -P check_place_reads_test.cmake

cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/check_common.cmake")

file(REMOVE_RECURSE "${WORK}")
# The reader, the seam and the path rules may read texts; so may tests; comments and other names
# holding the words pass.
file(WRITE "${WORK}/app/dispatch/args.h" "return fs::Place::parse(vpath::trim_spaces(text));\n")
file(WRITE "${WORK}/core/fs/place.cpp" "out.normal = vpath::normalize_path_text(text);\n")
file(WRITE "${WORK}/core/fs/location.cpp" "Location where = classify_path(path);\n")
file(WRITE "${WORK}/core/vpath/vpath.cpp" "std::string n = normalize_path_text(text);\n")
file(WRITE "${WORK}/app/cmds/copy_test.cpp" "EXPECT_EQ(fs::classify_path(p).kind, k);\n")
file(WRITE "${WORK}/app/cmds/items.cpp"
  "// the place holds what fs::classify_path(text) would say\n"
  "if (place.on_server()) return refuse();\n"
  "bool reclassify_path(int);\n")

# Each case: a file planted in the fixture and the line it holds.
set(cases
  "app/cmds/sizes.cpp|if (fs::classify_path(path).remote) return refuse()"
  "app/gate/gate.cpp|  const auto where = fs::classify_path (text)"
  "app/jobs/budget.cpp|std::string at = vpath::normalize_path_text(path)"
  "app/dispatch/call.cpp|return normalize_path_text(body)"
  "core/transfer/copy_engine.cpp|auto local = vpath::normalize_path_text(dest)"
  "core/fs/walk.cpp|if (classify_path(root).kind == LocationKind::Local) return local()")
tw_check_planted(cases)
message(STATUS "the place check refuses every planted read of a path text below the command entry")
