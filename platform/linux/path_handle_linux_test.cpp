/*
 * Checks that a handle stays with the item it was taken from and reports its owner and
 * permissions. A helper walks from the root to a path through the handle functions, and the tests
 * then rename files or change modes and ask the handles again.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/testing/temp_dir.h"
#include "platform/path_handle.h"
#include "platform/this_process.h"

namespace tw::platform {
namespace {

using testing::TempDir;

// A handle of `path` (absolute), taken one name at a time from the root.
Result<File> handle_of(const std::string& path) {
  File at = TW_TRY(open_root_handle());
  // Starts behind the leading slash, as the root is already open.
  std::size_t from = 1;
  while (from < path.size()) {
    std::size_t end = path.find('/', from);
    if (end == std::string::npos) end = path.size();
    // An empty name is skipped, so "/a//b" opens "a" and then "b". Each new handle replaces its
    // parent's.
    if (end > from) at = TW_TRY(open_handle_at(at, path.substr(from, end - from)));
    from = end + 1;
  }
  return at;
}

TEST(PathHandles, PinTheItemItselfAndReopenExactlyIt) {
  TempDir dir;
  // The temporary folder may itself lie behind a link, which the walk would pin instead of
  // following.
  auto real_dir = canonical_path(dir.path());
  ASSERT_TRUE(real_dir);
  testing::write_text(dir / "file", "first");
  ASSERT_EQ(::symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);

  auto link = handle_of(*real_dir + "/link");
  ASSERT_TRUE(link) << link.error().message;
  EXPECT_TRUE(ownership_of(*link)->is_symlink());  // pinned as itself, not followed

  auto file = handle_of(*real_dir + "/file");
  ASSERT_TRUE(file) << file.error().message;
  auto owner = ownership_of(*file);
  ASSERT_TRUE(owner);
  EXPECT_TRUE(owner->is_regular());
  EXPECT_EQ(owner->uid, effective_user_id());
  EXPECT_EQ(*real_path_of(*file), *real_dir + "/file");

  // Another file takes the name: the handle still reads the one it pinned.
  testing::write_text(dir / "other", "second");
  // The rename takes the name away from the first file, which lives on only through the handle.
  ASSERT_EQ(::rename((dir / "other").c_str(), (dir / "file").c_str()), 0);
  auto reopened = reopen_for_reading(*file);
  ASSERT_TRUE(reopened) << reopened.error().message;
  EXPECT_EQ(*reopened->read_to_end(), "first");

  EXPECT_EQ(handle_of(*real_dir + "/missing").error().os_code, kErrFileNotFound);
  // Looking up a name below a regular file is a different error from a name that is missing.
  EXPECT_EQ(handle_of(*real_dir + "/file/below").error().os_code, kErrPathNotFound);
}

TEST(PathHandles, OwnershipTellsWhoMayWrite) {
  TempDir dir;
  // The modes are set with chmod, which the umask does not touch. 01777 adds the sticky bit to
  // full write access.
  const struct {
    mode_t mode;
    bool group_writes, others_write, sticky;
  } cases[] = {
      {0755, false, false, false},
      {0775, true, false, false},
      {0757, false, true, false},
      {01777, true, true, true},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(::chmod(dir.path().c_str(), c.mode), 0);
    auto owner = ownership_of(*handle_of(*canonical_path(dir.path())));
    ASSERT_TRUE(owner);
    EXPECT_TRUE(owner->is_dir());
    EXPECT_EQ(owner->group_may_write(), c.group_writes) << std::oct << c.mode;
    EXPECT_EQ(owner->others_may_write(), c.others_write) << std::oct << c.mode;
    EXPECT_EQ(owner->sticky(), c.sticky) << std::oct << c.mode;
  }
  ::chmod(dir.path().c_str(), 0700);
}

}  // namespace
}  // namespace tw::platform
