/*
 * Runs real copies in temporary folders, then checks both the report and what is on disk. Most
 * tests build a source tree, call `run_copy` and compare contents, modes, times and leftover
 * temporaries; the one for sources that change size calls `copy_file_data` directly. Wrapped or
 * substitute source backends inject failures, delays and bad names, while progress callbacks
 * cancel a run or alter the destination at a chosen moment. The kill tests start a child process
 * and wait for its output before killing it, so the order of start, wait, kill and check matters.
 */
#include "core/transfer/copy_engine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <deque>
#include <filesystem>

#include <fmt/format.h>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/fs/archive_testing.h"
#include "core/fs/forwarding_testing.h"
#include "core/fs/local_backend.h"
#include "core/transfer/conflict.h"
#include "core/transfer/file_copy.h"
#include "core/transfer/engine_testing.h"
#include "core/transfer/test_location.h"
#include "platform/linux/test_dirs.h"

namespace tw::transfer {
namespace {

using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text;
namespace stdfs = std::filesystem;

// Looks at the name itself, so a link is reported as a link. A path that cannot be looked up gives
// an all-zero result, and a link or permission check on it then fails instead of reading leftover
// memory.
struct stat lstat_of(const std::string& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st;
}

// Every name below `dir` that a writer left behind as a temporary file.
std::vector<std::string> temporaries(const std::string& dir) {
  // Matches by the `.tw` prefix alone, whatever the rest of the name, so a decoy with that prefix
  // counts as well. The iterator descends into real folders but does not enter folders reached
  // through links.
  std::vector<std::string> out;
  for (auto& e : stdfs::recursive_directory_iterator(dir))
    if (e.path().filename().string().starts_with(".tw")) out.push_back(e.path().string());
  return out;
}

// Fills the file by repeating one 1 MiB block, so a large file needs little memory. Within the
// block the bytes run through all 256 values before repeating, because 7 is odd, so zeroed or
// shifted data inside that cycle shows up in a comparison.
void write_bytes(const std::string& path, std::size_t size) {
  std::string chunk(1 << 20, '\0');
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = char(i * 7 + 3);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  for (std::size_t done = 0; done < size;) {
    // The last block is cut to what remains: a size of 2.5 MiB would be written as 1 MiB, 1 MiB
    // and 512 KiB. A size of 0 skips the loop and leaves an empty file.
    std::size_t n = std::min(chunk.size(), size - done);
    ASSERT_EQ(::write(fd, chunk.data(), n), ssize_t(n));
    done += n;
  }
  ::close(fd);
}

// Keeps what the engine announces as copied, in call order. The views are turned into owned
// strings, so the entries can be checked after the run has returned.
class Recorder : public TransferRecorder {
 public:
  std::vector<std::tuple<std::string, std::string, bool>> seen;
  void copied(std::string_view from, std::string_view to, bool made) override {
    seen.emplace_back(std::string(from), std::string(to), made);
  }
};

// The destination is a local backend made for this call. Only the source backend can be replaced,
// which is how the tests simulate another location or a failing listing while still checking
// results directly on disk.
TransferReport run_copy(const std::vector<std::string>& sources, const std::string& dest,
                    RunOptions options = {}, fs::FileBackendPtr src = fs::make_local_backend()) {
  return copy_items(std::move(src), sources, fs::make_local_backend(), dest, std::move(options));
}

TEST(CopyItems, TreeKeepsLinksModesTimesAndAttributes) {
  TempDir dir;
  const std::string src = dir / "tree", dest = dir / "dest";
  ASSERT_EQ(::mkdir(src.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dest.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((src + "/sub").c_str(), 0750), 0);
  write_text(src + "/tool", "#!/bin/sh\n");
  // 06755 is 0755 plus the setuid and setgid bits; the copy is expected to come out as plain 0755.
  ASSERT_EQ(::chmod((src + "/tool").c_str(), 06755), 0);
  write_bytes(src + "/sub/data", 3 << 20);
  ASSERT_EQ(::setxattr((src + "/sub/data").c_str(), "user.tag", "blue", 4, 0), 0);
  ASSERT_EQ(::symlink("../tool", (src + "/sub/link").c_str()), 0);
  ASSERT_EQ(::symlink("/nonexistent/x", (src + "/dangling").c_str()), 0);
  // The first entry is the access time, the second the modification time. Only the second is
  // compared below, down to the nanosecond, so a copy that rounded to whole seconds or
  // microseconds would fail.
  const struct timespec times[2] = {{1000, 5}, {1234567890, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (src + "/sub/data").c_str(), times, 0), 0);
  // The folder's time is set last because creating `data` and `link` in it changes its
  // modification time. The copy faces the same order: it has to stamp `sub` after filling it.
  ASSERT_EQ(::utimensat(AT_FDCWD, (src + "/sub").c_str(), times, 0), 0);

  Recorder recorder;
  RunOptions options;
  options.recorder = &recorder;
  auto report = run_copy({src}, dest, options);
  EXPECT_TRUE(report.errors.empty()) << report.errors.front();
  const std::string out = dest + "/tree";
  ASSERT_EQ(report.pairs.size(), 1u);
  EXPECT_EQ(report.pairs[0], std::make_pair(src, out));
  EXPECT_EQ(report.created, std::vector<std::string>{out});
  // The tree has six items counting its root, yet the recorder hears of one: the top item stands
  // for everything below it.
  ASSERT_EQ(recorder.seen.size(), 1u);
  EXPECT_EQ(recorder.seen[0], std::make_tuple(src, out, true));

  // setuid and setgid never travel with a copy.
  EXPECT_EQ(lstat_of(out + "/tool").st_mode & 07777, 0755u);
  EXPECT_EQ(lstat_of(out + "/sub").st_mode & 07777, 0750u);
  EXPECT_EQ(read_text(out + "/sub/data"), read_text(src + "/sub/data"));
  // The attribute is four bytes without a terminator. Zeroing the buffer first is what makes the
  // string comparison below valid.
  char value[16] = {};
  EXPECT_EQ(::getxattr((out + "/sub/data").c_str(), "user.tag", value, sizeof value), 4);
  EXPECT_STREQ(value, "blue");
  auto data = lstat_of(out + "/sub/data");
  EXPECT_EQ(data.st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(data.st_mtim.tv_nsec, 123456789);
  EXPECT_EQ(lstat_of(out + "/sub").st_mtim.tv_nsec, 123456789);  // set after its files
  // Links stay links, dangling or not.
  ASSERT_TRUE(S_ISLNK(lstat_of(out + "/sub/link").st_mode));
  EXPECT_EQ(stdfs::read_symlink(out + "/sub/link"), "../tool");
  ASSERT_TRUE(S_ISLNK(lstat_of(out + "/dangling").st_mode));
  EXPECT_TRUE(temporaries(dest).empty());
}

// A source whose listing of one folder fails; everything else as on the local disk.
class UnlistableFolder final : public fs::testing::ForwardingBackend {
 public:
  UnlistableFolder(std::string folder)
      : ForwardingBackend(fs::make_local_backend()), folder_(std::move(folder)) {}
  // Only the exact spelling of the path is refused, and only for listing. The other operations are
  // left to the wrapped backend, so the folder can still be looked at while its contents stay
  // unknown.
  Result<fs::DirIteratorPtr> read_dir(std::string_view path, const CancelToken& cancel) override {
    if (path == folder_) return fail("refused for the test");
    return ForwardingBackend::read_dir(path, cancel);
  }

 private:
  std::string folder_;
};

// The walk of a tree pairs each folder's visit before and after its contents: a folder that
// cannot be listed is made, recorded and left (no times of its source), and the folders after it
// get their own files and times, with or without a filter.
TEST(CopyItems, AnUnlistableFolderLeavesTheRestOfTheTreeInPlace) {
  for (bool filtered : {false, true}) {
    SCOPED_TRACE(filtered ? "filtered" : "whole");
    TempDir dir;
    const std::string src = dir / "tree", dest = dir / "dest";
    for (const char* f : {"a/1.txt", "b/2.txt", "c/d/3.txt", "4.txt"}) {
      stdfs::create_directories(stdfs::path(src + "/" + f).parent_path());
      write_text(src + "/" + f, f);
    }
    stdfs::create_directories(dest);
    // Times are applied once all files exist, since adding an entry to a folder would overwrite
    // its modification time.
    const struct timespec times[2] = {{1000, 0}, {1234567890, 0}};
    for (const char* folder : {"a", "b", "c", "c/d"})
      ASSERT_EQ(::utimensat(AT_FDCWD, (src + "/" + folder).c_str(), times, 0), 0);
    RunOptions options;
    // Every file in the tree matches the pattern, so both passes should copy the same files. What
    // differs is when a folder is made: on its visit without a filter, on its first file with one.
    if (filtered) options.filter = ItemFilter{{"*.txt"}, {}, {}};
    auto report = run_copy({src}, dest, options, std::make_shared<UnlistableFolder>(src + "/b"));
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_TRUE(report.errors[0].starts_with(src + "/b: ")) << report.errors[0];
    const std::string out = dest + "/tree";
    for (const char* f : {"a/1.txt", "c/d/3.txt", "4.txt"}) EXPECT_EQ(read_text(out + "/" + f), f);
    EXPECT_FALSE(stdfs::exists(out + "/b/2.txt"));
    // If the failed visit of `b` left the walk one level off, later files could land in the wrong
    // folder. `3.txt` must be in `c/d` and not directly in `c`.
    EXPECT_FALSE(stdfs::exists(out + "/c/3.txt"));
    for (const char* folder : {"a", "c", "c/d"})
      EXPECT_EQ(lstat_of(out + "/" + folder).st_mtim.tv_sec, 1234567890) << folder;
    // A filtered copy makes a folder on its first file only.
    ASSERT_EQ(stdfs::exists(out + "/b"), !filtered);
    // Without a filter `b` exists but is empty. Its time must not be the source's, since the
    // source time marks a folder that was completed.
    if (!filtered) {
      EXPECT_NE(lstat_of(out + "/b").st_mtim.tv_sec, 1234567890);
    }
  }
}

TEST(CopyItems, FolderIntoItselfAndFileOntoItself) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "a/in").c_str(), 0755), 0);
  write_text(dir / "f.txt", "x");
  RunOptions options;
  // Skip makes the last part of the test meaningful: a file copied onto its own folder meets
  // itself there, and the policy alone would leave it out.
  options.policy = Policy::Skip;
  auto report = run_copy({dir / "a", dir / "f.txt"}, dir / "a/in", options);
  // The refused folder gives the single error. The file in the same batch still arrives, so one
  // bad source does not stop the others.
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_EQ(report.errors[0], dir / "a" + ": " + std::string(kIntoItselfText));
  EXPECT_EQ(read_text(dir / "a/in/f.txt"), "x");  // the other source is copied

  report = run_copy({dir / "f.txt"}, dir.path(), options);  // skip, yet a copy under a new name
  EXPECT_TRUE(report.errors.empty());
  EXPECT_EQ(read_text(dir / "f (2).txt"), "x");
}

using testing::ScriptedAsker;

TEST(CopyItems, EveryPolicyAndAnswerOnAnExistingFile) {
  // One row is one run against an existing `dest/f`. Fields a row leaves out keep their defaults,
  // which mean no other name, nothing skipped, no error and not cancelled.
  struct Case {
    std::string name;
    Policy policy;
    std::vector<json> answers;
    bool dest_newer = false;      // the destination file is newer than the source
    bool change_while_asking = false;
    std::string dest_after;       // content of dest/f
    std::string other_name;       // where the copy went instead, if anywhere
    std::size_t skipped = 0;
    std::string error;            // expected error text (after "path: ")
    bool cancelled = false;
  } cases[] = {
      {"overwrite", Policy::Overwrite, {}, false, false, "new"},
      {"skip", Policy::Skip, {}, false, false, "old", "", 1},
      {"rename", Policy::Rename, {}, false, false, "old", "f (2)"},
      {"newer/older dest", Policy::Newer, {}, false, false, "new"},
      {"newer/newer dest", Policy::Newer, {}, true, false, "old", "", 1},
      {"ask/overwrite", Policy::Ask, {{{"kind", "overwrite"}}}, false, false, "new"},
      {"ask/skip", Policy::Ask, {{{"kind", "skip"}}}, false, false, "old", "", 1},
      {"ask/overwriteOlder", Policy::Ask, {{{"kind", "overwriteOlder"}}}, true, false, "old", "", 1},
      {"ask/autoRename", Policy::Ask, {{{"kind", "autoRename"}}}, false, false, "old", "f (2)"},
      {"ask/renameTo taken, then free",
       Policy::Ask,
       {{{"kind", "renameTo"}, {"name", "taken"}}, {{"kind", "renameTo"}, {"name", "g"}}},
       false, false, "old", "g"},
      {"ask/cancel", Policy::Ask, {{{"kind", "cancel"}}}, false, false, "old", "", 0, "", true},
      {"ask/changed while asking",
       Policy::Ask,
       {{{"kind", "overwrite"}}},
       false, true, "edited meanwhile", "", 0, std::string(kChangedWhileAskingText)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "dest").c_str(), 0755), 0);
    write_text(dir / "f", "new");
    write_text(dir / "dest/f", "old");
    write_text(dir / "dest/taken", "t");
    auto local = fs::make_local_backend();
    // Both times are set explicitly, with the destination 20,000,000 units before or after `t0`.
    // The newer and overwriteOlder rows therefore do not depend on how quickly the two files were
    // written.
    const fs::FileTime t0 = 130000000000000000;
    ASSERT_TRUE(local->set_modified(dir / "f", t0, {}));
    ASSERT_TRUE(
        local->set_modified(dir / "dest/f", c.dest_newer ? t0 + 20'000'000 : t0 - 20'000'000, {}));
    ScriptedAsker asker;
    // Answers are scripted in order. The row that first answers `taken` needs a second answer,
    // because that name is already in the destination and the question has to come again.
    asker.answers.assign(c.answers.begin(), c.answers.end());
    // The destination is edited while the question is open. An overwrite answered for the old
    // content must then be refused, or the edit would be lost.
    if (c.change_while_asking) asker.on_ask = [&] { write_text(dir / "dest/f", "edited meanwhile"); };
    RunOptions options;
    options.policy = c.policy;
    options.asker = &asker;
    auto report = run_copy({dir / "f"}, dir / "dest", options);
    EXPECT_EQ(read_text(dir / "dest/f"), c.dest_after);
    // When the copy went to another name, that file must hold the new data, while the check above
    // has already shown that `dest/f` kept its old content.
    if (!c.other_name.empty()) {
      EXPECT_EQ(read_text(dir / "dest" + "/" + c.other_name), "new");
    }
    EXPECT_EQ(report.skipped, c.skipped);
    EXPECT_EQ(report.cancelled, c.cancelled);
    if (c.error.empty()) {
      EXPECT_TRUE(report.errors.empty()) << report.errors.front();
    } else {
      ASSERT_EQ(report.errors.size(), 1u);
      // A conflict error names the destination path, not the source.
      EXPECT_EQ(report.errors[0], dir / "dest/f" + ": " + c.error);
    }
    // `taken` is present in every row, so this also catches a rename that overwrites a file
    // already holding the requested name.
    EXPECT_EQ(read_text(dir / "dest/taken"), "t");
    EXPECT_TRUE(temporaries(dir.path()).empty());
  }
}

TEST(CopyItems, FileOverFolderIsATypeMismatch) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "dest").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "dest/x").c_str(), 0755), 0);
  write_text(dir / "x", "file");
  RunOptions options;
  // Overwrite is the most permissive policy here, so the refusal comes from the mismatch of types
  // and not from a conflict rule. The folder is not replaced by the file.
  options.policy = Policy::Overwrite;
  auto report = run_copy({dir / "x"}, dir / "dest", options);
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_EQ(report.errors[0], dir / "dest/x: type mismatch (file vs folder)");
  EXPECT_TRUE(report.pairs.empty());
}

TEST(CopyItems, NamesFromAnotherLocationAreCheckedBeforeJoining) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "remote").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "dest").c_str(), 0755), 0);
  write_text(dir / "remote/ok.txt", "fine");
  auto other = std::make_shared<testing::OtherLocation>();
  // These names are added to what the source reports. They cover the parent and current folder, a
  // separator inside a name, and a colon; the four names are expected to give four errors.
  other->extra_names = {"..", ".", "a/b", "x:y"};
  auto report = run_copy({dir / "remote"}, dir / "dest", {}, other);
  EXPECT_EQ(read_text(dir / "dest/remote/ok.txt"), "fine");
  EXPECT_EQ(report.errors.size(), 4u);
  EXPECT_FALSE(tw::testing::exists_nofollow(dir / "dest/a"));
  // Only `ok.txt` may be in the copied folder: a refused name neither creates an entry nor stops
  // the valid file beside it.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir / "dest/remote"), {}), 1);
  EXPECT_TRUE(report.pairs.empty());  // an item with errors is not reported as copied
}

TEST(CopyItems, RemoteCopyCommitsThroughTheWriter) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "dest").c_str(), 0755), 0);
  // The source is read through a backend of another location while the destination is local, so
  // the whole 5 MiB has to survive the route between two different backends.
  write_bytes(dir / "big", 5 << 20);
  auto report = run_copy({dir / "big"}, dir / "dest", {}, std::make_shared<testing::OtherLocation>());
  EXPECT_TRUE(report.errors.empty()) << report.errors.front();
  EXPECT_EQ(read_text(dir / "dest/big"), read_text(dir / "big"));
}

// A source of another location is copied up to its size at open, into a local folder's handle
// and through a backend's writer alike: one that grows is cut there with a warning, one that
// shrinks fails and leaves nothing.
TEST(CopyFileData, SourceChangedAfterItsOpenIsCopiedUpToItsSizeThen) {
  for (bool into_folder : {true, false}) {
    for (bool grows : {true, false}) {
      SCOPED_TRACE(fmt::format("{} {}", into_folder ? "into a folder" : "through the writer",
                               grows ? "grows" : "shrinks"));
      TempDir dir;
      ASSERT_EQ(::mkdir((dir / "dest").c_str(), 0755), 0);
      write_text(dir / "src", "0123456789");
      testing::OtherLocation other;
      // The hook runs after the open has fixed the size at 10 bytes and before any data is read.
      // Growing gives 16 bytes, of which 10 are copied; shrinking leaves 4, so the read ends 6
      // bytes short and the copy fails.
      other.before_first_read = [&] {
        if (grows)
          write_text(dir / "src", "0123456789abcdef");
        else
          ASSERT_EQ(::truncate((dir / "src").c_str(), 4), 0);
      };
      FileCopyOptions options;
      auto local = fs::make_local_backend();
      // With an open folder handle the new file is placed relative to that folder. Without one the
      // destination path goes through the backend's own writer. Both routes must give the same
      // outcome.
      if (into_folder) options.dest_dir = local->folder_ops()->open_folder(dir / "dest").value();
      auto result = copy_file_data(other, dir / "src", *local, dir / "dest/copy", Expectation{},
                                   options, nullptr);
      if (grows) {
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(read_text(dir / "dest/copy"), "0123456789");
        EXPECT_NE(result->warning.value_or("").find("only its first 10 bytes"), std::string::npos);
        ASSERT_TRUE(result->source.has_value());
        // The reported source describes the file as opened, 10 bytes, not the 16 it has by now.
        EXPECT_EQ(result->source->size, 10u);
      } else {
        ASSERT_FALSE(result.has_value());
        EXPECT_NE(result.error().message.find("source ended after 4 of 10 bytes"),
                  std::string::npos);
        EXPECT_FALSE(tw::testing::exists_nofollow(dir / "dest/copy"));
      }
      EXPECT_EQ(temporaries(dir / "dest"), std::vector<std::string>{});
    }
  }
}

// A destination that takes a batch (an archive) gets the whole run as one update session: one
// rewrite when the run ends, none when it is cancelled.
TEST(CopyItems, ArchiveDestinationTakesTheRunAsOneUpdateSession) {
  struct Case {
    const char* name;
    bool cancel;
  };
  for (const Case c : {Case{"completed", false}, Case{"cancelled", true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string archive = dir / "a.fake";
    // The archive starts with one member, which must survive a completed run and stay byte for
    // byte the same after a cancelled one.
    const std::string before = fs::testing::fake_archive_text({{"old", "kept"}});
    write_text(archive, before);
    std::vector<std::string> sources;
    for (const char* name : {"a", "b", "c"}) {
      write_text(dir / name, std::string("data of ") + name);
      sources.push_back(dir / name);
    }
    fs::testing::FakeArchiveResolver resolver;
    fs::OpContext op;
    auto inside = resolver.open({fs::make_local_backend(), archive, archive}, op);
    ASSERT_TRUE(inside) << inside.error().message;

    CancelSource cancel;
    RunOptions options;
    // One worker takes the files in turn, so the cancel raised after the first finished file falls
    // while the batch still has work left.
    options.workers = 1;
    options.progress.cancel = cancel.token();
    if (c.cancel)
      options.progress.report = [&](const TransferProgress& p) {
        // Waiting for a finished file matters: a cancel before any work would not show that files
        // already taken into the session are discarded.
        if (p.files_done > 0) cancel.cancel();
      };
    auto report = copy_items(fs::make_local_backend(), sources, *inside, "/", options);

    EXPECT_EQ(report.cancelled, c.cancel);
    EXPECT_TRUE(report.errors.empty()) << report.errors.front();
    if (c.cancel) {
      EXPECT_EQ(resolver.state->commits, 0);
      EXPECT_EQ(read_text(archive), before);
    } else {
      // Three files and one commit: a rewrite per file would give 3 here.
      EXPECT_EQ(resolver.state->commits, 1);
      EXPECT_EQ(report.pairs.size(), 3u);
      const fs::testing::FakeMembers want{
          {"old", "kept"}, {"a", "data of a"}, {"b", "data of b"}, {"c", "data of c"}};
      EXPECT_EQ(fs::testing::parse_fake_archive(read_text(archive)), want);
    }
  }
}

TEST(CopyItems, CancelListsTheHalfDoneTopFolder) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "tree").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "dest").c_str(), 0755), 0);
  // A hundred files, each read slowed by the pause below, leave the tree far from finished when
  // the first completed file triggers the cancel.
  for (int i = 0; i < 100; ++i) write_text(dir / "tree/f" + std::to_string(i), "data");
  auto slow = std::make_shared<testing::OtherLocation>();
  slow->read_pause = std::chrono::milliseconds(10);
  CancelSource cancel;
  RunOptions options;
  options.workers = 1;
  options.progress.cancel = cancel.token();
  options.progress.report = [&](const TransferProgress& p) {
    if (p.files_done > 0) cancel.cancel();
  };
  // The same tree is listed twice, so the check on `interrupted` also shows that the half-made
  // folder is named once and not once per source.
  auto report = run_copy({dir / "tree", dir / "tree"}, dir / "dest", options, slow);
  EXPECT_TRUE(report.cancelled);
  EXPECT_EQ(report.interrupted, std::vector<std::string>{dir / "dest/tree"});
  // What was copied so far stays, and is listed.
  EXPECT_EQ(report.pairs.size(), 1u);
  // Fewer than 100 files proves the run really stopped midway; otherwise the other checks could
  // pass on a complete copy.
  EXPECT_LT(std::distance(stdfs::directory_iterator(dir / "dest/tree"), {}), 100);
  EXPECT_EQ(temporaries(dir / "dest"), std::vector<std::string>{});
}

// A copy killed half way through a file leaves the source whole and nothing in the destination:
// the data goes to an unnamed file, which the kill takes with it.
TEST(CopyItems, KilledMidFileLeavesNoPartialFile) {
  // The slow run gets 16 MiB and the fast one 1.5 GiB, so that either is likely to be still busy
  // when the kill arrives.
  struct Case {
    std::string mode;
    std::size_t size;
  } cases[] = {{"slow", 16 << 20}, {"fast", std::size_t(1536) << 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "dest").c_str(), 0755), 0);
    write_bytes(dir / "big", c.size);
    const auto before = lstat_of(dir / "big");
    // Dropping the child kills it with SIGKILL.
    auto child = std::make_unique<tw::testing::Child>(
        TW_COPY_CHILD, std::vector<std::string>{c.mode, dir / "big", dir / "dest"},
        tw::testing::environment_with({}));
    ASSERT_TRUE(child->started());
    // The child is killed only after it has printed that it is copying, so the kill does not
    // merely hit a process that is still starting.
    ASSERT_TRUE(child->read_until(
        [](const std::string& o) { return o.find("copying") != std::string::npos; },
        std::chrono::seconds(30)))
        << child->output();
    // Looked up before the kill: a file already in place means the copy completed, and the run
    // then says nothing about partial files. The skip ends the whole test, including any case
    // still to come.
    const bool finished_first = tw::testing::exists_nofollow(dir / "dest/big");
    child.reset();
    if (finished_first) GTEST_SKIP() << "the copy ended before it could be killed";
    EXPECT_FALSE(tw::testing::exists_nofollow(dir / "dest/big"));
    EXPECT_EQ(lstat_of(dir / "big").st_size, before.st_size);
    EXPECT_EQ(lstat_of(dir / "big").st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    // Counts every entry, so a leftover temporary name would fail this too.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(dir / "dest"), {}), 0);
  }
}

// A destination folder swapped for a link while the copy runs is not followed: the files go
// into the folder the copy made (wherever it was moved), never into the link's target.
TEST(CopyItems, DestinationFolderSwappedForALinkIsNotFollowed) {
  for (unsigned workers : {1u, 8u}) {
    SCOPED_TRACE(workers);
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "tree").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "tree/sub").c_str(), 0755), 0);
    // The many files keep the copy going after `sub` has appeared, so that files are still to be
    // written when the swap takes place.
    for (int i = 0; i < 1500; ++i) write_text(dir / "tree/sub/f" + std::to_string(i), "data");
    ASSERT_EQ(::mkdir((dir / "dest").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "outside").c_str(), 0700), 0);
    bool swapped = false;
    auto t = std::chrono::steady_clock::now();
    RunOptions options;
    options.workers = workers;
    options.clock = [&] { return t += std::chrono::seconds(1); };  // every report goes out
    options.progress.report = [&](const TransferProgress&) {
      // The swap happens once, at the first report after the copy has made `sub`. Earlier there
      // would be nothing to move aside.
      if (swapped || !tw::testing::exists_nofollow(dir / "dest/tree/sub")) return;
      ASSERT_EQ(::rename((dir / "dest/tree/sub").c_str(), (dir / "dest/tree/aside").c_str()), 0);
      ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "dest/tree/sub").c_str()), 0);
      swapped = true;
    };
    auto report = run_copy({dir / "tree"}, dir / "dest", options);
    // Without the swap the remaining checks would say nothing about links, so the test stops here.
    ASSERT_TRUE(swapped);
    EXPECT_EQ(std::distance(stdfs::directory_iterator(dir / "outside"), {}), 0);
    // `outside` is 0700 and the source folder 0755. If the copy applied the folder's mode by path
    // at the end, it would go through the link and change this value.
    EXPECT_EQ(lstat_of(dir / "outside").st_mode & 07777, 0700u);
    // All 1500 files are in the moved folder, those written before the swap and those written
    // after it.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(dir / "dest/tree/aside"), {}), 1500);
    EXPECT_TRUE(temporaries(dir / "dest").empty());
  }
}

// A copy killed while it writes under a temporary name (a file system without unnamed files)
// leaves that name behind; the next start removes it, and only it: not the names of a run that
// is alive, not a name of the same pattern in a folder no record names, not other names.
TEST(SweepKilledTransferTemps, RemovesOnlyDeadRunsOwnNamesInRecordedFolders) {
  TempDir dir;
  const std::string data = dir / "data", dest = dir / "dest", other = dir / "other";
  for (const auto& d : {data, dest, other}) ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
  write_bytes(dir / "big", 16 << 20);
  write_bytes(dir / "big2", 16 << 20);
  // The child also gets the data folder, the same one the sweeps below are given. The checks
  // inside are EXPECT because the lambda returns the child, and ASSERT works only in functions
  // returning void.
  auto start_copy = [&](const std::string& source) {
    auto child = std::make_unique<tw::testing::Child>(
        TW_COPY_CHILD, std::vector<std::string>{"slow", source, dest, data},
        tw::testing::environment_with({}));
    EXPECT_TRUE(child->started());
    EXPECT_TRUE(child->read_until(
        [](const std::string& o) { return o.find("copying") != std::string::npos; },
        std::chrono::seconds(30)))
        << child->output();
    return child;
  };
  auto killed = start_copy(dir / "big");
  // The process id is read first, since dropping the child on the next line destroys the object
  // that holds it. It is needed to build decoy names that match the dead run's pattern.
  const long dead_pid = killed->pid();
  killed.reset();  // SIGKILL
  const auto left = temporaries(dest);
  ASSERT_EQ(left.size(), 1u);
  // Decoys: a name of the dead run's pattern in a folder no record names, and a name that only
  // looks alike in the recorded one.
  const std::string unrecorded = other + "/" + fs::local_writer_temp_name(dead_pid, 7);
  const std::string lookalike = dest + "/.tw" + std::to_string(dead_pid) + "_x.tmp";
  write_text(unrecorded, "keep");
  write_text(lookalike, "keep");
  // One name is removed out of three candidates: the real leftover goes, both decoys stay.
  EXPECT_EQ(sweep_killed_transfer_temps(data), 1u);
  EXPECT_FALSE(tw::testing::exists_nofollow(left[0]));
  EXPECT_TRUE(tw::testing::exists_nofollow(unrecorded));
  EXPECT_TRUE(tw::testing::exists_nofollow(lookalike));
  // The dead run's record goes together with its file, so the next sweep has nothing to revisit.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(data + "/transfers"), {}), 0);

  // A run that is alive, writing into the same folder, keeps its name and its record.
  auto running = start_copy(dir / "big2");
  EXPECT_EQ(sweep_killed_transfer_temps(data), 0u);
  EXPECT_EQ(temporaries(dest).size(), 2u);  // the running copy's and the look-alike
  EXPECT_EQ(std::distance(stdfs::directory_iterator(data + "/transfers"), {}), 1);
  running.reset();
}

TEST(CopyItems, DiskFullLeavesNoFileAndNoTemporary) {
  TempDir dir;
  const std::string mnt = dir / "small";
  ASSERT_EQ(::mkdir(mnt.c_str(), 0755), 0);
  if (auto why = tw::testing::mount_tmpfs(mnt)) GTEST_SKIP() << *why;
  // Declared after `dir`, so it is destroyed first: the file system is unmounted before the
  // temporary folder around it is deleted.
  tw::testing::Unmount unmount{mnt};
  write_bytes(dir / "big", 8 << 20);  // twice the tmpfs
  for (bool other : {false, true}) {
    SCOPED_TRACE(other ? "through the writer" : "kernel copy");
    fs::FileBackendPtr src = fs::make_local_backend();
    if (other) src = std::make_shared<testing::OtherLocation>();
    auto report = run_copy({dir / "big"}, mnt, {}, src);
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_NE(report.errors[0].find("os error 112"), std::string::npos) << report.errors[0];
    // Nothing may remain after the failure. It also means the second pass starts on an empty file
    // system and runs out of space by itself.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(mnt), {}), 0);
  }
}

}  // namespace
}  // namespace tw::transfer
