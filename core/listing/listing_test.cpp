/*
 * Runs the listing in two settings and checks its order, entry data, error texts and JSON.
 * `LocalListing` lists real files in a temporary folder through `list_dir_body`. `RemoteListing`
 * scripts a `MemoryBackend`, so item errors, broken links and a blocked read happen on demand; it
 * calls `list_backend_dir` directly, except in the last test, which goes through a registered
 * resolver. The JSON tests in between compare the hand-written writer with literal text and the
 * declared record.
 */
#include "core/listing/listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "core/listing/testing_backend.h"
#include "platform/linux/test_dirs.h"

namespace tw::listing {
namespace {

using testing::MemoryBackend;
using vpath::SortKey;

std::vector<std::string> names_of(const ListResult& r) {
  std::vector<std::string> out;
  for (const auto& e : r.entries) out.push_back(e.name);
  return out;
}

const Entry* find(const ListResult& r, std::string_view name) {
  for (const auto& e : r.entries)
    if (e.name == name) return &e;
  return nullptr;
}

class LocalListing : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  std::string make(const std::string& name, const std::string& text = "") {
    tw::testing::write_text(dir_ / name, text);
    return dir_ / name;
  }
  Result<ListResult> list(const std::string& path, SortKey key = SortKey::Name, bool desc = false) {
    // The token is taken anew on each call, so a test can raise or replace `cancel_` between two
    // listings.
    fs::OpContext ctx{cancel_.token()};
    return list_dir_body(fs::Place::parse(path), ctx, key, desc);
  }

  tw::testing::TempDir dir_;
  CancelSource cancel_;
};

TEST_F(LocalListing, FoldersFirstInNaturalOrder) {
  std::filesystem::create_directory(dir_ / "b");
  std::filesystem::create_directory(dir_ / "A");
  for (auto name : {"a10.txt", "a2.txt", "A1.txt"}) make(name);
  auto asc = list(dir_.path());
  ASSERT_TRUE(asc) << asc.error().message;
  // Digit runs compare as numbers: 2 comes before 10, where plain text order would put `a10.txt`
  // first. Descending order, checked below, turns each group round but keeps the folders on top.
  EXPECT_EQ(names_of(*asc), (std::vector<std::string>{"A", "b", "A1.txt", "a2.txt", "a10.txt"}));
  EXPECT_EQ(asc->path, dir_.path());
  EXPECT_FALSE(asc->in_archive);
  auto desc = list(dir_.path(), SortKey::Name, true);
  ASSERT_TRUE(desc);
  EXPECT_EQ(names_of(*desc), (std::vector<std::string>{"b", "A", "a10.txt", "a2.txt", "A1.txt"}));
}

TEST_F(LocalListing, LinksHiddenReadOnlyAndOldTimes) {
  std::filesystem::create_directory(dir_ / "sub");
  make("sub/inner", "123");
  std::filesystem::create_directory_symlink("sub", dir_ / "to-sub");
  std::filesystem::create_symlink("nowhere", dir_ / "dangling.lnk");
  std::filesystem::create_symlink("old.txt", dir_ / "to-old");
  make(".bashrc");
  const std::string old = make("old.txt", "12345");
  // 1.5 ms before 1970.
  timespec times[2] = {{0, UTIME_OMIT}, {-1, 998'500'000}};
  // The second element is the modification time: -1 s plus 0.9985 s is -1.5 ms, which the listing
  // truncates to -1. `UTIME_OMIT` leaves the access time as it was.
  ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), times, 0), 0);
  ::chmod(old.c_str(), 0444);

  auto r = list(dir_.path());
  ASSERT_TRUE(r) << r.error().message;
  // `to-sub` stands among the folders because the folder flag comes from its target;
  // `dangling.lnk` has no target to ask and sorts as a file.
  EXPECT_EQ(names_of(*r), (std::vector<std::string>{"sub", "to-sub", ".bashrc", "dangling.lnk",
                                                    "old.txt", "to-old"}));
  const Entry* to_sub = find(*r, "to-sub");
  EXPECT_TRUE(to_sub->is_dir && to_sub->is_symlink);
  EXPECT_EQ(to_sub->ext, "");

  const Entry* dangling = find(*r, "dangling.lnk");
  EXPECT_TRUE(dangling->is_symlink);
  EXPECT_FALSE(dangling->is_dir);
  // POSIX reports a link's own size as the length of its target text, 7 for `nowhere`; the listing
  // must show 0 instead.
  EXPECT_EQ(dangling->size, 0u);
  EXPECT_EQ(dangling->ext, "lnk");
  EXPECT_TRUE(dangling->modified.has_value());

  const Entry* old_entry = find(*r, "old.txt");
  EXPECT_EQ(old_entry->modified, -1);
  EXPECT_EQ(old_entry->size, 5u);
  EXPECT_TRUE(old_entry->readonly);
  // A link to a file takes the target's size, time and read-only flag, but not its hidden flag.
  const Entry* to_old = find(*r, "to-old");
  EXPECT_TRUE(to_old->is_symlink);
  EXPECT_EQ(to_old->size, 5u);
  EXPECT_EQ(to_old->modified, -1);
  EXPECT_TRUE(to_old->readonly);
  EXPECT_TRUE(find(*r, ".bashrc")->hidden);
  EXPECT_FALSE(find(*r, "sub")->hidden);
}

TEST_F(LocalListing, FailuresAndCancellation) {
  const std::string file = make("plain.txt");
  const std::string missing = dir_ / "missing";
  EXPECT_EQ(list(missing).error().message, "找不到路徑: " + missing);
  EXPECT_EQ(list(file).error().message, "不是資料夾: " + file);
  // A link to a folder is listed as the folder.
  std::filesystem::create_directory(dir_ / "d");
  std::filesystem::create_directory_symlink("d", dir_ / "via");
  ASSERT_TRUE(list(dir_ / "via"));

  auto empty = list(dir_ / "d");
  ASSERT_TRUE(empty);
  EXPECT_EQ(list_result_json(*empty),
            R"({"path":")" + (dir_ / "d") + R"(","entries":[],"inArchive":false})");

  cancel_.cancel();
  EXPECT_TRUE(is_cancelled(list(dir_.path()).error()));
  // The token decides even when the listing itself fails.
  EXPECT_TRUE(is_cancelled(list(file + ">/inner").error()));
  // `plain.txt>/inner` names a place inside an archive and fails to resolve, yet the raised token
  // won above. With a fresh source the resolver's own text comes through.
  cancel_ = CancelSource();
  EXPECT_EQ(list(file + ">/inner").error().message, kArchiveNotBuiltText);
}

TEST(ListResultJson, WarningsOnlyWhenThereAreSome) {
  ListResult r{"sftp://h/d", {}, false, {"w1", "w\"2"}};
  EXPECT_EQ(list_result_json(r),
            R"({"path":"sftp://h/d","entries":[],"inArchive":false,"warnings":["w1","w\"2"]})");
}

// The pages get listings from the writer, which must keep to the keys the record declares.
TEST(ListResultJson, TheWriterWritesTheDeclaredRecord) {
  // The names hold quotes, a backslash and non-ASCII letters, the size is the largest 64-bit
  // value, and each entry leaves one time unset, so escapes, wide numbers and nulls are all
  // compared.
  Entry file;
  file.name = "說明 \"v2\"\\x.txt";
  file.size = 18446744073709551615u;
  file.modified = -1;
  file.ext = "txt";
  Entry folder;
  folder.name = "sub";
  folder.is_dir = folder.hidden = folder.encrypted = true;
  folder.created = 1'700'000'000'000;
  const ListResult cases[] = {
      {"/d", {}, false, {}},
      {"/d/a.zip>/x", {file, folder}, true, {}},
      {"sftp://h/d", {folder}, false, {"w1", "名稱\t2"}},
  };
  for (const auto& r : cases) {
    EXPECT_EQ(list_result_json(r), to_json_text(record_json(r))) << r.path;
    for (const auto& e : r.entries) EXPECT_EQ(entry_json(e), to_json_text(record_json(e)));
  }
}

class RemoteListing : public ::testing::Test {
 protected:
  // `put` only describes items; `list_item` and `list_error` decide what a listing of `/d` yields,
  // in call order. The first refused name sits between real items, so the entries after it prove
  // that reading goes on. `dead` has no target, so following it fails.
  RemoteListing() {
    backend_->put("/d", MemoryBackend::folder());
    backend_->put("/d/x.txt", MemoryBackend::file(5));
    backend_->put("/d/sub", MemoryBackend::folder());
    backend_->put("/d/lnk", MemoryBackend::link(), MemoryBackend::file(7));
    backend_->put("/d/dead", MemoryBackend::link());
    backend_->put("/f", MemoryBackend::file(1));
    for (auto name : {"x.txt", "lnk"}) backend_->list_item("/d", name);
    backend_->list_error("/d", Error(std::string(kUnsafeNameWarningPrefix) + ": a:b"));
    for (auto name : {"sub", "dead"}) backend_->list_item("/d", name);
    backend_->list_error("/d", Error(std::string(kUnsafeNameWarningPrefix) + ": c|d"));
  }
  Result<ListResult> list(std::string_view inner) {
    return list_backend_dir(*backend_, inner, "sftp://h" + std::string(inner), SortKey::Size, true,
                            cancel_.token());
  }

  std::shared_ptr<MemoryBackend> backend_ = std::make_shared<MemoryBackend>();
  CancelSource cancel_;
};

TEST_F(RemoteListing, EntriesWarningsAndLinks) {
  auto r = list("/d");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->path, "sftp://h/d");
  // Folders lead, then sizes fall: 7 for `lnk`, taken from its target, 5 for `x.txt`, and 0 for
  // `dead`, which is described by itself.
  EXPECT_EQ(names_of(*r), (std::vector<std::string>{"sub", "lnk", "x.txt", "dead"}));
  EXPECT_EQ(r->warnings.size(), 2u);
  EXPECT_TRUE(r->warnings[1].ends_with("c|d"));
  EXPECT_EQ(find(*r, "lnk")->size, 7u);
  EXPECT_TRUE(find(*r, "dead")->is_symlink);
}

TEST_F(RemoteListing, Failures) {
  EXPECT_EQ(list("/f").error().message, "不是資料夾: sftp://h/f");
  EXPECT_EQ(list("/none").error().message, "sftp://h/none: not found");
  // This error queues behind the constructor's steps, so entries and warnings are already gathered
  // when it arrives, and the answer is still only the error.
  backend_->list_error("/d", Error("connection lost", "other"));
  auto broken = list("/d");
  EXPECT_EQ(broken.error().message, "/d:清單不完整,已停止(connection lost)");
  EXPECT_EQ(broken.error().kind, "other");
  cancel_.cancel();
  EXPECT_TRUE(is_cancelled(list("/d").error()));
}

TEST_F(RemoteListing, CancelledWhileTheServerAnswers) {
  // The hold must be set before the thread starts, and the cancel must come before the release.
  // Once `waiting()` is true the listing is inside `read_dir`, past its first token check, so the
  // cancel lands in the middle of the read.
  backend_->hold();
  std::thread listing([&] { EXPECT_TRUE(is_cancelled(list("/d").error())); });
  while (!backend_->waiting()) std::this_thread::yield();
  cancel_.cancel();
  backend_->release();
  listing.join();
}

TEST_F(RemoteListing, DispatchThroughTheRegistry) {
  auto registry = std::make_shared<fs::BackendRegistry>();
  // Only SFTP gets a resolver, so the `ftp` place below fails with the text for an unsupported
  // protocol.
  registry->register_resolver(vpath::RemoteKind::Sftp,
                              std::make_shared<testing::MemoryResolver>(backend_));
  fs::OpContext ctx{cancel_.token(), nullptr, {}, registry};
  auto r = list_dir_body(fs::Place::parse("sftp://h/d"), ctx, SortKey::Name, false);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(names_of(*r), (std::vector<std::string>{"sub", "dead", "lnk", "x.txt"}));
  EXPECT_EQ(list_dir_body(fs::Place::parse("ftp://h/d"), ctx, SortKey::Name, false).error().message,
            "尚未支援此通訊協定:ftp");
}

}  // namespace
}  // namespace tw::listing
