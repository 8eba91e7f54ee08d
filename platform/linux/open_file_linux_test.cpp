/*
 * Checks the ways of opening a file that must not hang, follow a link or act on a device by
 * surprise. Each test lays out files, folders, pipes and links in its own temporary folder, opens
 * them by name, and then looks at the descriptor's metadata, flags or content to see what was
 * really opened.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/testing/temp_dir.h"
#include "platform/open_file.h"

namespace tw::platform {
namespace {

using testing::TempDir;

TEST(OpenReadNoWait, DescribesWhatWasOpenedWithoutBlockingOnAPipe) {
  TempDir dir;
  testing::write_text(dir / "file", "hello");
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
  // A named pipe without a writer would block a plain open for reading for good.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
  // The same link appears twice: followed, it opens as the regular file behind it; not followed,
  // the open itself fails. Folder and pipe do open, and only the metadata tells them from a file.
  const struct {
    std::string name;
    bool follow_links;
    bool opens;
    bool regular;
  } cases[] = {
      {"file", true, true, true}, {"folder", true, true, false}, {"pipe", true, true, false},
      {"link", true, true, true}, {"link", false, false, false}, {"missing", true, false, false},
  };
  for (const auto& c : cases) {
    auto opened = open_read_no_wait(dir / c.name, c.follow_links);
    ASSERT_EQ(opened.has_value(), c.opens) << c.name << " follow " << c.follow_links;
    if (!opened) continue;
    EXPECT_EQ(opened->stat.is_regular(), c.regular) << c.name;
  }

  auto file = open_read_no_wait(dir / "file");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->stat.size, 5u);
  EXPECT_EQ(*file->file.read_to_end(), "hello");
  EXPECT_EQ(open_read_no_wait(dir / "missing").error().os_code, kErrFileNotFound);
  // A name holding NUL names nothing: it is not cut short at the NUL.
  EXPECT_EQ(open_read_no_wait(dir / std::string("file\0x", 6)).error().os_code,
            kErrInvalidParameter);
}

TEST(OpenRegularNoFollow, TakesOnlyAPlainFileAndReadsItBlocking) {
  TempDir dir;
  testing::write_text(dir / "file", "hello");
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
  // All four fail at the lstat step, before any open: the first three are not regular files, the
  // link being judged as itself, and the last does not exist.
  for (std::string name : {"folder", "pipe", "link", "missing"})
    EXPECT_FALSE(open_regular_no_follow(dir / name)) << name;
  // A character device that any user could open, so the refusal comes from its type and not from
  // its permissions.
  EXPECT_FALSE(open_regular_no_follow("/dev/null"));

  auto file = open_regular_no_follow(dir / "file");
  ASSERT_TRUE(file) << file.error().message;
  // The open uses O_NONBLOCK so that it cannot hang; the flag must be gone again before the caller
  // reads.
  EXPECT_EQ(::fcntl(file->file.fd(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(file->stat.size, 5u);
  EXPECT_EQ(*file->file.read_to_end(), "hello");
}

TEST(OpenForWritingElsewhere, SeesAWriterAndOnlyWhileItIsOpen) {
  TempDir dir;
  testing::write_text(dir / "file", "hello");
  auto reader = open_regular_no_follow(dir / "file");
  ASSERT_TRUE(reader);
  // The answer comes from asking for a read lease, which the kernel grants only while nobody has
  // the file open for writing.
  EXPECT_EQ(open_for_writing_elsewhere(reader->file), false);
  {
    auto writer = File::open_write(dir / "file");
    ASSERT_TRUE(writer);
    // A writer inside this same process counts as well. The inner block ends its life before the
    // question is asked again.
    EXPECT_EQ(open_for_writing_elsewhere(reader->file), true);
  }
  EXPECT_EQ(open_for_writing_elsewhere(reader->file), false);
  // The lease was given back: a writer opens at once and nothing signals this process.
  auto writer = File::open_write(dir / "file");
  EXPECT_TRUE(writer);
}

TEST(OpenAppend, CreatesPrivatelyAppendsAndRefusesALink) {
  TempDir dir;
  const std::string log = dir / "log";
  // The first round creates the log and the second opens the existing one, so the text proves that
  // nothing was truncated.
  for (std::string_view line : {"one\n", "two\n"}) {
    auto file = open_append(log, 0600);
    ASSERT_TRUE(file) << file.error().message;
    ASSERT_TRUE(file->write_all(line));
  }
  EXPECT_EQ(testing::read_text(log), "one\ntwo\n");
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A link in the log's place could lead the appends into any file the user may write.
  testing::write_text(dir / "elsewhere", "kept");
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "linked").c_str()), 0);
  EXPECT_FALSE(open_append(dir / "linked", 0600));
  EXPECT_EQ(testing::read_text(dir / "elsewhere"), "kept");
}

}  // namespace
}  // namespace tw::platform
