/*
 * Runs local copies through their whole life: made, edited, committed back, refused, dropped.
 * Everything lies under one temporary folder, with a "server" that is a subfolder reached through
 * a scratch remote backend and an archive that is a text file in a fake format, so a test can look
 * at or change any original directly on disk. The fixture wires these into a registry and a
 * context, and most tests ask it for a copy by path text. Two tests wrap the server in a backend
 * with broken uploads and pass the resolved path themselves. The last test compares version stamps
 * without any files.
 */
#include "core/local_copy/local_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "base/io_kind.h"
#include "base/testing/temp_dir.h"
#include "core/fs/archive_testing.h"
#include "core/fs/forwarding_testing.h"
#include "core/fs/local_backend.h"
#include "core/fs/location.h"
#include "core/fs/remote_testing.h"

namespace tw::fs {
namespace {

namespace stdfs = std::filesystem;
using testing::FakeArchiveResolver;
using testing::FakeMembers;
using testing::ScratchRemoteBackend;
using testing::ScratchRemoteResolver;
using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text;

// Looks with lstat, so a link would show its own mode and not its target's. A path that cannot be
// read gives a value outside the 07777 mask, which matches no expected mode, so the comparison
// fails visibly.
std::uint32_t mode_of(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xffffffffu;
}

// A place the service copies from: the path text the user names, and how a test reads, changes
// and removes the original behind the service's back.
struct CopiedPlace {
  // Goes into the trace, so a failure inside the shared loop says which kind of place it came
  // from.
  std::string name;
  std::string text;
  // Reads the original afresh at each call, past the backends, so it shows what a commit really
  // left on disk.
  std::function<std::string()> read;
  std::function<void(const std::string&)> write;
  std::function<void()> remove;
  LocationKind kind;
};

// Holds the folders, the fake server and the context the tests share. Googletest builds a new
// fixture for each test, so no file or stamp carries over from one to the next.
class LocalCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(dir_ / "small");
    stdfs::create_directories(dir_ / "large");
    stdfs::create_directories(dir_ / "server/d");
    small_ = std::make_unique<tmpdir::TempDirState>(dir_ / "small");
    large_ = std::make_unique<tmpdir::TempDirState>(dir_ / "large");
    auto registry = std::make_shared<BackendRegistry>();
    remote_ = std::make_shared<ScratchRemoteBackend>(make_local_backend(), dir_ / "server");
    registry->register_resolver(vpath::RemoteKind::Sftp,
                                std::make_shared<ScratchRemoteResolver>(remote_));
    registry->register_archive_resolver(std::make_shared<FakeArchiveResolver>());
    // All resolvers are registered before this point, because the fixture and the context hold the
    // registry as const from here on.
    registry_ = registry;
    ctx_.registry = registry_;
  }

  // Copies a local file by default, so the local place takes the same path through the code as the
  // other two; pass false to have it handed out as itself. Both folders lie in the test's own
  // directory, so the process-wide ones are not touched.
  LocalCopyOptions options(bool copy_local = true) {
    LocalCopyOptions o;
    o.copy_local = copy_local;
    o.folders = CopyFolders{small_.get(), large_.get()};
    return o;
  }

  Result<LocalCopyPtr> copy_of(const std::string& text, const LocalCopyOptions& o) {
    return make_local_copy(fs::Place::parse(text), ctx_, o);
  }

  // Writes all three originals anew, each holding "original", and returns the handles to them. The
  // lambdas capture their paths by value because they outlive this call.
  std::vector<CopiedPlace> places() {
    const std::string local = dir_ / "orig.txt";
    const std::string served = dir_ / "server/d/orig.txt";
    const std::string archive = dir_ / "a.zip";
    write_text(local, "original");
    write_text(served, "original");
    write_text(archive, testing::fake_archive_text({{"d/", ""}, {"d/orig.txt", "original"}}));
    auto member = [archive] {
      return testing::parse_fake_archive(read_text(archive))["d/orig.txt"];
    };
    // Changing one member rewrites the whole archive file. That is the change a member's commit
    // looks for, since it compares the archive's version and not the member's.
    auto set_member = [archive](const std::string& content) {
      FakeMembers m = testing::parse_fake_archive(read_text(archive));
      m["d/orig.txt"] = content;
      write_text(archive, testing::fake_archive_text(m));
    };
    // The archive member is removed by deleting its archive, so the commit finds the archive file
    // gone and answers Deleted.
    return {
        {"local", local, [local] { return read_text(local); },
         [local](const std::string& c) { write_text(local, c); }, [local] { stdfs::remove(local); },
         LocationKind::Local},
        {"server", "sftp://fake/d/orig.txt", [served] { return read_text(served); },
         [served](const std::string& c) { write_text(served, c); },
         [served] { stdfs::remove(served); }, LocationKind::Remote},
        {"archive member", archive + ">/d/orig.txt", member, set_member,
         [archive] { stdfs::remove(archive); }, LocationKind::Archive},
    };
  }

  // Declared first and so destroyed last, after the folder states and the server that work inside
  // it.
  TempDir dir_;
  std::unique_ptr<tmpdir::TempDirState> small_, large_;
  // Kept by its own type so that a test can wrap it in a backend that misbehaves.
  std::shared_ptr<ScratchRemoteBackend> remote_;
  std::shared_ptr<const BackendRegistry> registry_;
  OpContext ctx_;
};

TEST_F(LocalCopyTest, APrivateCopyGoesWithItsHandle) {
  for (const CopiedPlace& p : places()) {
    SCOPED_TRACE(p.name);
    auto copy = copy_of(p.text, options());
    ASSERT_TRUE(copy) << copy.error().message;
    // Taken as a value: `path()` returns a reference into the copy, which the reset below
    // destroys.
    const std::string path = (*copy)->path();
    const std::string folder = stdfs::path(path).parent_path().string();
    EXPECT_FALSE((*copy)->is_original());
    EXPECT_EQ(read_text(path), "original");
    EXPECT_EQ(stdfs::path(path).filename(), "orig.txt");
    // Eight bytes of known size are far below the small limit, so the copy belongs in the small
    // folder for each kind of place.
    EXPECT_TRUE(folder.starts_with(dir_ / "small/")) << folder;
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(*(*copy)->changed(), false);
    // The arrow reaches the pointer inside the result, so this destroys the copy itself and runs
    // its cleanup.
    copy->reset();
    EXPECT_FALSE(stdfs::exists(path));
    EXPECT_FALSE(stdfs::exists(folder));
  }
}

TEST_F(LocalCopyTest, CommitsBackOnlyOverTheVersionItCopied) {
  for (const CopiedPlace& p : places()) {
    SCOPED_TRACE(p.name);
    auto made = copy_of(p.text, options());
    ASSERT_TRUE(made) << made.error().message;
    LocalCopy& copy = **made;

    // Nothing edited: nothing written.
    auto same = copy.commit({});
    ASSERT_TRUE(same) << same.error().message;
    EXPECT_EQ(same->status, CommitStatus::Unchanged);

    // Edited twice, committed twice: each commit starts from the version the last one wrote.
    for (const std::string edit : {"edited once", "edited twice!"}) {
      // The second round needs the stamp renewed by the first. The original grew from 8 to 11
      // bytes with the first commit; held against the stamp of 8 bytes, the second would end as a
      // conflict.
      write_text(copy.path(), edit);
      EXPECT_EQ(*copy.changed(), true);
      auto done = copy.commit({});
      ASSERT_TRUE(done) << done.error().message;
      EXPECT_EQ(done->status, CommitStatus::Committed);
      EXPECT_EQ(done->bytes, edit.size());
      EXPECT_EQ(p.read(), edit);
      EXPECT_EQ(*copy.changed(), false);
    }

    // Someone else writes the original: the edit conflicts and neither side is lost.
    p.write("someone else's longer text");
    // The copy has to differ from the last commit here. Its digest is compared first, and an
    // unedited copy would answer Unchanged without a look at the original.
    write_text(copy.path(), "mine");
    // For the two plain files the length alone gives the change away, 26 bytes against the 13 last
    // committed, so the result does not hang on how finely the file system keeps times.
    auto clash = copy.commit({});
    ASSERT_TRUE(clash) << clash.error().message;
    EXPECT_EQ(clash->status, CommitStatus::Conflict);
    EXPECT_EQ(clash->conflict, ConflictKind::Changed);
    EXPECT_EQ(p.read(), "someone else's longer text");
    EXPECT_EQ(read_text(copy.path()), "mine");

    // Removed meanwhile: a conflict too; nothing is made in its place.
    p.remove();
    // The refused commit left the stored digest alone, so "mine" still counts as an edit and the
    // original's version is asked for again.
    auto gone = copy.commit({});
    ASSERT_TRUE(gone) << gone.error().message;
    EXPECT_EQ(gone->status, CommitStatus::Conflict);
    EXPECT_EQ(gone->conflict, ConflictKind::Deleted);
    EXPECT_EQ(read_text(copy.path()), "mine");
  }
  // The loop calls `places()` once, before its first round, so nothing has written these files
  // again unless a refused commit did.
  EXPECT_FALSE(stdfs::exists(dir_ / "orig.txt"));
  EXPECT_FALSE(stdfs::exists(dir_ / "server/d/orig.txt"));
  EXPECT_FALSE(stdfs::exists(dir_ / "a.zip"));
}

TEST_F(LocalCopyTest, ALocalFileIsHandedOutAsItself) {
  const std::string file = dir_ / "here.txt";
  write_text(file, "x");
  auto copy = copy_of(file, options(false));
  ASSERT_TRUE(copy) << copy.error().message;
  EXPECT_TRUE((*copy)->is_original());
  EXPECT_EQ((*copy)->path(), file);
  write_text(file, "changed by the program");
  // The file's bytes did change, but a handed-out original returns before anything is read: the
  // program has already written to the right file.
  EXPECT_EQ((*copy)->commit({})->status, CommitStatus::Unchanged);
  copy->reset();
  EXPECT_EQ(read_text(file), "changed by the program");
  // Handing out the original returns before a folder is asked for, so not even an empty one
  // appears.
  EXPECT_TRUE(stdfs::is_empty(dir_ / "small"));
}

TEST_F(LocalCopyTest, ReadOnlyLargeAndRefusedCopies) {
  write_text(dir_ / "server/d/small.txt", "12345");
  stdfs::create_directories(dir_ / "server/d/sub");
  stdfs::create_symlink(dir_ / "server/d/small.txt", dir_ / "server/d/link.txt");
  {
    // Large (here: of more than the small limit) copies go to the cache folder.
    std::ofstream(dir_ / "server/d/big.bin").close();
    // The limit is inclusive, so 16 MiB plus one byte is the smallest size that goes to the large
    // folder. Resizing gives the file that length without writing it out.
    stdfs::resize_file(dir_ / "server/d/big.bin", kSmallCopyBytes + 1);
    auto big = copy_of("sftp://fake/d/big.bin", options());
    ASSERT_TRUE(big) << big.error().message;
    EXPECT_TRUE((*big)->path().starts_with(dir_ / "large/")) << (*big)->path();
    EXPECT_EQ(stdfs::file_size((*big)->path()), kSmallCopyBytes + 1);
  }
  LocalCopyOptions viewer = options();
  viewer.read_only = true;
  // This copy stays alive to the end of the test and is the one folder the final count expects.
  auto viewed = copy_of("sftp://fake/d/small.txt", viewer);
  ASSERT_TRUE(viewed) << viewed.error().message;
  EXPECT_EQ(mode_of((*viewed)->path()), 0400u);
  // A read-only copy may be of a link: nothing is ever written through it.
  EXPECT_TRUE(copy_of("sftp://fake/d/link.txt", viewer));

  LocalCopyOptions bounded = options();
  // The file has 5 bytes, one more than allowed, and its size is known, so it is refused before a
  // folder is made or a byte fetched.
  bounded.max_bytes = 4;
  bounded.too_large_text = "too large";
  struct Case {
    std::string text;
    LocalCopyOptions options;
    std::string error;
  };
  // The link is refused because these options allow writing back; the same link was accepted above
  // for reading only.
  const Case refused[] = {
      {"sftp://fake/d/sub", options(), std::string(kCopyIsFolderText)},
      {"sftp://fake/d/link.txt", options(), std::string(kRemoteLinkText)},
      {"sftp://fake/d/small.txt", bounded, "too large"},
  };
  for (const auto& c : refused) {
    auto r = copy_of(c.text, c.options);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.error) << c.text;
  }
  // A cancelled copy answers the cancel.
  CancelSource stop;
  stop.cancel();
  // A separate context, so the cancelled token does not reach `ctx_`.
  OpContext cancelled = ctx_;
  cancelled.cancel = stop.token();
  // Resolved with the live context first, so the cancel meets the making of the copy and not the
  // resolving of its path.
  const ResolvedPath small_file = *resolve("sftp://fake/d/small.txt", ctx_);
  auto stopped = make_local_copy(small_file, fs::Place::parse("sftp://fake/d/small.txt"), cancelled,
                                 options());
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(is_cancelled(stopped.error())) << stopped.error().message;
  // A refused, failed or cancelled copy leaves no folder behind.
  std::size_t folders = 0;
  // Copies lie two levels down: a folder below `small`, then one folder for each copy.
  for (const auto& process : stdfs::directory_iterator(dir_ / "small"))
    for (const auto& e : stdfs::directory_iterator(process.path()))
      if (e.is_directory()) ++folders;
  EXPECT_EQ(folders, 1u);  // the viewer's copy
}

// A server whose uploads break off after the first piece of data.
class BreakingServer final : public testing::ForwardingBackend {
 public:
  using ForwardingBackend::ForwardingBackend;
  Result<BackendWriterPtr> create_write(std::string_view p, bool r, const CancelToken& c) override {
    struct Breaking final : BackendWriter {
      BackendWriterPtr inner;
      int writes = 0;
      Result<void> write(std::string_view d) override {
        // Pieces are at most 64 KiB, so only a longer upload gets to a second write and fails.
        if (++writes > 1) return fail("connection lost");
        return inner->write(d);
      }
      Result<void> flush() override { return inner->flush(); }
      Result<void> set_modified(FileTime ft) override { return inner->set_modified(ft); }
      Result<void> finish(const CommitOptions& o) override { return inner->finish(o); }
    };
    auto w = std::make_unique<Breaking>();
    w->inner = TW_TRY(inner_->create_write(p, r, c));
    return BackendWriterPtr(std::move(w));
  }
};

TEST_F(LocalCopyTest, AnUploadThatBreaksOffLeavesTheOriginalAsItWas) {
  const std::string original(200 * 1024, 'o');
  write_text(dir_ / "server/d/long.txt", original);
  // Built by hand because the registry knows only the working server. The place passed along with
  // it is resolved again only for archive members, so it does not bring that server back.
  ResolvedPath where{std::make_shared<BreakingServer>(remote_), "/d/long.txt",
                     LocationKind::Remote};
  auto copy = make_local_copy(where, fs::Place::parse("sftp://fake/d/long.txt"), ctx_, options());
  ASSERT_TRUE(copy) << copy.error().message;
  // At 64 KiB a piece, 300 KiB needs at least five writes, so the upload is sure to break off
  // midway.
  write_text((*copy)->path(), std::string(300 * 1024, 'e'));
  auto done = (*copy)->commit({});
  // The error leaves the commit before `finish` is called, so it is a failure and not a conflict,
  // and the original is not replaced.
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "connection lost");
  EXPECT_EQ(read_text(dir_ / "server/d/long.txt"), original);
  // Nothing half-written beside it either, and the edit is still there to try again.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir_ / "server/d"), {}), 1);
  // The stored digest moves only after a finished upload, so the edit still counts as unsent.
  EXPECT_EQ(*(*copy)->changed(), true);
}

// A server that keeps only part of what it is sent (a full disk it does not report): the bytes
// of a finished upload are cut to half.
class ShortStoringServer final : public testing::ForwardingBackend {
 public:
  ShortStoringServer(FileBackendPtr inner, std::string root)
      : ForwardingBackend(std::move(inner)), root_(std::move(root)) {}
  Result<BackendWriterPtr> create_write(std::string_view p, bool r, const CancelToken& c) override {
    struct Short final : BackendWriter {
      BackendWriterPtr inner;
      std::string local;
      Result<void> write(std::string_view d) override { return inner->write(d); }
      Result<void> flush() override { return inner->flush(); }
      Result<void> set_modified(FileTime ft) override { return inner->set_modified(ft); }
      // Cuts the file after the inner finish has put it in place but before this call returns, so
      // the version the commit reads right afterwards already shows the short size.
      Result<void> finish(const CommitOptions& o) override {
        TW_TRY(inner->finish(o));
        stdfs::resize_file(local, stdfs::file_size(local) / 2);
        return {};
      }
    };
    auto w = std::make_unique<Short>();
    w->inner = TW_TRY(inner_->create_write(p, r, c));
    // The writer is given only the server's path; the root in front of it makes the file on disk,
    // as in root + "/d/short.txt".
    w->local = root_ + std::string(p);
    return BackendWriterPtr(std::move(w));
  }

 private:
  std::string root_;
};

TEST_F(LocalCopyTest, AnUploadTheServerDidNotKeepWholeIsNotTrustedForTheNextOne) {
  write_text(dir_ / "server/d/short.txt", "original");
  ResolvedPath where{std::make_shared<ShortStoringServer>(remote_, dir_ / "server"), "/d/short.txt",
                     LocationKind::Remote};
  auto copy = make_local_copy(where, fs::Place::parse("sftp://fake/d/short.txt"), ctx_, options());
  ASSERT_TRUE(copy) << copy.error().message;
  LocalCopy& c = **copy;
  write_text(c.path(), "edited once");
  auto first = c.commit({});
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->status, CommitStatus::Committed);
  // 11 bytes were sent and the server shows 11 / 2 = 5, so the sizes disagree. The commit itself
  // still counts as Committed, and the doubt is kept here.
  EXPECT_FALSE(c.verified());

  // The server's version now proves nothing: the next save is a conflict of its own kind ...
  write_text(c.path(), "edited twice");
  // The stamp was taken from the cut file, so the versions agree and the version check passes.
  // Only the unverified mark stops this commit.
  auto second = c.commit({});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->status, CommitStatus::Conflict);
  EXPECT_EQ(second->conflict, ConflictKind::Unverified);
  // The first 5 bytes of "edited once". Had the second commit written its 12 bytes, 6 would be
  // left: "edited".
  EXPECT_EQ(read_text(dir_ / "server/d/short.txt"), "edite");
  // ... until the user overwrites.
  auto forced = c.commit({}, true);
  ASSERT_TRUE(forced) << forced.error().message;
  EXPECT_EQ(forced->status, CommitStatus::Committed);
}

TEST_F(LocalCopyTest, AnOverwriteRecreatesAGoneOriginalAndANewFileTakesNoTakenName) {
  write_text(dir_ / "server/d/gone.txt", "original");
  auto copy = copy_of("sftp://fake/d/gone.txt", options());
  ASSERT_TRUE(copy) << copy.error().message;
  LocalCopy& c = **copy;
  // Without `overwrite` this loss would go unnoticed, since an unedited copy answers Unchanged
  // before the original is looked at.
  stdfs::remove(dir_ / "server/d/gone.txt");
  // Unchanged, yet sent: the user asked for the file to be there again.
  auto forced = c.commit({}, true);
  ASSERT_TRUE(forced) << forced.error().message;
  EXPECT_EQ(forced->status, CommitStatus::Committed);
  EXPECT_EQ(read_text(dir_ / "server/d/gone.txt"), "original");

  write_text(c.path(), "mine");
  auto made = c.write_new("/d/mine.txt", {});
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(*made, 4u);
  EXPECT_EQ(read_text(dir_ / "server/d/mine.txt"), "mine");
  // The forced commit above made this name exist again, so it is refused before any upload starts.
  auto taken = c.write_new("/d/gone.txt", {});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind, io_kind::kAlreadyExists);
  EXPECT_EQ(read_text(dir_ / "server/d/gone.txt"), "original");
  // The original's own copy still counts the edit as not sent.
  EXPECT_EQ(*c.changed(), true);
}

TEST(SameVersion, EveryPartCounts) {
  ItemStamp a;
  a.meta.size = 3;
  a.meta.modified = 10;
  // Applies one change to a fresh copy of `a`, so each check below varies a single part.
  auto with = [&](auto change) {
    ItemStamp b = a;
    change(b);
    return same_version(a, b);
  };
  EXPECT_TRUE(with([](ItemStamp&) {}));
  EXPECT_FALSE(with([](ItemStamp& b) { b.meta.size = 4; }));
  // A time on one side only counts as a difference, not as unknown and therefore equal.
  EXPECT_FALSE(with([](ItemStamp& b) { b.meta.modified.reset(); }));
  EXPECT_FALSE(with([](ItemStamp& b) { b.tag = "v2"; }));
  EXPECT_FALSE(with([](ItemStamp& b) { b.identity = "1:2:3.4"; }));
}

}  // namespace
}  // namespace tw::fs
