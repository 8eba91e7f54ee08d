#include "core/fs/backend.h"

#include <gtest/gtest.h>

#include "base/io_kind.h"

namespace tw::fs {
namespace {

// A remote-like backend that has nothing of its own beyond what every backend must have, so
// the defaults show.
class BareBackend : public FileBackend {
 public:
  explicit BareBackend(std::uint64_t id = 7) : id_(id) {}
  std::uint64_t location_id() const override { return id_; }
  BackendCaps capabilities() const override { return {std::chrono::seconds(1)}; }
  Result<DirIteratorPtr> read_dir(std::string_view) override { return fail("none"); }
  Result<DirIteratorPtr> read_dir_cancellable(std::string_view, const CancelToken&) override {
    return fail("none");
  }
  Result<ItemMeta> stat(std::string_view, bool) override { return fail("none"); }
  Result<ItemStamp> version_stamp(std::string_view) override { return fail("none"); }
  Result<OpenedFile> open_read(std::string_view, std::uint64_t) override { return fail("none"); }
  Result<BackendWriterPtr> create_write(std::string_view, bool) override { return fail("none"); }
  Result<void> create_dir(std::string_view) override { return fail("none"); }
  Result<void> remove_file(std::string_view) override { return fail("none"); }
  Result<void> remove_tree(std::string_view) override { return fail("none"); }
  Result<void> rename(std::string_view, std::string_view) override { return fail("none"); }
  Result<void> set_modified(std::string_view, FileTime) override { return fail("none"); }
  Result<void> walk(std::string_view, const WalkVisitor&) override { return fail("none"); }
  Result<void> walk_cancellable(std::string_view, const WalkVisitor&, const CancelToken&) override {
    return fail("none");
  }

 private:
  std::uint64_t id_;
};

// Records the keys it is asked to open.
class RecordingResolver : public BackendResolver {
 public:
  Result<FileBackendPtr> open(const vpath::RemoteKey& key) override {
    keys.push_back(key);
    if (fail_with) return std::unexpected(*fail_with);
    return backend;
  }
  std::vector<vpath::RemoteKey> keys;
  std::optional<Error> fail_with;
  FileBackendPtr backend = std::make_shared<BareBackend>();
};

TEST(VfsResolve, LocalAndUncTextsGoToTheLocalBackendNormalised) {
  BackendRegistry reg;
  struct Case {
    std::string in, path;
  } cases[] = {
      {"/home/a/", "/home/a"},
      {"  /  ", "/"},
      {"C:/Users/", "C:\\Users"},
      {"\\\\srv\\share\\x", "\\\\srv\\share\\x"},
  };
  for (const auto& c : cases) {
    auto r = vfs_resolve(reg, c.in);
    ASSERT_TRUE(r) << c.in;
    EXPECT_EQ(r->backend, reg.local()) << c.in;
    EXPECT_EQ(r->path, c.path);
  }
  EXPECT_TRUE(reg.local()->capabilities().is_local_fs);
}

TEST(VfsResolve, RefusalsCarryTheirKindsAndTexts) {
  BackendRegistry empty;
  struct Case {
    std::string in, text;
    std::string_view kind;
  } cases[] = {
      {"/home/a/x.zip>/d", "壓縮檔內的路徑尚未經由虛擬檔案系統解析", io_kind::kUnsupported},
      {"C:\\a.zip>/x", "壓縮檔內的路徑尚未經由虛擬檔案系統解析", io_kind::kUnsupported},
      {"sftp://nas:0/", "遠端連接埠無效", io_kind::kInvalidInput},
      {"ftp://nas/", "尚未支援此通訊協定:ftp", io_kind::kUnsupported},
      {"DAVS://nas/x", "尚未支援此通訊協定:davs", io_kind::kUnsupported},
  };
  for (const auto& c : cases) {
    auto r = vfs_resolve(empty, c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().message, c.text) << c.in;
    EXPECT_EQ(r.error().kind, c.kind) << c.in;
  }
}

TEST(VfsResolve, RemoteTextsReachTheirKindsResolverWithTheKeyAndDecodedPath) {
  BackendRegistry reg;
  auto dav = std::make_shared<RecordingResolver>();
  auto sftp = std::make_shared<RecordingResolver>();
  reg.register_resolver(vpath::RemoteKind::Dav, dav);
  reg.register_resolver(vpath::RemoteKind::Davs, dav);
  reg.register_resolver(vpath::RemoteKind::Sftp, sftp);

  auto r = vfs_resolve(reg, "davs://nas/a%20b/c");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->backend, dav->backend);
  EXPECT_EQ(r->path, "/a b/c");
  ASSERT_EQ(dav->keys.size(), 1u);
  EXPECT_EQ(dav->keys[0], (vpath::RemoteKey{std::nullopt, "nas", 443, vpath::RemoteKind::Davs}));

  // The password is dropped by normalisation before anything is parsed.
  r = vfs_resolve(reg, "sftp://bob:secret@NAS:2222/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, "/");
  ASSERT_EQ(sftp->keys.size(), 1u);
  EXPECT_EQ(sftp->keys[0], (vpath::RemoteKey{"bob", "nas", 2222, vpath::RemoteKind::Sftp}));

  // An opening failure is the answer, unchanged.
  sftp->fail_with = Error("連線失敗", "custom");
  r = vfs_resolve(reg, "sftp://nas/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "連線失敗");
  EXPECT_EQ(r.error().kind, "custom");
  EXPECT_FALSE(vfs_resolve(reg, "ftp://nas/"));
}

TEST(BackendRegistry, RegisteringAgainReleasesTheEarlierResolver) {
  BackendRegistry reg;
  auto first = std::make_shared<RecordingResolver>();
  std::weak_ptr<RecordingResolver> watch = first;
  reg.register_resolver(vpath::RemoteKind::Ftp, std::move(first));
  auto second = std::make_shared<RecordingResolver>();
  reg.register_resolver(vpath::RemoteKind::Ftp, second);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(reg.resolver(vpath::RemoteKind::Ftp), second);
  EXPECT_EQ(reg.resolver(vpath::RemoteKind::Ftps), nullptr);
}

class ListIterator : public DirIterator {
 public:
  explicit ListIterator(int n) : left_(n) {}
  std::optional<Result<DirItem>> next() override {
    if (left_ == 0) return std::nullopt;
    return Result<DirItem>(DirItem{"item" + std::to_string(left_--), {}});
  }

 private:
  int left_;
};

TEST(Cancellable, YieldsOneCancelledErrorThenEnds) {
  CancelSource source;
  auto it = cancellable(std::make_unique<ListIterator>(5), source.token());
  auto a = it->next(), b = it->next();
  ASSERT_TRUE(a && *a && b && *b);
  source.cancel();
  auto c = it->next();
  ASSERT_TRUE(c && !*c);
  EXPECT_TRUE(is_cancelled(c->error()));
  EXPECT_EQ(c->error().message, kCancelledText);
  EXPECT_FALSE(it->next());

  // Never cancelled: every item, then the end.
  auto all = cancellable(std::make_unique<ListIterator>(2), CancelToken());
  int n = 0;
  while (auto x = all->next()) n += x->has_value();
  EXPECT_EQ(n, 2);
}

TEST(FileBackendDefaults, WhatABackendWithoutItsOwnAnswers) {
  BareBackend b;
  EXPECT_EQ(b.probe_writable("/", true).value(), Tristate::Unknown);
  EXPECT_FALSE(b.recycle_available("/x"));
  EXPECT_FALSE(b.names_fold_case("/"));
  EXPECT_TRUE(b.is_network_path("/"));
  EXPECT_EQ(b.seek_penalty("/"), Tristate::Unknown);
  EXPECT_FALSE(b.parallel_scan());
  EXPECT_EQ(b.recycle("/x").error().message, "no recycle bin");
  EXPECT_TRUE(b.recycle_many({}));
  RecycleItem one{"/x", {}};
  auto r = b.recycle_many({&one, 1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "no recycle bin");
  EXPECT_EQ(r.error().kind, io_kind::kUnsupported);
}

TEST(FileBackendDefaults, CanonicalizeRebuildsComponentsWithoutAsking) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/a//b/./c/../d", "\\a\\b\\c\\..\\d"},
      {"/", "\\"},
      {"./x/.", ".\\x"},
      {"a\\b//", "a\\b"},
      {"C:/x/./y", "C:\\x\\y"},
      {"", ""},
  };
  BareBackend b;
  for (const auto& c : cases) EXPECT_EQ(b.canonicalize(c.in).value(), c.out) << c.in;
}

}  // namespace
}  // namespace tw::fs
