# Shows that the folder-walk check refuses a folder read outside the one walker: it runs the check
# over a small fixture tree, first as it is (passes), then with one bad line planted at a time
# (fails and names the file). The source tree itself is never touched.
#
#   cmake -DCHECK=<check_dir_walks.cmake> -DWORK=<scratch folder> -P check_dir_walks_test.cmake

cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/check_common.cmake")

file(REMOVE_RECURSE "${WORK}")
# The platform's walker and the local backend read folders; tests may build fixtures as they
# like; a comment may name the calls; the platform may iterate a folder of the system's own.
file(WRITE "${WORK}/platform/linux/folder_walk_linux.cpp"
  "const ssize_t n = ::getdents64(fd_, buffer_.get(), kListingBuffer);\n")
file(WRITE "${WORK}/core/fs/local_backend_copy.cpp" "DIR* listing = ::fdopendir(fd);\n")
file(WRITE "${WORK}/core/undo/test_tree.h"
  "for (auto it = stdfs::recursive_directory_iterator(root, ec); ; ) {}\n")
file(WRITE "${WORK}/app/cmds/open_test.cpp" "while (dirent* e = readdir(d)) {}\n")
file(WRITE "${WORK}/platform/linux/mounts_linux.cpp"
  "for (fs::directory_iterator it(dir, ec), end; it != end; it.increment(ec)) {}\n")
file(WRITE "${WORK}/core/items/items.cpp"
  "// not readdir(d) nor a recursive_directory_iterator: fs::walk\nauto dir = open_dir(path);\n")
# The platform's walker under the local backend; the local walk source read by fs::walk; a source
# of any backend walked through fs::walk.
file(WRITE "${WORK}/core/fs/local_backend_walk.cpp" "platform::FolderLister lister_\n")
file(WRITE "${WORK}/core/extract/staging.cpp"
  "#include \"platform/folder_walk.h\"\n: platform::move_entry_no_replace(source, name, to, n)\n")
file(WRITE "${WORK}/core/transfer/transfer_step.cpp"
  "auto source = fs::listing_walk_source(ctx.source(), ctx.cancel());\n// local_walk_source(o)\n")

# Each case: a file planted in the fixture and the line it holds.
# (No ';' in a case: it would split the list.)
set(cases
  "app/cmds/archive_commands.cpp|auto it = stdfs::recursive_directory_iterator(folder, ec)"
  "core/locks/locks.cpp|for (const auto& e : std::filesystem::directory_iterator(path)) {}"
  "core/tmpdir/tmpdir.cpp|DIR* d = ::opendir(path.c_str())"
  "app/lang/lang.cpp|while (dirent* entry = readdir(dir)) {}"
  "platform/linux/trash_linux.cpp|DIR* dir = ::fdopendir(dup)"
  "platform/linux/fs_linux.cpp|long n = syscall(SYS_getdents64, fd, buf, size)"
  "core/sizes/sizes.cpp|const ssize_t n = getdents64(fd, buffer, size)"
  "core/plans/listing.cpp|auto top = platform::WalkFolder::open_root(folder)"
  "core/sizes/sizes.cpp|auto folder = platform::WalkFolder::open_root(p.path)"
  "app/cmds/archive_commands.cpp|platform::FolderLister lister"
  "core/checksum/checksum.cpp|TW_TRY(platform::walk_tree(root, visit))"
  "core/scan/usage_scan.cpp|auto facts = platform::examine_entry(*folder, entry.name)"
  "core/transfer/move_engine.cpp|auto source = fs::local_walk_source(options)"
  "core/scan/tree_scan.cpp|source_ = fs::local_walk_source(walk_options_)"
  "core/scan/space_scan.cpp|source_ = fs::local_walk_source(walk_options_)"
  "core/scan/primitives.cpp|auto source = fs::local_walk_source(options)"
  "core/scan/usage_scan_folders.cpp|auto source = fs::local_walk_source(options)"
  "app/cmds/scan_jobs.cpp|auto source = tw::fs::local_walk_source (options)")
tw_check_planted(cases)
message(STATUS "the folder-walk check refuses every folder read planted outside the one walker")
