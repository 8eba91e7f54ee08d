/*
 * Drives archive locations end to end, from a path text through `resolve` to the listings and
 * bytes behind it, and then the member-list cache alone. The seam tests put fake archives in a
 * temporary folder, resolve paths into them and read the counters the fake resolver shares with
 * its backends, so they check how often an archive was read as well as what came out. A wrapper
 * round the local backend stands in for a server, which shows that reads go through the backend
 * holding the archive. The cache tests supply their own reader and count its calls by archive.
 * Each test gets a fresh fixture, so every count starts at zero.
 */
#include "core/fs/archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "base/io_kind.h"
#include "base/testing/temp_dir.h"
#include "core/fs/archive_testing.h"
#include "core/fs/local_backend.h"
#include "core/fs/location.h"

namespace tw::fs {
namespace {

using testing::fake_archive_text;
using testing::FakeArchiveResolver;
using testing::FakeMembers;

// A server that holds the files of a local folder: its paths are rooted at that folder, and it
// counts the reads opened on it.
class FolderServer final : public FileBackend {
 public:
  explicit FolderServer(std::string root) : root_(std::move(root)) {}
  std::uint64_t location_id() const override { return 42; }
  BackendCaps capabilities() const override { return {std::chrono::seconds(1)}; }
  Result<DirIteratorPtr> read_dir(std::string_view p, const CancelToken& c) override {
    return local_->read_dir(at(p), c);
  }
  Result<ItemMeta> stat(std::string_view p, bool f, const CancelToken& cancel) override {
    return local_->stat(at(p), f, cancel);
  }
  // Size and time still come from the real file, but the tag is the same for every file and state,
  // so a changed file shows only through its size or time.
  Result<ItemStamp> version_stamp(std::string_view p, const CancelToken& cancel) override {
    auto st = TW_TRY(local_->version_stamp(at(p), cancel));
    st.identity.reset();  // a server names no inode
    st.tag = "etag";
    return st;
  }
  Result<OpenedFile> open_read(std::string_view p, std::uint64_t offset,
                               const CancelToken& cancel) override {
    // Counted before the open is tried, so a failed open counts too. Stamps and listings are not
    // counted.
    ++reads;
    return local_->open_read(at(p), offset, cancel);
  }
  Result<BackendWriterPtr> create_write(std::string_view p, bool resume,
                                        const CancelToken& cancel) override {
    return local_->create_write(at(p), resume, cancel);
  }
  Result<void> create_dir(std::string_view p, const CancelToken& cancel) override {
    return local_->create_dir(at(p), cancel);
  }
  Result<void> remove_file(std::string_view p, const CancelToken& cancel) override {
    return local_->remove_file(at(p), cancel);
  }
  Result<void> remove_tree(std::string_view p, const CancelToken& cancel) override {
    return local_->remove_tree(at(p), cancel);
  }
  Result<void> rename(std::string_view a, std::string_view b, RenameMode mode,
                      const CancelToken& cancel) override {
    return local_->rename(at(a), at(b), mode, cancel);
  }
  Result<void> set_modified(std::string_view p, FileTime ft, const CancelToken& cancel) override {
    return local_->set_modified(at(p), ft, cancel);
  }

  std::atomic<int> reads{0};

 private:
  // Plain joining: `p` has to begin with '/', as in "/x.fake", or it would run into the last name
  // of the root.
  std::string at(std::string_view p) const { return root_ + std::string(p); }
  std::string root_;
  FileBackendPtr local_ = make_local_backend();
};

// Answers every remote key with the one server it was given, so the test can look at that server's
// `reads` afterwards.
class ServerResolver final : public BackendResolver {
 public:
  explicit ServerResolver(std::shared_ptr<FolderServer> server) : server_(std::move(server)) {}
  Result<FileBackendPtr> open(const vpath::RemoteKey&, OpContext&) override { return server_; }

 private:
  std::shared_ptr<FolderServer> server_;
};

// Errors come back as entries of the list, so a failed listing shows its message in the comparison
// of the expectation that called it.
std::vector<std::string> names_in(FileBackend& backend, std::string_view folder) {
  std::vector<std::string> out;
  auto items = backend.read_dir(folder, {});
  if (!items) return {"error: " + items.error().message};
  while (auto step = (*items)->next()) out.push_back(step->has_value() ? (*step)->name : "error");
  return out;
}

class ArchiveSeam : public ::testing::Test {
 protected:
  // The members below are constructed before this body runs, so both the registry and the resolver
  // exist by now.
  ArchiveSeam() { registry.register_archive_resolver(resolver); }

  std::string put_archive(const std::string& name, const FakeMembers& members) {
    const std::string path = dir / name;
    tw::testing::write_text(path, fake_archive_text(members));
    return path;
  }
  Result<ResolvedPath> resolve_path(std::string_view path) {
    OpContext ctx;
    return resolve(registry, path, ctx);
  }
  // Resolves from scratch on each call, as a navigation does. A list kept between two calls
  // therefore comes from the resolver's cache, not from a backend the test held on to.
  std::vector<std::string> list(std::string_view path) {
    auto at = resolve_path(path);
    if (!at) return {"error: " + at.error().message};
    return names_in(*at->backend, at->path);
  }

  tw::testing::TempDir dir;
  BackendRegistry registry;
  std::shared_ptr<FakeArchiveResolver> resolver = std::make_shared<FakeArchiveResolver>();
};

// "d/" has an entry of its own while "d/e" exists only through "d/e/c.txt", so listings have to
// handle both kinds of folder.
const FakeMembers kTree = {{"a.txt", "1"}, {"d/", ""}, {"d/b.txt", "22"}, {"d/e/c.txt", "333"}};

TEST_F(ArchiveSeam, NavigatingInsideAnArchiveReadsItOnceUntilItChanges) {
  const std::string zip = put_archive("x.fake", kTree);
  EXPECT_EQ(list(zip + ">"), (std::vector<std::string>{"a.txt", "d"}));
  EXPECT_EQ(list(zip + ">/d"), (std::vector<std::string>{"b.txt", "e"}));
  // Backslashes and a missing leading separator must lead to the same folder as "/d/e".
  EXPECT_EQ(list(zip + ">d\\e\\"), (std::vector<std::string>{"c.txt"}));
  EXPECT_EQ(resolver->state->list_reads, 1);

  // Written anew behind our back (another size): read again on the next navigation.
  put_archive("x.fake", {{"only.txt", "x"}});
  // The text shrinks from 36 bytes to 11, so the stamp differs even if the file system's clock is
  // too coarse to tell the two writes apart.
  EXPECT_EQ(list(zip + ">/"), (std::vector<std::string>{"only.txt"}));
  EXPECT_EQ(resolver->state->list_reads, 2);
  EXPECT_EQ(list(zip + ">/"), (std::vector<std::string>{"only.txt"}));
  EXPECT_EQ(resolver->state->list_reads, 2);
}

TEST_F(ArchiveSeam, AnArchiveOnAServerReadsThroughTheServer) {
  auto server = std::make_shared<FolderServer>(dir.path());
  // The scheme of the path picks this resolver; the archive part after '>' still goes to the fake
  // resolver the fixture registered.
  registry.register_resolver(vpath::RemoteKind::Sftp, std::make_shared<ServerResolver>(server));
  put_archive("x.fake", kTree);

  EXPECT_EQ(list("sftp://h/x.fake>/d"), (std::vector<std::string>{"b.txt", "e"}));
  EXPECT_EQ(list("sftp://h/x.fake>/"), (std::vector<std::string>{"a.txt", "d"}));
  // Two listings cost one read: the second open asks the server only for a stamp and finds the
  // list in the cache.
  EXPECT_EQ(server->reads, 1);
  EXPECT_EQ(resolver->state->opened.back(), "sftp://h/x.fake");

  // A member's bytes come through the server too.
  auto at = resolve_path("sftp://h/x.fake>/d/e/c.txt");
  ASSERT_TRUE(at) << at.error().message;
  EXPECT_EQ(testing::read_whole(*at->backend, at->path, {}).value(), "333");
  // Resolving again hits the cache, so the one added read is `open_read` fetching the archive for
  // the member's content.
  EXPECT_EQ(server->reads, 2);
}

TEST_F(ArchiveSeam, AnArchiveInsideAnArchiveReadsThroughTheOuterOne) {
  const FakeMembers inner = {{"deep/", ""}, {"deep/z.txt", "zz"}};
  // The inner archive is stored as the content of one member. Its line ends and '=' are escaped
  // there, so "deep/z.txt=zz" becomes "deep/z.txt%3Dzz" and cannot be taken for a line of the
  // outer archive.
  const std::string outer = put_archive("outer.fake", {{"in.fake", fake_archive_text(inner)}});

  EXPECT_EQ(list(outer + ">/in.fake>/deep"), (std::vector<std::string>{"z.txt"}));
  auto at = resolve_path(outer + ">/in.fake>deep");
  ASSERT_TRUE(at) << at.error().message;
  auto* fake = dynamic_cast<testing::FakeArchiveBackend*>(at->backend.get());
  ASSERT_NE(fake, nullptr);
  // The inner archive's file is a member of the outer archive, not a local path.
  EXPECT_EQ(fake->source().text, outer + ">/in.fake");
  EXPECT_EQ(fake->source().path, "/in.fake");
  EXPECT_NE(dynamic_cast<testing::FakeArchiveBackend*>(fake->source().outer.get()), nullptr);
}

TEST_F(ArchiveSeam, ThreeWritesLandInOneRewrite) {
  const std::string zip = put_archive("x.fake", kTree);
  // Fills the cache with the old list, so the listings after the commit prove that the stale one
  // is no longer used.
  list(zip + ">");
  auto at = resolve_path(zip + ">/d");
  ASSERT_TRUE(at);
  ASSERT_TRUE(at->backend->capabilities().batch_update);

  // Writers refer back to their session, so the session has to outlive them; here each writer ends
  // with its loop pass.
  auto session = at->backend->begin_update({}).value();
  for (auto [name, text] :
       {std::pair{"/d/n1.txt", "one"}, {"/d/n2.txt", "two"}, {"/d/e/n3.txt", "three"}}) {
    auto writer = session->create_write(name).value();
    ASSERT_TRUE(writer->write(text));
    ASSERT_TRUE(writer->finish());
  }
  // Nothing reached the archive before the commit.
  EXPECT_EQ(tw::testing::read_text(zip), fake_archive_text(kTree));
  EXPECT_EQ(resolver->state->commits, 0);

  ASSERT_TRUE(session->commit({}));
  EXPECT_EQ(resolver->state->commits, 1);
  // A fresh resolve is needed to see the new members, since `at->backend` keeps the list it was
  // opened with. "e" appears once although two files now lie under it.
  EXPECT_EQ(list(zip + ">/d"), (std::vector<std::string>{"b.txt", "e", "n1.txt", "n2.txt"}));
  EXPECT_EQ(list(zip + ">/d/e"), (std::vector<std::string>{"c.txt", "n3.txt"}));

  // The session is spent.
  EXPECT_EQ(session->create_write("/d/late").error().message, kSessionClosedText);
  EXPECT_FALSE(session->commit({}));
  EXPECT_EQ(resolver->state->commits, 1);
}

TEST_F(ArchiveSeam, AnAbortedOrCancelledSessionLeavesTheArchiveAsItWas) {
  const std::string zip = put_archive("x.fake", kTree);
  auto at = resolve_path(zip + ">/");
  ASSERT_TRUE(at);
  // Both ways of giving up run against the same backend, each with a new session, because a
  // session cannot be used again after either.
  for (bool cancel : {false, true}) {
    auto session = at->backend->begin_update({}).value();
    auto writer = session->create_write("/new.txt").value();
    ASSERT_TRUE(writer->write("x"));
    ASSERT_TRUE(writer->finish());
    // Removing "/d" would take three of the four members with it, so even a partly applied session
    // would show in the file's text.
    ASSERT_TRUE(session->remove("/d"));
    if (cancel) {
      CancelSource source;
      // The token is raised before the commit starts, so the commit has to give up before it
      // writes.
      source.cancel();
      auto done = session->commit(source.token());
      ASSERT_FALSE(done);
      EXPECT_TRUE(is_cancelled(done.error()));
    } else {
      session->abort();
    }
    EXPECT_EQ(tw::testing::read_text(zip), fake_archive_text(kTree)) << cancel;
  }
  EXPECT_EQ(resolver->state->commits, 0);
}

TEST_F(ArchiveSeam, WithoutReadersAnArchiveAnswersThatItIsNotBuilt) {
  // A registry with no archive resolver registered. Resolving still succeeds and yields the inner
  // path; the refusal comes from the operations of the backend.
  BackendRegistry plain;
  const std::string zip = put_archive("x.fake", kTree);
  OpContext ctx;
  auto at = resolve(plain, zip + ">/d", ctx);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->path, "/d");
  EXPECT_FALSE(at->backend->capabilities().offers(BackendOp::List));
  EXPECT_EQ(at->backend->read_dir(at->path, {}).error().message, kArchiveNotBuiltText);
  EXPECT_EQ(at->backend->begin_update({}).error().message, kArchiveNotBuiltText);
}

// --- the member-list cache on its own ---------------------------------------------------------

class MemberCache : public ::testing::Test {
 protected:
  ArchiveSource source(const std::string& name) {
    const std::string path = dir / name;
    // For an archive on the local disk the location text and the backend's path are the same
    // string.
    return ArchiveSource{local, path, path};
  }
  ArchiveSource put(const std::string& name, std::string_view text) {
    tw::testing::write_text(dir / name, text);
    return source(name);
  }
  // Reads through the cache, counting the reads of each archive.
  Result<MemberListPtr> get(ArchiveMemberCache& cache, const ArchiveSource& s) {
    // The reader never opens the file: it makes up a one-member list, so a test can tell hits from
    // reads without a valid archive. `fail_next` is cleared only when the reader runs, so a cache
    // hit would leave it set.
    return cache.members(s, {}, [&]() -> Result<MemberList> {
      ++reads[s.text];
      if (fail_next) {
        fail_next = false;
        return fail("damaged");
      }
      return MemberList{ArchiveMember{s.text}};
    });
  }

  tw::testing::TempDir dir;
  FileBackendPtr local = make_local_backend();
  std::map<std::string, int> reads;
  bool fail_next = false;
};

TEST_F(MemberCache, AFileReplacedUnderTheSameNameSizeAndTimeIsReadAgain) {
  ArchiveMemberCache cache;
  const ArchiveSource a = put("a.zip", "abc");
  ASSERT_TRUE(get(cache, a));

  // Another file moved over it, with the same size and modification time.
  tw::testing::write_text(dir / "b.zip", "xyz");
  struct stat st {};
  ASSERT_EQ(::stat(a.path.c_str(), &st), 0);
  // `utimensat` takes the access time first and the modification time second. With these copied
  // and three bytes in both files, only the file's identity can still differ.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "b.zip").c_str(), times, 0), 0);
  // The rename puts another inode under the old name, which is what the identity in the stamp has
  // to catch.
  ASSERT_EQ(std::rename((dir / "b.zip").c_str(), a.path.c_str()), 0);

  ASSERT_TRUE(get(cache, a));
  EXPECT_EQ(reads[a.text], 2);
}

TEST_F(MemberCache, KeepsTheLastUsedArchivesAndNothingThatFailed) {
  // With room for two, the cache holds, oldest first: a; a b; b a; a c; c a; a b; a b after the
  // failed read; b c.
  ArchiveMemberCache cache(2);
  const ArchiveSource a = put("a.zip", "a"), b = put("b.zip", "b"), c = put("c.zip", "c");
  struct Step {
    const ArchiveSource* archive;
    bool fail = false;
    bool ok = true;
  } steps[] = {
      {&a},
      {&b},
      {&a},  // a is now the most recently used
      {&c},  // b drops out
      {&a},
      {&b},               // read again; c drops out
      {&c, true, false},  // a failed read is not kept...
      {&c},               // ...so the next one reads again
  };
  for (const Step& step : steps) {
    fail_next = step.fail;
    EXPECT_EQ(get(cache, *step.archive).has_value(), step.ok) << step.archive->text;
  }
  // a is read once and hit twice. b is read again after c pushed it out. c is read at first, in
  // the failed attempt and once more after it.
  EXPECT_EQ(reads[a.text], 1);
  EXPECT_EQ(reads[b.text], 2);
  EXPECT_EQ(reads[c.text], 3);

  // A rewritten archive is forgotten; the others stay.
  cache.forget(c.text);
  ASSERT_TRUE(get(cache, c));
  ASSERT_TRUE(get(cache, b));
  EXPECT_EQ(reads[c.text], 4);
  EXPECT_EQ(reads[b.text], 2);
}

TEST_F(MemberCache, AnArchiveWithoutAStampIsReadEveryTime) {
  ArchiveMemberCache cache;
  // The file is never created, so its stamp cannot be read; the reader still succeeds because it
  // does not touch the file.
  const ArchiveSource gone = source("missing.zip");
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(get(cache, gone));
  EXPECT_EQ(reads[gone.text], 2);
}

}  // namespace
}  // namespace tw::fs
