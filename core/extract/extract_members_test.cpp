/*
 * Runs archive_extract_members against archives held in memory and compares what is left on disk
 * with what the run answers. Most cases take the same path: a FakeSource is built from members,
 * run() extracts a selection into a TempDir, and tree() lists the result, so a stray temporary
 * file would show up as well as a missing one. Faults are injected through the fake's fields, such
 * as a read that fails part way, a declared size that differs from the data, or a hook that
 * cancels.
 */
#include "core/extract/extract_members.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "base/testing/temp_dir.h"
#include "core/extract/fake_source_testing.h"
#include "platform/fs.h"

namespace tw::extract {
namespace {

using namespace tw::extract::testing;
using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text;

// Puts limits before hooks, the reverse of the real function, because more tests set limits than
// hooks.
Result<ExtractReport> run(FakeSource& src, std::vector<std::string> sel, const std::string& dest,
                          ExtractLimits limits = {}, ExtractHooks hooks = {}) {
  return archive_extract_members(src, sel, dest, hooks, limits);
}

// The selected path loses everything before its last component: "a/b" turns a/b/c.txt into
// b/c.txt. The single top-level folder is answered, not the files inside it.
TEST(ExtractMembers, ASelectedFolderKeepsItsLastComponentAndIsAnswered) {
  TempDir d;
  FakeSource src({folder("a/"), folder("a/b/"), file("a/b/c.txt", "c"), file("a/b/d/e.txt", "e"),
                  file("a/z.txt", "z")});
  auto r = run(src, {"a/b"}, d / "out");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(tree(d / "out"), (std::vector<std::string>{"b/", "b/c.txt", "b/d/", "b/d/e.txt"}));
  EXPECT_EQ(r->produced, std::vector<std::string>{d / "out/b"});
  EXPECT_EQ(read_text(d / "out/b/d/e.txt"), "e");
}

TEST(ExtractMembers, ATakenNameGivesTheNextNumberedName) {
  TempDir d;
  write_text(d / "x.txt", "mine");
  write_text(d / "a.tar.gz", "mine");
  // Both members land at the top level, where x.txt and a.tar.gz are taken. Numbering starts at 2
  // and goes before the whole ".tar.gz".
  FakeSource src({file("a/x.txt", "new"), file("a.tar.gz", "gz")});
  auto first = run(src, {"a/x.txt", "a.tar.gz"}, d.path());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->produced, (std::vector<std::string>{d / "x (2).txt", d / "a (2).tar.gz"}));
  // Now x.txt and x (2).txt are both taken, so the same member gets 3.
  auto second = run(src, {"a/x.txt"}, d.path());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->produced, std::vector<std::string>{d / "x (3).txt"});
  EXPECT_EQ(read_text(d / "x.txt"), "mine");
  EXPECT_EQ(read_text(d / "x (3).txt"), "new");
}

TEST(ExtractMembers, UnsafeNamesAndLinksAreNeverWrittenAndAreCounted) {
  TempDir d;
  ASSERT_EQ(::mkdir((d / "dest").c_str(), 0755), 0);
  FakeSource src({file("../evil.txt", "x"), file("/abs.txt", "x"), file("a//b.txt", "x"),
                  file("c:x.txt", "x"), link("ln"), file("con.txt", "ok"), file("ok.txt", "ok")});
  auto r = run(src, {""}, d / "dest");
  ASSERT_TRUE(r) << r.error().message;
  // The five are the parent path, the absolute path, the empty component, the colon and the link.
  // con.txt is not among them: it is written as _con.txt.
  EXPECT_EQ(r->unsafe, 5u);
  // Listed from the parent of dest, so that a file written beside dest would be seen too.
  EXPECT_EQ(tree(d.path()), (std::vector<std::string>{"dest/", "dest/_con.txt", "dest/ok.txt"}));
}

TEST(ExtractMembers, NothingIsWrittenThroughALinkInTheDestination) {
  TempDir d;
  ASSERT_EQ(::mkdir((d / "dest").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((d / "outside").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((d / "outside").c_str(), (d / "dest/out").c_str()), 0);
  FakeSource src({file("out/x.txt", "x")});
  // The member name itself is harmless; it is the link already standing at dest/out that must make
  // the run fail instead of being followed.
  auto r = run(src, {""}, d / "dest");
  ASSERT_FALSE(r);
  EXPECT_TRUE(tree(d / "outside").empty());
}

TEST(ExtractMembers, AFailingMemberLeavesNoPartialFileAndKeepsTheFinishedOnes) {
  TempDir d;
  auto bad = file("b.txt", std::string(600 * 1024, 'b'));
  // The read breaks after 300 of 600 KiB, when data has already been handed over, so a leftover
  // partial file would be possible. a.txt was finished before and stays; c.txt comes after the
  // failure and is never begun.
  bad.fail_after = 300 * 1024;
  bad.error = "tar 錯誤:unexpected end of file";
  FakeSource src({file("a.txt", "a"), bad, file("c.txt", "c")});
  auto r = run(src, {""}, d.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "tar 錯誤:unexpected end of file");
  EXPECT_EQ(tree(d.path()), std::vector<std::string>{"a.txt"});

  // Data that ends before its declared size is cut too.
  auto cut = file("cut.txt", "abc");
  // The fake's reader reports a normal end after 3 bytes, so only the comparison with the declared
  // 10 can reveal the cut.
  cut.meta.size = 10;
  FakeSource short_src({cut});
  TempDir e;
  EXPECT_FALSE(run(short_src, {""}, e.path()));
  EXPECT_TRUE(tree(e.path()).empty());
}

TEST(ExtractMembers, AWriteErrorDropsTheMemberBeingWritten) {
  // Files past 1 MiB cannot grow (EFBIG instead of the signal): the write fails part way, while
  // the reading is already ahead of it.
  struct FileSizeLimit {
    rlimit old{};
    // As a member initialiser this runs before the constructor body, so the signal is already
    // ignored when the limit drops.
    void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    FileSizeLimit() {
      getrlimit(RLIMIT_FSIZE, &old);
      rlimit low = old;
      // Only the soft limit is lowered; with the hard limit untouched, the destructor may raise it
      // again without privileges.
      low.rlim_cur = 1u << 20;
      setrlimit(RLIMIT_FSIZE, &low);
    }
    ~FileSizeLimit() {
      setrlimit(RLIMIT_FSIZE, &old);
      std::signal(SIGXFSZ, old_handler);
    }
  };
  TempDir d;
  FakeSource src(
      {file("a.txt", "a"), file("big.bin", std::string(3u << 20, 'x')), file("c.txt", "c")});
  Result<ExtractReport> r;
  {
    // The limit holds for the whole process, so the scope ends it before the assertions run.
    FileSizeLimit limit;
    r = run(src, {""}, d.path());
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, platform::os_error(EFBIG).message);
  EXPECT_EQ(tree(d.path()), std::vector<std::string>{"a.txt"});
}

TEST(ExtractMembers, Passwords) {
  TempDir d;
  auto secret = file("s.txt", "secret");
  secret.meta.encrypted = true;
  FakeSource src({file("a.txt", "a"), secret});
  auto none = run(src, {""}, d / "out");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, kPasswordNeededText);
  // Although a.txt needs no password, not even the folder is made: the missing password is noticed
  // before anything is written.
  EXPECT_FALSE(std::filesystem::exists(d / "out"));

  // With 0 the first read fails with the fake's own "damaged member" text. For an encrypted member
  // read with a password, the run must report a wrong password instead.
  secret.fail_after = 0;
  FakeSource wrong({secret});
  wrong.password = true;
  auto bad = run(wrong, {""}, d.path());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, kWrongPasswordText);
  EXPECT_TRUE(tree(d.path()).empty());
}

TEST(ExtractMembers, WritingStopsAtTheDeclaredSizeAndAtTheCap) {
  TempDir d;
  auto liar = file("bomb.bin", std::string(1 << 20, 0));
  // The member declares 1000 bytes but delivers 1 MiB; the error has to name it.
  liar.meta.size = 1000;
  FakeSource src({liar});
  auto r = run(src, {""}, d.path());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("bomb.bin"), std::string::npos);
  EXPECT_TRUE(tree(d.path()).empty());

  // A size that is only a hint (gz) is held to the cap.
  auto hint = file("data", std::string(1 << 20, 0));
  hint.meta.size = 10;
  hint.meta.size_exact = false;
  FakeSource gz({hint});
  ExtractLimits cap;
  cap.max_bytes = 4096;
  EXPECT_FALSE(run(gz, {""}, d.path(), cap));
  EXPECT_TRUE(tree(d.path()).empty());
  // The same 1 MiB member passes under a 2 MiB cap although it declares 10 bytes, which shows that
  // an inexact size does not stop the writing.
  cap.max_bytes = 2 << 20;
  EXPECT_TRUE(run(gz, {""}, d.path(), cap));

  // A declared total beyond the volume's free space is refused before anything is written.
  auto huge = file("huge", "");
  huge.meta.size = UINT64_MAX / 2;
  FakeSource big({huge});
  auto room = run(big, {""}, d / "x");
  ASSERT_FALSE(room);
  // The member has no data, so it would also fail as cut short; the text proves that the space
  // check refused it.
  EXPECT_NE(room.error().message.find("空間不足"), std::string::npos);
}

TEST(ExtractMembers, CancellingAnswersWhatWasWritten) {
  TempDir d;
  FakeSource src({file("a.txt", "a"), file("b.txt", "b"), folder("keep/")});
  CancelSource cancel;
  // The hook fires after a.txt is complete and before b.txt's first byte is read, so b.txt is
  // begun and then dropped.
  src.before_member = [&](const std::string& name) {
    if (name == "b.txt") cancel.cancel();
  };
  ExtractHooks hooks;
  hooks.cancel = cancel.token();
  auto r = run(src, {"a.txt", "b.txt", "keep"}, d.path(), {}, hooks);
  ASSERT_TRUE(r) << r.error().message;
  // Cancelling is a success with a shorter answer. The folder keep is there even though it follows
  // b.txt in the archive.
  EXPECT_EQ(r->produced, (std::vector<std::string>{d / "a.txt", d / "keep"}));
  EXPECT_EQ(tree(d.path()), (std::vector<std::string>{"a.txt", "keep/"}));
}

}  // namespace
}  // namespace tw::extract
